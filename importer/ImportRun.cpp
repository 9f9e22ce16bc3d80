// The import run's frame: set-up, the loop over the queued paths, the pause and the end of the run.

#include "importer/ImportRun.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <thread>

#include <boost/format.hpp>
#include <boost/thread/thread.hpp>

#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "common/KovaPaths.h"
#include "common/archive/KovaXfer.h"
#include "database/KovaDbConnection.h"
#include "importer/ImportDatabase.h"
#include "importer/ImportLimits.h"
#include "importer/ImportSchedule.h"
#include "importer/VantorDlg.h"
#include "importer/VantorGlobals.h"
#include "importer/VantorIds.h"
#include "importer/VantorThread.h"

namespace brelam::kova
{

namespace
{

const char* const WebApiMethodText = "VUX API";
// The pool's bounds. An encoder at work holds about 4 MB for a 512x512 16-bit image (the decoded frame, the
// codec's own copies, the code stream), and the objects waiting for the pool hold their pixel data (one larger
// object goes alone): so the run stays within about 150 MB whatever the number of files. OpenJPEG codes whole
// images side by side better than the code blocks of one image on several threads, so the workers take up to
// 16 cores themselves and the codec's threads only the cores beyond.
constexpr unsigned PoolWorkers = 16;
constexpr std::uint64_t PoolBytes = 16 * 1024 * 1024;
// Recompressed objects wait to be written with their code streams in memory while they fit in this (each counted at
// the most its code streams may take, about 0.8 MB for a 512x512 16-bit slice), the others in temporary files.
constexpr std::uint64_t PixelMemoryBytes = 16 * 1024 * 1024;
// A database-route object waits on the database or the image server most of its time: several on their way at
// once keep both busy. Each lane is one more connection to the archive database.
constexpr unsigned DatabaseLaneCount = 4;
// A web-API upload waits on the web API most of its time, as a database-route object waits on the database: each
// lane is one more connection to the web API.
constexpr unsigned UploadLaneCount = 4;
// The outcomes are recorded in the order the objects were taken: room for several answered uploads behind a slow
// one keeps the other lanes busy meanwhile (an object waiting holds its data set only; its pixel data stays in its
// file, and the pool's byte bound counts it).
constexpr std::size_t UploadQueue = 4 * UploadLaneCount;

void SleepMs(int milliseconds)
{
    boost::this_thread::sleep_for(boost::chrono::milliseconds(milliseconds));
}

HWND StopButtonOf(CVantorDlg& dialog)
{
    CWnd* stop = dialog.GetDlgItem(IDC_STOP);
    return stop ? stop->m_hWnd : nullptr;
}

} // namespace

ImportRun::ImportRun(CVantorDlg& dialog, const tls_ctx_t& tlsContext)
    : m_dialog(dialog), m_tls(tlsContext), m_progress(dialog)
{
}

ImportRun::~ImportRun() = default;

void ImportRun::Run()
{
    try
    {
        const bool ready = SetUp();
        if (ready)
        {
            MainLoop();
        }
        else
        {
            ::PostMessage(m_dialog.fileListBox.m_hWnd, LB_RESETCONTENT, 0, 0);
            FailQueuedPaths();
        }
        EndOfRun(!ready);
    }
    catch (const boost::thread_interrupted&)
    {
        LogMessage("Importing Interrupted");
        Stopped();
    }
    catch (...)
    {
        // Whatever broke the run, it must still end visibly.
        LogCurrentException();
        try
        {
            EndOfRun(false);
        }
        catch (...)
        {
            LogCurrentException();
        }
    }
}

bool ImportRun::SetUp()
{
    CString method;
    const int selection = m_dialog.importMethodCombo.GetCurSel();
    if (selection >= 0)
        m_dialog.importMethodCombo.GetLBText(selection, method);
    const bool webApi = method == WebApiMethodText;

    std::string maxFilesText, maxSizeText, aeTitle;
    {
        boost::mutex::scoped_lock lock(m_dialog.dialogMutex);
        maxFilesText = m_dialog.maxFilesText;
        maxSizeText = m_dialog.maxSizeText;
        aeTitle = ImportAeTitle;
    }
    m_maxFiles = ParseMaxFiles(maxFilesText);
    m_maxSize = ParseMaxSize(maxSizeText);

    SetThreadName(-1, "VantorThread");
    SleepMs(TheImportTimings.startDelayMs);
    m_workingFolder = GetCacheFolderPath() + "vantor";

    if (!m_dialog.webHost.empty() || webApi)
    {
        m_statusPrefix = "Preparing";
        m_route = webApi ? Route::WebApi : Route::Container;
        // An upload is the delivery itself: a stop waits for the ones under way and keeps their outcome.
        if (m_route == Route::WebApi)
            m_pool = std::make_unique<OrderedPool>(UploadLaneCount, UploadQueue, PoolBytes,
                                                   OrderedPool::OnStop::FinishPrepared);
    }
    else
    {
        m_route = Route::Database;
        if (!ConnectImportDatabase(m_dialog, m_connection, m_config))
            return false;
        try
        {
            m_lanes = std::make_unique<DatabaseLanes>(*m_connection, DatabaseLaneCount);
            // A lane's job is the delivery itself: a stop waits for the ones under way and keeps their outcome.
            if (m_lanes->size() > 0)
                m_pool = std::make_unique<OrderedPool>(m_lanes->size(), m_lanes->size() + 2, PoolBytes,
                                                       OrderedPool::OnStop::FinishPrepared);
        }
        catch (...)
        {
            // Without its lanes the run delivers one object at a time on its own connection.
            LogCurrentException();
            m_pool.reset();
            m_lanes.reset();
        }
    }
    m_config.my_ae_title = aeTitle;

    if (m_route == Route::Container)
    {
        const std::string path =
            str(boost::format("%s/vantor%ld.kova") % m_workingFolder % static_cast<long>(std::time(nullptr)));
        CreateDirectoryTree(m_workingFolder + "/");
        m_batch = std::make_unique<ContainerBatch>(path, aeTitle, m_maxFiles, m_maxSize,
                                                   [this](const std::string& file, int fd)
                                                   { return UploadKovaFile(file, fd); });
        // One pool for the whole run, several objects at once; each codes on its share of the cores.
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const unsigned workers = std::min(cores, PoolWorkers);
        // Objects wait their turn to be written in the order they were taken: room for a second round of them,
        // so that one whose coding is slow (its core taken by another process) holds up none of the others.
        m_pool = std::make_unique<OrderedPool>(workers, 2 * workers + 2, 2 * PoolBytes);
        m_codecThreads = cores / workers;
        m_pixelMemory.emplace(PixelMemoryBytes);
    }
    ::PostMessage(m_dialog.progressBar.m_hWnd, PBM_SETRANGE32, 1, 100);
    ::PostMessage(m_dialog.progressBar.m_hWnd, PBM_SETPOS, 0, 0);
    ::PostMessage(m_dialog.fileListBox.m_hWnd, LB_RESETCONTENT, 0, 0);
    return true;
}

void ImportRun::MainLoop()
{
    while (true)
    {
        // The flag is read before the queue: once the scan has finished, an empty queue stays empty.
        const bool scanDone = m_dialog.fileListFinished;
        ListScanFailures();
        const std::string path = m_dialog.fileQueue.pop_front();
        if (path.empty() && (scanDone || CancelAllImports))
            return;
        WaitWhileHeld();
        if (path.empty())
        {
            if (m_pool)
                m_pool->FinishReady(); // the limits are checked while the scan goes on
            SleepMs(TheImportTimings.queueWaitMs);
            continue;
        }
        boost::this_thread::interruption_point();
        ++m_takenCount;
        PostImportProgress(m_dialog, m_progress, m_statusPrefix, m_takenCount, FailedCount());
        try
        {
            boost::this_thread::interruption_point();
        }
        catch (const boost::thread_interrupted&)
        {
            // Stopped before its first step: it stays selected, as the paths not taken do, and the run's account
            // does not count it among those it took (where it would count as imported).
            --m_takenCount;
            throw;
        }
        m_refusedByOperator = false;
        ImportPath(path);
        // A path the operator refused is failed, not processed; the refusal ends with its path, so that later
        // paths of patients already decided count as the deliveries they are.
        if (!m_refusedByOperator)
            ++m_processedCount;
        CancelCurrentImport = false;
    }
}

void ImportRun::WaitWhileHeld()
{
    while (true)
    {
        boost::this_thread::interruption_point();
        if (!ImportRunHeld(m_dialog))
            return;
        SleepMs(TheImportTimings.pauseMs);
    }
}

void ImportRun::ImportPath(const std::string& path)
{
    m_moreObjects = false;
    m_entryNumber = 0;
    m_zip.reset();
    m_synapsis.reset();
    do
        ImportObject(path);
    while (m_moreObjects);
    m_zip.reset();
    m_synapsis.reset();
    RecordContainerFailures();
}

void ImportRun::RecordFailedPath(const std::string& path, const std::string& reason)
{
    {
        boost::mutex::scoped_lock lock(m_dialog.dialogMutex);
        // Several failing objects of one path, or a path whose container later failed, count once.
        if (!m_listedPaths.insert(path).second)
            return;
        m_dialog.failedPaths.push_back(path);
    }
    m_failures.push_back({path, reason});
    LogMessage("ERROR: Failed to import [%s]: %s", path.c_str(), reason.c_str());
    m_progress.Changed();
}

void ImportRun::RecordContainerFailures()
{
    if (!m_batch)
        return;
    for (const std::string& path : m_batch->TakeFailedPaths())
        RecordFailedPath(path, "the container holding it could not be sent to the archive; it is kept in the cache "
                               "as an \".unsent\" file");
}

void ImportRun::ListScanFailures()
{
    std::vector<FailedPath> found;
    {
        boost::mutex::scoped_lock lock(m_dialog.dialogMutex);
        found.swap(m_dialog.scanFailures);
    }
    for (const FailedPath& failure : found)
    {
        ++m_takenCount;
        ++m_processedCount;
        RecordFailedPath(failure.path, failure.reason);
    }
}

void ImportRun::FailQueuedPaths()
{
    // Without its database the run cannot deliver anything: every path of the selection is listed as failed,
    // so that none is left neither delivered nor failed.
    while (true)
    {
        const bool scanDone = m_dialog.fileListFinished;
        ListScanFailures();
        const std::string path = m_dialog.fileQueue.pop_front();
        if (path.empty())
        {
            if (scanDone || CancelAllImports)
                return;
            SleepMs(TheImportTimings.queueWaitMs);
            continue;
        }
        ++m_takenCount;
        ++m_processedCount;
        RecordFailedPath(path, "the run has no connection to the archive database (check the database settings)");
    }
}

void ImportRun::EndOfRun(bool setUpFailed)
{
    ListScanFailures();
    bool sent = !setUpFailed;
    if (m_pool)
        m_pool->FinishAll();
    if (m_batch)
    {
        sent = m_batch->Send();
        RecordContainerFailures();
    }
    if (setUpFailed || m_processedCount == 0)
        m_dialog.runImportedNothing = true;
    {
        boost::mutex::scoped_lock lock(m_dialog.dialogMutex);
        CancelAllImports = false;
        CancelCurrentImport = false;
        if (m_processedCount > 0 || !m_failures.empty())
        {
            m_dialog.statusText = str(boost::format("Importing %d files Finished. %d files failed to import") %
                                      m_processedCount % FailedCount());
            if (m_failures.empty() && sent)
            {
                ::PostMessage(m_dialog.fileListBox.m_hWnd, LB_RESETCONTENT, 0, 0);
                m_dialog.selectedPaths.clear();
            }
        }
        else if (setUpFailed)
        {
            m_dialog.statusText = "Import Failed. Unable to connect to Kova Database";
        }
        m_dialog.runFinished = true;
        LastRunSent = sent;
    }
    LogRunSummary(m_takenCount, m_failures, false);
    m_progress.Settle(); // a progress post of the last objects must not come after the closing bar
    ::PostMessage(m_dialog.m_hWnd, MSG_ADD_STUDY, 0, 0);
    ::PostMessage(m_dialog.progressBar.m_hWnd, PBM_SETPOS, 0, 0);
    ::PostMessage(m_dialog.m_hWnd, WM_SETFOCUS, 0, 0);
    if (HWND stop = StopButtonOf(m_dialog))
        ::PostMessage(stop, BM_CLICK, 0, 0);
}

void ImportRun::Stopped()
{
    // A half-full container is kept aside and its paths are listed as failed: nothing in it was delivered.
    if (m_batch)
    {
        m_batch->Abandon();
        RecordContainerFailures();
    }
    // Objects still in the pool were never written: they fail after those of the container. The lanes' objects
    // under way end as they end.
    if (m_pool)
        m_pool->DropAll();
    ListScanFailures();
    // Every run ends with its summary, even one stopped before it took a path.
    LogRunSummary(m_takenCount, m_failures, true);
    // A stop before the first path (during the start delay or a pause) leaves the dialog as it was.
    if (m_takenCount == 0)
        return;
    LogMessage("Importing Stopped");
    PostStatus("Importing Stopped");
}

void ImportRun::PostStatus(const std::string& text)
{
    {
        boost::mutex::scoped_lock lock(m_dialog.dialogMutex);
        m_dialog.statusText = text;
    }
    m_progress.Settle();
    ::PostMessage(m_dialog.m_hWnd, MSG_ADD_STUDY, 0, 0);
    ::PostMessage(m_dialog.progressBar.m_hWnd, PBM_SETPOS, 0, 0);
}

bool ImportRun::UploadKovaFile(const std::string& containerPath, int containerFd)
{
    PostStatus("Uploading");
    CVantorDlg* dialog = &m_dialog;
    const int port = std::atoi(m_dialog.webPort.c_str());
    for (int attempt = 1; attempt <= TheImportTimings.sendAttempts; ++attempt)
    {
        try
        {
            // A refusal (server not verified, no TLS and no fall-back allowed) sent nothing: a failed attempt.
            UploadProgressFilter shown;
            if (sendKovaFile(m_dialog.webHost, port, kovaxfer_file_t(containerPath, containerFd), m_tls, true, true,
                             [this, dialog, &shown](std::uint64_t total, std::uint64_t done, const std::string& text)
                             {
                                 if (shown.Passes(total, done, text))
                                     OnUploadProgress(dialog, m_progress, total, done, text);
                             }))
                return true;
        }
        catch (const CBlockingSocketException& error)
        {
            LogMessage("EXCEPTION: %s", error.what());
            PostStatus(std::string("Error:") + error.what());
        }
        catch (const boost::thread_interrupted&)
        {
            throw;
        }
        catch (...)
        {
            LogCurrentException();
        }
        if (attempt < TheImportTimings.sendAttempts)
            SleepMs(TheImportTimings.sendRetryMs);
    }
    return false;
}

} // namespace brelam::kova
