#include <atomic>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include "common/XmlTree.h"
#include "tests/support/Command.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/TempDir.h"

namespace
{

using xmlcc::Element;
using xmlcc::ElementPtr;
using xmlcc::XMLTree;

const std::string Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

ElementPtr Parsed(const std::string& text)
{
    XMLTree tree;
    EXPECT_TRUE(tree.parse(text)) << text;
    return tree.getRoot();
}

// The same text read into libxml2's own tree and turned into Elements node by node.
ElementPtr FromLibxml2Tree(const std::string& text)
{
    const std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> document(
        xmlReadMemory(text.data(), int(text.size()), "xml", "UTF-8", XML_PARSE_NONET | XML_PARSE_NOERROR), &xmlFreeDoc);
    EXPECT_TRUE(document) << text;
    return document ? Element::fromXmlNode(xmlDocGetRootElement(document.get())) : nullptr;
}

std::vector<std::string> Names(const xmlcc::ElementList& elements)
{
    std::vector<std::string> names;
    for (const auto& element : elements)
        names.push_back(element->getName());
    return names;
}

// Runs a python3 script with the file as its argument and returns what it prints: an outside reader of our
// output.
std::string RunPython(const std::string& script, const std::filesystem::path& file)
{
    const std::string command = "python3 -c '" + script + "' " + file.string() + " 2>&1";
    return testsupport::CommandOutput(command);
}

TEST(Element_Find, ComparesNamesExactlyAndKeepsDocumentOrder)
{
    Element study("study");
    study.addChild("series", "1");
    study.addTextChild("loose text");
    study.addChild("Series", "2");
    study.addChild("series", "3");
    study.addAttribute("uid", "first");
    study.addAttribute("uid", "second");

    EXPECT_EQ(study.findChild("series")->getValue(), "1");
    EXPECT_EQ(study.findChild("Series")->getValue(), "2");
    EXPECT_FALSE(study.findChild("SERIES"));
    EXPECT_EQ(Names(study.getChildren("series")), (std::vector<std::string>{"series", "series"}));
    EXPECT_EQ(study.getChildren("series").back()->getValue(), "3");
    EXPECT_EQ(Names(study.getChildren()), (std::vector<std::string>{"series", "", "Series", "series"}));

    EXPECT_EQ(study.findAttribute("uid")->getValue(), "first");
    EXPECT_FALSE(study.findAttribute("UID"));
    ASSERT_EQ(study.getAttributes().size(), 2u);
    EXPECT_EQ(study.getAttributes().back()->getValue(), "second");

    EXPECT_FALSE(study.appendChild(nullptr));
    EXPECT_EQ(study.getChildren().size(), 4u);
}

TEST(Element_FromXml, TakesOnlyTheLeadingRunOfText)
{
    struct Case
    {
        const char* xml;
        const char* value;
        int cdata;
        std::vector<std::string> children;
    };
    const Case cases[] = {
        {"<a>  \n\t </a>", "", 0, {}},
        {"<b>x<c/>y</b>", "x", 0, {"c"}},
        {"<a><![CDATA[one]]>two</a>", "onetwo", 1, {}},
        {"<a>t &amp; u &lt; v</a>", "t & u < v", 0, {}},
        {"<a>\n  <c>inner</c>\n  <!-- note -->\n  <d/>\n</a>", "", 0, {"c", "d"}},
        {"<a><!-- first -->text</a>", "", 0, {}},
        {"<a> <![CDATA[  ]]> </a>", "", 1, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.xml);
        // The streaming reader and a tree libxml2 built follow the same rules.
        for (const auto& root : {Parsed(c.xml), FromLibxml2Tree(c.xml)})
        {
            ASSERT_TRUE(root);
            EXPECT_EQ(root->getValue(), c.value);
            EXPECT_EQ(root->getCDATA(), c.cdata);
            EXPECT_EQ(Names(root->getChildren()), c.children);
        }
    }
}

TEST(Element_FromXml, AttributeValueIsItsWholeText)
{
    const std::string text =
        "<!DOCTYPE a>"
        "<a plain=\"v\" escaped=\"1 &amp; 2 &lt; 3\" characters=\"[&#x4E;orth] wing\" empty=\"\"/>";
    for (const auto& root : {Parsed(text), FromLibxml2Tree(text)})
    {
        ASSERT_TRUE(root);
        const auto attributes = root->getAttributes();
        ASSERT_EQ(attributes.size(), 4u);
        EXPECT_EQ(root->findAttribute("plain")->getValue(), "v");
        EXPECT_EQ(root->findAttribute("escaped")->getValue(), "1 & 2 < 3");
        EXPECT_EQ(root->findAttribute("characters")->getValue(), "[North] wing");
        EXPECT_EQ(root->findAttribute("empty")->getValue(), "");
    }
}

TEST(Element_ToString, WritesValuesAsLiteralText)
{
    struct Case
    {
        std::string value;
        int cdata;
        std::string body;
    };
    const Case cases[] = {
        {"A & B", 0, "<v>A &amp; B</v>"},
        {"R&L knee", 0, "<v>R&amp;L knee</v>"},
        {"x &lt; y", 0, "<v>x &amp;lt; y</v>"},
        {"<b>bold</b>", 0, "<v>&lt;b&gt;bold&lt;/b&gt;</v>"},
        {"<b>bold</b> & more", 1, "<v><![CDATA[<b>bold</b> & more]]></v>"},
        {"", 1, "<v/>"},
        {"", 0, "<v/>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        const Element element("v", c.value, c.cdata);
        EXPECT_EQ(element.toString(), Declaration + c.body + "\n");
        const auto back = Parsed(element.toString());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->getValue(), c.value);
    }
}

TEST(Element_ToString, TextChildBecomesTextOfItsParent)
{
    Element note("note");
    note.addTextChild("before ");
    note.addChild("b", "bold");
    note.addTextChild(" & after");
    EXPECT_EQ(note.toString(), Declaration + "<note>before <b>bold</b> &amp; after</note>\n");

    // A text node cannot stand as a document's root.
    EXPECT_EQ(Element("", "loose", 0).toString(), "");
    EXPECT_FALSE(Element("", "loose", 0).toXmlDoc());
}

TEST(Element_ToString, DuplicateAttributeNamesWriteTheLastValue)
{
    Element element("a");
    element.addAttribute("k", "1");
    element.addAttribute("other", "x");
    element.addAttribute("k", "2");
    EXPECT_EQ(element.toString(), Declaration + "<a k=\"2\" other=\"x\"/>\n");
}

TEST(Element_RoundTrip, KeepsCdataAttributesAndChildren)
{
    auto report = std::make_shared<Element>("sr");
    report->addAttribute("quote", "say \"hi\" & 'bye' <now>");
    report->addAttribute("lines", "one\ntwo\tthree\r");
    report->addAttribute("unicode", "Müller ÅÄÖ 日本");
    report->appendChild(std::make_shared<Element>("text", "if a < b && c ]]> d", 1));
    report->addChild("finding", "R&L knee, x &lt; y")->addAttribute("code", "T-D1000");
    auto nested = report->addChild("container");
    nested->addChild("item", "1");
    nested->addChild("item", "2");

    for (const bool format : {false, true})
    {
        SCOPED_TRACE(format ? "indented" : "plain");
        const auto back = Parsed(report->toXmlString(format));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->getName(), "sr");
        EXPECT_EQ(back->getValue(), "");
        EXPECT_EQ(back->findAttribute("quote")->getValue(), "say \"hi\" & 'bye' <now>");
        EXPECT_EQ(back->findAttribute("lines")->getValue(), "one\ntwo\tthree\r");
        EXPECT_EQ(back->findAttribute("unicode")->getValue(), "Müller ÅÄÖ 日本");
        EXPECT_EQ(back->findChild("text")->getValue(), "if a < b && c ]]> d");
        EXPECT_EQ(back->findChild("text")->getCDATA(), 1);
        EXPECT_EQ(back->findChild("finding")->getValue(), "R&L knee, x &lt; y");
        EXPECT_EQ(back->findChild("finding")->getCDATA(), 0);
        EXPECT_EQ(back->findChild("finding")->findAttribute("code")->getValue(), "T-D1000");
        const auto items = back->findChild("container")->getChildren("item");
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items.back()->getValue(), "2");
    }
    EXPECT_NE(report->toXmlString(true).find("\n  <finding"), std::string::npos);
}

TEST(Element_RoundTrip, JoinedCdataAndTextBecomeOneSection)
{
    const auto root = Parsed("<a><![CDATA[x<]]>y&amp;</a>");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->toString(), Declaration + "<a><![CDATA[x<y&]]></a>\n");
}

TEST(Element_RoundTrip, PrefixedAttributesKeepTheirPrefix)
{
    // Under its local name, "x:xmlns" was written back as a namespace declaration and gone on the next read, and
    // "a:id" and "b:id" became one attribute.
    const auto root = Parsed(R"(<r xmlns:x="urn:x" xmlns:a="urn:a" xmlns:b="urn:b" x:xmlns="v" a:id="1" b:id="2" )"
                             R"(u:id="3" xml:lang="de"><x:c/><u:d/></r>)");
    ASSERT_TRUE(root);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"x:xmlns", "v"}, {"a:id", "1"}, {"b:id", "2"}, {"u:id", "3"}, {"xml:lang", "de"}};
    for (const ElementPtr& tree : {root, Parsed(root->toString()), Parsed(root->toXmlString(true))})
    {
        ASSERT_TRUE(tree);
        std::vector<std::pair<std::string, std::string>> attributes;
        for (const auto& attribute : tree->getAttributes())
            attributes.emplace_back(attribute->getName(), attribute->getValue());
        EXPECT_EQ(attributes, expected) << tree->toString();
        // Elements keep their local name when the prefix is declared, as before; an undeclared one stays.
        EXPECT_EQ(Names(tree->getChildren()), (std::vector<std::string>{"c", "u:d"}));
    }
}

TEST(Element_ToString, PythonReadsWhatWeWrite)
{
    Element study("study");
    study.addAttribute("desc", "A & B <\"x\">");
    study.addChild("comment", "R&L knee, x &lt; y");
    study.appendChild(std::make_shared<Element>("raw", "<b>]]>&", 1));
    testsupport::TempDir dir;
    const auto file = testsupport::WriteFile(dir / "study.xml", study.toString());

    const std::string script = "import sys, xml.etree.ElementTree as ET\n"
                               "r = ET.parse(sys.argv[1]).getroot()\n"
                               "print(r.get(\"desc\")); print(r.find(\"comment\").text); print(r.find(\"raw\").text)";
    EXPECT_EQ(RunPython(script, file), "A & B <\"x\">\nR&L knee, x &lt; y\n<b>]]>&\n");
}

TEST(XMLTree_Parse, MalformedTextFailsQuietlyAndKeepsTheOldRoot)
{
    std::string deep;
    for (int i = 0; i < 300; ++i)
        deep += "<d>";
    std::string laughs = "<!DOCTYPE a [<!ENTITY l0 \"lollollollol\">";
    for (int i = 1; i < 10; ++i)
    {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j)
            laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    laughs += "]><a>&l9;</a>";
    // One entity used ten thousand times in one attribute: within libxml2's limits while parsing, 100 MB of text
    // when the attribute is read.
    std::string spread = "<!DOCTYPE a [<!ENTITY e \"" + std::string(10000, 'x') + "\">]><a v=\"";
    for (int i = 0; i < 10000; ++i)
        spread += "&e;";
    spread += "\"/>";
    const std::string declared = "<!DOCTYPE a [<!ENTITY site \"North\">]><a v=\"&site;\">&site;</a>";

    const std::string cases[] = {
        "",
        "plain text",
        "<a>",
        "<a></b>",
        "<a x='1' x='2'/>",
        "<a>&undefined;</a>",
        "<a/><b/>",
        std::string("<a>\0</a>", 8),
        "<a>\xff\xfe</a>",
        deep,     // deeper than libxml2's limit for ordinary documents
        laughs,   // entity expansion bomb
        spread,   // one entity, used many times
        declared, // any entity declaration: no document here needs one
    };
    for (const auto& text : cases)
    {
        SCOPED_TRACE(text.substr(0, 40));
        XMLTree tree;
        const auto old = tree.setRoot(std::make_shared<Element>("old"));
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(tree.parse(text));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(tree.getRoot(), old);
    }
}

TEST(XMLTree_Limits, DocumentsBeyondThemAreRefusedWithTheReasonAndWithoutSwelling)
{
    testsupport::TempDir dir;
    struct Case
    {
        const char* what;
        std::string text;
        xmlcc::ReadLimits limits;
        const char* reason;
    };
    // 32 MiB of empty elements once took 80 times their size as two trees; 32 MiB of white space hold no node.
    std::string rows = "<r>";
    for (int i = 0; i < (8 << 20); ++i)
        rows += "<a/>";
    rows += "</r>";
    const Case cases[] = {
        {"32 MiB of empty elements", rows, {}, "more than 100000 elements and attributes"},
        {"attributes count", "<r a=\"1\" b=\"2\"><c d=\"3\"/></r>", {1024, 4}, "more than 4 elements and attributes"},
        {"32 MiB of white space", "<r><a/>" + std::string(32u << 20, ' ') + "</r>", {}, "larger than 16777216 bytes"},
        {"a small limit", "<r>" + std::string(100, ' ') + "</r>", {64, 100}, "larger than 64 bytes"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto file = testsupport::WriteFile(dir / "big.xml", c.text);
        const long before = testsupport::PeakMemoryKiB();
        for (const bool fromFile : {true, false})
        {
            XMLTree tree;
            tree.setLimits(c.limits);
            const auto old = tree.setRoot(std::make_shared<Element>("old"));
            testing::internal::CaptureStderr();
            EXPECT_FALSE(fromFile ? tree.load(file.string()) : tree.parse(c.text));
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            EXPECT_EQ(tree.getError(), c.reason);
            EXPECT_EQ(tree.getRoot(), old);
        }
        // What a read keeps on the way is bounded by the limits (about 20 MB for 100,000 nodes), not by the text.
        EXPECT_LT(testsupport::PeakMemoryKiB() - before, 48 * 1024 * testsupport::SanitizerMemoryFactor)
            << "KiB more at the peak";
    }

    XMLTree within;
    within.setLimits({64, 3});
    EXPECT_TRUE(within.parse("<r a=\"1\"><c/></r>"));
    EXPECT_EQ(within.getError(), "");
}

TEST(XMLTree_Errors, EachReadKeepsItsOwnReasonAndNothingReachesStandardError)
{
    // Several threads read at once: libxml2's complaints of one never reach another's reason, nor stderr. A file
    // in a character set it does not keep to is what libxml2 reports on its own, outside any parser's handlers.
    struct Case
    {
        std::string text;
        const char* reason;
    };
    const Case cases[] = {
        {"<?xml version=\"1.0\" encoding=\"EUC-JP\"?><a>\xa1</a>", "input conversion failed due to input error"},
        {"<a>\n<b></a>", "line 2: Opening and ending tag mismatch: b line 2 and a"},
        {"<!DOCTYPE a [<!ENTITY e \"x\">]><a/>", "entity declarations, which no document read here may have"},
        {"", "line 1: Document is empty"},
        {"<a>good</a>", ""},
    };
    testsupport::TempDir dir;
    std::vector<std::string> files;
    for (const auto& c : cases)
        files.push_back(testsupport::WriteFile(dir / ("case" + std::to_string(files.size()) + ".xml"), c.text));
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int round = 0; round < 200; ++round)
                {
                    const std::size_t which = (t + round) % std::size(cases);
                    const Case& c = cases[which];
                    XMLTree tree;
                    const bool read = tree.load(files[which]);
                    if (read != (*c.reason == '\0') || tree.getError() != c.reason)
                        ++wrong;
                }
            });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(wrong.load(), 0);

    // Text that is not UTF-8 where it should be is refused, and written, without a word on stderr either.
    testing::internal::CaptureStderr();
    XMLTree latinText;
    EXPECT_FALSE(latinText.parse("<a>M\xfcller</a>"));
    EXPECT_EQ(latinText.getError(), "line 1: Input is not proper UTF-8, indicate encoding !");
    Element("a", "\xff\xfe", 0).toString();
    Element latin("a");
    latin.addAttribute("v", "\xe9t\xe9");
    latin.toString();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(XMLTree_Load, NeverReadsExternalEntitiesOrDtds)
{
    testsupport::TempDir dir;
    const auto secret = testsupport::WriteFile(dir / "secret.txt", "TOP-SECRET");
    testsupport::WriteFile(dir / "evil.dtd", "<!ENTITY leak \"TOP-SECRET\">");
    const std::string text = "<!DOCTYPE a SYSTEM \"" + (dir / "evil.dtd").string() +
                             "\" [<!ENTITY file SYSTEM \"file://" + secret.string() +
                             "\">]><a><v>&file;</v><w>&leak;</w></a>";
    const auto file = testsupport::WriteFile(dir / "doc.xml", text);

    XMLTree parsed;
    XMLTree loaded;
    // An undefined entity from an unread DTD may fail the document; either way nothing of the files shows.
    for (XMLTree* tree : {&parsed, &loaded})
    {
        const bool ok = tree == &parsed ? tree->parse(text) : tree->load(file.string());
        if (ok)
        {
            EXPECT_EQ(tree->getRoot()->toString().find("TOP-SECRET"), std::string::npos);
        }
    }
    const std::string onlyFile =
        "<!DOCTYPE a [<!ENTITY file SYSTEM \"file://" + secret.string() + "\">]><a>&file;<v a=\"x\">text</v></a>";
    EXPECT_FALSE(parsed.parse(onlyFile)); // it declares an entity
}

TEST(XMLTree_Load, ReadsAFileOrFailsWithoutTouchingTheRoot)
{
    testsupport::TempDir dir;
    const auto good = testsupport::WriteFile(dir / "good.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                                                               "<root name=\"M\xfcller\"><c>1</c></root>");
    const auto bad = testsupport::WriteFile(dir / "bad.xml", "<root><c></root>");

    XMLTree tree;
    ASSERT_TRUE(tree.load(good.string()));
    EXPECT_EQ(tree.getFileName(), good.string());
    const auto root = tree.getRoot();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->findAttribute("name")->getValue(), "Müller");
    EXPECT_EQ(root->findChild("c")->getValue(), "1");

    for (const auto& path : {bad, dir / "missing.xml", dir.path()})
    {
        SCOPED_TRACE(path.string());
        testing::internal::CaptureStderr();
        EXPECT_FALSE(tree.load(path.string()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(tree.getFileName(), path.string());
        EXPECT_EQ(tree.getRoot(), root);
    }
}

} // namespace
