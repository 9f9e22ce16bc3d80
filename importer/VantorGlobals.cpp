/*
 * Holds the process-wide values in the state a plain start finds them: no start mode, nothing
 * cancelled, no main dialog, nothing picked.
 */
#include "importer/VantorGlobals.h"

#include "importer/VantorSettings.h"
#include "platform/ui/UiThread.h"

namespace brelam::kova
{

std::atomic<int> StartMode{0};
std::string ImportAeTitle = "VANTOR";
std::string StartupAeTitle = "VANTOR";
std::string DefaultDbUser = DefaultDbUserValue;
std::string DefaultDbPassword = DefaultDbPasswordValue;
std::string HiddenWord;
CVantorDlg* MainDialog = nullptr;
std::atomic<bool> CancelAllImports{false};
std::atomic<bool> CancelCurrentImport{false};
std::atomic<bool> LastRunSent{false};
std::atomic<bool> ScheduleStarted{false};
unsigned ShownFailedCount = 0;
// Both numbers come from registration at run time, so they are no compile-time constants and
// cannot be case labels in a switch.
const UINT MSG_ADD_STUDY = RegisterWindowMessage("MSG_ADD_STUDY");
const UINT MSG_UPDATE_SCHEDULE = RegisterWindowMessage("MSG_UPDATE_SCHEDULE");
std::vector<std::string> PickedPaths;
std::string SelectedFolder;
std::string TypedKeys;
std::function<void(HWND)> MainDialogShown;
std::function<void(HWND)> RunEndShown;

} // namespace brelam::kova
