// Edit scripts over real data sets of the DICOM kit: every script function, the bound variables, the state
// restore between objects, errors, interruption and two threads at once.

#include "importer/EditScript.h"

#include "common/KovaLog.h"
#include "platform/dicomkit/DcElemSq.h"
#include "platform/dicomkit/DcFile.h"
#include "tests/support/Command.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <ctime>

using namespace brelam::kova;
using script::ScriptError;

namespace
{

// One object as the import thread holds it: meta and data set lent to the script through non-deleting
// shared pointers.
struct Object
{
    // Sets both C structs to their empty state before a script can see them. AeTitlesAndModality
    // depends on this: with the association flag unset and no titles filled in, each case adds
    // just the source it wants to test.
    Object()
    {
        dirInitMetaInfo(&metaRecord);
        dirInitAssocInfo(&assoc);
    }
    // The data set needs no call here, since the list member is destroyed on its own after this
    // body has run.
    ~Object() { dirFreeMetaInfo(&metaRecord); }

    // Runs the script on the calling thread, on the objects this struct owns. The empty deleters
    // keep the shared pointers from freeing members, so nothing may hold on to them after the
    // Object is gone. Script errors pass straight through to the caller, and changes stay in the
    // list, so a later Eval or Tag on the same Object sees them.
    script::Value Eval(const std::string& text)
    {
        return EvalEditScript(assoc, std::shared_ptr<DcDirMetaInfo>(&metaRecord, [](DcDirMetaInfo*) {}),
                              std::shared_ptr<DcElemList>(&list, [](DcElemList*) {}), text);
    }
    // The expression has to end in a text value, which is why the cases below wrap booleans and
    // vectors in to_string.
    std::string Text(const std::string& expression) { return Eval(expression).AsString(); }
    // Reads the element directly from the list, not through getTag, so a test can check a script's
    // effect without relying on another script function. An absent element and an empty one both
    // give ""; tests that must tell them apart ask getElem for null.
    std::string Tag(std::uint16_t group, std::uint16_t element)
    {
        std::string text;
        if (DcElem* elem = list.getElem(group, element))
            elem->getValue(text);
        return text;
    }

    DcDirMetaInfo metaRecord;
    DcElemList list;
    DcAssocInfo assoc;
};

// Script numbers can be of several types, such as int, float or double; this brings the
// whole-number results to one type for comparison.
std::int64_t Number(const script::Value& value)
{
    return value.AsNumber().AsInt64();
}

// The log lines a piece of work writes.
template <typename Work> std::string Logged(Work work)
{
    // The capture must exist before the work starts and until its text is read. An exception that
    // left the work would lose the text, so callers that expect a throw put EXPECT_THROW inside
    // the lambda.
    const testsupport::LogCapture capture;
    work();
    return capture.Text();
}

} // namespace

TEST(EditScript_Elements, GetSetAndDeleteOnARealDataSet)
{
    Object o;
    o.list.add(new DcElem(0x00100010, "DOE^JOHN"));
    o.list.add(new DcElem(0x00100020, "P12345"));
    o.list.add(new DcElem(0x00101000, "OTHER"));
    // With the ID "P12345" the first character is P, so trim_left drops one character and stores
    // "12345". The same run adds an element as text, adds one as a number, removes one that exists
    // and removes one that does not.
    o.Eval(R"(
        var pid = getTag(dicom, 0x0010, 0x0020);
        if (pid[0] == 'P') { setTag(dicom, 0x0010, 0x0020, trim_left(pid, 1)); }
        setTag(dicom, 0x0008, 0x0080, "Main Hospital");
        setTag(dicom, 0x0028, 0x0010, 512);
        delTag(dicom, 0x0010, 0x1000);
        delTag(dicom, 0x0010, 0x9999);   // absent: nothing happens
    )");
    EXPECT_EQ(o.Tag(0x0010, 0x0020), "12345");
    EXPECT_EQ(o.Tag(0x0008, 0x0080), "Main Hospital");
    // The script names no VR and the element did not exist before, so LO can only have been looked
    // up from the tag.
    EXPECT_STREQ(o.list.getElem(0x0008, 0x0080)->getVrCode(), "LO");
    DcElem* rows = o.list.getElem(0x0028, 0x0010);
    ASSERT_NE(rows, nullptr);
    EXPECT_STREQ(rows->getVrCode(), "US"); // the number overload, VR from the dictionary
    std::uint32_t value = 0;
    EXPECT_EQ(rows->getValue(value), DC_OK);
    EXPECT_EQ(value, 512u);
    EXPECT_EQ(o.list.getElem(0x0010, 0x1000), nullptr);
    EXPECT_EQ(o.Text("getTag(dicom, 0x0010, 0x0010)"), "DOE^JOHN");
    EXPECT_EQ(o.Text("getTag(dicom, 0x0010, 0x4000)"), ""); // absent
    // getTag hands a script at most 255 characters: the 300 stored below come back as 255, without
    // an error.
    std::string longText(300, 'x');
    o.list.add(new DcElem(0x00104000, longText.c_str(), DC_VR_LT));
    EXPECT_EQ(o.Text("getTag(dicom, 0x0010, 0x4000)").size(), 255u);
}

TEST(EditScript_Elements, PydicomReadsWhatAScriptChangedInASampleFile)
{
    const std::string sample = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";
    Object o;
    // The sample supplies the meta information as well as the data set; dirWriteFile needs both to
    // write a file that another reader accepts.
    ASSERT_EQ(dirReadFile(sample.c_str(), &o.metaRecord, &o.list), DC_OK);
    // The name is split at "^" and joined with a blank, so the two parts become "CompressedSamples
    // CT1", and "^EDITED" is added after that. The accession number and birth date break their
    // VR's rules on purpose: they must still reach the file unchanged.
    o.Eval(R"(
        var name = split(getTag(dicom, 0x0010, 0x0010), "^");
        setTag(dicom, 0x0010, 0x0010, join(name, " ") + "^EDITED");
        setTag(dicom, 0x0008, 0x0080, "Main Hospital");
        setTag(dicom, 0x0020, 0x0013, 42);
        setTag(dicom, 0x0008, 0x0050, "ACC-2024-0000012345");
        setTag(dicom, 0x0010, 0x0030, "1970-01-02");
        delTag(dicom, 0x0010, 0x1002);
        delTag(dicom, 0x0008, 0x0090);
    )");
    testsupport::TempDir dir;
    const std::string out = (dir / "edited.dcm").string();
    ASSERT_EQ(dirWriteFile(out.c_str(), &o.metaRecord, &o.list), DC_OK);

    // An independent reader checks the written file, so an error made alike by this kit's writer
    // and reader cannot hide. The length of the pixel data is printed to show that editing the
    // header lost none of it, and the birth date is fetched by tag to get its value as stored.
    const std::string command =
        "/usr/bin/python3 -c \"import sys; sys.path.insert(0, '/usr/lib/python3/dist-packages'); import pydicom; "
        "d = pydicom.dcmread(sys.argv[1]); print(d.PatientName); print(d.InstitutionName); print(d.InstanceNumber); "
        "print('ReferringPhysicianName' in d); print(len(d.PixelData)); print(d.AccessionNumber); "
        "print(d[0x00100030].value)\" " +
        out;
    int status = -1;
    const std::string output = testsupport::CommandOutput(command, &status);
    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(output,
              "CompressedSamples CT1^EDITED\nMain Hospital\n42\nFalse\n32768\nACC-2024-0000012345\n1970-01-02\n");
}

TEST(EditScript_Elements, SetTagStoresTheTextAsGivenAndWarnsWhenItBreaksTheVr)
{
    struct Case
    {
        const char* call;
        std::uint16_t group, element;
        const char* stored;
        bool warned;
    };
    // Text that breaks a rule of its VR is stored all the same and only logged. The accession
    // number has 19 characters where SH allows 16, the date has hyphens, the long UID has 74
    // characters where 64 are allowed, and "12a" is no integer string. The UID built with
    // to_string has 41 characters and passes, with all 14 digits of its number kept. The doubled
    // backslash reaches the data set as one, which separates two values.
    const Case cases[] = {
        {"setTag(dicom, 0x0008, 0x0050, \"ACC-2024-0000012345\")", 0x0008, 0x0050, "ACC-2024-0000012345", true},
        {"setTag(dicom, 0x0010, 0x0030, \"1970-01-02\")", 0x0010, 0x0030, "1970-01-02", true},
        {"setTag(dicom, 0x0020, 0x000D, \"1.2.826.0.1.3680043.2.1125.\" + to_string(20240131123456))", 0x0020, 0x000D,
         "1.2.826.0.1.3680043.2.1125.20240131123456", false},
        {"setTag(dicom, 0x0020, 0x000E, \"1.2.840.10008.\" + \"1234567890\" + \"1234567890\" + \"1234567890\" + "
         "\"1234567890\" + \"1234567890\" + \"1234567890\")", // 74 characters
         0x0020, 0x000E, "1.2.840.10008.123456789012345678901234567890123456789012345678901234567890", true},
        {"setTag(dicom, 0x0020, 0x0052, \"1.2.3.a\")", 0x0020, 0x0052, "1.2.3.a", true},
        {"setTag(dicom, 0x0010, 0x0010, \"DOE^JANE\")", 0x0010, 0x0010, "DOE^JANE", false},
        {"setTag(dicom, 0x0008, 0x0060, \"\")", 0x0008, 0x0060, "", false},
        {"setTag(dicom, 0x0020, 0x0013, \"12a\")", 0x0020, 0x0013, "12a", true},
        {"setTag(dicom, 0x0020, 0x0013, 7)", 0x0020, 0x0013, "7", false},
        {"setTag(dicom, 0x0008, 0x0008, \"ORIGINAL\\\\PRIMARY\")", 0x0008, 0x0008, "ORIGINAL\\PRIMARY", false},
    };
    for (const Case& c : cases)
    {
        // A new data set for each case, so the element found afterwards can only come from this
        // call.
        Object o;
        const std::string log = Logged([&] { o.Eval(c.call); });
        DcElem* elem = o.list.getElem(c.group, c.element);
        ASSERT_NE(elem, nullptr) << c.call;
        // The raw bytes are compared because they show that the value was neither shortened nor
        // padded, even at an odd length such as "12a".
        std::vector<std::uint8_t> raw;
        ASSERT_EQ(elem->getRawValue(raw), DC_OK);
        EXPECT_EQ(std::string(raw.begin(), raw.end()), c.stored) << c.call;
        EXPECT_EQ(log.find("WARNING: setTag") != std::string::npos, c.warned) << c.call << "\n" << log;
    }
}

TEST(EditScript_Elements, SetTagRefusesWhatTheElementCannotHoldAndKeepsTheOldOne)
{
    struct Case
    {
        const char* call;
        std::uint16_t group, element;
    };
    // Unlike a broken text rule, these values have no possible encoding: a sequence holds items,
    // not text or numbers, and US is a 16-bit number up to 65535, so 70000 does not fit. In
    // "512\x" the first value is good, but the second makes the whole call fail.
    const Case cases[] = {
        {"setTag(dicom, 0x0008, 0x1140, \"1.2.3\")", 0x0008, 0x1140}, // Referenced Image Sequence
        {"setTag(dicom, 0x0008, 0x1140, 5)", 0x0008, 0x1140},
        {"setTag(dicom, 0x0028, 0x0010, \"tall\")", 0x0028, 0x0010}, // Rows, US
        {"setTag(dicom, 0x0028, 0x0010, \"512\\\\x\")", 0x0028, 0x0010},
        {"setTag(dicom, 0x0028, 0x0010, 70000)", 0x0028, 0x0010},
    };
    for (const Case& c : cases)
    {
        Object o;
        o.list.add(new DcElem(0x00280010, std::uint32_t(256)));
        auto* sequence = new DcElemSq(0x00081140);
        o.list.add(sequence);
        // The pointer is kept, not a copy of the value, so the check after the call shows whether
        // the same element is still in the list.
        const DcElem* before = o.list.getElem(c.group, c.element);
        std::string log = Logged([&] { EXPECT_THROW(o.Eval(c.call), ScriptError) << c.call; });
        EXPECT_NE(log.find("ERROR: setTag"), std::string::npos) << c.call << "\n" << log;
        EXPECT_EQ(o.list.getElem(c.group, c.element), before) << c.call;
    }
}

// Script texts are UTF-8 (the script dialog's text): getTag reads a value in the data set's character set, and
// setTag writes the text in it, or fails the call, naming the set, when the set cannot hold the text.
TEST(EditScript_Elements, TextsGoInAndOutInTheDataSetsCharacterSet)
{
    struct Case
    {
        std::vector<std::string> charset; // (0008,0005); none when empty
        std::string script;
        std::string stored; // (0010,0010)'s bytes, or (refused) part of the error logged
        bool refused;
    };
    const std::string latin = "setTag(dicom, 0x0010, 0x0010, \"M\xC3\xBCller^Zo\xC3\xAB\")"; // Müller^Zoë
    // In Latin-1 the two bytes C3 BC become the one byte FC; in UTF-8 they stay. For the Japanese
    // name an escape sequence switches to the two-byte set and another returns to ASCII before "^"
    // and at the end. The refused cases cover a missing set, a letter outside the set, an escape
    // character inside the text, and a VR that takes ASCII whatever set is named.
    const Case cases[] = {
        {{"ISO_IR 100"}, latin, "M\xFCller^Zo\xEB", false},
        {{"ISO_IR 192"}, latin, "M\xC3\xBCller^Zo\xC3\xAB", false},
        {{"", "ISO 2022 IR 87"},
         "setTag(dicom, 0x0010, 0x0010, \"\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E\")", // 山田^太郎
         "\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B",
         false},
        // What getTag read goes back as it was, with the script's own text beside it.
        {{"ISO_IR 100"},
         "if (getTag(dicom, 0x0010, 0x0010) != \"Buc^J\xC3\xA9r\xC3\xB4me\") { throw(\"read as other text\") }\n"
         "setTag(dicom, 0x0010, 0x0010, getTag(dicom, 0x0010, 0x0010) + \"^Zo\xC3\xAB\")",
         "Buc^J\xE9r\xF4me^Zo\xEB",
         false},
        {{},
         latin,
         "setTag (0010,0010): \"M\xC3\xBCller^Zo\xC3\xAB\" cannot be written in the data set: no Specific Character "
         "Set "
         "is named, and the default repertoire (ASCII) cannot hold \"\xC3\xBC\" (U+00FC); the element is left as it "
         "was",
         true},
        {{"ISO_IR 100"},
         "setTag(dicom, 0x0010, 0x0010, \"\xD0\x96\")",
         "the character set ISO_IR 100 cannot hold",
         true},
        {{"ISO_IR 192"}, "setTag(dicom, 0x0010, 0x0010, \"a\\x1b-Fb\")", "escape character", true},
        {{"ISO_IR 192"}, "setTag(dicom, 0x0008, 0x0060, \"\xC3\xA9\")", "hold ASCII only", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.script);
        Object o;
        // These are Latin-1 bytes in every case, whatever set is declared. The refused cases use
        // them to see that the old name is still there byte for byte.
        o.list.add(new DcElem(0x00100010, "Buc^J\xE9r\xF4me"));
        // Joins the terms as one multi-valued text: {"", "ISO 2022 IR 87"} becomes "\ISO 2022 IR
        // 87", whose empty first value stands for the default repertoire.
        std::string terms;
        for (std::size_t i = 0; i < c.charset.size(); ++i)
            terms += (i ? "\\" : "") + c.charset[i];
        // With no terms the element is left out altogether instead of being added empty, which is
        // the case the "no Specific Character Set is named" message is about.
        if (!c.charset.empty())
            o.list.add(new DcElem(0x00080005, terms));
        std::string log;
        if (c.refused)
        {
            log = Logged([&] { EXPECT_THROW(o.Eval(c.script), ScriptError); });
            EXPECT_NE(log.find(c.stored), std::string::npos) << log;
            EXPECT_EQ(o.Tag(0x0010, 0x0010), "Buc^J\xE9r\xF4me");
            continue;
        }
        log = Logged([&] { o.Eval(c.script); });
        std::vector<std::uint8_t> raw;
        ASSERT_EQ(o.list.getElem(0x0010, 0x0010)->getRawValue(raw), DC_OK);
        EXPECT_EQ(std::string(raw.begin(), raw.end()), c.stored);
        // Neither a warning nor an error may mention setTag when the text could be written.
        EXPECT_EQ(log.find("setTag"), std::string::npos) << log;
    }
}

TEST(EditScript_Errors, AFaultStopsTheScriptAndKeepsEarlierChanges)
{
    Object o;
    try
    {
        // The three statements stand on separate lines so that the reported line number identifies
        // the failing one. The error is caught as std::exception first, to show that a general
        // handler gets it too.
        o.Eval("setTag(dicom, 0x0010, 0x0010, \"A\");\nnosuch(dicom);\nsetTag(dicom, 0x0010, 0x0020, \"B\");");
        FAIL();
    }
    catch (const std::exception& e)
    {
        auto* error = dynamic_cast<const ScriptError*>(&e);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->Line(), 2u);
    }
    // There is no rollback: the statement before the fault has taken effect and the one after it
    // never ran.
    EXPECT_EQ(o.Tag(0x0010, 0x0010), "A");
    EXPECT_EQ(o.list.getElem(0x0010, 0x0020), nullptr);
    // a thrown plain value reaches the caller as a std::exception too
    EXPECT_THROW(o.Eval("throw(7)"), std::exception);
    // setTag takes text or a number; a boolean matches neither and is an error, not stored as 1 or
    // "true".
    EXPECT_THROW(o.Eval("setTag(dicom, 0x0010, 0x0010, true)"), std::exception);
}

TEST(EditScript_Functions, TextHelpers)
{
    Object o;
    struct Case
    {
        const char* expression;
        const char* expected;
    };
    // Patterns are escaped twice, for C++ and for the script, so four backslashes here are one in
    // the regular expression. The second argument of split is a set of separator characters: "^="
    // cuts "a^b=c" into three. Empty pieces are kept, so even an empty text gives one piece.
    // starts_with and ifind ignore case, and trimming by the text's length or more gives "".
    const Case cases[] = {
        {"replace(\"a-b-c\", \"-\", \"+\")", "a+b+c"},
        {"replace(\"aAa\", \"a\", \"x\")", "xAx"},
        {"ireplace(\"aAa\", \"a\", \"x\")", "xxx"},
        {"regex_replace(\"DOE^JOHN\", \"(\\\\w+)\\\\^(\\\\w+)\", \"$2 $1\")", "JOHN DOE"},
        {"to_string(regex_match(\"20240131\", \"\\\\d{8}\"))", "true"},
        {"to_string(regex_match(\"2024013x\", \"\\\\d{8}\"))", "false"},
        {"to_string(starts_with(\"CTSCANNER\", \"ct\"))", "true"},
        {"to_string(ends_with(\"CTSCANNER\", \"NER\"))", "true"},
        {"to_string(ends_with(\"CT\", \"SCANNER\"))", "false"},
        {"to_string(ifind(\"Head Routine\", \"ROUT\"))", "true"},
        {"to_string(split(\"a,,b\", \",\"))", "[a, , b]"},
        {"to_string(split(\"\", \",\").size())", "1"},
        {"to_string(split(\"a^b=c\", \"^=\").size())", "3"},
        {"join(split(\"a^b^c\", \"^\"), \"/\")", "a/b/c"},
        {"join(StrVector(), \",\")", ""},
        {"var v = StrVector(); v.push_back(\"x\"); v.push_back(\"y\"); join(v, \"+\")", "x+y"},
        {"trim_left(\"ABCDEF\", 2)", "CDEF"},
        {"trim_right(\"ABCDEF\", 2)", "ABCD"},
        {"trim_right(\"ABCDEF\", 10)", ""},
        {"trim_left(\"ABCDEF\", 6)", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(o.Text(c.expression), c.expected) << c.expression;
    // An unclosed group is an error in the pattern, which must reach the caller as an exception
    // and not count as "no match".
    EXPECT_THROW(o.Eval("regex_match(\"a\", \"(\")"), std::exception);
}

TEST(EditScript_Functions, TextBuildersRefuseResultsPastTheValueLimit)
{
    // 16384 characters, each replaced by 1 KiB: 16 MiB, four times what one value may hold.
    const std::string setup =
        "var s = \"x\"; while (s.size() < 16384) { s += s } var k = \"y\"; while (k.size() < 1024) { k += k } ";
    // Each builder reaches the same size by its own route. For join, splitting 16384 separators
    // gives 16385 empty pieces, and putting them together again inserts the 1 KiB text 16384
    // times.
    const char* const calls[] = {
        "replace(s, \"x\", k)",
        "ireplace(s, \"X\", k)",
        "regex_replace(s, \"x\", k)",
        "join(split(s, \"x\"), k)",
    };
    // One Object serves all four calls, so each run also has to start without the variables s and
    // k of the run before.
    Object o;
    for (const char* call : calls)
    {
        try
        {
            o.Eval(setup + call);
            ADD_FAILURE() << call;
        }
        catch (const ScriptError& e)
        {
            // The reason is checked because a script stopped by some other limit would throw a
            // ScriptError as well.
            EXPECT_NE(e.Reason().find("too large"), std::string::npos) << call << " gave " << e.Reason();
        }
    }
    // within the limit they still work
    EXPECT_EQ(o.Text(setup + "replace(s, \"x\", \"ab\").size() == 32768 && ireplace(s, \"X\", \"\") == \"\""
                             " ? \"ok\" : \"wrong\""),
              "ok");
}

TEST(EditScript_Limits, AScriptThatHoldsTooMuchDataEndsAndTheNextRuns)
{
    Object o;
    try
    {
        // 4 MiB strings, each within the limit of one value, kept until the run's budget is spent
        o.Eval("var s = \"x\"; while (s.size() < 4194304) { s += s } var v = []; while (true) { v.push_back(s) }");
        FAIL();
    }
    catch (const ScriptError& e)
    {
        // "budget" tells the limit on a whole run from the "too large" of a single value, which
        // this script stays within.
        EXPECT_NE(e.Reason().find("budget"), std::string::npos) << e.Reason();
    }
    // Runs on the same thread right after the failure, so it passes only if the spent budget does
    // not count against the next run.
    o.Eval("setTag(dicom, 0x0010, 0x0010, \"AFTER\")");
    EXPECT_EQ(o.Tag(0x0010, 0x0010), "AFTER");
}

TEST(EditScript_Functions, DatesAndTimes)
{
    Object o;
    // The result is the first date minus the second in calendar days, not the difference of the
    // two numbers: 2024 is a leap year, so February 28 to March 1 is 2 days, while the numbers
    // differ by 73.
    EXPECT_EQ(DifferenceInDays(20240301, 20240228), 2);
    EXPECT_EQ(DifferenceInDays(20240131, 20240201), -1);
    EXPECT_EQ(DifferenceInDays(20250101, 20241231), 1);
    EXPECT_EQ(Number(o.Eval("getDifferenceInDays(20240301, 20240228)")), 2);
    EXPECT_EQ(Number(o.Eval("getDifferenceInDays(20240132, 20240201)")), 0); // January 32 is February 1

    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    // The date is one number, year * 10000 + month * 100 + day, so 20240131 splits into 2024, 1
    // and 31 by the divisions below.
    std::int64_t date = Number(o.Eval("getCurrentDate()"));
    EXPECT_EQ(date / 10000, Number(o.Eval("getCurrentYear()")));
    EXPECT_EQ((date / 100) % 100, Number(o.Eval("getCurrentMonth()")));
    EXPECT_EQ(date % 100, Number(o.Eval("getCurrentDay()")));
    EXPECT_NEAR(date, (t.tm_year + 1900) * 10000 + (t.tm_mon + 1) * 100 + t.tm_mday, 1); // midnight may pass
    EXPECT_EQ(o.Eval("getCurrentTime()").TypeName(), "float");
    // Date and time together take 14 digits, more than a float can hold exactly; hence double here
    // and float for the time alone.
    EXPECT_EQ(o.Eval("getCurrentDateTime()").TypeName(), "double");
    double dateTime = o.Eval("getCurrentDateTime()").AsNumber().AsDouble();
    // Dividing by 1000000 moves the six digits of the time behind the point: 20240131123456
    // becomes 20240131.123456, less than 1 away from the date.
    EXPECT_NEAR(dateTime / 1000000.0, static_cast<double>(date), 1.0);
    std::int64_t hour = Number(o.Eval("getCurrentHour()"));
    EXPECT_TRUE(hour >= 0 && hour < 24);
    std::int64_t minute = Number(o.Eval("getCurrentMinute()"));
    EXPECT_TRUE(minute >= 0 && minute < 60);
    std::int64_t second = Number(o.Eval("getCurrentSecond()"));
    // 60 is allowed because the C library's seconds field leaves room for a leap second.
    EXPECT_TRUE(second >= 0 && second <= 60);
}

// The script sees two titles, each under two names: src and calling are one, dst and called the
// other. They come from the association if its flag is set, otherwise from the two private
// elements if both are present, otherwise from the meta, which supplies the source title and
// leaves the called one empty.
TEST(EditScript_Variables, AeTitlesAndModality)
{
    {
        Object o; // the meta's source AE title, no called title
        std::strcpy(o.metaRecord.srcAeTitle, "SOURCE_AE");
        o.list.add(new DcElem(0x00080060, "MR"));
        EXPECT_EQ(o.Text("srcAeTitle + \"|\" + callingAeTitle + \"|\" + dstAeTitle + \"|\" + calledAeTitle"),
                  "SOURCE_AE|SOURCE_AE||");
        EXPECT_EQ(o.Text("modality"), "MR");
        EXPECT_EQ(o.Text("getSrcAeTitle(meta)"), "SOURCE_AE");
    }
    {
        Object o; // both private elements: they win over the meta
        std::strcpy(o.metaRecord.srcAeTitle, "SOURCE_AE");
        o.list.add(new DcElem(DcMakeTag(0x2111, 0x0200), "PRIV_CALLING", DC_VR_LO));
        o.list.add(new DcElem(DcMakeTag(0x2111, 0x0300), "PRIV_CALLED", DC_VR_LO));
        EXPECT_EQ(o.Text("srcAeTitle + \"|\" + dstAeTitle"), "PRIV_CALLING|PRIV_CALLED");
        // Without a Modality element the variable still exists and is empty, so a script can
        // compare it without failing.
        EXPECT_EQ(o.Text("modality"), "");
    }
    {
        Object o; // only one private element: the meta's title, no called title
        std::strcpy(o.metaRecord.srcAeTitle, "SOURCE_AE");
        o.list.add(new DcElem(DcMakeTag(0x2111, 0x0200), "PRIV_CALLING", DC_VR_LO));
        EXPECT_EQ(o.Text("srcAeTitle + \"|\" + dstAeTitle"), "SOURCE_AE|");
    }
    {
        Object o; // an association wins over everything
        o.assoc.flag = 1;
        std::strcpy(o.assoc.callingAeTitle, "CALLING");
        std::strcpy(o.assoc.calledAeTitle, "CALLED");
        o.list.add(new DcElem(DcMakeTag(0x2111, 0x0200), "PRIV_CALLING", DC_VR_LO));
        o.list.add(new DcElem(DcMakeTag(0x2111, 0x0300), "PRIV_CALLED", DC_VR_LO));
        EXPECT_EQ(o.Text("callingAeTitle + \"|\" + calledAeTitle"), "CALLING|CALLED");
    }
}

TEST(EditScript_State, NothingCarriesOverToTheNextObject)
{
    // Both objects are used on one thread and so share its engine; a function, global or local
    // left behind by the first script would be found by the second.
    Object first;
    first.Eval("def helper(x) { x + \"!\" }\nglobal seen = 1;\nvar local = 2;\nsetTag(dicom, 0x0010, 0x0010, "
               "helper(\"A\")) // a comment on the last line");
    EXPECT_EQ(first.Tag(0x0010, 0x0010), "A!");
    Object second;
    EXPECT_THROW(second.Eval("helper(\"B\")"), ScriptError);
    EXPECT_THROW(second.Eval("seen"), ScriptError);
    EXPECT_THROW(second.Eval("local"), ScriptError);
    // the same definitions again are no redefinition
    second.Eval("def helper(x) { x + \"?\" }\nsetTag(dicom, 0x0010, 0x0010, helper(\"B\"))");
    EXPECT_EQ(second.Tag(0x0010, 0x0010), "B?");
    // an empty script runs cleanly (the dialog's OK with nothing typed)
    EXPECT_NO_THROW(second.Eval(""));
    // a script saved by a Windows editor: byte order mark and CR LF line ends
    second.Eval("\xEF\xBB\xBFsetTag(dicom, 0x0010, 0x0010, \"C\");\r\nsetTag(dicom, 0x0010, 0x0020, \"D\")\r\n");
    EXPECT_EQ(second.Tag(0x0010, 0x0020), "D");
}

TEST(EditScript_Threads, InterruptionStopsALoopingScript)
{
    // Each script tries to outlive the interruption in its own way: by catching whatever is thrown
    // inside the loop, by looping again in a finally block, and by calling itself from finally so
    // that each unwinding starts new work.
    const char* const scripts[] = {
        "while (true) { try { getTag(dicom, 0x0010, 0x0010) } catch (e) { } }",
        "try { while (true) { } } finally { while (true) { } }",
        "def f() { try { while (true) { } } finally { f() } } f()",
    };
    for (const char* script : scripts)
    {
        bool interrupted = false;
        boost::thread worker(
            [&]
            {
                Object o;
                try
                {
                    o.Eval(script);
                }
                catch (const boost::thread_interrupted&)
                {
                    // boost::thread_interrupted does not derive from std::exception, so it has to
                    // be caught by its own type. Seeing it here shows that the engine let it
                    // through instead of turning it into a script error.
                    interrupted = true;
                }
            });
        // Gives the worker time to get into its loop. A request made earlier would not be lost,
        // since Boost keeps it until the thread's next interruption point.
        boost::this_thread::sleep_for(boost::chrono::milliseconds(50));
        worker.interrupt();
        // The flag is a plain bool, so it is read only after the join, when the worker can no
        // longer write it.
        ASSERT_TRUE(worker.try_join_for(boost::chrono::seconds(10))) << script;
        EXPECT_TRUE(interrupted) << script;
    }
}

TEST(EditScript_Threads, TwoThreadsSeeTheirOwnObjects)
{
    // Both threads define the same function name and write the same tag, so a shared engine or
    // shared bindings would show up as the other thread's name or as a redefinition error. The
    // loop ends at the first mismatch and leaves ok false.
    auto work = [](const char* name, bool& ok)
    {
        Object o;
        o.list.add(new DcElem(0x00100010, name));
        ok = true;
        for (int i = 0; i < 500 && ok; ++i)
        {
            o.Eval("def mark(x) { x + \"*\" } setTag(dicom, 0x0010, 0x0020, mark(getTag(dicom, 0x0010, 0x0010)))");
            ok = o.Tag(0x0010, 0x0020) == std::string(name) + "*";
        }
    };
    bool importOk = false, dialogOk = false;
    // boost::thread copies its arguments; std::ref makes the result arrive in the variable checked
    // below.
    boost::thread a(work, "IMPORT", std::ref(importOk));
    boost::thread b(work, "DIALOG", std::ref(dialogOk));
    ASSERT_TRUE(a.try_join_for(boost::chrono::seconds(60)));
    ASSERT_TRUE(b.try_join_for(boost::chrono::seconds(60)));
    EXPECT_TRUE(importOk);
    EXPECT_TRUE(dialogOk);
}

TEST(EditScript_Limits, OneLongExpressionIsRefusedAndTheThreadEndsCleanly)
{
    // 300,000 terms (1.2 MB) in one expression: its tree, kept by the thread's engine, was freed one stack frame per
    // term when the thread ended. Each run is on a thread of its own, as the import thread's, which then ends.
    for (const char* op : {" + ", " * ", " && ", " == "})
    {
        std::string script = "var x = 1";
        script.reserve(1300000);
        // Starts at 1 because the first term is already in the text.
        for (int i = 1; i < 300000; ++i)
            script.append(op).append("1");
        script += ";";
        // Stays in place if the script is accepted, so the comparison below then fails with a
        // readable text.
        std::string reason = "(no error)";
        boost::thread worker(
            [&]
            {
                Object o;
                try
                {
                    o.Eval(script);
                }
                catch (const ScriptError& e)
                {
                    reason = e.Reason();
                }
            });
        // The join returns only after the thread has ended and its engine has been torn down, so
        // this wait covers the freeing as well as the run.
        ASSERT_TRUE(worker.try_join_for(boost::chrono::seconds(120))) << op;
        // A flat chain of equal operators counts as nesting too, as each further term puts the
        // tree one level deeper; the parser gives up past 200 and never builds the rest.
        EXPECT_EQ(reason, "Script nested too deeply: more than 200 levels of blocks, operators or calls") << op;
    }
}
