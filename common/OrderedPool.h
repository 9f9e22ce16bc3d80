#pragma once
// Work that runs on several threads but ends in the order it was given: each job is prepared on one of the pool's
// workers and then finished on the thread that submitted it, oldest first, one at a time. A job that is not
// finished (the owner stops) is dropped instead: exactly one of finish and drop is called for every job. A pool
// whose prepare already did what cannot be taken back (delivered an object) finishes every prepared job even then.
//
//   OrderedPool pool(workers, maxJobs, maxBytes);     // the workers start here, once
//   pool.Submit(bytes, prepare, finish, drop);         // finishes what is ready; waits while the pool is full
//   pool.FinishAll();                                  // waits for every job and finishes it
//   pool.DropAll();                                    // on a stop: what is left is dropped, workers told so
//
// The waits of Submit and FinishAll are boost interruption points of the submitting thread; an interruption
// leaves the jobs in the pool (DropAll or the destructor drops them). Memory stays bounded: at most maxJobs jobs
// and maxBytes (as the submitter counts them) are in the pool, though one job larger than maxBytes may go alone.
// With no workers a job is prepared on the submitting thread at once.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace brelam::kova
{

class OrderedPool
{
public:
    // Runs on a worker; cancelled turns true when the pool drops its jobs (a long job may stop early then). A job
    // without one is prepared as it is given.
    using Prepare = std::function<void(const std::atomic<bool>& cancelled)>;
    // Runs on the submitting thread, in submission order, with what prepare threw (null when it returned).
    using Finish = std::function<void(std::exception_ptr failure)>;
    // Runs on the submitting thread when the job will never be finished.
    using Drop = std::function<void()>;

    // What a stop does with a job whose prepare has returned.
    enum class OnStop
    {
        DropPrepared,  // finish would do the work that counts (write the object out): a stop skips it
        FinishPrepared // prepare did it already: its outcome stands and is finished like any other
    };

    OrderedPool(unsigned workers, std::size_t maxJobs, std::uint64_t maxBytes, OnStop onStop = OnStop::DropPrepared);
    ~OrderedPool(); // drops what is left (errors of drop are logged) and joins the workers
    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;

    void Submit(std::uint64_t bytes, Prepare prepare, Finish finish, Drop drop);
    // Finishes the jobs at the front that are prepared, without waiting.
    void FinishReady();
    void FinishAll();
    // Workers skip the jobs not yet begun and are told to stop the ones they run (unless prepared jobs are
    // finished on a stop: then they run to their end); once those have returned, every job left is dropped, or
    // finished when prepared and the pool says so, oldest first.
    void DropAll();

    std::size_t size() const;
    unsigned workers() const { return unsigned(m_workers.size()); }
    // A job of more bytes than this is alone in the pool while it is there.
    std::uint64_t maxBytes() const { return m_maxBytes; }

private:
    struct Job;
    void Work();
    // Finishes the front job when it is prepared (waiting for it when wait is set); false when there is none.
    bool FinishFront(bool wait);
    bool HasRoom(std::uint64_t bytes) const;

    const std::size_t m_maxJobs;
    const std::uint64_t m_maxBytes;
    const OnStop m_onStop;
    mutable std::mutex m_mutex;
    std::condition_variable m_workWaiting;
    std::condition_variable m_jobPrepared;
    std::deque<std::shared_ptr<Job>> m_order;   // every job in the pool, oldest first
    std::deque<std::shared_ptr<Job>> m_waiting; // jobs no worker has begun
    std::uint64_t m_bytes = 0;
    bool m_closing = false;
    std::atomic<bool> m_cancelled{false};
    std::vector<std::thread> m_workers;
};

} // namespace brelam::kova
