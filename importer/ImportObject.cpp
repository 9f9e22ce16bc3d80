// One object of the import run: read it by the dialog's mode, prepare it (anonymiser, downloaded values, source
// AE title, edit script, demographics) and deliver it on the run's route.

#include <cstdio>
#include <cstring>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/join.hpp>
#include <boost/format.hpp>
#include <boost/thread/thread.hpp>

#include "common/DicomElemHelpers.h"
#include "common/DicomElemXml.h"
#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "common/KovaPaths.h"
#include "common/ParseDicom.h"
#include "common/SafePath.h"
#include "common/archive/EntryPixels.h"
#include "common/archive/KovaClient.h"
#include "common/archive/StoreImageOptions.h"
#include "dicom/PixelDataCheck.h"
#include "importer/EditScript.h"
#include "importer/ImportRun.h"
#include "importer/PrepareDicom.h"
#include "importer/VantorDlg.h"
#include "importer/VantorGlobals.h"
#include "importer/VantorThread.h"
#include "network/AeTitles.h"
#include "network/CStoreUpload.h"
#include "network/WebApiSettings.h"
#include "network/WebRequest.h"
#include "platform/dicomkit/DcAssocInfo.h"
#include "platform/dicomkit/DcFile.h"

namespace brelam::kova
{

namespace
{

constexpr DcTag TagPatientId = 0x00100020;
constexpr DcTag TagStudyInstanceUid = 0x0020000D;
constexpr DcTag TagSopInstanceUid = 0x00080018;
// The longest value text the run reads from an object.
constexpr std::size_t MaxTextChars = 1024;
const char* const StoppedBeforeUpload = "the run was stopped before it was uploaded to the web API";

// Lends an object the caller owns to a function that takes shared pointers.
template <typename T> std::shared_ptr<T> Lent(T& object)
{
    return std::shared_ptr<T>(&object, [](T*) {});
}

// Runs the failure record on every way out of an object, also when the run is stopped inside it.
struct RecordOnExit
{
    std::function<void()> record;
    ~RecordOnExit()
    {
        try
        {
            record();
        }
        catch (...)
        {
            LogCurrentException();
        }
    }
};

// The words of the exception in flight, without the thrower's source position.
std::string ExceptionReason()
{
    const std::string words = CurrentExceptionWords();
    return words.empty() ? "an unexpected error" : words;
}

// The words of a failure, followed by the first error its steps logged when there was one.
std::string WithFirstError(std::string reason, const std::string& firstError)
{
    if (!firstError.empty())
        reason += ": " + firstError;
    return reason;
}

// Pixel data that cannot be what its header says, on every route.
constexpr const char* DamagedPixelData = "its pixel data is damaged";

// The number of bytes an object holds while it waits for the pool: its pixel data, by far the largest part.
std::uint64_t PixelBytes(const DcElemList& list)
{
    const DcElem* pixels = list.getElem(DC_TAG_PIXEL_DATA);
    return pixels ? pixels->getRawValue().getLength() : 0;
}

} // namespace

// One object from its reading to its delivery; on the container route it outlives ImportObject in the pool.
struct ImportedObject
{
    DcElemList list{nullptr, 0, UID_TS_EXPLICIT_LE};
    OwnedMetaInfo meta;
    // The recompressed pixel data is read from its temporary file when the entry is written.
    EntryPixels pixels;
    // The database route with lanes: its registration, and the first error its steps logged on either thread.
    std::unique_ptr<ImageRegistration> registration;
    std::string firstError;
    // The web-API route: what became of its upload.
    upload_outcome_t upload;
};

void ImportRun::ImportObject(const std::string& path)
{
    boost::this_thread::interruption_point();
    bool objectDone = false;
    // Why the object failed, for its path's failure line; detailed: the first error logged follows the words.
    std::string failureReason;
    bool failureDetailed = false;
    const LogErrorCapture errors; // the first error the object's steps log, for its failure line
    RecordOnExit recordOnExit{[this, &path, &errors, &objectDone, &failureReason, &failureDetailed]
                              {
                                  if (objectDone)
                                      return;
                                  std::string reason = failureReason;
                                  if (reason.empty())
                                      reason = errors.Text().empty() ? "the run was stopped while it was imported"
                                                                     : errors.Text();
                                  else if (failureDetailed)
                                      reason = WithFirstError(reason, errors.Text());
                                  RecordFailedPath(path, reason);
                              }};
    auto object = std::make_shared<ImportedObject>();
    DcElemList& list = object->list;
    DcDirMetaInfo& meta = object->meta.meta;
    try
    {
        const ReadResult read = ReadObject(path, list, meta);
        if (read == ReadResult::NoObject)
        {
            objectDone = true;
            return;
        }
        if (read == ReadResult::Failed)
        {
            failureReason = "it could not be read as a DICOM object";
            failureDetailed = true;
            KOVA_THROW("Failed to Prepare DicomFile [" + path + "]");
        }
        if (const std::string unreachable = ChangesTheFileStoreKeepsOut(); !unreachable.empty())
        {
            failureReason = unreachable;
            return;
        }
        PrepareObject(path, list, meta);
        // Every route checks the pixel data the same way before anything is delivered or asked of the operator.
        if (const std::string fault = PixelDataFault(&meta, &list); !fault.empty())
        {
            failureReason = std::string(DamagedPixelData) + ": " + fault;
            if (m_dialog.isolateFails)
                IsolateFailedObject(list, meta);
            return;
        }
        if (m_dialog.modifyDemographics && m_route != Route::WebApi &&
            !CheckDemographics(&m_dialog, m_demographics, list, m_connection.get(), path))
        {
            m_refusedByOperator = CancelCurrentImport || CancelAllImports;
            failureReason = CancelAllImports      ? "CANCEL ALL IMPORTS was chosen in Modify Demographics"
                            : CancelCurrentImport ? "CANCEL IMPORT was chosen for its patient in Modify Demographics"
                            : PatientKeyOf(ReadDemographics(list)).empty()
                                ? "it has no Patient ID, Patient's Name or Study Instance UID to confirm in Modify "
                                  "Demographics"
                                : "the Modify Demographics question was closed without an answer";
            m_moreObjects = false; // the operator's refusal ends the path
            return;
        }
        if (m_route == Route::Container)
        {
            QueueForContainer(path, std::move(object));
            objectDone = true; // its outcome is the pool's to record from here
            boost::this_thread::interruption_point();
            return;
        }
        if (m_route == Route::WebApi)
        {
            if (SendToUploadLane(path, object, failureReason))
                objectDone = true; // its outcome is recorded when its lane is done with it
            else if (m_dialog.isolateFails)
                IsolateFailedObject(list, meta);
            boost::this_thread::interruption_point();
            return;
        }
        bool delivered = false;
        if (m_route == Route::Database && m_pool)
        {
            if (SendToLane(path, object, errors.Text(), delivered))
            {
                objectDone = true; // its outcome is recorded when its lane is done with it
                boost::this_thread::interruption_point();
                return;
            }
        }
        else
            delivered = Deliver(list, meta) > 0;
        if (delivered)
            objectDone = true;
        else
            failureReason = DeliveryFailure(list, meta, errors.Text());
        boost::this_thread::interruption_point();
    }
    catch (const boost::thread_interrupted&)
    {
        throw;
    }
    catch (...)
    {
        if (failureReason.empty())
            failureReason = ExceptionReason();
        LogCurrentException();
    }
}

std::string ImportRun::DeliveryFailure(DcElemList& list, DcDirMetaInfo& meta, const std::string& firstError)
{
    bool detailed = false;
    std::string reason = DeliveryFailureReason(list, detailed);
    if (detailed)
        reason = WithFirstError(reason, firstError);
    if (m_dialog.isolateFails)
        IsolateFailedObject(list, meta);
    return reason;
}

std::string ImportRun::DeliveryFailureReason(DcElemList& list, bool& detailed) const
{
    // What the site can mend comes first; otherwise the route's own first error line follows the words.
    std::string refusal = RegistrationRefusal(list, m_dialog.kovaDbOnly != 0);
    detailed = refusal.empty();
    return detailed ? "the archive database or its image server did not store it" : refusal;
}

std::string ImportRun::ChangesTheFileStoreKeepsOut() const
{
    if (m_route != Route::WebApi || !m_dialog.vuxDbOnly)
        return {};
    std::vector<std::string> changes;
    if (m_dialog.anonymize)
        changes.push_back("Anonymize");
    if (m_dialog.scriptEnabled)
    {
        boost::mutex::scoped_lock lock(m_dialog.dialogMutex);
        if (!m_dialog.scriptText.empty())
            changes.push_back("the edit script");
    }
    if (m_dialog.downloadedDocument.getRoot())
        changes.push_back("the start-up document's values");
    if (changes.empty())
        return {};
    return "with VUX DB Only the web API registers the file as it lies in the archive's file store, which " +
           boost::algorithm::join(changes, " and ") +
           " cannot change (untick VUX DB Only to upload a copy that has the changes)";
}

ImportRun::ReadResult ImportRun::ReadObject(const std::string& path, DcElemList& list, DcDirMetaInfo& meta)
{
    if (m_dialog.strykerZipArchiveMode)
        return ReadZipEntry(path, list, meta);
    if (m_dialog.fujiSynapsisMode)
        return ReadSynapsisObject(path, list, meta);
    PrepareOptions options;
    options.scImage = m_dialog.scImageMode != 0;
    options.strykerProduction = m_dialog.strykerProductionMode != 0;
    options.queue = &m_dialog.fileQueue;
    options.workingFolder = m_workingFolder;
    return PrepareDicom(options, path, &list, &meta) ? ReadResult::Object : ReadResult::Failed;
}

ImportRun::ReadResult ImportRun::ReadZipEntry(const std::string& path, DcElemList& list, DcDirMetaInfo& meta)
{
    if (!m_moreObjects)
    {
        m_entryNumber = 0;
        m_zip.emplace(path); // once per path, not once per entry
    }
    m_moreObjects = false;
    std::string name;
    if (!m_zip->FindNext(name))
        return ReadResult::NoObject;
    m_moreObjects = true;
    std::vector<unsigned char> bytes;
    m_zip->ReadCurrent(bytes);
    if (!ParseDicom(bytes.data(), bytes.size(), &list, &meta) || !list.getElem(TagSopInstanceUid))
        KOVA_THROW("failed to parse dicom file " + name + " from Stryker archive zip " + path);
    return ReadResult::Object;
}

ImportRun::ReadResult ImportRun::ReadSynapsisObject(const std::string& path, DcElemList& list, DcDirMetaInfo& meta)
{
    if (!m_moreObjects)
    {
        m_entryNumber = 0;
        m_synapsis.emplace(path);
    }
    m_moreObjects = false;
    dirSetMaxFileSize(ImportMaxFileSize);
    std::vector<char> bytes;
    if (!m_synapsis->NextSynapsisObject(bytes) || bytes.empty())
        return ReadResult::Failed;
    m_moreObjects = m_synapsis->moreObjects;
    if (!ParseDicom(bytes.data(), bytes.size(), &list, &meta) || !list.getElem(TagSopInstanceUid))
        KOVA_THROW("failed to parse dicom file from Fuji Synapsis file " + path);
    // Frames that follow as objects of their own join this one; the objects after them are read as usual.
    GatherSynapsisFrames(*m_synapsis, path, m_workingFolder, &list, &meta);
    m_moreObjects = m_synapsis->moreObjects;
    return ReadResult::Object;
}

void ImportRun::PrepareObject(const std::string& path, DcElemList& list, DcDirMetaInfo& meta)
{
    if (m_dialog.anonymize)
    {
        AnonymizeDataSet(&list, m_uids);
        std::string uid = BoundedText(list, TagSopInstanceUid, MaxTextChars);
        std::strncpy(meta.sopInstanceUid, uid.c_str(), sizeof meta.sopInstanceUid - 1);
        meta.sopInstanceUid[sizeof meta.sopInstanceUid - 1] = '\0';
    }
    if (auto root = m_dialog.downloadedDocument.getRoot())
        XmlToElemList(&list, root);
    if (m_route != Route::WebApi)
    {
        std::strncpy(meta.srcAeTitle, m_config.my_ae_title.c_str(), 16);
        meta.srcAeTitle[16] = '\0';
    }
    const bool numbered = m_moreObjects || m_entryNumber > 0;
    LogMessage("INFO: Importing %s %s", path.c_str(), numbered ? std::to_string(m_entryNumber + 1).c_str() : "");
    ++m_entryNumber;

    std::string script;
    if (m_dialog.scriptEnabled)
    {
        boost::mutex::scoped_lock lock(m_dialog.dialogMutex);
        script = m_dialog.scriptText;
    }
    if (!script.empty())
    {
        try
        {
            RunEditScript(DcAssocInfo(), Lent(meta), Lent(list), script);
        }
        catch (const boost::thread_interrupted&)
        {
            throw;
        }
        catch (...)
        {
            LogCurrentException(); // the object goes on as the script left it
        }
    }
}

int ImportRun::Deliver(DcElemList& list, DcDirMetaInfo& meta)
{
    StoreImageOptions options = DatabaseOptions();
    return StoreImage(m_connection.get(), &list, &meta, m_config, m_config.my_ae_title, options) ? 1 : 0;
}

void ImportRun::ShowAwaitingWebApiAnswer()
{
    // The window is joining the run (Stop, Exit): it serves sent messages only, so the text is sent, not posted.
    {
        boost::mutex::scoped_lock lock(m_dialog.dialogMutex);
        m_dialog.statusText = str(boost::format("Stopping: waiting up to %d s for the web API's answer to uploads it "
                                                "has received") %
                                  TheWebApiSettings().timeouts.stallSeconds);
    }
    LogMessage("INFO: Stop waits for the web API's answer to an upload it has received");
    ::SendMessage(m_dialog.m_hWnd, MSG_ADD_STUDY, 0, 0);
}

StoreImageOptions ImportRun::DatabaseOptions() const
{
    StoreImageOptions options;
    options.overwrite = m_dialog.overwrite != 0;
    options.saveBeforeEncode = m_dialog.saveBeforeEncode != 0;
    options.databaseOnly = m_dialog.kovaDbOnly != 0;
    options.compress = m_dialog.doNotCompress == 0;
    options.isolateFails = m_dialog.isolateFails != 0;
    options.errorCopyIsFailure = true;
    options.strykerFixes = m_dialog.strykerImageFixes != 0;
    options.workingFolder = m_workingFolder;
    return options;
}

bool ImportRun::SendToLane(const std::string& path, const std::shared_ptr<ImportedObject>& object,
                           const std::string& firstError, bool& delivered)
{
    object->registration = std::make_unique<ImageRegistration>(m_connection.get(), &object->list, &object->meta.meta,
                                                               m_config, m_config.my_ae_title, DatabaseOptions());
    if (!object->registration->Begin())
    {
        delivered = object->registration->End();
        return false;
    }
    // A second object of the same SOP Instance UID waits for the first: it must find the first's image row, as
    // it would one after the other, not collide with it.
    object->firstError = firstError;
    DatabaseLanes* lanes = m_lanes.get();
    SubmitToLane(
        path, object->registration->SopInstanceUid(), PixelBytes(object->list),
        [object, lanes](const std::atomic<bool>&)
        {
            const LogErrorCapture errors; // the lane's own lines: the first of them, unless the object had one
            const DatabaseLanes::Lease lane(*lanes);
            object->registration->Complete(lane.connection());
            if (object->firstError.empty())
                object->firstError = errors.Text();
        },
        [this, path, object](std::exception_ptr failure) { FinishLaneObject(path, *object, failure); },
        "the run was stopped before it was registered in the archive");
    return true;
}

void ImportRun::SubmitToLane(const std::string& path, const std::string& sopInstanceUid, std::uint64_t bytes,
                             OrderedPool::Prepare prepare, OrderedPool::Finish finish, const char* stoppedReason)
{
    const std::string uid = boost::algorithm::to_lower_copy(sopInstanceUid);
    if (m_laneUids.count(uid))
        m_pool->FinishAll();
    const auto laneUid = m_laneUids.insert(uid);
    try
    {
        m_pool->Submit(
            bytes, std::move(prepare),
            [this, laneUid, finish = std::move(finish)](std::exception_ptr failure)
            {
                m_laneUids.erase(laneUid);
                finish(failure);
            },
            [this, path, laneUid, stoppedReason]
            {
                m_laneUids.erase(laneUid);
                RecordFailedPath(path, stoppedReason);
            });
    }
    catch (...)
    {
        m_laneUids.erase(laneUid); // never in the pool: its path fails here
        throw;
    }
}

bool ImportRun::SendToUploadLane(const std::string& path, const std::shared_ptr<ImportedObject>& object,
                                 std::string& failure)
{
    // The AE title the operator chose: the dialog keeps the combo's text in ImportAeTitle whenever it changes.
    std::string comboText;
    {
        boost::mutex::scoped_lock lock(m_dialog.dialogMutex);
        comboText = ImportAeTitle;
    }
    ae_title_t aeTitle;
    if (!FindWebAeTitle(comboText, aeTitle))
    {
        LogMessage("ERROR: No AE title of the web API is chosen for [%s]", path.c_str());
        failure = "no AE title of the web API is chosen";
        return false;
    }
    DcDirMetaInfo& meta = object->meta.meta;
    std::snprintf(meta.srcAeTitle, sizeof meta.srcAeTitle, "%s", aeTitle.ae_title.c_str());
    // Two copies of one object are never uploaded at once: the second is written over the first in the file store
    // and described after it, as one after the other.
    const bool copy = !m_dialog.vuxDbOnly;
    const bool overwrite = m_dialog.overwrite != 0;
    SubmitToLane(
        path, BoundedText(object->list, TagSopInstanceUid, MaxTextChars), PixelBytes(object->list),
        [this, path, object, aeTitle, copy, overwrite](const std::atomic<bool>&)
        {
            // A lane free after a stop began takes nothing more: the store is left as it is.
            if (WebRequestsCancelled())
            {
                object->upload.reason = StoppedBeforeUpload;
                return;
            }
            object->upload = UploadToWebApi(path, &object->list, &object->meta.meta, aeTitle, copy, overwrite,
                                            [this] { ShowAwaitingWebApiAnswer(); });
        },
        [this, path, object](std::exception_ptr failure) { FinishUpload(path, *object, failure); },
        StoppedBeforeUpload);
    return true;
}

void ImportRun::FinishUpload(const std::string& path, ImportedObject& object, std::exception_ptr failure)
{
    // Runs inside a later object's steps (its submission finishes the ones ready): what this logs is not theirs.
    const LogErrorCapture errors;
    if (object.upload.stored)
        return;
    std::string reason = object.upload.reason;
    if (failure)
    {
        try
        {
            std::rethrow_exception(failure);
        }
        catch (...)
        {
            reason = ExceptionReason();
            LogCurrentException();
        }
    }
    if (reason.empty())
        reason = "the archive's web API did not take it";
    if (m_dialog.isolateFails)
        IsolateFailedObject(object.list, object.meta.meta);
    RecordFailedPath(path, reason);
}

void ImportRun::FinishLaneObject(const std::string& path, ImportedObject& object, std::exception_ptr failure)
{
    // Runs inside a later object's steps (its submission finishes the ones ready): what this logs is not theirs.
    const LogErrorCapture errors;
    std::string reason;
    try
    {
        // A delivered object stays delivered, whatever the lane met after its commit.
        if (object.registration->End())
            return;
        if (failure)
            std::rethrow_exception(failure);
        reason = DeliveryFailure(object.list, object.meta.meta, object.firstError);
    }
    catch (...)
    {
        reason = ExceptionReason();
        LogCurrentException();
    }
    RecordFailedPath(path, reason);
}

void ImportRun::QueueForContainer(const std::string& path, std::shared_ptr<ImportedObject> object)
{
    OrderedPool::Prepare prepare;
    const std::uint64_t bytes = PixelBytes(object->list);
    if (m_dialog.doNotCompress == 0)
    {
        const std::string temporary = m_batch->temporaryPath();
        // Objects share the cores: each worker's codec takes its share of them. One that is alone in the pool (a
        // large multi-frame image) codes several of its frames at once instead.
        const bool alone = m_pool->workers() <= 1 || bytes > m_pool->maxBytes();
        const unsigned codecThreads = alone ? DefaultEncoderThreads() : m_codecThreads;
        prepare = [object, temporary, codecThreads, memory = m_pixelMemory](const std::atomic<bool>& cancelled)
        {
            object->pixels = PrepareEntryPixels(&object->list, &object->meta.meta, true, temporary, codecThreads,
                                                &cancelled, memory ? &*memory : nullptr);
        };
    }
    m_pool->Submit(
        bytes, std::move(prepare),
        [this, path, object](std::exception_ptr preparation) { WriteContainerEntry(path, *object, preparation); },
        [this, path] { RecordFailedPath(path, "the run was stopped before it was written into the container"); });
}

void ImportRun::WriteContainerEntry(const std::string& path, ImportedObject& object, std::exception_ptr preparation)
{
    bool delivered = false;
    bool damaged = false;         // its frames did not decode while they were recompressed
    const LogErrorCapture errors; // the first error its writing logs, for its failure line
    RecordOnExit recordOnExit{
        [this, &path, &delivered, &damaged, &errors]
        {
            if (delivered)
                return;
            RecordFailedPath(path, WithFirstError(damaged ? DamagedPixelData : "it could not be added to the container",
                                                  errors.Text()));
        }};
    try
    {
        const int result = AddToContainer(path, object.list, object.meta.meta, preparation, damaged);
        RecordContainerFailures();
        if (result > 0)
            delivered = true;
        else if (m_dialog.isolateFails)
            IsolateFailedObject(object.list, object.meta.meta);
    }
    catch (const boost::thread_interrupted&)
    {
        throw;
    }
    catch (...)
    {
        LogCurrentException();
    }
}

int ImportRun::AddToContainer(const std::string& path, DcElemList& list, DcDirMetaInfo& meta,
                              std::exception_ptr preparation, bool& damaged)
{
    bool added = false;
    if (preparation)
    {
        try
        {
            std::rethrow_exception(preparation);
        }
        catch (const pixdata_undecodable_t&)
        {
            damaged = true;
            LogCurrentException();
        }
        catch (...)
        {
            LogCurrentException();
        }
    }
    else
    {
        // The pixel data is as the pool left it: recompressed, or to be kept as it is.
        added = m_batch->Add(&list, &meta, false, path);
    }
    if (!added)
        LogMessage("ERROR: Failed to add dicomfile to kovafile [%s]", path.c_str());
    if (m_batch->LimitPassed() && !m_batch->Send())
        KOVA_THROW("Failed to KovaSend");
    return added ? 1 : 0;
}

void ImportRun::IsolateFailedObject(DcElemList& list, DcDirMetaInfo& meta)
{
    const auto target = JoinUnderFolder(m_workingFolder, {BoundedText(list, TagPatientId, MaxTextChars),
                                                          BoundedText(list, TagStudyInstanceUid, MaxTextChars),
                                                          std::string(meta.sopInstanceUid) + ".dcm"});
    if (!target)
    {
        LogMessage("ERROR: no safe cache path for a failed image under [%s]", m_workingFolder.c_str());
        return;
    }
    if (!CreateDirectoryTree(*target) || dirWriteFile(target->c_str(), &meta, &list) != DC_OK)
    {
        LogMessage("ERROR: Failed to write Image to Cache [%s]", target->c_str());
        return;
    }
    LogMessage("Wrote Image to Cache [%s]", target->c_str());
}

} // namespace brelam::kova
