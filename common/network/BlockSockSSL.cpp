/*
 * Runs TLS on the non-blocking descriptor of the base socket. A context is made first, then
 * tryConnect on the client side or Accepted on the server side performs the handshake and leaves
 * the session in m_ssl, which sending, receiving, peer checks and closing work on. The loops share
 * one pattern: start from a cleared error queue, make one OpenSSL call, and on want-read or
 * want-write wait in WaitUntil for that direction and repeat, all under one deadline. OpenSSL's
 * error queue and errno belong to the thread, so the order of clearing, calling and reading them
 * matters.
 */
#include "common/network/BlockSockSSL.h"

#include <chrono>
#include <climits>
#include <vector>

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include "common/KovaLog.h"

// The exception's second argument defaults to errno. Failures that come from OpenSSL pass 0, so
// that a leftover errno does not add an unrelated error name to the message.
#define SOCK_THROW(...) BOOST_THROW_EXCEPTION(::brelam::kova::CBlockingSocketException(__VA_ARGS__))

namespace brelam::kova
{

namespace
{

using Clock = std::chrono::steady_clock;

constexpr const char* Tls13Suites = "TLS_AES_256_GCM_SHA384";
// Applies to TLS 1.2 only, as TLS 1.3 suites are set by a call of their own. The order is the
// order of preference, and OpenSSL skips names it does not know.
constexpr const char* Tls12Ciphers =
    "AES256-GCM-SHA384:DH-RSA-AES256-GCM-SHA384:AES256-SHA256:AES256-GCM-SHA384:DH-RSA-AES256-SHA256:"
    "DH-RSA-AES256-GCM-SHA384:DH-DSS-AES256-SHA256:DH-DSS-AES256-GCM-SHA384:DHE-RSA-AES256-SHA256:"
    "DHE-RSA-AES256-GCM-SHA384:DHE-DSS-AES256-SHA256:DHE-DSS-AES256-GCM-SHA384:ECDH-RSA-AES256-SHA384:"
    "ECDH-RSA-AES256-GCM-SHA384:ECDH-ECDSA-AES256-SHA384:ECDH-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES256-SHA384:ECDHE-ECDSA-AES256-GCM-SHA384:ADH-AES256-SHA256:"
    "ADH-AES256-GCM-SHA384";

Clock::time_point DeadlineAfter(double seconds)
{
    // Anything beyond a day is "no practical limit"; it keeps the time arithmetic in range.
    const double bounded = seconds < 0 ? 0 : (seconds > 86400.0 ? 86400.0 : seconds);
    // Fractions of a second survive down to the millisecond: 1.5 becomes 1500 ms, while
    // 4294967295.0 was cut to 86400 s above.
    return Clock::now() + std::chrono::milliseconds(static_cast<long long>(bounded * 1000));
}

// Logs every queued OpenSSL error as "ERROR: <call> - [<text>]"; true when one of them was an end of file in the
// middle of the handshake (a peer that dropped the connection: OpenSSL 3 reports that as a protocol error).
bool LogQueuedErrors(const char* call)
{
    bool unexpectedEof = false;
    // ERR_get_error removes what it returns, so the queue is empty afterwards. Callers must
    // therefore take SSL_get_error first, because that function looks at the queue.
    while (unsigned long code = ERR_get_error())
    {
        if (ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
            unexpectedEof = true;
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        LogMessage("ERROR: %s - [%s]", call, text);
    }
    return unexpectedEof;
}

// Returns the certificates in the order of the text and never an empty list, which x509FromString
// relies on. Each entry frees its X509 when the last reference goes.
std::vector<std::shared_ptr<X509>> ReadCertificates(const std::string& pem, const std::string& label)
{
    std::shared_ptr<BIO> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio)
        SOCK_THROW(label + " certificate: BIO_new failed", 0);
    // The size test comes first because BIO_puts counts in int. BIO_puts stops at a NUL character,
    // so a text with one inside yields a smaller count than size() and is refused here.
    if (pem.size() > INT_MAX || BIO_puts(bio.get(), pem.c_str()) != static_cast<int>(pem.size()))
        SOCK_THROW(label + " certificate: BIO_puts failed", 0);
    std::vector<std::shared_ptr<X509>> certificates;
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
        certificates.emplace_back(certificate, X509_free);
    ERR_clear_error(); // the end of the text leaves a "no start line" error behind
    if (certificates.empty())
        SOCK_THROW(label + " certificate: Failed to parse X509", 0);
    return certificates;
}

// Must run before the handshake, since the check is part of certificate verification: a mismatch
// fails SSL_connect and reaches the caller of tryConnect as StatusNotTrusted.
void SetExpectedHost(SSL* ssl, const std::string& host)
{
    in_addr ignored;
    if (inet_pton(AF_INET, host.c_str(), &ignored) == 1)
    {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1)
            SOCK_THROW("X509_VERIFY_PARAM_set1_ip_asc failed", 0);
        return;
    }
    // Two separate effects: the first call sets the name the certificate must carry, the second
    // tells the server which host is wanted so that it can choose the matching certificate.
    if (SSL_set1_host(ssl, host.c_str()) != 1 || SSL_set_tlsext_host_name(ssl, host.c_str()) != 1)
        SOCK_THROW("SSL_set1_host failed", 0);
}

} // namespace

// Each setting that fails raises with the side's name at the end, and the shared_ptr then frees
// the half-configured context.
tls_ctx_t tlsCtxCommonInit(int verifyMode, TlsInitCtx side)
{
    const std::string name = side == TlsInitCtx::Client ? "Client" : "Server";
    tls_ctx_t ctx(SSL_CTX_new(side == TlsInitCtx::Client ? TLS_client_method() : TLS_server_method()), SSL_CTX_free);
    if (!ctx)
        SOCK_THROW("SSL_CTX_new Failed - " + name, 0);
    if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1)
        SOCK_THROW("SSL_CTX_set_min_proto_version(TLS 1.2) failed - " + name, 0);
    if (SSL_CTX_set_ciphersuites(ctx.get(), Tls13Suites) != 1)
        SOCK_THROW("SSL_CTX_set_ciphersuites (TLS 1.3) failed - " + name, 0);
    if (SSL_CTX_set_cipher_list(ctx.get(), Tls12Ciphers) != 1)
        SOCK_THROW("SSL_CTX_set_cipher_list (TLS 1.2) failed - " + name, 0);
    SSL_CTX_set_verify(ctx.get(), verifyMode, nullptr);
    return ctx;
}

std::shared_ptr<X509> x509FromString(const std::string& pem, const std::string& label)
{
    return ReadCertificates(pem, label).front();
}

tls_ctx_t& CBlockingSSLSocket::DefaultContext()
{
    static tls_ctx_t context;
    return context;
}

// Builds a context whose store holds just the certificates of the text. The system's own
// authorities are not loaded, so a server must chain to one of these.
tls_ctx_t CBlockingSSLSocket::clientTlsCtx(const std::string& pem)
{
    std::unique_ptr<X509_STORE, void (*)(X509_STORE*)> store(X509_STORE_new(), X509_STORE_free);
    if (!store)
        SOCK_THROW("X509_STORE_new failed", 0);
    // The store takes its own reference to each certificate, so the list may go away after the
    // loop.
    for (const auto& certificate : ReadCertificates(pem, "Client"))
        if (X509_STORE_add_cert(store.get(), certificate.get()) != 1)
            SOCK_THROW("X509_STORE_add_cert failed", 0);
    tls_ctx_t ctx = tlsCtxCommonInit(SSL_VERIFY_PEER, TlsInitCtx::Client);
    // Released only after tlsCtxCommonInit has succeeded; if that raises, the unique_ptr still
    // frees the store.
    SSL_CTX_set_cert_store(ctx.get(), store.release()); // the context owns the store from here on
    return ctx;
}

// The socket holds its own reference to the context, so assigning a new default later affects only
// sockets built after that.
CBlockingSSLSocket::CBlockingSSLSocket(tls_ctx_t ctx) : m_ctx(ctx ? std::move(ctx) : DefaultContext())
{
    if (!m_ctx)
        SOCK_THROW("SSL not Initialized", 0);
}

// Ends the session while the descriptor is still open, since the base class destructor runs after
// this one. SSL_set_fd does not hand over ownership of the descriptor, so freeing the session
// leaves it to the base class.
CBlockingSSLSocket::~CBlockingSSLSocket()
{
    if (m_ssl)
    {
        int rc = SSL_shutdown(m_ssl.get());
        if (rc == 0)
        {
            char ignored;
            SSL_read(m_ssl.get(), &ignored, 0);
        }
        else if (rc < 0)
            LogFormat(boost::format("INFO: ~CBlockingSSLSocket[%1%] - SSL_shutdown error: %2% - [%3%] [%4%]") %
                      m_hSocket % rc % SSL_get_error(m_ssl.get(), rc) % errno);
        // Errors left in the thread's queue would mislead SSL_get_error for the next TLS socket
        // used on this thread.
        ERR_clear_error();
        m_ssl.reset();
    }
}

// Reports what the peer or network did as a status, but raises for local failures such as SSL_new
// or a failed poll. The session is stored in m_ssl on success, and also on failures after which
// OpenSSL still permits SSL_shutdown, so the destructor can close it.
CBlockingSSLSocket::TryConnectResult CBlockingSSLSocket::tryConnect(const CSockAddr& address, double timeoutSeconds,
                                                                    const std::string& expectedHost)
{
    // Also true after a failed attempt that kept its session; such a socket cannot be used for a
    // second try.
    if (m_ssl)
        SOCK_THROW("already connected", 0);
    TryConnectResult result;
    try
    {
        ConnectPlain(address);
    }
    catch (const CBlockingSocketException&)
    {
        result.status = StatusNoConnection;
        return result;
    }

    std::shared_ptr<SSL> ssl(SSL_new(m_ctx.get()), SSL_free);
    if (!ssl)
        SOCK_THROW("SSL_new failed", 0);
    if (SSL_set_fd(ssl.get(), m_hSocket) != 1)
        SOCK_THROW("SSL_set_fd failed", 0);
    if (!expectedHost.empty())
        SetExpectedHost(ssl.get(), expectedHost);

    // The handshake runs on the non-blocking handle; every wait is bounded by the one deadline.
    const auto deadline = DeadlineAfter(timeoutSeconds);
    // SSL_get_error consults the queue, so an old entry could turn a plain want-read into a fatal
    // error.
    ERR_clear_error();
    int rc = 0;
    int error = 0;
    bool timedOut = false;
    for (;;)
    {
        // Cleared so that a system call error without a cause, such as a dropped connection, is
        // logged as 0 and not as an older errno.
        errno = 0;
        rc = SSL_connect(ssl.get());
        if (rc == 1)
            break;
        error = SSL_get_error(ssl.get(), rc);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
            break;
        // The direction follows OpenSSL's request, not the role: a handshake alternates between
        // needing the peer's next message and needing room for its own.
        if (!WaitUntil(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, "SSL_connect"))
        {
            timedOut = true;
            break;
        }
    }

    if (rc == 1)
    {
        m_ssl = ssl;
        X509* peer = SSL_get1_peer_certificate(ssl.get());
        // A certificate here counts as verified because clientTlsCtx sets SSL_VERIFY_PEER, which
        // makes a failed verification end the handshake. A context made with another mode would
        // not give that meaning.
        result.status = peer ? StatusVerified : StatusNoCertificate;
        // SSL_get1_peer_certificate returns a reference of our own, which has to be given back;
        // X509_free accepts null.
        X509_free(peer);
        return result;
    }
    result.sslError = error;
    if (timedOut)
    {
        // A receive time-out ends a blocking handshake as a failed system call: report it the same way, not as
        // the "want read" the non-blocking handle saw last.
        result.sslError = SSL_ERROR_SYSCALL;
        LogFormat(boost::format("ERROR - system call error on SSL_connect: %1%") % ETIMEDOUT);
        result.status = StatusNoConnection;
        return result;
    }
    // Zero means the handshake was ended in a controlled way, a negative value that it failed; the
    // latter is sorted out below by error and verify result.
    if (rc == 0)
    {
        LogMessage("ERROR: TLS connection handshake failed - ssl error: [%d]", error);
        const bool unexpectedEof = LogQueuedErrors("SSL_connect");
        result.status = unexpectedEof ? StatusNoConnection : StatusHandshakeFailed;
        // After SSL_ERROR_SSL or SSL_ERROR_SYSCALL OpenSSL forbids SSL_shutdown, so the session is
        // dropped here and the destructor never sees it.
        if (error != SSL_ERROR_SSL && error != SSL_ERROR_SYSCALL)
            m_ssl = ssl;
        return result;
    }
    // Saved before logging, which may change errno.
    const int systemError = errno;
    const bool unexpectedEof = LogQueuedErrors("SSL_connect");
    if (error == SSL_ERROR_SSL)
    {
        // X509_V_OK is also the value before any certificate was checked. It therefore covers
        // failures unrelated to the certificate, such as no common cipher suite, and a connection
        // dropped midway.
        switch (SSL_get_verify_result(ssl.get()))
        {
        case X509_V_OK:
            result.status = unexpectedEof ? StatusNoConnection : StatusHandshakeFailed;
            break;
        case X509_V_ERR_CERT_HAS_EXPIRED:
            result.status = StatusExpired;
            break;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
            result.status = StatusSelfSigned;
            break;
        default:
            result.status = StatusNotTrusted;
            break;
        }
    }
    else if (error == SSL_ERROR_SYSCALL)
    {
        LogFormat(boost::format("ERROR - system call error on SSL_connect: %1%") % systemError);
        result.status = StatusNoConnection;
    }
    else
    {
        result.status = StatusHandshakeFailed;
        m_ssl = ssl;
    }
    return result;
}

void CBlockingSSLSocket::Connect(const CSockAddr& address)
{
    // Every status but StatusVerified raises, including a handshake that finished without a
    // certificate. DeadlineAfter cuts the huge time-out to one day.
    if (tryConnect(address, 4294967295.0).status != StatusVerified)
        SOCK_THROW("unable to establish ssl connection", 0);
}

// Returns null both when the wait was interrupted and when the client left or was too slow in the
// handshake. Other TLS failures raise from Accepted.
std::shared_ptr<CBlockingSocket> CBlockingSSLSocket::Accept(CSockAddr& address)
{
    auto socket = CBlockingSocket::Accept(address);
    if (!socket)
        return {};
    // The cast holds because NewSocket makes a CBlockingSSLSocket; an override of NewSocket must
    // keep returning one.
    auto* tls = static_cast<CBlockingSSLSocket*>(socket.get());
    return tls->Accepted() ? socket : nullptr;
}

std::shared_ptr<CBlockingSocket> CBlockingSSLSocket::NewSocket()
{
    // The accepted socket serves with the listening socket's context.
    return std::make_shared<CBlockingSSLSocket>(m_ctx);
}

bool CBlockingSSLSocket::Accepted()
{
    // A call that timed out leaves the session in place, so calling again resumes the same
    // handshake with a fresh deadline.
    if (!m_ssl)
    {
        std::shared_ptr<SSL> ssl(SSL_new(m_ctx.get()), SSL_free);
        if (!ssl)
            SOCK_THROW("Accepted: SSL_new failed", 0);
        if (SSL_set_fd(ssl.get(), m_hSocket) != 1)
            SOCK_THROW("Accepted: SSL_set_fd failed", 0);
        m_ssl = ssl;
    }
    const auto deadline = DeadlineAfter(m_receiveTimeout);
    ERR_clear_error();
    for (;;)
    {
        int rc = SSL_accept(m_ssl.get());
        if (rc > 0)
            return true;
        int error = SSL_get_error(m_ssl.get(), rc);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
        {
            if (WaitUntil(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, "SSL_accept"))
                continue;
            return false;
        }
        LogQueuedErrors("SSL_accept");
        if (error == SSL_ERROR_SYSCALL)
            return false;
        SOCK_THROW(boost::format("SSL failed to accept connection [%d]") % error, 0);
    }
}

std::uint64_t CBlockingSSLSocket::Send(const void* data, std::uint64_t n, int timeoutSeconds)
{
    if (n == 0)
        return 0;
    if (!m_ssl)
        SOCK_THROW("Send: ENOTSOCK", 0);
    // SSL_write counts in int, so a larger n is sent only in part; the returned count tells the
    // caller how much went.
    const int count = static_cast<int>(std::min<std::uint64_t>(n, INT_MAX));
    const auto deadline = DeadlineAfter(timeoutSeconds);
    for (;;)
    {
        ERR_clear_error();
        // After a want-read or want-write OpenSSL requires the same data and length again, so
        // neither may change inside this loop.
        int rc = SSL_write(m_ssl.get(), data, count);
        if (rc > 0)
            return static_cast<std::uint64_t>(rc);
        const int error = SSL_get_error(m_ssl.get(), rc);
        // Read before the logging below can overwrite it. It is given to the exception only for
        // SSL_ERROR_SYSCALL, the one case where errno describes the failure.
        const int systemError = errno;
        if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ)
        {
            if (!WaitUntil(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, "Send"))
                SOCK_THROW("Send timeout", 0);
            continue;
        }
        LogQueuedErrors("SSL_write");
        SOCK_THROW(boost::format("SSL Write(n=%1%) Failed - %2% : %3%") % n % error % systemError,
                   error == SSL_ERROR_SYSCALL ? systemError : 0);
    }
}

// The flags are ignored, as SSL_read has no counterpart. A peer's close_notify is not a wait
// condition and so raises like other failures, which keeps the promise of never returning 0.
int CBlockingSSLSocket::Receive(void* buffer, int n, int timeoutSeconds, int /*flags*/)
{
    if (!m_ssl)
        SOCK_THROW("Receive - Socket has been closed", 0);
    const auto deadline = DeadlineAfter(timeoutSeconds);
    for (;;)
    {
        ERR_clear_error();
        int rc = SSL_read(m_ssl.get(), buffer, n);
        if (rc > 0)
            return rc;
        const int error = SSL_get_error(m_ssl.get(), rc);
        const int systemError = errno;
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
        {
            if (!WaitUntil(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, "Receive"))
                SOCK_THROW("Receive timeout", 0);
            continue;
        }
        LogQueuedErrors("SSL_read");
        SOCK_THROW(boost::format("SSL Read(n=%1%) Failed - %2% : %3%") % n % error % systemError,
                   error == SSL_ERROR_SYSCALL ? systemError : 0);
    }
}

CBlockingSocket::PeerState CBlockingSSLSocket::CheckPeer(int waitMilliseconds)
{
    if (!m_ssl)
        return PeerState::Reset;
    // Bytes already decrypted inside the session are invisible to poll(), so they must be looked
    // for before PollPeer waits.
    if (SSL_pending(m_ssl.get()) > 0)
        return PeerState::Unexpected;
    if (const std::optional<PeerState> state = PollPeer(waitMilliseconds))
        return *state;
    // An end of the TCP stream without close_notify must not be answered with an alert: bytes of ours that reach
    // a peer that has closed make it reset the connection, which would read as a transfer it did not take.
    SSL_set_options(m_ssl.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    // One read is enough, since a single byte of application data already decides the answer.
    char scratch[4096];
    ERR_clear_error();
    errno = 0;
    const int rc = SSL_read(m_ssl.get(), scratch, sizeof scratch);
    if (rc > 0)
        return PeerState::Unexpected;
    const int error = SSL_get_error(m_ssl.get(), rc);
    const int systemError = errno;
    ERR_clear_error();
    switch (error)
    {
    // The readable bytes were a record without application data, or only part of one. Open can
    // thus be returned before waitMilliseconds has passed.
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        return PeerState::Open;
    case SSL_ERROR_ZERO_RETURN: // close_notify, or the end of the TCP stream
        return PeerState::Closed;
    case SSL_ERROR_SYSCALL:
        // errno was zeroed before the read, so 0 here means the stream simply ended.
        return systemError == 0 ? PeerState::Closed : PeerState::Reset;
    case SSL_ERROR_SSL: // bytes that are no TLS
        return PeerState::Unexpected;
    default:
        return PeerState::Reset;
    }
}

// Sends close_notify without waiting for the peer's. m_ssl stays set, so CheckPeer can still watch
// for the answer. One deadline covers both loops.
void CBlockingSSLSocket::CloseSending()
{
    if (!m_ssl)
        SOCK_THROW("CloseSending - Socket has been closed", 0);
    const auto deadline = DeadlineAfter(m_sendTimeout);
    // TLS closes nothing inside a handshake: one the peer began (a TLS 1.2 renegotiation it carries on slowly, a key
    // update still to answer) is finished first. A peer that ends the connection meanwhile has closed it for us.
    while (SSL_in_init(m_ssl.get()))
    {
        ERR_clear_error();
        const int rc = SSL_do_handshake(m_ssl.get());
        if (rc == 1)
            break;
        const int error = SSL_get_error(m_ssl.get(), rc);
        const int systemError = errno;
        if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && systemError == 0))
        {
            ERR_clear_error();
            return;
        }
        if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ)
        {
            LogQueuedErrors("SSL_do_handshake");
            SOCK_THROW(boost::format("the TLS handshake the peer began before the close failed - %1% : %2%") % error %
                           systemError,
                       error == SSL_ERROR_SYSCALL ? systemError : 0);
        }
        if (!WaitUntil(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, "Shutdown"))
            SOCK_THROW("Send timeout", 0);
    }
    for (;;)
    {
        ERR_clear_error();
        const int rc = SSL_shutdown(m_ssl.get());
        // 0 means our close_notify is out and the peer's has not come, 1 that both are done; our
        // side is closed in either case.
        if (rc >= 0)
            return;
        const int error = SSL_get_error(m_ssl.get(), rc);
        const int systemError = errno;
        ERR_clear_error();
        if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ)
            SOCK_THROW(boost::format("SSL_shutdown Failed - %1% : %2%") % error % systemError,
                       error == SSL_ERROR_SYSCALL ? systemError : 0);
        if (!WaitUntil(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, "Shutdown"))
            SOCK_THROW("Send timeout", 0);
    }
}

} // namespace brelam::kova
