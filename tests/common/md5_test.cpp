/*
 * Checks MD5 against published digests, against the md5sum tool and against itself with the input
 * cut up differently. The normal order is any number of update calls, one finalize, then a digest
 * in text form; the constructor that takes a stream does the first two steps itself. The last
 * tests break that order on purpose and check the message on standard error and the result that is
 * left.
 */
#include "common/Md5.h"

#include <cstdio>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

using brelam::kova::MD5;

namespace
{

std::string DigestOf(const std::string& message)
{
    MD5 digest;
    digest.update(message.data(), message.size());
    digest.finalize();
    return digest.hex_digest_string();
}

std::string PseudoRandomBytes(std::size_t count, unsigned seed)
{
    // A fixed seed gives the same bytes on every run, so a failure can be repeated. Zero bytes
    // occur among them, so the length has to be passed along with the data.
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

} // namespace

TEST(MD5_Digest, GivesTheTestSuiteOfTheRfc)
{
    const struct
    {
        const char* message;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(DigestOf(c.message), c.digest) << '"' << c.message << '"';
        MD5 digest;
        digest.update(c.message, std::string(c.message).size());
        digest.finalize();
        // hex_digest returns an array that the caller must release with delete[], which this
        // pointer type does.
        std::unique_ptr<char[]> text(digest.hex_digest());
        EXPECT_STREQ(text.get(), c.digest);
    }
}

TEST(MD5_Digest, PiecesOfAnySizeGiveTheDigestOfTheWhole)
{
    const std::string message = PseudoRandomBytes(1000, 3);
    const std::string whole = DigestOf(message);
    // MD5 works in blocks of 64 bytes, so the sizes lie around one and two blocks. The last piece
    // is usually shorter: 1000 bytes in pieces of 7 leave 6, and in pieces of 999 leave 1.
    for (std::size_t piece : {1, 7, 55, 56, 63, 64, 65, 127, 128, 129, 999})
    {
        MD5 digest;
        for (std::size_t at = 0; at < message.size(); at += piece)
            digest.update(message.data() + at, std::min(piece, message.size() - at));
        digest.finalize();
        EXPECT_EQ(digest.hex_digest_string(), whole) << "pieces of " << piece;
    }
}

TEST(MD5_Digest, MessagesAroundThePaddingBoundaryMatchMd5sum)
{
    // Lengths where the padding and the length field just fit, or spill into one more block.
    testsupport::TempDir dir;
    // Padding takes at least one byte and the length field eight. So 55 bytes fill one block
    // exactly (55 + 1 + 8 = 64) and 56 need a second; 119 and 120 do the same one block later.
    for (std::size_t length : {55, 56, 57, 63, 64, 65, 119, 120, 1048589})
    {
        const std::string message = PseudoRandomBytes(length, static_cast<unsigned>(length));
        const auto path = testsupport::WriteFile(dir / "message.bin", message);
        // pclose is the deleter, so the pipe is closed on each way out of the loop body, a failed
        // assertion included.
        std::unique_ptr<FILE, int (*)(FILE*)> tool(popen(("md5sum " + path.string()).c_str(), "r"), pclose);
        ASSERT_TRUE(tool);
        char line[128] = {};
        ASSERT_NE(std::fgets(line, sizeof line, tool.get()), nullptr);
        // md5sum prints the 32 hex digits first and the file name after them, so a long path cut
        // off by the buffer does no harm.
        EXPECT_EQ(DigestOf(message), std::string(line, 32)) << length << " bytes";
    }
}

TEST(MD5_Stream, ReadsTheWholeStreamIncludingAPartialLastChunk)
{
    // Each length is one more than a power of two (1024 and 131072), so reading in chunks of such
    // a size, up to that power, leaves a single byte for the last one.
    for (std::size_t length : {1025, 131073})
    {
        const std::string message = PseudoRandomBytes(length, 11);
        std::istringstream stream(message);
        MD5 digest(stream);
        EXPECT_TRUE(digest.finalized());
        EXPECT_EQ(digest.hex_digest_string(), DigestOf(message)) << length << " bytes";
    }

    std::istringstream empty;
    EXPECT_EQ(MD5(empty).hex_digest_string(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(MD5_Finalize, LaterUpdatesAndSecondFinalizeChangeNothing)
{
    MD5 digest;
    digest.update("abc", 3);
    digest.finalize();
    testing::internal::CaptureStderr();
    // Refused with the message checked below. The finalize after it prints nothing, since the
    // captured text must be that one line, and the digest is still that of "abc".
    digest.update("more", 4);
    digest.finalize();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "MD5::update:  Can't update a finalized digest!\n");
    EXPECT_EQ(digest.hex_digest_string(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(MD5_Finalize, HexDigestBeforeFinalizeIsEmpty)
{
    MD5 digest;
    digest.update("abc", 3);
    testing::internal::CaptureStderr();
    std::unique_ptr<char[]> text(digest.hex_digest());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "MD5::hex_digest:  Can't get digest if you haven't finalized the digest!\n");
    // The early call returns an allocated empty string and not null, so the caller can read and
    // release it as usual.
    EXPECT_STREQ(text.get(), "");
    EXPECT_EQ(digest.hex_digest_string(), "");
}
