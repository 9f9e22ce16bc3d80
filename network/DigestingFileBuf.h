#pragma once
// An output stream buffer that writes to an open file and takes the MD5 digest of every byte as it goes, so that a
// file written once need not be read back for its digest. Private to network/.
//
//   DigestingFileBuf buffer(fd);  std::ostream out(&buffer);
//   out.write(...);
//   if (buffer.Finish()) ... buffer.HexDigest(), buffer.Size() ...   // false: a write failed (errno in Error())

#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>

#include "common/Md5.h"

namespace brelam::kova
{

class DigestingFileBuf : public std::streambuf
{
public:
    // fd -1: the digest only, nothing written.
    explicit DigestingFileBuf(int fd);
    DigestingFileBuf(const DigestingFileBuf&) = delete;
    DigestingFileBuf& operator=(const DigestingFileBuf&) = delete;

    // Writes what is pending and ends the digest; true when every byte reached the file.
    bool Finish();
    const std::string& HexDigest() const { return m_hex; }
    std::uint64_t Size() const { return m_size; }
    int Error() const { return m_error; }

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;
    int sync() override;

private:
    bool WriteOut(const char* bytes, std::size_t count);
    bool FlushPending();

    int m_fd;
    std::unique_ptr<char[]> m_buffer; // not zeroed: every byte is written before it is read
    MD5 m_digest;
    std::string m_hex;
    std::uint64_t m_size = 0;
    int m_error = 0;
};

} // namespace brelam::kova
