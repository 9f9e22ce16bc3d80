#include "editor/BackupFolder.h"

#include <cerrno>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "editor/FolderHandle.h"
#include "platform/os/UniqueFd.h"
#include "platform/os/WriteAll.h"

namespace morvel
{
namespace
{

namespace fs = std::filesystem;

// The text before the next "/", cut off together with it; without a "/" the whole text, which then stays.
std::string TakeComponent(std::string& text)
{
    const auto slash = text.find('/');
    if (slash == std::string::npos)
        return text;
    std::string component = text.substr(0, slash);
    text.erase(0, slash + 1);
    return component;
}

int ErrnoOf(const std::error_code& error)
{
    return error ? error.value() : 0;
}

// Whether inner is outer or lies below it; both in normal form.
bool IsWithin(const std::string& inner, const std::string& outer)
{
    if (outer == "/")
        return !inner.empty() && inner.front() == '/';
    return inner == outer ||
           (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/');
}

bool EitherWithinTheOther(const std::string& a, const std::string& b)
{
    return IsWithin(a, b) || IsWithin(b, a);
}

std::string Resolved(const std::string& folder)
{
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(folder, error);
    return error ? std::string() : NormalFolderPath(resolved.string());
}

// Creates a folder of the copy: 0, or the errno that ends the copy (EEXIST for a folder that exists). A missing
// parent is created with it.
int MakeFolder(const fs::path& folder)
{
    if (::mkdir(folder.c_str(), 0777) == 0)
        return 0;
    if (errno != ENOENT)
        return errno;
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    return 0;
}

// Copies one regular file to a new file (never over an existing one), with the source's permissions: 0 or the
// errno met, so that a full disk says so (the standard library's copy reports a short write as EIO).
int CopyFileTo(const fs::path& from, const fs::path& to)
{
    // Opening a FIFO must not wait for a writer: it is no file to copy.
    platform::os::UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st;
    if (!source || ::fstat(source.get(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return ENOTSUP;
    platform::os::UniqueFd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
    if (!target)
        return errno;
    std::vector<char> buffer(1 << 20);
    for (;;)
    {
        const ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            break;
        if (const int error = platform::os::WriteAll(target.get(), buffer.data(), static_cast<std::size_t>(got)))
            return error;
    }
    return ::close(target.release()) == 0 ? 0 : errno;
}

int CopyEntries(const fs::path& source, const fs::path& destination, const FolderId& backupRoot)
{
    std::error_code error;
    fs::directory_iterator it(source, error);
    if (error)
        return ErrnoOf(error);
    for (fs::directory_iterator end; it != end; it.increment(error))
    {
        const fs::path from = it->path();
        const fs::path to = destination / from.filename();
        const auto status = it->symlink_status(error);
        if (error)
            return ErrnoOf(error);
        if (fs::is_symlink(status))
            fs::copy_symlink(from, to, error);
        else if (fs::is_directory(status))
        {
            // Told by identity, not by name, so that no spelling of the path hides the folder being filled.
            if (FolderIdOf(from.string()) == backupRoot)
                continue;
            if (int result = MakeFolder(to))
                return result;
            if (int result = CopyEntries(from, to, backupRoot))
                return result;
        }
        else if (int result = CopyFileTo(from, to))
            return result;
        if (error)
            return ErrnoOf(error);
    }
    return ErrnoOf(error);
}

} // namespace

std::string NormalFolderPath(const std::string& folder)
{
    std::string normal = fs::path(folder).lexically_normal().string();
    while (normal.size() > 1 && normal[0] == '/' && normal[1] == '/')
        normal.erase(0, 1);
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

std::string BackupFolderFor(const std::string& rootFolder)
{
    std::string rest = NormalFolderPath(rootFolder);
    while (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    const std::string first = TakeComponent(rest);
    const std::string second = TakeComponent(rest);
    TakeComponent(rest);
    return NormalFolderPath(first + "/" + second + "/Cache/Quillet/" + rest);
}

std::string BackupFolderProblem(const std::string& rootFolder, const std::string& backupFolder)
{
    const std::string root = NormalFolderPath(rootFolder), backup = NormalFolderPath(backupFolder);
    const std::string resolvedRoot = Resolved(root), resolvedBackup = Resolved(backup);
    if (EitherWithinTheOther(root, backup) ||
        (!resolvedRoot.empty() && !resolvedBackup.empty() && EitherWithinTheOther(resolvedRoot, resolvedBackup)))
        return "The backup folder of " + root + " would be " + backup +
               ", inside the folder itself: Save All needs a folder at least two levels deep, as /Images/Archive.";
    return {};
}

int CopyFolder(const std::string& source, const std::string& destination)
{
    if (int result = MakeFolder(destination))
        return result;
    return CopyEntries(source, destination, FolderIdOf(destination));
}

} // namespace morvel
