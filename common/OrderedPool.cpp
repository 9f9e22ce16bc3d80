/*
 * Prepares jobs in parallel and finishes them in submission order. Submit puts a job into m_order,
 * which fixes its turn, and into m_waiting, from which a worker takes it; the worker marks it
 * prepared, and FinishFront removes it from the front and runs finish on the calling thread.
 * m_mutex guards both queues, the byte count and the job flags, and is released while the
 * callbacks run. Submitting, finishing and dropping are meant for one owning thread.
 */
#include "common/OrderedPool.h"

#include <algorithm>
#include <chrono>

#include <boost/thread/thread.hpp>

#include "common/KovaException.h"
#include "common/KovaPaths.h"

namespace brelam::kova
{

struct OrderedPool::Job
{
    std::uint64_t bytes = 0;
    Prepare prepare;
    Finish finish;
    Drop drop;
    bool running = false;
    bool prepared = false;
    std::exception_ptr failure;
};

namespace
{

// How often a waiting submitter looks whether it was interrupted.
constexpr auto InterruptionCheck = std::chrono::milliseconds(20);

} // namespace

OrderedPool::OrderedPool(unsigned workers, std::size_t maxJobs, std::uint64_t maxBytes, OnStop onStop)
    : m_maxJobs(std::max<std::size_t>(maxJobs, 1)), m_maxBytes(maxBytes), m_onStop(onStop)
{
    m_workers.reserve(workers);
    for (unsigned n = 0; n < workers; ++n)
        m_workers.emplace_back([this] { Work(); });
}

OrderedPool::~OrderedPool()
{
    try
    {
        // Dropping comes first, so that the workers find nothing waiting and leave once m_closing
        // is set.
        DropAll();
    }
    catch (...)
    {
        LogCurrentException();
    }
    {
        // Set under the mutex: otherwise a worker that has just tested the condition but does not
        // sleep yet would miss the wake-up.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
    }
    m_workWaiting.notify_all();
    for (auto& worker : m_workers)
        worker.join();
}

void OrderedPool::Work()
{
    SetThreadName(-1, "VantorEncoder");
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true)
    {
        m_workWaiting.wait(lock, [this] { return m_closing || !m_waiting.empty(); });
        // Reached with an empty queue only when closing; jobs still waiting would be taken first.
        if (m_waiting.empty())
            return;
        std::shared_ptr<Job> job = m_waiting.front();
        m_waiting.pop_front();
        job->running = true;
        lock.unlock();
        std::exception_ptr failure;
        try
        {
            job->prepare(m_cancelled);
        }
        catch (...)
        {
            failure = std::current_exception();
        }
        // The lock is then held until the next wait, by which time this thread's reference to the
        // job is gone.
        lock.lock();
        job->prepare = nullptr; // what only the worker needed goes now
        job->failure = failure;
        job->running = false;
        job->prepared = true;
        m_jobPrepared.notify_all();
    }
}

bool OrderedPool::HasRoom(std::uint64_t bytes) const
{
    // Call with m_mutex held. With a limit of 100 bytes and 80 in the pool, 30 more must wait,
    // while an empty pool takes even 500.
    return m_order.empty() || (m_order.size() < m_maxJobs && m_bytes + bytes <= m_maxBytes);
}

void OrderedPool::Submit(std::uint64_t bytes, Prepare prepare, Finish finish, Drop drop)
{
    // Nothing can be ahead of the job in either case, so finishing it at once keeps the order.
    if (m_workers.empty() || (!prepare && size() == 0))
    {
        std::exception_ptr failure;
        try
        {
            if (prepare)
                prepare(m_cancelled);
        }
        catch (...)
        {
            failure = std::current_exception();
        }
        finish(failure);
        return;
    }
    auto job = std::make_shared<Job>();
    job->bytes = bytes;
    job->prepare = std::move(prepare);
    job->finish = std::move(finish);
    job->drop = std::move(drop);
    while (true)
    {
        FinishReady();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (HasRoom(bytes))
            {
                m_order.push_back(job);
                m_bytes += bytes;
                // A job without prepare skips the workers but still queues in m_order, behind the
                // older ones.
                if (job->prepare)
                    m_waiting.push_back(job);
                else
                    job->prepared = true;
                break;
            }
        }
        // Called without the lock; finishing the oldest job is what makes room.
        FinishFront(true);
    }
    m_workWaiting.notify_one();
}

bool OrderedPool::FinishFront(bool wait)
{
    std::shared_ptr<Job> job;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_order.empty() && !m_order.front()->prepared)
        {
            if (!wait)
                return false;
            // A boost interruption does not wake a std condition variable, hence the short wait
            // and the check after it.
            m_jobPrepared.wait_for(lock, InterruptionCheck);
            lock.unlock();
            boost::this_thread::interruption_point();
            lock.lock();
        }
        if (m_order.empty())
            return false;
        job = std::move(m_order.front());
        m_order.pop_front();
        m_bytes -= job->bytes;
    }
    // The job has left the pool already, so an exception from finish reaches the caller and the
    // job is not dropped later.
    const Finish finish = std::move(job->finish);
    const std::exception_ptr failure = job->failure;
    job.reset(); // the job's data goes when finish is done with it
    finish(failure);
    return true;
}

void OrderedPool::FinishReady()
{
    while (FinishFront(false))
    {
    }
}

void OrderedPool::FinishAll()
{
    while (FinishFront(true))
    {
    }
}

void OrderedPool::DropAll()
{
    const bool finishPrepared = m_onStop == OnStop::FinishPrepared;
    std::deque<std::shared_ptr<Job>> dropped;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cancelled = !finishPrepared;
        // Emptied before the wait, so that no worker begins another job meanwhile; the jobs
        // themselves remain in m_order.
        m_waiting.clear();
        m_jobPrepared.wait(lock,
                           [this] {
                               return std::none_of(m_order.begin(), m_order.end(),
                                                   [](const std::shared_ptr<Job>& job) { return job->running; });
                           });
        dropped.swap(m_order);
        m_bytes = 0;
        // Cleared again so that the pool can take new jobs after a stop.
        m_cancelled = false;
    }
    for (auto& job : dropped)
    {
        try
        {
            if (finishPrepared && job->prepared)
                job->finish(job->failure);
            else
                job->drop();
        }
        catch (...)
        {
            // One failing callback must not keep the remaining jobs from getting theirs.
            LogCurrentException();
        }
        job.reset();
    }
}

std::size_t OrderedPool::size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_order.size();
}

} // namespace brelam::kova
