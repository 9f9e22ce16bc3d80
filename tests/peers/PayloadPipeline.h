#pragma once
// Received bytes handed on in blocks to consumers on threads of their own (a hash, a file being kept), so that the
// receiving thread only receives: it reads straight into the pipeline's current block, and every block goes to each
// consumer in order, one thread a consumer; a block is read into again once every consumer is done with it. No
// byte is copied on its way.
//
//   PayloadPipeline pipeline({[&](const char* b, std::size_t n) { sha.Add(b, n); },
//                             [&](const char* b, std::size_t n) { keeper.Add(b, n); }});
//   auto [room, size] = pipeline.Room();  long got = stream.ReadSome(room, size);  pipeline.Commit(got);
//   pipeline.Finish();   // the last block goes too, and every consumer has had every byte
//
// Destroyed, it first hands on what was committed and waits for its consumers, as Finish does.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace testpeers
{

class PayloadPipeline
{
public:
    using Consumer = std::function<void(const char* bytes, std::size_t count)>;

    explicit PayloadPipeline(std::vector<Consumer> consumers, std::size_t blockSize = std::size_t(1) << 20,
                             std::size_t blocks = 8);
    ~PayloadPipeline();
    PayloadPipeline(const PayloadPipeline&) = delete;
    PayloadPipeline& operator=(const PayloadPipeline&) = delete;

    // Where the next bytes go and how many fit there (waits while every block is still being consumed).
    std::pair<char*, std::size_t> Room();
    // count bytes were read into the room; a full block goes to the consumers.
    void Commit(std::size_t count);
    // Copies the bytes in (for bytes that had to be read elsewhere first).
    void Write(const char* bytes, std::size_t count);
    // Hands the last block on and waits until every consumer has had every byte.
    void Finish();

private:
    void HandOn(); // the current block goes to the consumers
    void Consume(std::size_t consumer);
    std::size_t OldestInUse() const;

    std::vector<Consumer> m_consumers;
    const std::size_t m_blockSize;
    std::vector<std::vector<char>> m_blocks;
    std::vector<std::size_t> m_filled; // bytes in each block
    std::uint64_t m_handedOn = 0;      // blocks handed on so far; block n lies in m_blocks[n % size]
    std::vector<std::uint64_t> m_done; // blocks each consumer is done with
    std::size_t m_current = 0;         // bytes read into the block being filled
    bool m_currentTaken = false;       // the block being filled is free for it
    bool m_stopping = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::thread> m_threads;
};

} // namespace testpeers
