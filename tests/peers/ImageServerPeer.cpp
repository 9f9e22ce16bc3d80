/*
 * Plays the server side of a framed request protocol and records what each client sent.
 * LoopbackPeer calls Serve once per connection; Serve reads the 10-byte header and the payload,
 * decodes a store, picks an answer and adds the request to the shared list. With a keep folder the
 * answer comes from Keep, otherwise from the script at the connection's index. Most framing errors
 * are only noted in problems and reading goes on, but a short read or an oversized payload ends
 * the connection without a reply. Serving threads share the request list and the store record,
 * each under its own mutex.
 */
#include "tests/peers/ImageServerPeer.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <thread>

#include <climits>
#include <cstring>

#include "tests/peers/KeptFiles.h"

namespace testpeers
{

std::string U32Bytes(std::uint32_t value)
{
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8)
        bytes += static_cast<char>(value >> shift);
    return bytes;
}

ImageServerPeer::ImageServerPeer(std::vector<ImageServerScript> scripts, std::chrono::milliseconds lifetime)
    : m_scripts(std::move(scripts))
{
    // The peer's thread may call Serve before this constructor returns, so the peer is created
    // last, when the other members are ready. It is also declared last and thus destroyed first,
    // which joins the thread while the members Serve uses still exist.
    m_peer = std::make_unique<LoopbackPeer>([this](PeerStream& stream, int index) { Serve(stream, index); },
                                            static_cast<int>(m_scripts.size()), lifetime);
}

ImageServerPeer::ImageServerPeer(std::filesystem::path keepFolder, std::chrono::milliseconds lifetime,
                                 std::chrono::milliseconds connectionLimit, ImageServerKeepFaults faults,
                                 LoopbackPeer::Serving serving)
    : m_keepFolder(std::move(keepFolder)), m_faults(faults)
{
    m_peer = std::make_unique<LoopbackPeer>([this](PeerStream& stream, int index) { Serve(stream, index); }, INT_MAX,
                                            lifetime, connectionLimit, serving);
}

// Returns a copy made under the lock, since connections may still be adding requests. A request
// appears only once its connection has been dealt with.
std::vector<ImageServerRequest> ImageServerPeer::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void ImageServerPeer::Serve(PeerStream& stream, int index)
{
    stream.SetRecording(false);
    ImageServerRequest request;
    // Every way out of Serve goes through finish, exactly once, because it moves the request away.
    // Requests are therefore listed in the order they finish, which can differ from the order of
    // connection when several are served at once.
    auto finish = [&]
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(std::move(request));
    };
    unsigned char header[10];
    if (!stream.ReadExact(header, sizeof header))
    {
        request.problems.push_back("request header cut short");
        return finish();
    }
    if (std::memcmp(header, "\x08\x06\x04\x02\x01", 5) != 0)
        request.problems.push_back("marker or version byte wrong");
    // The header is 4 marker bytes, a version byte, the command and a little-endian length: 10
    // bytes in all.
    request.command = header[5];
    request.length = std::uint32_t(header[6]) | std::uint32_t(header[7]) << 8 | std::uint32_t(header[8]) << 16 |
                     std::uint32_t(header[9]) << 24;
    // A keeping server writes a store's image to its file as it arrives, as an archive does, instead of holding
    // the whole request in memory first; only a request it holds whole has a bound.
    const bool streamImage = !m_keepFolder.empty() && request.command == 0x20 && request.length >= 277;
    if (!streamImage && request.length > (256u << 20))
    {
        request.problems.push_back("payload length beyond what a test sends");
        return finish();
    }
    // 277 is the head of a store: two 4-byte values and the 269-byte object record. When
    // streaming, only this head stays in memory.
    request.payload.resize(streamImage ? 277 : request.length);
    if (!stream.ReadExact(request.payload.data(), request.payload.size()))
    {
        request.problems.push_back("payload cut short");
        return finish();
    }
    std::optional<IncomingFile> incoming;
    if (streamImage)
    {
        // The temporary file belongs to this call, so an early return below removes it through the
        // destructor.
        incoming.emplace(m_keepFolder);
        thread_local std::vector<char> chunk; // each serving thread's read buffer, used again for every request
        chunk.resize(1 << 20);
        for (std::uint64_t left = request.length - 277; left > 0;)
        {
            const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
            if (!stream.ReadExact(chunk.data(), part))
            {
                request.problems.push_back("payload cut short");
                return finish();
            }
            // A failed write does not stop the reading, so the client can still send its whole
            // request and get its answer. Later chunks then fail too and add the same problem
            // again.
            if (!incoming->Append(chunk.data(), part))
                request.problems.push_back("image not written");
            left -= part;
        }
    }
    if (request.command == 0x20)
    {
        const auto* p = reinterpret_cast<const unsigned char*>(request.payload.data());
        if (request.length < 277)
            request.problems.push_back("store payload shorter than its head");
        else
        {
            request.storeLength =
                std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
            request.overwrite =
                std::uint32_t(p[4]) | std::uint32_t(p[5]) << 8 | std::uint32_t(p[6]) << 16 | std::uint32_t(p[7]) << 24;
            // The store length leaves out itself and the overwrite value: an image of 1000 bytes
            // gives L = 1277 and a store length of 1269, which is 269 + 1000.
            if (request.storeLength != request.length - 8)
                request.problems.push_back("store length is not L - 8");
            if (request.overwrite > 1)
                request.problems.push_back("overwrite flag is neither 0 nor 1");
            std::string problem;
            if (!ParseObjectRecord(request.payload.data() + 8, request.record, problem))
                request.problems.push_back(problem);
            if (request.record.level != 4)
                request.problems.push_back("record level is not 4");
            if (!streamImage)
                request.image = request.payload.substr(277);
        }
    }

    // The index stays within the scripts because the peer accepts no more connections than there
    // are scripts. Keep has to run after the checks above, as it refuses a store with problems.
    const ImageServerScript script =
        m_keepFolder.empty() ? m_scripts[static_cast<std::size_t>(index)] : Keep(request, incoming);
    switch (script.action)
    {
    case ImageServerScript::Action::CloseWithoutReply:
        return finish();
    case ImageServerScript::Action::Stall:
        request.bytesAfterRequest = stream.ReadToEnd(1 << 20).size();
        return finish();
    case ImageServerScript::Action::Reply:
        stream.WriteAll(script.reply.data(), script.reply.size());
        bool atEnd = false;
        // Reading on after the reply shows both stray bytes from the client and whether it closed
        // its side.
        request.bytesAfterRequest = stream.ReadToEnd(1 << 20, &atEnd).size();
        if (!atEnd)
            request.problems.push_back("the client did not close after the reply");
        return finish();
    }
}

void ImageServerPeer::RecordStoresIn(std::filesystem::path file)
{
    std::lock_guard<std::mutex> lock(m_recordMutex);
    m_storeRecord = std::move(file);
}

ImageServerScript ImageServerPeer::Keep(ImageServerRequest& request, std::optional<IncomingFile>& incoming) const
{
    bool stored = false;
    if (request.command == 0x20)
    {
        // The scripted refusal falls on the Nth store that would otherwise be kept: stores arrive in no fixed order
        // when a client sends several at once, and a refusal that fell on an object refused anyway would be no
        // fault at all.
        const bool acceptable = request.problems.empty() && incoming && incoming->size() > 0;
        // The counter advances only for acceptable stores, thanks to the short-circuit. With
        // refusedStore 2 and a malformed second store, the third one is refused; the default 0
        // matches no store, as counting starts at 1.
        const bool refused = acceptable && ++m_stores == m_faults.refusedStore;
        std::this_thread::sleep_for(m_faults.storeDelay);
        if (m_faults.beforeAnswer)
            m_faults.beforeAnswer();
        // Commit runs only for a store to be kept. Otherwise the temporary file stays uncommitted
        // and goes when Serve returns.
        stored = acceptable && !refused &&
                 incoming->Commit(m_keepFolder / (SafeFileName(request.record.sopInstanceUid) + ".dcm"));
        if (stored)
        {
            // The UID is recorded after the rename and before the reply, so a client that has its
            // 1 finds both file and record in place. The lock keeps lines of concurrent stores
            // apart.
            std::lock_guard<std::mutex> lock(m_recordMutex);
            if (!m_storeRecord.empty())
                std::ofstream(m_storeRecord, std::ios::app) << request.record.sopInstanceUid << '\n';
        }
        if (!stored && request.problems.empty())
            request.problems.push_back(refused ? "store refused by the script" : "store not kept");
    }
    // Dropping the payload here keeps a long-running server's request list small.
    request.payload.clear();
    request.image.clear();
    return ImageServerScript::Reply(U32Bytes(stored ? 1 : 0));
}

} // namespace testpeers
