#include "common/archive/KovaXfer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "common/archive/Blowfish.h"
#include "common/archive/CryptoDigest.h"
#include "common/archive/DigestThread.h"
#include "common/archive/KovaXferFraming.h"
#include "platform/os/UniqueFd.h"

namespace brelam::kova
{

namespace
{

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The file to send, read from its start, and its size. An open container is read through a duplicate of its
// descriptor: the bytes are those of the file the caller holds, whatever its path names by now.
File OpenForSending(const kovaxfer_file_t& source, std::uint64_t& size)
{
    const std::string path = source.path.string();
    File file(nullptr, std::fclose);
    if (source.fd >= 0)
    {
        platform::os::UniqueFd copy(::fcntl(source.fd, F_DUPFD_CLOEXEC, 0));
        if (copy)
        {
            file.reset(::fdopen(copy.get(), "rb"));
            if (file)
                copy.release();
        }
        if (file && std::fseek(file.get(), 0, SEEK_SET) != 0)
            file.reset();
    }
    else
    {
        file.reset(std::fopen(path.c_str(), "rb"));
    }
    struct stat info
    {
    };
    if (!file || ::fstat(::fileno(file.get()), &info) != 0)
        KOVA_THROW("Failed to open file to send: " + path);
    size = static_cast<std::uint64_t>(info.st_size);
    return file;
}

// Reads up to count bytes; raises when the file cannot be read (as opposed to ending).
std::size_t ReadSome(std::FILE* file, void* buffer, std::size_t count, const std::string& path)
{
    const std::size_t got = std::fread(buffer, 1, count, file);
    if (got < count && std::ferror(file))
        KOVA_THROW("Failed to read file to send: " + path);
    return got;
}

void WriteBytes(CBlockingSocket& socket, const kovaxfer::bytes_t& bytes)
{
    socket.Write(bytes.data(), bytes.size(), SocketTimeoutSeconds);
}

void WriteU32(CBlockingSocket& socket, std::uint32_t value)
{
    kovaxfer::bytes_t bytes;
    kovaxfer::PutU32(bytes, value);
    WriteBytes(socket, bytes);
}

std::uint32_t ReadU32(CBlockingSocket& socket)
{
    std::uint8_t bytes[4];
    socket._Read(bytes, 4, SocketTimeoutSeconds);
    return kovaxfer::GetU32(bytes);
}

void NoProgress(std::uint64_t, std::uint64_t, const std::string&) {}

using Clock = std::chrono::steady_clock;
using PeerState = CBlockingSocket::PeerState;

[[noreturn]] void NotDelivered(const std::string& why, const std::string& path)
{
    KOVA_THROW("KovaXfer: " + why + ": " + path);
}

// The protocol has no reply: a server that closes, resets or speaks while bytes are still to go has not taken
// the container.
void CheckPeerStillReading(CBlockingSocket& socket, const std::string& path)
{
    if (socket.CheckPeer(0) != PeerState::Open)
        NotDelivered("the server closed the connection before the transfer ended", path);
}

// How long a close or a reset takes to follow the bytes that cause it: a few round trips, at least
// KovaXferSettleMilliseconds (a server's close and its reset are two steps of its own) and at most three seconds.
Clock::duration SettleTime(const CBlockingSocket& socket)
{
    const Clock::duration least = std::chrono::milliseconds(std::max(1, KovaXferSettleMilliseconds.load()));
    return std::clamp<Clock::duration>(8 * socket.RoundTripTime(), least,
                                       std::max<Clock::duration>(least, std::chrono::seconds(3)));
}

// After the last byte: delivered only when the server closes the connection after it could have read every byte
// we sent. Our own close (TLS close_notify, plain FIN) waits until every byte is acknowledged and the server had
// time to close on its own: a server that reads to the end and closes at once must not be reset by unread bytes
// of ours, and the reset of a server that closes early must still reach us (after our FIN it would not). A reset
// is therefore taken as bytes of the container left unread. Whatever the wire cannot tell apart from a lost
// transfer counts as not delivered: the container stays.
void ConfirmDelivery(CBlockingSocket& socket, const std::string& path)
{
    const auto deadline = Clock::now() + std::chrono::seconds(std::max(1, SocketTimeoutSeconds.load()));
    const auto settle = SettleTime(socket);
    bool ourSideClosed = false;
    Clock::time_point acknowledgedSince = Clock::time_point::max();
    for (;;)
    {
        const PeerState state = socket.CheckPeer(10);
        if (state == PeerState::Closed)
            break;
        if (state == PeerState::Reset)
            NotDelivered("the server reset the connection before it could have read the whole transfer", path);
        if (state == PeerState::Unexpected)
            NotDelivered("the server sent bytes where the protocol has none", path);
        const auto now = Clock::now();
        if (now >= deadline)
            NotDelivered("the server did not close the connection after the transfer", path);
        if (ourSideClosed)
            continue;
        if (socket.UnacknowledgedBytes() != 0)
            acknowledgedSince = Clock::time_point::max();
        else if (acknowledgedSince == Clock::time_point::max())
            acknowledgedSince = now;
        else if (now - acknowledgedSince >= settle)
        {
            socket.CloseSending();
            ourSideClosed = true;
        }
    }
    // The server closed. Every byte must reach it, and no reset may follow: a server that closes with bytes of
    // ours unread resets the connection. A close that answers ours came after the server read everything before
    // it (bytes arrive in order); one that came first may still be followed by its reset.
    // (A closed connection stays readable, so these waits sleep instead of polling for input.)
    while (socket.UnacknowledgedBytes() != 0 && !socket.ResetArrived())
    {
        if (Clock::now() >= deadline)
            NotDelivered("the server closed the connection before it had the whole transfer", path);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto settled = Clock::now() + (ourSideClosed ? settle / 8 : settle);
    while (!socket.ResetArrived() && Clock::now() < settled)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (socket.ResetArrived())
        NotDelivered("the server reset the connection before it could have read the whole transfer", path);
}

} // namespace

std::pair<std::shared_ptr<CBlockingSSLSocket>, CBlockingSSLSocket::TryConnectResult>
tryTlsConnect(const CSockAddr& address, const tls_ctx_t& ctx, const std::string& expectedHost)
{
    auto socket = std::make_shared<CBlockingSSLSocket>(ctx);
    socket->Create(SOCK_STREAM);
    const auto result = socket->tryConnect(address, KovaXferHandshakeSeconds, expectedHost);
    if (result.status != CBlockingSSLSocket::StatusVerified)
        socket.reset();
    return {socket, result};
}

namespace kovaV4
{

void sendKovaFileImpl(CBlockingSocket& socket, const kovaxfer_file_t& source, const kovaxfer_progress_t& progress)
{
    const std::string pathText = source.path.string();
    std::uint64_t fileSize = 0;
    File file = OpenForSending(source, fileSize);
    progress(0, 0, "INFO: KovaXfer v4 Negotiated");
    progress(0, 0, (boost::format("INFO: Sending [%s]") % pathText).str());

    WriteBytes(socket, kovaxfer::V4Header(kovaxfer::WireFileName(pathText), fileSize));
    // The digest covers the header first, whose entry count is final only when the container is sent, so it
    // cannot be kept while the container is written: it is computed here, on a thread of its own, while the
    // same bytes are encrypted and sent.
    DigestThread sha(crypto::Digest::SHA256, kovaxfer::V4ChunkSize);
    std::uint64_t sent = 0;
    while (sent < fileSize)
    {
        std::uint8_t* chunk = sha.Take();
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(kovaxfer::V4ChunkSize, fileSize - sent));
        const std::size_t got = ReadSome(file.get(), chunk, wanted, pathText);
        // The size went out first: a file that shrank since would leave the server waiting for bytes that never
        // come, so the transfer fails here instead.
        if (got == 0)
            KOVA_THROW("File changed while sending: " + pathText);
        sha.Hash(got);
        CheckPeerStillReading(socket, pathText);
        socket.Write(chunk, got, SocketTimeoutSeconds);
        sent += got;
        progress(fileSize, sent, std::string());
    }
    CheckPeerStillReading(socket, pathText);
    WriteBytes(socket, kovaxfer::V4Trailer(sha.Final()));
    ConfirmDelivery(socket, pathText);
    progress(fileSize, sent, "Finished");
}

} // namespace kovaV4

void sndkovaxferV2_f(CBlockingSocket& socket, const kovaxfer_file_t& source, bool nameSuffix,
                     const kovaxfer_progress_t& progress, const std::string& cipherKey)
{
    const std::string path = source.path.string();
    std::uint64_t fileSize = 0;
    File file = OpenForSending(source, fileSize);
    // Everything that can refuse the file does so before the first byte goes out.
    const std::uint32_t announced = kovaxfer::V25AnnouncedSize(fileSize);
    Blowfish cipher;
    cipher.setKey(cipherKey.data(), cipherKey.size());

    const std::string name = kovaxfer::WireFileName(path);
    progress(announced, 0, std::string());
    WriteBytes(socket, kovaxfer::V25Announcement(announced, name, nameSuffix));

    const kovaxfer::v25_mode_t first = kovaxfer::V25ParseMode(ReadU32(socket));
    const bool checksums = first.checksums;
    progress(0, 0, "INFO: KovaXfer 2.5 Negotiated");
    progress(0, 0, (boost::format("INFO: Sending [%s]") % name).str());

    std::uint64_t position = 0; // file bytes read so far
    std::uint64_t counted = 0;
    std::uint32_t mode = first.mode;
    if (mode == 1)
    {
        const std::uint32_t requested = ReadU32(socket);
        std::uint32_t crc = 0;
        std::vector<std::uint8_t> chunk(kovaxfer::V25PacketSize);
        while (position < std::min<std::uint64_t>(requested, fileSize))
        {
            const std::size_t wanted = static_cast<std::size_t>(
                std::min<std::uint64_t>(chunk.size(), std::min<std::uint64_t>(requested, fileSize) - position));
            const std::size_t got = ReadSome(file.get(), chunk.data(), wanted, path);
            if (got == 0)
                break;
            crc = kovaxfer::Crc32(chunk.data(), got, crc);
            position += got;
        }
        WriteU32(socket, kovaxfer::V25ResumeAnswer(crc, position, requested, announced, fileSize));
        mode = ReadU32(socket);
    }
    switch (kovaxfer::V25StartFor(mode))
    {
    case kovaxfer::V25Start::FromZero:
        if (std::fseek(file.get(), 0, SEEK_SET) != 0)
            KOVA_THROW("Failed to read file to send: " + path);
        position = 0;
        counted = 0;
        break;
    case kovaxfer::V25Start::AfterResume:
        counted = position;
        break;
    case kovaxfer::V25Start::Unchanged:
        counted = 0;
        break;
    }

    std::vector<std::uint8_t> plain(kovaxfer::V25PacketSize);
    std::vector<std::uint8_t> packet(kovaxfer::V25PacketSize);
    for (;;)
    {
        const std::size_t got = ReadSome(file.get(), plain.data(), plain.size(), path);
        if (got == 0)
            break;
        position += got;
        const std::size_t n = kovaxfer::V25PadPacket(plain.data(), got);
        const std::uint32_t crc = checksums ? kovaxfer::Crc32(plain.data(), n) : 0;
        for (int resends = 0;; ++resends)
        {
            CheckPeerStillReading(socket, path);
            WriteU32(socket, static_cast<std::uint32_t>(n));
            cipher.encrypt(plain.data(), packet.data(), n);
            socket.Write(packet.data(), n, SocketTimeoutSeconds);
            if (!checksums)
                break;
            WriteU32(socket, crc);
            if (ReadU32(socket) != kovaxfer::V25ResendReply)
                break;
            if (resends + 1 > kovaxfer::V25MaxResends)
                KOVA_THROW(boost::format("Packet Checksum Failed after %d retries. Aborting.") %
                           (kovaxfer::V25MaxResends + 1));
        }
        counted += n;
        progress(announced, counted, std::string());
    }
    if (position != fileSize)
        KOVA_THROW("File changed while sending: " + path);
    CheckPeerStillReading(socket, path);
    WriteU32(socket, 0);
    ConfirmDelivery(socket, path);
}

bool sendKovaFile(const std::string& host, int port, const kovaxfer_file_t& file, const tls_ctx_t& ctx, bool nameSuffix,
                  bool fallback, const kovaxfer_progress_t& progress, const network_settings_t& settings)
{
    const kovaxfer_progress_t report = progress ? progress : kovaxfer_progress_t(NoProgress);
    const CSockAddr address = CBlockingSocket::GetHostByName(host.c_str(), static_cast<std::uint16_t>(port));
    auto [tls, result] = tryTlsConnect(address, ctx, settings.verifyHostName ? host : std::string());

    switch (result.status)
    {
    case CBlockingSSLSocket::StatusVerified:
        LogFormat(boost::format("INFO: sending Kova kovaV4 to [%1%:%2%]...") % host % port);
        kovaV4::sendKovaFileImpl(*tls, file, report);
        return true;
    case CBlockingSSLSocket::StatusHandshakeFailed:
    case CBlockingSSLSocket::StatusNoConnection:
        // Version 2.5 authenticates no server, and anyone on the path can make a handshake fail: fall back only
        // where the site has said that this host speaks no TLS.
        if (fallback && settings.AllowsV25Fallback(host))
        {
            LogFormat(boost::format("WARNING: no TLS at [%1%:%2%] - falling back to the unauthenticated transfer "
                                    "protocol 2.5") %
                      host % port);
            LogFormat(boost::format("INFO: sending Kova V2.5 to [%1%:%2%]...") % host % port);
            CBlockingSocket plain;
            plain.Create(SOCK_STREAM);
            plain.Connect(address);
            sndkovaxferV2_f(plain, file, nameSuffix, report, settings.v25CipherKey);
            return true;
        }
        LogFormat(boost::format("ERROR: failed to establish a TLS connection to [%1%:%2%] and fallback to blowfish "
                                "transfer is not allowed due to a 'certfile' having been configured for the "
                                "destination.") %
                  host % port);
        return false;
    default:
        LogFormat(boost::format("ERROR: failed to verify peer at [%1%:%2%] - not sending kova file") % host % port);
        return false;
    }
}

bool sendKovaFile(const std::string& host, int port, const kovaxfer_file_t& file, const tls_ctx_t& ctx, bool nameSuffix,
                  bool fallback, const kovaxfer_progress_t& progress)
{
    return sendKovaFile(host, port, file, ctx, nameSuffix, fallback, progress, TheNetworkSettings());
}

} // namespace brelam::kova
