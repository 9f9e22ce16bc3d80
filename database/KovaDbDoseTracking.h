#pragma once
// CT dose figures: the dose-info secondary captures of Philips CT scanners carry the examination's dose report
// as header text; the total dose-length product (DLP) goes into one dose_tracking row per image.
//
//   InsertDoseTracking(connection, list, meta, studyId, imageId);   // a row only for a dose-info image
//
//   DoseCommentValues dose;
//   if (ParseDoseComment(list, dose)) ... *dose.totalDlp ...         // TOTAL line, or the sum of the others

#include <map>
#include <optional>
#include <string>

class DcElemList;
struct DcDirMetaInfo;

namespace brelam::kova
{

class CKovaDbConnection;

struct DoseCommentValues
{
    // Series or event number (as written) -> DLP; a later line with the same number replaces the earlier one.
    std::map<std::string, double> dlpByNumber;
    std::optional<double> totalDlp;
};

// Stores the total DLP of a dose-info secondary capture; anything else, or an image without a total, gives no
// row. Never throws: failures are logged.
void InsertDoseTracking(CKovaDbConnection* connection, DcElemList* list, DcDirMetaInfo* meta, long studyId,
                        long imageId);

// A Philips CT "Dose Info" series image with dose elements (Image Type DOSE_INFO, DOSE-INFO or LOCALIZER).
bool IsDoseInfoSeries(DcElemList* list);

// Reads Comments on Radiation Dose (0040,0310) line by line; true when a total DLP was found or derived.
bool ParseDoseComment(DcElemList* list, DoseCommentValues& values);

} // namespace brelam::kova
