#pragma once
// The archive's AE-title configuration, fetched from the web API, and the process-wide endpoint every web-API
// request starts from.
//
//   WebApiHost = "archive1";                  // the main dialog sets the web-API settings from the start URI
//   SetupWebApi(commandUri);                  // endpoint, session (probe, token, login)
//   if (FetchImportAeTitles())                // replaces the list when the server sends one
//       for (const ae_title_t& title : CopyWebAeTitles()) ... AeTitleComboText(title) ...
//   ae_title_t chosen;
//   FindWebAeTitle(comboText, chosen);        // the import thread copies its record under the list's lock
//
// WebEndpoint and WebAeTitles are written by the UI thread and read by the import thread: both are reached only
// through these functions, under their own mutex, and each request runs on a copy of the endpoint.

#include <list>
#include <string>
#include <vector>

#include "common/Url.h"

namespace brelam::kova
{

struct ae_title_t
{
    std::string ae_title_id;
    std::string ae_title;
    std::string host_name;
    std::string port;
    std::list<std::string> ae_types;
    std::string file_store_id;
    std::string transfer_syntax_send;
    std::string transfer_syntax_recieve;
    std::string file_store_name;
    std::string root_directory;
    std::string company_id;
    std::string facility_id;
    std::list<std::string> facilities;
};

// The web-API settings the main dialog fills before SetupWebApi (UI thread, or the thread it runs SetupWebApi on
// while it waits).
extern std::string WebApiScheme;     // the deployment's Scheme setting, taken by SetupWebApi ("https" by default)
extern std::string WebApiHost;       // "localhost"
extern std::string WebApiHostSuffix; // the port; empty
extern std::string WebApiUserId;     // empty
extern std::string WebApiAddress;    // "localhost/api/": the address the dialog shows

// Builds WebEndpoint from the start URI and the settings above, and the web session on it.
void SetupWebApi(const std::string& uriText);
// Replaces the list with the server's AE titles; true when it then holds at least one. A failed fetch keeps
// the list as it was.
bool FetchImportAeTitles();
std::string BuildAeConfigRequest(const url_t& endpoint);
// A random (version 4) UUID in its 36-character text form.
std::string NewRequestId();
// The operator applied a new web-API address.
void ResetWebApiSettings();

// file_store_name + " - " + ae_title + " - " + ae_title_id
std::string AeTitleComboText(const ae_title_t& title);
// A copy of the list, in the order of the server's reply.
std::vector<ae_title_t> CopyWebAeTitles();
// Copies the first record whose combo text equals text (ignoring case); false when none does.
bool FindWebAeTitle(const std::string& comboText, ae_title_t& title);
// A copy of the endpoint every request starts from.
url_t WebEndpointCopy();
// Replaces the endpoint (start-up and tests).
void SetWebEndpoint(const url_t& endpoint);

} // namespace brelam::kova
