/*
 * Plays the receiving end of a file transfer and records what the sender did. Serve runs on the
 * LoopbackPeer's thread and picks the protocol from the first byte; ReceiveV4 or ReceiveV25 then
 * fills a TransferRecord while a PayloadPipeline carries the payload to hashing and keeping.
 * Protocol errors go into problems, and complete says that the exchange reached its end, even if
 * problems has entries. m_keeper and m_times belong to the connection being served, so connections
 * must come one at a time; m_mutex guards the results other threads read.
 */
#include "tests/peers/TransferReceiver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <openssl/blowfish.h>
#include <openssl/evp.h>
#include <zlib.h>

#include "tests/peers/ContainerKeeper.h"
#include "tests/peers/KeptFiles.h"
#include "tests/peers/PayloadPipeline.h"

namespace testpeers
{

namespace
{

std::uint32_t U32(const unsigned char* b)
{
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

// Blowfish-ECB decryption with the block halves read and written least significant byte first.
void DecryptLittleEndian(const BF_KEY& key, unsigned char* data, std::size_t count)
{
    // A tail shorter than 8 bytes would stay as it is; ReceiveV25 lets only multiples of 8
    // through.
    for (std::size_t offset = 0; offset + 8 <= count; offset += 8)
    {
        // BF_decrypt works on two numbers, so the byte order is chosen here. OpenSSL's
        // BF_ecb_encrypt reads the halves most significant byte first and would give other bytes.
        BF_LONG halves[2] = {U32(data + offset), U32(data + offset + 4)};
        BF_decrypt(halves, &key);
        for (int half = 0; half < 2; ++half)
            for (int i = 0; i < 4; ++i)
                data[offset + 4 * half + i] = static_cast<unsigned char>(halves[half] >> (8 * i));
    }
}

// A running SHA-256. Finish closes the calculation, so no Add may follow it, and returns the 32
// raw bytes rather than hex text, ready to compare with the digest received.
struct Sha256
{
    Sha256() : context(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr); }
    void Add(const void* bytes, std::size_t count) { EVP_DigestUpdate(context.get(), bytes, count); }
    std::string Finish()
    {
        unsigned char value[32];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context.get(), value, &length);
        return std::string(reinterpret_cast<char*>(value), length);
    }
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context;
};

// Where the payload goes besides the receiving thread: its hash (sha, when given), then the container kept on disk
// and its entries unpacked or, without them, the record (unless only counted), each on a thread of its own.
std::vector<PayloadPipeline::Consumer> PayloadConsumers(TransferRecord& record, Sha256* sha, ContainerKeeper* keeper,
                                                        const TransferScript& script)
{
    // The consumers hold bare pointers and a reference, so record, sha and keeper must outlive the
    // pipeline that runs them.
    std::vector<PayloadPipeline::Consumer> consumers;
    const bool whole = script.keepWholeContainers;
    if (sha)
        consumers.push_back([sha](const char* bytes, std::size_t count) { sha->Add(bytes, count); });
    if (keeper)
    {
        if (whole)
            consumers.push_back([keeper](const char* bytes, std::size_t count) { keeper->Write(bytes, count); });
        consumers.push_back([keeper](const char* bytes, std::size_t count) { keeper->Unpack(bytes, count); });
    }
    else if (script.keepPayload)
        consumers.push_back([&record](const char* bytes, std::size_t count) { record.payload.append(bytes, count); });
    return consumers;
}

} // namespace

TransferReceiver::TransferReceiver(TransferScript script, int maxConnections, std::chrono::milliseconds lifetime)
    : m_script(std::move(script))
{
    // Created last, because the serving thread may call Serve at once and needs m_script. The
    // limit is read from m_script since script has been moved from.
    m_peer = std::make_unique<LoopbackPeer>([this](PeerStream& stream, int connection) { Serve(stream, connection); },
                                            maxConnections, lifetime, m_script.connectionLimit);
}

TransferReceiver::~TransferReceiver()
{
    m_peer.reset(); // joins the serving thread before the members it uses go
}

// A copy of the latest recorded connection, so the caller can look at it while the next one is
// being served.
TransferRecord TransferReceiver::record() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_record;
}

std::vector<TransferRecord> TransferReceiver::records() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records;
}

std::uint64_t TransferReceiver::applicationBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_applicationBytes;
}

void TransferReceiver::Serve(PeerStream& stream, int connection)
{
    // Otherwise the stream would keep a second copy of the whole payload in memory.
    stream.SetRecording(false);
    // The byte is only peeked at, so the TLS handshake or the protocol still reads it. A
    // connection that sends nothing for 5 seconds leaves no record.
    const int first = stream.PeekFirstByte(std::chrono::seconds(5));
    if (first < 0)
        return;
    TransferRecord record;
    record.connection = connection;
    // The empty received time means "not known yet"; TakePayload or KeepContainer fills it in.
    m_times = KeptTimes{std::chrono::system_clock::now(), {}};
    if (!m_script.keepFolder.empty())
        m_keeper = std::make_unique<ContainerKeeper>(m_script.keepFolder, m_script.keepWholeContainers);
    if (first == 0x16) // a TLS handshake record
    {
        if (!m_script.tls)
        {
            // Takes up to 1 MiB without answering, so the client sees neither a handshake reply
            // nor a refusal.
            if (m_script.silentProbe)
                stream.ReadToEnd(1 << 20); // until the client gives up and closes
            return;
        }
        if (!stream.StartTls(m_script.tls.get()))
            return;
        ReceiveV4(stream, record);
    }
    else if (first == 'k' && m_script.v4InTheClear)
        ReceiveV4(stream, record);
    else
        ReceiveV25(stream, record);
    m_keeper.reset();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_applicationBytes += stream.bytesRead();
    // Both receive methods set version before they read, so a transfer that broke off is recorded
    // too.
    if (record.version != 0)
    {
        // Copied before the move below empties record.
        m_records.push_back(record);
        m_record = std::move(record);
    }
}

// Called after each piece went into the pipeline; false means that the connection is to end, with
// the reason in problems. It counts the bytes, then applies the script's faults.
bool TransferReceiver::TakePayload(TransferRecord& record, std::size_t count, PeerStream& stream)
{
    record.payloadBytes += count;
    // v4 announces the exact size, so the arrival of the last byte can be timed here, before
    // hashing and keeping have caught up.
    if (record.version == 4 && record.payloadBytes == record.announcedSize)
        m_times.received = std::chrono::system_clock::now();
    if (m_keeper && m_keeper->failed())
    {
        record.problems.push_back("cannot keep the payload");
        return false;
    }
    // With faultyConnections at 1, only index 0 is faulty, and a retry under index 1 runs
    // normally.
    const bool faulty = record.connection < m_script.faultyConnections;
    // Checked after a whole piece was counted: with a limit of 1000 and a first piece of 4096
    // bytes, the close comes at 4096. When the stall limit is reached as well, the close wins.
    if (faulty && record.payloadBytes >= m_script.closeAfterPayload)
    {
        // Ends the whole process on the spot, without destructors or flushing, so files stay as
        // they are at this moment.
        if (m_script.exitAtClose)
            std::_Exit(137);
        stream.ResetOnClose();
        record.problems.push_back("closed by the script");
        return false;
    }
    if (faulty && record.payloadBytes >= m_script.stallAfterPayload)
    {
        stream.Idle(std::chrono::seconds(30));
        record.problems.push_back("stalled by the script");
        return false;
    }
    return true;
}

// Called at several points of a v4 transfer, it acts once, at the first call after enough
// application bytes were read. Header and digest bytes count as well as payload. It returns true
// when nothing is due and false only when sending failed, which ends the transfer.
bool TransferReceiver::SendTlsMessageWhenDue(TransferRecord& record, PeerStream& stream)
{
    using TlsMessage = TransferScript::TlsMessage;
    if (m_script.tlsMessage == TlsMessage::None || record.tlsMessageSent ||
        stream.bytesRead() < m_script.tlsMessageAfterBytes)
        return true;
    const bool sent = m_script.tlsMessage == TlsMessage::Renegotiation
                          ? stream.Renegotiate()
                          : stream.SendKeyUpdate(m_script.tlsMessage == TlsMessage::KeyUpdateAskingBack);
    if (!sent)
        record.problems.push_back("the TLS message was not sent: " + stream.lastError());
    record.tlsMessageSent = sent;
    std::this_thread::sleep_for(m_script.tlsMessagePause);
    return sent;
}

// Reads a 10-byte tag, an 8-byte size, a 1-byte name length, the name, a 10-byte digest tag, the
// file bytes, a 1-byte digest length and the digest. With a 5-byte name, 34 bytes come before the
// file and 33 after it. The sender must then close before this side does.
void TransferReceiver::ReceiveV4(PeerStream& stream, TransferRecord& record)
{
    record.version = 4;
    if (!SendTlsMessageWhenDue(record, stream)) // due at 0 bytes: right after the handshake
        return;
    unsigned char tag[10];
    std::uint64_t size = 0;
    unsigned char nameLength = 0;
    // All 10 bytes are compared, so the zero padding after the text must be right too.
    if (!stream.ReadExact(tag, 10) || std::memcmp(tag, "kova4\0\0\0\0\0", 10) != 0)
        return record.problems.push_back("v4 tag wrong or missing");
    if (!stream.ReadU64(size) || !stream.ReadExact(&nameLength, 1))
        return record.problems.push_back("v4 size or name length missing");
    record.announcedSize = size;
    record.name.resize(nameLength);
    if (!stream.ReadExact(record.name.data(), nameLength))
        return record.problems.push_back("v4 name cut short");
    if (!stream.ReadExact(tag, 10) || std::memcmp(tag, "sha256\0\0\0\0", 10) != 0)
        return record.problems.push_back("v4 digest tag wrong or missing");
    // The bytes are read straight into the pipeline's blocks, hashed and kept on threads of their own.
    Sha256 sha;
    // Declared after sha, so on an early return the pipeline's destructor waits for its consumers
    // while sha still exists. Until Finish returns, record.payload belongs to a consumer thread.
    PayloadPipeline payload(PayloadConsumers(record, &sha, m_keeper.get(), m_script));
    for (std::uint64_t left = size; left > 0;)
    {
        const auto [room, roomSize] = payload.Room();
        // Never asks for more than the file has left, or the digest would land in the payload. Of
        // 1572864 bytes, the first 1 MiB block takes 1048576 and the second only 524288.
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, roomSize));
        const long got = stream.ReadSome(room, wanted);
        if (got <= 0)
            return record.problems.push_back("v4 file bytes cut short: " + stream.lastError());
        payload.Commit(static_cast<std::size_t>(got));
        left -= static_cast<std::uint64_t>(got);
        if (!TakePayload(record, static_cast<std::size_t>(got), stream) || !SendTlsMessageWhenDue(record, stream))
            return;
    }
    // Must come before sha.Finish, as the hashing thread may still be adding blocks.
    payload.Finish();
    record.sha256 = sha.Finish();
    unsigned char digestLength = 0;
    if (!stream.ReadExact(&digestLength, 1) || digestLength != 32)
        return record.problems.push_back("v4 digest length wrong or missing");
    record.sentDigest.resize(32);
    if (!stream.ReadExact(record.sentDigest.data(), 32))
        return record.problems.push_back("v4 digest cut short");
    // Noted without ending the transfer; KeepContainer then keeps nothing because problems is not
    // empty.
    if (record.sentDigest != record.sha256)
        record.problems.push_back("v4 digest does not match the bytes");
    if (!SendTlsMessageWhenDue(record, stream))
        return;
    bool atEnd = false;
    const std::string trailing = stream.ReadToEnd(1 << 16, &atEnd);
    if (!trailing.empty() || !atEnd)
        return record.problems.push_back("v4: bytes after the digest or no close");
    // The request went out, but the client never completed the new handshake, so it does not count
    // as sent.
    if (stream.RenegotiationPending())
        record.tlsMessageSent = false;
    // Kept before our close: a container the archive could not keep must not look taken.
    if (!KeepContainer(record))
        return stream.ResetOnClose();
    record.complete = true;
    stream.CloseSend();
}

// Reads the size and name, answers with a mode, and then takes encrypted packets, each after its
// length, until a length of 0. Numbers are 4 bytes, little-endian.
void TransferReceiver::ReceiveV25(PeerStream& stream, TransferRecord& record)
{
    record.version = 25;
    std::uint32_t announced = 0, nameLength = 0;
    // The name length is limited before resize, so a wild number cannot cause a huge allocation.
    if (!stream.ReadU32(announced) || !stream.ReadU32(nameLength) || nameLength > 4096)
        return record.problems.push_back("v2.5 announcement wrong or missing");
    record.announcedSize = announced;
    record.name.resize(nameLength);
    if (!stream.ReadExact(record.name.data(), nameLength))
        return record.problems.push_back("v2.5 name cut short");
    if (!stream.WriteU32(m_script.v25Mode))
        return;
    // Mode 17 has both checksums and the resume exchange, 16 only checksums, 1 only the exchange.
    // The choice follows v25Mode even when another mode is sent after the exchange.
    const bool checksums = m_script.v25Mode == 16 || m_script.v25Mode == 17;
    if (m_script.v25Mode == 1 || m_script.v25Mode == 17)
    {
        if (!stream.WriteU32(m_script.v25ResumeRequest) || !stream.ReadU32(record.resumeAnswer) ||
            !stream.WriteU32(m_script.v25ModeAfterResume))
            return record.problems.push_back("v2.5 resume exchange broken");
    }

    BF_KEY key;
    BF_set_key(&key, static_cast<int>(m_script.v25Key.size()),
               reinterpret_cast<const unsigned char*>(m_script.v25Key.data()));
    // A copy to count down, so the next connection starts with the script's full numbers.
    std::map<int, int> resends = m_script.v25Resends;
    std::string previousRequested;
    PayloadPipeline payload(PayloadConsumers(record, nullptr, m_keeper.get(), m_script));
    // index moves on only when a packet is accepted, so a resent packet keeps its number.
    for (int index = 0;;)
    {
        std::uint32_t n = 0;
        if (!stream.ReadU32(n))
            return record.problems.push_back("v2.5 packet length missing: " + stream.lastError());
        if (n == 0)
            break;
        record.packetSizes.push_back(n);
        // Blowfish works on 8-byte blocks: 4096 is accepted, 4100 is not.
        if (n % 8 != 0 || n > 32768)
            return record.problems.push_back("v2.5 packet length " + std::to_string(n) + " not allowed");
        std::string packet(n, '\0');
        if (!stream.ReadExact(packet.data(), n))
            return record.problems.push_back("v2.5 packet cut short");
        DecryptLittleEndian(key, reinterpret_cast<unsigned char*>(packet.data()), n);
        // This packet answers a resend request, so it must decrypt to the same bytes as the one
        // before.
        if (!previousRequested.empty())
        {
            if (packet != previousRequested)
                record.problems.push_back("v2.5 resent packet differs");
            previousRequested.clear();
        }
        if (checksums)
        {
            std::uint32_t crc = 0;
            if (!stream.ReadU32(crc))
                return record.problems.push_back("v2.5 checksum missing");
            // The checksum covers the decrypted bytes of the whole packet and is itself sent
            // unencrypted.
            const auto expected = static_cast<std::uint32_t>(
                ::crc32(0, reinterpret_cast<const Bytef*>(packet.data()), static_cast<uInt>(packet.size())));
            if (crc != expected)
                record.problems.push_back("v2.5 checksum wrong for packet " + std::to_string(index));
            // Resends follow the script, not the checksum: a wrong one is only noted. With 2 set
            // for this index, the packet comes three times; the first two are answered with 0xEF
            // and dropped, and the third goes into the payload.
            if (resends[index] > 0)
            {
                --resends[index];
                ++record.resendsServed;
                previousRequested = packet;
                if (!stream.WriteU32(0xEF))
                    return;
                continue;
            }
            if (!stream.WriteU32(m_script.v25AcceptReply))
                return;
        }
        ++index;
        // Decrypted packets go in whole, so payloadBytes is a multiple of 8 and is not compared
        // with announcedSize.
        payload.Write(packet.data(), packet.size());
        if (!TakePayload(record, packet.size(), stream))
            return;
    }
    // The keeper must have had every block before KeepContainer commits it.
    payload.Finish();
    // Resent packets are listed as well, so an equal successor is allowed: 32768, 1000, 1000
    // passes, while 32768, 1000, 32768 is reported.
    for (std::size_t i = 0; i + 1 < record.packetSizes.size(); ++i)
        if (record.packetSizes[i] != 32768 && record.packetSizes[i] != record.packetSizes[i + 1])
            record.problems.push_back("v2.5 short packet before the last");
    bool atEnd = false;
    const std::string trailing = stream.ReadToEnd(1 << 16, &atEnd);
    if (!trailing.empty() || !atEnd)
        return record.problems.push_back("v2.5: bytes after the end marker or no close");
    if (!KeepContainer(record))
        return stream.ResetOnClose();
    record.complete = true;
}

// False only when the commit failed, and the caller then resets the connection. Having no keeper,
// or a transfer with problems, gives true with nothing kept.
bool TransferReceiver::KeepContainer(TransferRecord& record)
{
    if (!m_keeper || !record.problems.empty())
        return true;
    // Not set during a v2.5 transfer, whose end is known only now.
    if (m_times.received == std::chrono::system_clock::time_point{})
        m_times.received = std::chrono::system_clock::now();
    char number[16];
    // The number rises before the commit, so a failed attempt uses one up. The third container's
    // name starts with "000003-".
    std::snprintf(number, sizeof number, "%06d", ++m_kept);
    const std::filesystem::path target = m_script.keepFolder / (number + ("-" + SafeFileName(record.name)));
    std::string damage;
    if (!m_keeper->Commit(target, damage))
    {
        record.problems.push_back("cannot keep the container");
        return false;
    }
    // Damage is noted, but the container stays kept and the sender sees a normal end.
    if (!damage.empty())
        record.problems.push_back("kept container is damaged: " + damage);
    if (!m_script.keptRecord.empty())
        RecordKept(target.filename().string(), m_keeper->entries(), record.payloadBytes, m_times);
    return true;
}

// Appends one line per container, with times as seconds since the clock's epoch to six decimals.
// The kept time is taken here, after the commit.
void TransferReceiver::RecordKept(const std::string& name, std::size_t entries, std::uint64_t bytes,
                                  const KeptTimes& times) const
{
    const auto seconds = [](std::chrono::system_clock::time_point at)
    { return std::chrono::duration<double>(at.time_since_epoch()).count(); };
    char line[512];
    std::snprintf(line, sizeof line, "%s entries=%zu bytes=%llu began=%.6f received=%.6f kept=%.6f\n", name.c_str(),
                  entries, static_cast<unsigned long long>(bytes), seconds(times.began), seconds(times.received),
                  seconds(std::chrono::system_clock::now()));
    // The temporary stream closes at the end of this statement, so the line is written out before
    // ReceiveV4 closes its side.
    std::ofstream(m_script.keptRecord, std::ios::app) << line;
}

} // namespace testpeers
