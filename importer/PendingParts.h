#pragma once
// Calls into parts of Vantor that other work brings: the import thread. Until it lands its call here does the least
// that ends a run honestly.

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


} // namespace brelam::kova
