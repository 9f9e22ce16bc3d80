#pragma once
// The web API's deployment settings: the service account the session logs in with, the scheme the server is
// spoken to in, and the certificates its TLS certificate must chain to. Each is read from the environment first,
// then from <root>/cfg/VantorSettings.ini; nothing is shipped for the account:
//
//   [WebApi]                         environment
//   ServiceAccountUser=...           VANTOR_WEBAPI_USER
//   ServiceAccountPassword=...       VANTOR_WEBAPI_PASSWORD
//   Scheme=https                     VANTOR_WEBAPI_SCHEME      "https" (default) or "http"
//   TrustedCertificates=webapi.pem   VANTOR_WEBAPI_CA_FILE     PEM file (relative to cfg/); default: the system's
//
// The password is never logged or shown. Every request is bounded: in time, in the time it may go without
// moving a byte, and in the size of its reply.

#include <cstdint>
#include <string>

namespace brelam::kova
{

struct web_api_timeouts_t
{
    long sessionSeconds = 30;  // probe, token and login, in all
    long connectSeconds = 60;  // generic requests: connecting
    long requestSeconds = 300; // generic requests: in all
    long stallSeconds = 60;    // every request: given up when no byte moves for this long
};

struct web_api_settings_t
{
    std::string serviceAccountUser;
    std::string serviceAccountPassword;
    std::string scheme = "https";
    std::string trustedCertificatesPath; // absolute; empty: the system's trust store
    web_api_timeouts_t timeouts;
    std::uint64_t maxReplyBytes = 16u << 20; // a longer reply is refused (AE titles, C-STORE answers, tokens)
};

// The settings of this process: the defaults until start-up loads them; tests set them directly.
web_api_settings_t& TheWebApiSettings();

// Reads the settings of the program at programPath into TheWebApiSettings().
void LoadWebApiSettings(const std::string& programPath);

} // namespace brelam::kova
