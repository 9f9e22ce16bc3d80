#pragma once
// A message digest computed on a thread of its own over chunks the caller reads and goes on using: the caller
// fills a buffer, hands it over, and sends the same bytes while they are hashed, so hashing and sending overlap.
//
//   DigestThread sha(crypto::Digest::SHA256, 0x10000);
//   std::uint8_t* chunk = sha.Take();            // a buffer of the chunk size
//   std::size_t got = read(chunk);  sha.Hash(got);  socket.Write(chunk, got);
//   std::vector<std::uint8_t> digest = sha.Final();
//
// A buffer stays the caller's to read until it has taken `slots` more. The digest covers the chunks in the
// order they were handed over. A digest error is raised by the next Take or by Final.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/archive/CryptoDigest.h"

namespace brelam::kova
{

class DigestThread
{
public:
    DigestThread(int type, std::size_t chunkSize, std::size_t slots = 8);
    ~DigestThread();
    DigestThread(const DigestThread&) = delete;
    DigestThread& operator=(const DigestThread&) = delete;

    std::uint8_t* Take();
    // The buffer last taken holds count bytes.
    void Hash(std::size_t count);
    std::vector<std::uint8_t> Final();

private:
    void Work();
    void ThrowFailure();

    crypto::Digest m_digest;
    const std::size_t m_chunkSize;
    std::vector<std::uint8_t> m_buffers;
    // Slots are handed over and hashed in ring order: the next one is free while the queue is not full.
    const std::size_t m_slots;
    std::size_t m_next = 0; // the slot Take gives next
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::pair<std::size_t, std::size_t>> m_queue; // (slot, count)
    bool m_closing = false;
    std::exception_ptr m_failure;
    std::thread m_worker;
};

} // namespace brelam::kova
