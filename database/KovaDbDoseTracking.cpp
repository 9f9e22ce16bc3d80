/*
 * Finds the total dose-length product of a CT dose image and stores it with the study and image
 * ids. InsertDoseTracking drives the rest: it checks the SOP class, parses the dose comment,
 * checks that the image is a dose-info one, and then chooses between the comment's total and the
 * private DLP element. No row is written unless one of them yields a number.
 */
#include "database/KovaDbDoseTracking.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>
#include <strings.h>
#include <vector>

#include <boost/algorithm/string/find.hpp>
#include <boost/regex.hpp>

#include "common/DicomElemHelpers.h"
#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "database/KovaDbReportTables.h"
#include "platform/dicomkit/DcDirMetaInfo.h"
#include "platform/dicomkit/DcElemList.h"

namespace brelam::kova
{

namespace
{

constexpr const char* SecondaryCaptureSopClass = "1.2.840.10008.5.1.4.1.1.7";
// An odd group number marks a private element in DICOM, so its value may arrive with the unknown
// representation UN, as raw bytes.
constexpr DcTag TotalDlpTag = 0x00E11021;

// Compares only the prefix's length, so "PHILIPS Medical" matches "Philips"; a text shorter than
// the prefix does not match.
bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

bool IsPadding(char c)
{
    return c == ' ' || c == '\0';
}

// Counts the digits starting at the given position; a position at the end of the text gives 0,
// which the caller relies on for a text ending in a point.
std::size_t DigitsFrom(const std::string& text, std::size_t at)
{
    std::size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    return end - at;
}

// The DLP held as text in a UN value: its bytes exactly (they end without a NUL), padded with blanks or NULs
// around one decimal number ([sign] digits [. digits] [exponent]) whose value is finite. Anything else (NaN,
// infinity, hexadecimal, trailing text, a value too large for a double) is no DLP.
std::optional<double> DlpFromUnknownValue(const DcElem& elem)
{
    std::vector<std::uint8_t> bytes;
    if (elem.getRawValue(bytes) != DC_OK)
        return std::nullopt;
    const std::string text(bytes.begin(), bytes.end());
    std::size_t at = 0;
    while (at < text.size() && IsPadding(text[at]))
        ++at;
    const std::size_t start = at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        ++at;
    // Digits before and after the point are counted together, so "5." and ".5" pass while "."
    // alone is refused. Traced for " 12.5e1 ": start is 1, the digits come to 3, the exponent
    // moves the end to 7, and "12.5e1" is read as 125.
    std::size_t digits = DigitsFrom(text, at);
    at += digits;
    if (at < text.size() && text[at] == '.')
    {
        const std::size_t fraction = DigitsFrom(text, at + 1);
        digits += fraction;
        at += 1 + fraction;
    }
    if (digits == 0)
        return std::nullopt;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E'))
    {
        std::size_t exponent = at + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-'))
            ++exponent;
        const std::size_t exponentDigits = DigitsFrom(text, exponent);
        // An exponent letter must be followed by digits: "12e" is refused as a whole, not read as
        // 12.
        if (exponentDigits == 0)
            return std::nullopt;
        at = exponent + exponentDigits;
    }
    for (std::size_t rest = at; rest < text.size(); ++rest)
        if (!IsPadding(text[rest]))
            return std::nullopt;
    std::istringstream number(text.substr(start, at - start));
    // The classic locale makes the point the decimal sign whatever the process locale is.
    number.imbue(std::locale::classic());
    double value = 0;
    // The form is already checked, so this catches the range: "1e999" does not fit a double and
    // gives no value.
    if (!(number >> value) || !std::isfinite(value))
        return std::nullopt;
    return value;
}

double DecimalNumber(const std::string& text)
{
    return std::strtod(text.c_str(), nullptr);
}

} // namespace

// Every test must hold: maker, series description, modality, image type, and the presence of both
// dose elements. The text tests ignore case and look at the beginning only.
bool IsDoseInfoSeries(DcElemList* list)
{
    if (!list)
        return false;
    if (!StartsWithNoCase(BoundedText(*list, 0x00080070, 64), "Philips") ||
        !StartsWithNoCase(BoundedText(*list, 0x0008103E, 64), "Dose Info") ||
        !StartsWithNoCase(BoundedText(*list, 0x00080060, 16), "CT"))
        return false;
    DcElem* imageType = list->getElem(0x00080008);
    if (!imageType)
        return false;
    bool doseImageType = false;
    // Image Type has several values and the mark may be in any of them: ORIGINAL, PRIMARY,
    // DOSE_INFO matches on the third. The loop stops at the first match.
    for (int i = 0; i < imageType->getValueCount() && !doseImageType; ++i)
    {
        std::string value;
        imageType->getValue(value, 16, i);
        doseImageType = StartsWithNoCase(value, "DOSE_INFO") || StartsWithNoCase(value, "DOSE-INFO") ||
                        StartsWithNoCase(value, "LOCALIZER");
    }
    // Only the presence of the elements is tested; their contents are not read here.
    return doseImageType && list->getElem(0x0040030E) && list->getElem(TotalDlpTag);
}

// Adds to what values already holds and clears nothing, so pass a fresh object for each image.
bool ParseDoseComment(DcElemList* list, DoseCommentValues& values)
{
    std::string comment;
    if (!list || list->getValue(0x00400310, comment, 1024, 0) != DC_OK)
        return false;

    // Groups: 1 the series number, 2 the CTDIvol, 3 the DLP. "SERIES #2 CTDIVOL=10.50 DLP=350.20"
    // stores 350.2 under "2". The figures need a decimal point; "DLP=350" does not match. The
    // patterns are static so that they are compiled once, at the first call.
    static const boost::regex series("[ \t]*SERIES #[ \t]*([0-9]+)[ \t]*.*CTDIVOL[ \t]*=[ \t]*([0-9]*[.][0-9]*)[ "
                                     "\t]+DLP[ \t]*=[ \t]*([0-9]*[.][0-9]*).*",
                                     boost::regex::perl | boost::regex::icase);
    // Groups: 1 the event number, 2 the DLP, so "EVENT=3 DLP=120.50" stores 120.5 under "3".
    static const boost::regex event("[ \t]*EVENT=[ \t]*([0-9]+)[ \t]*DLP[ \t]*=[ \t]*([0-9]*[.][0-9]*).*",
                                    boost::regex::perl | boost::regex::icase);
    static const boost::regex total("[ \t]*TOTAL[ \t]*DLP=[ \t]*([0-9]*[.][0-9]*).*",
                                    boost::regex::perl | boost::regex::icase);

    std::size_t start = 0;
    // The last line has no line feed after it; its end is set to the text's size, start then
    // becomes size + 1, and the loop ends. An empty comment makes one pass with an empty line,
    // which is skipped.
    while (start <= comment.size())
    {
        std::size_t end = comment.find('\n', start);
        if (end == std::string::npos)
            end = comment.size();
        const std::string line = comment.substr(start, end - start);
        start = end + 1;

        // The keyword may stand anywhere and the first of SERIES, EVENT, TOTAL decides, so a line
        // with both SERIES and TOTAL is read as a series. Lines with none of them are passed over
        // silently.
        const bool isSeries = static_cast<bool>(boost::ifind_first(line, "SERIES"));
        const bool isEvent = !isSeries && boost::ifind_first(line, "EVENT");
        const bool isTotal = !isSeries && !isEvent && boost::ifind_first(line, "TOTAL");
        if (!isSeries && !isEvent && !isTotal)
            continue;
        boost::smatch match;
        const boost::regex& chosen = isSeries ? series : isEvent ? event : total;
        // The whole line must fit the pattern. One that has the keyword but another layout is
        // logged and left out, and the remaining lines are still read.
        if (!boost::regex_match(line, match, chosen))
        {
            LogMessage("ERROR: Failed to parse Dose Comment for Data Extraction\n%s", line.c_str());
            continue;
        }
        // Series and events share one map, so event 2 replaces series 2. The key is text: "2" and
        // "02" are separate entries.
        if (isSeries)
            values.dlpByNumber[match[1].str()] = DecimalNumber(match[3].str());
        else if (isEvent)
            values.dlpByNumber[match[1].str()] = DecimalNumber(match[2].str());
        else
            values.totalDlp = DecimalNumber(match[1].str());
    }

    // A TOTAL line takes precedence over the sum. Without one, the entries 350.2 and 120.5 give
    // 470.7.
    if (!values.totalDlp && !values.dlpByNumber.empty())
    {
        double sum = 0;
        for (const auto& [number, dlp] : values.dlpByNumber)
            sum += dlp;
        values.totalDlp = sum;
    }
    return values.totalDlp.has_value();
}

void InsertDoseTracking(CKovaDbConnection* connection, DcElemList* list, DcDirMetaInfo* meta, long studyId,
                        long imageId)
{
    try
    {
        // A DICOM UID has at most 64 characters, plus the closing NUL.
        char sopClass[65];
        if (!list || !meta || std::strcmp(dirMetaSopClassUid(meta, sopClass), SecondaryCaptureSopClass) != 0)
            return;
        DoseCommentValues comment;
        // The result is not tested because the private element can still supply the total when the
        // comment has none.
        ParseDoseComment(list, comment);
        if (!IsDoseInfoSeries(list))
            return;

        std::optional<double> totalDlp = comment.totalDlp;
        const DcElem* dlpElem = list->getElem(TotalDlpTag);
        // A UN element decides alone: with a comment total of 470.7, the bytes "480.0" store 480,
        // and bytes that are no number store nothing. With any other representation the comment's
        // total stands.
        if (dlpElem && dlpElem->getVr() == DC_VR_UN)
            totalDlp = DlpFromUnknownValue(*dlpElem);
        if (!totalDlp)
            return;

        CKovaDbTableQuery_DoseTracking dose(connection);
        dose.study_id.setAsLong(studyId);
        dose.image_id.setAsLong(imageId);
        dose.dlp.setAsDouble(*totalDlp);
        dose.ExecInsertProc();
    }
    catch (...)
    {
        LogCurrentException();
    }
}

} // namespace brelam::kova
