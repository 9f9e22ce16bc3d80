#pragma once
// The main dialog's side of the web API: the web-API settings taken from the start-up URI, and the AE titles the
// dialog offers, as the web API lists them.
//
//   SetStartupWebApiSettings(dialog);      // WebApiAddress, WebApiHost, WebApiHostSuffix, WebApiUserId
//   SetupWebApi(dialog.commandUri);        // network/AeTitles.h
//   std::vector<AeTitleOffer> offers;
//   RunWhileAnswering([&] { FetchAeTitleOffers(offers); });   // the window answers while the server is asked

#include <functional>
#include <list>
#include <string>
#include <vector>

namespace brelam::kova
{

class CVantorDlg;

// One AE title of the web API's configuration, as the AE-title combo needs it.
struct AeTitleOffer
{
    std::string fileStoreName;
    std::string aeTitle;
    std::string aeTitleId;
    std::list<std::string> aeTypes; // as the configuration lists them ("RECEIVE", "SEND" ...)
};

// Where the AE titles come from instead of the web API (tests set it); unset: the web API.
extern std::function<bool(std::vector<AeTitleOffer>&)> ImportAeTitleSource;

// Fetches the AE titles (ImportAeTitleSource, or FetchImportAeTitles of the web API); false when none came.
bool FetchAeTitleOffers(std::vector<AeTitleOffer>& offers);

// The web-API settings from the start-up values of the dialog (its OnInitDialog, before SetupWebApi).
void SetStartupWebApiSettings(const CVantorDlg& dialog);

// Runs work (web requests, which may wait as long as their bounds allow) on a thread of its own while the UI thread
// goes on dispatching, so the window answers meanwhile; returns once the work has ended. On any other thread it
// runs work directly.
void RunWhileAnswering(const std::function<void()>& work);

} // namespace brelam::kova
