/*
 * Sends one DICOM object to the web API as a single JSON request and turns the answer into stored
 * or a reason. UploadToWebApi first settles where the file lies, either by writing it into the
 * file store or by checking that it is there already, and both ways yield a folder, a file name, a
 * size and an MD5 digest. These go into a cstore_info_t, which BuildCStoreRequest writes out
 * together with the meta header and the data set. No state is kept here between uploads; the
 * endpoint and session id come from a copy taken for each request.
 */
#include "network/CStoreUpload.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <ostream>

#include <boost/algorithm/string/replace.hpp>

#include "common/DicomCharset.h"
#include "common/DicomElemHelpers.h"
#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "common/ParseDicom.h"
#include "network/ElemListJson.h"
#include "network/FileStore.h"
#include "network/JsonWriter.h"
#include "network/WebRequest.h"
#include "platform/dicomkit/DcDirMetaInfo.h"
#include "platform/dicomkit/DcElemList.h"

namespace brelam::kova
{

namespace
{

// The longest UID that DICOM allows.
constexpr std::size_t MaxUidChars = 64;

std::string ElementText(DcElemList* dataSet, std::uint16_t group, std::uint16_t element)
{
    return dataSet ? BoundedText(*dataSet, DcMakeTag(group, element), MaxUidChars) : std::string();
}

// The Institution Name as the data set's own character set reads it (UTF-8, as every text of the request), at most
// 64 characters: read with room for the bytes the widest set takes for them (an ISO 2022 character with its escape
// sequence takes up to six).
std::string InstitutionName(DcElemList* dataSet)
{
    // The bound counts characters, while the read below counts bytes: 64 * 6 = 384 bytes are read,
    // decoded to UTF-8 and only then cut to 64 characters. Cutting the raw bytes at 64 could split
    // a character or an escape sequence.
    constexpr std::size_t MaxChars = 64;
    if (!dataSet)
        return {};
    return Utf8Prefix(DicomCharset::Of(*dataSet).Text(*dataSet, 0x00080080, MaxChars * 6), MaxChars);
}

// The text of the reply's <status> element (its first 64 bytes, as the server's text may stand in a log line), or
// "none".
std::string ReplyStatus(const std::string& reply)
{
    const auto start = reply.find("<status>");
    const auto end = start == std::string::npos ? start : reply.find("</status>", start);
    if (end == std::string::npos)
        return "none";
    // The 8 is the length of "<status>". For "<status>OK</status>" start is 0 and end is 10, so 10
    // - 0 - 8 = 2 characters are taken: "OK".
    return PrintableText(std::string_view(reply).substr(start + 8, std::min<std::size_t>(end - start - 8, 64)));
}

// The four ids come from the server's AE-title reply and go into the request as numbers: decimal integers only.
std::string DecimalOrZero(const std::string& text)
{
    // One leading minus sign is allowed and not counted: "-12" has size 3 and 2 digits, and the
    // search below starts at index 1, behind the sign.
    const std::size_t digits = text.size() - (text.rfind('-', 0) == 0 ? 1 : 0);
    // At most 18 digits, so that the value fits a signed 64-bit integer. An empty text, a lone "-"
    // and "12a" all become "0".
    if (digits == 0 || digits > 18 || text.find_first_not_of("0123456789", text.size() - digits) != std::string::npos)
        return "0";
    return text;
}

// RawValue copies the text into the JSON without quotes and without checking it, so digits must
// already be a number. The callers here pass it through DecimalOrZero first; a new caller must do
// the same.
void WriteNumber(json_writer_t& writer, const char* key, const std::string& digits)
{
    CheckWritten(writer.Key(key));
    CheckWritten(writer.RawValue(digits.c_str(), digits.size(), rapidjson::kNumberType));
}

void LocalDateAndTime(std::string& date, std::string& time)
{
    // The clock is read once for both texts, so a date and time taken around midnight still belong
    // together.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // The reentrant form, because several uploads may run at once and std::localtime shares one
    // buffer between threads.
    localtime_r(&now, &local);
    char text[32];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 give "2024-01".
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", unsigned(local.tm_year + 1900), unsigned(local.tm_mon + 1),
                  unsigned(local.tm_mday));
    date = text;
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", unsigned(local.tm_hour), unsigned(local.tm_min),
                  unsigned(local.tm_sec));
    time = text;
}

void WriteMetaHeader(json_writer_t& writer, const DcDirMetaInfo* meta)
{
    CheckWritten(writer.Key("meta_header"));
    CheckWritten(writer.StartObject());
    // Without meta information the object is still written, but empty, so the request keeps its
    // shape.
    if (meta)
    {
        WriteJsonMember(writer, "0002,0001", std::to_string(meta->version));
        // The SOP class and the transfer syntax go out as the decimal value of the toolkit's
        // constants, not as UID text; the SOP instance beside them is a UID.
        WriteJsonMember(writer, "0002,0002", std::to_string(static_cast<long>(meta->sopClass)));
        WriteJsonMember(writer, "0002,0003", meta->sopInstanceUid);
        WriteJsonMember(writer, "0002,0010", std::to_string(static_cast<long>(meta->transferSyntax)));
        WriteJsonMember(writer, "0002,0012", meta->implementationClassUid);
        WriteJsonMember(writer, "0002,0013", meta->implementationVersionName);
        WriteJsonMember(writer, "0002,0016", meta->srcAeTitle);
        WriteJsonMember(writer, "0002,0100", meta->privateCreatorUid);
    }
    CheckWritten(writer.EndObject());
}

} // namespace

// Cuts root off by its length alone and does not compare the two texts, so the caller must know
// that path lies under root; UploadToWebApi asks PathContains first. With root "/store" and path
// "/store/1.2/3.4" the rest is "\1.2\3.4", which gives the folder "\1.2" and the file name "3.4".
void SplitStorePath(const std::string& root, const std::string& path, std::string& relativeFolder,
                    std::string& fileName)
{
    // The min keeps substr from throwing when path is shorter than root; relative is then empty.
    std::string relative = path.substr(std::min(root.size(), path.size()));
    boost::algorithm::replace_all(relative, "/", "\\");
    const auto last = relative.rfind('\\');
    relativeFolder = last == std::string::npos ? std::string() : relative.substr(0, last);
    // Taken from the whole path rather than from relative, so the name is found even where nothing
    // is left after root. Both separators count.
    const auto nameStart = path.find_last_of("/\\");
    fileName = nameStart == std::string::npos ? path : path.substr(nameStart + 1);
}

std::string BuildCStoreRequest(const cstore_info_t& info, const DcDirMetaInfo* meta, DcElemList* dataSet,
                               const std::string& sessionId)
{
    // Converted before the request is begun, so a data set that cannot be written stops the
    // request by an exception, which UploadToWebApi turns into a failure reason.
    std::string dataSetJson;
    if (!ElemListToJson(dataSet, dataSetJson))
        KOVA_THROW("The data set cannot be written as JSON");

    rapidjson::StringBuffer buffer;
    json_writer_t writer(buffer);
    CheckWritten(writer.StartObject());
    WriteJsonMember(writer, "sessionID", sessionId);
    CheckWritten(writer.Key("pacs"));
    CheckWritten(writer.StartObject());
    CheckWritten(writer.Key("header"));
    CheckWritten(writer.StartObject());
    WriteJsonMember(writer, "requestid", NewRequestId());
    WriteJsonMember(writer, "apiversion", "3");
    CheckWritten(writer.Key("requestinfo"));
    CheckWritten(writer.StartObject());
    WriteJsonMember(writer, "calledaetitle", info.calledAeTitle);
    WriteJsonMember(writer, "callingaetitle", info.callingAeTitle);
    WriteJsonMember(writer, "ipaddress", info.ipAddress);
    WriteJsonMember(writer, "port", info.port);
    WriteJsonMember(writer, "date", info.date);
    WriteJsonMember(writer, "time", info.time);
    WriteJsonMember(writer, "md5checksum", info.md5Checksum);
    // The size and the four ids go out as bare JSON numbers, whereas port is written through
    // WriteJsonMember like the other texts.
    WriteNumber(writer, "dcmfilesize", DecimalOrZero(info.dicomFileSize));
    WriteJsonMember(writer, "institution", info.institution);
    WriteJsonMember(writer, "rootdirectory", info.rootDirectory);
    // The separator is added here, so relativeFolder comes without a trailing one. An empty folder
    // gives "\name".
    WriteJsonMember(writer, "filepath", info.relativeFolder + "\\" + info.fileName);
    WriteNumber(writer, "filestoreid", DecimalOrZero(info.fileStoreId));
    WriteNumber(writer, "aetitleid", DecimalOrZero(info.aeTitleId));
    WriteNumber(writer, "companyid", DecimalOrZero(info.companyId));
    WriteNumber(writer, "facilityid", DecimalOrZero(info.facilityId));
    WriteJsonMember(writer, "transferSyntax", info.transferSyntax);
    CheckWritten(writer.EndObject());
    CheckWritten(writer.EndObject());
    CheckWritten(writer.Key("body"));
    CheckWritten(writer.StartObject());
    CheckWritten(writer.Key("file_format"));
    CheckWritten(writer.StartObject());
    WriteMetaHeader(writer, meta);
    CheckWritten(writer.Key("data_set"));
    // Inserted as it stands, without being parsed again: dataSetJson must be one complete JSON
    // object or the whole body breaks. Its text exists twice, here and in buffer, until the
    // function returns, which counts for large data sets.
    CheckWritten(writer.RawValue(dataSetJson.c_str(), dataSetJson.size(), rapidjson::kObjectType));
    CheckWritten(writer.EndObject());
    CheckWritten(writer.EndObject());
    CheckWritten(writer.EndObject());
    CheckWritten(writer.EndObject());
    return std::string(buffer.GetString(), buffer.GetSize());
}

upload_outcome_t UploadToWebApi(const std::string& filePath, DcElemList* dataSet, DcDirMetaInfo* meta,
                                const ae_title_t& aeTitle, bool copyToFileStore, bool overwrite,
                                const std::function<void()>& awaitingAnswer)
{
    upload_outcome_t outcome;
    // Declared before the try, so the catch block can use it too. It returns a copy of outcome
    // whose stored is still false, as stored is set only after the server's OK.
    auto fail = [&outcome](std::string reason)
    {
        outcome.reason = std::move(reason);
        return outcome;
    };
    try
    {
        // A file without file meta information arrives with an empty one: it describes the data set's object, as
        // the file written for the store and the request's meta header must.
        if (meta && dataSet && meta->sopInstanceUid[0] == '\0')
            dirUpdateMetaInfo(meta, dataSet);
        cstore_info_t info;
        info.aeTitleId = aeTitle.ae_title_id;
        info.callingAeTitle = aeTitle.ae_title;
        info.companyId = aeTitle.company_id;
        info.facilityId = aeTitle.facility_id;
        info.calledAeTitle = meta ? meta->srcAeTitle : "";
        // SOP Instance UID and Study Instance UID. The first names the file in the store and is
        // later compared with the meta information to explain a refusal; the second names the
        // folder.
        const std::string sopUid = ElementText(dataSet, 0x0008, 0x0018);
        const std::string studyUid = ElementText(dataSet, 0x0020, 0x000D);

        stored_file_t stored;
        if (copyToFileStore)
        {
            // The UIDs name a folder and a file in the store.
            if (!IsValidUid(studyUid) || !IsValidUid(sopUid))
            {
                LogMessage("ERROR: [%s] has no valid Study or SOP Instance UID for the file store; not uploaded",
                           filePath.c_str());
                return fail("it has no valid Study or SOP Instance UID (digits and single dots) to name its place in "
                            "the web API's file store");
            }
            // What goes into the store is the object as the run prepared it (anonymised, edited, one entry of an
            // archive), never the source file; it is written there once, and the JSON below describes it.
            const std::string folder = FileStoreFolder(studyUid);
            // Must exist before WriteToFileStore runs, so that its text can carry the store's own
            // error into the reason.
            const LogErrorCapture storeErrors;
            // The store receives a writer instead of a finished buffer, so the object is encoded
            // straight into the stream it supplies. A zero from ElemListToBuffer is reported as
            // failure.
            const auto encode = [dataSet, meta](std::ostream& out)
            { return ElemListToBuffer(dataSet, meta, nullptr, nullptr, &out) != 0; };
            if (!WriteToFileStore(encode, aeTitle.root_directory, folder, sopUid, overwrite, stored))
            {
                LogMessage("ERROR: [%s] is not uploaded: it could not be placed in the file store", filePath.c_str());
                return fail("it could not be placed in the file store of the AE title: " + storeErrors.Text());
            }
            info.relativeFolder = folder;
            info.fileName = sopUid;
        }
        else
        {
            if (!PathContains(aeTitle.root_directory, filePath))
            {
                LogMessage("ERROR: [%s] is not in the file store [%s] of the AE title, as VUX DB Only needs; not "
                           "uploaded",
                           filePath.c_str(), PrintableText(aeTitle.root_directory).c_str());
                return fail("it is not in the file store [" + PrintableText(aeTitle.root_directory) +
                            "] of the AE title, as VUX DB Only needs");
            }
            // Relies on the PathContains check above, since SplitStorePath does not compare the
            // root itself.
            SplitStorePath(aeTitle.root_directory, filePath, info.relativeFolder, info.fileName);
            if (!DigestFile(filePath, stored))
            {
                LogMessage("ERROR: Cannot read [%s] for its MD5 digest; not uploaded", filePath.c_str());
                return fail("it cannot be read for its MD5 digest");
            }
        }
        // Both branches have filled stored by now, so the digest and size describe the file in the
        // store, whichever way it got there.
        info.md5Checksum = stored.md5;
        info.dicomFileSize = std::to_string(stored.size);
        info.rootDirectory = aeTitle.root_directory;
        info.fileStoreId = aeTitle.file_store_id;
        info.port = aeTitle.port;
        info.ipAddress = aeTitle.host_name;
        info.institution = InstitutionName(dataSet);
        info.transferSyntax = meta ? std::to_string(static_cast<long>(meta->transferSyntax)) : "0";
        LocalDateAndTime(info.date, info.time);

        // One copy serves the whole upload: the session id in the body and the address the request
        // goes to come from the same state, even if another thread replaces the endpoint
        // meanwhile.
        url_t endpoint = WebEndpointCopy();
        const std::string body = BuildCStoreRequest(info, meta, dataSet, endpoint.sessionId);
        endpoint.method = "POST";
        endpoint.path = "api/cstore";
        web_request_options_t options;
        options.awaitAnswerAfterCancel = true;
        options.awaiting = awaitingAnswer;
        std::string reply;
        const web_outcome_t sent = SendWebRequest(endpoint, body, reply, options);
        if (!sent.answered)
        {
            std::string reason = sent.reason;
            // Without an answer nobody can tell whether the archive acted on a request it received whole.
            if (sent.status == 0 && sent.requestSent)
                reason += "; the whole request had reached the web API, so the archive may hold it";
            LogMessage("ERROR: The C-STORE request for [%s] failed: %s", filePath.c_str(), reason.c_str());
            return fail(reason);
        }
        // The match is exact, in case and spacing. Any other answer counts as a refusal, so
        // "<status>ok</status>" fails and ReplyStatus reports "ok".
        if (reply.find("<status>OK</status>") == std::string::npos)
        {
            // The archive says only that it refused. A file whose meta information names another SOP instance than
            // its data set is refused so; say when that is the case, so that a site knows what to mend.
            const bool otherInstance = meta && sopUid != std::string(meta->sopInstanceUid);
            const std::string why = otherInstance
                                        ? ": its file meta information names another SOP Instance UID than its data set"
                                        : "; the archive's web-API log says why";
            LogMessage("ERROR: The web API refused [%s] (reply status %s)%s", filePath.c_str(),
                       ReplyStatus(reply).c_str(), why.c_str());
            return fail("the web API refused it (reply status " + ReplyStatus(reply) + ")" + why);
        }
        outcome.stored = true;
        return outcome;
    }
    catch (...)
    {
        // Nothing thrown above leaves this function: the exception goes to the log and its words
        // into the reason.
        LogCurrentException();
        return fail("an unexpected error: " + CurrentExceptionWords());
    }
}

bool UploadViaWebApi(const std::string& filePath, DcElemList* dataSet, DcDirMetaInfo* meta, const ae_title_t& aeTitle,
                     bool copyToFileStore, bool overwrite)
{
    // Drops the reason and passes no awaitingAnswer, so callers that need either must use
    // UploadToWebApi.
    return UploadToWebApi(filePath, dataSet, meta, aeTitle, copyToFileStore, overwrite).stored;
}

} // namespace brelam::kova
