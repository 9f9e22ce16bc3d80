#pragma once
// The main dialog's side of the web API: the web-API settings taken from the start-up URI, and the AE titles the
// dialog offers, as the web API lists them.
//
//   SetStartupWebApiSettings(dialog);      // WebApiAddress, WebApiHost, WebApiHostSuffix, WebApiUserId
//   SetupWebApi(dialog.commandUri);        // network/AeTitles.h
//   std::vector<AeTitleOffer> offers;
//   FetchAeTitleOffers(offers);

#include <functional>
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
    std::string aeTypes; // "RECEIVE" for a title that receives; else its types joined by " "
};

// Where the AE titles come from instead of the web API (tests set it); unset: the web API.
extern std::function<bool(std::vector<AeTitleOffer>&)> ImportAeTitleSource;

// Fetches the AE titles (ImportAeTitleSource, or FetchImportAeTitles of the web API); false when none came.
bool FetchAeTitleOffers(std::vector<AeTitleOffer>& offers);

// The web-API settings from the start-up values of the dialog (its OnInitDialog, before SetupWebApi).
void SetStartupWebApiSettings(const CVantorDlg& dialog);

} // namespace brelam::kova
