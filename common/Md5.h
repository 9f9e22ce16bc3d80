#pragma once
// MD5 digests (RFC 1321) of byte buffers and streams, as lowercase hexadecimal text.
//
//   MD5 digest;
//   digest.update(bytes, count);            // as often as needed
//   digest.finalize();
//   std::string hex = digest.hex_digest_string();   // "d41d8cd98f00b204e9800998ecf8427e" for no bytes
//
//   std::ifstream file(path, std::ios::binary);
//   MD5 fileDigest(file);                   // reads the whole stream and finalizes

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

namespace brelam::kova
{

class MD5
{
public:
    MD5();
    explicit MD5(std::istream& stream); // update with the whole stream, then finalize

    // Adds bytes to the message; after finalize it adds nothing and says so on standard error.
    void update(const void* bytes, std::size_t count);
    // Reads the stream until end of file or an error, adding every byte read (the last partial piece too).
    void update(std::istream& stream);

    // Appends the padding and the length and keeps the digest; a second call does nothing.
    void finalize();

    // The digest as 32 lowercase hexadecimal characters and a terminating zero, in a new buffer that the caller
    // releases with delete[]. Before finalize: an empty text (also to be released), and a note on standard error.
    char* hex_digest() const;

    // The same text as a string; empty before finalize.
    std::string hex_digest_string() const;

    bool finalized() const { return m_finalized; }

private:
    void transform(const unsigned char* blocks, std::size_t blockCount);

    std::uint32_t m_state[4];
    std::uint64_t m_bitCount = 0; // message length in bits, modulo 2^64
    unsigned char m_buffer[64];   // the bytes of an unfinished block
    unsigned char m_digest[16];
    bool m_finalized = false;
};

} // namespace brelam::kova
