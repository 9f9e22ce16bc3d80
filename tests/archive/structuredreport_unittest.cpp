// The structured-report reader and its XML, on a report that python3-pydicom writes and on data sets built here.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/XmlElement.h"
#include "common/archive/KovaClientSr.h"
#include "platform/dicomkit/DcElemSq.h"
#include "tests/archive/RegistrationFixtures.h"
#include "tests/database/ArchiveDbTest.h"

using namespace brelam::kova;
using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::LogCapture;
using testsupport::Occurrences;

namespace
{

// WriteXml appends to the element it is given, so the report's concepts end up inside one "sr"
// element. The document must have been loaded, as its root is used directly.
std::string Xml(const CSRDocument& document)
{
    xmlcc::Element sr("sr");
    document.root->WriteXml(sr);
    return sr.toString();
}

// A failed load is recorded with EXPECT, because ASSERT cannot be used in a function that returns
// a value; the document comes back either way.
std::shared_ptr<CSRDocument> LoadReport(DcElemList& list)
{
    auto document = std::make_shared<CSRDocument>();
    EXPECT_TRUE(document->Load(list));
    return document;
}

// Concept names of the whole tree in walk order.
std::vector<std::string> WalkOrder(const CSRDocument& document)
{
    // Each item gives "TYPE:code", with nothing after the colon if it has no concept name. The
    // visitor returns true throughout, since false would end the walk early.
    std::vector<std::string> names;
    document.Visit(
        [&](const CSRContentItemPtr& item)
        {
            names.push_back(std::string(item->GetTypeName()) + ":" +
                            (item->conceptName ? item->conceptName->codeValue : ""));
            return true;
        });
    return names;
}

TEST(CSRDocument_Load, ReadsEveryValueTypeOfANestedReport)
{
    auto object = registrationtest::LoadObject(registrationtest::Fixture("sr_report.dcm"));
    const auto document = LoadReport(object->list);

    // A parent comes before its children, and the children keep their order. The item with code 99
    // has a value type the reader does not know, yet it keeps its place in the tree.
    EXPECT_THAT(WalkOrder(*document), ElementsAre("CONTAINER:18748-4", "CONTAINER:121070", "TEXT:121071", "NUM:G-D705",
                                                  "CODE:G-C036", "IMAGE:", "TEXT:121071", "TEXT:121078", "DATE:111060",
                                                  "PNAME:121008", "GENERIC:99", "TCOORD:"));

    const CSRContentItemPtr findings = document->root->children.front();
    auto child = findings->children.begin();
    // The cast checks the item's class as well; the ASSERT after it stops the test before a null
    // pointer is used.
    const auto* first = dynamic_cast<const CSRContentItem_TEXT*>(child->get());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetText(), "Nodule in the left lobe."); // zero byte and newline padding gone
    EXPECT_EQ((*child)->Parent(), findings);
    // Depth counts from 0 at the root: the findings container is at 1 and its texts are at 2.
    EXPECT_EQ((*child)->Depth(), 2);
    // The next sibling is a text, although NUM, CODE and IMAGE follow the first text in walk
    // order: those three hang below the first text.
    const auto* second = dynamic_cast<const CSRContentItem_TEXT*>(std::next(child)->get());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetText(), "Second line\r\nkept inside."); // inner line break kept

    // The XML is compared in fragments, each running up to a closing bracket or tag, so an extra
    // attribute or child at that spot would break the match.
    const std::string xml = Xml(*document);
    // A lower-case "numeric" is a NUM item with its measurement and units.
    EXPECT_THAT(xml, HasSubstr("type=\"NUM\"><code meaning=\"Volume\" value=\"G-D705\" schema=\"SRT\"/>"
                               "<measurement value=\"12.5\"><code meaning=\"millimeter\" value=\"mm\" "
                               "schema=\"UCUM\"/></measurement></concept>"));
    // A CODE item: the concept name's code element first, then the value's.
    EXPECT_THAT(xml, HasSubstr("type=\"CODE\"><code meaning=\"Site\" value=\"G-C036\" schema=\"SRT\"/>"
                               "<code meaning=\"Lung\" value=\"T-28000\" schema=\"SRT\"/></concept>"));
    // Frames in value order, and always a refsegment, empty when the element is missing.
    EXPECT_THAT(xml, HasSubstr("<concept reltype=\"INFERRED FROM\" name=\"\" type=\"IMAGE\"><refframes>"
                               "<frame>3</frame><frame>1</frame><frame>2</frame></refframes><refsegment/>"
                               "<referencedsop class=\"1.2.840.10008.5.1.4.1.1.2\" "
                               "instance=\"1.2.826.0.1.3680043.10.1017.3.1.1\"/></concept>"));
    EXPECT_THAT(xml, HasSubstr("type=\"DATE\" date=\"20240416\">"));
    EXPECT_THAT(xml, HasSubstr("type=\"PNAME\" pname=\"SMITH^ANN\">"));
    // A TCOORD item: its range type, one element per sample position, and its referenced date-time.
    EXPECT_THAT(xml, HasSubstr("type=\"TCOORD\"><tcoord type=\"POINT\" refdatetime=\"20240416102035\">"
                               "<refsamplepos>7</refsamplepos><refsamplepos>9</refsamplepos></tcoord></concept>"));
    // An unknown value type: a GENERIC concept with its code and no value part.
    EXPECT_THAT(xml, HasSubstr("<concept reltype=\"CONTAINS\" name=\"Odd\" type=\"GENERIC\">"
                               "<code meaning=\"Odd\" value=\"99\" schema=\"99TEST\"/></concept>"));
}

TEST(CSRDocument_Visit, StopsWhenTheVisitorSaysSoAndWalksWithoutOne)
{
    auto object = registrationtest::LoadObject(registrationtest::Fixture("sr_report.dcm"));
    const auto document = LoadReport(object->list);
    int visited = 0;
    // The visitor says yes to items 1 and 2 and no to item 3, so the count stays at 3 of the
    // report's 12 items and Visit returns false.
    EXPECT_FALSE(document->Visit([&](const CSRContentItemPtr&) { return ++visited < 3; }));
    EXPECT_EQ(visited, 3);
    // Calling an empty std::function throws, so Visit has to walk without calling it; a walk
    // nobody stopped returns true.
    EXPECT_TRUE(document->Visit(CSRDocument::Visitor()));
    EXPECT_TRUE(CSRDocument().Visit([](const CSRContentItemPtr&) { return false; })); // no root
}

TEST(CSRDocument_Load, DataSetWithoutValueTypeGivesAGenericRoot)
{
    DcElemList list;
    // The top level holds only the content sequence and no value type, which is what makes the
    // root generic.
    auto* content = new DcElemSq(0x0040A730);
    content->newItem()->add(new DcElem(0x0040A040, "WAVEFORM"));
    list.add(content);
    // The capture has to exist before the report is loaded, as the warning is logged during the
    // load.
    LogCapture log;
    const auto document = LoadReport(list);
    EXPECT_STREQ(document->root->GetTypeName(), "GENERIC");
    EXPECT_THAT(WalkOrder(*document), ElementsAre("GENERIC:", "WAVEFORM:"));
    // The unsupported item is not dropped: it stays in the tree and the XML has a placeholder for
    // it.
    EXPECT_THAT(Xml(*document), HasSubstr("<waveform>unsupported</waveform>"));
    EXPECT_THAT(log.Text(), HasSubstr("SR Parse warning:  WAVEFORM content not supported"));
}

TEST(CSRDocument_Load, ContentNestedPastTheLimitIsSkippedWithOneWarning)
{
    // Built in memory: a file this deep is refused by the DICOM reader before it gets here.
    DcElemList list;
    list.add(new DcElem(0x0040A040, "CONTAINER"));
    DcElemList* parent = &list;
    // With the limit at 64 this builds 69 levels below the root, 70 items in all. Root and levels
    // 1 to 63 make up the 64 that are kept, so level 64, still a container, is the first one
    // skipped.
    for (int level = 1; level <= SRMaxDepth + 5; ++level)
    {
        auto* content = new DcElemSq(0x0040A730);
        DcElemSqItem* item = content->newItem();
        item->add(new DcElem(0x0040A040, level <= SRMaxDepth ? "CONTAINER" : "TEXT"));
        // Only a text item would show this value in the XML, so finding it there would mean that a
        // level past the limit had been read.
        item->add(new DcElem(0x0040A160, "too deep"));
        parent->add(content);
        // The next level goes inside the item just made, which gives one chain without branches.
        parent = item;
    }
    LogCapture log;
    const auto document = LoadReport(list);
    EXPECT_EQ(WalkOrder(*document).size(), std::size_t(SRMaxDepth));
    const std::string xml = Xml(*document);
    // The trailing space makes this count opening tags only; the root writes a concept too, so the
    // number equals that of the walk.
    EXPECT_EQ(Occurrences(xml, "<concept "), std::size_t(SRMaxDepth));
    EXPECT_THAT(xml, testing::Not(HasSubstr("too deep")));
    EXPECT_EQ(Occurrences(log.Text(), "WARNING: SR content nested deeper than 64 levels"), 1u);
}

TEST(CreateSRContentItem_Names, AreUpperCasedAndComparedExactly)
{
    const auto document = std::make_shared<CSRDocument>();
    // The last three entries have no class of their own here. "NUMERIC" is among them, although
    // the report above holds a lower-case "numeric" item that loads as NUM.
    const std::pair<const char*, const char*> cases[] = {
        {"text", "TEXT"},           {"Num", "NUM"},         {"code", "CODE"},         {"DateTime", "DATETIME"},
        {"date", "DATE"},           {"time", "TIME"},       {"uidref", "UIDREF"},     {"pname", "PNAME"},
        {"composite", "COMPOSITE"}, {"image", "IMAGE"},     {"waveform", "WAVEFORM"}, {"tcoord", "TCOORD"},
        {"container", "CONTAINER"}, {"NUMERIC", "GENERIC"}, {"SCOORD", "GENERIC"},    {"", "GENERIC"},
    };
    for (const auto& [name, type] : cases)
        EXPECT_STREQ(CreateSRContentItem(name, document, nullptr)->GetTypeName(), type) << name;
}

} // namespace
