#pragma once
// An output stream buffer that writes to an open file and takes the MD5 digest of every byte as it goes, so that a
// file written once need not be read back for its digest. Private to network/.
//
//   DigestingFileBuf buffer(fd);  std::ostream out(&buffer);
//   out.write(...);
//   if (buffer.Finish()) ... buffer.HexDigest(), buffer.Size() ...   // false: a write failed (errno in Error())

#include <cstdint>
#include <string>

#include "common/BlockWriteBuf.h"
#include "common/Md5.h"

namespace brelam::kova
{

class DigestingFileBuf : public BlockWriteBuf
{
public:
    // fd -1: the digest only, nothing written.
    explicit DigestingFileBuf(int fd);

    // Writes what is pending and ends the digest; true when every byte reached the file.
    bool Finish();
    const std::string& HexDigest() const { return m_hex; }
    std::uint64_t Size() const { return m_size; }
    int Error() const { return m_error; }

private:
    bool Put(const char* bytes, std::size_t count) override;

    int m_fd;
    MD5 m_digest;
    std::string m_hex;
    std::uint64_t m_size = 0;
    int m_error = 0;
};

} // namespace brelam::kova
