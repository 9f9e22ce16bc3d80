#pragma once
// Blocking IPv4 stream sockets whose every wait is bounded, and whose every failure raises
// CBlockingSocketException. The descriptor itself is non-blocking: each operation waits with poll() for at most
// its time-out and then makes one non-blocking call, so a stalled peer can never hold a thread for longer.
//
//   CBlockingSocket sock;
//   sock.Create(SOCK_STREAM);
//   sock.Connect(CBlockingSocket::GetHostByName("127.0.0.1", 33336));
//   sock.Write(head, sizeof head, SocketTimeoutSeconds);
//   sock._Read(&reply, 4, SocketTimeoutSeconds);

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/format.hpp>

#include "common/KovaException.h"

namespace brelam::kova
{

// The time-out of every socket wait, in seconds. Every socket takes it when it is built and every caller passes
// it to _Read, Write, Send and Receive; a setting (or a test) may change it before the sockets are made.
constexpr int DefaultSocketTimeoutSeconds = 300;
inline std::atomic<int> SocketTimeoutSeconds{DefaultSocketTimeoutSeconds};

// The name of a Windows Sockets error constant without its leading "WSA" ("ETIMEDOUT" for 10060), "UNKNOWN" for
// any other code. Kept so that codes logged by older installations can still be read.
std::string WsaErrorName(int code);

// The name of an errno value ("ECONNRESET"), "UNKNOWN" when the C library has none.
std::string SocketErrorName(int code);

// One IPv4 socket address (AF_INET, port in network byte order).
class CSockAddr
{
public:
    CSockAddr();
    explicit CSockAddr(const sockaddr_in& address) : m_address(address) {}
    // dottedIp must be a dotted IPv4 address; port in host byte order.
    CSockAddr(const std::string& dottedIp, std::uint16_t port);

    std::string ToDottedIp() const;
    std::uint16_t Port() const; // host byte order

    const sockaddr* Data() const { return reinterpret_cast<const sockaddr*>(&m_address); }
    sockaddr* Data() { return reinterpret_cast<sockaddr*>(&m_address); }
    static constexpr socklen_t Size() { return sizeof(sockaddr_in); }
    const sockaddr_in& In() const { return m_address; }

private:
    sockaddr_in m_address;
};

// A socket failure. The message is the given text, followed by ": " and the error's name when the error code
// (errno at construction unless given) is non-zero.
class CBlockingSocketException : public kovaexception_t
{
public:
    explicit CBlockingSocketException(const std::string& message, int error = errno);
    explicit CBlockingSocketException(const char* message, int error = errno)
        : CBlockingSocketException(std::string(message), error)
    {
    }
    explicit CBlockingSocketException(const boost::format& message, int error = errno)
        : CBlockingSocketException(message.str(), error)
    {
    }

    int error() const { return m_error; }

private:
    int m_error;
};

class CBlockingSocket
{
public:
    static constexpr std::uint64_t SliceSize = 0x100000; // _Read and Write move at most 1 MiB per loop
    static constexpr int BufferSize = 0x100000;          // SO_RCVBUF and SO_SNDBUF

    CBlockingSocket();
    virtual ~CBlockingSocket();
    CBlockingSocket(const CBlockingSocket&) = delete;
    CBlockingSocket& operator=(const CBlockingSocket&) = delete;

    virtual void Create(int type = SOCK_STREAM);
    // Connects, waiting at most the socket's send time-out for the peer to answer.
    virtual void Connect(const CSockAddr& address);
    // Accepts one connection on a listening socket into a socket made by NewSocket; empty when interrupted.
    virtual std::shared_ptr<CBlockingSocket> Accept(CSockAddr& address);
    // Accepts into target's handle: 1 accepted, 0 interrupted.
    virtual int Accept(CBlockingSocket& target, CSockAddr& address);
    virtual std::shared_ptr<CBlockingSocket> NewSocket();
    // One send of up to n bytes after waiting at most timeoutSeconds for room; the count taken.
    virtual std::uint64_t Send(const void* data, std::uint64_t n, int timeoutSeconds);
    // One receive of up to n bytes after waiting at most timeoutSeconds for data; never 0.
    virtual int Receive(void* buffer, int n, int timeoutSeconds, int flags = 0);

    // Exactly n bytes, or an exception; the time-out bounds each wait, not the whole read.
    std::uint64_t _Read(void* buffer, std::uint64_t n, int timeoutSeconds);
    // All n bytes, or an exception naming how far it got.
    std::uint64_t Write(const void* data, std::uint64_t n, int timeoutSeconds);
    // Waits (at most the send time-out) until the socket can take more bytes.
    void Flush();

    static CSockAddr GetHostByName(const char* host, std::uint16_t port);
    // Sends head (totalLength minus the file's size bytes) and then the whole file; 1 on success.
    int SendFile(const std::string& path, const void* head, std::int64_t totalLength, bool useStdio);
    // False only when the peer has closed the connection and nothing is left to read.
    bool IsConnected();

    // What the peer has done to the connection, after waiting at most waitMilliseconds for it to act. Bytes it
    // sent are taken and dropped: the callers ask this only where the protocol has the peer send nothing.
    enum class PeerState
    {
        Open,      // nothing arrived
        Closed,    // an orderly end: FIN, or for TLS close_notify
        Reset,     // the connection was reset (or failed)
        Unexpected // the peer sent bytes
    };
    virtual PeerState CheckPeer(int waitMilliseconds);
    // Ends our sending side: plain TCP sends its FIN, TLS its close_notify.
    virtual void CloseSending();
    // Bytes written that the peer's system has not acknowledged yet (0 once a reset emptied the queue).
    std::uint64_t UnacknowledgedBytes() const;
    // The connection's smoothed round-trip time as the system measures it.
    std::chrono::microseconds RoundTripTime() const;
    // True once a reset has ended the connection.
    bool ResetArrived() const;
    static std::string SockAddrToString(const CSockAddr& address);

    // For listening sockets (tests and tools; the importer itself only connects).
    void Bind(const CSockAddr& address);
    void Listen(int backlog = 8);
    CSockAddr GetSockName() const;

    int Handle() const { return m_hSocket; }
    bool IsValid() const { return m_hSocket >= 0; }
    int SendTimeout() const { return m_sendTimeout; }
    int ReceiveTimeout() const { return m_receiveTimeout; }

protected:
    // Waits for the events on the handle; false on time-out. Raises on a failed poll.
    bool WaitFor(short events, int timeoutMilliseconds, const char* what) const;
    // The same wait bounded by a deadline, for operations that make several waits within one time-out.
    bool WaitUntil(short events, std::chrono::steady_clock::time_point deadline, const char* what) const;
    // The first step of CheckPeer: waits at most waitMilliseconds for the peer to act. Open when it did nothing,
    // Reset when the connection failed; nothing when there is something to read (bytes or the end of the stream).
    std::optional<PeerState> PollPeer(int waitMilliseconds) const;
    void Close() noexcept;
    // The plain TCP connect, also used by the TLS socket before its handshake.
    void ConnectPlain(const CSockAddr& address);
    void AdoptHandle(int handle);
    // Whether SendFile may hand the file to the kernel (false where bytes must pass through the socket's own Send).
    virtual bool CanSendFileDirectly() const;

    int m_hSocket = -1;
    int m_sendTimeout;
    int m_receiveTimeout;
};

// Sets SO_RCVTIMEO on one handle for a bounded wait and clears it again when it goes.
class TempSockTimeout
{
public:
    explicit TempSockTimeout(int handle) : m_handle(handle) {}
    ~TempSockTimeout();
    TempSockTimeout(const TempSockTimeout&) = delete;
    TempSockTimeout& operator=(const TempSockTimeout&) = delete;

    void doSetSockOpt(double seconds);

private:
    int m_handle;
    bool m_set = false;
};

} // namespace brelam::kova
