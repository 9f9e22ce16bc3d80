/*
 * Moves bytes over one connected socket, in the clear or, once StartTls has run, through OpenSSL.
 * The read, write and handshake loops try the operation first; when it cannot go on yet they call
 * Wait, which polls the socket together with the stop descriptor, and then try again. Plain calls
 * pass MSG_DONTWAIT, but the OpenSSL calls take no such flag, so the deadline holds for TLS only
 * on a non-blocking descriptor. Failures leave their reason in m_lastError.
 */
#include "tests/peers/PeerStream.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testpeers
{

PeerStream::PeerStream(int fd, Clock::time_point deadline, int stopFd)
    : m_fd(fd), m_deadline(deadline), m_stopFd(stopFd)
{
}

// The descriptor stays open: SSL_set_fd attaches it without taking it over, so closing it is left
// to its owner.
PeerStream::~PeerStream()
{
    if (m_ssl)
        SSL_free(m_ssl);
}

bool PeerStream::Wait(short events)
{
    for (;;)
    {
        // Worked out anew each round, so that an interrupted poll does not extend the deadline.
        // The cast cuts off fractions: with 0.7 ms left the result is 0 and the deadline counts as
        // passed.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
        if (left <= 0)
        {
            m_lastError = "peer deadline passed";
            return false;
        }
        pollfd entries[2] = {{m_fd, events, 0}, {m_stopFd, POLLIN, 0}};
        int rc = ::poll(entries, m_stopFd >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0)
        {
            m_lastError = std::string("poll: ") + std::strerror(errno);
            return false;
        }
        // Looked at before the socket, so a stop wins even when data is ready as well.
        if (m_stopFd >= 0 && entries[1].revents)
        {
            m_lastError = "peer stopped";
            return false;
        }
        // A hang-up or socket error also counts as ready; the caller's next read or write then
        // reports it. With rc 0 the loop goes back to the deadline check.
        if (rc > 0)
            return true;
    }
}

bool PeerStream::StartTls(SSL_CTX* ctx)
{
    m_ssl = SSL_new(ctx);
    if (!m_ssl || SSL_set_fd(m_ssl, m_fd) != 1)
    {
        m_lastError = "SSL_new/SSL_set_fd failed";
        return false;
    }
    return Handshake(SSL_accept);
}

bool PeerStream::Handshake(int (*step)(SSL*))
{
    for (;;)
    {
        // SSL_get_error also looks at this thread's error queue, so an entry left by an earlier
        // call would make a mere wait look like a failure.
        ERR_clear_error();
        const int rc = step(m_ssl);
        if (rc == 1)
            return true;
        const int error = SSL_get_error(m_ssl, rc);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
        {
            if (!Wait(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT))
                return false;
            continue;
        }
        char text[256] = "handshake failed";
        if (unsigned long code = ERR_get_error())
            ERR_error_string_n(code, text, sizeof text);
        m_lastError = text;
        ERR_clear_error();
        return false;
    }
}

long PeerStream::ReadSome(void* buffer, std::size_t n)
{
    // SSL_read takes an int, so a larger request is cut to INT_MAX; callers must expect fewer
    // bytes than they asked for anyway.
    const int count = static_cast<int>(std::min<std::size_t>(n, INT_MAX));
    for (;;)
    {
        long got;
        if (m_ssl)
        {
            ERR_clear_error();
            int rc = SSL_read(m_ssl, buffer, count);
            if (rc > 0)
                got = rc;
            else
            {
                int error = SSL_get_error(m_ssl, rc);
                if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
                {
                    // The direction comes from OpenSSL, not from the call: a read may have to send
                    // first, for instance during a renegotiation.
                    if (!Wait(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT))
                        return -1;
                    continue;
                }
                ERR_clear_error();
                // The other side sent close_notify. Other endings give -1, so that a stream cut
                // short is not taken for a finished one.
                if (error == SSL_ERROR_ZERO_RETURN)
                    return 0;
                m_lastError = "SSL_read error " + std::to_string(error);
                return -1;
            }
        }
        else
        {
            got = ::recv(m_fd, buffer, static_cast<std::size_t>(count), MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            {
                if (!Wait(POLLIN))
                    return -1;
                continue;
            }
            if (got < 0)
            {
                m_lastError = std::string("recv: ") + std::strerror(errno);
                return -1;
            }
            if (got == 0)
                return 0;
        }
        if (m_recording)
            m_received.append(static_cast<const char*>(buffer), static_cast<std::size_t>(got));
        m_bytesRead += static_cast<std::size_t>(got);
        return got;
    }
}

// Asks again until n bytes are there. On a time-out or error the reason from ReadSome stays; an
// early end is described by its position, as in "end of stream after 3 of 4 bytes".
bool PeerStream::ReadExact(void* buffer, std::size_t n)
{
    auto* bytes = static_cast<char*>(buffer);
    for (std::size_t done = 0; done < n;)
    {
        long got = ReadSome(bytes + done, n - done);
        if (got <= 0)
        {
            if (got == 0)
                m_lastError = "end of stream after " + std::to_string(done) + " of " + std::to_string(n) + " bytes";
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool PeerStream::ReadU32(std::uint32_t& value)
{
    unsigned char bytes[4];
    if (!ReadExact(bytes, 4))
        return false;
    // The bytes 01 02 00 00 give 1 + 2 * 256 = 513 on any host. The casts come before the shifts,
    // so that a high top byte is not shifted into the sign of an int.
    value = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
            std::uint32_t(bytes[3]) << 24;
    return true;
}

bool PeerStream::ReadU64(std::uint64_t& value)
{
    std::uint32_t low, high;
    if (!ReadU32(low) || !ReadU32(high))
        return false;
    value = std::uint64_t(high) << 32 | low;
    return true;
}

// What arrived before an error is still returned. When the cap is reached the loop ends without
// another read, so atEnd stays false even if the stream ends exactly there.
std::string PeerStream::ReadToEnd(std::size_t cap, bool* atEnd)
{
    std::string bytes;
    char buffer[16384];
    if (atEnd)
        *atEnd = false;
    while (bytes.size() < cap)
    {
        long got = ReadSome(buffer, std::min(sizeof buffer, cap - bytes.size()));
        if (got == 0 && atEnd)
            *atEnd = true;
        if (got <= 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

int PeerStream::PeekFirstByte(std::chrono::milliseconds limit)
{
    const auto saved = m_deadline;
    // Wait knows only m_deadline, so it is shortened for this one call and put back below; a limit
    // beyond the deadline changes nothing.
    m_deadline = std::min(m_deadline, Clock::now() + limit);
    int result = -1;
    if (Wait(POLLIN))
    {
        unsigned char byte;
        // Looks at the raw socket beneath any TLS, and MSG_PEEK leaves the byte for the handshake
        // or read that follows. A closed connection gives 0 here and so -1 as the result.
        if (::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1)
            result = byte;
    }
    m_deadline = saved;
    return result;
}

void PeerStream::Idle(std::chrono::milliseconds limit)
{
    const auto until = std::min(m_deadline, Clock::now() + limit);
    for (;;)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0)
            return;
        // The connection itself is not polled, so arriving data does not end the idling. Without a
        // stop descriptor, poll gets no entries and just sleeps.
        pollfd entry{m_stopFd, POLLIN, 0};
        if (::poll(&entry, m_stopFd >= 0 ? 1 : 0, static_cast<int>(std::min<long long>(left, INT_MAX))) > 0)
            return;
    }
}

bool PeerStream::WriteAll(const void* data, std::size_t n)
{
    const auto* bytes = static_cast<const char*>(data);
    for (std::size_t done = 0; done < n;)
    {
        const std::size_t count = std::min<std::size_t>(n - done, INT_MAX);
        if (m_ssl)
        {
            ERR_clear_error();
            // After a wait, done and count are unchanged, so the call is repeated with the same
            // pointer and length, as OpenSSL by default demands of a retried write.
            int rc = SSL_write(m_ssl, bytes + done, static_cast<int>(count));
            if (rc > 0)
            {
                done += static_cast<std::size_t>(rc);
                continue;
            }
            int error = SSL_get_error(m_ssl, rc);
            if ((error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) &&
                Wait(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT))
                continue;
            ERR_clear_error();
            m_lastError = "SSL_write error " + std::to_string(error);
            return false;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE result; otherwise
        // SIGPIPE would by default end the process.
        ssize_t sent = ::send(m_fd, bytes + done, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0)
        {
            done += static_cast<std::size_t>(sent);
            continue;
        }
        if ((errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) && Wait(POLLOUT))
            continue;
        m_lastError = std::string("send: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool PeerStream::WriteU32(std::uint32_t value)
{
    const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    return WriteAll(bytes, 4);
}

bool PeerStream::SendKeyUpdate(bool askForOne)
{
    // This only schedules the update; SSL_do_handshake below sends it. OpenSSL refuses it unless
    // the connection runs TLS 1.3.
    if (!m_ssl || SSL_key_update(m_ssl, askForOne ? SSL_KEY_UPDATE_REQUESTED : SSL_KEY_UPDATE_NOT_REQUESTED) != 1)
    {
        m_lastError = "SSL_key_update failed";
        return false;
    }
    return Handshake(SSL_do_handshake);
}

bool PeerStream::Renegotiate()
{
    // A server's renegotiation request goes out at once; the client's new handshake arrives with what it sends next.
    if (!m_ssl || SSL_renegotiate(m_ssl) != 1)
    {
        m_lastError = "SSL_renegotiate failed";
        return false;
    }
    return Handshake(SSL_do_handshake);
}

bool PeerStream::RenegotiationPending() const
{
    return m_ssl && SSL_renegotiate_pending(m_ssl) == 1;
}

void PeerStream::ResetOnClose()
{
    // Lingering for zero seconds makes close drop unsent data and send RST. Nothing happens yet:
    // the reset comes when the descriptor's owner closes it.
    linger value{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &value, sizeof value);
}

void PeerStream::CloseSend()
{
    if (m_ssl)
    {
        // One call sends close_notify without waiting for the other side's. Its result does not
        // matter here, but errors it queued must not reach a later call.
        SSL_shutdown(m_ssl);
        ERR_clear_error();
    }
    else
        ::shutdown(m_fd, SHUT_WR);
}

} // namespace testpeers
