// Column types, the DICOM read rule and the database version, without a server.

#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "database/KovaDbTypes.h"
#include "database/KovaDbVersion.h"
#include "platform/dicomkit/DcElemList.h"

using namespace brelam::kova;

namespace
{

// Checks, on values built in memory, how a column becomes SQL literal text, takes over an assigned
// field and reads itself from a DICOM element list. The read cases share one parameterized
// fixture, and each builds its own list and column, so no case sees another's leftovers. The
// version tests then parse text into four numbers and raise two flags from them. Those flags and
// the session id are process-wide, so the tests clear or copy them before checking.
TEST(CKovaDbTypeBase, SqlLiteralsForTheDumpText)
{
    CKovaDbString text;
    EXPECT_EQ(text.ToSqlLiteral().str(), "''"); // never set
    text.SetText("O'Brien");
    EXPECT_EQ(text.ToSqlLiteral().str(), "'O''Brien'");
    text.setAsLong(33337); // an output column that became a number
    EXPECT_EQ(text.ToSqlLiteral().str(), "33337");

    CKovaDbInt number;
    number.setAsLong(42);
    EXPECT_EQ(number.ToSqlLiteral().str(), "42");
    number.setAsLong(-7);
    EXPECT_EQ(number.ToSqlLiteral().str(), "-7");
    // Quoting follows the type the value has now, not the column's class: text in an integer
    // column comes out quoted with its apostrophe doubled, just as 33337 in the string column came
    // out bare.
    number.setAsString("it's");
    EXPECT_EQ(number.ToSqlLiteral().str(), "'it''s'");

    CKovaDbDateTime when;
    when.setAsDateTime(SADateTime(2024, 4, 16, 10, 20, 35));
    // The literal carries the time to the minute: 10:20:35 is written as 10:20:00.
    EXPECT_EQ(when.ToSqlLiteral().str(), "'20240416 10:20:00'");
}

// Name and tag say which column this is, so an assigned field must leave them alone and bring in
// just its type and value. The text "12" still converts to 12 through asLong.
TEST(CKovaDbTypeBase, AssignmentKeepsNameAndTags)
{
    CKovaDbInt target;
    target.name = "image_id";
    target.tag = 0x00200013;
    SAField field("other", SA_dtString);
    field.setAsString("12");
    target = field;
    EXPECT_EQ(target.name.str(), "image_id");
    EXPECT_EQ(target.tag, 0x00200013);
    EXPECT_EQ(target.DataType(), SA_dtString);
    EXPECT_EQ(target.asLong(), 12);
}

// One read of one column. The return value and the null state are expected separately because they
// vary independently: an absent element gives true and NULL, a malformed IS gives false and 0.
struct ReadCase
{
    const char* what;
    SADataType_t columnType;
    DcTag tag;
    // Element that supplies the time for a date column, or -1 for none.
    std::int32_t secondTag;
    bool expectRead;
    bool expectNull;
    const char* expectText; // the column's kit text afterwards
};

class DicomReadRule : public ::testing::TestWithParam<ReadCase>
{
protected:
    // The cases for 00080050 and 00080030 rely on those two elements being absent here, so adding
    // either would change their outcome.
    static void Fill(DcElemList& list)
    {
        list.add(new DcElem(0x00080060, "CT\\MR"));           // CS, two values
        list.add(new DcElem(0x00100020, "  ID 7  "));         // LO, padded
        list.add(new DcElem(0x00080020, "20240416"));         // Study Date without Study Time
        list.add(new DcElem(0x00080021, "20240417"));         // Series Date
        list.add(new DcElem(0x00080031, "102035.75"));        // Series Time with a fraction
        list.add(new DcElem(0x00201041, "0.1"));              // DS
        list.add(new DcElem(0x00200013, "12"));               // IS
        list.add(new DcElem(0x00280010, std::uint32_t(512))); // US
        list.add(new DcElem(0x00100010, "Doe^John"));         // PN
        list.add(new DcElem(0x00081030, ""));                 // LO without a value
        list.add(new DcElem(0x00200011, "x"));                // IS that is no number
    }
};

TEST_P(DicomReadRule, ColumnAfterRead)
{
    const ReadCase& c = GetParam();
    DcElemList list;
    Fill(list);
    list.resetValueCursors();
    // The base class takes its type from the case, which allows mismatched pairs such as a long
    // column on a CS element.
    CKovaDbTypeBase column(c.columnType);
    column.tag = static_cast<std::int32_t>(c.tag);
    column.secondTag = c.secondTag;
    EXPECT_EQ(column.ReadFromDicom(list), c.expectRead);
    EXPECT_EQ(column.isNull(), c.expectNull);
    EXPECT_EQ(column.asString().str(), c.expectText);
}

// A missing source (absent, empty, PN or no tag) is a successful read that leaves NULL. A column
// type that does not suit the element is a failed read that leaves NULL as well. The DS case shows
// 0.1 after a trip through a 32-bit float.
INSTANTIATE_TEST_SUITE_P(
    Cases, DicomReadRule,
    ::testing::Values(
        ReadCase{"first of two values", SA_dtString, 0x00080060, -1, true, false, "CT"},
        ReadCase{"padding trimmed", SA_dtString, 0x00100020, -1, true, false, "ID 7"},
        ReadCase{"absent element", SA_dtString, 0x00080050, -1, true, true, ""},
        ReadCase{"element without value", SA_dtString, 0x00081030, -1, true, true, ""},
        ReadCase{"date without its time", SA_dtDateTime, 0x00080020, 0x00080030, true, false, "2024-04-16 00:00:00"},
        ReadCase{"fraction of seconds lost", SA_dtDateTime, 0x00080021, 0x00080031, true, false, "2024-04-17 10:20:35"},
        ReadCase{"DS through a 32-bit float", SA_dtDouble, 0x00201041, -1, true, false, "0.100000001490116"},
        ReadCase{"IS", SA_dtLong, 0x00200013, -1, true, false, "12"},
        ReadCase{"US", SA_dtLong, 0x00280010, -1, true, false, "512"},
        ReadCase{"bad IS reads 0", SA_dtLong, 0x00200011, -1, false, false, "0"},
        ReadCase{"PN is no column source", SA_dtString, 0x00100010, -1, true, true, ""},
        ReadCase{"text into a long column", SA_dtLong, 0x00080060, -1, false, true, ""},
        ReadCase{"date into a string column", SA_dtString, 0x00080020, -1, false, true, ""},
        ReadCase{"no tag", SA_dtString, static_cast<DcTag>(-1), -1, true, true, ""}),
    [](const ::testing::TestParamInfo<ReadCase>& info)
    {
        // GoogleTest wants unique names of letters, digits and underscores, so "bad IS reads 0"
        // becomes bad_IS_reads_0. Two texts that differ just in punctuation would collide.
        std::string name = info.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(CKovaDbTypeBase, DoubleIsTheFloatNearestTheText)
{
    DcElemList list;
    list.add(new DcElem(0x00201041, "0.1"));
    CKovaDbDouble column;
    column.tag = 0x00201041;
    ASSERT_TRUE(column.ReadFromDicom(list));
    EXPECT_EQ(column.asDouble(), static_cast<double>(0.1f));
    EXPECT_NE(column.asDouble(), 0.1);
}

struct VersionCase
{
    const char* text;
    KovaDbVersion expected;
    bool flag231;
    bool flag246;
};

// Pieces compare as numbers, so 2.10 ranks above 2.4. The second flag comes with 2.4.6, 2.5 and
// 2.10 but not with 3.0: a higher major number alone does not raise it. A fifth piece is ignored,
// and a number too large stops at INT32_MAX.
TEST(KovaDbVersion, ParseAndFlags)
{
    const VersionCase cases[] = {
        {"2.4.6.215", {2, 4, 6, 215}, true, true}, {"2.4.5", {2, 4, 5, 0}, true, false},
        {"2.3.0", {2, 3, 0, 0}, false, false},     {"2.2", {2, 2, 0, 0}, false, false},
        {"3.0", {3, 0, 0, 0}, true, false},        {"2.4", {2, 4, 0, 0}, true, false},
        {"2.5.x", {2, 5, 0, 0}, true, true},       {"2..6", {2, 0, 6, 0}, false, false},
        {"2.10.0", {2, 10, 0, 0}, true, true},     {"", {0, 0, 0, 0}, false, false},
        {" 2.3.1.9.9", {2, 3, 1, 9}, true, false}, {"99999999999.1", {INT32_MAX, 1, 0, 0}, true, false},
    };
    for (const VersionCase& c : cases)
    {
        // Raising does not lower a flag, so without this reset 2.3.0 would still see the true left
        // by 2.4.5.
        g_bDbVer231 = false;
        g_bDbVer246 = false;
        KovaDbVersion version;
        ParseKovaDbVersion(c.text, version);
        EXPECT_EQ(version.major, c.expected.major) << c.text;
        EXPECT_EQ(version.minor, c.expected.minor) << c.text;
        EXPECT_EQ(version.patch, c.expected.patch) << c.text;
        EXPECT_EQ(version.build, c.expected.build) << c.text;
        RaiseKovaDbVersionFlags(version);
        EXPECT_EQ(g_bDbVer231, c.flag231) << c.text;
        EXPECT_EQ(g_bDbVer246, c.flag246) << c.text;
    }
}

TEST(KovaDbVersion, MissingPiecesKeepEarlierNumbersAndFlagsOnlyRise)
{
    // Sevens tell a piece left alone from one set to 0: "2.4" gives 2, 4, 7, 7. A caller who wants
    // zeros for missing pieces must pass a fresh struct.
    KovaDbVersion version{7, 7, 7, 7};
    ParseKovaDbVersion("2.4", version);
    EXPECT_EQ(version.patch, 7);
    EXPECT_EQ(version.build, 7);

    g_bDbVer231 = false;
    g_bDbVer246 = false;
    RaiseKovaDbVersionFlags({2, 4, 6, 0});
    RaiseKovaDbVersionFlags({2, 2, 0, 0});
    EXPECT_TRUE(g_bDbVer231);
    EXPECT_TRUE(g_bDbVer246);
}

TEST(DbSessionId, IsAnUpperCaseGuidAndOnlyGuidsReplaceIt)
{
    const std::regex guid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    EXPECT_TRUE(std::regex_match(DbSessionId, guid)) << "session id has the wrong form";
    EXPECT_NE(NewDbSessionId(), NewDbSessionId());

    const std::string before = DbSessionId;
    EXPECT_FALSE(SetDbSessionId("not-a-guid"));
    // The first group has 12 digits where a GUID has 8, so hex digits and hyphens alone are not
    // enough.
    EXPECT_FALSE(SetDbSessionId("0123456789ab-cdef-0123-4567-89abcdef0123"));
    EXPECT_EQ(DbSessionId, before);
    // Lower case is accepted and stored in upper case.
    EXPECT_TRUE(SetDbSessionId("0123abcd-cdef-0123-4567-89abcdef0123"));
    EXPECT_EQ(DbSessionId, "0123ABCD-CDEF-0123-4567-89ABCDEF0123");
}

} // namespace
