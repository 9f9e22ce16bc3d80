/*
 * Runs one import on its own thread and turns the run's counts into a status text and a bar
 * position. Both progress functions write statusText under dialogMutex, release it, and then tell
 * RunProgress the new percentage. The upload filter uses the same percentage to decide which
 * reports are worth passing on.
 */
#include "importer/VantorThread.h"

#include <boost/format.hpp>

#include "common/KovaLog.h"
#include "importer/ImportRun.h"
#include "importer/RunProgress.h"
#include "importer/VantorDlg.h"
#include "importer/VantorGlobals.h"

namespace brelam::kova
{

ImportTimings TheImportTimings;

void CVantorThread(CVantorDlg* dialog, const tls_ctx_t& tlsContext)
{
    if (!dialog)
        return;
    ImportRun run(*dialog, tlsContext);
    run.Run();
}

void PostImportProgress(CVantorDlg& dialog, RunProgress& progress, const std::string& prefix, int takenCount,
                        int failedCount)
{
    // Read once, so the zero check and the division see the same number: 30 taken of 120 found
    // gives 25. The file-list thread may still be raising it, so the bar can move back.
    const long found = dialog.filesFound;
    const int position = found > 0 ? static_cast<int>(takenCount / static_cast<double>(found) * 100) : 0;
    {
        boost::mutex::scoped_lock lock(dialog.dialogMutex);
        dialog.statusText = str(boost::format("%s file %d. %d files left. %d files failed to import") % prefix %
                                takenCount % dialog.fileQueue.size() % failedCount);
    }
    progress.Changed(position);
}

void OnUploadProgress(CVantorDlg* dialog, RunProgress& progress, std::uint64_t total, std::uint64_t sent,
                      const std::string&)
{
    if (!dialog)
        return;
    const int percent = UploadPercent(total, sent);
    {
        boost::mutex::scoped_lock lock(dialog->dialogMutex);
        dialog->statusText = str(boost::format("Uploading %1% bytes of %2% bytes") % sent % total);
    }
    progress.Changed(percent);
}

int UploadPercent(std::uint64_t total, std::uint64_t sent)
{
    return total == 0 ? 0 : static_cast<int>(static_cast<float>(sent) / static_cast<float>(total) * 100);
}

bool UploadProgressFilter::Passes(std::uint64_t total, std::uint64_t sent, const std::string& text)
{
    // Passing a text leaves m_lastPercent alone, so the next new percent still gets through.
    if (!text.empty())
        return true;
    const int percent = UploadPercent(total, sent);
    // The last byte passes even when rounding in float has already shown 100.
    if (percent == m_lastPercent && sent != total)
        return false;
    m_lastPercent = percent;
    return true;
}

} // namespace brelam::kova
