#pragma once
// An output stream buffer that hands its bytes on in blocks: small writes gather in a buffer of its own, and a block
// at least as large as the buffer goes on straight from the caller's bytes (after the pending ones), without a copy.
// A derived class says where a block goes (Put); once Put fails, every later write fails too.
//
//   class FileBuf : public BlockWriteBuf { bool Put(const char* bytes, std::size_t count) override { ... } };

#include <cstddef>
#include <memory>
#include <streambuf>

namespace brelam::kova
{

class BlockWriteBuf : public std::streambuf
{
public:
    BlockWriteBuf(const BlockWriteBuf&) = delete;
    BlockWriteBuf& operator=(const BlockWriteBuf&) = delete;

protected:
    explicit BlockWriteBuf(std::size_t bufferBytes);

    // Hands on count bytes (none at all when the buffer is flushed empty); false once the bytes cannot go on.
    virtual bool Put(const char* bytes, std::size_t count) = 0;
    // Hands on the pending bytes; the buffer is empty afterwards, whether they went on or not.
    bool FlushPending();
    // Drops the pending bytes.
    void DropPending();
    std::size_t Pending() const { return static_cast<std::size_t>(pptr() - pbase()); }

    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char_type* bytes, std::streamsize count) override;
    int sync() override;

private:
    std::unique_ptr<char[]> m_buffer; // not zeroed: every byte is written before it is read
    std::size_t m_bytes;
};

} // namespace brelam::kova
