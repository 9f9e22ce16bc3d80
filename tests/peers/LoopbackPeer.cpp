/*
 * Listens on a loopback port and runs a handler for each accepted connection, on its own thread or
 * on one more thread per connection. The constructor starts Run, which polls the listening socket
 * together with a stop pipe until the connection limit, the deadline or Stop ends it. Run then
 * waits for the connections still being served before it sets m_done. The destructor stops and
 * joins before it closes the descriptors, since the threads use them until then.
 */
#include "tests/peers/LoopbackPeer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testpeers
{

LoopbackPeer::LoopbackPeer(Handler handler, int maxConnections, std::chrono::milliseconds lifetime,
                           std::chrono::milliseconds connectionLimit, Serving serving)
    : m_deadline(Clock::now() + lifetime), m_connectionLimit(connectionLimit), m_mode(serving)
{
    if (::pipe2(m_stopPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname reads back. The socket listens
    // before the thread starts, so a client may connect as soon as the constructor returns.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listenFd, 16) != 0 || ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error(std::string("loopback listen failed: ") + std::strerror(errno));
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this, handler = std::move(handler), maxConnections] { Run(handler, maxConnections); });
}

LoopbackPeer::~LoopbackPeer()
{
    Stop();
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_listenFd);
    ::close(m_stopPipe[0]);
    ::close(m_stopPipe[1]);
}

void LoopbackPeer::Stop()
{
    const char byte = 1;
    // Run polls the pipe without reading it, so one byte is enough to end it even if it arrives
    // while a connection is being served.
    if (::write(m_stopPipe[1], &byte, 1) < 0)
    {
        // The pipe is only ever written once or twice; a failure leaves the deadline to end the thread.
    }
}

bool LoopbackPeer::WaitDone(std::chrono::milliseconds limit)
{
    const auto until = Clock::now() + limit;
    while (!m_done && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return m_done;
}

std::vector<std::string> LoopbackPeer::errors() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_errors;
}

void LoopbackPeer::Run(Handler handler, int maxConnections)
{
    for (int index = 0; index < maxConnections; ++index)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd entries[2] = {{m_listenFd, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        int rc = ::poll(entries, 2, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (rc < 0 && errno == EINTR)
        {
            // Stepping back cancels the loop's increment, so an interrupted poll does not use up
            // one of the allowed connections or skip an index.
            --index;
            continue;
        }
        // A poll result of 0 means the deadline has passed. A stop request wins over a connection
        // that is waiting at the same moment.
        if (rc <= 0 || entries[1].revents)
            break;
        // The client may have gone between poll and accept; the non-blocking socket then returns
        // an error instead of hanging.
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
        {
            --index;
            continue;
        }
        ++m_connections;
        if (m_mode == Serving::OneAtATime)
        {
            Serve(handler, fd, index);
            continue;
        }
        // A long-lived peer serves thousands of connections: each thread goes when its connection is served.
        {
            // The count rises before the thread starts; raised inside the thread, it could still
            // be 0 when Run reaches its final wait.
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_servingNow;
        }
        std::thread(
            [this, &handler, fd, index]
            {
                Serve(handler, fd, index);
                // Notifying under the lock matters: Run cannot wake and let the peer be destroyed
                // while m_served is still in use.
                std::lock_guard<std::mutex> lock(m_mutex);
                if (--m_servingNow == 0)
                    m_served.notify_all();
            })
            .detach();
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    // The detached threads hold a reference to Run's own handler parameter, so Run must not return
    // before the last of them is done.
    m_served.wait(lock, [this] { return m_servingNow == 0; });
    m_done = true;
}

void LoopbackPeer::Serve(const Handler& handler, int fd, int index)
{
    try
    {
        // A connection ends at the earlier of the two times: with 20 seconds of lifetime left, a
        // limit of 10 minutes changes nothing. A limit of 0 leaves only the deadline.
        const auto streamDeadline =
            m_connectionLimit.count() > 0 ? std::min(m_deadline, Clock::now() + m_connectionLimit) : m_deadline;
        PeerStream stream(fd, streamDeadline, m_stopPipe[0]);
        handler(stream, index);
    }
    catch (const std::exception& e)
    {
        // An exception leaving a thread would end the program, so it is kept as text for errors().
        // The stream is already destroyed here, before its descriptor is closed.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_errors.push_back(e.what());
    }
    ::close(fd);
}

} // namespace testpeers
