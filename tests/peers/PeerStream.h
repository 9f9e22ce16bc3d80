#pragma once
// One accepted connection as the peers see it, plain or TLS. Every operation waits at most until the stream's
// deadline and gives up at once when the stop descriptor becomes readable; failures are results, not exceptions,
// so that a peer can record what it saw and end cleanly.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace testpeers
{

using Clock = std::chrono::steady_clock;

class PeerStream
{
public:
    PeerStream(int fd, Clock::time_point deadline, int stopFd);
    ~PeerStream();
    PeerStream(const PeerStream&) = delete;
    PeerStream& operator=(const PeerStream&) = delete;

    // Runs the TLS server handshake on the connection with ctx; false when it failed (the reason in lastError).
    bool StartTls(SSL_CTX* ctx);
    bool IsTls() const { return m_ssl != nullptr; }

    // Up to n bytes; 0 at the end of the stream, -1 on error, time-out or stop.
    long ReadSome(void* buffer, std::size_t n);
    bool ReadExact(void* buffer, std::size_t n);
    bool ReadU32(std::uint32_t& value); // little-endian
    bool ReadU64(std::uint64_t& value); // little-endian
    // Everything until the end of the stream (at most cap bytes); atEnd tells whether the end was reached.
    std::string ReadToEnd(std::size_t cap, bool* atEnd = nullptr);
    // Waits until the peer sends its first byte, without taking it; -1 when none arrives by the limit.
    int PeekFirstByte(std::chrono::milliseconds limit);
    // Reads nothing and sends nothing until the limit, the deadline or a stop: a stalled peer.
    void Idle(std::chrono::milliseconds limit);
    bool WriteAll(const void* data, std::size_t n);
    bool WriteU32(std::uint32_t value); // little-endian
    // TLS messages that carry no application data, sent at once: a key update (TLS 1.3), asking the peer for one
    // back or not, and a renegotiation (TLS 1.2; the new handshake completes while the stream is read on).
    bool SendKeyUpdate(bool askForOne);
    bool Renegotiate();
    bool RenegotiationPending() const;
    // The connection ends with a reset (RST) instead of an orderly close.
    void ResetOnClose();
    // TLS: sends close_notify. Plain: shuts the sending side down.
    void CloseSend();

    // The raw application bytes read so far (TLS: after decryption).
    const std::string& received() const { return m_received; }
    std::size_t bytesRead() const { return m_bytesRead; }
    const std::string& lastError() const { return m_lastError; }
    int fd() const { return m_fd; }
    void SetRecording(bool on) { m_recording = on; }

private:
    bool Wait(short events);
    bool Handshake(int (*step)(SSL*)); // SSL_accept or SSL_do_handshake until done

    int m_fd;
    Clock::time_point m_deadline;
    int m_stopFd;
    SSL* m_ssl = nullptr;
    std::string m_received;
    std::size_t m_bytesRead = 0;
    bool m_recording = true;
    std::string m_lastError;
};

} // namespace testpeers
