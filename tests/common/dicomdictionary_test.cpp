#include <gtest/gtest.h>

#include "common/DicomDictionary.h"
#include "platform/dicomkit/DcDict.h"
#include "platform/dicomkit/DcElem.h"

using namespace brelam::kova;

namespace
{

TEST(RegisterDicomDictionary_Rows, TagsGetTheirVrsIncludingPrivateWildcards)
{
    EXPECT_EQ(MigrationSopClass.load(), kNoSopClass); // nothing registered yet: no SOP class matches
    RegisterDicomDictionary();
    const std::pair<DcTag, int> cases[] = {
        {0x00408302, DC_VR_DS}, {0x62700001, DC_VR_UL},
        {0x6270000C, DC_VR_UT}, {0x21111010, DC_VR_UT}, // xx10 in block 10
        {0x2111AB22, DC_VR_FL},                         // xx22 in block AB
        {0x21110010, DC_VR_LO},                         // private creator of block 10
        {0x211100FF, DC_VR_LO}, {0x21111200, DC_VR_AE}, // x200
        {0x21113300, DC_VR_AE},                         // x300
        {0x0249AB13, DC_VR_TM}, {0x00181413, DC_VR_DS},
    };
    for (const auto& [tag, vr] : cases)
        EXPECT_EQ(DcDict::global().getVrDef(tag), vr) << std::hex << tag;
    EXPECT_EQ(DcElem(0x00408302, "1.5").getVr(), DC_VR_DS);
    EXPECT_EQ(DcElem(0x62700001, "7").getVr(), DC_VR_UL);
    EXPECT_EQ(DcDict::global().getKeyword(0x21111030), "T_2111_xx30_kovaReportReference");
    EXPECT_EQ(DcDict::global().getVm(0x04B31015), 0);
    EXPECT_EQ(DcDict::global().getVm(0x62700003), 4);
}

TEST(RegisterDicomDictionary_Uids, NumbersFollowTheBuiltInOnesAndStayOnASecondCall)
{
    RegisterDicomDictionary();
    EXPECT_EQ(MigrationSopClass.load(), 352);
    EXPECT_EQ(Migration2SopClass.load(), 353);
    EXPECT_EQ(DcDict::global().getUidNumber("1.2.392.200036.9125.1.1.2"), 354);
    const DICT_UID fujiTs = DcDict::global().getUidNumber("1.2.840.113845.1.2.1");
    EXPECT_EQ(fujiTs, 355);
    EXPECT_EQ(DcDict::global().getUid(fujiTs), "1.2.840.113845.1.2.1");
    EXPECT_EQ(DcDict::global().getDesc(DICT_UID(353)), "Archive Migration 2 SOP");
    EXPECT_TRUE(dcSyntaxOf(fujiTs).known);

    RegisterDicomDictionary(); // every row refused; numbers unchanged
    EXPECT_EQ(MigrationSopClass.load(), 352);
    EXPECT_EQ(Migration2SopClass.load(), 353);
    EXPECT_EQ(DcDict::global().getHighestUidNumber(), 355);
    EXPECT_NE(MigrationSopClass.load(), int(UID_UNKNOWN));
}

} // namespace
