/*
 * Turns cfg/network.conf into a network_settings_t and spreads the values that other parts of the
 * program keep themselves. The text is read once, parsed line by line into a fresh object, and
 * either returned by LoadNetworkSettings or installed process-wide by InitNetworkSettings. An
 * unreadable file counts as an empty one and leaves the defaults, while a malformed line raises
 * with its number.
 */
#include "common/network/NetworkSettings.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include <sys/stat.h>

#include "common/Downloader.h"
#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "common/KovaPaths.h"
#include "common/SharedFile.h"
#include "common/network/BlockSock.h"

namespace brelam::kova
{

namespace
{

// Inner blanks stay: "  a b " gives first 2 and last 4, so three characters from position 2, "a
// b". Text of blanks only gives an empty string.
std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string Lower(std::string text)
{
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // above 127 can be as plain char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// cfg/network.conf under the root: its folder, its path and its text (empty when it cannot be read).
struct network_conf_t
{
    std::string folder, path, text;
};

network_conf_t ReadNetworkConf(const std::string& programPath)
{
    network_conf_t conf;
    conf.folder = GetRootPath("cfg", programPath);
    conf.path = conf.folder + "/network.conf";
    // Whatever a failed read may have left is dropped, so that half a file is never parsed.
    if (!ReadWholeFile(conf.path, conf.text))
        conf.text.clear();
    return conf;
}

} // namespace

// Compares without regard to case. A "*" entry allows every host, and an empty list allows none.
bool network_settings_t::AllowsV25Fallback(const std::string& host) const
{
    const std::string wanted = Lower(host);
    return std::any_of(v25FallbackHosts.begin(), v25FallbackHosts.end(),
                       [&](const std::string& allowed) { return allowed == "*" || Lower(allowed) == wanted; });
}

// A whole number of 1 or more with at most maxDigits digits; raises naming the line and the key otherwise.
std::uint64_t PositiveNumber(const std::string& value, std::size_t maxDigits, int line, const std::string& key,
                             const char* unit)
{
    // The digit limit also keeps the value within its type: 6 digits reach 999999, which fits an
    // int, and 12 digits are far below the 64-bit limit. Signs, blanks and fractions are refused,
    // while leading zeros count as digits.
    const bool digits = !value.empty() && value.size() <= maxDigits &&
                        std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); });
    // stoull runs only on text already known to be short and all digits, so it cannot throw here.
    if (!digits || std::stoull(value) == 0)
        KOVA_THROW(boost::format("network.conf line %d: %s must be a whole number of %s, 1 or more") % line % key %
                   unit);
    return std::stoull(value);
}

// When a key appears twice, the last line wins. An error leaves nothing half applied, because the
// result is a local object.
network_settings_t ParseNetworkSettings(const std::string& text, const std::string& cfgFolder)
{
    network_settings_t settings;
    settings.trustAnchorPath = cfgFolder + "/" + DefaultTrustAnchorFileName;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number)
    {
        // Trimming also removes the carriage return of files with Windows line ends.
        line = Trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        // Splits at the first equals sign, so a value may contain further ones.
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            KOVA_THROW(boost::format("network.conf line %d: expected key = value") % number);
        const std::string key = Lower(Trim(line.substr(0, equals)));
        const std::string value = Trim(line.substr(equals + 1));
        if (key == "socket_timeout_seconds")
            settings.socketTimeoutSeconds = static_cast<int>(PositiveNumber(value, 6, number, key, "seconds"));
        else if (key == "image_server_max_object_bytes")
            settings.imageServerMaxObjectBytes = PositiveNumber(value, 12, number, key, "bytes");
        else if (key == "download_max_bytes")
            settings.downloadMaxBytes = PositiveNumber(value, 12, number, key, "bytes");
        else if (key == "download_total_seconds")
            settings.downloadTotalSeconds = static_cast<long>(PositiveNumber(value, 6, number, key, "seconds"));
        else if (key == "tls_trust_anchor")
            settings.trustAnchorPath = (!value.empty() && value[0] == '/') ? value : cfgFolder + "/" + value;
        else if (key == "tls_verify_host")
            settings.verifyHostName = !(Lower(value) == "no" || Lower(value) == "false" || value == "0");
        else if (key == "v25_cipher_key")
        {
            // Blowfish takes 4 to 56 key bytes.
            if (value.size() < 4 || value.size() > 56)
                KOVA_THROW(boost::format("network.conf line %d: v25_cipher_key must have 4 to 56 characters") % number);
            settings.v25CipherKey = value;
        }
        else if (key == "v25_fallback_hosts")
        {
            // The line replaces the list built so far. "a, b,,c" yields a, b and c, as empty
            // entries are skipped.
            settings.v25FallbackHosts.clear();
            std::istringstream hosts(value);
            std::string host;
            while (std::getline(hosts, host, ','))
                if (!Trim(host).empty())
                    settings.v25FallbackHosts.push_back(Trim(host));
        }
        // Unknown keys are left for newer versions.
    }
    return settings;
}

network_settings_t LoadNetworkSettings(const std::string& programPath)
{
    const network_conf_t conf = ReadNetworkConf(programPath);
    return ParseNetworkSettings(conf.text, conf.folder);
}

network_settings_t& TheNetworkSettings()
{
    // Shared by the whole process and not locked, so InitNetworkSettings should have finished
    // before other threads read it.
    static network_settings_t settings;
    return settings;
}

void InitNetworkSettings(const std::string& programPath)
{
    // One read serves the settings and the check of who may read the key.
    const network_conf_t conf = ReadNetworkConf(programPath);
    // Parsing comes before the assignment, so a bad file raises and leaves the earlier settings in
    // force.
    TheNetworkSettings() = ParseNetworkSettings(conf.text, conf.folder);
    // Sockets copy this value when they are built, so this has to run before the first one is
    // made.
    SocketTimeoutSeconds = TheNetworkSettings().socketTimeoutSeconds;
    win32inet::TheDownloadLimits().maxBodyBytes = TheNetworkSettings().downloadMaxBytes;
    win32inet::TheDownloadLimits().totalSeconds = TheNetworkSettings().downloadTotalSeconds;
    struct stat info;
    // The mask covers the permissions of group and others: mode 0640 leaves 040 and warns, 0600
    // leaves 0. The key's name is searched in the raw text, so a commented-out line counts too. It
    // only warns and never stops the start.
    if (conf.text.find("v25_cipher_key") != std::string::npos && ::stat(conf.path.c_str(), &info) == 0 &&
        (info.st_mode & 077) != 0)
        LogMessage("WARNING: %s holds the transfer key and is readable by other users", conf.path.c_str());
}

// Raises instead of returning an empty text, so a caller never goes on without an anchor. Whether
// the text holds a certificate shows only when clientTlsCtx parses it.
std::string ReadTrustAnchorPem(const network_settings_t& settings)
{
    std::string pem;
    if (settings.trustAnchorPath.empty() || !ReadWholeFile(settings.trustAnchorPath, pem) || pem.empty())
        KOVA_THROW("cannot read the TLS trust anchor [" + settings.trustAnchorPath + "]");
    return pem;
}

} // namespace brelam::kova
