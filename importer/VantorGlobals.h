#pragma once
// Process-wide values of Vantor. The UI thread writes them at start-up and from the main dialog; the worker
// threads of a run only read them (ImportAeTitle under the dialog's mutex).

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Win32Types.h"

namespace brelam::kova
{

class CVantorDlg;

// 0 plain command line, 1 "kovaimport", 2 "zqvimport", 3 "vuximport" (see StartModeValue).
extern std::atomic<int> StartMode;
// The AE title a run imports under; "VANTOR" unless the "aetitle" option or the AE-title combo set another.
extern std::string ImportAeTitle;
// What ImportAeTitle falls back to when the AE-title combo offers nothing: "VANTOR", or the "aetitle" option.
extern std::string StartupAeTitle;

// The database login a run uses when the command line gave none, and the word that unlocks the web-API controls
// (empty: none does). Settings (see VantorSettings.h); never logged or shown.
extern std::string DefaultDbUser;
extern std::string DefaultDbPassword;
extern std::string HiddenWord;

extern CVantorDlg* MainDialog;
// Set by the demographics dialog's buttons, read by the import thread; cleared at Import and Stop.
extern std::atomic<bool> CancelAllImports;
extern std::atomic<bool> CancelCurrentImport;
// Whether the last run's last container send succeeded (true when nothing had to be sent).
extern std::atomic<bool> LastRunSent;
// Set by the schedule check once a scheduled window has begun; Stop and Exit ask before leaving it.
extern std::atomic<bool> ScheduleStarted;
// failedPaths entries already copied into the main dialog's list box.
extern unsigned ShownFailedCount;

// The registered messages the import thread posts to the main dialog (no data).
extern const UINT MSG_ADD_STUDY;
extern const UINT MSG_UPDATE_SCHEDULE;
constexpr UINT WM_APP_POSTINIT = 0x8000 + 16;

// The result of the last pick of the file and folder picker, and the folder it showed last.
extern std::vector<std::string> PickedPaths;
extern std::string SelectedFolder;

// Keys typed so far towards the hidden word.
extern std::string TypedKeys;

// Called on the UI thread once the main dialog has finished its start-up (the program uses it to save a
// screenshot of the window when VANTOR_SCREENSHOT asks for one).
extern std::function<void(HWND)> MainDialogShown;
// Called on the UI thread when a run has ended, before a quiet run closes the window (the same screenshot, now of
// the finished run).
extern std::function<void(HWND)> RunEndShown;

} // namespace brelam::kova
