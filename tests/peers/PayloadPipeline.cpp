/*
 * Passes a byte stream from one filling thread to several consumer threads through a ring of
 * blocks. The filler asks Room for space and reports what it put there with Commit; a full block
 * is counted in m_handedOn, and each consumer thread counts its own progress in m_done. These
 * counters only grow, and their distance decides who waits: the filler when the slowest consumer
 * is a whole ring behind, a consumer when it has caught up. Room, Commit, Write and Finish belong
 * to one thread, since m_current is touched without the mutex.
 */
#include "tests/peers/PayloadPipeline.h"

#include <algorithm>
#include <cstring>

namespace testpeers
{

// At least two blocks, so that one can be filled while another is being consumed.
PayloadPipeline::PayloadPipeline(std::vector<Consumer> consumers, std::size_t blockSize, std::size_t blocks)
    : m_consumers(std::move(consumers)), m_blockSize(blockSize),
      m_blocks(std::max<std::size_t>(blocks, 2), std::vector<char>(blockSize)), m_filled(m_blocks.size(), 0),
      m_done(m_consumers.size(), 0)
{
    for (std::size_t consumer = 0; consumer < m_consumers.size(); ++consumer)
        m_threads.emplace_back([this, consumer] { Consume(consumer); });
}

PayloadPipeline::~PayloadPipeline()
{
    Finish();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

// Called with m_mutex held. With 5 blocks handed on and consumers done with 5 and 3, the result is
// 2; without consumers it is 0, so neither Room nor Finish waits.
std::size_t PayloadPipeline::OldestInUse() const
{
    std::uint64_t oldest = m_handedOn;
    for (std::uint64_t done : m_done)
        oldest = std::min(oldest, done);
    return static_cast<std::size_t>(m_handedOn - oldest);
}

std::pair<char*, std::size_t> PayloadPipeline::Room()
{
    if (!m_currentTaken)
    {
        // The block to fill next is free once every consumer is done with what it held before.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return OldestInUse() < m_blocks.size(); });
        m_currentTaken = true;
        m_current = 0;
    }
    std::vector<char>& block = m_blocks[m_handedOn % m_blocks.size()];
    return {block.data() + m_current, m_blockSize - m_current};
}

void PayloadPipeline::Commit(std::size_t count)
{
    m_current += count;
    if (m_current == m_blockSize)
        HandOn();
}

void PayloadPipeline::Write(const char* bytes, std::size_t count)
{
    while (count > 0)
    {
        auto [room, size] = Room();
        const std::size_t n = std::min(size, count);
        std::memcpy(room, bytes, n);
        Commit(n);
        bytes += n;
        count -= n;
    }
}

void PayloadPipeline::HandOn()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_filled[m_handedOn % m_blocks.size()] = m_current;
        ++m_handedOn;
        m_currentTaken = false;
    }
    m_changed.notify_all();
}

void PayloadPipeline::Finish()
{
    // A partly filled block goes out too; an empty one is not handed on.
    if (m_currentTaken && m_current > 0)
        HandOn();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return OldestInUse() == 0; });
}

void PayloadPipeline::Consume(std::size_t consumer)
{
    for (;;)
    {
        std::size_t slot, filled;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stopping || m_done[consumer] < m_handedOn; });
            if (m_stopping)
                return;
            slot = m_done[consumer] % m_blocks.size();
            filled = m_filled[slot];
        }
        // Runs unlocked: the slot is not refilled until m_done counts it below.
        m_consumers[consumer](m_blocks[slot].data(), filled);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_done[consumer];
        }
        m_changed.notify_all();
    }
}

} // namespace testpeers
