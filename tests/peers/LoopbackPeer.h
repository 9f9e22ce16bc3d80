#pragma once
// A listening socket on 127.0.0.1, port 0, served on a thread of its own. Each accepted connection goes to the
// handler, one after the other (or each on a thread of its own, as a server that serves several clients at once),
// as a PeerStream whose every wait ends at the peer's deadline or when the peer is
// stopped, or earlier at the connection limit when one is given. The thread ends after maxConnections, at the
// deadline, or at Stop(); the destructor stops and joins.
//
//   testpeers::LoopbackPeer peer([](testpeers::PeerStream& s, int) { s.WriteAll("hello", 5); });
//   client.Connect(CSockAddr("127.0.0.1", peer.port()));

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/PeerStream.h"

namespace testpeers
{

class LoopbackPeer
{
public:
    using Handler = std::function<void(PeerStream& stream, int connectionIndex)>;
    enum class Serving
    {
        OneAtATime,
        Concurrently // the handler then runs on several threads at once
    };

    explicit LoopbackPeer(Handler handler, int maxConnections = 1,
                          std::chrono::milliseconds lifetime = std::chrono::seconds(20),
                          std::chrono::milliseconds connectionLimit = std::chrono::milliseconds::zero(),
                          Serving serving = Serving::OneAtATime);
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    std::uint16_t port() const { return m_port; }
    int connections() const { return m_connections; }
    // Waits (bounded) until every connection was handled or the thread ended; true when it ended.
    bool WaitDone(std::chrono::milliseconds limit = std::chrono::seconds(15));
    void Stop();
    // What the handlers threw, one text each.
    std::vector<std::string> errors() const;

private:
    void Run(Handler handler, int maxConnections);
    void Serve(const Handler& handler, int fd, int index);

    int m_listenFd = -1;
    int m_stopPipe[2] = {-1, -1};
    std::uint16_t m_port = 0;
    std::chrono::steady_clock::time_point m_deadline;
    std::chrono::milliseconds m_connectionLimit; // zero: a connection may last until the deadline
    const Serving m_mode;
    std::atomic<int> m_connections{0};
    std::atomic<bool> m_done{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_errors;
    int m_servingNow = 0; // connections served on threads of their own (under m_mutex)
    std::condition_variable m_served;
    std::thread m_thread;
};

} // namespace testpeers
