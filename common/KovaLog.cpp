/*
 * Builds log lines and writes them to standard output and to a file that is moved aside by size.
 * LogMessage and LogFormat put a prefix before the text, offer the bare text to the calling
 * thread's error capture and pass the line to Write, which checks for rotation before each line
 * goes to the file. InitLog sets the base path, and until then LogMessage serves only an active
 * capture, while LogFormat still reaches standard output. The base path is also read outside the
 * mutex, so InitLog belongs before other threads log.
 */
#include "common/KovaLog.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <stdexcept>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/exception/diagnostic_information.hpp>

#include "common/KovaPaths.h"

namespace brelam::kova
{

namespace
{

bool g_logInitialised = false;

std::string LinePrefix()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto milliseconds = duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    // The prefix is built before Write takes the mutex, so the conversion needs its own buffer;
    // std::localtime may share one between threads.
    localtime_r(&seconds, &local);
    return (boost::format("[%-6u][%-6u][%d-%02d-%02d %02d:%02d:%02d.%03hu] ") % static_cast<unsigned>(getpid()) %
            static_cast<unsigned>(syscall(SYS_gettid)) % (local.tm_year + 1900) % (local.tm_mon + 1) % local.tm_mday %
            local.tm_hour % local.tm_min % local.tm_sec % static_cast<unsigned short>(milliseconds))
        .str();
}

void EndWithNewline(std::string& line)
{
    if (line.empty() || line.back() != '\n')
        line += '\n';
}

// base-YYYYMMDDTHHMMSS.log; when a rotation in the same second already used that name, a counter keeps the
// earlier file.
std::string RotatedName(const std::string& basePath, int attempt)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local))
        throw std::runtime_error("could not convert calendar time to local time");
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &local);
    if (attempt == 0)
        return (boost::format("%s-%s.log") % basePath % stamp).str();
    return (boost::format("%s-%s-%d.log") % basePath % stamp % attempt).str();
}

// Moves the full log aside without ever replacing an existing file.
void MoveAside(const std::string& from, const std::string& basePath)
{
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        const std::string target = RotatedName(basePath, attempt);
        // link fails with EEXIST instead of replacing the target, so only a taken name leads to
        // the next attempt, such as base-20240305T140709-1.log after base-20240305T140709.log.
        if (link(from.c_str(), target.c_str()) == 0)
        {
            unlink(from.c_str());
            return;
        }
        if (errno == EEXIST)
            continue;
        // No hard links on this file system: fall back to a rename onto a name that is free now.
        struct stat info
        {
        };
        if (stat(target.c_str(), &info) != 0 && std::rename(from.c_str(), target.c_str()) == 0)
            return;
        return; // the full file stays; the next line tries again
    }
}

} // namespace

CKovaLogFile& TheLogFile()
{
    static CKovaLogFile logFile;
    return logFile;
}

void CKovaLogFile::Open()
{
    currentFileName = (boost::format("%s.log") % basePath).str();
    file = OpenSharedFile(currentFileName, "a+");
}

void CKovaLogFile::Rotate()
{
    // The first line only opens the file, so a log left over the limit by an earlier run is moved
    // aside at the second line.
    if (currentFileName.empty())
    {
        if (!file)
            Open();
        return;
    }
    struct stat info
    {
    };
    if (stat(currentFileName.c_str(), &info) != 0)
    {
        // Deleted or moved while open, or never created: start a new file rather than lose the log.
        file.reset();
        Open();
        return;
    }
    // The size is tested before the line is written: at 4194303 bytes the default limit still lets
    // one more line in, whatever its length.
    if (static_cast<std::uint64_t>(info.st_size) >= rotationSize)
    {
        file.reset();
        try
        {
            MoveAside(currentFileName, basePath);
        }
        catch (const std::exception& e)
        {
            // Write holds the mutex here and it is not recursive, so logging this failure through
            // LogMessage would deadlock.
            std::cerr << boost::diagnostic_information(e) << "\n";
        }
        // Runs after a failed move too; the full file is then opened again for appending and no
        // line is lost.
        Open();
    }
    else if (!file)
    {
        Open();
    }
}

void CKovaLogFile::Write(const std::string& line)
{
    std::lock_guard<std::mutex> lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    if (basePath.empty())
        return;
    Rotate();
    if (file)
    {
        std::fputs(line.c_str(), file.get());
        // Flushing each line also keeps the size that Rotate reads from stat up to date.
        std::fflush(file.get());
    }
}

void InitLog(const char* path, const char* firstMessage)
{
    if (g_logInitialised)
        return;
    std::string base = path ? path : "";
    const std::string extension = ".log";
    // Open adds the extension again, and rotated names put their time stamp before it.
    if (base.size() >= extension.size() &&
        base.compare(base.size() - extension.size(), extension.size(), extension) == 0)
        base.erase(base.size() - extension.size());
    CreateDirectoryTree(base);
    // Must come before the first message, which LogMessage would otherwise drop.
    TheLogFile().basePath = base;
    if (firstMessage)
        LogMessage("%s", firstMessage);
    g_logInitialised = true;
}

namespace
{

// Innermost capture of this thread; each capture remembers the one it replaced and puts it back,
// so they must end in reverse order of creation.
thread_local LogErrorCapture* t_errorCapture = nullptr;

} // namespace

LogErrorCapture::LogErrorCapture() : m_outer(t_errorCapture)
{
    t_errorCapture = this;
}

LogErrorCapture::~LogErrorCapture()
{
    t_errorCapture = m_outer;
}

void LogErrorCapture::Note(const std::string& message)
{
    if (message.compare(0, 5, "ERROR") != 0)
        return;
    std::string text = message.substr(5);
    // "ERROR: disk full" is kept as "disk full". The min covers a message with nothing after the
    // colon, where substr would throw on npos.
    Keep(text.substr(std::min(text.find_first_not_of(": "), text.size())));
}

void LogErrorCapture::Keep(std::string words)
{
    // The first words win, so those LogCurrentException notes beforehand are not replaced by its
    // longer log line; empty words leave the place open.
    if (!m_text.empty())
        return;
    words = words.substr(0, words.find('\n'));
    while (!words.empty() && (words.back() == '\r' || words.back() == ' '))
        words.pop_back();
    m_text = words;
}

namespace
{

// Below 0x20, and DEL.
bool IsControlCharacter(char c)
{
    // Where char is signed, bytes from 0x80 up would be negative and count as control characters,
    // which would break up UTF-8 text.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

} // namespace

std::string PrintableText(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text)
    {
        if (!IsControlCharacter(c))
        {
            shown += c;
            continue;
        }
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
        shown += escaped;
    }
    return shown;
}

bool HasControlCharacters(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), IsControlCharacter);
}

void NoteErrorWords(const std::string& words)
{
    if (t_errorCapture)
        t_errorCapture->Keep(words);
}

void LogMessage(const char* format, ...)
{
    CKovaLogFile& log = TheLogFile();
    if ((log.basePath.empty() && !t_errorCapture) || !format)
        return;
    if (std::strcmp(format, "DEBUG:") == 0)
        return;
    try
    {
        std::string line = LinePrefix();
        const std::size_t start = line.size();
        va_list args;
        va_start(args, format);
        // Measuring uses up an argument list, so it works on a copy and args stays fresh for the
        // real formatting.
        va_list measure;
        va_copy(measure, args);
        const int length = std::vsnprintf(nullptr, 0, format, measure);
        va_end(measure);
        if (length > 0)
        {
            // The extra byte takes the terminating null and is cut off again below.
            line.resize(start + static_cast<std::size_t>(length) + 1);
            std::vsnprintf(&line[start], static_cast<std::size_t>(length) + 1, format, args);
            line.resize(start + static_cast<std::size_t>(length));
        }
        va_end(args);
        // Comes before the base path test, so a capture works without a log file.
        if (t_errorCapture)
            t_errorCapture->Note(line.substr(start));
        if (log.basePath.empty())
            return;
        EndWithNewline(line);
        log.Write(line);
    }
    catch (...)
    {
        // A log call never throws: the line is lost.
    }
}

void LogFormat(const boost::format& message)
{
    try
    {
        const std::string text = message.str();
        if (t_errorCapture)
            t_errorCapture->Note(text);
        std::string line = LinePrefix() + text;
        EndWithNewline(line);
        TheLogFile().Write(line);
    }
    catch (...)
    {
    }
}

} // namespace brelam::kova
