#include <gtest/gtest.h>

#include <list>
#include <memory>

#include "common/DicomDictionary.h"
#include "common/DicomElemHelpers.h"
#include "common/DicomElemXml.h"
#include "platform/dicomkit/DcElemSq.h"

using namespace brelam::kova;

namespace
{

std::string text(DcElemList& list, DcTag tag, int index = 0)
{
    std::string value;
    list.getValue(tag, value, index);
    return value;
}

TEST(RemoveGroup_List, RemovesOnlyThatGroup)
{
    DcElemList list;
    for (DcTag tag : {0x00080020u, 0x00090010u, 0x00091001u, 0x00100010u})
        list.add(new DcElem(tag, "1"));
    RemoveGroup(&list, 0x0009);
    ASSERT_EQ(list.count(), 2u);
    EXPECT_EQ(list.at(0)->getTag(), 0x00080020u);
    EXPECT_EQ(list.at(1)->getTag(), 0x00100010u);
    EXPECT_TRUE(RemoveTag(&list, 0x00100010));
    EXPECT_FALSE(RemoveTag(&list, 0x00100010));
}

TEST(RemoveItemDelimiters_List, TrueOnlyWhenOneWasThere)
{
    DcElemList list;
    list.add(new DcElem(0x00100010, "X"));
    EXPECT_FALSE(RemoveItemDelimiters(&list));
    EXPECT_EQ(list.count(), 1u);
    list.add(new DcElem(DC_TAG_SEQUENCE_DELIMITER, nullptr, 0, UID_TS_EXPLICIT_LE, DC_VR_UN));
    list.add(new DcElem(DC_TAG_ITEM_DELIMITER, nullptr, 0, UID_TS_EXPLICIT_LE, DC_VR_UN));
    EXPECT_TRUE(RemoveItemDelimiters(&list));
    EXPECT_EQ(list.count(), 1u);
}

TEST(GetUid_Names, DescriptionAndText)
{
    EXPECT_EQ(GetUidDescription(UID_TS_EXPLICIT_LE), "Explicit VR Little Endian");
    EXPECT_EQ(GetUidDescription(0), "Unknown UID");
    EXPECT_EQ(GetUidDescription(99999), "Unknown UID");
    EXPECT_EQ(GetUidString(UID_TS_JPEG2000_LOSSLESS), "1.2.840.10008.1.2.4.90");
    EXPECT_EQ(GetUidString(0), "");
}

TEST(SetBinaryElementSyntax_List, ReachesIntoItems)
{
    DcElemList list;
    auto* icon = new DcElemSq(0x00880200);
    DcElemSqItem* item = icon->newItem();
    const std::uint8_t bytes[4] = {1, 2, 3, 4};
    item->add(new DcElem(DC_TAG_PIXEL_DATA, bytes, 4, UID_TS_JPEG2000_LOSSLESS, DC_VR_OB));
    item->add(new DcElem(0x00280010, std::uint32_t(2)));
    list.add(icon);
    ASSERT_TRUE(item->getElem(DC_TAG_PIXEL_DATA)->isEncapsulated());
    SetBinaryElementSyntax(&list);
    EXPECT_EQ(item->getElem(DC_TAG_PIXEL_DATA)->getTransferSyntax(), UID_TS_EXPLICIT_LE);
    EXPECT_FALSE(item->getElem(DC_TAG_PIXEL_DATA)->isEncapsulated());
}

// The overlay list of the pixel-data helpers, reduced to what AddOverlayElements reads.
struct FakePlane
{
    std::vector<std::uint8_t> bytes;
    int height = 0, step = 0;
    bool Empty() const { return bytes.empty(); }
    int Height() const { return height; }
    int Step() const { return step; }
    const std::uint8_t* DataPtr() const { return bytes.data(); }
};
struct FakeOverlay
{
    int groupOffset = 0;
    std::unique_ptr<FakePlane> plane;
};

TEST(AddOverlayElements_List, BitsArePackedContinuously)
{
    // 10 columns x 2 rows; each plane row is 2 bytes. Row 0: pixel 9 set; row 1: pixel 0 set.
    DcElemList list;
    list.add(new DcElem(0x00280011, std::uint32_t(10)));
    list.add(new DcElem(0x60020102, std::uint32_t(12)));
    std::list<std::shared_ptr<FakeOverlay>> overlays;
    auto overlay = std::make_shared<FakeOverlay>();
    overlay->groupOffset = 2;
    overlay->plane = std::make_unique<FakePlane>();
    overlay->plane->bytes = {0x00, 0x02, 0x01, 0x00};
    overlay->plane->height = 2;
    overlay->plane->step = 2;
    overlays.push_back(overlay);
    overlays.push_back(std::make_shared<FakeOverlay>()); // no plane: nothing added
    AddOverlayElements(&list, overlays);
    std::uint32_t bitsAllocated = 0;
    ASSERT_EQ(list.getValue(0x60020100, bitsAllocated, 0), DC_OK);
    EXPECT_EQ(bitsAllocated, 1u);
    EXPECT_EQ(list.getElem(0x60020102), nullptr);
    std::vector<std::uint8_t> data;
    ASSERT_EQ(list.getElem(0x60023000)->getRawValue(data), DC_OK);
    // Bits 9 and 10 of one stream of 20 bits: 3 bytes, padded to 4.
    EXPECT_EQ(data, (std::vector<std::uint8_t>{0x00, 0x06, 0x00, 0x00}));
}

std::shared_ptr<xmlcc::Element> child(const std::shared_ptr<xmlcc::Element>& parent, const char* name)
{
    return parent->addChild(name);
}

TEST(XmlToElemList_Document, TagsValuesCountsAndSequences)
{
    auto root = std::make_shared<xmlcc::Element>("values");
    child(root, "tag00080050")->addAttribute("value", "ABC");
    auto counted = child(root, "tag00080008");
    counted->addAttribute("count", "2");
    counted->addAttribute("value1", "SECOND");
    counted->addAttribute("value0", "FIRST");
    counted->addAttribute("value7", "BEYOND");
    auto none = child(root, "tag00081030");
    none->addAttribute("count", "0");
    root->addChild("tag", "from text")->addAttribute("element", "00104000");
    child(root, "tag")->addAttribute("element", "xyz"); // not hexadecimal: skipped
    auto seq = child(root, "seq");
    seq->addAttribute("element", "00081111");
    child(child(seq, "item"), "tag00081150")->addAttribute("value", "1.2.3");
    child(child(seq, "item"), "tag00081155")->addAttribute("value", "4.5.6");
    auto huge = child(root, "tag00200020");
    huge->addAttribute("count", "4000000000");
    huge->addAttribute("value0", "A");

    DcElemList list;
    ASSERT_TRUE(XmlToElemList(&list, root));
    EXPECT_EQ(text(list, 0x00080050), "ABC");
    EXPECT_EQ(list.getElem(0x00080008)->getValueCount(), 2);
    EXPECT_EQ(text(list, 0x00080008, 0), "FIRST");
    EXPECT_EQ(text(list, 0x00080008, 1), "SECOND");
    ASSERT_NE(list.getElem(0x00081030), nullptr);
    EXPECT_EQ(list.getElem(0x00081030)->getValueCount(), 0);
    EXPECT_EQ(text(list, 0x00104000), "from text");
    EXPECT_EQ(text(list, 0x00200020), "A");
    DcElemSq* items = nullptr;
    ASSERT_EQ(list.getSeq(0x00081111, &items), DC_OK);
    ASSERT_EQ(items->getItemCount(), 2u);
    EXPECT_EQ(text(*items->getItem(0), 0x00081150), "1.2.3");
    EXPECT_EQ(text(*items->getItem(1), 0x00081155), "4.5.6");
    EXPECT_EQ(list.count(), 6u);
}

TEST(XmlToElemList_Document, TagsBeyond32BitsOrWithASignAreSkippedNotTakenForAnotherElement)
{
    // Each would otherwise be cut or negated to (0010,0010), the patient's name, or (0008,1111).
    for (const std::string written : {"100100010", "-FFEFFFF0", "1000000000100010"})
    {
        auto root = std::make_shared<xmlcc::Element>("values");
        child(root, "tag")->addAttribute("element", written);
        child(root, ("tag" + written).c_str())->addAttribute("value", "NAMED BY ITS NAME");
        child(root, "seq")->addAttribute("element", written[0] == '-' ? "-FFF7EEEF" : "100081111");
        DcElemList list;
        EXPECT_TRUE(XmlToElemList(&list, root)) << written;
        EXPECT_EQ(list.count(), 0u) << written;
    }
}

TEST(XmlToElemList_Document, StopsAtWhatItDoesNotUnderstand)
{
    auto root = std::make_shared<xmlcc::Element>("values");
    child(root, "tag00100020")->addAttribute("value", "ID1");
    child(root, "tag"); // no "element"
    child(root, "tag00100010")->addAttribute("value", "LATER");
    DcElemList list;
    EXPECT_FALSE(XmlToElemList(&list, root));
    EXPECT_EQ(text(list, 0x00100020), "ID1");
    EXPECT_EQ(list.getElem(0x00100010), nullptr);

    auto other = std::make_shared<xmlcc::Element>("values");
    child(other, "bogus");
    EXPECT_FALSE(XmlToElemList(&list, other));
    EXPECT_FALSE(XmlToElemList(&list, nullptr));
    auto noSeqTag = std::make_shared<xmlcc::Element>("values");
    child(noSeqTag, "seq");
    EXPECT_FALSE(XmlToElemList(&list, noSeqTag));
    // A "seq" for a tag that is no sequence is refused by the kit and passed over.
    auto notSeq = std::make_shared<xmlcc::Element>("values");
    child(notSeq, "seq")->addAttribute("element", "00100010");
    EXPECT_TRUE(XmlToElemList(&list, notSeq));
    EXPECT_EQ(list.getElem(0x00100010), nullptr);
}

TEST(XmlToElemList_Document, TextForASequenceTagIsRefusedAndTheSequenceKept)
{
    DcElemList list;
    auto* kept = new DcElemSq(0x00081140);
    kept->newItem()->add(new DcElem(0x00081155, "1.2.3"));
    list.add(kept);
    auto root = std::make_shared<xmlcc::Element>("values");
    child(root, "tag00081140")->addAttribute("value", "1.2.840.99");
    child(root, "tag00100020")->addAttribute("value", "ID1");
    EXPECT_FALSE(XmlToElemList(&list, root));
    DcElemSq* sequence = nullptr;
    ASSERT_EQ(list.getSeq(0x00081140, &sequence), DC_OK);
    EXPECT_EQ(sequence, kept);
    EXPECT_EQ(text(list, 0x00100020), "ID1"); // the rest of the document still applies

    // No value at all: an empty sequence, which the writer can write.
    auto empty = std::make_shared<xmlcc::Element>("values");
    child(empty, "tag00081140");
    EXPECT_TRUE(XmlToElemList(&list, empty));
    ASSERT_EQ(list.getSeq(0x00081140, &sequence), DC_OK);
    EXPECT_EQ(sequence->getItemCount(), 0u);
}

} // namespace
