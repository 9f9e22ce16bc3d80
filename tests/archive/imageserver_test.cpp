// The image-server client: store requests checked byte by byte by the loopback image server, its failure
// replies, and the reply handling of every command fed from a buffer.

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/KovaLog.h"
#include "common/archive/ImageServerClient.h"
#include "tests/peers/ImageServerPeer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

using namespace brelam::kova;
using testpeers::ImageServerScript;
using testpeers::U32Bytes;

namespace
{

using Clock = std::chrono::steady_clock;

// Builds the preamble of 128 zero bytes, the DICM mark and then filler up to the given size. A
// size below 132 still gives the 132 bytes of preamble and mark.
std::string Part10Image(std::size_t size)
{
    std::string image = std::string(128, '\0') + "DICM";
    // Each filler byte depends on its offset, so shifted, lost or doubled bytes make the
    // comparison fail. The byte at offset 132 is 1716 mod 256 = 180, and as 13 is odd the pattern
    // takes all 256 values, zero included, before it repeats.
    while (image.size() < size)
        image += static_cast<char>(image.size() * 13);
    return image;
}

class ImageServerTest : public testing::Test
{
protected:
    // The timeout is a global that outlives the test, so TearDown has to put the default back. A
    // test may lower it further in its body, as the stalled server case does, and rely on the same
    // restore.
    void SetUp() override { SocketTimeoutSeconds = 5; }
    void TearDown() override { SocketTimeoutSeconds = DefaultSocketTimeoutSeconds; }

    testsupport::TempDir dir;
};

TEST_F(ImageServerTest, StoreImage_SendsOneRequestTheServerCanCheck)
{
    const std::string image = Part10Image(1000);
    const auto file = testsupport::WriteFile(dir / "image.dcm", image);
    // Both overloads, from a file and from memory, must put the same request on the wire, so one
    // set of checks serves all four combinations. Each pass starts its own server, which leaves
    // exactly one request to look at.
    for (bool fromFile : {false, true})
        for (bool overwrite : {false, true})
        {
            SCOPED_TRACE(std::string(fromFile ? "file" : "memory") + (overwrite ? ", overwrite" : ""));
            testpeers::ImageServerPeer server({ImageServerScript::Reply(U32Bytes(1))});
            const int result = fromFile ? StoreImage("PAT1", "1.2", "1.2.3", "1.2.3.4", file.string(), "127.0.0.1",
                                                     server.port(), overwrite)
                                        : StoreImage("PAT1", "1.2", "1.2.3", "1.2.3.4", image.data(), image.size(),
                                                     "127.0.0.1", server.port(), overwrite);
            EXPECT_EQ(result, 1);
            // The requests are read only once the server has finished, and a server that never
            // finishes ends the test here.
            ASSERT_TRUE(server.WaitDone());
            const auto requests = server.requests();
            ASSERT_EQ(requests.size(), 1u);
            const auto& request = requests[0];
            EXPECT_TRUE(request.problems.empty()) << testing::PrintToString(request.problems);
            EXPECT_EQ(request.command, 0x20);
            // 1277 is the 277 bytes of head plus the 1000 of the image. The store length below is
            // 8 less: 1269, or the 269 bytes of a record, as in the payload test at the end, plus
            // the image.
            EXPECT_EQ(request.length, 1277u);
            EXPECT_EQ(request.storeLength, 1269u);
            EXPECT_EQ(request.overwrite, overwrite ? 1u : 0u);
            EXPECT_EQ(request.record.patientId, "PAT1");
            EXPECT_EQ(request.record.studyUid, "1.2");
            EXPECT_EQ(request.record.seriesUid, "1.2.3");
            EXPECT_EQ(request.record.sopInstanceUid, "1.2.3.4");
            // Compared inside EXPECT_TRUE so that a mismatch does not print 1000 binary bytes.
            EXPECT_TRUE(request.image == image);
            EXPECT_EQ(request.bytesAfterRequest, 0u);
        }
}

TEST_F(ImageServerTest, StoreImage_ReturnsTheServersFailureReplies)
{
    const std::string image = Part10Image(300);
    // The reply comes back as a signed number without being mapped to a general failure: 0 stays
    // 0, 0xFFFFFFFD becomes -3 and 7 stays 7.
    for (std::uint32_t reply : {0u, 0xFFFFFFFDu, 7u})
    {
        testpeers::ImageServerPeer server({ImageServerScript::Reply(U32Bytes(reply))});
        EXPECT_EQ(StoreImage("P", "1", "1.2", "1.2.3", image.data(), image.size(), "127.0.0.1", server.port(), false),
                  static_cast<std::int32_t>(reply));
    }
}

TEST_F(ImageServerTest, StoreImage_FailsWhenTheServerClosesOrStalls)
{
    const std::string image = Part10Image(300);
    {
        testsupport::LogCapture log;
        testpeers::ImageServerPeer server({{ImageServerScript::Action::CloseWithoutReply, {}}});
        EXPECT_EQ(StoreImage("P", "1", "1.2", "1.2.3", image.data(), image.size(), "127.0.0.1", server.port(), false),
                  -1);
        EXPECT_THAT(log.Text(), testing::HasSubstr("ERROR: CBlockingSocketException [ReplyAndDispatch]: "));
    }
    {
        // One second in place of the fixture's five: a client that waited the longer time would
        // break the four second bound below.
        SocketTimeoutSeconds = 1;
        testpeers::ImageServerPeer server({{ImageServerScript::Action::Stall, {}}});
        const auto start = Clock::now();
        EXPECT_EQ(StoreImage("P", "1", "1.2", "1.2.3", image.data(), image.size(), "127.0.0.1", server.port(), false),
                  -1);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
    }
}

TEST_F(ImageServerTest, StoreImage_RefusesBeforeConnecting)
{
    testpeers::ImageServerPeer server({ImageServerScript::Reply(U32Bytes(1))});
    const std::string image = Part10Image(300);
    testsupport::LogCapture log;
    // A gap in the identifiers is refused even though the one after it is given: the series is
    // empty here while the SOP instance is set.
    EXPECT_EQ(StoreImage("P", "1.2", "", "1.2.3.4", image.data(), image.size(), "127.0.0.1", server.port(), false), -1);
    EXPECT_EQ(
        StoreImage(nullptr, "1.2", "1.2.3", "1.2.3.4", image.data(), image.size(), "127.0.0.1", server.port(), false),
        -1);
    const auto empty = testsupport::WriteFile(dir / "empty.dcm", "");
    // An empty file and a missing one have codes of their own, -6 and -5, apart from the -1 for
    // bad identifiers.
    EXPECT_EQ(StoreImage("P", "1.2", "1.2.3", "1.2.3.4", empty.string(), "127.0.0.1", server.port(), false), -6);
    EXPECT_EQ(
        StoreImage("P", "1.2", "1.2.3", "1.2.3.4", (dir / "missing.dcm").string(), "127.0.0.1", server.port(), false),
        -5);
    EXPECT_THAT(log.Text(), testing::HasSubstr("ERROR: ::StoreImage Invalid KovaObject passed."));
    // The scripted reply is never used because no client should connect, so the server is stopped
    // before the wait. The connection count is read after that, when it can no longer change.
    server.Stop();
    server.WaitDone();
    EXPECT_EQ(server.connections(), 0);
}

TEST(ImageServerProxyTest, DetermineType_HowFarTheIdentifiersGo)
{
    EXPECT_EQ(ImageServerProxy::DetermineType(nullptr, "1", "2", "3"), 0);
    // Counting stops at the first identifier that is null or empty, whatever follows: with the
    // study empty the result is 1, although series and instance are given.
    EXPECT_EQ(ImageServerProxy::DetermineType("P", "", "2", "3"), 1);
    EXPECT_EQ(ImageServerProxy::DetermineType("P", "1", nullptr, "3"), 2);
    EXPECT_EQ(ImageServerProxy::DetermineType("P", "1", "2", ""), 3);
    EXPECT_EQ(ImageServerProxy::DetermineType("P", "1", "2", "3"), 4);
}

// ---- reply handling from a buffer ----

class BufferReader : public ImageServerReplyReader
{
public:
    explicit BufferReader(std::string bytes) : m_bytes(std::move(bytes)) {}
    // Delivers exactly n bytes or throws, never a part, which is how a connection closed in
    // mid-reply looks to DispatchReply.
    void Read(void* buffer, std::uint64_t n) override
    {
        // m_position never exceeds the size, so the subtraction cannot wrap, whereas m_position +
        // n could for a very large n. The throw comes before anything is copied or moved on.
        if (n > m_bytes.size() - m_position)
            throw CBlockingSocketException("Receive(n=" + std::to_string(n) + "): Connection Closed", 0);
        std::memcpy(buffer, m_bytes.data() + m_position, n);
        m_position += n;
    }

private:
    std::string m_bytes;
    std::size_t m_position = 0;
};

// Turns every callback into one string, so that a test can compare content, number and order of
// the calls in a single step.
struct Recorder : CKovaObjectReceiveFunctor<int>
{
    int receive(CKovaImageServerClient*, const void* data, std::int64_t value) override
    {
        // The meaning of value depends on data: with a pointer it is the length of the bytes,
        // without one it is the progress number itself. The bytes are copied, so the record does
        // not depend on the buffer afterwards.
        calls.push_back(data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(value))
                             : "progress " + std::to_string(value));
        return accept;
    }
    std::vector<std::string> calls;
    int accept = 1;
};

// An object in a reply is its four-byte length followed by its bytes, so "ab" takes six bytes.
std::string Object(const std::string& bytes)
{
    return U32Bytes(static_cast<std::uint32_t>(bytes.size())) + bytes;
}

struct DispatchCase
{
    const char* name;
    std::uint8_t command;
    std::string reply;
    // What the recorder answers to each call; 0 makes the client give up after the first object.
    int accept;
    int result;
    std::vector<std::string> calls;
};

TEST(ImageServerReplies, DispatchReply_ByCommand)
{
    // The command alone decides how the same kind of bytes is read. Objects return 1 if there were
    // some and 0 if none; a refusal or a cut-off reply gives -1, but objects already handed over
    // stay delivered. Progress stops at 100, leaving the 7 unread, or at a negative value, which
    // still reaches the receiver. Command 0x42 insists on an announced length of 4, while 0x91
    // takes the length as announced.
    const DispatchCase cases[] = {
        {"echo accepted", 0x00, U32Bytes(2) + std::string("\x01\x00", 2), 1, 1, {}},
        {"echo refused", 0x00, U32Bytes(1) + "\x02", 1, -1, {}},
        {"objects", 0x10, U32Bytes(2) + Object("ab") + Object("cde"), 1, 1, {"ab", "cde"}},
        {"no objects", 0x10, U32Bytes(0), 1, 0, {}},
        {"objects refused", 0x11, U32Bytes(2) + Object("ab") + Object("cde"), 0, -1, {"ab"}},
        {"objects cut short", 0x32, U32Bytes(3) + Object("ab"), 1, -1, {"ab"}},
        {"one object", 0x33, U32Bytes(9) + Object("xyz"), 1, 0, {"xyz"}},
        {"store result", 0x20, U32Bytes(0xFFFFFFFD), 1, -3, {}},
        {"progress up to 100 and no further",
         0x50,
         U32Bytes(0) + U32Bytes(10) + U32Bytes(99) + U32Bytes(100) + U32Bytes(7),
         1,
         100,
         {"progress 0", "progress 10", "progress 99", "progress 100"}},
        {"progress ends on a negative value",
         0x90,
         U32Bytes(5) + U32Bytes(0xFFFFFFFF),
         1,
         -1,
         {"progress 5", "progress -1"}},
        {"four bytes", 0x42, U32Bytes(4) + "abcd", 1, 1, {"abcd"}},
        {"four bytes announced wrongly", 0x42, U32Bytes(5) + "abcde", 1, -1, {}},
        {"bytes", 0x91, U32Bytes(3) + "abc", 1, 1, {"abc"}},
        {"no reply used", 0x40, U32Bytes(1), 1, -1, {}},
        {"unknown command", 0x77, U32Bytes(1), 1, -1, {}},
        {"no reply at all", 0x20, "", 1, -1, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        recorder.accept = c.accept;
        // The reply comes from the reader below, so the address and port are only there to fill
        // the arguments.
        CKovaImageServerClient client("127.0.0.1", 1, c.command, nullptr, 0, &recorder, false, nullptr);
        BufferReader reader(c.reply);
        EXPECT_EQ(client.DispatchReply(reader), c.result);
        EXPECT_EQ(recorder.calls, c.calls);
    }
}

TEST(ImageServerReplies, DispatchReply_CapsAnnouncedSizesAndNeedsAReceiver)
{
    Recorder recorder;
    CKovaImageServerClient client("127.0.0.1", 1, 0x10, nullptr, 0, &recorder, false, nullptr);
    // The limit is lowered to 16 bytes, so the announced 0xFFFFFFF0 is far beyond it.
    client.maxObjectBytes = 16;
    BufferReader huge(U32Bytes(1) + U32Bytes(0xFFFFFFF0)); // would be a 4 GiB allocation
    EXPECT_EQ(client.DispatchReply(huge), -1);
    EXPECT_TRUE(recorder.calls.empty());

    CKovaImageServerClient noReceiver("127.0.0.1", 1, 0x10, nullptr, 0, nullptr, false, nullptr);
    BufferReader objects(U32Bytes(1) + Object("ab"));
    // Objects without a receiver have nowhere to go and fail, whereas progress needs none: the
    // value itself is the result, here 42, although it is neither 100 nor negative.
    EXPECT_EQ(noReceiver.DispatchReply(objects), -1);
    CKovaImageServerClient progressOnly("127.0.0.1", 1, 0x50, nullptr, 0, nullptr, false, nullptr);
    BufferReader progress(U32Bytes(42));
    EXPECT_EQ(progressOnly.DispatchReply(progress), 42);
}

// The head in memory announces the file's size: a file that shrank or grew since is refused before a byte goes
// out, instead of being sent with bytes read past the head or with a head cut short.
TEST_F(ImageServerTest, CKovaImageServerClient_RefusesAFileThatChangedSizeSinceTheHeadWasBuilt)
{
    // The announced total is 277 + 1000 = 1277. Taking the head as that total less the present
    // file size would give 777 bytes for 500, past the end of the head, 177 for 1100, a head cut
    // short, and a negative number for 2000.
    for (std::size_t sizeNow : {500u, 1100u, 2000u})
    {
        SCOPED_TRACE(sizeNow);
        testpeers::ImageServerPeer server({ImageServerScript::Reply(U32Bytes(1))});
        const auto file = testsupport::WriteFile(dir / "image.dcm", Part10Image(sizeNow));
        const std::vector<std::uint8_t> head(277, 0x5A); // exactly the head: reading past it is a fault
        CStoreImage store;
        // Starts at 0 so that the -1 below can only come from the client, which reports through
        // the pointer without a call to Execute. The result is read after the client's scope has
        // ended.
        int result = 0;
        {
            CKovaImageServerClient client("127.0.0.1", server.port(), CKovaImageServerClient::CommandStore, head.data(),
                                          head.size() + 1000, file.string(), 1000, &store, true, &result);
        }
        EXPECT_EQ(result, -1);
        server.Stop();
        server.WaitDone();
        EXPECT_EQ(server.connections(), 0);
    }
}

// A command with a valid object sends the object's record as its payload; the progress reply comes back over
// the connection.
TEST_F(ImageServerTest, CKovaImageServerClient_ValidObjectIsThePayload)
{
    // One reply carries all three progress values back to back, and the client has to split them
    // into four-byte steps itself.
    testpeers::ImageServerPeer server({ImageServerScript::Reply(U32Bytes(0) + U32Bytes(50) + U32Bytes(100))});
    Recorder recorder;
    int result = 0;
    {
        CKovaImageServerClient client("127.0.0.1", server.port(), 0x50, nullptr, 0, &recorder, false, nullptr);
        // Set before Execute, since the constructor was given neither data nor a length. Level 2
        // goes with a patient and a study, and the two deeper identifiers stay null.
        client.object = KovaObject(2, "PAT1", "1.2", nullptr, nullptr);
        result = client.Execute();
    }
    EXPECT_EQ(result, 100);
    ASSERT_TRUE(server.WaitDone());
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.command, 0x50);
    EXPECT_EQ(request.length, 269u);
    // The record opens with the level as four bytes, lowest first, and the patient ID follows at
    // offset 4 with its terminating zero. The explicit lengths are needed because the literals
    // contain zero bytes, at which a plain conversion to a string would stop.
    EXPECT_EQ(request.payload.substr(0, 4), std::string("\x02\x00\x00\x00", 4));
    EXPECT_EQ(request.payload.substr(4, 5), std::string("PAT1\0", 5));
    EXPECT_EQ(recorder.calls.size(), 3u);
}

} // namespace
