// network.conf as a site may write it: every text gives settings within their bounds or an error naming the line
// and the key, never another exception and never a value (the cipher key among them).
#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>

#include "common/KovaException.h"
#include "common/network/NetworkSettings.h"
#include "tests/fuzz/dicom/FuzzCheck.h"

using namespace brelam::kova;

namespace
{

// The only errors there are: each names the line, and a key of ours, never a value.
const std::regex
    kError("network\\.conf line [0-9]+: (expected key = value|(socket_timeout_seconds|download_total_seconds) "
           "must be a whole number of seconds, 1 or more|(image_server_max_object_bytes|download_max_bytes) "
           "must be a whole number of bytes, 1 or more|v25_cipher_key must have 4 to 56 characters)");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 8192)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    try
    {
        const network_settings_t settings = ParseNetworkSettings(text, "/cfg");
        Check(settings.socketTimeoutSeconds >= 1 && settings.socketTimeoutSeconds <= 999999);
        Check(settings.imageServerMaxObjectBytes >= 1 && settings.downloadMaxBytes >= 1);
        Check(settings.downloadTotalSeconds >= 1 && settings.downloadTotalSeconds <= 999999);
        Check(settings.v25CipherKey.size() >= 4 && settings.v25CipherKey.size() <= 56);
        Check(!settings.trustAnchorPath.empty() && settings.trustAnchorPath[0] == '/');
        for (const std::string& host : settings.v25FallbackHosts)
            Check(!host.empty() && host.find(',') == std::string::npos);
    }
    catch (const kovaexception_t& e)
    {
        Check(std::regex_match(std::string(e.what()), kError));
    }
    return 0;
}
