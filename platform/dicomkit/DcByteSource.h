#pragma once
// Where the reader takes its bytes from: a file image in memory, or a file read through a window (so pixel data
// that stays on disk is never read).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dicomkit/DcBuf.h"

class DcByteSource
{
public:
    virtual ~DcByteSource() = default;
    std::uint64_t size() const { return m_size; }
    // Copies n bytes at offset into dest; false past the end or on a read error.
    virtual bool read(std::uint64_t offset, void* dest, std::size_t n) = 0;
    // The value of n bytes at offset (a shared slice of memory, or a fresh copy from a file).
    virtual bool value(std::uint64_t offset, std::uint64_t n, DcBuf& out) = 0;
    // The file behind the bytes (empty for memory).
    virtual const std::string& path() const = 0;

protected:
    std::uint64_t m_size = 0;
};

class DcMemorySource : public DcByteSource
{
public:
    // The bytes [offset, offset + length) of a shared block.
    DcMemorySource(std::shared_ptr<const std::vector<std::uint8_t>> block, std::uint64_t offset, std::uint64_t length);
    // Bytes the caller keeps alive while the source is used; values are copied out of them.
    DcMemorySource(const void* bytes, std::uint64_t length);
    bool read(std::uint64_t offset, void* dest, std::size_t n) override;
    bool value(std::uint64_t offset, std::uint64_t n, DcBuf& out) override;
    const std::string& path() const override;

private:
    std::shared_ptr<const std::vector<std::uint8_t>> m_block;
    const std::uint8_t* m_bytes; // the block's data, or the borrowed bytes
    std::uint64_t m_base;
};

class DcFileSource : public DcByteSource
{
public:
    DcFileSource() = default;
    ~DcFileSource() override;
    DcFileSource(const DcFileSource&) = delete;
    DcFileSource& operator=(const DcFileSource&) = delete;
    // DC_OK, DC_ERR_CANNOT_OPEN or DC_ERR_TOO_LARGE (above maxSize).
    int open(const std::string& path, std::uint64_t maxSize);
    bool read(std::uint64_t offset, void* dest, std::size_t n) override;
    bool value(std::uint64_t offset, std::uint64_t n, DcBuf& out) override;
    const std::string& path() const override { return m_path; }
    // The whole file as one block (for readers that keep every value in memory).
    bool readAll(std::shared_ptr<const std::vector<std::uint8_t>>& block);

private:
    bool fill(std::uint64_t offset);
    int m_fd = -1;
    std::string m_path;
    std::vector<std::uint8_t> m_window;
    std::uint64_t m_windowStart = 0;
    std::size_t m_windowLength = 0;
};
