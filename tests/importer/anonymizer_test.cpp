// The anonymiser over data sets in memory, and pydicom reading what it leaves behind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "importer/Anonymizer.h"
#include "platform/dicomkit/DcElemSq.h"
#include "platform/dicomkit/DcFile.h"
#include "tests/importer/VendorFixtures.h"
#include "tests/support/Command.h"
#include "tests/support/TempDir.h"

using namespace brelam::kova;

namespace
{

std::string Text(const DcElemList& list, DcTag tag)
{
    std::string text;
    DcElem* elem = list.getElem(tag);
    if (elem)
        elem->getValue(text, 0);
    return elem ? text : "<absent>";
}

// An image of one study: patient, identifying elements, and a reference to another image in a sequence.
std::unique_ptr<DcElemList> Image(const std::string& sopUid, const std::string& referencedUid,
                                  const std::string& patientId = "PAT-0042")
{
    auto list = std::make_unique<DcElemList>();
    list->add(new DcElem(0x00080016, "1.2.840.10008.5.1.4.1.1.7"));
    list->add(new DcElem(0x00080018, sopUid));
    list->add(new DcElem(0x00080020, "20240101"));
    list->add(new DcElem(0x00080080, "General Hospital"));
    list->add(new DcElem(0x00080090, "Dr^Who"));
    if (!patientId.empty())
        list->add(new DcElem(0x00100020, patientId));
    list->add(new DcElem(0x00100010, "Doe^Jane"));
    list->add(new DcElem(0x00100030, "19700101"));
    list->add(new DcElem(0x00101040, "1 Main Street")); // removed
    list->add(new DcElem(0x0020000D, "1.2.3.100"));
    list->add(new DcElem(0x0020000E, "1.2.3.100.1"));
    list->add(new DcElem(0x00091010, "private", DC_VR_LO));
    auto* references = new DcElemSq(0x00081140);
    DcElemSqItem* item = references->newItem();
    item->add(new DcElem(0x00081150, "1.2.840.10008.5.1.4.1.1.7"));
    item->add(new DcElem(0x00081155, referencedUid));
    item->add(new DcElem(0x00100010, "Doe^Jane")); // a name inside an item without an ID beside it
    list->add(references);
    return list;
}

// The MD5 digest of a text as python3's hashlib gives it, in lower-case hexadecimal.
std::string HashlibMd5(const std::string& text)
{
    return testsupport::CommandOutput("/usr/bin/python3 -c 'import hashlib, sys; "
                                      "print(hashlib.md5(sys.argv[1].encode()).hexdigest(), end=\"\")' '" +
                                      text + "'");
}

TEST(Anonymizer, OneRunKeepsSharedUidsTogetherAndReferencesFollowTheirTargets)
{
    UidMap run;
    auto first = Image("1.2.3.100.1.1", "1.2.3.100.1.2");
    auto second = Image("1.2.3.100.1.2", "1.2.3.100.1.1");
    AnonymizeDataSet(first.get(), run);
    AnonymizeDataSet(second.get(), run);

    EXPECT_EQ(Text(*first, 0x0020000D), Text(*second, 0x0020000D));
    EXPECT_EQ(Text(*first, 0x0020000E), Text(*second, 0x0020000E));
    EXPECT_NE(Text(*first, 0x0020000D), "1.2.3.100");
    EXPECT_NE(Text(*first, 0x00080018), Text(*second, 0x00080018));
    DcElemSq* sequence = nullptr;
    ASSERT_EQ(first->getSeq(0x00081140, &sequence), DC_OK);
    EXPECT_EQ(Text(*sequence->getItem(0), 0x00081155), Text(*second, 0x00080018));
    EXPECT_EQ(Text(*sequence->getItem(0), 0x00081150), "1.2.840.10008.5.1.4.1.1.7"); // a class, not remapped
    EXPECT_EQ(Text(*sequence->getItem(0), 0x00100010), "") << "a name without an ID still goes";

    UidMap nextRun;
    auto again = Image("1.2.3.100.1.1", "1.2.3.100.1.2");
    AnonymizeDataSet(again.get(), nextRun);
    EXPECT_NE(Text(*again, 0x0020000D), Text(*first, 0x0020000D));
}

TEST(Anonymizer, PatientBecomesItsDigestAndIdentifyingElementsAreReplacedOrRemoved)
{
    UidMap run;
    auto list = Image("1.2.3.100.1.1", "1.2.3.100.1.2");
    AnonymizeDataSet(list.get(), run);
    const std::string digest = Text(*list, 0x00100020);
    EXPECT_EQ(digest, HashlibMd5("PAT-0042"));
    EXPECT_EQ(Text(*list, 0x00100010), digest);
    EXPECT_EQ(Text(*list, 0x00080080), "BRELAM");
    EXPECT_EQ(Text(*list, 0x00100030), "00010101");
    std::vector<std::uint8_t> raw;
    ASSERT_EQ(list->getElem(0x00080020)->getRawValue(raw), DC_OK);
    EXPECT_EQ(std::string(raw.begin(), raw.end()), "      ");
    EXPECT_EQ(Text(*list, 0x00101040), "<absent>");
    EXPECT_EQ(Text(*list, 0x00091010), "private");
    EXPECT_EQ(Text(*list, 0x00081030), "<absent>") << "absent elements are never created";

    auto samePatient = Image("1.2.3.9", "1.2.3.8");
    auto otherPatient = Image("1.2.3.7", "1.2.3.6", "PAT-0043");
    UidMap other;
    AnonymizeDataSet(samePatient.get(), other);
    AnonymizeDataSet(otherPatient.get(), other);
    EXPECT_EQ(Text(*samePatient, 0x00100020), digest);
    EXPECT_NE(Text(*otherPatient, 0x00100020), digest);
}

TEST(Anonymizer, NameGoesWithoutAnIdAndLongUidsAndIdsAreTakenWhole)
{
    UidMap run;
    auto noId = Image("1.2.3.5", "1.2.3.4", "");
    AnonymizeDataSet(noId.get(), run);
    EXPECT_THAT(Text(*noId, 0x00100010), testing::Not(testing::HasSubstr("Doe")));

    // Two 64-character UIDs that differ only in the last character, and IDs of the longest kind.
    const std::string stem(63, '1');
    auto a = Image("1." + stem.substr(2) + "1", "1.2");
    auto b = Image("1." + stem.substr(2) + "2", "1.2");
    AnonymizeDataSet(a.get(), run);
    AnonymizeDataSet(b.get(), run);
    EXPECT_NE(Text(*a, 0x00080018), Text(*b, 0x00080018));
    EXPECT_EQ(MapUid(std::string(70, '1') + "A", run) == MapUid(std::string(70, '1') + "B", run), false);
}

TEST(Anonymizer, PydicomReadsTheAnonymisedFile)
{
    testsupport::TempDir work;
    DcElemList list;
    DcDirMetaInfo meta;
    dirInitMetaInfo(&meta);
    ASSERT_EQ(dirReadFile(vendortest::PydicomSample("CT_small.dcm").c_str(), &meta, &list), DC_OK);
    UidMap run;
    AnonymizeDataSet(&list, run);
    dirUpdateMetaInfo(&meta, &list);
    const std::string out = (work.path() / "anon.dcm").string();
    ASSERT_EQ(dirWriteFile(out.c_str(), &meta, &list), DC_OK);
    dirFreeMetaInfo(&meta);
    const std::string read = vendortest::Pydicom("d = pydicom.dcmread(sys.argv[1])\n"
                                                 "print(d.PatientName, d.PatientID, d.InstitutionName, "
                                                 "d.SOPInstanceUID == d.file_meta.MediaStorageSOPInstanceUID)",
                                                 out);
    const std::string digest = HashlibMd5("1CT1"); // the sample's Patient ID
    EXPECT_EQ(read, digest + " " + digest + " BRELAM True\n");
}

} // namespace
