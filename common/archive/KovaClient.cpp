#include "common/archive/KovaClient.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "common/DicomCharset.h"
#include "common/DicomDictionary.h"
#include "common/DicomElemHelpers.h"
#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "common/ParseDicom.h"
#include "common/PreparedObjectFile.h"
#include "common/SafePath.h"
#include "common/archive/ImageServerClient.h"
#include "common/archive/KovaClientSr.h"
#include "common/archive/KovaObject.h"
#include "common/archive/RegistrationCaches.h"
#include "database/KovaDbDoseTracking.h"
#include "database/KovaDbTables.h"
#include "platform/dicomkit/DcFile.h"
#include "platform/dicomkit/DcResultText.h"
#include "platform/sqlkit/SATransaction.h"

namespace brelam::kova
{

namespace
{

namespace fs = std::filesystem;

constexpr const char* MpegMainProfileSyntax = "1.2.840.10008.1.2.4.100";
constexpr const char* ReportSopClasses[] = {
    "1.2.840.10008.5.1.4.1.1.88.11", // Basic Text SR
    "1.2.840.10008.5.1.4.1.1.88.22", // Enhanced SR
    "1.2.840.10008.5.1.4.1.1.88.33", // Comprehensive SR
    "1.2.840.10008.5.1.4.1.1.88.67", // X-Ray Radiation Dose SR
};
// Objects whose encoding would pass this go to the image server from a temporary file, not from memory: the
// import holds at most this much of an object, and the buffer kept between objects stays as small.
constexpr std::uint64_t LargeObjectBytes = StoreRequest::KeptBytes;

struct Identifiers
{
    std::string modality, patientId, patientName, studyUid, seriesUid, sopInstanceUid;
};

Identifiers ReadIdentifiers(DcElemList& list)
{
    return {BoundedText(list, 0x00080060, 16), BoundedText(list, 0x00100020, 64), BoundedText(list, 0x00100010, 324),
            BoundedText(list, 0x0020000D, 64), BoundedText(list, 0x0020000E, 64), BoundedText(list, 0x00080018, 64)};
}

std::string RefusalOf(const Identifiers& ids, bool databaseOnly)
{
    if (!databaseOnly && ids.patientId.empty())
        return "it has no Patient ID, and the archive's image server stores no object without one (give it one with "
               "Modify Demographics or an edit script)";
    const std::pair<const std::string*, const char*> needed[] = {
        {&ids.studyUid, "Study Instance UID"},
        {&ids.seriesUid, "Series Instance UID"},
        {&ids.sopInstanceUid, "SOP Instance UID"},
    };
    for (const auto& [value, name] : needed)
        if (value->empty())
            return std::string("it has no ") + name + ", which the archive database needs for every object";
    return {};
}

bool IsReport(const DcDirMetaInfo& meta)
{
    char uid[65];
    const char* sopClass = dirMetaSopClassUid(&meta, uid);
    for (const char* report : ReportSopClasses)
        if (std::strcmp(sopClass, report) == 0)
            return true;
    return false;
}

bool IsMigrationObject(const DcDirMetaInfo& meta)
{
    const int sopClass = static_cast<int>(meta.sopClass);
    return sopClass == MigrationSopClass.load() || sopClass == Migration2SopClass.load();
}

// The report text of a transcribed report (root concept 18748-4 or 11528-7): every TEXT item named 121071,
// joined without separator; an item named 121078 marks an addendum.
void StoreTranscription(CKovaDbConnection* connection, DcElemList& list, const CSRDocument& report, long studyId,
                        long imageId)
{
    const CodeValuePtr& rootConcept = report.root ? report.root->conceptName : nullptr;
    if (!rootConcept || (rootConcept->codeValue != "18748-4" && rootConcept->codeValue != "11528-7"))
        return;
    std::string text;
    bool addendum = false;
    const bool walked = report.Visit(
        [&](const CSRContentItemPtr& item)
        {
            const std::string code = item->conceptName ? item->conceptName->codeValue : std::string();
            if (code == "121078")
                addendum = true;
            if (code == "121071")
                if (const auto* textItem = dynamic_cast<const CSRContentItem_TEXT*>(item.get()))
                    text += textItem->GetText();
            return true;
        });
    if (!walked || text.empty())
        return;

    try
    {
        CKovaDbTableQuery_Transcription row(connection);
        row.study_id.setAsLong(studyId);
        row.image_id.setAsLong(imageId);
        row.text.setAsString(text);
        row.addendum_flag.setAsLong(addendum ? 1 : 0);
        DcDate date;
        DcTime time;
        if (list.getValue(0x00080023, date, 0) == DC_OK)
        {
            list.getValue(0x00080033, time, 0);
            row.approve_datetime.SetDateAndTime(date, time);
            row.trans_datetime.SetDateAndTime(date, time);
        }
        row.ExecInsertProc();
    }
    catch (const SAException& failure)
    {
        LogMessage("ERROR: StoreTranscription Database exception:\n%s", failure.ErrText().c_str());
    }
    catch (...)
    {
        LogCurrentException();
    }
}

} // namespace

// One object's registration and store: the working values of both steps.
class RegistrationSteps
{
public:
    RegistrationSteps(CKovaDbConnection* connection, DcElemList& list, DcDirMetaInfo& meta, const DicomConfig& config,
                      std::string aeTitle, StoreImageOptions options)
        : m_connection(connection), m_imageConnection(connection), m_list(list), m_meta(meta), m_config(config),
          m_aeTitle(std::move(aeTitle)), m_options(std::move(options)), m_caches(RegistrationCaches::ForThisThread())
    {
    }

    bool Begin();
    void Complete(CKovaDbConnection* imageConnection);
    bool End();
    const StoreImageOptions& Options() const { return m_options; }
    const std::string& SopInstanceUid() const { return m_ids.sopInstanceUid; }

private:
    // Steps of the registration; a failure throws.
    void RegisterSeries();
    void RegisterImage();
    void ResolvePatient();
    void InsertStudy();
    void InsertSeries();
    void InsertImage();
    void UsePatientId(const std::string& patientId);
    // What follows a registration that did not get its image row: the dberror copy, or the failure.
    void Unregistered();
    // After the registration: the dberror copy or the image-server store, then commit or undo.
    void Deliver();
    void WriteErrorCopy(const KovaObject& object);
    void SendToImageServer(const KovaObject& object);
    void CommitOrUndo();
    bool CommitImageRow();
    void UndoImageRow(bool logDelete);
    void Finish(CKovaDbConnection* connection);

    // Patient, study and series go on the run's connection, in the run's order; the image row and its
    // transaction on the image connection, the same one unless the run delivers several objects at once.
    CKovaDbConnection* m_connection;
    CKovaDbConnection* m_imageConnection;
    DcElemList& m_list;
    DcDirMetaInfo& m_meta;
    const DicomConfig& m_config;
    const std::string m_aeTitle;
    StoreImageOptions m_options;
    // The run thread's caches: only Begin, which runs there, reads and fills them; Complete may mark them stale.
    RegistrationCaches& m_caches;
    // The image row and what hangs on it (report, transcription, dose) are one transaction that commits only once
    // the image server holds the object: a lost link, a crash or a failed store takes the row back by itself, so
    // no row is left that would make a later run skip an image the image server never received. Patient, study
    // and series rows are committed as they come: a later run finds and reuses them, and the run's caches keep
    // their ids.
    std::optional<SATransaction> m_imageTransaction;

    Identifiers m_ids;
    std::string m_patientIdToUse;
    std::int32_t m_patient = 0, m_study = 0, m_series = 0, m_image = 0;
    bool m_imageExisted = false, m_registered = false, m_stored = false, m_skipped = false, m_result = false;
    std::string m_serverAddress;
    std::int32_t m_serverPort = 0;
};

namespace
{

// Runs a step of the registration: a failure is logged, and a database failure also rolls back what the step
// left open on rollBack when one is given. False when the step failed.
template <typename Step> bool LoggingFailures(Step step, CKovaDbConnection* rollBack = nullptr)
{
    try
    {
        step();
        return true;
    }
    catch (const SAException& failure)
    {
        LogMessage("ERROR: Database exception:\n%s", failure.ErrText().c_str());
        if (rollBack)
            rollBack->Rollback();
    }
    catch (...)
    {
        LogCurrentException();
    }
    return false;
}

bool Reconnected(CKovaDbConnection* connection)
{
    try
    {
        if (connection && connection->EnsureConnected(true))
            return true;
        LogMessage("ERROR: Unable to (Re)Connect to the Database");
    }
    catch (...)
    {
        LogMessage("ERROR: Exception on pDbConnection->isConnected(TRUE)");
    }
    return false;
}

} // namespace

void RegistrationSteps::UsePatientId(const std::string& patientId)
{
    LogMessage("INFO: Using new patient id [%s]", patientId.c_str());
    // The archive's text (UTF-8, as the database gives it) goes in as the object's own character set writes it.
    std::unique_ptr<DcElem> element;
    try
    {
        element = NewTextElement(0x00100020, patientId, DicomCharset::Of(m_list));
    }
    catch (const DicomTextRefused& refused)
    {
        KOVA_THROW("the archive's Patient ID [" + patientId +
                   "] for this patient cannot be written into the object: " + refused.what());
    }
    m_patientIdToUse = patientId;
    m_list.add(element.release());
}

void RegistrationSteps::ResolvePatient()
{
    CKovaDbTableQuery_Patients patient(m_connection);
    patient.FromDicom(&m_list);
    m_patientIdToUse = patient.Patient_id_dicom.asString().str();

    const std::int32_t previous = m_options.previousDbPatientId;
    if (previous != INT_MIN && m_options.reusePreviousPatient && m_options.previousDicomPatientId == m_patientIdToUse)
    {
        LogMessage("INFO: Using Previous DB Patient ID [%ld][%s]", static_cast<long>(previous),
                   m_patientIdToUse.c_str());
        patient.NullAllColumns();
        patient.Patient_ID.setAsLong(previous);
        if (previous >= 0)
        {
            if (!patient.Select())
                KOVA_THROW("Unable to query patient");
            if (!patient.FetchRow(false))
                KOVA_THROW("Unable to fetch patient info");
            patient.Close();
        }
    }
    else if (!patient.ExecInsertProc())
        KOVA_THROW(boost::format("Could not insert new Patient\nID:[%s] Name:[%s] [%s]\n[%s]") %
                   patient.Patient_id_dicom.asString().str() % patient.GetFullName() % GetLastDbError() %
                   patient.DumpColumns());

    const std::int32_t resolved = patient.Patient_ID.asLong();
    if (resolved < 0)
    {
        // The archive knows this patient under another Patient ID: this object takes that one.
        LogMessage("INFO: Conflicting Patient Information:\n%s", patient.DumpColumns().c_str());
        patient.NullAllColumns();
        patient.Patient_ID.setAsLong(-resolved);
        if (!patient.Select())
            KOVA_THROW(boost::format("Querying for FIX patient [QUERY]\n[%s]") % patient.DumpColumns());
        if (!patient.FetchRow(false))
            KOVA_THROW(boost::format("Querying for FIX patient [FETCHNEXT]\n[%s]") % patient.DumpColumns());
        UsePatientId(patient.Patient_id_dicom.asString().str());
        patient.Close();
    }

    m_patient = std::abs(resolved);
    m_caches.patients.Put({m_ids.patientId, m_ids.patientName}, {resolved, m_patientIdToUse});
    if (m_options.previousDbPatientId == INT_MIN && m_options.reusePreviousPatient)
    {
        m_options.previousDbPatientId = patient.Patient_ID.asLong();
        m_options.previousDicomPatientId = m_patientIdToUse;
    }
}

void RegistrationSteps::InsertStudy()
{
    CKovaDbTableQuery_Study_Dicom study(m_connection);
    study.FromDicom(&m_list);
    study.patient_id.setAsLong(m_patient);
    study.study_recvd_by.setAsLong(m_config.dicom_recv_id);
    study.study_recvd_from.setAsString(m_aeTitle);
    if (!study.ExecInsertProc())
        KOVA_THROW(boost::format("Could not insert/acquire study [%s]\n%s") % GetLastDbError() % study.DumpColumns());
    m_study = study.study_id.asLong();
    if (m_study < 1)
        KOVA_THROW(boost::format("Failed to insert study [%s]\n%s") % GetLastDbError() % study.DumpColumns());
    m_caches.studies.Put({m_ids.studyUid, m_patient}, m_study);
}

void RegistrationSteps::InsertSeries()
{
    CKovaDbTableQuery_Series_Dicom series(m_connection);
    series.FromDicom(&m_list);
    series.study_id.setAsLong(m_study);
    if (!series.ExecInsertProc())
        KOVA_THROW(boost::format("Could not insert/acquire series [%s]\n%s") % GetLastDbError() % series.DumpColumns());
    m_series = series.series_id.asLong();
    m_caches.series.Put({m_ids.seriesUid, m_study}, m_series);
}

void RegistrationSteps::InsertImage()
{
    CKovaDbTableQuery_Images_Dicom image(m_imageConnection);
    image.BuildImageXml(&m_list, &m_meta);
    image.series_id.setAsLong(m_series);
    if (!image.ExecInsertProc())
        KOVA_THROW(boost::format("Could not insert/acquire image [%s]\n%s") % GetLastDbError() % image.DumpColumns());
    const std::int32_t id = image.image_id.asLong();
    if (id < 0)
    {
        m_imageExisted = true;
        LogMessage("INFO: Image Already Exists");
    }
    m_image = std::abs(id);
    if (m_image == 0)
        KOVA_THROW("error inserting image");
    m_ids.sopInstanceUid = TextOrEmpty(image.image_uid);
    m_serverAddress = TextOrEmpty(image.image_server_address);
    m_serverPort = IntOrZero(image.image_server_port);
}

void RegistrationSteps::RegisterSeries()
{
    const PatientCacheEntry cached = m_caches.patients.Find({m_ids.patientId, m_ids.patientName});
    const std::int32_t cachedStudy = m_caches.studies.Find({m_ids.studyUid, std::abs(cached.id)});
    const std::int32_t cachedSeries = m_caches.series.Find({m_ids.seriesUid, cachedStudy});

    bool studyKnown = false, seriesKnown = false;
    if (cached.id != 0)
    {
        m_patientIdToUse = cached.patientIdToUse;
        if (cached.id < 0)
            UsePatientId(cached.patientIdToUse);
        m_patient = std::abs(cached.id);
        if (cachedStudy != 0)
        {
            studyKnown = true;
            m_study = cachedStudy;
            seriesKnown = cachedSeries != 0;
            m_series = cachedSeries;
        }
    }
    else
    {
        // Once per patient of the run, not per object: the later objects of the patient come from the cache.
        LogMessage("INFO: [%s] [%s] [%s]", m_ids.patientId.c_str(), m_ids.patientName.c_str(), m_ids.modality.c_str());
        ResolvePatient();
    }

    if (!studyKnown)
        InsertStudy();
    if (!seriesKnown)
        InsertSeries();
}

void RegistrationSteps::RegisterImage()
{
    m_imageTransaction.emplace(*m_imageConnection);
    InsertImage();

    if (IsReport(m_meta))
        if (CSRDocumentPtr report = StoreSRXML(m_imageConnection, &m_list, m_study, m_image))
            StoreTranscription(m_imageConnection, m_list, *report, m_study, m_image);
    InsertDoseTracking(m_imageConnection, &m_list, &m_meta, m_study, m_image);

    if (m_imageExisted && !m_options.overwrite)
    {
        LogMessage("INFO: Configuration Says that Image Should not be overwritten [Skiping]");
        m_skipped = true;
        CommitImageRow(); // the image was delivered before; the report and dose rows of this import stay
        return;
    }
    m_registered = true;
}

void RegistrationSteps::WriteErrorCopy(const KovaObject& object)
{
    const std::optional<std::string> path =
        m_options.workingFolder.empty() ? std::nullopt
                                        : JoinUnderFolder((fs::path(m_options.workingFolder) / "dberror").string(),
                                                          {object.patientId, object.studyUid, object.seriesUid,
                                                           std::string(object.sopInstanceUid) + ".dcm"});
    if (!path)
    {
        LogMessage("ERROR: No dberror path for the image under the working folder [%s]",
                   m_options.workingFolder.c_str());
        return;
    }
    std::error_code error;
    fs::create_directories(fs::path(*path).parent_path(), error);
    if (error)
    {
        LogMessage("ERROR: Unable to create the dberror folder [%s]: %s", fs::path(*path).parent_path().c_str(),
                   error.message().c_str());
        return;
    }
    const int written = dirWriteFile(path->c_str(), &m_meta, &m_list);
    if (written != DC_OK)
    {
        LogMessage("ERROR: Unable to write the dberror copy [%s]: %s", path->c_str(), dcResultText(written));
        return;
    }
    if (m_options.errorCopyIsFailure)
        KOVA_THROW("Failed to Insert Image into Db");
    m_result = true;
}

void RegistrationSteps::SendToImageServer(const KovaObject& object)
{
    if (m_options.strykerFixes)
        RemoveGroup(&m_list, 0x1111);

    // Always the prepared object, never its source file: anonymisation, edits and the Patient ID are in it.
    int stored = 0;
    if (m_list.getFramedLength(m_meta.transferSyntax) <= LargeObjectBytes)
    {
        // One request buffer for the thread's objects: encoded in place, never cleared, sent in one write.
        thread_local StoreRequest request;
        std::uint64_t length = 0;
        if (!ElemListIntoMemory(
                &m_list, &m_meta, [](std::uint64_t total) { return request.Image(total); }, &length))
            KOVA_THROW("Unable to covert DcElemList to buffer");
        stored = StoreImage(object.patientId, object.studyUid, object.seriesUid, object.sopInstanceUid, request, length,
                            m_serverAddress, m_serverPort, m_options.overwrite);
        request.Trim();
    }
    else
    {
        const PreparedObjectFile file(m_options.workingFolder.empty() ? fs::temp_directory_path().string()
                                                                      : m_options.workingFolder,
                                      &m_list, &m_meta);
        stored = StoreImage(object.patientId, object.studyUid, object.seriesUid, object.sopInstanceUid, file.Path(),
                            m_serverAddress, m_serverPort, m_options.overwrite);
    }

    if (stored < 1)
    {
        m_imageConnection->Rollback();
        LogMessage("ERROR: Storing Image [%d]", stored);
        return;
    }
    m_stored = true;
}

bool RegistrationSteps::CommitImageRow()
{
    // Never on a new link: the transaction lived on the one that broke, and a fresh one would commit nothing. A
    // driver that saw its link break may answer a commit with success, having nothing left to commit.
    auto undone = [this](const std::string& why)
    {
        LogMessage("ERROR: The registration of [%s] could not be committed; it is undone: %s",
                   m_ids.sopInstanceUid.c_str(), why.c_str());
        return false;
    };
    if (!m_imageConnection->EnsureConnected(false))
        return undone("the link to the database was lost");
    try
    {
        if (m_imageTransaction)
            m_imageTransaction->Commit();
        return true;
    }
    catch (const SAException& failure)
    {
        return undone(failure.ErrText().str());
    }
}

void RegistrationSteps::UndoImageRow(bool logDelete)
{
    if (logDelete && m_image > 0 && !m_imageExisted)
        LogMessage("INFO: Deleting DB Record");
    m_imageTransaction.reset(); // rolls back and puts auto-commit back
}

void RegistrationSteps::CommitOrUndo()
{
    const bool delivered = m_registered && (m_options.databaseOnly || m_stored);
    if (delivered && CommitImageRow())
    {
        m_result = true;
        m_imageTransaction.reset();
        return;
    }
    UndoImageRow(!delivered);
}

void RegistrationSteps::Deliver()
{
    try
    {
        if ((m_registered && !m_options.databaseOnly) || (!m_registered && m_options.isolateFails))
        {
            RemoveItemDelimiters(&m_list);
            const KovaObject object(4, m_patientIdToUse.c_str(), m_ids.studyUid.c_str(), m_ids.seriesUid.c_str(),
                                    m_ids.sopInstanceUid.c_str());
            if (!m_registered)
                WriteErrorCopy(object);
            else
                SendToImageServer(object);
        }
    }
    catch (...)
    {
        LogCurrentException();
    }
    // Whatever failed above, an image row whose object did not reach the image server goes again.
    CommitOrUndo();
}

void RegistrationSteps::Unregistered()
{
    m_caches.MarkStale(); // an id the caches hold may be what failed
    if (!m_options.isolateFails)
        KOVA_THROW("Failed to Insert Image into Db " + GetLastDbError());
}

void RegistrationSteps::Finish(CKovaDbConnection* connection)
{
    UndoImageRow(false);
    connection->Rollback();
}

bool RegistrationSteps::Begin()
{
    if (IsMigrationObject(m_meta))
    {
        m_result = true;
        return false;
    }
    // Refused for what the object lacks: before any row is written, so that none is left behind.
    m_ids = ReadIdentifiers(m_list);
    if (const std::string refusal = RefusalOf(m_ids, m_options.databaseOnly); !refusal.empty())
    {
        LogMessage("ERROR: The object is not registered: %s", refusal.c_str());
        return false;
    }
    if (!g_bDbVer231)
    {
        LogMessage("ERROR: BAD DB VERSION REQUIRES DB 2.3.1+");
        return false;
    }
    if (!Reconnected(m_connection))
        return false;
    bool registered = false;
    LoggingFailures(
        [this, &registered]
        {
            char syntax[65];
            if (std::strcmp(dirMetaTransferSyntaxUid(&m_meta, syntax), MpegMainProfileSyntax) == 0)
            {
                m_options.compress = false;
                LogMessage("INFO: MPEG Dicom");
            }
            m_connection->SetAutoCommit(true);
            registered = LoggingFailures([this] { RegisterSeries(); }, m_connection);
            if (registered)
                return;
            Unregistered();
            Deliver();
        });
    if (registered)
        return true;
    Finish(m_connection);
    return false;
}

void RegistrationSteps::Complete(CKovaDbConnection* imageConnection)
{
    m_imageConnection = imageConnection;
    // A connection of its own may have dropped since its last object: it gets the one reconnect the run's got.
    if (imageConnection != m_connection && !Reconnected(imageConnection))
        return;
    LoggingFailures(
        [this]
        {
            m_imageConnection->SetAutoCommit(true);
            LoggingFailures([this] { RegisterImage(); }, m_imageConnection);
            if (m_skipped)
                return;
            if (!m_registered)
                Unregistered();
            Deliver();
        });
    if (m_skipped)
    {
        m_result = true;
        m_imageTransaction.reset(); // committed; its connection goes back as it was, here and not later
        return;
    }
    Finish(m_imageConnection);
}

bool RegistrationSteps::End()
{
    return m_result;
}

std::string RegistrationRefusal(DcElemList& list, bool databaseOnly)
{
    return RefusalOf(ReadIdentifiers(list), databaseOnly);
}

bool StoreImage(CKovaDbConnection* connection, DcElemList* list, DcDirMetaInfo* meta, const DicomConfig& config,
                const std::string& aeTitle, StoreImageOptions& options)
{
    if (!list || !meta)
    {
        LogMessage("ERROR: StoreImage without a data set");
        return false;
    }
    RegistrationSteps steps(connection, *list, *meta, config, aeTitle, options);
    if (steps.Begin())
        steps.Complete(connection);
    const bool result = steps.End();
    options = steps.Options(); // the previous patient goes on to the next object
    return result;
}

ImageRegistration::ImageRegistration(CKovaDbConnection* connection, DcElemList* list, DcDirMetaInfo* meta,
                                     const DicomConfig& config, const std::string& aeTitle,
                                     const StoreImageOptions& options)
    : m_steps(std::make_unique<RegistrationSteps>(connection, *list, *meta, config, aeTitle, options))
{
}

ImageRegistration::~ImageRegistration() = default;

bool ImageRegistration::Begin()
{
    return m_steps->Begin();
}

void ImageRegistration::Complete(CKovaDbConnection* imageConnection)
{
    m_steps->Complete(imageConnection);
}

bool ImageRegistration::End()
{
    return m_steps->End();
}

const std::string& ImageRegistration::SopInstanceUid() const
{
    return m_steps->SopInstanceUid();
}

} // namespace brelam::kova
