#pragma once
// A FIFO for tests of readers that must never wait on one. Whoever is still blocked opening or reading it when the
// object goes is let go (a writer opens and closes it), so that a reader that does block fails its test instead of
// hanging the test binary.
//
//   testsupport::Fifo fifo(folder / "pipe.dcm");
//   EXPECT_TRUE(testsupport::ReturnsWithin(std::chrono::seconds(5), fifo, [&] { Read(fifo.path()); }));

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport
{

class Fifo
{
public:
    explicit Fifo(std::filesystem::path path) : m_path(std::move(path))
    {
        std::filesystem::create_directories(m_path.parent_path());
        ::mkfifo(m_path.c_str(), 0600);
    }
    ~Fifo() { LetReadersGo(); }
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;

    std::string path() const { return m_path.string(); }

    // A writer that comes and goes: a reader blocked in open() returns, and its reads then see the end.
    void LetReadersGo() const
    {
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }

private:
    std::filesystem::path m_path;
};

// Runs call on a thread of its own; true when it returned within the limit. A call still blocked then is let go
// through the FIFO and waited for, and the result is false.
inline bool ReturnsWithin(std::chrono::seconds limit, const Fifo& fifo, const std::function<void()>& call)
{
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(limit) == std::future_status::ready)
        return true;
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        fifo.LetReadersGo();
    return false;
}

} // namespace testsupport
