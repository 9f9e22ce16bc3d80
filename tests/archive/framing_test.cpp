// The transfer protocol's byte layout, cipher, checksums and digests, against known answers.

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/KovaException.h"
#include "common/archive/Blowfish.h"
#include "common/archive/CryptoDigest.h"
#include "common/archive/DigestThread.h"
#include "common/archive/KovaXferFraming.h"

using namespace brelam::kova;
using namespace brelam::kova::kovaxfer;

namespace
{

std::string Hex(const std::uint8_t* bytes, std::size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
    return text;
}

std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    return Hex(bytes.data(), bytes.size());
}

// The output has room for eight more bytes because the cipher fills up a short last block. The hex
// text covers the length encrypt returns, not the plain length: three bytes in give eight bytes,
// or sixteen digits, out.
std::string EncryptHex(const std::string& key, std::string plain)
{
    Blowfish cipher;
    cipher.setKey(key.data(), key.size());
    std::vector<std::uint8_t> out(plain.size() + 8);
    const std::size_t n = cipher.encrypt(plain.data(), out.data(), plain.size());
    return Hex(out.data(), n);
}

// Known answers measured with the halves in little-endian order; the usual big-endian order gives other bytes.
TEST(Blowfish, Blowfish_KnownAnswersWithLittleEndianHalves)
{
    const std::string deliveredKey = "Hq7TzWm2Lc9RxPb4Ks1NdYf6";
    EXPECT_EQ(EncryptHex(std::string(8, '\0'), std::string(8, '\0')), "4597f94e78dd9861");
    EXPECT_EQ(EncryptHex(deliveredKey, std::string(8, '\0')), "806d06454f4405cc");
    // The explicit length is needed because the literal begins with a zero byte, where a plain C
    // string would end.
    EXPECT_EQ(EncryptHex(deliveredKey, std::string("\x00\x01\x02\x03\x04\x05\x06\x07", 8)), "695731e87c7d870c");
    EXPECT_EQ(EncryptHex(deliveredKey, "ABCDEFGHIJKLMNOP"), "704d2ffb95dafa90e95ac53714c0a035");
    // A short last block is zero-padded.
    EXPECT_EQ(EncryptHex(deliveredKey, std::string(3, '\0')), "806d06454f4405cc");
}

TEST(Blowfish, Blowfish_InPlaceRoundTripAndKeyLimits)
{
    Blowfish cipher;
    cipher.setKey("Hq7TzWm2Lc9RxPb4Ks1NdYf6", 24);
    // Fifteen characters and the terminating zero fill exactly two blocks. Source and destination
    // are the same buffer, and each block is then decrypted by itself, so the text returns only if
    // neither block depends on the other.
    std::uint8_t block[16] = "fifteen bytes..";
    EXPECT_EQ(cipher.encrypt(block, block, 16), 16u);
    cipher.decryptBlock(block);
    cipher.decryptBlock(block + 8);
    EXPECT_STREQ(reinterpret_cast<char*>(block), "fifteen bytes..");
    // Blowfish takes keys of 4 to 56 bytes, so these two lie just outside either end.
    EXPECT_THROW(cipher.setKey("abc", 3), kovaexception_t);
    EXPECT_THROW(cipher.setKey(std::string(57, 'k').data(), 57), kovaexception_t);
}

TEST(KovaXferFraming, Crc32_AndResumeAnswer)
{
    EXPECT_EQ(Crc32(reinterpret_cast<const std::uint8_t*>("123456789"), 9), 0xcbf43926u);
    // 1001 is chosen because it is not a multiple of eight: the announced size becomes 1008, which
    // leaves seven bytes of padding for the resume cases.
    std::vector<std::uint8_t> pattern(1001);
    for (std::size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<std::uint8_t>(i * 7);
    const std::uint32_t crc = Crc32(pattern.data(), pattern.size());
    EXPECT_EQ(crc, 0x9aa19313u);
    // The whole announced size: the 1,001 bytes and the 7 padding zeros.
    EXPECT_EQ(V25ResumeAnswer(crc, 1001, 1008, 1008, 1001), 0xcf128a26u);
    // The third argument is what varies in these calls. At 1001, the content without its padding,
    // the checksum comes back unchanged, while at 1008 the answer above also covers the zeros. The
    // cases below that cannot be resumed answer 0.
    EXPECT_EQ(V25ResumeAnswer(crc, 1001, 1001, 1008, 1001), crc);
    EXPECT_EQ(V25ResumeAnswer(0, 0, 0, 1008, 1001), 0u);         // nothing held
    EXPECT_EQ(V25ResumeAnswer(crc, 1001, 1016, 1008, 1001), 0u); // more than announced
    EXPECT_EQ(V25ResumeAnswer(crc, 1001, 1004, 1008, 1001), 0u); // missing bytes that are not the padding
}

TEST(KovaXferFraming, V4Header_Layout)
{
    const bytes_t header = V4Header("vantor1700000000.kova", 1000);
    // 50 is 10 bytes of magic, 8 of size, 1 of name length, 21 of name and 10 of digest name. The
    // size is little-endian: 1000 is 0x3e8, hence e8 03 first.
    ASSERT_EQ(header.size(), 50u);
    EXPECT_EQ(std::string(header.begin(), header.begin() + 10), std::string("kova4\0\0\0\0\0", 10));
    EXPECT_EQ(Hex(std::vector<std::uint8_t>(header.begin() + 10, header.begin() + 18)), "e803000000000000");
    EXPECT_EQ(header[18], 21);
    EXPECT_EQ(std::string(header.begin() + 19, header.begin() + 40), "vantor1700000000.kova");
    EXPECT_EQ(std::string(header.begin() + 40, header.end()), std::string("sha256\0\0\0\0", 10));
    // The whole stream is the 50-byte header, 1000 bytes of content and the 33-byte trailer, which
    // is one byte longer than the SHA-256 digest.
    EXPECT_EQ(V4StreamSize(21, 1000), 1083u);
    EXPECT_EQ(V4Trailer(std::vector<std::uint8_t>(32, 0xab)).size(), 33u);
    // The name's length has a single byte in the header, so 255 is the longest that fits and 256
    // must throw.
    EXPECT_THROW(V4Header(std::string(256, 'n'), 1), kovaexception_t);
    EXPECT_EQ(WireFileName("/cache/vantor/vantor1.kova"), "vantor1.kova");
}

TEST(KovaXferFraming, V25Announcement_SizeAndName)
{
    EXPECT_EQ(V25AnnouncedSize(1000), 1000u);
    EXPECT_EQ(V25AnnouncedSize(1001), 1008u);
    // Sizes round up to a multiple of eight, and this is the largest such multiple that 32 bits
    // can hold, so it passes unchanged.
    EXPECT_EQ(V25AnnouncedSize(0xFFFFFFF8ull), 0xFFFFFFF8u);
    EXPECT_THROW(V25AnnouncedSize(0xFFFFFFF9ull), kovaexception_t); // would round to 4 GiB
    EXPECT_THROW(V25AnnouncedSize(0x100000000ull), kovaexception_t);
    const bytes_t announcement = V25Announcement(1000, "vantor1700000000.kova", true);
    // Two little-endian 32-bit numbers come first, the size and the length of what follows. That
    // length is 23 here: 21 for the name and two closing bytes, at offsets 29 and 30. With false
    // as the last argument those two are left out, so a one-letter name gives 8 + 1 = 9.
    ASSERT_EQ(announcement.size(), 8u + 23u);
    EXPECT_EQ(GetU32(announcement.data()), 1000u);
    EXPECT_EQ(GetU32(announcement.data() + 4), 23u);
    EXPECT_EQ(announcement[29], 0x00);
    EXPECT_EQ(announcement[30], 0x02);
    EXPECT_EQ(V25Announcement(8, "a", false).size(), 9u);
}

// Bit 0x10 of the reply asks for checksums and is taken out of the mode: 17 gives mode 1 with
// checksums. 0xEF has every low bit except that one, so it stays whole and asks for none. Modes
// other than 0 and 1 leave the start unchanged.
TEST(KovaXferFraming, V25Modes)
{
    struct Case
    {
        std::uint32_t reply;
        std::uint32_t mode;
        bool checksums;
        V25Start start;
    } cases[] = {
        {0, 0, false, V25Start::FromZero},    {16, 0, true, V25Start::FromZero},
        {1, 1, false, V25Start::AfterResume}, {17, 1, true, V25Start::AfterResume},
        {5, 5, false, V25Start::Unchanged},   {0xEF, 0xEF, false, V25Start::Unchanged},
    };
    for (const auto& c : cases)
    {
        const auto parsed = V25ParseMode(c.reply);
        EXPECT_EQ(parsed.mode, c.mode) << c.reply;
        EXPECT_EQ(parsed.checksums, c.checksums) << c.reply;
        EXPECT_EQ(V25StartFor(c.reply), c.start) << c.reply;
    }
    std::uint8_t packet[16];
    // Filled with 0xff so that written zeros show. Padding 9 bytes to 16 must clear offsets 9 to
    // 15 and leave the last data byte at 8 alone; the buffer therefore needs room up to the next
    // multiple of eight.
    std::fill(packet, packet + 16, 0xff);
    EXPECT_EQ(V25PadPacket(packet, 9), 16u);
    EXPECT_EQ(packet[8], 0xff);
    EXPECT_EQ(packet[9], 0);
    EXPECT_EQ(packet[15], 0);
    EXPECT_EQ(V25PadPacket(packet, 8), 8u);
}

// The digest computed beside the sending equals the one computed in line, whatever the chunks; the caller may
// still read a chunk after handing it over, until it has taken as many more as there are slots.
TEST(CryptoDigest, DigestThread_EqualsTheDigestInLineAndLeavesChunksToTheCaller)
{
    struct Case
    {
        std::size_t chunks;
        std::size_t slots;
        std::size_t lastChunk; // bytes in the last chunk
    };
    // The cases cover an empty digest, a single short chunk, many more chunks than slots, so that
    // slots are used again, and a last chunk that is completely full.
    const Case cases[] = {{0, 2, 0}, {1, 2, 3}, {7, 2, 1000}, {300, 8, 17}, {64, 3, 1024}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.chunks) + " chunks");
        constexpr std::size_t ChunkSize = 1024;
        crypto::Digest inLine(crypto::Digest::SHA256);
        DigestThread beside(crypto::Digest::SHA256, ChunkSize, c.slots);
        for (std::size_t n = 0; n < c.chunks; ++n)
        {
            const std::size_t count = n + 1 == c.chunks ? c.lastChunk : ChunkSize;
            std::uint8_t* chunk = beside.Take();
            // The byte values wrap at 256, and chunk n starts at n * 31, so neighbouring chunks
            // differ at every position. A slot overwritten too early or hashed out of turn would
            // change the digest or fail the second reading below.
            for (std::size_t i = 0; i < count; ++i)
                chunk[i] = std::uint8_t(n * 31 + i * 7);
            inLine.update(chunk, count);
            beside.Hash(count);
            for (std::size_t i = 0; i < count; ++i)
                ASSERT_EQ(chunk[i], std::uint8_t(n * 31 + i * 7)) << "the chunk is still the caller's";
        }
        EXPECT_EQ(Hex(beside.Final()), Hex(inLine.final()));
    }
}

TEST(CryptoDigest, Digest_KnownAnswersAndNames)
{
    crypto::Digest sha(crypto::Digest::SHA256);
    sha.update("abc", 3);
    EXPECT_EQ(Hex(sha.final()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    crypto::Digest md5(crypto::Digest::MD5);
    // Nothing was fed in, so this is the MD5 of the empty message; final must work without any
    // update before it.
    EXPECT_EQ(Hex(md5.final()), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(crypto::Digest(crypto::Digest::SHA512).final().size(), 64u);
    EXPECT_THROW(crypto::Digest(5), std::invalid_argument);
    EXPECT_EQ(crypto::digestName(2), "sha256");
    EXPECT_EQ(crypto::digestName(0), "md5");
    // Caught by hand because the message is checked as well as the type. ADD_FAILURE makes the
    // test fail if nothing is thrown.
    try
    {
        crypto::digestName(7);
        ADD_FAILURE();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "unknown digest type: 7");
    }
}

} // namespace
