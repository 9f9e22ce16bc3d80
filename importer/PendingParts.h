#pragma once
// Calls into parts of Vantor that other work brings: the web-API client, the schedule, the demographics check and
// the edit-script dialog. Until a part lands its call here does nothing, or, where an object's delivery hangs on
// it, fails that object honestly; each comment names what will take its place.

#include <functional>
#include <string>
#include <vector>

#include "common/network/BlockSockSSL.h"

class DcElemList;
struct DcDirMetaInfo;

namespace brelam::kova
{

class CVantorDlg;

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

// The schedule file of a "zqvimport" start (LoadScheduleFile).
void LoadScheduleFilePending(const std::string& path);

// The schedule of a "zqvimport" start (IsWithinSchedule): whether one was loaded, and whether now lies inside it.
// No schedule is loaded by this build, so a run is never held for one.
bool ScheduleLoadedPending();
bool IsWithinSchedulePending();

// The demographics check of one object (CheckDemographics): false means the object is not delivered. Until the
// check exists every object that asks for it fails, with a log line saying why.
bool CheckDemographicsPending(CVantorDlg& dialog, DcElemList* list, const std::string& path);

// The web-API route of one object (UploadViaWebApi with the AE title chosen in the AE-title combo, whose text is
// given): above 0 when delivered. Until the client exists every object fails, with a log line saying why.
int UploadViaWebApiPending(const std::string& path, DcElemList* list, DcDirMetaInfo* meta,
                           const std::string& aeTitleComboText, bool storeToFileStore, bool overwrite);

// The edit-script test dialog (CDESScriptDlg): false (script unchanged) until it exists.
bool RunEditScriptDialogPending(CVantorDlg& parent, std::string& scriptText);

} // namespace brelam::kova
