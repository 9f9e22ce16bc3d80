#include "importer/PendingParts.h"

#include <boost/format.hpp>
#include <boost/thread/thread.hpp>

#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "common/KovaPaths.h"
#include "importer/VantorDlg.h"
#include "importer/VantorGlobals.h"

namespace brelam::kova
{

void ImportThreadPending(CVantorDlg* dialog, tls_ctx_t)
{
    SetThreadName(-1, "VantorThread");
    try
    {
        // As the import thread does: keep the run open while the scan goes on or the operator has paused it.
        auto paused = [dialog]
        {
            boost::mutex::scoped_lock lock(dialog->dialogMutex);
            return dialog->paused;
        };
        while (!dialog->fileListFinished || paused())
            boost::this_thread::sleep_for(boost::chrono::milliseconds(paused() ? 300 : 100));
        const long found = dialog->filesFound;
        LogMessage("WARN: This build has no import step: %ld queued files were not imported", found);
        {
            boost::mutex::scoped_lock lock(dialog->dialogMutex);
            dialog->statusText =
                str(boost::format("Import Finished. Nothing was imported: %ld files found, this build cannot import") %
                    found);
        }
        dialog->runImportedNothing = true;
        LastRunSent = true; // nothing had to be sent
        dialog->runFinished = true;
        ::PostMessage(dialog->m_hWnd, MSG_ADD_STUDY, 0, 0);
        ::PostMessage(dialog->progressBar.m_hWnd, PBM_SETPOS, 0, 0);
        if (CWnd* stop = dialog->GetDlgItem(1016))
            ::PostMessage(stop->m_hWnd, BM_CLICK, 0, 0);
    }
    catch (const boost::thread_interrupted&)
    {
        // Stop, Exit or the next Import ended the run.
    }
    catch (...)
    {
        LogCurrentException();
    }
}

} // namespace brelam::kova
