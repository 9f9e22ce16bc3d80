#pragma once
// One run of the import thread: its counters, its route, the database connection, the container batch, the
// anonymiser's UID map and the readers of a multi-object path. Private to the import thread (VantorThread.h).

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/OrderedPool.h"
#include "common/archive/EntryPixels.h"
#include "common/archive/StoreImageOptions.h"
#include "common/network/BlockSockSSL.h"
#include "database/DicomConfig.h"
#include "importer/Anonymizer.h"
#include "importer/ContainerBatch.h"
#include "importer/DatabaseLanes.h"
#include "importer/DemographicsCheck.h"
#include "importer/RunProgress.h"
#include "importer/RunSummary.h"
#include "importer/StrykerZipReader.h"
#include "importer/SynapsisReader.h"

namespace brelam::kova
{

class CVantorDlg;
class CKovaDbConnection;
struct ImportedObject;

class ImportRun
{
public:
    ImportRun(CVantorDlg& dialog, const tls_ctx_t& tlsContext);
    ~ImportRun();
    ImportRun(const ImportRun&) = delete;
    ImportRun& operator=(const ImportRun&) = delete;

    // The whole run: set-up, every path, the end of the run (or the stop).
    void Run();

private:
    enum class Route
    {
        WebApi,
        Database,
        Container
    };
    enum class ReadResult
    {
        Object,   // an object is in the data set
        NoObject, // the path holds no further object (not a failure)
        Failed,
    };

    bool SetUp();
    void MainLoop();
    void WaitWhileHeld();
    void ImportPath(const std::string& path);
    void ImportObject(const std::string& path);
    ReadResult ReadObject(const std::string& path, DcElemList& list, DcDirMetaInfo& meta);
    ReadResult ReadZipEntry(const std::string& path, DcElemList& list, DcDirMetaInfo& meta);
    ReadResult ReadSynapsisObject(const std::string& path, DcElemList& list, DcDirMetaInfo& meta);
    // Why the run cannot deliver the changes it would make to an object (with VUX DB Only the web API registers
    // the file itself), or empty.
    std::string ChangesTheFileStoreKeepsOut() const;
    void PrepareObject(const std::string& path, DcElemList& list, DcDirMetaInfo& meta);
    // The database route without lanes: the whole registration on the run's own connection.
    int Deliver(DcElemList& list, DcDirMetaInfo& meta);
    // The web-API route: each object is written into the file store and uploaded on one of the run's upload lanes,
    // several at once; its outcome is recorded here, in the order the objects were taken. False (with the reason)
    // when it cannot go (no AE title chosen).
    bool SendToUploadLane(const std::string& path, const std::shared_ptr<ImportedObject>& object, std::string& failure);
    void FinishUpload(const std::string& path, ImportedObject& object, std::exception_ptr failure);
    // Tells the operator that a stop waits for the web API's answer to an upload it received whole (any thread).
    void ShowAwaitingWebApiAnswer();
    StoreImageOptions DatabaseOptions() const;
    // The database route with lanes: the patient, study and series are registered here, in order, and the rest
    // goes to a lane. True when it went; otherwise delivered tells what became of the object here.
    bool SendToLane(const std::string& path, const std::shared_ptr<ImportedObject>& object,
                    const std::string& firstError, bool& delivered);
    // Either route's lanes: the object's job goes into the pool once every copy of its SOP Instance UID already
    // there is done (the archive compares UIDs case-insensitively); finish records its outcome, and a job the pool
    // drops lists its path with stoppedReason.
    void SubmitToLane(const std::string& path, const std::string& sopInstanceUid, std::uint64_t bytes,
                      OrderedPool::Prepare prepare, OrderedPool::Finish finish, const char* stoppedReason);
    void FinishLaneObject(const std::string& path, ImportedObject& object, std::exception_ptr failure);
    // The container route: the object's pixel data is recompressed on the run's pool, and the object is then
    // written into the container in the order the objects were queued.
    void QueueForContainer(const std::string& path, std::shared_ptr<ImportedObject> object);
    void WriteContainerEntry(const std::string& path, ImportedObject& object, std::exception_ptr preparation);
    // damaged: the recompression found frames that do not decode in their syntax.
    int AddToContainer(const std::string& path, DcElemList& list, DcDirMetaInfo& meta, std::exception_ptr preparation,
                       bool& damaged);
    void IsolateFailedObject(DcElemList& list, DcDirMetaInfo& meta);
    bool UploadKovaFile(const std::string& containerPath, int containerFd);
    // Lists the path as failed once (the failed count, the dialog's failedPaths), with one log line that names it
    // and says why.
    void RecordFailedPath(const std::string& path, const std::string& reason);
    int FailedCount() const { return static_cast<int>(m_failures.size()); }
    // Why the database route did not deliver the current object, in words for the site; detailed is set when the
    // first error line the route logged should follow them. (The other routes give their own reasons.)
    std::string DeliveryFailureReason(DcElemList& list, bool& detailed) const;
    // The whole reason for a failed delivery on the database route (the first error the object's steps logged
    // follows where it helps), with the isolated copy made when the operator asked for one.
    std::string DeliveryFailure(DcElemList& list, DcDirMetaInfo& meta, const std::string& firstError);
    void RecordContainerFailures();
    // Lists what the file-list thread could not walk (gone paths, unreadable folders), each as a path taken.
    void ListScanFailures();
    void FailQueuedPaths();
    void EndOfRun(bool setUpFailed);
    void Stopped();
    void PostStatus(const std::string& text);

    CVantorDlg& m_dialog;
    tls_ctx_t m_tls;
    RunProgress m_progress; // goes last: the pool's records may still change what it shows
    Route m_route = Route::Container;
    std::string m_statusPrefix = "Importing";
    std::uint64_t m_maxFiles = 0;
    std::uint64_t m_maxSize = 0;
    std::string m_workingFolder;

    int m_processedCount = 0;
    int m_takenCount = 0;
    int m_entryNumber = 0;
    bool m_moreObjects = false;
    // The operator's CANCEL IMPORT or CANCEL ALL IMPORTS refused the current path.
    bool m_refusedByOperator = false;
    // The paths listed as failed, in the order they were listed (their number is the run's failed count), and
    // the same paths for the check that lists each once.
    std::vector<FailedPath> m_failures;
    std::unordered_set<std::string> m_listedPaths;

    UidMap m_uids;
    DemographicsDecisions m_demographics;
    std::unique_ptr<CKovaDbConnection> m_connection;
    DicomConfig m_config;
    std::unique_ptr<ContainerBatch> m_batch;
    // The database route's further links (gone after the pool, whose workers lease them).
    std::unique_ptr<DatabaseLanes> m_lanes;
    // The SOP Instance UIDs (folded to lower case, as the archive compares them) of the objects in the lanes.
    std::multiset<std::string> m_laneUids;
    // Ahead of the container (gone before it): its jobs write into the batch. On the database and web-API routes,
    // the lanes.
    std::unique_ptr<OrderedPool> m_pool;
    unsigned m_codecThreads = 1; // an object's share of the cores while the pool codes others beside it
    std::optional<PixelMemoryRoom> m_pixelMemory; // for the recompressed objects the pool holds
    std::optional<StrykerZipReader> m_zip;
    std::optional<SynapsisReader> m_synapsis;
};

} // namespace brelam::kova
