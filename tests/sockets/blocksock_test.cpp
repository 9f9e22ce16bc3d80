// CBlockingSocket against loopback peers: exact reads, closes, time-outs, slice accounting, SendFile.

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/network/BlockSock.h"
#include "tests/peers/LoopbackPeer.h"
#include "tests/support/TempDir.h"

using namespace brelam::kova;
using testing::HasSubstr;
using testing::StartsWith;

namespace
{

// The fixture lowers the global time-out before each test and puts the default back afterwards,
// because the value is shared by the whole process and would leak into later tests.
class SocketTest : public testing::Test
{
protected:
    void SetUp() override { SocketTimeoutSeconds = 5; }
    void TearDown() override { SocketTimeoutSeconds = DefaultSocketTimeoutSeconds; }

    static void ConnectTo(CBlockingSocket& socket, const testpeers::LoopbackPeer& peer)
    {
        // Create makes the descriptor that Connect needs, so the order is fixed. The port is asked
        // from the peer rather than hard-coded.
        socket.Create(SOCK_STREAM);
        socket.Connect(CSockAddr("127.0.0.1", peer.port()));
    }

    // The message of what fn raised as a CBlockingSocketException; fails the test when it raised nothing.
    template <typename Fn> static std::string SocketError(Fn fn)
    {
        try
        {
            fn();
        }
        catch (const CBlockingSocketException& e)
        {
            return e.what();
        }
        // Reached only when fn returns normally. The failure is non-fatal, so the empty string
        // goes back to the caller. An exception of another type is not caught here and ends the
        // test as a failure.
        ADD_FAILURE() << "no CBlockingSocketException";
        return {};
    }
};

TEST_F(SocketTest, CBlockingSocket_ReadCollectsSplitArrivals)
{
    testpeers::LoopbackPeer peer(
        [](testpeers::PeerStream& s, int)
        {
            s.WriteAll("abc", 3);
            // The pause lets the first 3 bytes arrive alone, so _Read has to go on receiving for
            // the other 7 instead of returning a short count.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            s.WriteAll("defghij", 7);
        });
    CBlockingSocket socket;
    ConnectTo(socket, peer);
    char buffer[10];
    EXPECT_EQ(socket._Read(buffer, 10, SocketTimeoutSeconds), 10u);
    EXPECT_EQ(std::string(buffer, 10), "abcdefghij");
}

TEST_F(SocketTest, CBlockingSocket_ReadRaisesWhenPeerClosesEarly)
{
    testpeers::LoopbackPeer peer([](testpeers::PeerStream& s, int) { s.WriteAll("abc", 3); });
    CBlockingSocket socket;
    ConnectTo(socket, peer);
    char buffer[10];
    std::string message = SocketError([&] { socket._Read(buffer, 10, SocketTimeoutSeconds); });
    // Either wording is accepted. The 7 is what was still owed: 10 bytes asked for less the 3 that
    // arrived.
    EXPECT_TRUE(message == "Receive - Socket has been closed" || message == "Receive(n=7): Connection Closed")
        << message;
}

TEST_F(SocketTest, CBlockingSocket_ReceiveTimesOutOnSilentPeer)
{
    // The handler waits for the client's data and sends nothing, so the connection stays open. If
    // it returned at once, the client could see a close instead of a time-out.
    testpeers::LoopbackPeer peer([](testpeers::PeerStream& s, int) { s.ReadToEnd(16); });
    CBlockingSocket socket;
    ConnectTo(socket, peer);
    char byte;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SocketError([&] { socket.Receive(&byte, 1, 1); }), "Receive timeout");
    // The 3 second bound lies below the fixture's 5 seconds, so a Receive that ignored its own 1
    // second argument and used the global would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    peer.Stop();
}

// A peer that reads nothing: the client's sends must give up after the time-out instead of blocking.
TEST_F(SocketTest, CBlockingSocket_WriteToStalledPeerTimesOut)
{
    testpeers::LoopbackPeer peer([](testpeers::PeerStream& s, int) { s.Idle(std::chrono::seconds(10)); });
    CBlockingSocket socket;
    ConnectTo(socket, peer);
    // 256 MiB is far more than the loopback socket buffers hold, so sending must stall while the
    // peer reads nothing.
    const std::string data(256u << 20, 'x');
    const auto start = std::chrono::steady_clock::now();
    std::string message = SocketError([&] { socket.Write(data.data(), data.size(), 1); });
    EXPECT_THAT(message, StartsWith("Write: "));
    EXPECT_THAT(message, HasSubstr("[Send timeout]"));
    // The bound is under the peer's 10 second idle, so the error has to come from the client's own
    // limit and not from the peer going away.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    peer.Stop();
}

// Send fails in the second slice: the message counts only the slices completed before it.
class FailingSecondSlice : public CBlockingSocket
{
public:
    // Stands in for the network: each call takes at most 300000 bytes, and once a full slice has
    // been taken the next call throws. Write must reach it through virtual dispatch.
    std::uint64_t Send(const void*, std::uint64_t n, int) override
    {
        // Tested before anything is counted, so the failing call adds to neither taken nor calls.
        if (taken >= SliceSize)
            throw CBlockingSocketException("injected", 0);
        const std::uint64_t part = std::min<std::uint64_t>(n, 300000);
        taken += part;
        ++calls;
        return part;
    }
    // Running total over all calls and never reset, so one object serves one Write.
    std::uint64_t taken = 0;
    int calls = 0;
};

TEST_F(SocketTest, CBlockingSocket_WriteFailureNamesCompletedSlices)
{
    // No Create or Connect is needed, since the overriding Send touches no descriptor.
    FailingSecondSlice socket;
    const std::string data(3u << 20, 'x');
    std::string message = SocketError([&] { socket.Write(data.data(), data.size(), 1); });
    EXPECT_EQ(message, "Write: 1048576 of 3145728 last 0 [injected]");
    // The calls take 300000, 300000, 300000 and 148576 bytes, which add up to 1048576. The fifth
    // call throws uncounted.
    EXPECT_EQ(socket.calls, 4); // 1 MiB in pieces of at most 300000 bytes
}

TEST_F(SocketTest, CBlockingSocket_SendAfterPeerClosedRaisesEnotsock)
{
    testpeers::LoopbackPeer peer([](testpeers::PeerStream&, int) {});
    CBlockingSocket socket;
    ConnectTo(socket, peer);
    ASSERT_TRUE(peer.WaitDone());
    // The close may reach the client a little after the peer's handler is done, so this polls for
    // up to 200 times 5 ms, about one second.
    for (int i = 0; i < 200 && socket.IsConnected(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(SocketError([&] { socket.Send("x", 1, 1); }), "Send: ENOTSOCK");
}

TEST_F(SocketTest, CBlockingSocket_ConnectToClosedPortNamesTheError)
{
    std::uint16_t port;
    {
        // The inner block destroys the peer and frees its port, so the number is known but nobody
        // listens there and the connection is refused.
        testpeers::LoopbackPeer peer([](testpeers::PeerStream&, int) {}, 0);
        port = peer.port();
    }
    CBlockingSocket socket;
    socket.Create(SOCK_STREAM);
    std::string message = SocketError([&] { socket.Connect(CSockAddr("127.0.0.1", port)); });
    EXPECT_THAT(message, StartsWith("Connect failed to "));
    EXPECT_THAT(message, HasSubstr(": ECONNREFUSED"));
}

TEST_F(SocketTest, CBlockingSocket_GetHostByName)
{
    CSockAddr address = CBlockingSocket::GetHostByName("127.0.0.1", 33336);
    EXPECT_EQ(address.ToDottedIp(), "127.0.0.1");
    // The port would come back as 14466 if its two bytes were swapped, and as a negative number if
    // it were held in a signed 16-bit value.
    EXPECT_EQ(address.Port(), 33336);
    // The .invalid domain is reserved and never resolves, so the lookup fails on any network with
    // a working resolver.
    EXPECT_EQ(SocketError([] { CBlockingSocket::GetHostByName("no-such-host.invalid", 1); }),
              "GetAddrInfo: HOST_NOT_FOUND");
}

TEST(SocketTimeoutGuard, TempSockTimeout_SetsAndClearsTheReceiveTimeOut)
{
    CBlockingSocket socket;
    socket.Create(SOCK_STREAM);
    // Reads the value back from the kernel in milliseconds: 1.5 s is stored as 1 s and 500000 µs,
    // giving 1000 + 500.
    auto receiveTimeout = [&]
    {
        timeval value{};
        socklen_t length = sizeof value;
        getsockopt(socket.Handle(), SOL_SOCKET, SO_RCVTIMEO, &value, &length);
        return value.tv_sec * 1000 + value.tv_usec / 1000;
    };
    {
        TempSockTimeout guard(socket.Handle());
        guard.doSetSockOpt(1.5);
        EXPECT_EQ(receiveTimeout(), 1500);
    }
    // The guard's destructor ran at the end of the block. Zero means no time-out, which is also
    // what a new socket starts with.
    EXPECT_EQ(receiveTimeout(), 0);
    // Constructing a guard on a bad descriptor must not throw; only setting the option does.
    TempSockTimeout closed(-1);
    EXPECT_THROW(closed.doSetSockOpt(2), CBlockingSocketException);
}

TEST(SocketErrorNames, WsaErrorName_Table)
{
    EXPECT_EQ(WsaErrorName(10060), "ETIMEDOUT");
    EXPECT_EQ(WsaErrorName(10004), "EINTR");
    EXPECT_EQ(WsaErrorName(10110), "_E_NO_MORE");
    EXPECT_EQ(WsaErrorName(11001), "HOST_NOT_FOUND");
    EXPECT_EQ(WsaErrorName(11015), "_QOS_GENERIC_ERROR");
    EXPECT_EQ(WsaErrorName(-1), "_WAIT_FAILED");
    EXPECT_EQ(WsaErrorName(12345), "UNKNOWN");
    // This function takes the platform's own errno value, while WsaErrorName takes Winsock
    // numbers.
    EXPECT_EQ(SocketErrorName(ECONNRESET), "ECONNRESET");
}

class SendFileTest : public SocketTest, public testing::WithParamInterface<bool>
{
};

TEST_P(SendFileTest, CBlockingSocket_SendFilePutsHeadThenFile)
{
    testsupport::TempDir dir;
    std::string content(1000, '\0');
    // The product wraps at 256 and 7 is odd, so every byte value occurs, zero and line ends
    // included. Code that treats the file as text would damage it.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    const auto path = testsupport::WriteFile(dir / "image.dcm", content);
    const std::string head(277, 'H');

    // Declared before the peer because the handler writes to it by reference, so it must outlive
    // the peer.
    std::string received;
    testpeers::LoopbackPeer peer([&](testpeers::PeerStream& s, int) { received = s.ReadToEnd(4096); });
    {
        // The block closes the client socket, which is what ends the peer's ReadToEnd. Without it
        // WaitDone below would wait on an open connection.
        CBlockingSocket socket;
        ConnectTo(socket, peer);
        // The length covers both parts: 277 head bytes plus 1000 file bytes.
        EXPECT_EQ(socket.SendFile(path.string(), head.data(), 1277, GetParam()), 1);
    }
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_EQ(received, head + content);
}

INSTANTIATE_TEST_SUITE_P(StdioAndKernel, SendFileTest, testing::Bool());

TEST_F(SocketTest, CBlockingSocket_SendFileOfMissingFileRaisesBeforeSending)
{
    for (bool useStdio : {true, false})
    {
        SCOPED_TRACE(useStdio ? "stdio" : "sendfile");
        // Starts as text that differs from the expected empty string, so the last check also
        // proves that the handler ran and stored its result.
        std::string received = "not read";
        testpeers::LoopbackPeer peer([&](testpeers::PeerStream& s, int) { received = s.ReadToEnd(4096); });
        {
            CBlockingSocket socket;
            ConnectTo(socket, peer);
            EXPECT_ANY_THROW(socket.SendFile("/nonexistent/image.dcm", "head", 4, useStdio));
        }
        ASSERT_TRUE(peer.WaitDone());
        EXPECT_EQ(received, ""); // not even the head
    }
}

TEST_F(SocketTest, CBlockingSocket_AcceptTakesOneConnection)
{
    CBlockingSocket listener;
    listener.Create(SOCK_STREAM);
    // Port 0 lets the kernel choose a free port, which GetSockName reports once Bind is done.
    listener.Bind(CSockAddr("127.0.0.1", 0));
    listener.Listen();
    CBlockingSocket client;
    client.Create(SOCK_STREAM);
    // Connecting before Accept works in one thread because the kernel completes the connection
    // into the listener's queue.
    client.Connect(listener.GetSockName());
    CSockAddr from;
    auto accepted = listener.Accept(from);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(from.ToDottedIp(), "127.0.0.1");
    client.Write("ping", 4, 1);
    char buffer[4];
    accepted->_Read(buffer, 4, 1);
    EXPECT_EQ(std::string(buffer, 4), "ping");
}

} // namespace
