#include "importer/RunSummary.h"

#include "common/KovaLog.h"

namespace brelam::kova
{

void LogRunSummary(int takenPaths, const std::vector<FailedPath>& failed, bool stopped)
{
    // Every path the run took ends delivered or listed as failed, so what was not listed was imported.
    const int failedCount = static_cast<int>(failed.size());
    const int imported = takenPaths > failedCount ? takenPaths - failedCount : 0;
    LogMessage("INFO: Run summary: %d of %d files imported, %d failed%s", imported, takenPaths, failedCount,
               stopped ? "; the run was stopped, the files it had not taken yet stay selected" : "");
    for (const FailedPath& failure : failed)
        LogMessage("INFO: Failed: %s: %s", failure.path.c_str(), failure.reason.c_str());
    LogMessage("INFO: End of run summary");
}

} // namespace brelam::kova
