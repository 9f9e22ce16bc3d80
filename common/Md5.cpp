/*
 * Computes MD5 digests incrementally, in blocks of 64 bytes. Both the buffer and the stream form
 * of update end in transform, which folds whole blocks into m_state, while an incomplete block
 * waits in m_buffer for the next call. finalize sends the padding and the length through the same
 * update, stores the state as the digest and locks the object; the hexadecimal getters give a
 * digest only after that. The object has no locking of its own, so threads that share one must
 * take turns.
 */
#include "common/Md5.h"

#include <cstring>
#include <iostream>
#include <memory>

namespace brelam::kova
{

namespace
{

// Has to stay a power of two: BlockSize - 1 serves as a bit mask for the position within a block.
constexpr std::size_t BlockSize = 64;
// Streams are read in 64 KiB pieces: a file stream then reads straight into the chunk, which keeps the digest of
// a large file at the speed of md5sum. The digest does not depend on the piece size.
constexpr std::size_t StreamChunkSize = 0x10000;

inline std::uint32_t RotateLeft(std::uint32_t value, int bits)
{
    // bits must lie between 1 and 31, since a shift by 32 is undefined for a 32-bit value. The
    // steps below use 4 to 23.
    return (value << bits) | (value >> (32 - bits));
}

inline std::uint32_t LoadLittleEndian(const unsigned char* bytes)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::uint32_t value;
    // The input may start at any address, so the word is copied rather than read through a cast
    // pointer, which could be misaligned.
    std::memcpy(&value, bytes, sizeof value);
    return value;
#else
    // The same value on other byte orders: the bytes 01 02 03 04 give 0x04030201.
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
#endif
}

inline void StoreLittleEndian(std::uint32_t value, unsigned char* bytes)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The four auxiliary functions of RFC 1321, F and G in a form with one operation less.
inline std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z)
{
    // Takes the bit of y where x has a 1 and the bit of z where x has a 0.
    return z ^ (x & (y ^ z));
}
inline std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z)
{
    // The same choice with z as the selector: x where z has a 1, otherwise y.
    return y ^ (z & (x ^ y));
}
inline std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z)
{
    return x ^ y ^ z;
}
inline std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z)
{
    return y ^ (x | ~z);
}

// Expands to two statements and names a several times, so it needs plain variables as arguments
// and braces when used as the body of an if or a loop.
#define MD5_STEP(f, a, b, c, d, x, t, s)                                                                               \
    a += f(b, c, d) + (x) + (t);                                                                                       \
    a = RotateLeft(a, s) + b

} // namespace

MD5::MD5() : m_state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, m_buffer{}, m_digest{} {}

MD5::MD5(std::istream& stream) : MD5()
{
    update(stream);
    finalize();
}

void MD5::update(const void* bytes, std::size_t count)
{
    if (m_finalized)
    {
        std::cerr << "MD5::update:  Can't update a finalized digest!" << std::endl;
        return;
    }
    const auto* input = static_cast<const unsigned char*>(bytes);
    // The fill level of m_buffer is not stored but derived from the length: after 100 bytes the
    // count is 800 bits, and 100 & 63 gives 36. It must be read before the count grows in the next
    // statement. A wrap of the count does no harm here, because 2^64 bits are a whole number of
    // blocks.
    std::size_t used = static_cast<std::size_t>((m_bitCount >> 3) & (BlockSize - 1));
    m_bitCount += static_cast<std::uint64_t>(count) << 3;

    if (used > 0)
    {
        const std::size_t fill = BlockSize - used;
        // With 36 bytes held, 28 complete the block. Fewer are only stored; exactly 28 go on to
        // transform, so a full block never stays in the buffer.
        if (count < fill)
        {
            std::memcpy(m_buffer + used, input, count);
            return;
        }
        std::memcpy(m_buffer + used, input, fill);
        transform(m_buffer, 1);
        input += fill;
        count -= fill;
    }
    // Whole blocks are hashed straight from the caller's memory, without a copy. Of 100 bytes
    // given to an empty buffer, one block is hashed and 36 bytes are kept.
    const std::size_t blocks = count / BlockSize;
    transform(input, blocks);
    input += blocks * BlockSize;
    count -= blocks * BlockSize;
    if (count > 0)
        std::memcpy(m_buffer, input, count);
}

void MD5::update(std::istream& stream)
{
    const std::unique_ptr<char[]> chunk(new char[StreamChunkSize]);
    while (stream.good())
    {
        stream.read(chunk.get(), StreamChunkSize);
        // A short last read sets the end and fail flags, yet its bytes count, so they are added
        // before the loop looks at the stream again. A read error ends the loop just as the end of
        // the stream does; only the stream's own state tells the two apart.
        const std::streamsize got = stream.gcount();
        if (got > 0)
            update(chunk.get(), static_cast<std::size_t>(got));
    }
}

void MD5::finalize()
{
    if (m_finalized)
        return;
    unsigned char length[8];
    // The length is taken before padding, because the update calls below raise m_bitCount as well.
    const std::uint64_t bits = m_bitCount;
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<unsigned char>(bits >> (8 * i));

    // A 0x80 byte, zeros up to 56 bytes into a block, then the length in bits.
    static const unsigned char padding[BlockSize] = {0x80};
    const std::size_t used = static_cast<std::size_t>((bits >> 3) & (BlockSize - 1));
    // Between 1 and 64 bytes, so the 0x80 always fits and the array suffices: 55 used bytes need
    // 1, but 56 need 64, as the length no longer fits into that block.
    const std::size_t padLength = used < 56 ? 56 - used : 120 - used;
    update(padding, padLength);
    // These 8 bytes complete the last block, so m_state is final from here on.
    update(length, sizeof length);

    for (int i = 0; i < 4; ++i)
        StoreLittleEndian(m_state[i], m_digest + 4 * i);
    std::memset(m_buffer, 0, sizeof m_buffer);
    // Set only now, since update refuses bytes once it is true and the padding had to pass through
    // it.
    m_finalized = true;
}

char* MD5::hex_digest() const
{
    if (!m_finalized)
    {
        std::cerr << "MD5::hex_digest:  Can't get digest if you haven't finalized the digest!" << std::endl;
        return new char[1]{};
    }
    const std::string hex = hex_digest_string();
    char* text = new char[hex.size() + 1];
    // The extra byte copies the terminating zero of c_str, 33 bytes in total.
    std::memcpy(text, hex.c_str(), hex.size() + 1);
    return text;
}

std::string MD5::hex_digest_string() const
{
    if (!m_finalized)
        return std::string();
    static const char digits[] = "0123456789abcdef";
    std::string text(32, '0');
    for (int i = 0; i < 16; ++i)
    {
        // High half first: the byte 0xd4 becomes "d4".
        text[2 * i] = digits[m_digest[i] >> 4];
        text[2 * i + 1] = digits[m_digest[i] & 0xF];
    }
    return text;
}

void MD5::transform(const unsigned char* blocks, std::size_t blockCount)
{
    // The state lives in locals across all blocks and is written back once at the end; with no
    // blocks it stays as it was.
    std::uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    for (; blockCount > 0; --blockCount, blocks += BlockSize)
    {
        std::uint32_t x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = LoadLittleEndian(blocks + 4 * i);
        const std::uint32_t aa = a, bb = b, cc = c, dd = d;

        // Each step changes the register named first, and the names rotate so that four steps
        // bring them back to their places. Every step uses the result of the one before, so the
        // order is fixed. This round takes the words in sequence.
        MD5_STEP(F, a, b, c, d, x[0], 0xd76aa478, 7);
        MD5_STEP(F, d, a, b, c, x[1], 0xe8c7b756, 12);
        MD5_STEP(F, c, d, a, b, x[2], 0x242070db, 17);
        MD5_STEP(F, b, c, d, a, x[3], 0xc1bdceee, 22);
        MD5_STEP(F, a, b, c, d, x[4], 0xf57c0faf, 7);
        MD5_STEP(F, d, a, b, c, x[5], 0x4787c62a, 12);
        MD5_STEP(F, c, d, a, b, x[6], 0xa8304613, 17);
        MD5_STEP(F, b, c, d, a, x[7], 0xfd469501, 22);
        MD5_STEP(F, a, b, c, d, x[8], 0x698098d8, 7);
        MD5_STEP(F, d, a, b, c, x[9], 0x8b44f7af, 12);
        MD5_STEP(F, c, d, a, b, x[10], 0xffff5bb1, 17);
        MD5_STEP(F, b, c, d, a, x[11], 0x895cd7be, 22);
        MD5_STEP(F, a, b, c, d, x[12], 0x6b901122, 7);
        MD5_STEP(F, d, a, b, c, x[13], 0xfd987193, 12);
        MD5_STEP(F, c, d, a, b, x[14], 0xa679438e, 17);
        MD5_STEP(F, b, c, d, a, x[15], 0x49b40821, 22);

        // Step i of this round, counted from 0, takes word (5 * i + 1) mod 16: 1, 6, 11, 0 and so
        // on.
        MD5_STEP(G, a, b, c, d, x[1], 0xf61e2562, 5);
        MD5_STEP(G, d, a, b, c, x[6], 0xc040b340, 9);
        MD5_STEP(G, c, d, a, b, x[11], 0x265e5a51, 14);
        MD5_STEP(G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
        MD5_STEP(G, a, b, c, d, x[5], 0xd62f105d, 5);
        MD5_STEP(G, d, a, b, c, x[10], 0x02441453, 9);
        MD5_STEP(G, c, d, a, b, x[15], 0xd8a1e681, 14);
        MD5_STEP(G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
        MD5_STEP(G, a, b, c, d, x[9], 0x21e1cde6, 5);
        MD5_STEP(G, d, a, b, c, x[14], 0xc33707d6, 9);
        MD5_STEP(G, c, d, a, b, x[3], 0xf4d50d87, 14);
        MD5_STEP(G, b, c, d, a, x[8], 0x455a14ed, 20);
        MD5_STEP(G, a, b, c, d, x[13], 0xa9e3e905, 5);
        MD5_STEP(G, d, a, b, c, x[2], 0xfcefa3f8, 9);
        MD5_STEP(G, c, d, a, b, x[7], 0x676f02d9, 14);
        MD5_STEP(G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

        // Here the word is (3 * i + 5) mod 16: 5, 8, 11, 14, 1.
        MD5_STEP(H, a, b, c, d, x[5], 0xfffa3942, 4);
        MD5_STEP(H, d, a, b, c, x[8], 0x8771f681, 11);
        MD5_STEP(H, c, d, a, b, x[11], 0x6d9d6122, 16);
        MD5_STEP(H, b, c, d, a, x[14], 0xfde5380c, 23);
        MD5_STEP(H, a, b, c, d, x[1], 0xa4beea44, 4);
        MD5_STEP(H, d, a, b, c, x[4], 0x4bdecfa9, 11);
        MD5_STEP(H, c, d, a, b, x[7], 0xf6bb4b60, 16);
        MD5_STEP(H, b, c, d, a, x[10], 0xbebfbc70, 23);
        MD5_STEP(H, a, b, c, d, x[13], 0x289b7ec6, 4);
        MD5_STEP(H, d, a, b, c, x[0], 0xeaa127fa, 11);
        MD5_STEP(H, c, d, a, b, x[3], 0xd4ef3085, 16);
        MD5_STEP(H, b, c, d, a, x[6], 0x04881d05, 23);
        MD5_STEP(H, a, b, c, d, x[9], 0xd9d4d039, 4);
        MD5_STEP(H, d, a, b, c, x[12], 0xe6db99e5, 11);
        MD5_STEP(H, c, d, a, b, x[15], 0x1fa27cf8, 16);
        MD5_STEP(H, b, c, d, a, x[2], 0xc4ac5665, 23);

        // Here the word is 7 * i mod 16: 0, 7, 14, 5.
        MD5_STEP(I, a, b, c, d, x[0], 0xf4292244, 6);
        MD5_STEP(I, d, a, b, c, x[7], 0x432aff97, 10);
        MD5_STEP(I, c, d, a, b, x[14], 0xab9423a7, 15);
        MD5_STEP(I, b, c, d, a, x[5], 0xfc93a039, 21);
        MD5_STEP(I, a, b, c, d, x[12], 0x655b59c3, 6);
        MD5_STEP(I, d, a, b, c, x[3], 0x8f0ccc92, 10);
        MD5_STEP(I, c, d, a, b, x[10], 0xffeff47d, 15);
        MD5_STEP(I, b, c, d, a, x[1], 0x85845dd1, 21);
        MD5_STEP(I, a, b, c, d, x[8], 0x6fa87e4f, 6);
        MD5_STEP(I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
        MD5_STEP(I, c, d, a, b, x[6], 0xa3014314, 15);
        MD5_STEP(I, b, c, d, a, x[13], 0x4e0811a1, 21);
        MD5_STEP(I, a, b, c, d, x[4], 0xf7537e82, 6);
        MD5_STEP(I, d, a, b, c, x[11], 0xbd3af235, 10);
        MD5_STEP(I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
        MD5_STEP(I, b, c, d, a, x[9], 0xeb86d391, 21);

        // The values from before the block are added modulo 2^32, and the sums are the starting
        // values of the next block.
        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    m_state[0] = a;
    m_state[1] = b;
    m_state[2] = c;
    m_state[3] = d;
}

#undef MD5_STEP

} // namespace brelam::kova
