#pragma once
// The bytes of a zip archive, read at any offset: a regular file or a block in memory. The archive's directory
// is parsed by minizip through these reads, the entries' data are read by ZipItemReader.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace brelam::kova
{

class ZipSource
{
public:
    virtual ~ZipSource() = default;

    // Reads up to count bytes at offset; the number read (less only at the end or on an error).
    virtual std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count) = 0;
    virtual std::uint64_t Size() const = 0;

    // Null when the path cannot be opened for reading or is not a regular file.
    static std::unique_ptr<ZipSource> OpenFile(const std::string& path);
    static std::unique_ptr<ZipSource> InMemory(const void* bytes, std::size_t size);
};

} // namespace brelam::kova
