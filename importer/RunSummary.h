#pragma once
// The one summary that ends every import run, in the log (and so on standard output): how many of the paths the
// run took were imported and how many failed, then each failed path with its reason, in the order they failed.
//
//   INFO: Run summary: 62 of 65 files imported, 3 failed
//   INFO: Failed: /cd/IM3.dcm: it has no Patient ID, ...
//   INFO: End of run summary

#include <string>
#include <vector>

namespace brelam::kova
{

struct FailedPath
{
    std::string path;
    std::string reason;
};

// stopped: the run was stopped before it took every path of the selection.
void LogRunSummary(int takenPaths, const std::vector<FailedPath>& failed, bool stopped);

} // namespace brelam::kova
