#pragma once
// TLS over CBlockingSocket (OpenSSL 3). The client context trusts exactly the configured anchor certificates, and
// tryConnect reports how far a handshake got instead of raising, so that the caller decides between sending,
// falling back and refusing. Reads, writes and the handshake keep the socket's poll() time-outs.
//
//   auto ctx = CBlockingSSLSocket::clientTlsCtx(ReadTrustAnchorPem(settings));
//   CBlockingSSLSocket sock(ctx);
//   sock.Create(SOCK_STREAM);
//   auto result = sock.tryConnect(address, 1.5, "archive.example.org");
//   if (result.status == CBlockingSSLSocket::StatusVerified) sock.Write(...);

#include <cstdint>
#include <memory>
#include <string>

#include "common/network/BlockSock.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct x509_st X509;

namespace brelam::kova
{

enum class TlsInitCtx
{
    Client = 0,
    Server = 1
};

using tls_ctx_t = std::shared_ptr<SSL_CTX>;

// A context of the side with TLS 1.2 at least and the fixed suite lists; verifyMode as for SSL_CTX_set_verify.
tls_ctx_t tlsCtxCommonInit(int verifyMode, TlsInitCtx side);
// The first certificate of a PEM text; label names it in messages ("Client certificate: Failed to parse X509").
std::shared_ptr<X509> x509FromString(const std::string& pem, const std::string& label);

class CBlockingSSLSocket : public CBlockingSocket
{
public:
    enum Status : std::int32_t
    {
        StatusVerified = 0,        // handshake done, the server's certificate verified
        StatusHandshakeFailed = 1, // handshake failed for a reason other than verification
        StatusNoCertificate = 2,   // handshake done, the server showed no certificate
        StatusExpired = 3,         // verify result 10
        StatusSelfSigned = 4,      // verify result 18
        StatusNotTrusted = 5,      // any other verification failure (foreign authority, wrong host ...)
        StatusNoConnection = 6     // TCP connect failed, or a system error or time-out ended the handshake
    };

    struct TryConnectResult
    {
        std::int32_t status = -1;
        std::int32_t sslError = 0; // SSL_get_error of the handshake, 0 when none was taken
    };

    // An empty context takes the process-wide default; raises "SSL not Initialized" when that is empty too.
    explicit CBlockingSSLSocket(tls_ctx_t ctx = {});
    ~CBlockingSSLSocket() override;

    // The client context over the PEM text's certificates, the only ones trusted.
    static tls_ctx_t clientTlsCtx(const std::string& pem);
    static tls_ctx_t& DefaultContext();

    // TCP connect and TLS handshake within timeoutSeconds. A non-empty expectedHost (name or dotted address)
    // must be named by the server's certificate.
    TryConnectResult tryConnect(const CSockAddr& address, double timeoutSeconds, const std::string& expectedHost = {});

    void Connect(const CSockAddr& address) override;
    using CBlockingSocket::Accept;
    std::shared_ptr<CBlockingSocket> Accept(CSockAddr& address) override;
    std::shared_ptr<CBlockingSocket> NewSocket() override;
    std::uint64_t Send(const void* data, std::uint64_t n, int timeoutSeconds) override;
    int Receive(void* buffer, int n, int timeoutSeconds, int flags = 0) override;

    // Server side: the TLS handshake on an accepted handle; false when the peer went away or took too long.
    bool Accepted();

    // close_notify and the end of the TCP stream count as an orderly close; records the peer sends after the
    // handshake that carry no application data (session tickets) leave the connection open.
    PeerState CheckPeer(int waitMilliseconds) override;
    void CloseSending() override;

protected:
    bool CanSendFileDirectly() const override { return false; }

private:
    tls_ctx_t m_ctx;
    std::shared_ptr<SSL> m_ssl;
};

} // namespace brelam::kova
