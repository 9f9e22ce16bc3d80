// sendKovaFile against the loopback transfer receiver: version 4 over TLS, version 2.5 with every mode, resume
// and resend, the refusals that must send nothing, and peers that close, stall or answer nonsense.

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include "common/KovaException.h"
#include "common/archive/KovaXfer.h"
#include "common/archive/KovaXferFraming.h"
#include "tests/peers/ContainerReader.h"
#include "tests/peers/EndingPeer.h"
#include "tests/peers/TestPki.h"
#include "tests/peers/TransferReceiver.h"
#include "tests/support/TempDir.h"

using namespace brelam::kova;
using testing::HasSubstr;

namespace
{

using Clock = std::chrono::steady_clock;

// A container in the ".kova" layout with one entry per object (a minimal Part 10 file each).
std::string MakeContainer(int objects, std::size_t objectBytes)
{
    testpeers::ContainerView view;
    view.name = "VANTOR_AE";
    view.count = static_cast<std::uint32_t>(objects);
    for (int i = 0; i < objects; ++i)
    {
        testpeers::ContainerEntry entry;
        entry.level = 4;
        entry.patientId = "PAT" + std::to_string(i);
        entry.studyUid = "1.2.3";
        entry.seriesUid = "1.2.3.4";
        entry.sopInstanceUid = "1.2.3.4." + std::to_string(i);
        // 128 zero bytes and the four letters DICM make 132 bytes, the shortest object this can
        // build: a smaller objectBytes adds nothing and cuts nothing.
        entry.object = std::string(128, '\0') + "DICM";
        // The filler depends on the position and on the object's index, so neighbouring objects
        // differ byte for byte. The first filler byte is 132 * 31 = 4092, which is 252 as a byte,
        // in object 0 and 253 in object 1.
        for (std::size_t b = entry.object.size(); b < objectBytes; ++b)
            entry.object += static_cast<char>(b * 31 + i);
        view.entries.push_back(std::move(entry));
    }
    return testpeers::WriteContainer(view);
}

// Bytes that follow from their position alone, so a test can build the expected content again
// instead of keeping it. The values wrap at 256: byte 36 is 252 and byte 37 is 3.
std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7);
    return bytes;
}

// What version 2.5 is expected to send for these bytes: zeros up to the next multiple of 8. 1001
// bytes leave a remainder of 1 and get 7 zeros, giving 1008; the outer remainder keeps 70000
// bytes, already a multiple, from getting 8 more.
std::string Padded(const std::string& bytes)
{
    return bytes + std::string((8 - bytes.size() % 8) % 8, '\0');
}

// Gives each test its own folder, certificate authority and client context. The two timing values
// are globals of the whole process, so SetUp and TearDown set them around each test, and a test
// may change them freely in between.
class KovaXferTest : public testing::Test
{
protected:
    void SetUp() override
    {
        SocketTimeoutSeconds = 5;
        // Version 2.5 is tried for hosts in this list alone, and every receiver here listens on
        // the loopback address. Without the entry the version 2.5 tests would end as refused
        // sends.
        settings.v25FallbackHosts = {"127.0.0.1"};
    }
    void TearDown() override
    {
        SocketTimeoutSeconds = DefaultSocketTimeoutSeconds;
        // Two tests raise this wait to 600 for slow machines. Putting it back here, and not at the
        // end of those tests, also covers a test that leaves early.
        KovaXferSettleMilliseconds = 150;
    }

    std::filesystem::path Write(const std::string& bytes, const std::string& name = "vantor1700000000.kova")
    {
        return testsupport::WriteFile(dir / name, bytes);
    }

    bool Send(const testpeers::TransferReceiver& receiver, const std::filesystem::path& path, bool fallback = true)
    {
        return Send(receiver.port(), path, fallback);
    }
    bool Send(std::uint16_t port, const std::filesystem::path& path, bool fallback = true)
    {
        // Progress calls without a text are dropped, so progressTexts holds the messages in the
        // order they came and does not depend on how many times the byte counts were reported.
        return sendKovaFile(
            "127.0.0.1", port, path, ctx, true, fallback,
            [this](std::uint64_t, std::uint64_t, const std::string& text)
            {
                if (!text.empty())
                    progressTexts.push_back(text);
            },
            settings);
    }

    // "delivered", "not delivered" (the send raised kovaexception_t), or what else happened.
    std::string Outcome(std::uint16_t port, const std::filesystem::path& path)
    {
        try
        {
            // A false return and an exception are different results: false means the send was
            // turned down before any file data went out, the exception that a started transfer
            // cannot be called delivered. An exception of another type is not caught here and
            // fails the test.
            return Send(port, path) ? "delivered" : "refused";
        }
        catch (const kovaexception_t& e)
        {
            lastError = e.what();
            return "not delivered";
        }
    }

    using TlsMessage = testpeers::TransferScript::TlsMessage;
    // The version-4 header of the containers written here: tag, size, name length, name, digest tag.
    static constexpr std::uint64_t V4Header = 10 + 8 + 1 + 21 + 10;

    // Sends the file to a receiver that sends the TLS message once that many bytes have come (TLS 1.2 for a
    // renegotiation, else 1.3) and then reads nothing for the pause; the send must deliver it whole. What the
    // receiver recorded.
    testpeers::TransferRecord SendThroughTlsMessage(const std::filesystem::path& path, TlsMessage message,
                                                    std::uint64_t after, std::chrono::milliseconds pause = {})
    {
        testpeers::ServerTlsOptions options;
        // Renegotiation no longer exists in TLS 1.3, and key updates do not exist before it, so
        // the highest version offered decides whether the scripted message can be sent at all.
        options.maxVersion = message == TlsMessage::Renegotiation ? TLS1_2_VERSION : TLS1_3_VERSION;
        testpeers::TransferScript script;
        script.tls = testpeers::MakeServerContext(pki.IssueLeaf({}), options);
        script.tlsMessage = message;
        script.tlsMessageAfterBytes = after;
        script.tlsMessagePause = pause;
        testpeers::TransferReceiver receiver(script, 1);
        EXPECT_EQ(Outcome(receiver.port(), path), "delivered") << lastError;
        EXPECT_TRUE(receiver.WaitDone());
        const auto record = receiver.record();
        EXPECT_TRUE(record.complete) << testing::PrintToString(record.problems);
        EXPECT_TRUE(record.problems.empty()) << testing::PrintToString(record.problems);
        return record;
    }

    // A receiver that speaks TLS with the given certificate and otherwise keeps the script's
    // defaults; a test passes a bad certificate here to get a refusal.
    testpeers::TransferScript TlsScript(const testpeers::TestIdentity& leaf)
    {
        testpeers::TransferScript script;
        script.tls = testpeers::MakeServerContext(leaf, {});
        return script;
    }

    testsupport::TempDir dir;
    // Must stay declared before ctx: members are initialised in the order of their declaration,
    // and ctx takes its trusted certificate from this authority.
    testpeers::TestPki pki;
    tls_ctx_t ctx = CBlockingSSLSocket::clientTlsCtx(pki.ca().CertPem());
    network_settings_t settings;
    std::vector<std::string> progressTexts;
    std::string lastError;
};

// The payload is compared whole and then parsed back into entries, so the test covers both the
// transfer and the container that MakeContainer wrote.
TEST_F(KovaXferTest, SendKovaFile_Version4DeliversTheContainerByteForByte)
{
    const std::string container = MakeContainer(3, 70000);
    testpeers::TransferReceiver receiver(TlsScript(pki.IssueLeaf({})), 1);
    EXPECT_TRUE(Send(receiver, Write(container)));
    ASSERT_TRUE(receiver.WaitDone());
    const auto record = receiver.record();
    EXPECT_EQ(record.version, 4);
    EXPECT_TRUE(record.complete) << testing::PrintToString(record.problems);
    EXPECT_TRUE(record.problems.empty()) << testing::PrintToString(record.problems);
    EXPECT_EQ(record.name, "vantor1700000000.kova");
    EXPECT_EQ(record.announcedSize, container.size());
    EXPECT_TRUE(record.payload == container);
    // The exact length on the wire: 50 bytes up to the digest tag, with 21 for the name
    // "vantor1700000000.kova", then the container, then one byte and the 32 bytes of the digest. A
    // single stray or missing byte shows up here.
    EXPECT_EQ(receiver.applicationBytes(), 10 + 8 + 1 + 21 + 10 + container.size() + 1 + 32);
    EXPECT_EQ(receiver.connections(), 1);

    testpeers::ContainerView view;
    std::string problem;
    ASSERT_TRUE(testpeers::ParseContainer(record.payload, view, problem)) << problem;
    ASSERT_EQ(view.entries.size(), 3u);
    EXPECT_EQ(view.name, "VANTOR_AE");
    EXPECT_EQ(view.entries[2].sopInstanceUid, "1.2.3.4.2");
    // The whole list is compared, so an additional message or a changed order fails as well as a
    // changed text.
    EXPECT_THAT(progressTexts,
                testing::ElementsAre("INFO: KovaXfer v4 Negotiated",
                                     "INFO: Sending [" + (dir / "vantor1700000000.kova").string() + "]", "Finished"));
}

// Key updates and renegotiations carry no protocol bytes: a receiver may send them at any time, and the send goes
// on through them. Each at several points: right after the handshake, early, mid-file, after the file's bytes and
// after the digest.
TEST_F(KovaXferTest, SendKovaFile_Version4GoesOnThroughKeyUpdatesAndRenegotiations)
{
    const std::string container = MakeContainer(4, 250000); // about 1 MB, so the sender is still writing
    const auto path = Write(container);
    const struct
    {
        const char* name;
        TlsMessage message;
    } cases[] = {
        {"TLS 1.3 key update", TlsMessage::KeyUpdate},
        {"TLS 1.3 key update asking for one back", TlsMessage::KeyUpdateAskingBack},
        {"TLS 1.2 renegotiation", TlsMessage::Renegotiation},
    };
    // Three kinds of message at five points give 15 transfers. With a header of 50 bytes, the
    // second point is the first byte of the file, the fourth its last byte, and the fifth the end
    // of the 33 bytes that follow it.
    for (const auto& c : cases)
        for (std::uint64_t after : {std::uint64_t(0), V4Header + 1, V4Header + container.size() / 2,
                                    V4Header + container.size(), V4Header + container.size() + 33})
        {
            SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(after) + " bytes");
            const auto record = SendThroughTlsMessage(path, c.message, after);
            // Sent while the sender still writes, a renegotiation completes before the file's last bytes; sent at
            // the end, it may meet a sender that has closed, which ends the transfer all the same.
            if (after < V4Header + container.size())
            {
                EXPECT_TRUE(record.tlsMessageSent);
            }
            EXPECT_TRUE(record.payload == container);
        }
}

// A receiver may take its time to carry on a handshake it began near the end: the sender finishes it before it
// closes its side, as TLS will not close inside a handshake.
TEST_F(KovaXferTest, SendKovaFile_Version4FinishesAHandshakeTheReceiverBeganBeforeItCloses)
{
    const std::string container = MakeContainer(4, 250000);
    const auto path = Write(container);
    for (const TlsMessage message : {TlsMessage::Renegotiation, TlsMessage::KeyUpdateAskingBack})
        for (const std::uint64_t after : {V4Header + container.size(), V4Header + container.size() + 33})
        {
            SCOPED_TRACE(std::string(message == TlsMessage::Renegotiation ? "renegotiation" : "key update") +
                         " after " + std::to_string(after) + " bytes");
            // The pause is four times the wait of the sender, 600 ms for a wait of 150 ms. A
            // sender that gave up when its usual wait ran out would close in the middle of the
            // handshake, and the checks below would fail.
            const auto record =
                SendThroughTlsMessage(path, message, after, std::chrono::milliseconds(4 * KovaXferSettleMilliseconds));
            // Required here even at the two late points, where the test before this one accepts a
            // receiver that did not finish the exchange.
            EXPECT_TRUE(record.tlsMessageSent) << "the renegotiation completed";
            EXPECT_TRUE(record.payload == container);
        }
}

// One version 2.5 conversation: what the receiver asks for, and what the sender must answer and
// send. In the modes used here 16 asks for checksums, 1 for a resume, and 17 for both.
struct V25Case
{
    const char* name;
    std::size_t fileSize;
    // resumeRequest is the number of bytes the receiver says it already has. modeAfterResume is
    // its decision after seeing the sender's checksum of those bytes, so it matters just for the
    // modes that ask for a resume.
    std::uint32_t mode, resumeRequest, modeAfterResume;
    // Maps a packet's index to the number of times the receiver asks for it again.
    std::map<int, int> resends;
    std::size_t expectedStart; // where the packets begin in the padded file
    // The CRC-32 of the bytes the receiver claims to have, or 0 when it claims none or does not
    // ask for a resume.
    std::uint32_t expectedResumeAnswer;
};

TEST_F(KovaXferTest, SendKovaFile_Version25ModesResumeAndResends)
{
    const std::string file70k = Pattern(70000);
    // Packets hold 32768 bytes, so 70000 bytes travel as 32768, 32768 and 4464, which makes packet
    // 2 the short last one. Resuming after the first packet leaves 37232 bytes to send, while
    // resuming at 1008 of a padded 1001-byte file leaves none.
    const V25Case cases[] = {
        {"no checksums", 70000, 0, 0, 0, {}, 0, 0},
        {"checksums", 70000, 16, 0, 0, {}, 0, 0},
        {"resume of nothing, then start", 70000, 17, 0, 16, {}, 0, 0},
        {"resume after the first packet",
         70000,
         17,
         32768,
         17,
         {},
         32768,
         kovaxfer::Crc32(reinterpret_cast<const std::uint8_t*>(file70k.data()), 32768)},
        {"resume without checksums",
         70000,
         1,
         32768,
         1,
         {},
         32768,
         kovaxfer::Crc32(reinterpret_cast<const std::uint8_t*>(file70k.data()), 32768)},
        {"checksums over the padded last packet", 1001, 16, 0, 0, {}, 0, 0},
        {"resume refused, restart",
         70000,
         1,
         32768,
         0,
         {},
         0,
         kovaxfer::Crc32(reinterpret_cast<const std::uint8_t*>(file70k.data()), 32768)},
        {"resume of the padded whole", 1001, 17, 1008, 17, {}, 1008, 0xcf128a26u},
        {"resent packets, the short last one too", 70000, 16, 0, 0, {{0, 1}, {2, 10}}, 0, 0},
        {"an unknown mode sends from where the file stands", 1001, 5, 0, 0, {}, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string file = Pattern(c.fileSize);
        testpeers::TransferScript script;
        script.v25Mode = c.mode;
        script.v25ResumeRequest = c.resumeRequest;
        script.v25ModeAfterResume = c.modeAfterResume;
        script.v25Resends = c.resends;
        testpeers::TransferReceiver receiver(script);
        EXPECT_TRUE(Send(receiver, Write(file, "vantor1.kova")));
        ASSERT_TRUE(receiver.WaitDone());
        const auto record = receiver.record();
        EXPECT_EQ(record.version, 25);
        EXPECT_TRUE(record.complete);
        EXPECT_TRUE(record.problems.empty()) << testing::PrintToString(record.problems);
        // The name field is the 12 characters of the name followed by a zero byte and a byte of 2.
        // The length 14 has to be given, because a string built from the literal alone would stop
        // at the zero.
        EXPECT_EQ(record.name, std::string("vantor1.kova\0\x02", 14));
        // The padded size is announced, 1008 for the 1001-byte file, so the receiver cannot tell
        // the real length from this number.
        EXPECT_EQ(record.announcedSize, Padded(file).size());
        // For the resume of the padded whole the start equals the size. substr accepts that and
        // gives an empty string, so the receiver must have got no file bytes.
        EXPECT_TRUE(record.payload == Padded(file).substr(c.expectedStart));
        EXPECT_EQ(record.resumeAnswer, c.expectedResumeAnswer);
        int resends = 0;
        for (const auto& [packet, count] : c.resends)
            resends += count;
        // The resend case adds up to 1 + 10 = 11 and still succeeds, though eleven requests for
        // one packet abort the send. So the limit counts per packet and not over the whole file.
        EXPECT_EQ(record.resendsServed, resends);
        EXPECT_EQ(receiver.connections(), 2); // the TLS probe, then version 2.5
    }
}

// 100 bytes make a single packet, which goes out once and then again for ten requests. The
// eleventh request raises the exception instead of another packet, so the receiver has counted 11
// packets.
TEST_F(KovaXferTest, SendKovaFile_ElevenResendRequestsAbort)
{
    testpeers::TransferScript script;
    script.v25Mode = 16;
    script.v25Resends = {{0, 11}};
    testpeers::TransferReceiver receiver(script);
    try
    {
        (void)Send(receiver, Write(Pattern(100)));
        // Without this line a send that returned normally would skip the catch block, and the test
        // would pass without having seen the exception.
        ADD_FAILURE() << "sent";
    }
    catch (const kovaexception_t& e)
    {
        EXPECT_STREQ(e.what(), "Packet Checksum Failed after 11 retries. Aborting.");
    }
    receiver.WaitDone();
    EXPECT_EQ(receiver.record().packetSizes.size(), 11u);
}

// Servers that speak TLS but cannot prove who they are get nothing, and no version 2.5 attempt follows.
TEST_F(KovaXferTest, SendKovaFile_RefusesUnverifiedServersWithoutSendingABYte)
{
    // The client context trusts just the fixture's own authority, so a sound certificate from this
    // second one must still be refused.
    testpeers::TestPki foreign("Another CA");
    testpeers::LeafOptions expired;
    // Valid from two days ago until one day ago, so the certificate is expired by a full day and
    // small clock differences do not matter.
    expired.validFromSeconds = -2 * 86400;
    expired.validToSeconds = -86400;
    testpeers::LeafOptions elsewhere;
    // Both kinds of name have to be wrong, since a match on either the DNS name or the IP address
    // could be enough for the host check.
    elsewhere.dnsNames = {"elsewhere.invalid"};
    elsewhere.ipAddresses = {"127.0.0.2"};
    const std::pair<const char*, testpeers::TestIdentity> servers[] = {
        {"expired", pki.IssueLeaf(expired)},
        {"self-signed", testpeers::TestPki::SelfSignedLeaf({})},
        {"foreign CA", foreign.IssueLeaf({})},
        {"wrong host", pki.IssueLeaf(elsewhere)},
    };
    const auto path = Write(MakeContainer(1, 500));
    for (const auto& [name, leaf] : servers)
    {
        SCOPED_TRACE(name);
        testpeers::TransferReceiver receiver(TlsScript(leaf));
        EXPECT_FALSE(Send(receiver, path));
        // The receiver is stopped and has finished before its counters are read, so they no longer
        // change while they are checked.
        receiver.Stop();
        receiver.WaitDone();
        // One connection is the TLS attempt itself. A fallback to version 2.5 would have opened a
        // second one, as it does in the tests where it is allowed.
        EXPECT_EQ(receiver.connections(), 1);
        EXPECT_EQ(receiver.applicationBytes(), 0u);
    }
}

// A fallback needs both the caller's flag and the host in the settings. Each case takes away one
// of the two, and the receiver speaks no TLS, so the send has nothing left to try and returns
// false.
TEST_F(KovaXferTest, SendKovaFile_FallsBackOnlyWhereAllowed)
{
    const auto path = Write(MakeContainer(1, 500));
    struct Case
    {
        const char* name;
        bool callerAllows;
        std::vector<std::string> hostsAllowed;
    } cases[] = {{"caller forbids", false, {"127.0.0.1"}},
                 {"host not in the settings", true, {"archive9"}},
                 {"no host in the settings", true, {}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        settings.v25FallbackHosts = c.hostsAllowed;
        testpeers::TransferReceiver receiver(testpeers::TransferScript{});
        EXPECT_FALSE(Send(receiver, path, c.callerAllows));
        receiver.Stop();
        receiver.WaitDone();
        EXPECT_EQ(receiver.connections(), 1);
        EXPECT_EQ(receiver.applicationBytes(), 0u);
    }
}

// The receiver accepts the TLS attempt and says nothing. The socket timeout is 5 seconds here, so
// finishing the whole transfer in less shows that the handshake has a shorter limit of its own.
TEST_F(KovaXferTest, SendKovaFile_SilentTlsProbeFallsBackAfterTheHandshakeLimit)
{
    testpeers::TransferScript script;
    script.silentProbe = true;
    testpeers::TransferReceiver receiver(script);
    const std::string file = Pattern(5000);
    const auto start = Clock::now();
    EXPECT_TRUE(Send(receiver, Write(file)));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    ASSERT_TRUE(receiver.WaitDone());
    EXPECT_TRUE(receiver.record().complete);
    EXPECT_TRUE(receiver.record().payload == Padded(file));
}

TEST_F(KovaXferTest, SendKovaFile_PeersThatCloseOrStallGiveAFailedSend)
{
    // One second instead of five, so that the two stalling peers are given up on quickly enough
    // for the 8-second bound below.
    SocketTimeoutSeconds = 1;
    struct Fault
    {
        const char* name;
        bool tls;
        bool stall;
    } faults[] = {{"v4 closes", true, false},
                  {"v4 stalls", true, true},
                  {"v2.5 closes", false, false},
                  {"v2.5 stalls", false, true}};
    // 4194304 bytes, so a fault after 100000 bytes comes while most of the file is still to be
    // sent.
    const auto path = Write(Pattern(4 << 20));
    for (const auto& fault : faults)
    {
        SCOPED_TRACE(fault.name);
        // The statement after this one picks one of two members by the condition and assigns to
        // it: a case either stalls or closes after 100000 bytes, and the other member keeps its
        // default.
        testpeers::TransferScript script = fault.tls ? TlsScript(pki.IssueLeaf({})) : testpeers::TransferScript{};
        (fault.stall ? script.stallAfterPayload : script.closeAfterPayload) = 100000;
        testpeers::TransferReceiver receiver(script);
        const auto start = Clock::now();
        EXPECT_ANY_THROW((void)Send(receiver, path));
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
        receiver.Stop();
        receiver.WaitDone();
        EXPECT_FALSE(receiver.record().complete);
    }
}

// The protocol has no reply, so only the way the server ends the connection tells whether it read everything.
// Each case runs a few times: the outcome must not depend on which packet arrives first.
struct EndingCase
{
    const char* name;
    std::uint64_t readBytes; // application bytes the server reads before it ends the connection
    testpeers::PeerEnding ending;
    bool delivered;
};

// 41 bytes up to the digest tag, 5000 of the file and 33 for the digest make 5074. The name has 12
// characters here, not the 21 of the fixture's V4Header.
constexpr std::uint64_t V4WholeStream = 10 + 8 + 1 + 12 + 10 + 5000 + 1 + 32; // name "vantor1.kova", 5000 bytes
// 5041 bytes: the server has the whole file but not the digest, so it cannot have checked it, and
// the send must not count as delivered.
constexpr std::uint64_t V4BeforeDigest = 10 + 8 + 1 + 12 + 10 + 5000;
// 5008 bytes. The file is a multiple of 8, so no padding is added; it fits in one packet, and mode
// 0 adds no checksum.
constexpr std::uint64_t V25Packets = 4 + 5000 + 4; // one packet and the end marker, after the mode reply

TEST_F(KovaXferTest, SendKovaFile_Version4IsDeliveredOnlyWhenTheServerReadEverythingBeforeItClosed)
{
    KovaXferSettleMilliseconds = 600; // room for a busy test machine between a peer's steps
    using testpeers::PeerEnding;
    // The stop after 37 bytes falls inside the 41 bytes before the file, the stops after 100 bytes
    // fall 59 bytes into it. All the delivered cases have read the full 5074 bytes and differ just
    // in how they close.
    const EndingCase cases[] = {
        {"reads all, closes at once", V4WholeStream, PeerEnding::CloseAtOnce, true},
        {"reads all, close_notify, close", V4WholeStream, PeerEnding::CloseNotifyThenClose, true},
        {"reads all, FIN, close", V4WholeStream, PeerEnding::FinThenClose, true},
        {"stops after 37 bytes, close_notify", 37, PeerEnding::CloseNotifyThenClose, false},
        {"stops after 100 bytes, FIN", 100, PeerEnding::FinThenClose, false},
        {"stops after 100 bytes, reset", 100, PeerEnding::Reset, false},
        {"stops before the digest, close_notify", V4BeforeDigest, PeerEnding::CloseNotifyThenClose, false},
        {"stops before the digest, closes at once", V4BeforeDigest, PeerEnding::CloseAtOnce, false},
    };
    auto serverCtx = testpeers::MakeServerContext(pki.IssueLeaf({}), {});
    const auto path = Write(Pattern(5000), "vantor1.kova");
    for (const auto& c : cases)
        for (int run = 0; run < 3; ++run)
        {
            SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(run));
            testpeers::LoopbackPeer peer(
                [&](testpeers::PeerStream& s, int)
                {
                    if (s.StartTls(serverCtx.get()))
                        testpeers::ReadThenEnd(s, c.readBytes, c.ending);
                });
            EXPECT_EQ(Outcome(peer.port(), path), c.delivered ? "delivered" : "not delivered") << lastError;
            peer.Stop();
        }
}

TEST_F(KovaXferTest, SendKovaFile_Version25WithoutChecksumsIsDeliveredOnlyWhenTheServerReadEverything)
{
    KovaXferSettleMilliseconds = 600;
    using testpeers::PeerEnding;
    // The last case reads 5004 bytes, everything except the end marker. Even then an orderly close
    // must not be taken for a delivery.
    const EndingCase cases[] = {
        {"reads all, closes at once", V25Packets, PeerEnding::CloseAtOnce, true},
        {"reads all, FIN, close", V25Packets, PeerEnding::FinThenClose, true},
        {"stops after 100 bytes, reset", 100, PeerEnding::Reset, false},
        {"stops after 100 bytes, FIN", 100, PeerEnding::FinThenClose, false},
        {"stops after 100 bytes, closes at once", 100, PeerEnding::CloseAtOnce, false},
        {"stops before the end marker, FIN", V25Packets - 4, PeerEnding::FinThenClose, false},
    };
    const auto path = Write(Pattern(5000), "vantor1.kova");
    for (const auto& c : cases)
        for (int run = 0; run < 3; ++run)
        {
            SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(run));
            testpeers::LoopbackPeer peer(
                [&](testpeers::PeerStream& s, int index)
                {
                    // Returning ends the first connection without a handshake, which is what makes
                    // the sender open the second one with version 2.5.
                    if (index == 0) // the TLS attempt: no TLS here
                        return;
                    // Two 4-byte fields and the 14-byte name field must be read before the peer
                    // answers with mode 0. The byte counts of the cases start after this exchange.
                    std::string announcement(4 + 4 + 14, '\0');
                    if (s.ReadExact(announcement.data(), announcement.size()) && s.WriteU32(0))
                        testpeers::ReadThenEnd(s, c.readBytes, c.ending);
                },
                2);
            EXPECT_EQ(Outcome(peer.port(), path), c.delivered ? "delivered" : "not delivered") << lastError;
            peer.Stop();
        }
}

// Servers that neither read to the end and close nor speak TLS after the handshake: version 4 must not call
// that a delivery.
TEST_F(KovaXferTest, SendKovaFile_Version4NeedsThePeerToClose)
{
    SocketTimeoutSeconds = 1;
    auto serverCtx = testpeers::MakeServerContext(pki.IssueLeaf({}), {});
    // Silence must end in the socket timeout and garbage in a TLS error. In both cases the send
    // has to throw, and not return as if the file had arrived.
    for (bool garbage : {false, true})
    {
        SCOPED_TRACE(garbage ? "answers garbage" : "stays silent");
        testpeers::LoopbackPeer peer(
            [&](testpeers::PeerStream& s, int)
            {
                if (!s.StartTls(serverCtx.get()))
                    return;
                std::string first(100, '\0');
                // Reads at most 100 of the bytes sent, so the connection is in use for application
                // data before the peer misbehaves.
                s.ReadSome(first.data(), first.size());
                if (garbage) // bytes that are no TLS record, straight into the connection
                {
                    // Written to the socket itself and not through the TLS session, so the
                    // sender's TLS layer receives something it cannot parse as a record.
                    const std::string nonsense = "HTTP/1.0 500 Nonsense\r\n\r\n";
                    ::send(s.fd(), nonsense.data(), nonsense.size(), MSG_NOSIGNAL);
                }
                // The peer keeps the connection open for 10 seconds, well past the 4 seconds
                // checked below. So it is the sender that has to give up first.
                s.Idle(std::chrono::seconds(10));
            });
        const auto start = Clock::now();
        EXPECT_ANY_THROW(
            (void)sendKovaFile("127.0.0.1", peer.port(), Write(Pattern(1000)), ctx, true, true, {}, settings));
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
        peer.Stop();
    }
}

TEST_F(KovaXferTest, SendKovaFile_UnreadableOrOversizedFilesAreNeverAnnounced)
{
    const auto missing = dir / "missing.kova";
    const auto huge = dir / "huge.kova";
    {
        // resize_file needs a file that exists. The stream creates it, and the end of the block
        // closes it before its size is changed.
        std::ofstream out(huge, std::ios::binary);
    }
    // 0x100000000 is 4294967296, one more than the largest value of an unsigned 32-bit number.
    std::filesystem::resize_file(huge, 0x100000000ull); // sparse: 4 GiB
    struct Case
    {
        const char* name;
        bool tls;
        std::filesystem::path path;
    } cases[] = {{"v4, missing", true, missing}, {"v2.5, missing", false, missing}, {"v2.5, 4 GiB", false, huge}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        testpeers::TransferReceiver receiver(c.tls ? TlsScript(pki.IssueLeaf({})) : testpeers::TransferScript{});
        EXPECT_ANY_THROW((void)Send(receiver, c.path));
        receiver.Stop();
        receiver.WaitDone();
        // Not even the announcement may go out: a receiver that had read a name and a size would
        // wait for a file that cannot follow.
        EXPECT_EQ(receiver.applicationBytes(), 0u);
    }
}

} // namespace
