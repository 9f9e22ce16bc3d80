#pragma once
// The network settings of the importer, kept in <root>/cfg/network.conf ("key = value" lines, "#" comments):
//
//   socket_timeout_seconds = 300           every socket wait, in seconds
//   tls_trust_anchor = kova-trust-anchor.pem   PEM file (relative to cfg/) of the certificates the image server's
//                                          certificate must chain to; the only ones trusted
//   tls_verify_host = yes                  the server's certificate must name the host it is reached by
//   v25_cipher_key = ...                   the transfer protocol's version 2.5 key, shared with the image server
//   v25_fallback_hosts = host1, host2      hosts that may receive version 2.5 (unauthenticated) when TLS fails;
//                                          "*" for every host; none by default
//   image_server_max_object_bytes = 268435456   the largest object the image server's replies may announce
//   download_max_bytes = 4194304           the largest reply the downloader reads (the start-up document)
//   download_total_seconds = 120           the longest a download may take, every attempt included
//
// A missing file or key gives the default. The cipher key is never logged.

#include <cstdint>
#include <string>
#include <vector>

namespace brelam::kova
{

// The version 2.5 key the image servers are delivered with.
inline constexpr const char* DefaultV25CipherKey = "Hq7TzWm2Lc9RxPb4Ks1NdYf6";
inline constexpr const char* DefaultTrustAnchorFileName = "kova-trust-anchor.pem";

struct network_settings_t
{
    int socketTimeoutSeconds = 300;
    std::string trustAnchorPath; // absolute; empty when not known
    bool verifyHostName = true;
    std::string v25CipherKey = DefaultV25CipherKey;
    std::vector<std::string> v25FallbackHosts;
    std::uint64_t imageServerMaxObjectBytes = 256u << 20;
    std::uint64_t downloadMaxBytes = 4u << 20;
    long downloadTotalSeconds = 120;

    // Whether a failed TLS attempt to host may fall back to version 2.5 (host names compare without case).
    bool AllowsV25Fallback(const std::string& host) const;
};

// Parses the settings text; relative paths are taken from cfgFolder. Raises kovaexception_t naming the line of a
// value it cannot use (never the value of the cipher key).
network_settings_t ParseNetworkSettings(const std::string& text, const std::string& cfgFolder);

// <root>/cfg/network.conf of the program at programPath (the defaults when the file does not exist).
network_settings_t LoadNetworkSettings(const std::string& programPath);

// The settings of this process: the defaults until start-up loads the file (and sets SocketTimeoutSeconds from
// it); read-only afterwards.
network_settings_t& TheNetworkSettings();

// Start-up: loads the settings of the program at programPath into TheNetworkSettings() and applies the socket
// time-out. Warns in the log (without the value) when the file holds a cipher key and others may read it.
void InitNetworkSettings(const std::string& programPath);

// The PEM text of the trust anchor file; raises kovaexception_t when it cannot be read.
std::string ReadTrustAnchorPem(const network_settings_t& settings);

} // namespace brelam::kova
