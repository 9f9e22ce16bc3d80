#pragma once
// Calls into parts of Vantor that other work brings: the import thread, the schedule and the edit-script dialog.
// Until a part lands its call here does nothing, or, for the import thread, the least that ends a run honestly;
// each comment names what will take its place.

#include <functional>
#include <string>
#include <vector>

#include "common/network/BlockSockSSL.h"
#include "importer/VantorWebApi.h"

namespace brelam::kova
{

class CVantorDlg;

// Stand-in for the import thread (CVantorThread): waits until the file-list thread has finished its scan, then
// ends the run the way the import thread does: a closing status that says nothing was imported, MSG_ADD_STUDY,
// the progress bar at 0 and a click of Stop. It imports nothing and never reports success.
void ImportThreadPending(CVantorDlg* dialog, tls_ctx_t tlsContext);

// The schedule file of a "zqvimport" start (LoadScheduleFile).
void LoadScheduleFilePending(const std::string& path);

// The edit-script test dialog (CDESScriptDlg): false (script unchanged) until it exists.
bool RunEditScriptDialogPending(CVantorDlg& parent, std::string& scriptText);

} // namespace brelam::kova
