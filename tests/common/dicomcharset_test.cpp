// Decoding of texts in a data set's character set: the cases the samples of other readers do not hold (the
// samples themselves are registered and compared with python3-pydicom in tests/archive).

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/DicomCharset.h"
#include "platform/dicomkit/DcElemList.h"
#include "platform/dicomkit/DcFile.h"
#include "tests/support/Command.h"
#include "tests/support/TempDir.h"

using brelam::kova::DicomCharset;
using brelam::kova::DicomTextKind;
using brelam::kova::DicomTextRefused;
using brelam::kova::NewTextElement;
using brelam::kova::Utf8Prefix;
using brelam::kova::XmlAllowedText;

namespace
{

// The terms stand in the order of the data set's Specific Character Set values: the first is the
// set in force at the start and after a delimiter, the others may be switched to by an escape
// sequence. An empty list means the data set names none.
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
    // Reading is lenient: misspelled and unknown terms and broken bytes all yield some text
    // instead of an error. In the last case the eight bytes from F8 to 80 give eight U+FFFD, and
    // the valid C3 A9 after them is still read as one character. Some literals are split because a
    // following "a" or "b" would count as another hex digit.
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
        // The first set and the one switched to read 0xE1 apart (á, α): after a delimiter the first set is back.
        {"caret ends a G1 set in a name",
         {"ISO 2022 IR 100", "ISO 2022 IR 126"},
         "\x1b-F\xE1^\xE1",
         DicomTextKind::PersonName,
         "\xCE\xB1^\xC3\xA1"},
        {"caret is text in a text value",
         {"ISO 2022 IR 100", "ISO 2022 IR 126"},
         "\x1b-F\xE1^\xE1",
         DicomTextKind::Text,
         "\xCE\xB1^\xCE\xB1"},
        {"CR LF ends a G1 set in a text",
         {"ISO 2022 IR 100", "ISO 2022 IR 126"},
         "\x1b-F\xE1\r\n\xE1",
         DicomTextKind::Text,
         "\xCE\xB1\r\n\xC3\xA1"},
        {"CR LF is no delimiter in a name",
         {"ISO 2022 IR 100", "ISO 2022 IR 126"},
         "\x1b-F\xE1\r\n\xE1",
         DicomTextKind::PersonName,
         "\xCE\xB1\r\n\xCE\xB1"},
        // JIS X 0201 holds an overline and a yen sign where ASCII has "~" and "\"; DICOM's readers keep ASCII.
        {"JIS X 0201 keeps ASCII below 0x80", {"ISO_IR 13"}, "~\xB1", DicomTextKind::Text, "~\xEF\xBD\xB1"},
        // JIS X 0208 row 0x3D holds "=" as its first byte: no group delimiter there.
        {"= inside a two-byte character",
         {"", "ISO 2022 IR 87"},
         "A=\x1b$B=!\x1b(B",
         DicomTextKind::PersonName,
         "A=\xE5\xAE\x97"},
        {"code strings stay in the default set", {"ISO_IR 144"}, "\xB8", DicomTextKind::Code, "\xC2\xB8"},
        // Five-byte forms, lone continuation bytes and surrogates are no UTF-8: one U+FFFD a byte.
        {"invalid UTF-8 replaced",
         {"ISO_IR 192"},
         "a\xF8\xB8\xB8\xB8\xB8\xED\xA0\x80\xC3\xA9",
         DicomTextKind::Text,
         "a"
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xC3\xA9"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A charset is built for each case, so a set switched to in one text cannot carry over
        // into the next.
        EXPECT_EQ(DicomCharset(c.terms).ToUtf8(c.bytes, c.kind), c.utf8);
    }
}

TEST(DicomCharset, XmlKeepsOnlyItsCharactersAndPrefixesCutAtCharacters)
{
    // U+0001, ESC and U+FFFF are dropped, while tab, CR and LF stay. Only the ESC byte of an
    // escape sequence goes, so its "$B" is left behind as plain text.
    EXPECT_EQ(XmlAllowedText("a\x01\x1b$B\tb\r\n\xEF\xBF\xBF\xC3\xA9"), "a$B\tb\r\n\xC3\xA9");
    // The limit counts characters, not bytes: one character here is two bytes. A limit beyond the
    // end returns the full text.
    EXPECT_EQ(Utf8Prefix("\xC3\xA9\xC3\xA9x", 1), "\xC3\xA9");
    EXPECT_EQ(Utf8Prefix("ab", 5), "ab");
}

struct Written
{
    const char* name;
    std::vector<std::string> terms;
    std::string utf8;
    DicomTextKind kind;
    std::string bytes; // as the data set holds them; read back they give utf8 again
};

TEST(DicomCharset, WritesTextsInTheSetAndReadsThemBack)
{
    // An escape sequence is written only where the set changes. In "Greek within Latin-1" ESC - F
    // leads to Greek for the alpha and ESC - A back to Latin-1 for the accented a; the set is then
    // the first one again, so nothing more is needed before or after the caret. Returning from
    // kanji takes ESC ( B if the first value is empty, but ESC ( J if it is ISO 2022 IR 13.
    const Written cases[] = {
        {"ASCII in any set", {"ISO_IR 144"}, "DOE^JOHN", DicomTextKind::PersonName, "DOE^JOHN"},
        {"Latin-1", {"ISO_IR 100"}, "M\xC3\xBCller^Zo\xC3\xAB", DicomTextKind::PersonName, "M\xFCller^Zo\xEB"},
        {"Cyrillic", {"ISO_IR 144"}, "\xD0\x98\xD0\xB2", DicomTextKind::Text, "\xB8\xD2"},
        {"UTF-8", {"ISO_IR 192"}, "\xE7\x8E\x8B^\xC3\xA9", DicomTextKind::PersonName, "\xE7\x8E\x8B^\xC3\xA9"},
        {"GB18030", {"GB18030"}, "\xE7\x8E\x8B", DicomTextKind::PersonName, "\xCD\xF5"},
        // The bytes of pydicom's samples chrH31, chrH32 and chrI2, from the names pydicom reads in them.
        {"JIS X 0208, back to ASCII before each delimiter",
         {"", "ISO 2022 IR 87"},
         "Yamada^Tarou=\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E=\xE3\x82\x84\xE3\x81\xBE\xE3\x81"
         "\xA0^\xE3\x81\x9F\xE3\x82\x8D\xE3\x81\x86",
         DicomTextKind::PersonName,
         "Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B=\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B"},
        {"katakana first, JIS X 0208 back to romaji",
         {"ISO 2022 IR 13", "ISO 2022 IR 87"},
         "\xEF\xBE\x94\xEF\xBE\x8F\xEF\xBE\x80\xEF\xBE\x9E^\xEF\xBE\x80\xEF\xBE\x9B\xEF\xBD\xB3=\xE5\xB1\xB1"
         "\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E",
         DicomTextKind::PersonName,
         "\xD4\xCF\xC0\xDE^\xC0\xDB\xB3=\x1b$B;3ED\x1b(J^\x1b$BB@O:\x1b(J"},
        {"KS X 1001 in G1, designated again after each delimiter",
         {"", "ISO 2022 IR 149"},
         "Hong^Gildong=\xE6\xB4\xAA^\xE5\x90\x89\xE6\xB4\x9E",
         DicomTextKind::PersonName,
         "Hong^Gildong=\x1b$)C\xFB\xF3^\x1b$)C\xD1\xCE\xD4\xD7"},
        // A G1 set that is not the first one is left for the first again before a delimiter.
        {"Greek within Latin-1",
         {"ISO 2022 IR 100", "ISO 2022 IR 126"},
         "\xCE\xB1\xC3\xA1^\xC3\xA1",
         DicomTextKind::PersonName,
         "\x1b-F\xE1\x1b-A\xE1^\xE1"},
        {"Greek before CR LF",
         {"ISO 2022 IR 100", "ISO 2022 IR 126"},
         "\xCE\xB1\r\n\xC3\xA1",
         DicomTextKind::Text,
         "\x1b-F\xE1\x1b-A\r\n\xE1"},
        {"JIS X 0212", {"", "ISO 2022 IR 159"}, "\xC3\xA4", DicomTextKind::Text, "\x1b$(D+#\x1b(B"},
    };
    for (const Written& c : cases)
    {
        SCOPED_TRACE(c.name);
        const DicomCharset charset(c.terms);
        EXPECT_EQ(charset.FromUtf8(c.utf8, c.kind), c.bytes);
        // Reading starts from the expected bytes, not from what FromUtf8 returned, so each
        // direction is checked by itself.
        EXPECT_EQ(charset.ToUtf8(c.bytes, c.kind), c.utf8);
    }
}

TEST(DicomCharset, RefusesWhatTheSetCannotHoldAndNamesTheSet)
{
    struct Refused
    {
        const char* name;
        std::vector<std::string> terms;
        std::string utf8;
        DicomTextKind kind;
        const char* said; // part of the refusal
    };
    // Writing is stricter than reading: without a named set, bytes above 0x7F are read as Latin-1,
    // but only ASCII may be written. Refusals quote the terms joined by a backslash, so an empty
    // first value shows as a leading one. The character is given as text and code point: D0 96 is
    // U+0416.
    const Refused cases[] = {
        {"Cyrillic in Latin-1",
         {"ISO_IR 100"},
         "\xD0\x96",
         DicomTextKind::PersonName,
         "the character set ISO_IR 100 cannot hold \"\xD0\x96\" (U+0416)"},
        {"no set named",
         {},
         "M\xC3\xBCller",
         DicomTextKind::PersonName,
         "no Specific Character Set is named, and the default repertoire (ASCII) cannot hold \"\xC3\xBC\""},
        {"an empty first value alone", {""}, "\xC3\xA9", DicomTextKind::Text, "default repertoire (ASCII)"},
        {"Arabic in Japanese",
         {"", "ISO 2022 IR 87"},
         "\xD8\xB9",
         DicomTextKind::Text,
         "the character set \\ISO 2022 IR 87 cannot hold"},
        {"the euro in Latin-1", {"ISO_IR 100"}, "\xE2\x82\xAC", DicomTextKind::Text, "(U+20AC)"},
        {"no two-byte JIS in JIS X 0201", {"ISO_IR 13"}, "\xE5\xB1\xB1", DicomTextKind::Text, "ISO_IR 13"},
        {"a code takes ASCII only", {"ISO_IR 192"}, "\xC3\xA9", DicomTextKind::Code, "hold ASCII only"},
        {"ESC would switch sets", {"ISO_IR 192"}, "a\x1b-Fb", DicomTextKind::Text, "escape character"},
        {"bytes that are no UTF-8", {"ISO_IR 100"}, "M\xFCller", DicomTextKind::Text, "not valid UTF-8"},
    };
    for (const Refused& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            // The result is dropped because the call must throw; the failure after it is reached
            // only when the text was accepted. An exception of another type is not caught here and
            // fails the test too.
            DicomCharset(c.terms).FromUtf8(c.utf8, c.kind);
            ADD_FAILURE() << "written";
        }
        catch (const DicomTextRefused& refused)
        {
            EXPECT_NE(std::string(refused.what()).find(c.said), std::string::npos) << refused.what();
        }
    }
}

TEST(NewTextElement, SplitsValuesAndCutsAtTheEndOfACharacter)
{
    // Two values of a name, each in the set.
    auto names = NewTextElement(0x00101001, "M\xC3\xBCller\\Zo\xC3\xAB", DicomCharset({"ISO_IR 100"}));
    // The backslash separates values, and getValue counts them from 0, so index 1 is the second
    // name. Its last character has become the single Latin-1 byte EB.
    EXPECT_EQ(names->getValueCount(), 2);
    std::string raw;
    names->getValue(raw, 1);
    EXPECT_EQ(raw, "Zo\xEB");

    // LO holds 64 bytes: 32 two-byte characters in UTF-8; in JIS X 0208, 29 between the two escape sequences.
    std::string cyrillic, kanji;
    // Forty characters exceed the limit in both sets: 80 bytes in UTF-8, and 40 * 2 + 6 = 86 in
    // JIS X 0208 with its two escape sequences.
    for (int i = 0; i < 40; ++i)
    {
        cyrillic += "\xD0\x96";
        kanji += "\xE5\xB1\xB1";
    }
    const struct
    {
        std::vector<std::string> terms;
        std::string utf8;
        std::size_t characters;
    } cuts[] = {{{"ISO_IR 192"}, cyrillic, 32}, {{"", "ISO 2022 IR 87"}, kanji, 29}};
    for (const auto& cut : cuts)
    {
        const DicomCharset charset(cut.terms);
        auto element = NewTextElement(0x00081030, cut.utf8, charset);
        element->getValue(raw, 0);
        EXPECT_LE(raw.size(), 64u);
        // Reading the value back shows that the cut hit neither a character nor the closing escape
        // sequence. Simply chopping the 86 bytes of kanji at 64 would leave 30 characters, half of
        // another one and no way back to ASCII.
        EXPECT_EQ(charset.ToUtf8(raw), brelam::kova::Utf8Prefix(cut.utf8, cut.characters));
    }

    // A code string takes ASCII only, whatever the set.
    EXPECT_THROW(NewTextElement(0x00080060, "\xC3\xA9", DicomCharset({"ISO_IR 192"})), DicomTextRefused);
}

// Every top-level text element of each file as python3-pydicom reads it, values joined by "\", by file and tag.
using FileTexts = std::map<std::string, std::map<std::uint32_t, std::string>>;
// One Python process reads all the files. The paths go to the shell in single quotes, so they must
// not contain one themselves.
FileTexts PydicomTexts(const std::vector<std::string>& paths)
{
    std::string arguments;
    for (const std::string& path : paths)
        arguments += " '" + path + "'";
    // The script prints "= path" for each file and then one line per text: eight hex digits of
    // tag, a blank, and the UTF-8 bytes in hex. Hex keeps line breaks within a text from breaking
    // up the lines. A single value is wrapped in a list first, as join would otherwise put a
    // backslash between its letters.
    const std::string lines = testsupport::CommandOutput(
        "/usr/bin/python3 -c '\n"
        "import sys, pydicom\n"
        "for path in sys.argv[1:]:\n"
        "    print(\"=\", path)\n"
        "    for e in pydicom.dcmread(path):\n"
        "        if e.VR in (\"PN\", \"LO\", \"SH\", \"ST\", \"LT\", \"UT\", \"UC\"):\n"
        "            values = e.value if e.VM > 1 else [e.value]\n"
        "            print(\"%08x\" % e.tag, \"\\\\\".join(str(v) for v in values).encode(\"utf-8\").hex())\n"
        "'" +
        arguments);
    FileTexts texts;
    std::map<std::uint32_t, std::string>* file = nullptr;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);)
    {
        if (line.rfind("= ", 0) == 0)
        {
            // The pointer stays valid while further files are added, since inserting into a
            // std::map does not move its elements.
            file = &texts[line.substr(2)];
            continue;
        }
        // Anything printed before the first path, or too short to hold a tag, is passed over.
        if (!file || line.size() < 8)
            continue;
        // The text starts at index 9, after tag and blank: "00100010 4142" gives tag 0x00100010
        // and "AB". An empty text leaves a line of nine characters and is still entered in the
        // map, as an empty string.
        const std::string hex = line.size() > 9 ? line.substr(9) : std::string();
        std::string text;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        (*file)[static_cast<std::uint32_t>(std::stoul(line.substr(0, 8), nullptr, 16))] = text;
    }
    return texts;
}

// pydicom's character-set samples: every text pydicom reads in them, written again by NewTextElement in the
// sample's own set, reads back in pydicom as the same text.
TEST(NewTextElement, TextsOfPydicomsSamplesReadBackInPydicomAsWritten)
{
    const std::filesystem::path samples = "/usr/lib/python3/dist-packages/pydicom/data/charset_files";
    if (!std::filesystem::exists(samples))
        GTEST_SKIP() << "python3-pydicom's samples are not installed";
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(samples))
        if (entry.path().extension() == ".dcm")
            paths.push_back(entry.path().string());
    // This keeps the test from passing on a folder with few or no samples, where the loops below
    // would check next to nothing.
    ASSERT_GE(paths.size(), 15u);
    const FileTexts original = PydicomTexts(paths);
    // A file the script never got to is absent from the map, and looking it up below with at would
    // throw.
    ASSERT_EQ(original.size(), paths.size());

    testsupport::TempDir folder;
    std::vector<std::string> rewrittenPaths;
    for (const std::string& path : paths)
    {
        SCOPED_TRACE(path);
        DcDirMetaInfo meta;
        dirInitMetaInfo(&meta);
        // The pointer is there only to run the clean-up: meta itself is a local variable, and its
        // contents are released on every way out of the loop body, including the return a failed
        // ASSERT makes.
        const std::unique_ptr<DcDirMetaInfo, void (*)(DcDirMetaInfo*)> freed(&meta, dirFreeMetaInfo);
        DcElemList list;
        ASSERT_EQ(dirReadFile(path.c_str(), &meta, &list), DC_OK);
        // The set is taken from the file's own elements, before any of them is written anew.
        const DicomCharset charset = DicomCharset::Of(list);
        // The loop runs over pydicom's texts and not over the list, so the list can be changed
        // meanwhile. release hands each new element over to it.
        for (const auto& [tag, text] : original.at(path))
            list.add(NewTextElement(tag, text, charset).release());
        // The copy keeps its file name but goes to the temporary folder, leaving the installed
        // sample untouched.
        rewrittenPaths.push_back((folder.path() / std::filesystem::path(path).filename()).string());
        ASSERT_EQ(dirWriteFile(rewrittenPaths.back().c_str(), &meta, &list), DC_OK);
    }
    const FileTexts rewritten = PydicomTexts(rewrittenPaths);
    // The two maps are keyed by different paths; they are matched by index, which works because
    // rewrittenPaths was filled in the order of paths. Comparing a file's full map also catches a
    // text element that was lost or added.
    for (std::size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(rewritten.at(rewrittenPaths[i]), original.at(paths[i])) << paths[i];
}

} // namespace
