/*
 * Writes received bytes to a uniquely named temporary file and renames it to its final name once
 * everything has succeeded. IncomingFile carries that sequence: open, any number of appends, then
 * one Commit. A failure at any step is remembered, so a later Commit refuses and the destructor
 * removes the file.
 */
#include "tests/peers/KeptFiles.h"

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace testpeers
{

std::filesystem::path TemporaryBeside(const std::filesystem::path& folder)
{
    // The process id separates processes and the atomic counter separates threads within one.
    static std::atomic<unsigned> counter{0};
    return folder / (".incoming-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
}

bool WriteAll(int fd, const char* bytes, std::size_t count)
{
    while (count > 0)
    {
        const ssize_t written = ::write(fd, bytes, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        // write may take only part of the bytes, so the loop goes on from the first unwritten one.
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

std::string SafeFileName(const std::string& text)
{
    std::string name;
    for (char c : text.substr(0, 128))
    {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        name += plain ? c : '_';
    }
    if (name.empty() || name == "." || name == "..")
        return "_";
    return name;
}

bool WriteFileWhole(const std::filesystem::path& path, const std::string& bytes)
{
    // The temporary file is in the target's own folder because a rename cannot cross file systems.
    IncomingFile file(path.parent_path());
    return file.Append(bytes) && file.Commit(path);
}

IncomingFile::IncomingFile(const std::filesystem::path& folder)
    : m_path(TemporaryBeside(folder)), m_fd(::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666))
{
    m_failed = m_fd < 0;
}

IncomingFile::~IncomingFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_committed)
    {
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
    }
}

bool IncomingFile::Append(const char* bytes, std::size_t n)
{
    if (!m_failed && !WriteAll(m_fd, bytes, n))
        m_failed = true;
    // The size counts bytes offered, including those of a failed append.
    m_size += n;
    return !m_failed;
}

bool IncomingFile::Commit(const std::filesystem::path& target)
{
    // close can report a write error that write itself did not, so it counts as a failure.
    // Clearing m_fd afterwards keeps the destructor from closing the descriptor again.
    if (m_fd >= 0 && ::close(m_fd) != 0)
        m_failed = true;
    m_fd = -1;
    if (m_failed)
        return false;
    std::error_code error;
    std::filesystem::rename(m_path, target, error);
    if (error)
        return false;
    m_committed = true;
    return true;
}

} // namespace testpeers
