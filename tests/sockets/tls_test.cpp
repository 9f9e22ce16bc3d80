// CBlockingSSLSocket against loopback TLS peers whose certificates are made at test time: every handshake
// outcome, data in both directions, time-outs, and the trust-anchor context.

#include <chrono>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "common/network/BlockSockSSL.h"
#include "tests/peers/LoopbackPeer.h"
#include "tests/peers/TestPki.h"
#include "tests/support/TempDir.h"

using namespace brelam::kova;
using testing::HasSubstr;
using testing::StartsWith;
using Status = CBlockingSSLSocket::Status;

namespace
{

using Clock = std::chrono::steady_clock;

// What the server side does with a connection.
struct ServerBehaviour
{
    std::function<std::shared_ptr<SSL_CTX>(const testpeers::TestPki&)> context; // TLS with this context
    // Tls is the default, so a behaviour built from a context alone runs a handshake. The other
    // values act on the bare connection and need no context.
    enum Raw
    {
        Tls,
        PlainText,
        Silent,
        CloseAtOnce
    } raw = Tls;
};

struct OutcomeCase
{
    const char* name;
    ServerBehaviour server;
    std::string expectedHost;
    // Compared with the status that tryConnect returns.
    int status;
};

// What the peer did, once it did anything or the limit passed (session tickets leave the state open).
CBlockingSocket::PeerState PeerStateWithin(CBlockingSocket& socket, std::chrono::milliseconds limit)
{
    const auto until = Clock::now() + limit;
    auto state = CBlockingSocket::PeerState::Open;
    // Ends at the first state other than Open or at the deadline. A peer that did nothing
    // therefore yields Open after the full limit.
    while (state == CBlockingSocket::PeerState::Open && Clock::now() < until)
        state = socket.CheckPeer(20);
    return state;
}

std::shared_ptr<SSL_CTX> Serve(const testpeers::TestIdentity& id, testpeers::ServerTlsOptions options = {})
{
    return testpeers::MakeServerContext(id, options);
}

class TlsTest : public testing::Test
{
protected:
    void SetUp() override { SocketTimeoutSeconds = 5; }
    void TearDown() override { SocketTimeoutSeconds = DefaultSocketTimeoutSeconds; }

    // Runs one peer with the behaviour; the client connects with the anchor context and returns the result.
    CBlockingSSLSocket::TryConnectResult Attempt(const ServerBehaviour& behaviour, const std::string& expectedHost,
                                                 std::size_t* applicationBytes = nullptr, tls_ctx_t ctx = {})
    {
        // Stays null for the raw behaviours, whose branches never touch it.
        std::shared_ptr<SSL_CTX> serverCtx = behaviour.context ? behaviour.context(pki) : nullptr;
        // Declared before the peer, as is the server context, because the handler uses both by
        // reference while the client runs.
        std::size_t received = 0;
        testpeers::LoopbackPeer peer(
            [&](testpeers::PeerStream& s, int)
            {
                switch (behaviour.raw)
                {
                case ServerBehaviour::PlainText:
                    // Waits until the client has begun its handshake, so the plain text arrives as
                    // the answer to it.
                    s.PeekFirstByte(std::chrono::seconds(5));
                    s.WriteAll("HTTP/1.0 400 Bad Request\r\n\r\n", 28);
                    return;
                case ServerBehaviour::Silent:
                    // Far longer than the client's 1.5 second limit, so the client gives up first.
                    s.Idle(std::chrono::seconds(10));
                    return;
                case ServerBehaviour::CloseAtOnce:
                    return;
                case ServerBehaviour::Tls:
                    // The count stays 0 when the handshake fails, so it only ever reports
                    // application data.
                    if (s.StartTls(serverCtx.get()))
                        received = s.ReadToEnd(1 << 20).size();
                }
            });
        CBlockingSSLSocket::TryConnectResult result;
        {
            // The socket lives in its own block: destroying it closes the connection and lets the
            // server's ReadToEnd finish. A caller's context takes precedence over the fixture's.
            CBlockingSSLSocket socket(ctx ? ctx : clientCtx);
            socket.Create(SOCK_STREAM);
            result = socket.tryConnect(CSockAddr("127.0.0.1", peer.port()), 1.5, expectedHost);
        }
        // Stop comes before WaitDone so that an idling handler is cut short instead of running its
        // full 10 seconds.
        peer.Stop();
        EXPECT_TRUE(peer.WaitDone());
        // Read only after WaitDone, when the handler can no longer be writing to it.
        if (applicationBytes)
            *applicationBytes = received;
        return result;
    }

    // Must stay above clientCtx, whose initialiser reads the CA certificate from it: members are
    // initialised in order of declaration. Each test gets a new fixture object and so its own CA.
    testpeers::TestPki pki;
    tls_ctx_t clientCtx = CBlockingSSLSocket::clientTlsCtx(pki.ca().CertPem());
};

TEST_F(TlsTest, CBlockingSSLSocket_HandshakeOutcomes)
{
    // A second CA that the client's context does not know, so its leaves are well formed but lead
    // to no trusted anchor.
    testpeers::TestPki foreign("Some Other CA");
    testpeers::LeafOptions expired;
    // The validity runs from two days ago to one day ago, so a clock that is some hours off does
    // not change the outcome.
    expired.validFromSeconds = -2 * 86400;
    expired.validToSeconds = -86400;
    testpeers::LeafOptions elsewhere;
    elsewhere.commonName = "elsewhere.invalid";
    elsewhere.dnsNames = {"elsewhere.invalid"};
    // The certificate still carries an address and a DNS name, so both of the mismatch cases below
    // compare against a real but different entry.
    elsewhere.ipAddresses = {"127.0.0.2"};
    testpeers::ServerTlsOptions tls12;
    tls12.maxVersion = TLS1_2_VERSION;
    testpeers::ServerTlsOptions otherSuite;
    // Raising the minimum removes TLS 1.2 as a way out, so the handshake depends on this one TLS
    // 1.3 suite.
    otherSuite.minVersion = TLS1_3_VERSION;
    otherSuite.ciphersuites = "TLS_AES_128_GCM_SHA256";
    testpeers::ServerTlsOptions otherTls12Suite; // a common suite that the fixed TLS 1.2 list leaves out
    otherTls12Suite.maxVersion = TLS1_2_VERSION;
    otherTls12Suite.cipherList = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305";
    testpeers::ServerTlsOptions tls11;
    tls11.maxVersion = TLS1_1_VERSION;
    // Recent OpenSSL releases refuse TLS 1.1 above level 0. Lowering the server's level makes the
    // client the side that turns it down.
    tls11.securityLevel = 0;
    testpeers::ServerTlsOptions anonymous;
    anonymous.anonymous = true;
    // Anonymous suites exist only up to TLS 1.2, and OpenSSL offers them only at security level 0,
    // so all of these options are needed together.
    anonymous.maxVersion = TLS1_2_VERSION;
    anonymous.cipherList = "ADH-AES256-GCM-SHA384";
    anonymous.securityLevel = 0;

    // The inner lambda copies its options, because it runs later, inside Attempt, when the
    // parameters of this call are gone.
    auto leaf = [](testpeers::LeafOptions options, testpeers::ServerTlsOptions server = {})
    { return ServerBehaviour{[=](const testpeers::TestPki& p) { return Serve(p.IssueLeaf(options), server); }}; };
    const OutcomeCase cases[] = {
        {"trusted leaf, TLS 1.3", leaf({}), "127.0.0.1", Status::StatusVerified},
        {"trusted leaf, TLS 1.2 only", leaf({}, tls12), "localhost", Status::StatusVerified},
        {"expired leaf", leaf(expired), "127.0.0.1", Status::StatusExpired},
        {"self-signed leaf",
         ServerBehaviour{[](const testpeers::TestPki&) { return Serve(testpeers::TestPki::SelfSignedLeaf({})); }},
         "127.0.0.1", Status::StatusSelfSigned},
        {"leaf of a foreign CA",
         ServerBehaviour{[&](const testpeers::TestPki&) { return Serve(foreign.IssueLeaf({})); }}, "127.0.0.1",
         Status::StatusNotTrusted},
        {"CA certificate as server certificate",
         ServerBehaviour{[](const testpeers::TestPki& p) { return Serve(p.ca()); }}, "", Status::StatusNotTrusted},
        {"leaf for another host, reached by address", leaf(elsewhere), "127.0.0.1", Status::StatusNotTrusted},
        {"leaf for another host, reached by name", leaf(elsewhere), "localhost", Status::StatusNotTrusted},
        {"only a suite outside the lists", leaf({}, otherSuite), "127.0.0.1", Status::StatusHandshakeFailed},
        {"only TLS 1.2 suites outside the list", leaf({}, otherTls12Suite), "127.0.0.1", Status::StatusHandshakeFailed},
        {"TLS 1.1 only", leaf({}, tls11), "127.0.0.1", Status::StatusHandshakeFailed},
        {"anonymous suite only", leaf({}, anonymous), "127.0.0.1", Status::StatusHandshakeFailed},
        {"plain text instead of TLS", ServerBehaviour{nullptr, ServerBehaviour::PlainText}, "127.0.0.1",
         Status::StatusHandshakeFailed},
        {"closes at once", ServerBehaviour{nullptr, ServerBehaviour::CloseAtOnce}, "127.0.0.1",
         Status::StatusNoConnection},
    };
    for (const auto& c : cases)
    {
        // A start value other than 0 shows that Attempt really stored a count.
        std::size_t applicationBytes = 99;
        auto result = Attempt(c.server, c.expectedHost, &applicationBytes);
        EXPECT_EQ(result.status, c.status) << c.name;
        // For raw behaviours the count is never touched, so only the TLS rows say anything about
        // it. There it must be 0: the client sent no application data, even where the handshake
        // had got far enough for the server to read.
        if (c.server.raw == ServerBehaviour::Tls)
        {
            EXPECT_EQ(applicationBytes, 0u) << c.name;
        }
    }
}

TEST_F(TlsTest, CBlockingSSLSocket_TrustsASelfSignedAnchorItself)
{
    auto self = testpeers::TestPki::SelfSignedLeaf({});
    // The same kind of certificate gives StatusSelfSigned in the table above. Here it is itself
    // the anchor, so it verifies without a CA.
    auto ctx = CBlockingSSLSocket::clientTlsCtx(self.CertPem());
    auto result =
        Attempt(ServerBehaviour{[&](const testpeers::TestPki&) { return Serve(self); }}, "127.0.0.1", nullptr, ctx);
    EXPECT_EQ(result.status, Status::StatusVerified);
}

// Status 2 needs a client that accepts anonymous suites; the anchor context refuses them at its security level.
// The anchor is the only trust: certificates the system's store would accept (here through SSL_CERT_FILE and
// SSL_CERT_DIR, which OpenSSL's default paths read) stay untrusted.
TEST_F(TlsTest, CBlockingSSLSocket_IgnoresTheSystemTrustStore)
{
    testpeers::TestPki system("System Store CA");
    testsupport::TempDir dir;
    const auto caFile = testsupport::WriteFile(dir / "system.pem", system.ca().CertPem());
    ::setenv("SSL_CERT_FILE", caFile.c_str(), 1);
    ::setenv("SSL_CERT_DIR", dir.path().c_str(), 1);
    // Built after the variables are set, since OpenSSL consults them when a context loads its
    // default paths. The fixture's clientCtx was made earlier and would prove nothing.
    auto ctx = CBlockingSSLSocket::clientTlsCtx(pki.ca().CertPem());
    auto result = Attempt(ServerBehaviour{[&](const testpeers::TestPki&) { return Serve(system.IssueLeaf({})); }},
                          "127.0.0.1", nullptr, ctx);
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
    EXPECT_EQ(result.status, Status::StatusNotTrusted);
}

TEST_F(TlsTest, CBlockingSSLSocket_AnonymousServerGivesNoCertificateStatus)
{
    testpeers::ServerTlsOptions anonymous;
    anonymous.anonymous = true;
    anonymous.maxVersion = TLS1_2_VERSION;
    anonymous.cipherList = "ADH-AES256-GCM-SHA384";
    anonymous.securityLevel = 0;
    auto ctx = CBlockingSSLSocket::clientTlsCtx(pki.ca().CertPem());
    // Changes a context made for this test alone, before any socket uses it. With both sides at
    // level 0 the handshake completes without a certificate, whereas the same kind of server in
    // the table ends in StatusHandshakeFailed.
    SSL_CTX_set_security_level(ctx.get(), 0);
    auto result = Attempt(ServerBehaviour{[&](const testpeers::TestPki& p) { return Serve(p.ca(), anonymous); }}, "",
                          nullptr, ctx);
    EXPECT_EQ(result.status, Status::StatusNoCertificate);
}

TEST_F(TlsTest, CBlockingSSLSocket_SilentServerTimesOutWithinTheHandshakeLimit)
{
    const auto start = Clock::now();
    auto result = Attempt(ServerBehaviour{nullptr, ServerBehaviour::Silent}, "127.0.0.1");
    EXPECT_EQ(result.status, Status::StatusNoConnection);
    EXPECT_EQ(result.sslError, SSL_ERROR_SYSCALL); // a receive time-out is a failed system call
    // Leaves 100 ms of slack under the 1.5 second limit.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1400));
    // The time includes stopping the peer. The bound is under the 5 second global and the peer's
    // 10 second idle, so neither can be what ended the wait.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
}

TEST_F(TlsTest, CBlockingSSLSocket_NothingListening)
{
    std::uint16_t port;
    {
        testpeers::LoopbackPeer peer([](testpeers::PeerStream&, int) {}, 0);
        port = peer.port();
    }
    CBlockingSSLSocket socket(clientCtx);
    socket.Create(SOCK_STREAM);
    // A refused connection comes back as a status, where Connect on the plain socket raises.
    auto result = socket.tryConnect(CSockAddr("127.0.0.1", port), 1.5);
    EXPECT_EQ(result.status, Status::StatusNoConnection);
    // The TCP connection failed before TLS began, so there is no SSL error to report.
    EXPECT_EQ(result.sslError, 0);
}

TEST_F(TlsTest, CBlockingSSLSocket_MovesDataBothWaysAndSeesThePeerClose)
{
    auto serverCtx = Serve(pki.IssueLeaf({}));
    std::string received;
    testpeers::LoopbackPeer peer(
        [&](testpeers::PeerStream& s, int)
        {
            if (!s.StartTls(serverCtx.get()))
                return;
            // The exchange is a 4-byte length, then that many bytes, then the length sent back as
            // proof that all of them arrived.
            std::uint32_t length = 0;
            if (!s.ReadU32(length))
                return;
            received.resize(length);
            if (!s.ReadExact(received.data(), length))
                return;
            s.WriteU32(length);
            bool atEnd = false;
            s.ReadToEnd(16, &atEnd); // the client's close_notify
            s.CloseSend();
        });
    // Three times 1 MiB plus 5 bytes, so the data ends in a short remainder after whole slices.
    std::string data(3 * 1048576 + 5, '\0');
    // The first term alone repeats every 256 bytes. The shift adds 1 every 2048 bytes, so offset 0
    // holds 0 and offset 2048 holds 1, and a misplaced block shows up.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 31 + (i >> 11));
    CBlockingSSLSocket socket(clientCtx);
    socket.Create(SOCK_STREAM);
    ASSERT_EQ(socket.tryConnect(CSockAddr("127.0.0.1", peer.port()), 1.5, "localhost").status, Status::StatusVerified);
    const std::uint32_t length = static_cast<std::uint32_t>(data.size());
    socket.Write(&length, 4, SocketTimeoutSeconds);
    socket.Write(data.data(), data.size(), SocketTimeoutSeconds);
    std::uint32_t echoed = 0;
    socket._Read(&echoed, 4, SocketTimeoutSeconds);
    EXPECT_EQ(echoed, length);
    // The server closes its side only after seeing the client's close, so this must come before
    // the wait or both ends would wait for each other.
    socket.CloseSending();
    EXPECT_EQ(PeerStateWithin(socket, std::chrono::seconds(5)), CBlockingSocket::PeerState::Closed);
    ASSERT_TRUE(peer.WaitDone());
    // A plain comparison keeps a failure from printing both 3 MiB strings.
    EXPECT_TRUE(received == data);

    // A socket that has already been connected raises on a second attempt instead of returning a
    // status.
    EXPECT_THROW(socket.tryConnect(CSockAddr("127.0.0.1", peer.port()), 1.5), CBlockingSocketException);
}

TEST_F(TlsTest, CBlockingSSLSocket_ReadAndPeerCloseWaitsAreBounded)
{
    auto serverCtx = Serve(pki.IssueLeaf({}));
    testpeers::LoopbackPeer peer(
        [&](testpeers::PeerStream& s, int)
        {
            if (s.StartTls(serverCtx.get()))
                s.Idle(std::chrono::seconds(10));
        });
    CBlockingSSLSocket socket(clientCtx);
    socket.Create(SOCK_STREAM);
    ASSERT_EQ(socket.tryConnect(CSockAddr("127.0.0.1", peer.port()), 1.5).status, Status::StatusVerified);
    char byte;
    auto start = Clock::now();
    try
    {
        socket.Receive(&byte, 1, 1);
        ADD_FAILURE() << "Receive returned";
    }
    catch (const CBlockingSocketException& e)
    {
        EXPECT_STREQ(e.what(), "Receive timeout");
    }
    // The time-out above must not count as a close: the peer is still there, so the state remains
    // Open for the whole second.
    EXPECT_EQ(PeerStateWithin(socket, std::chrono::seconds(1)), CBlockingSocket::PeerState::Open);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
    peer.Stop();
}

TEST_F(TlsTest, CBlockingSSLSocket_WriteToAPeerThatLeftRaises)
{
    auto serverCtx = Serve(pki.IssueLeaf({}));
    // The handler returns right after the handshake, so the connection ends without the server
    // reading any data.
    testpeers::LoopbackPeer peer([&](testpeers::PeerStream& s, int) { s.StartTls(serverCtx.get()); });
    CBlockingSSLSocket socket(clientCtx);
    socket.Create(SOCK_STREAM);
    ASSERT_EQ(socket.tryConnect(CSockAddr("127.0.0.1", peer.port()), 1.5).status, Status::StatusVerified);
    ASSERT_TRUE(peer.WaitDone());
    // The first sends may still be taken by the kernel after the peer has gone. 8 MiB gives the
    // later ones the chance to meet the error.
    const std::string data(8u << 20, 'x');
    EXPECT_THROW(socket.Write(data.data(), data.size(), 2), CBlockingSocketException);
}

TEST(TlsContext, CBlockingSSLSocket_ClientContextNeedsACertificate)
{
    try
    {
        CBlockingSSLSocket::clientTlsCtx("not a certificate");
        ADD_FAILURE() << "no exception";
    }
    catch (const CBlockingSocketException& e)
    {
        EXPECT_STREQ(e.what(), "Client certificate: Failed to parse X509");
    }
    // A null context is refused in the constructor, before a connection can be tried.
    EXPECT_THROW(CBlockingSSLSocket socket{tls_ctx_t{}}, CBlockingSocketException);
}

} // namespace
