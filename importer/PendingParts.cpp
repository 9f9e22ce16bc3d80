#include "importer/PendingParts.h"

#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "common/KovaPaths.h"
#include "importer/VantorDlg.h"
#include "importer/VantorGlobals.h"

namespace brelam::kova
{

void SetStartupWebApiSettings(const CVantorDlg&)
{
    // The web-API client owns the settings these would fill; nothing to set before it exists.
}

void SetupWebApi(const std::string&)
{
    // Login, CSRF token and AE-title configuration come with the web-API client.
}

std::function<bool(std::vector<AeTitleOffer>&)> ImportAeTitleSource;

void ResetWebApiSettingsPending() {}

void LoadScheduleFilePending(const std::string& path)
{
    LogMessage("WARN: Schedule files are not read by this build; [%s] is ignored", path.c_str());
}

bool ScheduleLoadedPending()
{
    return false;
}

bool IsWithinSchedulePending()
{
    return false;
}

bool CheckDemographicsPending(CVantorDlg&, DcElemList*, const std::string& path)
{
    LogMessage("ERROR: The demographics check is not part of this build; [%s] is not imported while "
               "\"Modify Demographics\" is ticked",
               path.c_str());
    return false;
}

int UploadViaWebApiPending(const std::string& path, DcElemList*, DcDirMetaInfo*, const std::string&, bool, bool)
{
    LogMessage("ERROR: The web-API upload is not part of this build; [%s] is not imported", path.c_str());
    return 0;
}

bool RunEditScriptDialogPending(CVantorDlg&, std::string&)
{
    LogMessage("WARN: The edit-script dialog is not part of this build");
    return false;
}

} // namespace brelam::kova
