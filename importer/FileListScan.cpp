#include "importer/FileListScan.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include <sys/stat.h>

#include <boost/thread/thread.hpp>

#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "common/KovaPaths.h"
#include "importer/PairedPixelPaths.h"
#include "platform/os/DirectoryReader.h"

namespace brelam::kova
{

namespace
{

// Extensions that never hold DICOM data; compared in lower case.
constexpr std::array<const char*, 49> SkippedExtensions = {
    ".app", ".bat", ".bmp", ".bz2", ".cab",      ".chm", ".cm",  ".col", ".css",  ".dat", ".dct", ".dic", ".dir",
    ".dll", ".doc", ".dtd", ".exe", ".gif",      ".gz",  ".hst", ".htm", ".html", ".ico", ".inf", ".ini", ".isindex",
    ".jp2", ".jpg", ".js",  ".jse", ".licenses", ".log", ".lut", ".msg", ".ocx",  ".ovl", ".pbo", ".pdf", ".png",
    ".pro", ".rec", ".ser", ".srv", ".tar",      ".tgz", ".txt", ".xml", ".xsl",  ".zip"};

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool EndsWithNoCase(const std::string& text, const std::string& lowerTail)
{
    return text.size() >= lowerTail.size() && Lower(text.substr(text.size() - lowerTail.size())) == lowerTail;
}

bool IsSkippedExtension(const std::string& path)
{
    // Runs for every file of a walk: compare in a small buffer instead of building lower-case strings.
    static const std::set<std::string, std::less<>> skipped(SkippedExtensions.begin(), SkippedExtensions.end());
    const auto dot = path.rfind('.');
    constexpr std::size_t longest = 9; // ".licenses"
    if (dot == std::string::npos || path.size() - dot > longest)
        return false;
    char lower[longest];
    const std::size_t length = path.size() - dot;
    for (std::size_t i = 0; i < length; ++i)
        lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(path[dot + i])));
    return skipped.find(std::string_view(lower, length)) != skipped.end();
}

bool IsDicomDirName(std::string_view name)
{
    constexpr std::string_view dicomdir = "dicomdir";
    return name.size() == dicomdir.size() &&
           std::equal(name.begin(), name.end(), dicomdir.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

std::string_view FileNameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
}

// Why a path could not be reached, in words for the site, the system's own text after them.
std::string Unreachable(const char* what, int error)
{
    if (error == ENAMETOOLONG)
        return std::string(what) + ": its path is longer than the system allows (" + std::strerror(error) + ")";
    if (error == ENOENT)
        return std::string(what) + ": it does not exist (" + std::strerror(error) + ")";
    return std::string(what) + " (" + std::strerror(error) + ")";
}

} // namespace

void FileListScanner::ScanImportPath(const std::string& selected)
{
    // Each selected path is a walk of its own: a folder met in an earlier selection (a wildcard's folder, say)
    // is walked again; only a folder reached twice within this walk is skipped.
    m_visited.clear();
    std::string named = selected;
    while (!named.empty() && (named.back() == '\n' || named.back() == '\r'))
        named.pop_back();
    std::string path = named;

    std::unique_ptr<boost::regex> pattern;
    const std::string last(FileNameOf(path));
    if (!last.empty() && last.back() == '*')
    {
        std::string expression = last;
        expression.replace(expression.find('*'), 1, ".*");
        pattern = std::make_unique<boost::regex>(expression);
        path = path.substr(0, path.size() - last.size());
        if (path.size() > 1 && path.back() == '/')
            path.pop_back();
    }

    if (path.empty())
        return;
    struct stat info
    {
    };
    if (stat(path.c_str(), &info) != 0)
    {
        // Gone since it was selected (or named by a DICOMDIR without its file): listed, never dropped unseen.
        const int error = errno;
        ListFailure(named, Unreachable(pattern ? "its folder cannot be reached" : "it cannot be reached", error));
        return;
    }
    if (!S_ISDIR(info.st_mode))
    {
        // A FIFO or a device the operator named is queued like a file: the reader refuses it without waiting on it,
        // and the run lists it as failed with the reason.
        if (KeepFile(path, FileNameOf(path), Origin::Selected))
            Queue(path);
        return;
    }
    if (FirstVisit(path))
        WalkFolder(path, pattern.get());
}

void FileListScanner::WalkFolder(const std::string& folder, const boost::regex* pattern)
{
    // A folder that cannot be read is listed with its reason; the walk goes on beside it.
    std::optional<platform::os::DirectoryReader> opened;
    try
    {
        opened.emplace(folder);
    }
    catch (const std::filesystem::filesystem_error& error)
    {
        ListFailure(folder, Unreachable("the folder cannot be read", error.code().value()));
        return;
    }
    platform::os::DirectoryReader& reader = *opened;
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    while (auto entry = reader.Next())
    {
        if (boost::this_thread::interruption_requested())
            return;
        const std::string& name = entry->name;
        if (pattern && !boost::regex_match(name, *pattern))
            continue;
        const std::string path = prefix + name;
        if (entry->isDirectory)
        {
            if (m_run.modes.strykerOpData && EndsWithNoCase(path, "dcm1"))
                continue;
            if (FirstVisit(path))
                WalkFolder(path, nullptr);
            continue;
        }
        if (!KeepFile(path, name, Origin::FoundInFolder))
            continue;
        if (entry->isSpecial)
        {
            // A FIFO, socket or device in a folder holds no image, and opening it could wait for ever.
            LogMessage("INFO: Passing over [%s]: not a regular file", path.c_str());
            continue;
        }
        if (boost::this_thread::interruption_requested())
            return;
        Queue(path);
        if (m_run.queue.size() > m_run.pauseAbove)
        {
            while (m_run.queue.size() > m_run.resumeAt && !boost::this_thread::interruption_requested())
                boost::this_thread::sleep_for(boost::chrono::milliseconds(m_run.pauseStep.count()));
        }
    }
    if (reader.Error() != 0)
        ListFailure(folder, Unreachable("the folder could not be read to its end", reader.Error()));
}

bool FileListScanner::KeepFile(const std::string& path, std::string_view name, Origin origin) const
{
    const FileListModes& modes = m_run.modes;
    if (modes.scImage)
        return EndsWithNoCase(path, ".img");
    if (modes.strykerProduction)
        return !GetJpeg2000LosslessPartner(path).empty();
    if (modes.strykerOpData)
        return EndsWithNoCase(path, ".dcm");
    if (modes.strykerZipArchive)
    {
        // A selected archive must end in lower-case ".ser"; one found in a folder may have any case.
        const bool serArchive = origin == Origin::Selected ? EndsWith(path, ".ser") : EndsWithNoCase(path, ".ser");
        return serArchive && !EndsWithNoCase(path, "archivestatus.ser");
    }
    // The skip list applies only to what a folder walk finds; a file the operator picked is taken as it is.
    if (origin == Origin::FoundInFolder && IsSkippedExtension(path))
        return false;
    return !IsDicomDirName(name);
}

bool FileListScanner::FirstVisit(const std::string& folder)
{
    struct stat info
    {
    };
    if (stat(folder.c_str(), &info) != 0)
        return true; // let the walk report what is wrong
    return m_visited.emplace(static_cast<unsigned long>(info.st_dev), static_cast<unsigned long>(info.st_ino)).second;
}

void FileListScanner::Queue(const std::string& path)
{
    m_run.queue.push_back(path);
    ++m_run.filesFound;
    ++m_queued;
}

void FileListScanner::ListFailure(const std::string& path, const std::string& reason)
{
    ++m_listed;
    if (m_run.listFailure)
        m_run.listFailure(path, reason);
}

void RunFileList(FileListRun& run)
{
    SetThreadName(-1, "KovaFileListThread");
    try
    {
        run.queue.clear();
        FileListScanner scanner(run);
        for (const auto& path : run.selectedPaths)
        {
            try
            {
                scanner.ScanImportPath(path);
            }
            catch (const boost::thread_interrupted&)
            {
                throw;
            }
            catch (...)
            {
                // One selection that cannot be walked (a wildcard that is no valid pattern, say) ends only itself.
                LogCurrentException();
                scanner.ListFailure(path, "it could not be walked: " + CurrentExceptionWords());
            }
            if (boost::this_thread::interruption_requested())
                return;
        }
        if (scanner.queued() == 0 && scanner.listed() == 0 && run.showNoFilesFound)
            run.showNoFilesFound();
    }
    catch (const boost::thread_interrupted&)
    {
        // Stop was pressed while the scan waited for the queue to drain.
    }
    catch (...)
    {
        LogCurrentException();
    }
}

} // namespace brelam::kova
