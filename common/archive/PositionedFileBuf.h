#pragma once
// An output stream buffer over an open file that writes at a position of its own (pwrite), never through the
// file's offset: a reader of the same file (the sender, through a duplicate) cannot move where the next byte
// lands, and bytes still pending can be dropped instead of written after a failure.
//
//   PositionedFileBuf buffer;  buffer.attach(fd, 273);  std::ostream out(&buffer);
//   out.write(...);  out.flush();  if (buffer.failed()) ... buffer.discard();

#include <cstddef>
#include <cstdint>

#include "common/BlockWriteBuf.h"

namespace brelam::kova
{

// Writes all length bytes at offset (pwrite, again after a short write); false with errno set when the file takes
// no more (a write that takes nothing counts as ENOSPC).
bool WriteWholeAt(int fd, const char* bytes, std::size_t length, std::uint64_t offset);

class PositionedFileBuf : public BlockWriteBuf
{
public:
    PositionedFileBuf();

    // Writes go to fd from position on (pending bytes are dropped, an earlier failure is forgotten).
    void attach(int fd, std::uint64_t position);
    // Drops the pending bytes; the next byte lands where the last written one ended.
    void discard();
    // Where the next byte lands, pending bytes counted.
    std::uint64_t position() const;
    // A write failed (its unwritten bytes are dropped): nothing more is written until attach or discard.
    bool failed() const { return m_error != 0; }
    int error() const { return m_error; }

private:
    // What was not written is dropped: the caller cuts the file back to where its entry began.
    bool Put(const char* bytes, std::size_t count) override;

    int m_fd = -1;
    std::uint64_t m_written = 0; // the file position after the last byte written
    int m_error = 0;
};

} // namespace brelam::kova
