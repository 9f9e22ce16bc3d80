#include "tests/peers/KeptFiles.h"

#include <atomic>
#include <system_error>

#include <unistd.h>

namespace testpeers
{

namespace
{

std::filesystem::path TemporaryBeside(const std::filesystem::path& folder)
{
    static std::atomic<unsigned> counter{0};
    return folder / (".incoming-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
}

} // namespace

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
    IncomingFile file(path.parent_path());
    return file.Append(bytes) && file.Commit(path);
}

IncomingFile::IncomingFile(const std::filesystem::path& folder)
    : m_path(TemporaryBeside(folder)), m_stream(m_path, std::ios::binary | std::ios::trunc)
{
}

IncomingFile::~IncomingFile()
{
    if (!m_committed)
    {
        m_stream.close();
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
    }
}

bool IncomingFile::Append(const char* bytes, std::size_t n)
{
    m_stream.write(bytes, static_cast<std::streamsize>(n));
    m_size += n;
    return static_cast<bool>(m_stream);
}

bool IncomingFile::Commit(const std::filesystem::path& target)
{
    m_stream.flush();
    const bool written = static_cast<bool>(m_stream);
    m_stream.close();
    if (!written || m_stream.fail())
        return false;
    std::error_code error;
    std::filesystem::rename(m_path, target, error);
    if (error)
        return false;
    m_committed = true;
    return true;
}

} // namespace testpeers
