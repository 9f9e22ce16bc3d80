/*
 * Threads draw their next index from one shared atomic counter, so a slow item holds up only the
 * thread that runs it.
 */
#include "editor/Parallel.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace morvel
{

void ForEachIndexInParallel(std::size_t count, const std::function<void(std::size_t)>& work)
{
    const std::size_t threads = std::min<std::size_t>({count, 8, std::max(1u, std::thread::hardware_concurrency())});
    std::atomic<std::size_t> next{0};
    auto worker = [&]
    {
        for (std::size_t index = next++; index < count; index = next++)
            work(index);
    };
    std::vector<std::thread> pool;
    // Counts from 1 because the calling thread is a worker too.
    for (std::size_t i = 1; i < threads; ++i)
        pool.emplace_back(worker);
    worker();
    for (auto& thread : pool)
        thread.join();
}

} // namespace morvel
