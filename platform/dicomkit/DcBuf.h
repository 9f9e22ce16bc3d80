#pragma once
// A value's bytes: either a block in memory or a region of a file that is read only when the value is needed
// (when a data set is encoded), so pixel data can stay on disk.
//
//   DcBuf onDisk("/data/IMG1", 1234, 524288);            // bytes 1234.. of the file, read at encode time
//   DcBuf temp = DcBuf::temporaryFile("/tmp/px", 0, n);   // the file is deleted when the last holder goes
//
// Copies share the bytes (memory) or the file reference; the bytes of a memory block are never changed after
// construction, so a DcBuf handed out stays valid whatever happens to the element it came from.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DcBuf
{
public:
    DcBuf() = default;
    // A copy of the bytes in memory.
    DcBuf(const void* bytes, std::uint64_t length);
    // Takes the vector's bytes.
    explicit DcBuf(std::vector<std::uint8_t>&& bytes);
    // A region of a file (the file is left alone when the last holder goes).
    DcBuf(const std::string& path, std::uint64_t offset, std::uint64_t length);
    // A region of a temporary file that is deleted when the last DcBuf referring to it goes.
    static DcBuf temporaryFile(const std::string& path, std::uint64_t offset, std::uint64_t length);
    // Part of a shared memory block (the kit's reader hands out slices of one file image this way).
    static DcBuf shared(std::shared_ptr<const std::vector<std::uint8_t>> block, std::uint64_t offset,
                        std::uint64_t length);

    bool isEmpty() const { return m_length == 0; }
    bool isFile() const { return m_file != nullptr; }
    bool isMemory() const { return m_file == nullptr; }

    std::uint64_t getLength() const { return m_length; }
    // Memory: the bytes (nullptr when empty). File: nullptr.
    const std::uint8_t* getData() const;
    // File: its path and the region's offset; memory: empty and 0.
    const std::string& getPath() const;
    std::uint64_t getOffset() const { return m_offset; }

    // Copies length bytes from position pos of the value into dest; false when the region is shorter or the file
    // cannot be read.
    bool read(std::uint64_t pos, void* dest, std::uint64_t length) const;

    // Loads the whole value into memory (a file region is read now); false when it cannot be read.
    bool load(std::vector<std::uint8_t>& bytes) const;

    // A view of part of this value (shares the bytes or the file).
    DcBuf slice(std::uint64_t pos, std::uint64_t length) const;

private:
    struct FileRef;
    std::shared_ptr<const std::vector<std::uint8_t>> m_bytes;
    std::shared_ptr<const FileRef> m_file;
    std::uint64_t m_offset = 0; // into the file, or into the memory block
    std::uint64_t m_length = 0;
};

// Opens a regular file for reading without blocking on anything else; -1 when it is not one or cannot be opened.
// size, when given, receives the file's size.
int dcOpenRegularFile(const std::string& path, std::uint64_t* size = nullptr);
// Reads length bytes at offset of an open file, across short reads and interruptions; false on an error or at the
// end of the file.
bool dcPreadAll(int fd, void* dest, std::uint64_t length, std::uint64_t offset);
