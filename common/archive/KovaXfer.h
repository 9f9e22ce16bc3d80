#pragma once
// Sends a finished ".kova" container to the image server: version 4 over TLS when the server proves its
// identity against the trust anchor; version 2.5 (plain TCP, Blowfish) only when the server speaks no TLS at all
// and the settings allow the fall-back for that host; nothing otherwise.
//
//   bool sent = sendKovaFile("archive1", 33336, containerPath, tlsContext, true, true, progress);
//   if (!sent) keep the container for the next attempt
//
// "Sent" means every byte went out and the server then closed the connection without a reset, after it could
// have read them all. A close or reset before that, a server that speaks (the protocol has no reply) or one that
// never closes is a failure: the container stays for the next attempt.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "common/network/BlockSockSSL.h"
#include "common/network/NetworkSettings.h"

namespace brelam::kova
{

// The container to send. Its path's last component is its name on the wire; the bytes are read from the start of
// the open file fd when there is one (the sender reads through a duplicate and never writes), else from the file
// the path names.
struct kovaxfer_file_t
{
    kovaxfer_file_t(const std::filesystem::path& path, int fd = -1) : path(path), fd(fd) {}
    kovaxfer_file_t(const std::string& path) : path(path) {}
    kovaxfer_file_t(const char* path) : path(path) {}
    std::filesystem::path path;
    int fd = -1;
};

// (total bytes, bytes done, status text)
using kovaxfer_progress_t = std::function<void(std::uint64_t, std::uint64_t, const std::string&)>;

// The TLS handshake time-out of the first attempt, in seconds.
constexpr double KovaXferHandshakeSeconds = 1.5;

// The least time, in milliseconds, given to a server to close the connection on its own after our last byte was
// acknowledged, and to a reset to follow a server's early close (more on slow links: a few round trips). A busy
// machine may want more; tests raise it.
inline std::atomic<int> KovaXferSettleMilliseconds{150};

// True when the container went out; false when the server was refused (unverified, or TLS unavailable and the
// fall-back not allowed): nothing was sent then. Socket, file and protocol errors raise.
[[nodiscard]] bool sendKovaFile(const std::string& host, int port, const kovaxfer_file_t& file, const tls_ctx_t& ctx,
                                bool nameSuffix, bool fallback, const kovaxfer_progress_t& progress,
                                const network_settings_t& settings);
// The same with the process-wide settings.
[[nodiscard]] bool sendKovaFile(const std::string& host, int port, const kovaxfer_file_t& file, const tls_ctx_t& ctx,
                                bool nameSuffix, bool fallback, const kovaxfer_progress_t& progress);

// A TLS socket connected to address, kept only when the server verified (status 0).
std::pair<std::shared_ptr<CBlockingSSLSocket>, CBlockingSSLSocket::TryConnectResult>
tryTlsConnect(const CSockAddr& address, const tls_ctx_t& ctx, const std::string& expectedHost = {});

namespace kovaV4
{
// Version 4 on a connected socket, then the wait (bounded) for the server's close.
void sendKovaFileImpl(CBlockingSocket& socket, const kovaxfer_file_t& file, const kovaxfer_progress_t& progress);
} // namespace kovaV4

// Version 2.5 on a connected plain socket with the given cipher key; after the end marker it ends its sending
// side and waits (bounded) for the server's close.
void sndkovaxferV2_f(CBlockingSocket& socket, const kovaxfer_file_t& file, bool nameSuffix,
                     const kovaxfer_progress_t& progress, const std::string& cipherKey);

} // namespace brelam::kova
