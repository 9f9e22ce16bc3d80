/*
 * Wraps an IPv4 TCP socket that is non-blocking underneath and made to look blocking: operations
 * wait in poll up to a time limit and then make the system call. Create or Accept supplies the
 * handle, which the object owns until Close. _Read and Write loop over Receive and Send until all
 * bytes are moved, and SendFile adds a kernel-side copy on top of Write. Failures are mostly
 * raised as CBlockingSocketException.
 */
#include "common/network/BlockSock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include "common/KovaLog.h"

// An explicit error of 0 as the second argument keeps an error name out of the message; it is used
// where errno has nothing to say, as for timeouts.
#define SOCK_THROW(...) BOOST_THROW_EXCEPTION(::brelam::kova::CBlockingSocketException(__VA_ARGS__))

namespace brelam::kova
{

namespace
{

using Clock = std::chrono::steady_clock;

int ToMilliseconds(int seconds)
{
    // Saturates instead of overflowing: 2147483 seconds still multiply to 2147483000, anything
    // above becomes INT_MAX.
    return seconds <= 0 ? 0 : (seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000);
}

// The resolver's failures, named as the Windows resolver names them.
const char* ResolverErrorName(int code)
{
    switch (code)
    {
    case EAI_NONAME:
        return "HOST_NOT_FOUND";
    case EAI_AGAIN:
        return "TRY_AGAIN";
    case EAI_FAIL:
        return "NO_RECOVERY";
#ifdef EAI_NODATA
    case EAI_NODATA:
        return "NO_DATA";
#endif
    default:
        return "UNKNOWN";
    }
}

// Closes a file descriptor when it goes.
struct FdCloser
{
    int fd;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

// ---- CSockAddr ----

CSockAddr::CSockAddr() : m_address{}
{
    m_address.sin_family = AF_INET;
}

CSockAddr::CSockAddr(const std::string& dottedIp, std::uint16_t port) : CSockAddr()
{
    // inet_pton gives 1 only for a valid dotted address. It takes no host names; those go through
    // GetHostByName.
    if (inet_pton(AF_INET, dottedIp.c_str(), &m_address.sin_addr) != 1)
        SOCK_THROW("not an IPv4 address: " + dottedIp, 0);
    m_address.sin_port = htons(port);
}

std::string CSockAddr::ToDottedIp() const
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &m_address.sin_addr, text, sizeof text);
    return text;
}

std::uint16_t CSockAddr::Port() const
{
    return ntohs(m_address.sin_port);
}

// ---- CBlockingSocketException ----

CBlockingSocketException::CBlockingSocketException(const std::string& message, int error)
    : kovaexception_t(error != 0 ? message + ": " + SocketErrorName(error) : message), m_error(error)
{
}

// ---- CBlockingSocket ----

CBlockingSocket::CBlockingSocket() : m_sendTimeout(SocketTimeoutSeconds), m_receiveTimeout(SocketTimeoutSeconds) {}

CBlockingSocket::~CBlockingSocket()
{
    Close();
}

void CBlockingSocket::Close() noexcept
{
    // Resetting the handle to -1 makes a second Close do nothing, which matters because the kernel
    // may already have given the number to another file. shutdown ends the connection even if a
    // duplicate of the descriptor is still open.
    if (m_hSocket >= 0)
    {
        ::shutdown(m_hSocket, SHUT_RDWR);
        ::close(m_hSocket);
        m_hSocket = -1;
    }
}

void CBlockingSocket::AdoptHandle(int handle)
{
    // The previous handle is closed first; from here on this object owns the new one.
    Close();
    m_hSocket = handle;
}

void CBlockingSocket::Create(int type)
{
    int handle = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (handle < 0)
        SOCK_THROW("Create");
    // Adopted before the options are set, so that a throw below leaves the handle with the object,
    // which closes it.
    AdoptHandle(handle);
    // The buffer sizes are set before connecting or listening because TCP settles its window
    // scaling during the handshake.
    int size = BufferSize;
    if (::setsockopt(m_hSocket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0)
        SOCK_THROW("RcvBuf Set");
    if (::setsockopt(m_hSocket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0)
        SOCK_THROW("SndBuf Set");
    int on = 1;
    if (::setsockopt(m_hSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        LogMessage("WARNING: UnableTo Set Socket to ReuseAddr");
}

bool CBlockingSocket::WaitFor(short events, int timeoutMilliseconds, const char* what) const
{
    return WaitUntil(events, Clock::now() + std::chrono::milliseconds(timeoutMilliseconds), what);
}

bool CBlockingSocket::WaitUntil(short events, Clock::time_point deadline, const char* what) const
{
    // The remaining time is computed anew on each round, so interrupting signals cannot stretch
    // the wait. A deadline already past still gets one poll with timeout 0. A true result may also
    // mean an error or hang-up on the socket; the caller's next system call then reports it.
    for (;;)
    {
        pollfd entry{m_hSocket, events, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        int rc = ::poll(&entry, 1, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
        if (rc > 0)
            return true;
        if (rc == 0)
            return false;
        if (errno != EINTR)
            SOCK_THROW(what);
    }
}

void CBlockingSocket::ConnectPlain(const CSockAddr& address)
{
    int error = 0;
    if (m_hSocket < 0)
        error = EBADF;
    else if (::connect(m_hSocket, address.Data(), address.Size()) != 0)
    {
        error = errno;
        // A non-blocking connect normally ends up here. After EINTR the attempt also goes on in
        // the background, so it is waited for rather than started again.
        if (error == EINPROGRESS || error == EINTR)
        {
            if (!WaitFor(POLLOUT, ToMilliseconds(m_sendTimeout), "Connect"))
                error = ETIMEDOUT;
            else
            {
                // Writability only says that the attempt is over. SO_ERROR holds its outcome and
                // replaces EINPROGRESS in error, with 0 for success.
                socklen_t length = sizeof error;
                if (::getsockopt(m_hSocket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                    error = errno;
            }
        }
    }
    if (error != 0)
        SOCK_THROW(boost::format("Connect failed to %s [%d]") % SockAddrToString(address) % error, error);
}

void CBlockingSocket::Connect(const CSockAddr& address)
{
    ConnectPlain(address);
}

std::shared_ptr<CBlockingSocket> CBlockingSocket::Accept(CSockAddr& address)
{
    auto socket = NewSocket();
    // A wait that succeeds but is followed by an interrupted accept gives an empty pointer, not an
    // exception; callers have to check for it and may call again.
    if (Accept(*socket, address) == 0)
        return {};
    return socket;
}

int CBlockingSocket::Accept(CBlockingSocket& target, CSockAddr& address)
{
    if (!WaitFor(POLLIN, ToMilliseconds(m_receiveTimeout), "Accept"))
        SOCK_THROW("Accept", ETIMEDOUT);
    socklen_t length = CSockAddr::Size();
    // The flags are passed here because on Linux an accepted socket does not inherit non-blocking
    // mode from the listening one.
    int handle = ::accept4(m_hSocket, address.Data(), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (handle < 0)
    {
        if (errno == EINTR)
            return 0;
        SOCK_THROW("Accept");
    }
    target.AdoptHandle(handle);
    return 1;
}

std::shared_ptr<CBlockingSocket> CBlockingSocket::NewSocket()
{
    return std::make_shared<CBlockingSocket>();
}

bool CBlockingSocket::IsConnected()
{
    pollfd entry{m_hSocket, POLLIN, 0};
    // Nothing to read and no hang-up counts as connected.
    if (::poll(&entry, 1, 0) <= 0 || !(entry.revents & (POLLIN | POLLHUP)))
        return true;
    char byte;
    // Peeking leaves the data for the next Receive. Only a result of 0, the peer's orderly end,
    // means disconnected; an error still counts as connected and shows up in the following call.
    return ::recv(m_hSocket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 0;
}

std::optional<CBlockingSocket::PeerState> CBlockingSocket::PollPeer(int waitMilliseconds) const
{
    // POLLRDHUP also wakes the poll when the peer has closed just its sending side.
    pollfd entry{m_hSocket, POLLIN | POLLRDHUP, 0};
    if (::poll(&entry, 1, std::max(waitMilliseconds, 0)) <= 0)
        return PeerState::Open;
    if (entry.revents & (POLLERR | POLLNVAL))
        return PeerState::Reset;
    // Something is readable or the peer has finished sending; only a read can tell which, and that
    // is left to the caller.
    return std::nullopt;
}

CBlockingSocket::PeerState CBlockingSocket::CheckPeer(int waitMilliseconds)
{
    if (const std::optional<PeerState> state = PollPeer(waitMilliseconds))
        return *state;
    // Unlike IsConnected this takes the bytes off the socket, up to 4096 of them, so it belongs
    // only where the peer is not expected to send anything.
    char scratch[4096];
    const ssize_t got = ::recv(m_hSocket, scratch, sizeof scratch, MSG_DONTWAIT);
    if (got > 0)
        return PeerState::Unexpected;
    if (got == 0)
        return PeerState::Closed;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? PeerState::Open : PeerState::Reset;
}

void CBlockingSocket::CloseSending()
{
    // Closes one direction only: the peer sees the end of the data, while its answer can still be
    // received.
    if (::shutdown(m_hSocket, SHUT_WR) != 0)
        SOCK_THROW("shutdown(SHUT_WR)");
}

std::uint64_t CBlockingSocket::UnacknowledgedBytes() const
{
    // SIOCOUTQ counts the bytes in the send queue that the peer's TCP has not acknowledged,
    // including those not sent yet.
    int queued = 0;
    if (::ioctl(m_hSocket, SIOCOUTQ, &queued) != 0)
        SOCK_THROW("ioctl(SIOCOUTQ)");
    return static_cast<std::uint64_t>(std::max(queued, 0));
}

std::chrono::microseconds CBlockingSocket::RoundTripTime() const
{
    tcp_info info{};
    socklen_t length = sizeof info;
    // A failure gives 0 instead of an exception, so 0 means unknown. The kernel reports its
    // smoothed estimate in microseconds.
    if (::getsockopt(m_hSocket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return std::chrono::microseconds(0);
    return std::chrono::microseconds(info.tcpi_rtt);
}

bool CBlockingSocket::ResetArrived() const
{
    // No events are requested because poll reports errors regardless, and pending data is neither
    // read nor able to wake it.
    pollfd entry{m_hSocket, 0, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLERR | POLLNVAL));
}

std::uint64_t CBlockingSocket::Send(const void* data, std::uint64_t n, int timeoutSeconds)
{
    if (m_hSocket <= 0 || !IsConnected())
        SOCK_THROW("Send: ENOTSOCK", 0);
    // One deadline covers the whole call, however often the loop goes round.
    const auto deadline = Clock::now() + std::chrono::seconds(std::max(timeoutSeconds, 0));
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(n, INT_MAX));
    for (;;)
    {
        if (!WaitUntil(POLLOUT, deadline, "Send"))
            SOCK_THROW("Send timeout", 0);
        // MSG_NOSIGNAL turns a broken connection into an EPIPE error instead of a SIGPIPE that
        // would end the process. The call may take fewer than n bytes; Write loops for the rest.
        ssize_t sent = ::send(m_hSocket, data, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0)
            return static_cast<std::uint64_t>(sent);
        int error = errno;
        if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR)
            SOCK_THROW(boost::format("Send [%ld of %ld] [%d]") % -1L % n % error, error);
    }
}

int CBlockingSocket::Receive(void* buffer, int n, int timeoutSeconds, int flags)
{
    if (m_hSocket <= 0 || !IsConnected())
        SOCK_THROW("Receive - Socket has been closed", 0);
    const auto deadline = Clock::now() + std::chrono::seconds(std::max(timeoutSeconds, 0));
    for (;;)
    {
        if (!WaitUntil(POLLIN, deadline, "Receive"))
            SOCK_THROW("Receive timeout", 0);
        ssize_t got = ::recv(m_hSocket, buffer, static_cast<std::size_t>(std::max(n, 0)), flags | MSG_DONTWAIT);
        if (got > 0)
            return static_cast<int>(got);
        // recv also returns 0 for a length of 0, so n has to be positive; _Read never asks for
        // less than one byte.
        if (got == 0)
            SOCK_THROW(boost::format("Receive(n=%1%): Connection Closed") % n, 0);
        int error = errno;
        if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR)
            SOCK_THROW(boost::format("Receive(n=%1%) - %2%") % n % error, error);
    }
}

std::uint64_t CBlockingSocket::_Read(void* buffer, std::uint64_t n, int timeoutSeconds)
{
    auto* bytes = static_cast<char*>(buffer);
    for (std::uint64_t done = 0; done < n;)
    {
        const std::uint64_t slice = std::min(SliceSize, n - done);
        // Each Receive starts a new timeout, so the limit applies to a silent peer and not to the
        // whole transfer. The cast to int relies on SliceSize fitting into one.
        for (std::uint64_t got = 0; got < slice;)
            got += static_cast<std::uint64_t>(
                Receive(bytes + done + got, static_cast<int>(slice - got), timeoutSeconds, 0));
        done += slice;
    }
    return n;
}

std::uint64_t CBlockingSocket::Write(const void* data, std::uint64_t n, int timeoutSeconds)
{
    const auto* bytes = static_cast<const char*>(data);
    for (std::uint64_t done = 0; done < n;)
    {
        const std::uint64_t slice = std::min(SliceSize, n - done);
        try
        {
            for (std::uint64_t sent = 0; sent < slice;)
                sent += Send(bytes + done + sent, slice - sent, timeoutSeconds);
        }
        catch (const CBlockingSocketException& e)
        {
            // done counts finished slices, so bytes already sent from the failing slice are not in
            // the message.
            SOCK_THROW(boost::format("Write: %d of %d last %d [%s]") % done % n % 0 % e.what(), 0);
        }
        done += slice;
    }
    return n;
}

void CBlockingSocket::Flush()
{
    // Waits only until the send buffer has room again; it does not show that the peer has received
    // anything.
    if (!WaitFor(POLLOUT, ToMilliseconds(m_sendTimeout), "Flush"))
        SOCK_THROW("Flush", ETIMEDOUT);
}

CSockAddr CBlockingSocket::GetHostByName(const char* host, std::uint16_t port)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* results = nullptr;
    const std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host ? host : "", service.c_str(), &hints, &results);
    if (rc != 0 || !results)
    {
        if (results)
            ::freeaddrinfo(results);
        SOCK_THROW(std::string("GetAddrInfo: ") + ResolverErrorName(rc), 0);
    }
    // Only the first result is used, copied out before the list that owns it is freed.
    sockaddr_in address{};
    std::copy_n(reinterpret_cast<const char*>(results->ai_addr), sizeof address, reinterpret_cast<char*>(&address));
    ::freeaddrinfo(results);
    return CSockAddr(address);
}

std::string CBlockingSocket::SockAddrToString(const CSockAddr& address)
{
    char host[1025] = {};
    // A reverse lookup that may wait for the name service. A name found is returned without the
    // port; only the fallback adds it.
    if (::getnameinfo(address.Data(), CSockAddr::Size(), host, sizeof host, nullptr, 0, 0) == 0)
        return host;
    return (boost::format("%1%:%2%") % address.ToDottedIp() % address.Port()).str();
}

void CBlockingSocket::Bind(const CSockAddr& address)
{
    if (::bind(m_hSocket, address.Data(), CSockAddr::Size()) != 0)
        SOCK_THROW("Bind");
}

void CBlockingSocket::Listen(int backlog)
{
    if (::listen(m_hSocket, backlog) != 0)
        SOCK_THROW("Listen");
}

CSockAddr CBlockingSocket::GetSockName() const
{
    CSockAddr address;
    socklen_t length = CSockAddr::Size();
    if (::getsockname(m_hSocket, address.Data(), &length) != 0)
        SOCK_THROW("GetSockName");
    return address;
}

bool CBlockingSocket::CanSendFileDirectly() const
{
    return true;
}

int CBlockingSocket::SendFile(const std::string& path, const void* head, std::int64_t totalLength, bool useStdio)
{
    const std::uint64_t fileSize = std::filesystem::file_size(path);
    if (totalLength < 0 || static_cast<std::uint64_t>(totalLength) < fileSize)
        SOCK_THROW((boost::format("SendFile: length %d is shorter than the file [%s]") % totalLength % path), 0);
    // The total covers head and file: a total of 1100 with a file of 1000 bytes means 100 bytes
    // are read from head. A null head is accepted only when this is 0, and Write then never
    // touches the pointer.
    const std::uint64_t headLength = static_cast<std::uint64_t>(totalLength) - fileSize;
    if (!head && headLength != 0)
        SOCK_THROW(boost::format("SendFile: the file is not the size expected [%s]") % path, 0);

    if (useStdio || !CanSendFileDirectly())
    {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (!file)
            SOCK_THROW(boost::format("SendFile [fopen] [%d] [%s]") % errno % path);
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, std::fclose);
        // The whole file is read before anything goes out, so a short read never puts unfilled bytes on the wire.
        std::vector<char> buffer(fileSize);
        if (std::fread(buffer.data(), 1, buffer.size(), file) != buffer.size())
        {
            LogMessage("ERROR: Could Not Read Whole File [%s]", path.c_str());
            KOVA_THROW("Could Not Read Whole File [" + path + "]");
        }
        Write(head, headLength, SocketTimeoutSeconds);
        Write(buffer.data(), buffer.size(), SocketTimeoutSeconds);
        Flush();
        return 1;
    }

    try
    {
        // Closes the file on every way out of the block, exceptions included.
        FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
        if (file.fd < 0)
            SOCK_THROW(boost::format("SendFile [open] [%d] [%s]") % errno % path);
        ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        Write(head, headLength, SocketTimeoutSeconds);
        // sendfile moves offset forward itself, so the loop adds nothing. EAGAIN and EINTR leave
        // it unchanged and lead back to the wait.
        off_t offset = 0;
        while (static_cast<std::uint64_t>(offset) < fileSize)
        {
            if (!WaitFor(POLLOUT, ToMilliseconds(m_sendTimeout), "SendFile"))
                SOCK_THROW("Send timeout", 0);
            ssize_t sent = ::sendfile(m_hSocket, file.fd, &offset, fileSize - static_cast<std::uint64_t>(offset));
            // The size was taken at the start, so 0 here means the file has shrunk since; without
            // the throw the loop would never end.
            if (sent == 0)
                SOCK_THROW(boost::format("SendFile [sendfile] file ended early [%s]") % path, 0);
            if (sent < 0 && errno != EAGAIN && errno != EINTR)
                SOCK_THROW(boost::format("SendFile [sendfile] [%d] [%s]") % errno % path);
        }
        return 1;
    }
    catch (const CBlockingSocketException& e)
    {
        LogMessage("EXCEPTION: %s", e.what());
        throw;
    }
    catch (...)
    {
        // Only exceptions other than socket errors turn into the result 0, and only on this path;
        // the stdio path above lets them through.
        LogCurrentException();
        return 0;
    }
}

// ---- TempSockTimeout ----

void TempSockTimeout::doSetSockOpt(double seconds)
{
    const auto milliseconds = static_cast<std::uint32_t>(seconds * 1000);
    // 1.5 seconds become 1500 ms, hence 1 s and 500000 µs. Anything under a millisecond becomes 0,
    // which for SO_RCVTIMEO means no timeout.
    timeval value{static_cast<time_t>(milliseconds / 1000), static_cast<suseconds_t>((milliseconds % 1000) * 1000)};
    if (::setsockopt(m_handle, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0)
    {
        if (milliseconds != 0)
            SOCK_THROW(boost::format("setsockopt(SO_RCVTIMEO=%1%s) failed: %2%") % seconds % errno);
        LogFormat(boost::format("WARNING: setsockopt (clearing timeout) failed: %1%") % errno);
        return;
    }
    // Remembers whether a timeout is in force, so the destructor resets only what was really set.
    m_set = milliseconds != 0;
}

TempSockTimeout::~TempSockTimeout()
{
    if (m_set)
    {
        timeval zero{0, 0};
        // Only logged, since an exception leaving a destructor would end the program.
        if (::setsockopt(m_handle, SOL_SOCKET, SO_RCVTIMEO, &zero, sizeof zero) != 0)
            LogFormat(boost::format("WARNING: setsockopt (clearing timeout) failed: %1%") % errno);
    }
}

} // namespace brelam::kova
