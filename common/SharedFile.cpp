/*
 * Opens files as C handles or input streams that close themselves, and reads from them. Both
 * regular-file routes get a descriptor from OpenRegularDescriptor and wrap it in an owner, a FILE
 * or a DescriptorStream; ReadWholeFile builds on the FILE route. A failed open yields an empty
 * pointer.
 */
#include "common/SharedFile.h"

#include <ext/stdio_filebuf.h>
#include <unistd.h>

#include "platform/os/RegularFile.h"

namespace brelam::kova
{

shared_file_t OpenSharedFile(const std::string& path, const char* mode)
{
    FILE* file = std::fopen(path.c_str(), mode);
    if (!file)
        return {}; // never hand fclose a null handle
    return shared_file_t(file, &std::fclose);
}

namespace
{

// An input stream that owns the descriptor it reads.
class DescriptorStream : public std::istream
{
public:
    explicit DescriptorStream(int fd) : std::istream(nullptr), m_buffer(fd, std::ios::in | std::ios::binary)
    {
        // The base is built before m_buffer, so it starts without a buffer; rdbuf attaches it and
        // clears the badbit that the null one set.
        rdbuf(&m_buffer);
    }

private:
    __gnu_cxx::stdio_filebuf<char> m_buffer;
};

int OpenRegularDescriptor(const std::string& path, std::string* problem)
{
    platform::os::RegularFile file(path);
    if (!file.IsOpen() && problem)
        *problem = file.Problem();
    return file.Release();
}

} // namespace

shared_file_t OpenRegularFileForReading(const std::string& path, std::string* problem)
{
    const int fd = OpenRegularDescriptor(path, problem);
    if (fd < 0)
        return {};
    FILE* file = ::fdopen(fd, "rb");
    // fdopen takes the descriptor over only on success, so a failure has to close it here.
    if (!file)
    {
        ::close(fd);
        return {};
    }
    return shared_file_t(file, &std::fclose);
}

std::unique_ptr<std::istream> OpenRegularFileStream(const std::string& path, std::string* problem)
{
    const int fd = OpenRegularDescriptor(path, problem);
    if (fd < 0)
        return nullptr;
    return std::make_unique<DescriptorStream>(fd);
}

std::size_t ReadSharedFile(const shared_file_t& file, void* buffer, std::size_t count)
{
    if (!file)
        return 0;
    return std::fread(buffer, 1, count, file.get());
}

bool ReadWholeFile(const std::string& path, std::string& bytes)
{
    const shared_file_t file = OpenRegularFileForReading(path);
    if (!file)
        return false;
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
        bytes.append(buffer, got);
    // fread returns 0 both at the end and on an error; after an error, bytes keeps what was
    // appended so far.
    return !std::ferror(file.get());
}

} // namespace brelam::kova
