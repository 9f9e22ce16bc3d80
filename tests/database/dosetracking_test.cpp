// Reading CT dose figures from the header of a dose-info secondary capture.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "database/KovaDbDoseTracking.h"
#include "platform/dicomkit/DcElemSq.h"
#include "tests/database/ArchiveDbTest.h"

using namespace brelam::kova;
using testing::HasSubstr;
using testsupport::LogCapture;
using testsupport::Occurrences;

namespace
{

// Checks how a dose total is taken from the lines of a comment element, and which headers count as
// a dose-info image. Each case builds its own element list in memory. The comment cases also count
// this message in the log, which tells a dose line that was refused from an unrelated line that
// was skipped. The header cases start from one accepted data set and change one element, so a
// different answer is due to that element.
constexpr const char* ParseError = "ERROR: Failed to parse Dose Comment for Data Extraction";

// A null comment leaves the element out, while "" adds it without text. Both must give no total
// and no parse error.
std::unique_ptr<DcElemList> WithComment(const char* comment)
{
    auto list = std::make_unique<DcElemList>();
    if (comment)
        list->add(new DcElem(0x00400310, comment));
    return list;
}

TEST(ParseDoseComment_Lines, GiveTheTotalOrTheSumOfTheLatestLines)
{
    struct Case
    {
        const char* comment;
        // Without a value, ParseDoseComment must return false and leave totalDlp unset.
        std::optional<double> total;
        // One message for each refused line: the case without decimal points has two such lines
        // and expects 2.
        std::size_t parseErrors;
    };
    // A total line wins over the sum, so the first case gives 412.0 and not 300.1. Without one,
    // the latest figure for each number is added up: 300.1 + 50.0 = 350.1. A refused line does not
    // spoil the others, as the case with 300.1 and one error shows.
    const Case cases[] = {
        {"Series #1 Helical CTDIvol = 10.5 DLP = 300.1\nTotal DLP= 412.0", 412.0, 0},
        {"Series #1 Helical CTDIvol = 10.5 DLP = 300.1\nSeries #2 Helical CTDIvol = 4.0  DLP = 50.0", 350.1, 0},
        // The later line for number 3 replaces the earlier, whatever kind each is.
        {"Event= 3 DLP = 12.5\nSeries #3 Helical CTDIvol = 1.0 DLP = 20.0", 20.0, 0},
        {"Total DLP= 1.0\nTotal DLP= 2.0", 2.0, 0},
        {"\tseries # 4 x ctdivol= 1.0\tdlp=2.5", 2.5, 0}, // case and blanks
        {"Dose report\n\nTotal DLP= 7.5\r\n", 7.5, 0},    // other lines skipped; CR kept on the line
        {"Event= 2 DLP = 3.5 (total)", 3.5, 0},           // the first keyword chooses the expression
        {"Total DLP = 412.0", std::nullopt, 1},           // a blank before "="
        {"Series #1 CTDIvol = 10 DLP = 300\nEvent= 1 DLP = 5", std::nullopt, 2}, // no decimal points
        {"Series #1 Helical CTDIvol = 10.5 DLP = 300.1\nTotal DLP = 1.0", 300.1, 1},
        {"", std::nullopt, 0},
        {nullptr, std::nullopt, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.comment ? c.comment : "(no comment)");
        LogCapture log;
        DoseCommentValues values;
        const auto list = WithComment(c.comment);
        EXPECT_EQ(ParseDoseComment(list.get(), values), c.total.has_value());
        // Must be an ASSERT, because the total is dereferenced below and an empty optional has
        // nothing to read.
        ASSERT_EQ(values.totalDlp.has_value(), c.total.has_value());
        if (c.total)
        {
            EXPECT_DOUBLE_EQ(*values.totalDlp, *c.total);
        }
        EXPECT_EQ(Occurrences(log.Text(), ParseError), c.parseErrors);
    }
}

TEST(ParseDoseComment_Lines, KeepEveryNumberOnce)
{
    DoseCommentValues values;
    const auto list = WithComment("Event= 3 DLP = 12.5\nSeries #3 a CTDIvol = 1.0 DLP = 20.0\nEvent= 4 DLP = 1.5");
    ASSERT_TRUE(ParseDoseComment(list.get(), values));
    // Events and series share one set of keys, so 20.0 from series 3 replaces 12.5 from event 3,
    // and the total would be 21.5.
    EXPECT_EQ(values.dlpByNumber, (std::map<std::string, double>{{"3", 20.0}, {"4", 1.5}}));
}

// A data set that IsDoseInfoSeries accepts; each case changes one thing.
std::unique_ptr<DcElemList> DoseInfoImage(const std::function<void(DcElemList&)>& change)
{
    auto list = std::make_unique<DcElemList>();
    list->add(new DcElem(0x00080070, "Philips"));
    list->add(new DcElem(0x0008103E, "Dose Info"));
    list->add(new DcElem(0x00080060, "CT"));
    list->add(new DcElem(0x00080008, "DERIVED\\SECONDARY\\DOSE_INFO"));
    auto* exposure = new DcElemSq(0x0040030E);
    exposure->newItem()->add(new DcElem(0x00180060, "120"));
    list->add(exposure);
    // Group 00E1 is odd and therefore private, so the element's type is stated here and not left
    // to the standard dictionary.
    list->add(new DcElem(0x00E11021, "812.3", DC_VR_DS));
    // Runs last, so an element added by a case has to take the place of the one above with the
    // same tag.
    change(*list);
    return list;
}

TEST(IsDoseInfoSeries_Elements, AllMustBeginWithTheirTexts)
{
    struct Case
    {
        const char* name;
        // Alters the accepted data set. An element taken out with remove belongs to the caller, so
        // those cases delete it.
        std::function<void(DcElemList&)> change;
        bool dose;
    };
    // Texts are compared from their start and without regard to case, so a longer manufacturer
    // passes and one a letter short fails. The image type keyword may be the second or the third
    // value.
    const Case cases[] = {
        {"as made", [](DcElemList&) {}, true},
        {"manufacturer longer, other case", [](DcElemList& l) { l.add(new DcElem(0x00080070, "PHILIPS MEDICAL")); },
         true},
        {"manufacturer short", [](DcElemList& l) { l.add(new DcElem(0x00080070, "Philip")); }, false},
        {"description longer", [](DcElemList& l) { l.add(new DcElem(0x0008103E, "dose info (2)")); }, true},
        {"description other", [](DcElemList& l) { l.add(new DcElem(0x0008103E, "Dose report")); }, false},
        {"modality MR", [](DcElemList& l) { l.add(new DcElem(0x00080060, "MR")); }, false},
        {"image type DOSE-INFO", [](DcElemList& l) { l.add(new DcElem(0x00080008, "DERIVED\\DOSE-INFO")); }, true},
        {"image type LOCALIZER", [](DcElemList& l) { l.add(new DcElem(0x00080008, "ORIGINAL\\LOCALIZER")); }, true},
        {"image type other", [](DcElemList& l) { l.add(new DcElem(0x00080008, "ORIGINAL\\PRIMARY\\AXIAL")); }, false},
        {"no image type", [](DcElemList& l) { delete l.remove(0x00080008); }, false},
        {"no exposure dose sequence", [](DcElemList& l) { delete l.remove(0x0040030E); }, false},
        {"no DLP element", [](DcElemList& l) { delete l.remove(0x00E11021); }, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsDoseInfoSeries(DoseInfoImage(c.change).get()), c.dose) << c.name;
    // A null list is answered with false.
    EXPECT_FALSE(IsDoseInfoSeries(nullptr));
}

} // namespace
