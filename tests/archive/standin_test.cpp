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

std::string Object(const std::string& seed, std::size_t size)
{
    std::string bytes = std::string(128, '\0') + "DICM";
    while (bytes.size() < size)
        bytes += static_cast<char>(bytes.size() * 13 + seed.size());
    return bytes + seed;
}

std::vector<std::string> FilesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.push_back(fs::relative(entry.path(), folder).string());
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
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    long result = -1;
    unsigned char reply[4];
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()) &&
        (::shutdown(fd, SHUT_WR), ::recv(fd, reply, 4, MSG_WAITALL) == 4))
        result = long(reply[0]) | long(reply[1]) << 8 | long(reply[2]) << 16 | long(reply[3]) << 24;
    ::close(fd);
    return result;
}

class StandInTest : public testing::Test
{
protected:
    void SetUp() override { SocketTimeoutSeconds = 5; }
    void TearDown() override { SocketTimeoutSeconds = DefaultSocketTimeoutSeconds; }

    testsupport::TempDir dir;
};

TEST(KeptFiles, SafeFileNameKeepsOneComponent)
{
    const std::vector<std::pair<std::string, std::string>> cases = {{"1.2.840.10008.1", "1.2.840.10008.1"},
                                                                    {"", "_"},
                                                                    {".", "_"},
                                                                    {"..", "_"},
                                                                    {"../../etc/passwd", ".._.._etc_passwd"},
                                                                    {"a\\b c\n", "a_b_c_"},
                                                                    {std::string("x\0y", 3), "x_y"},
                                                                    {std::string(200, 'u'), std::string(128, 'u')}};
    for (const auto& [text, name] : cases)
        EXPECT_EQ(testpeers::SafeFileName(text), name) << testing::PrintToString(text);
}

TEST_F(StandInTest, ImageServer_KeepsEveryStoredObjectAndAnswersOne)
{
    testpeers::ImageServerPeer server(dir.path(), std::chrono::seconds(20));
    const std::string first = Object("first", 3000), second = Object("second", 70000), hostile = Object("x", 500);
    EXPECT_EQ(
        StoreImage("P1", "1.2", "1.2.3", "1.2.3.4", first.data(), first.size(), "127.0.0.1", server.port(), false), 1);
    EXPECT_EQ(
        StoreImage("P2", "1.3", "1.3.3", "1.3.3.4", second.data(), second.size(), "127.0.0.1", server.port(), true), 1);
    EXPECT_EQ(StoreImage("P3", "1.4", "1.4.3", "../1.4.3.4", hostile.data(), hostile.size(), "127.0.0.1", server.port(),
                         false),
              1);
    // A request it cannot take is answered 0 and keeps nothing.
    EXPECT_EQ(RawRequest(server.port(), std::string("\x08\x06\x04\x02\x01\x20\x04\x00\x00\x00"
                                                    "abcd",
                                                    14)),
              0);

    EXPECT_THAT(FilesIn(dir.path()), testing::ElementsAre(".._1.4.3.4.dcm", "1.2.3.4.dcm", "1.3.3.4.dcm"));
    EXPECT_TRUE(testsupport::ReadFile(dir / "1.2.3.4.dcm") == first);
    EXPECT_TRUE(testsupport::ReadFile(dir / "1.3.3.4.dcm") == second);
    EXPECT_TRUE(testsupport::ReadFile(dir / ".._1.4.3.4.dcm") == hostile);
}

TEST_F(StandInTest, ImageServer_RefusesOnlyTheScriptedStore)
{
    testpeers::ImageServerPeer server(dir.path(), std::chrono::seconds(20), std::chrono::minutes(1), {2});
    std::vector<int> answers;
    for (const char* uid : {"1.2.3.1", "1.2.3.2", "1.2.3.3"})
    {
        const std::string image = Object(uid, 2000);
        answers.push_back(
            StoreImage("P1", "1.2", "1.2.3", uid, image.data(), image.size(), "127.0.0.1", server.port(), false));
    }
    EXPECT_THAT(answers, testing::ElementsAre(1, 0, 1));
    EXPECT_THAT(FilesIn(dir.path()), testing::ElementsAre("1.2.3.1.dcm", "1.2.3.3.dcm"));
}

TEST_F(StandInTest, ImageServer_CutsOffAStalledClientSoTheNextIsServed)
{
    testpeers::ImageServerPeer server(dir.path(), std::chrono::seconds(20), std::chrono::milliseconds(300));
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
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_TRUE(testsupport::ReadFile(dir / "1.2.3.9.dcm") == image);
    ::close(stalled);
}

TEST_F(StandInTest, Receiver_KeepsWholeContainersWithTheirEntriesAndNothingOfACutTransfer)
{
    testpeers::TestPki pki;
    const tls_ctx_t ctx = CBlockingSSLSocket::clientTlsCtx(pki.ca().CertPem());
    testpeers::ContainerView view;
    view.name = "VANTOR";
    for (int i = 0; i < 3; ++i)
        view.entries.push_back({4, "PAT", "1.2", "1.2.3", "1.2.3." + std::to_string(i), Object("e", 40000 + i)});
    view.count = 3;
    const std::string container = testpeers::WriteContainer(view);
    const auto path = testsupport::WriteFile(dir / "out" / "vantor1700000000.kova", container);

    for (const bool cut : {false, true})
    {
        SCOPED_TRACE(cut ? "cut short" : "whole");
        const fs::path kept = dir / (cut ? "cut" : "whole");
        fs::create_directories(kept);
        testpeers::TransferScript script;
        script.tls = testpeers::MakeServerContext(pki.IssueLeaf({}), {});
        script.keepFolder = kept;
        if (cut)
            script.closeAfterPayload = container.size() / 2;
        testpeers::TransferReceiver receiver(script, 1);
        bool sent = false;
        try
        {
            sent = sendKovaFile("127.0.0.1", receiver.port(), path, ctx, false, false, {});
        }
        catch (const std::exception& e)
        {
            EXPECT_TRUE(cut) << e.what();
        }
        EXPECT_EQ(sent, !cut);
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

// The receiver scripted to die mid-container ends its whole process, as a kill would, and leaves no container kept.
TEST_F(StandInTest, Receiver_DiesMidContainerLikeAKilledProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testpeers::TestPki pki;
    testpeers::ContainerView view;
    view.name = "VANTOR";
    view.entries.push_back({4, "PAT", "1.2", "1.2.3", "1.2.3.1", Object("e", 200000)});
    view.count = 1;
    const auto path = testsupport::WriteFile(dir / "out" / "vantor1.kova", testpeers::WriteContainer(view));
    const fs::path kept = dir / "kept";
    fs::create_directories(kept);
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
