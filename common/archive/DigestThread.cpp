/*
 * Passes chunks through a ring of equal buffers to a worker that hashes them in order. The caller
 * alternates Take and Hash, then calls Final. One mutex guards the queue and the flags, but not
 * the hashing itself.
 */
#include "common/archive/DigestThread.h"

#include <algorithm>

namespace brelam::kova
{

// At least two slots are kept. The worker is the last member, so it starts when everything it uses
// exists.
DigestThread::DigestThread(int type, std::size_t chunkSize, std::size_t slots)
    : m_digest(type), m_chunkSize(chunkSize), m_buffers(chunkSize * std::max<std::size_t>(slots, 2)),
      m_slots(std::max<std::size_t>(slots, 2)), m_worker([this] { Work(); })
{
}

DigestThread::~DigestThread()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
    }
    m_changed.notify_all();
    m_worker.join();
}

void DigestThread::Work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true)
    {
        // Closing does not drop queued chunks: the worker returns only once the queue is empty.
        m_changed.wait(lock, [this] { return m_closing || !m_queue.empty(); });
        if (m_queue.empty())
            return;
        const auto [slot, count] = m_queue.front();
        lock.unlock();
        std::exception_ptr failure;
        try
        {
            m_digest.update(m_buffers.data() + slot * m_chunkSize, count);
        }
        catch (...)
        {
            failure = std::current_exception();
        }
        lock.lock();
        // Removed only after hashing, so that Take does not give out a slot still being read and
        // an empty queue tells Final that the last update is done.
        m_queue.pop_front();
        if (failure && !m_failure)
            m_failure = failure;
        m_changed.notify_all();
    }
}

void DigestThread::ThrowFailure()
{
    if (m_failure)
        std::rethrow_exception(m_failure);
}

std::uint8_t* DigestThread::Take()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_queue.size() < m_slots || m_failure; });
    ThrowFailure();
    return m_buffers.data() + m_next * m_chunkSize;
}

void DigestThread::Hash(std::size_t count)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.emplace_back(m_next, std::min(count, m_chunkSize));
        m_next = (m_next + 1) % m_slots;
    }
    m_changed.notify_all();
}

std::vector<std::uint8_t> DigestThread::Final()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_queue.empty(); });
    ThrowFailure();
    return m_digest.final();
}

} // namespace brelam::kova
