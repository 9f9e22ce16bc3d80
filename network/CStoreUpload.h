#pragma once
// The C-STORE upload of one DICOM object to the web API: the file is placed in the chosen AE title's file store
// (or must lie there already), then one JSON request tells the server where it lies, its size and MD5 digest, the
// file meta information and the data set without bulk data. Runs on any thread, several objects at once.
//
//   ae_title_t chosen;
//   FindWebAeTitle(comboText, chosen);
//   bool sent = UploadViaWebApi(path, &dataSet, &meta, chosen, !vuxDbOnly, overwrite);
//
// True only when the server's reply holds <status>OK</status>. With the copy on, nothing is sent unless the file
// is in the store.

#include <functional>
#include <string>

#include "network/AeTitles.h"

class DcElemList;
struct DcDirMetaInfo;

namespace brelam::kova
{

struct cstore_info_t
{
    std::string calledAeTitle;
    std::string callingAeTitle;
    std::string ipAddress;
    std::string port;
    std::string md5Checksum;
    std::string dicomFileSize;
    std::string institution;
    std::string rootDirectory;
    std::string relativeFolder;
    std::string fileName;
    std::string fileStoreId;
    std::string aeTitleId = "0";
    std::string companyId = "0";
    std::string facilityId = "0";
    std::string transferSyntax;
    std::string date;
    std::string time;
};

// With the copy on, the data set and meta are written once as a Part 10 file into the store (its digest taken as it
// is written), and that file is what the request describes; filePath only names the object in the log. With the copy
// off, filePath must already lie in the store. Meta information without a SOP
// Instance UID (a file without file meta information) takes the data set's SOP class and instance first.
bool UploadViaWebApi(const std::string& filePath, DcElemList* dataSet, DcDirMetaInfo* meta, const ae_title_t& aeTitle,
                     bool copyToFileStore, bool overwrite);

struct upload_outcome_t
{
    bool stored = false; // the web API's answer holds <status>OK</status>
    std::string reason;  // why not, in words for the object's failure line (each step also logs its own line)
};

// The upload of UploadViaWebApi with its reason. Once the whole request went out, a cancel of the web requests
// (Stop, Exit) lets it wait for the answer up to the stall bound, calling awaitingAnswer (on this thread) when it
// begins to; an upload that gets no answer then says that the archive may hold it.
upload_outcome_t UploadToWebApi(const std::string& filePath, DcElemList* dataSet, DcDirMetaInfo* meta,
                                const ae_title_t& aeTitle, bool copyToFileStore, bool overwrite,
                                const std::function<void()>& awaitingAnswer = {});

// The request body (session id from the endpoint record).
std::string BuildCStoreRequest(const cstore_info_t& info, const DcDirMetaInfo* meta, DcElemList* dataSet,
                               const std::string& sessionId);

// The folder and file name of a file that lies under root already: the relative folder keeps its leading "\"
// when root does not end in a separator; folders are joined with "\" as the server expects.
void SplitStorePath(const std::string& root, const std::string& path, std::string& relativeFolder,
                    std::string& fileName);

} // namespace brelam::kova
