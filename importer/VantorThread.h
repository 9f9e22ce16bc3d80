#pragma once
// The import thread: takes the queued paths of a run one by one, turns each into DICOM objects, prepares every
// object and delivers it on the route the dialog chose (web API, archive database, or ".kova" containers sent to
// the image server), then writes the run's closing status and clicks Stop.
//
//   dialog->importThread = boost::thread(&CVantorThread, dialog, dialog->tlsContext);
//
// Every path taken ends either delivered or listed as failed (the list box, failedPaths, the closing counts).

#include <cstdint>
#include <string>

#include "common/network/BlockSockSSL.h"

namespace brelam::kova
{

class CVantorDlg;
class RunProgress;

// The waits of a run. Tests shorten them; the program keeps these values.
struct ImportTimings
{
    int startDelayMs = 1000;
    int pauseMs = 300;
    int queueWaitMs = 100;
    int sendRetryMs = 5000;
    int sendAttempts = 5;
};
extern ImportTimings TheImportTimings;

void CVantorThread(CVantorDlg* dialog, const tls_ctx_t& tlsContext);

// "<prefix> file <taken>. <left> files left. <failed> files failed to import" and the bar, drawn with the run's
// other changes (at most about ten times a second).
void PostImportProgress(CVantorDlg& dialog, RunProgress& progress, const std::string& prefix, int takenCount,
                        int failedCount);
// The container sender's progress: "Uploading <sent> bytes of <total> bytes" and the bar in percent, drawn so too.
void OnUploadProgress(CVantorDlg* dialog, RunProgress& progress, std::uint64_t total, std::uint64_t sent,
                      const std::string& text);
// The percent of an upload the bar shows; 0 when total is 0.
int UploadPercent(std::uint64_t total, std::uint64_t sent);

// The sender reports every 64 KiB chunk; passing each on would format the status and wake the dialog twice a
// chunk, some 30,000 times a gigabyte, for a bar that moves a hundred times. One filter serves one upload: it
// passes a status text, a new percent and the last byte.
class UploadProgressFilter
{
public:
    bool Passes(std::uint64_t total, std::uint64_t sent, const std::string& text);

private:
    int m_lastPercent = -1;
};

} // namespace brelam::kova
