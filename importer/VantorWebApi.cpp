#include "importer/VantorWebApi.h"

#include <algorithm>

#include <boost/algorithm/string/join.hpp>

#include "importer/VantorDlg.h"
#include "importer/VantorGlobals.h"
#include "network/AeTitles.h"

namespace brelam::kova
{

std::function<bool(std::vector<AeTitleOffer>&)> ImportAeTitleSource;

bool FetchAeTitleOffers(std::vector<AeTitleOffer>& offers)
{
    if (ImportAeTitleSource)
        return ImportAeTitleSource(offers);
    if (!FetchImportAeTitles())
        return false;
    for (const ae_title_t& title : CopyWebAeTitles())
    {
        const bool receives =
            std::find(title.ae_types.begin(), title.ae_types.end(), "RECEIVE") != title.ae_types.end();
        offers.push_back({title.file_store_name, title.ae_title, title.ae_title_id,
                          receives ? "RECEIVE" : boost::algorithm::join(title.ae_types, " ")});
    }
    return true;
}

void SetStartupWebApiSettings(const CVantorDlg& dialog)
{
    if (!dialog.webHost.empty() || !dialog.webApiPath.empty())
        WebApiAddress = !dialog.webApiPath.empty() ? dialog.webApiPath : dialog.webHost + "/api/";
    WebApiHost = dialog.webHost.empty() ? "localhost" : dialog.webHost;
    WebApiHostSuffix = dialog.webHostSuffix;
    WebApiUserId = StartMode == 1 ? dialog.webUserId : std::string();
}

} // namespace brelam::kova
