/*
 * Checks the kit's dictionary: lookups by tag and by UID, rows added at run time, generated UIDs
 * and the messages a refused row causes. The tests share the one dictionary behind
 * DcDict::global(), and nothing removes a row again. An add that expects DC_OK therefore needs a
 * tag or UID that neither the built-in rows nor another test uses, which is why the added tags lie
 * in private groups such as 7771 and 7775. A new test should pick an unused one too.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/dicomkit/DcDict.h"
#include "platform/dicomkit/DcMessage.h"

namespace
{

// What the dictionary must say about one tag. A vm of 0 means a variable number of values. Some vr
// codes, such as DC_VR_XS, leave a choice open that only the data set can settle, as the codec
// does when it turns (0028,0106) into SS for signed pixels.
struct TagCase
{
    DcTag tag;
    int vr;
    int vm;
    const char* keyword;
};

TEST(DcDict_Lookup, StandardTagsHaveVrVmAndKeyword)
{
    const TagCase cases[] = {
        {0x00100010, DC_VR_PN, 1, "PatientName"},
        {0x00080060, DC_VR_CS, 1, "Modality"},
        {0x00200032, DC_VR_DS, 3, "ImagePositionPatient"},
        {0x00080008, DC_VR_CS, 0, "ImageType"}, // 2-n: variable
        {0x7FE00010, DC_VR_OX, 1, "PixelData"},
        {0x00280106, DC_VR_XS, 1, "SmallestImagePixelValue"},
        {0x00283006, DC_VR_XL, 0, "LUTData"},
        {0x00283010, DC_VR_SQ, 1, "VOILUTSequence"},
        {0x60003000, DC_VR_OX, 1, "OverlayData"}, // repeating group 60xx
        {0x601E3000, DC_VR_OX, 1, "OverlayData"},
        {0x00020010, DC_VR_UI, 1, "TransferSyntaxUID"},
    };
    for (const TagCase& c : cases)
    {
        SCOPED_TRACE(c.keyword);
        EXPECT_EQ(DcDict::global().getVrDef(c.tag), c.vr);
        EXPECT_EQ(DcDict::global().getVm(c.tag), c.vm);
        EXPECT_EQ(DcDict::global().getKeyword(c.tag), c.keyword);
    }
}

TEST(DcDict_Lookup, UnknownTagsGiveUnAndGeneratedKeyword)
{
    char keyword[64];
    // The call reports the tag as unknown but fills the buffer all the same, with a name made from
    // group and element in hex, so the caller still has something to show.
    EXPECT_EQ(DcDict::global().getKeyword(0x00091234, keyword, sizeof keyword), DC_ERR_DICT_UNKNOWN);
    EXPECT_STREQ(keyword, "T_0009_1234");
    EXPECT_EQ(DcDict::global().getVrDef(0x00091234), DC_VR_UN);
    // -1 marks an unknown tag and is distinct from 0, which is a known tag with a variable number
    // of values.
    EXPECT_EQ(DcDict::global().getVm(0x00091234), -1);
    EXPECT_EQ(DcDict::global().getVrDef(0x00090010), DC_VR_LO); // private creator
    EXPECT_EQ(DcDict::global().getVrDef(0x00190000), DC_VR_UL); // group length
}

TEST(DcDict_Uids, NumbersCallersRelyOnAreFixed)
{
    // Each pair is looked up in both directions. If the numbering shifted by even one, code that
    // holds such a number would silently mean another UID.
    const std::pair<int, const char*> pinned[] = {
        {302, "1.2.840.10008.1.2"},          {303, "1.2.840.10008.1.2.1"},     {305, "1.2.840.10008.1.2.1.99"},
        {306, "1.2.840.10008.1.2.2"},        {307, "1.2.840.10008.1.2.4.50"},  {324, "1.2.840.10008.1.2.4.70"},
        {325, "1.2.840.10008.1.2.4.80"},     {326, "1.2.840.10008.1.2.4.81"},  {327, "1.2.840.10008.1.2.4.90"},
        {330, "1.2.840.10008.1.2.4.93"},     {333, "1.2.840.10008.1.2.4.100"}, {342, "1.2.840.10008.1.2.5"},
        {71, "1.2.840.10008.5.1.4.1.1.4.2"}, {1, "1.2.840.10008.1.1"},
    };
    for (const auto& [number, uid] : pinned)
    {
        EXPECT_EQ(DcDict::global().getUid(DICT_UID(number)), uid) << number;
        EXPECT_EQ(DcDict::global().getUidNumber(uid), number) << uid;
    }
    EXPECT_EQ(DcDict::global().getDesc(UID_TS_EXPLICIT_LE), "Explicit VR Little Endian");
    EXPECT_EQ(DcDict::global().getUidKind(UID_TS_RLE), DC_UID_TRANSFER_SYNTAX);
    EXPECT_EQ(DcDict::global().getUidKind(UID_SOP_MR_SPECTROSCOPY), DC_UID_SOP_CLASS);
    // Numbers outside the table, whether zero, too large or negative, give an empty string, so a
    // caller can test for that without checking the range first.
    EXPECT_EQ(DcDict::global().getUid(DICT_UID(0)), "");
    EXPECT_EQ(DcDict::global().getUid(DICT_UID(100000)), "");
    EXPECT_EQ(DcDict::global().getDesc(DICT_UID(-5)), "");
    EXPECT_EQ(DcDict::global().getUidNumber("1.2.3.4.5"), UID_UNKNOWN);
    // Padding of a value read from a file does not matter.
    EXPECT_EQ(DcDict::global().getUidNumber(std::string("1.2.840.10008.1.2.1\0", 20)), UID_TS_EXPLICIT_LE);
}

TEST(DcDict_Uids, TransferSyntaxLayouts)
{
    EXPECT_FALSE(dcSyntaxOf(UID_TS_IMPLICIT_LE).explicitVr);
    EXPECT_TRUE(dcSyntaxOf(UID_TS_EXPLICIT_BE).bigEndian);
    EXPECT_TRUE(dcSyntaxOf(UID_TS_DEFLATED_LE).deflated);
    EXPECT_FALSE(dcSyntaxOf(UID_TS_EXPLICIT_LE).encapsulated);
    EXPECT_TRUE(dcSyntaxOf(UID_TS_JPEG2000_LOSSLESS).encapsulated);
    EXPECT_TRUE(dcSyntaxOf(UID_TS_RLE).known);
    EXPECT_FALSE(dcSyntaxOf(DICT_UID(1)).known); // a SOP class is no syntax
    // A number beyond the table is answered with known = false as well, so this flag has to be
    // looked at before the others mean anything.
    EXPECT_FALSE(dcSyntaxOf(DICT_UID(99999)).known);
}

TEST(DcDict_Add, PrivateWildcardsMatchEveryBlock)
{
    DcDict& dict = DcDict::global();
    // An F in the element part can stand for any digit. FF10 matches 1010, AB10 and 3010, 00FF
    // matches the creator elements 0010 and 00AB, and F200 matches 1200 and A200. The digits that
    // are not wildcards must agree, so 1011 finds no row.
    ASSERT_EQ(dict.add(0x7771FF10, DC_VR_UT, 1, "T_7771_xx10_note"), DC_OK);
    ASSERT_EQ(dict.add(0x777100FF, DC_VR_LO, 1, "T_7771_00xx_creator"), DC_OK);
    ASSERT_EQ(dict.add(0x7771F200, DC_VR_AE, 1, "T_7771_x200_sender"), DC_OK);
    EXPECT_EQ(dict.getVrDef(0x77711010), DC_VR_UT);
    EXPECT_EQ(dict.getVrDef(0x7771AB10), DC_VR_UT);
    EXPECT_EQ(dict.getVrDef(0x77710010), DC_VR_LO);
    EXPECT_EQ(dict.getVrDef(0x777100AB), DC_VR_LO);
    EXPECT_EQ(dict.getVrDef(0x77711200), DC_VR_AE);
    EXPECT_EQ(dict.getVrDef(0x7771A200), DC_VR_AE);
    EXPECT_EQ(dict.getKeyword(0x77713010), "T_7771_xx10_note");
    EXPECT_EQ(dict.getVrDef(0x77711011), DC_VR_UN);
    // Again: refused, nothing changes.
    EXPECT_EQ(dict.add(0x7771FF10, DC_VR_LO, 1, "other"), DC_ERR_DICT_PRESENT);
    EXPECT_EQ(dict.getVrDef(0x77711010), DC_VR_UT);
    // Built-in rows are protected like added ones: a different VR does not replace the entry.
    EXPECT_EQ(dict.add(0x00100010, DC_VR_LO, 1, "x"), DC_ERR_DICT_PRESENT);
    // The tag is new, so the refusal comes from the VR alone.
    EXPECT_EQ(dict.add(0x77730010, DC_VR_IM, 1, "x"), DC_ERR_WRONG_VR);
}

TEST(DcDict_Add, KeywordIsCutTo60Characters)
{
    const std::string longName(80, 'k');
    // A keyword that is too long is no error: the row is added and only the name is shortened.
    ASSERT_EQ(DcDict::global().add(0x77750001, DC_VR_LO, 1, longName.c_str()), DC_OK);
    EXPECT_EQ(DcDict::global().getKeyword(0x77750001), longName.substr(0, 60));
    EXPECT_EQ(DcDict::global().getVm(0x77750001), 1);
}

TEST(DcDict_Add, UidsGetTheNextNumberAndKeepIt)
{
    DcDict& dict = DcDict::global();
    // Read before the add, because the new UID must get exactly the next number. A fixed number
    // here would break whenever the built-in table grows.
    const DICT_UID highest = dict.getHighestUidNumber();
    DICT_UID number = UID_UNKNOWN;
    ASSERT_EQ(dict.add("1.2.826.0.1.3680043.2.93.99.1", "Test SOP", &number, DC_UID_SOP_CLASS), DC_OK);
    EXPECT_EQ(number, highest + 1);
    EXPECT_EQ(dict.getUid(number), "1.2.826.0.1.3680043.2.93.99.1");
    EXPECT_EQ(dict.getDesc(number), "Test SOP");
    // A repeated add is refused but still delivers the number of the existing row. Code that
    // registers a UID can use the number in both cases.
    DICT_UID again = UID_UNKNOWN;
    EXPECT_EQ(dict.add("1.2.826.0.1.3680043.2.93.99.1", "Test SOP", &again, DC_UID_SOP_CLASS), DC_ERR_DICT_PRESENT);
    EXPECT_EQ(again, number);
    DICT_UID syntax = UID_UNKNOWN;
    ASSERT_EQ(dict.add("1.2.826.0.1.3680043.2.93.99.2", "Test TS", &syntax, DC_UID_TRANSFER_SYNTAX), DC_OK);
    EXPECT_TRUE(dcSyntaxOf(syntax).known);
    // The add call says nothing about the layout of a new syntax; it is taken to be encapsulated.
    EXPECT_TRUE(dcSyntaxOf(syntax).encapsulated);
}

TEST(DcDict_GenUid, ValidUniqueAndThreadSafe)
{
    std::set<std::string> seen;
    std::mutex mutex;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < 500; ++i)
                {
                    // Generated outside the lock, so that the threads really compete inside
                    // genUid; the mutex guards only the set.
                    const std::string uid = DcDict::genUid();
                    std::lock_guard<std::mutex> lock(mutex);
                    seen.insert(uid);
                }
            });
    }
    for (auto& t : threads)
        t.join();
    // 4 threads * 500 UIDs. The set drops duplicates, so a single repeated UID would make it
    // smaller than 2000.
    EXPECT_EQ(seen.size(), 2000u);
    for (const std::string& uid : seen)
    {
        // 64 characters is the DICOM limit for a UID. Numbers under 2.25 are UUIDs written in
        // decimal, at most 39 digits, which makes 44 characters with the prefix.
        ASSERT_LE(uid.size(), 64u);
        ASSERT_EQ(uid.rfind("2.25.", 0), 0u);
        ASSERT_EQ(uid.find_first_not_of("0123456789.", 0), std::string::npos);
        // The prefix "2.25." takes indexes 0 to 4, so index 5 is the first digit of the number.
        ASSERT_NE(uid[5], '0'); // no leading zero in a UID component
    }
    char small[10];
    EXPECT_EQ(DcDict::genUid(small, sizeof small), DC_ERR_BUFFER_TOO_SHORT);
}

} // namespace

namespace
{

// The message callback has no parameter for user data, so the collected texts have to live in a
// global.
std::vector<std::string> g_kitMessages;

void collectKitMessage(int, const char*, const char* text)
{
    g_kitMessages.emplace_back(text);
}

// A program registers its fixed lists at every start; rows the dictionary already holds are refused by their
// result code alone, so the log does not repeat them at every start.
TEST(DcDict_Add, RowsAlreadyPresentAreRefusedQuietly)
{
    // Emptied before the collector goes in, since the count below must cover this test's messages
    // only.
    g_kitMessages.clear();
    dcSetMessageFunction(collectKitMessage);
    DcDict& dict = DcDict::global();
    EXPECT_EQ(dict.add(0x00181411, DC_VR_DS, 1, "exposureIndex"), DC_ERR_DICT_PRESENT); // same VR
    EXPECT_EQ(dict.add(0x00287FE0, DC_VR_UT, 1, "providerUrl"), DC_ERR_DICT_PRESENT);   // the standard says UR
    EXPECT_EQ(dict.getVrDef(0x00287FE0), DC_VR_UR);
    EXPECT_EQ(dict.add(0x77760010, DC_VR_IM, 1, "x"), DC_ERR_WRONG_VR); // a refused VR is still reported
    // Reset before the ASSERT below, which leaves the test when it fails and would skip the reset,
    // so that later tests would still write into the list.
    dcSetMessageFunction(nullptr);
    // Three adds were refused, but only the one with the wrong VR may leave a message.
    ASSERT_EQ(g_kitMessages.size(), 1u);
    EXPECT_NE(g_kitMessages[0].find("refused tag (7776,0010)"), std::string::npos) << g_kitMessages[0];
}

} // namespace
