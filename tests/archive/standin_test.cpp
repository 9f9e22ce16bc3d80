// The stand-in archive's peers in their keeping mode, driven by the real clients: what they keep must be exactly
// what was delivered, under safe names, and a delivery cut short must leave nothing behind.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/archive/ImageServerClient.h"
#include "common/archive/KovaXfer.h"
#include "tests/peers/ContainerKeeper.h"
#include "tests/peers/ContainerReader.h"
#include "tests/peers/ImageServerPeer.h"
#include "tests/peers/KeptFiles.h"
#include "tests/peers/TestPki.h"
#include "tests/peers/TransferReceiver.h"
#include "tests/support/TempDir.h"

using namespace brelam::kova;
namespace fs = std::filesystem;

namespace
{

// The preamble and "DICM" take 132 bytes, the filler brings the string to size, and the seed goes
// on the end, so the result is longer than asked: Object("k", 300) has 301 bytes. A size below 132
// adds no filler. The filler depends on the seed's length alone, so objects of one size with
// equally long seeds differ only in their last bytes.
std::string Object(const std::string& seed, std::size_t size)
{
    std::string bytes = std::string(128, '\0') + "DICM";
    // Each step adds 13 modulo 256, so the filler runs through all 256 byte values, zero and
    // newline included, before it repeats. With the seed "k" the first one is 132 * 13 + 1 = 1717,
    // stored as 181.
    while (bytes.size() < size)
        bytes += static_cast<char>(bytes.size() * 13 + seed.size());
    return bytes + seed;
}

// Subfolders are listed along with files, by path relative to the folder, so a comparison with the
// full list also notices a stray folder. The folder must exist, or the iterator throws.
std::vector<std::string> FilesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.push_back(fs::relative(entry.path(), folder).string());
    // Directory iteration has no set order; sorting lets the tests compare with fixed lists.
    std::sort(names.begin(), names.end());
    return names;
}

// One raw request to a loopback port; the first four reply bytes as a number, or -1 when none came.
long RawRequest(std::uint16_t port, const std::string& bytes)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A peer that stays silent ends the wait after five seconds, and result keeps its -1.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    long result = -1;
    unsigned char reply[4];
    // The steps run in order and stop at the first failure. Shutting down the sending side tells
    // the peer that the request is over before the reply is awaited. MSG_WAITALL collects all four
    // bytes even if they come apart, and MSG_NOSIGNAL turns a write to a closed connection into an
    // error instead of a signal that ends the test process. The reply counts from its lowest byte:
    // 01 00 00 00 gives 1.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()) &&
        (::shutdown(fd, SHUT_WR), ::recv(fd, reply, 4, MSG_WAITALL) == 4))
        result = long(reply[0]) | long(reply[1]) << 8 | long(reply[2]) << 16 | long(reply[3]) << 24;
    ::close(fd);
    return result;
}

// Each test gets a fixture object of its own and with it its own folder. The socket timeout
// outlives the fixture, so TearDown has to put the default back for tests that run later in the
// same process.
class StandInTest : public testing::Test
{
protected:
    void SetUp() override { SocketTimeoutSeconds = 5; }
    void TearDown() override { SocketTimeoutSeconds = DefaultSocketTimeoutSeconds; }

    testsupport::TempDir dir;
};

TEST(KeptFiles, SafeFileNameKeepsOneComponent)
{
    // Separators, blanks, newlines and zero bytes each become one underscore. Dots stay, except
    // where "." or ".." is the whole name and would stand for a folder. Longer names are cut at
    // 128 characters. The case with a zero byte passes its length, because a string built from the
    // bare literal would end at the zero.
    const std::vector<std::pair<std::string, std::string>> cases = {{"1.2.840.10008.1", "1.2.840.10008.1"},
                                                                    {"", "_"},
                                                                    {".", "_"},
                                                                    {"..", "_"},
                                                                    {"../../etc/passwd", ".._.._etc_passwd"},
                                                                    {"a\\b c\n", "a_b_c_"},
                                                                    {std::string("x\0y", 3), "x_y"},
                                                                    {std::string(200, 'u'), std::string(128, 'u')}};
    // PrintToString shows control bytes as escapes, so a failing case can be told from its
    // message.
    for (const auto& [text, name] : cases)
        EXPECT_EQ(testpeers::SafeFileName(text), name) << testing::PrintToString(text);
}

// The keeper reads a container as it arrives, in pieces of any size, as the whole reader reads it at once: the same
// entries kept, and for a damaged container the same first problem, with the entries before it.
TEST_F(StandInTest, Keeper_UnpacksInAnyPiecesWhatTheWholeReaderReads)
{
    testpeers::ContainerView view;
    view.name = "VANTOR";
    // The objects have different lengths, 301, 398 and 495 bytes, so an entry read with its
    // neighbour's length would not compare equal.
    for (int i = 0; i < 3; ++i)
        view.entries.push_back({4, "PAT", "1.2", "1.2.3", "1.2.3." + std::to_string(i), Object("k", 300 + 97 * i)});
    view.count = 3;
    const std::string whole = testpeers::WriteContainer(view);
    // With a first object of 301 bytes this is 273 + 273 + 301 = 847. The damaged cases count from
    // here: the level is the record's first byte, at 847, and the second object's "DICM" starts at
    // 847 + 273 + 128 = 1248.
    const std::size_t second = 273 + 273 + view.entries[0].object.size(); // where the second entry's record begins
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    // After the two sound containers, each case is damaged in one place. Several of them are hit
    // in the second entry, so that the first one has to come out intact.
    const std::vector<Case> cases = {
        {"whole", whole},
        {"no entries", testpeers::WriteContainer({"VANTOR", 0, {}})},
        {"cut in the header", whole.substr(0, 200)},
        {"cut in a record", whole.substr(0, second + 100)},
        {"cut in an object", whole.substr(0, whole.size() - 10)},
        {"bytes after the last entry", whole + "x"},
        {"a second entry of level 3", whole.substr(0, second) + '\x03' + whole.substr(second + 1)},
        {"an object without DICM", whole.substr(0, second + 273 + 128) + "DICX" + whole.substr(second + 273 + 132)},
        {"a wrong magic", "KOVB" + whole.substr(4)},
    };
    // Pieces of one byte put a break between any two bytes, pieces of seven split the fields at
    // shifting offsets, and the last size hands over everything in one call. The final piece may
    // be shorter, as substr stops at the end.
    for (const Case& c : cases)
        for (const std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(4096), c.bytes.size()})
        {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            testpeers::ContainerView expected;
            std::string problem;
            // The whole reader's result is the yardstick, so neither problem texts nor entry
            // counts are written into the test. Rewording a problem in just one of the two readers
            // makes it fail.
            testpeers::ParseContainer(c.bytes, expected, problem);
            const fs::path kept = dir / "keeper";
            // All rounds use the same folder; what the round before kept would otherwise turn up
            // in this round's listing.
            fs::remove_all(kept);
            fs::create_directories(kept);
            {
                testpeers::ContainerKeeper keeper(kept, true);
                for (std::size_t at = 0; at < c.bytes.size(); at += piece)
                {
                    const std::string part = c.bytes.substr(at, piece);
                    // Write and Unpack must both see each piece, in the same order: the container
                    // and its unpacked entries are expected from a single pass over the bytes.
                    keeper.Write(part.data(), part.size());
                    keeper.Unpack(part.data(), part.size());
                }
                std::string damage;
                // Commit is expected to succeed for a damaged container too: the damage comes back
                // as text, and the bytes are still kept exactly as they arrived. The keeper is
                // gone before the folder is looked at.
                ASSERT_TRUE(keeper.Commit(kept / "c.kova", damage));
                EXPECT_EQ(damage, problem);
            }
            EXPECT_TRUE(testsupport::ReadFile(kept / "c.kova") == c.bytes);
            std::vector<std::string> names;
            for (const auto& entry : expected.entries)
            {
                names.push_back("c.kova.entries/" + entry.sopInstanceUid + ".dcm");
                EXPECT_TRUE(testsupport::ReadFile(kept / names.back()) == entry.object);
            }
            // FilesIn sorts, and this list is already in that order: the container, the entries
            // folder, then the entries by their rising last digit. The folder is expected even
            // when no entry could be read.
            names.insert(names.begin(), {"c.kova", "c.kova.entries"});
            EXPECT_EQ(FilesIn(kept), names);
        }
}

// The raw request at the end passes its length of 14, since it holds zero bytes, and its literal
// is split before "abcd" because the compiler would take those letters as further digits of the
// last hex escape.
TEST_F(StandInTest, ImageServer_KeepsEveryStoredObjectAndAnswersOne)
{
    testpeers::ImageServerPeer server(dir.path(), std::chrono::seconds(20));
    // The second object comes to 70006 bytes, more than a 16-bit length can express; it is also
    // the one sent with the last argument of StoreImage set.
    const std::string first = Object("first", 3000), second = Object("second", 70000), hostile = Object("x", 500);
    EXPECT_EQ(
        StoreImage("P1", "1.2", "1.2.3", "1.2.3.4", first.data(), first.size(), "127.0.0.1", server.port(), false), 1);
    EXPECT_EQ(
        StoreImage("P2", "1.3", "1.3.3", "1.3.3.4", second.data(), second.size(), "127.0.0.1", server.port(), true), 1);
    // Taken as a path, this UID would put the file next to the test's folder instead of inside it.
    // The store still counts as successful.
    EXPECT_EQ(StoreImage("P3", "1.4", "1.4.3", "../1.4.3.4", hostile.data(), hostile.size(), "127.0.0.1", server.port(),
                         false),
              1);
    // A request it cannot take is answered 0 and keeps nothing.
    EXPECT_EQ(RawRequest(server.port(), std::string("\x08\x06\x04\x02\x01\x20\x04\x00\x00\x00"
                                                    "abcd",
                                                    14)),
              0);

    // The list is exact, so it also shows that the refused request left no file. The name starting
    // with a dot comes first because a dot sorts before the digits.
    EXPECT_THAT(FilesIn(dir.path()), testing::ElementsAre(".._1.4.3.4.dcm", "1.2.3.4.dcm", "1.3.3.4.dcm"));
    EXPECT_TRUE(testsupport::ReadFile(dir / "1.2.3.4.dcm") == first);
    EXPECT_TRUE(testsupport::ReadFile(dir / "1.3.3.4.dcm") == second);
    EXPECT_TRUE(testsupport::ReadFile(dir / ".._1.4.3.4.dcm") == hostile);
}

TEST_F(StandInTest, ImageServer_RefusesOnlyTheScriptedStore)
{
    // The set at the end names the stores to refuse, counted from one: {2} turns down the second
    // and takes the first and third.
    testpeers::ImageServerPeer server(dir.path(), std::chrono::seconds(20), std::chrono::minutes(1), {2});
    std::vector<int> answers;
    for (const char* uid : {"1.2.3.1", "1.2.3.2", "1.2.3.3"})
    {
        const std::string image = Object(uid, 2000);
        answers.push_back(
            StoreImage("P1", "1.2", "1.2.3", uid, image.data(), image.size(), "127.0.0.1", server.port(), false));
    }
    // A refusal reaches the caller as the return value 0, not as an exception, and does not affect
    // the store after it.
    EXPECT_THAT(answers, testing::ElementsAre(1, 0, 1));
    EXPECT_THAT(FilesIn(dir.path()), testing::ElementsAre("1.2.3.1.dcm", "1.2.3.3.dcm"));
}

TEST_F(StandInTest, ImageServer_CutsOffAStalledClientSoTheNextIsServed)
{
    testpeers::ImageServerPeer server(dir.path(), std::chrono::seconds(20), std::chrono::milliseconds(300));
    // This connection has to be made before the real client's, and it stays open until the end of
    // the test, so it is the server that must give up on it after 300 milliseconds. A failed
    // connect or send here ends the test, as nothing would be stalled.
    const int stalled = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::send(stalled, "\x08\x06", 2, MSG_NOSIGNAL), 2); // a request begun and never finished

    const std::string image = Object("next", 2000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(
        StoreImage("P1", "1.2", "1.2.3", "1.2.3.9", image.data(), image.size(), "127.0.0.1", server.port(), false), 1);
    // Four seconds lies below the fixture's five-second socket timeout and far below the server's
    // 20 seconds, so waiting for either of those to run out would not pass.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_TRUE(testsupport::ReadFile(dir / "1.2.3.9.dcm") == image);
    ::close(stalled);
}

TEST_F(StandInTest, Receiver_KeepsWholeContainersWithTheirEntriesAndNothingOfACutTransfer)
{
    testpeers::TestPki pki;
    // The client trusts the test's own authority, which also issues the receiver's certificate
    // below; both must come from the same pki object or the handshake fails.
    const tls_ctx_t ctx = CBlockingSSLSocket::clientTlsCtx(pki.ca().CertPem());
    testpeers::ContainerView view;
    view.name = "VANTOR";
    for (int i = 0; i < 3; ++i)
        view.entries.push_back({4, "PAT", "1.2", "1.2.3", "1.2.3." + std::to_string(i), Object("e", 40000 + i)});
    view.count = 3;
    const std::string container = testpeers::WriteContainer(view);
    // The file to send lies in a folder of its own, so it does not appear in the listings of what
    // was kept.
    const auto path = testsupport::WriteFile(dir / "out" / "vantor1700000000.kova", container);

    for (const bool cut : {false, true})
    {
        SCOPED_TRACE(cut ? "cut short" : "whole");
        const fs::path kept = dir / (cut ? "cut" : "whole");
        fs::create_directories(kept);
        testpeers::TransferScript script;
        script.tls = testpeers::MakeServerContext(pki.IssueLeaf({}), {});
        script.keepFolder = kept;
        // With objects of 40001, 40002 and 40003 bytes the container has 121098 bytes and is cut
        // at 60549. The first entry ends at 40547, so it has arrived complete by then and must be
        // dropped as well.
        if (cut)
            script.closeAfterPayload = container.size() / 2;
        testpeers::TransferReceiver receiver(script, 1);
        bool sent = false;
        // For the cut transfer the client may either throw or return false, since sent stays false
        // both ways. An exception on the whole one is a failure.
        try
        {
            sent = sendKovaFile("127.0.0.1", receiver.port(), path, ctx, false, false, {});
        }
        catch (const std::exception& e)
        {
            EXPECT_TRUE(cut) << e.what();
        }
        EXPECT_EQ(sent, !cut);
        // The receiver's record and folder are read only once it has finished; the client's return
        // alone does not say so.
        ASSERT_TRUE(receiver.WaitDone());
        if (cut)
        {
            EXPECT_THAT(FilesIn(kept), testing::IsEmpty());
            continue;
        }
        EXPECT_TRUE(receiver.record().problems.empty()) << testing::PrintToString(receiver.record().problems);
        EXPECT_TRUE(receiver.record().payload.empty()); // kept on disk, not in memory
        EXPECT_THAT(FilesIn(kept),
                    testing::ElementsAre("000001-vantor1700000000.kova", "000001-vantor1700000000.kova.entries",
                                         "000001-vantor1700000000.kova.entries/1.2.3.0.dcm",
                                         "000001-vantor1700000000.kova.entries/1.2.3.1.dcm",
                                         "000001-vantor1700000000.kova.entries/1.2.3.2.dcm"));
        EXPECT_TRUE(testsupport::ReadFile(kept / "000001-vantor1700000000.kova") == container);
        for (const auto& entry : view.entries)
            EXPECT_TRUE(testsupport::ReadFile(kept / "000001-vantor1700000000.kova.entries" /
                                              (entry.sopInstanceUid + ".dcm")) == entry.object);
    }
}

// Keeping the objects alone (as the benchmarks' archive does) leaves the entries and the receiver's record of the
// container; a receiver that cannot keep what comes does not take it: the send fails, and nothing is left.
TEST_F(StandInTest, Receiver_KeepsObjectsAloneAndTakesNothingItCannotKeep)
{
    testpeers::TestPki pki;
    const tls_ctx_t ctx = CBlockingSSLSocket::clientTlsCtx(pki.ca().CertPem());
    testpeers::ContainerView view;
    view.name = "VANTOR";
    view.entries.push_back({4, "PAT", "1.2", "1.2.3", "1.2.3.9", Object("o", 3000000)});
    view.count = 1;
    const auto path = testsupport::WriteFile(dir / "out" / "vantor1.kova", testpeers::WriteContainer(view));
    for (const bool keepable : {true, false})
    {
        SCOPED_TRACE(keepable ? "keepable" : "no folder to keep it in");
        const fs::path kept = dir / (keepable ? "objects" : "missing");
        if (keepable)
            fs::create_directories(kept);
        testpeers::TransferScript script;
        script.tls = testpeers::MakeServerContext(pki.IssueLeaf({}), {});
        script.keepFolder = kept;
        script.keepWholeContainers = false;
        // The record lies beside the kept folder, not in it, so the listing below shows the
        // entries alone.
        script.keptRecord = dir / (keepable ? "objects.kept" : "missing.kept");
        testpeers::TransferReceiver receiver(script, 1);
        bool sent = false;
        try
        {
            sent = sendKovaFile("127.0.0.1", receiver.port(), path, ctx, false, false, {});
        }
        catch (const std::exception& e)
        {
            EXPECT_FALSE(keepable) << e.what();
        }
        // The sender's result follows what the receiver could keep, so a client is not told of
        // success for a container that was lost.
        EXPECT_EQ(sent, keepable);
        ASSERT_TRUE(receiver.WaitDone());
        if (!keepable)
        {
            // The receiver must not create the absent folder itself, nor write a record for a
            // container it did not keep.
            EXPECT_FALSE(fs::exists(kept));
            EXPECT_FALSE(fs::exists(script.keptRecord));
            continue;
        }
        EXPECT_THAT(FilesIn(kept),
                    testing::ElementsAre("000001-vantor1.kova.entries", "000001-vantor1.kova.entries/1.2.3.9.dcm"));
        EXPECT_TRUE(testsupport::ReadFile(kept / "000001-vantor1.kova.entries/1.2.3.9.dcm") == view.entries[0].object);
        // The pattern has to match the full text, so the file holds exactly one line. Byte count
        // and times are matched by shape, as the times change with each run.
        EXPECT_THAT(testsupport::ReadFile(script.keptRecord),
                    testing::MatchesRegex("000001-vantor1.kova entries=1 bytes=[0-9]+ began=[0-9.]+ received=[0-9.]+ "
                                          "kept=[0-9.]+\n"));
    }
}

// The receiver scripted to die mid-container ends its whole process, as a kill would, and leaves no container kept.
TEST_F(StandInTest, Receiver_DiesMidContainerLikeAKilledProcess)
{
    // This style starts the test program afresh for the death test instead of only forking it,
    // which matters where threads are in play.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testpeers::TestPki pki;
    testpeers::ContainerView view;
    view.name = "VANTOR";
    view.entries.push_back({4, "PAT", "1.2", "1.2.3", "1.2.3.1", Object("e", 200000)});
    view.count = 1;
    const auto path = testsupport::WriteFile(dir / "out" / "vantor1.kova", testpeers::WriteContainer(view));
    const fs::path kept = dir / "kept";
    fs::create_directories(kept);
    // 137 is 128 + 9, the status a shell reports for a process ended by SIGKILL. The object alone
    // has 200001 bytes, so closing after 65536 falls in the middle of it. If the receiver does not
    // end the process, the final _Exit(0) gives another status and the expectation fails.
    EXPECT_EXIT(
        {
            testpeers::TransferScript script;
            script.tls = testpeers::MakeServerContext(pki.IssueLeaf({}), {});
            script.keepFolder = kept;
            script.closeAfterPayload = 65536;
            script.exitAtClose = true;
            testpeers::TransferReceiver receiver(script, 1);
            try
            {
                [[maybe_unused]] const bool sent =
                    sendKovaFile("127.0.0.1", receiver.port(), path,
                                 CBlockingSSLSocket::clientTlsCtx(pki.ca().CertPem()), false, false, {});
            }
            catch (const std::exception&)
            {
            }
            std::this_thread::sleep_for(std::chrono::seconds(5)); // the receiver ends the process before this
            std::_Exit(0);
        },
        testing::ExitedWithCode(137), "");
    for (const auto& name : FilesIn(kept))
        EXPECT_EQ(name.front(), '.') << name; // at most the unfinished file, which no reader counts
}

} // namespace
