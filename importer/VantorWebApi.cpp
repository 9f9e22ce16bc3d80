/*
 * Copies the dialog's start-up values into the web-API globals and collects the AE titles on
 * offer. RunWhileAnswering carries such slow requests on a worker thread while the window keeps
 * dispatching messages.
 */
#include "importer/VantorWebApi.h"

#include <atomic>

#include <boost/thread/thread.hpp>

#include "common/KovaException.h"
#include "importer/VantorDlg.h"
#include "importer/VantorGlobals.h"
#include "network/AeTitles.h"
#include "platform/ui/UiThread.h"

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
        offers.push_back({title.file_store_name, title.ae_title, title.ae_title_id, title.ae_types});
    return true;
}

void SetStartupWebApiSettings(const CVantorDlg& dialog)
{
    // An explicit API path wins over one built from the host; with neither given, WebApiAddress
    // keeps its value.
    if (!dialog.webHost.empty() || !dialog.webApiPath.empty())
        WebApiAddress = !dialog.webApiPath.empty() ? dialog.webApiPath : dialog.webHost + "/api/";
    WebApiHost = dialog.webHost.empty() ? "localhost" : dialog.webHost;
    WebApiHostSuffix = dialog.webHostSuffix;
    WebApiUserId = StartMode == 1 ? dialog.webUserId : std::string();
}

void RunWhileAnswering(const std::function<void()>& work)
{
    if (!platform::ui::IsUiThread())
    {
        work();
        return;
    }
    std::atomic<bool> done{false};
    boost::thread worker(
        [&work, &done]
        {
            try
            {
                work();
            }
            catch (...)
            {
                // An exception leaving a thread function would end the program, so it is logged
                // here; done is then still set, or the pumping would never stop.
                LogCurrentException();
            }
            done = true;
        });
    platform::ui::PumpUntil([&done] { return done.load(); });
    // The worker refers to work and done on this stack, so it must have ended before the return.
    worker.join();
}

} // namespace brelam::kova
