/*
 * Fills the process-wide settings object from the environment and the ini file.
 * LoadWebApiSettings() looks up each text through Setting() and writes it into the object behind
 * TheWebApiSettings(). Nothing here locks that object, so load it before other threads read it.
 */
#include "network/WebApiSettings.h"

#include <cstdlib>
#include <filesystem>

#include <boost/algorithm/string/case_conv.hpp>

#include "common/KovaLog.h"
#include "common/KovaPaths.h"
#include "platform/os/Profile.h"

namespace brelam::kova
{

namespace
{

std::string Setting(const platform::os::ProfileFile& file, const char* environment, const char* key)
{
    // A variable that is set but empty counts as unset, so the file still decides.
    if (const char* value = std::getenv(environment); value && *value)
        return value;
    return file.GetString("WebApi", key, "");
}

} // namespace

web_api_settings_t& TheWebApiSettings()
{
    static web_api_settings_t settings;
    return settings;
}

void LoadWebApiSettings(const std::string& programPath)
{
    const platform::os::ProfileFile file(GetRootPath("cfg/VantorSettings.ini", programPath));
    web_api_settings_t& settings = TheWebApiSettings();
    settings.serviceAccountUser = Setting(file, "VANTOR_WEBAPI_USER", "ServiceAccountUser");
    settings.serviceAccountPassword = Setting(file, "VANTOR_WEBAPI_PASSWORD", "ServiceAccountPassword");
    const std::string scheme = boost::algorithm::to_lower_copy(Setting(file, "VANTOR_WEBAPI_SCHEME", "Scheme"));
    // Compared in lower case, so "HTTPS" is accepted. Other text leaves the field as it was.
    if (scheme == "http" || scheme == "https")
        settings.scheme = scheme;
    else if (!scheme.empty())
        LogMessage("WARN: The web API scheme setting [%s] is neither http nor https; https is used", scheme.c_str());
    const std::string trusted = Setting(file, "VANTOR_WEBAPI_CA_FILE", "TrustedCertificates");
    if (!trusted.empty())
    {
        const std::filesystem::path path(trusted);
        // A relative path is resolved against cfg, not the working directory.
        settings.trustedCertificatesPath =
            path.is_absolute() ? trusted : (std::filesystem::path(GetRootPath("cfg", programPath)) / path).string();
    }
}

} // namespace brelam::kova
