#pragma once
// Calls into parts of Vantor that other work brings: the import thread and the web-API client. Until a part
// lands its call here does nothing, or, for the import thread, the least that ends a run honestly; each comment
// names what will take its place.

#include <functional>
#include <string>
#include <vector>

#include "common/network/BlockSockSSL.h"

namespace brelam::kova
{

class CVantorDlg;

// Stand-in for the import thread (CVantorThread): waits until the file-list thread has finished its scan, then
// ends the run the way the import thread does: a closing status that says nothing was imported, MSG_ADD_STUDY,
// the progress bar at 0 and a click of Stop. It imports nothing and never reports success.
void ImportThreadPending(CVantorDlg* dialog, tls_ctx_t tlsContext);

// The web-API client takes these: the process-wide WebApiAddress, WebApiHost, WebApiHostSuffix and WebApiUserId
// from the start-up URI (main dialog's OnInitDialog), and SetupWebApi's login and AE-title set-up.
void SetStartupWebApiSettings(const CVantorDlg& dialog);
void SetupWebApi(const std::string& commandUri);
// One AE title of the web API's configuration, as the AE-title combo needs it.
struct AeTitleOffer
{
    std::string fileStoreName;
    std::string aeTitle;
    std::string aeTitleId;
    std::string aeTypes; // "RECEIVE", "SEND" ...
};
// Where the AE titles come from (FetchImportAeTitles of the web-API client, which installs itself here); false
// when they cannot be fetched. Unset until the client exists, so no title is offered and the dialog shows the
// no-access screen.
extern std::function<bool(std::vector<AeTitleOffer>&)> ImportAeTitleSource;
// The web-API address changed (ResetWebApiSettings).
void ResetWebApiSettingsPending();

} // namespace brelam::kova
