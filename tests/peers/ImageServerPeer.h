#pragma once
// The image server's side of the request/reply protocol on a loopback port, written from the protocol
// description: it reads one request per connection, checks its framing (and the store payload of command 0x20),
// answers from a script, and then reads until the client closes, counting any bytes the client should not have
// sent.
//
//   testpeers::ImageServerPeer server({testpeers::ImageServerScript::Reply(testpeers::U32Bytes(1))});
//   StoreImage(..., "127.0.0.1", server.port(), false) == 1;  server.requests()[0].image == the image
//
// Given a folder instead of scripts it stands in for an archive's image server: it serves every connection until
// its lifetime ends, keeps the image of each well-framed store as "<SOP instance UID>.dcm" in the folder and
// answers 1, and answers 0 to anything it did not keep (its requests() then hold no payloads). Its faults script a
// refused store and a slow archive.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/peers/ContainerReader.h"
#include "tests/peers/KeptFiles.h"
#include "tests/peers/LoopbackPeer.h"

namespace testpeers
{

std::string U32Bytes(std::uint32_t value); // little-endian

struct ImageServerScript
{
    enum class Action
    {
        Reply,             // send reply after the request
        CloseWithoutReply, // close as soon as the request is read
        Stall              // read the request, then send nothing until the client gives up
    } action = Action::Reply;
    std::string reply;

    static ImageServerScript Reply(std::string bytes) { return {Action::Reply, std::move(bytes)}; }
};

// Faults of the keeping image server.
struct ImageServerKeepFaults
{
    int refusedStore = 0;                    // this store (1 for the first) is answered 0 and nothing of it kept
    std::chrono::milliseconds storeDelay{0}; // every store waits this long before its answer
    std::function<void()> beforeAnswer{};    // runs on the peer's thread for every store, before its answer
};

struct ImageServerRequest
{
    std::uint8_t command = 0;
    std::uint32_t length = 0; // L of the header
    std::string payload;
    // The store payload (command 0x20).
    std::uint32_t storeLength = 0; // the payload's first value: 269 + n
    std::uint32_t overwrite = 0;
    ContainerEntry record; // the object record (object empty)
    std::string image;
    std::uint64_t bytesAfterRequest = 0; // sent by the client after the request: must be 0
    std::vector<std::string> problems;
};

class ImageServerPeer
{
public:
    // One script per expected connection, in order.
    explicit ImageServerPeer(std::vector<ImageServerScript> scripts,
                             std::chrono::milliseconds lifetime = std::chrono::seconds(20));
    // A client that keeps one connection open longer than connectionLimit is cut off, so it cannot hold up the rest.
    // Serving Concurrently, it serves several clients at once, as an archive's image server does.
    ImageServerPeer(std::filesystem::path keepFolder, std::chrono::milliseconds lifetime,
                    std::chrono::milliseconds connectionLimit = std::chrono::minutes(10),
                    ImageServerKeepFaults faults = {},
                    LoopbackPeer::Serving serving = LoopbackPeer::Serving::OneAtATime);

    std::uint16_t port() const { return m_peer->port(); }
    int connections() const { return m_peer->connections(); }
    bool WaitDone(std::chrono::milliseconds limit = std::chrono::seconds(15)) { return m_peer->WaitDone(limit); }
    void Stop() { m_peer->Stop(); }
    std::vector<ImageServerRequest> requests() const;
    // Appends the SOP Instance UID of every kept store to file: objects are kept by UID, so a UID stored twice
    // leaves one file, and this record counts stores the way the client counts deliveries.
    void RecordStoresIn(std::filesystem::path file);

private:
    void Serve(PeerStream& stream, int index);
    // The store's image is in incoming (removed unless kept).
    ImageServerScript Keep(ImageServerRequest& request, std::optional<IncomingFile>& incoming) const;

    std::vector<ImageServerScript> m_scripts;
    std::filesystem::path m_keepFolder;
    ImageServerKeepFaults m_faults;
    mutable std::atomic<int> m_stores{0};
    mutable std::mutex m_mutex;
    mutable std::mutex m_recordMutex;
    std::filesystem::path m_storeRecord; // under m_recordMutex
    std::vector<ImageServerRequest> m_requests;
    std::unique_ptr<LoopbackPeer> m_peer;
};

} // namespace testpeers
