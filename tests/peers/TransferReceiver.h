#pragma once
// The receiving end of the container transfer protocol on one loopback port, written from the protocol
// description and independent of the sender: version 4 inside TLS, version 2.5 in plain TCP with OpenSSL's own
// Blowfish (halves loaded little-endian) and zlib's CRC-32. It follows a script of replies, records what arrived
// and notes every byte that breaks the protocol.
//
//   testpeers::TransferScript script;
//   script.tls = testpeers::MakeServerContext(leaf, {});
//   testpeers::TransferReceiver receiver(script);
//   sendKovaFile("127.0.0.1", receiver.port(), ...);
//   receiver.WaitDone();  receiver.record().file == the container's bytes
//
// With a keep folder it stands in for an archive's receiver: every complete transfer is kept there as
// "<number>-<name>" with its entries unpacked beside it in "<number>-<name>.entries/<SOP instance UID>.dcm" (or
// the entries alone), unpacked while the bytes arrive and kept before the receiver's close; a transfer cut short
// leaves nothing behind. The bytes are hashed and kept on threads of their own, straight from the blocks they were
// read into.

#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/peers/LoopbackPeer.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace testpeers
{

class ContainerKeeper;

struct TransferScript
{
    // A TLS hello is answered with this context; without one it is closed at once or, with silentProbe, left
    // unanswered until the client gives up.
    std::shared_ptr<SSL_CTX> tls;
    bool silentProbe = false;

    bool v4InTheClear = false; // a stream that begins with "kova4" is read as version 4 without TLS (fuzzing)

    std::string v25Key = "Hq7TzWm2Lc9RxPb4Ks1NdYf6";
    std::uint32_t v25Mode = 0;            // first mode reply: 0, 16, 1 or 17 (or anything else)
    std::uint32_t v25ResumeRequest = 0;   // for modes 1 and 17: the bytes the server says it holds
    std::uint32_t v25ModeAfterResume = 0; // the mode sent after the resume answer
    std::map<int, int> v25Resends;        // packet index -> how many times to ask for it again (0xEF)
    std::uint32_t v25AcceptReply = 1;

    // Faults: after this many payload bytes the receiver closes (reset) or stops reading.
    std::uint64_t closeAfterPayload = UINT64_MAX;
    std::uint64_t stallAfterPayload = UINT64_MAX;
    int faultyConnections = INT_MAX;  // the faults above hit only the first this many connections
    bool exitAtClose = false;         // at closeAfterPayload the whole process ends at once, as if it were killed
    bool keepPayload = true;          // false: only count and hash it (large transfers)
    std::filesystem::path keepFolder; // not empty: keep complete transfers there, on disk, not in the record
    bool keepWholeContainers = true;  // false: keep their entries only, as an archive keeps the objects
    // Not empty: a line for each container kept, once its entries are unpacked: "<file name> entries=<n>
    // bytes=<n> began=<seconds> received=<seconds> kept=<seconds>", the times since the epoch (when its connection
    // came, when its last byte came, when it was all kept).
    std::filesystem::path keptRecord;
    std::chrono::milliseconds connectionLimit{0}; // not zero: a connection is cut off after this long

    // Version 4: once this many application bytes have arrived (the header counts; past the file's bytes: after
    // the digest), a TLS message that carries no protocol bytes, as a receiver may send at any time.
    enum class TlsMessage
    {
        None,
        KeyUpdate,           // TLS 1.3
        KeyUpdateAskingBack, // TLS 1.3, the sender must answer with a key update of its own
        Renegotiation        // TLS 1.2 (the context limited to it)
    };
    TlsMessage tlsMessage = TlsMessage::None;
    std::uint64_t tlsMessageAfterBytes = 0;
    std::chrono::milliseconds tlsMessagePause{0}; // then nothing is read for this long (a receiver slow to go on)
};

struct TransferRecord
{
    int version = 0; // 4 or 25; 0 when no transfer began
    int connection = 0;
    std::string name;
    std::uint64_t announcedSize = 0;
    std::string payload; // v4: the file; v2.5: the decrypted packets from the start point on
    std::uint64_t payloadBytes = 0;
    std::string sha256;     // v4: SHA-256 the receiver computed, raw bytes
    std::string sentDigest; // v4: the digest that came after the file
    std::uint32_t resumeAnswer = 0;
    std::vector<std::uint32_t> packetSizes; // v2.5, resends included
    int resendsServed = 0;
    bool complete = false;       // end of the protocol reached and then the end of the stream
    bool tlsMessageSent = false; // the script's TLS message went out (a renegotiation: and it completed)
    std::vector<std::string> problems;
};

class TransferReceiver
{
public:
    explicit TransferReceiver(TransferScript script, int maxConnections = 2,
                              std::chrono::milliseconds lifetime = std::chrono::seconds(30));
    ~TransferReceiver();

    std::uint16_t port() const { return m_peer->port(); }
    int connections() const { return m_peer->connections(); }
    bool WaitDone(std::chrono::milliseconds limit = std::chrono::seconds(20)) { return m_peer->WaitDone(limit); }
    void Stop() { m_peer->Stop(); }
    // The last connection that carried a transfer.
    TransferRecord record() const;
    // Every connection that carried a transfer, in the order they ended.
    std::vector<TransferRecord> records() const;
    // Application bytes received over all connections (after TLS decryption; the TLS handshake not counted).
    std::uint64_t applicationBytes() const;

    // One accepted connection, as the peer's thread serves it (the fuzz target feeds it a stream of its own).
    void Serve(PeerStream& stream, int connection);

private:
    void ReceiveV4(PeerStream& stream, TransferRecord& record);
    void ReceiveV25(PeerStream& stream, TransferRecord& record);
    // The count bytes just received: counted, and the script's faults applied; false when the transfer ends here.
    bool TakePayload(TransferRecord& record, std::size_t count, PeerStream& stream);
    bool SendTlsMessageWhenDue(TransferRecord& record, PeerStream& stream);
    struct KeptTimes
    {
        std::chrono::system_clock::time_point began;    // the transfer's first byte
        std::chrono::system_clock::time_point received; // its last
    };
    // Commits the container kept so far (when there is one and the transfer met no problem); false when it could
    // not be kept.
    bool KeepContainer(TransferRecord& record);
    void RecordKept(const std::string& name, std::size_t entries, std::uint64_t bytes, const KeptTimes& times) const;

    TransferScript m_script;
    mutable std::mutex m_mutex;
    TransferRecord m_record;
    std::vector<TransferRecord> m_records;
    std::uint64_t m_applicationBytes = 0;
    std::unique_ptr<ContainerKeeper> m_keeper; // the keep folder's container of the connection being served
    KeptTimes m_times;                         // of the connection being served
    int m_kept = 0;
    std::unique_ptr<LoopbackPeer> m_peer;
};

} // namespace testpeers
