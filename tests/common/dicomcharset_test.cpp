// Decoding of texts in a data set's character set: the cases the samples of other readers do not hold (the
// samples themselves are registered and compared with python3-pydicom in tests/archive).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/DicomCharset.h"

using brelam::kova::DicomCharset;
using brelam::kova::DicomTextKind;
using brelam::kova::Utf8Prefix;
using brelam::kova::XmlAllowedText;

namespace
{

struct Case
{
    const char* name;
    std::vector<std::string> terms;
    std::string bytes;
    DicomTextKind kind;
    std::string utf8;
};

TEST(DicomCharset, DecodesEachSetAndSwitchesBackAtDelimiters)
{
    const Case cases[] = {
        {"default reads Latin-1", {}, "J\xE9r\xF4me", DicomTextKind::Text, "J\xC3\xA9r\xC3\xB4me"},
        {"misspelled term",
         {"ISO IR 144"},
         "\xB8\xD2\xD0\xDD",
         DicomTextKind::Text,
         "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"},
        {"unknown term reads as default", {"NO SUCH SET"}, "\xE9", DicomTextKind::Text, "\xC3\xA9"},
        {"invalid UTF-8 becomes U+FFFD",
         {"ISO_IR 192"},
         "a\xC0\xAF"
         "b",
         DicomTextKind::Text,
         "a\xEF\xBF\xBD\xEF\xBF\xBD"
         "b"},
        {"stand-alone set ignores extensions",
         {"ISO_IR 192", "ISO 2022 IR 100"},
         "\xC3\xA9",
         DicomTextKind::Text,
         "\xC3\xA9"},
        {"undeclared escape is no switch", {"", "ISO 2022 IR 100"}, "a\x1b-Fb", DicomTextKind::Text, "a\x1b-Fb"},
        {"caret ends a G1 set in a name",
         {"", "ISO 2022 IR 100"},
         "\x1b-A\xE9^\xE9",
         DicomTextKind::PersonName,
         "\xC3\xA9^\xC3\xA9"},
        {"caret is text in a text value",
         {"", "ISO 2022 IR 100"},
         "\x1b-A\xE9^\xE9",
         DicomTextKind::Text,
         "\xC3\xA9^\xC3\xA9"},
        {"line feed ends a G1 set in a text",
         {"", "ISO 2022 IR 100"},
         "\x1b-A\xE9\n\xE9",
         DicomTextKind::Text,
         "\xC3\xA9\n\xC3\xA9"},
        // JIS X 0208 row 0x3D holds "=" as its first byte: no group delimiter there.
        {"= inside a two-byte character",
         {"", "ISO 2022 IR 87"},
         "A=\x1b$B=!\x1b(B",
         DicomTextKind::PersonName,
         "A=\xE5\xAE\x97"},
        {"code strings stay in the default set", {"ISO_IR 144"}, "\xB8", DicomTextKind::Code, "\xC2\xB8"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DicomCharset(c.terms).ToUtf8(c.bytes, c.kind), c.utf8);
    }
}

TEST(DicomCharset, XmlKeepsOnlyItsCharactersAndPrefixesCutAtCharacters)
{
    EXPECT_EQ(XmlAllowedText("a\x01\x1b$B\tb\r\n\xEF\xBF\xBF\xC3\xA9"), "a$B\tb\r\n\xC3\xA9");
    EXPECT_EQ(Utf8Prefix("\xC3\xA9\xC3\xA9x", 1), "\xC3\xA9");
    EXPECT_EQ(Utf8Prefix("ab", 5), "ab");
}

} // namespace
