// The C-STORE request body and the data set's JSON, read back with a JSON reader; the file-store paths.

#include <regex>
#include <sys/stat.h>

#include <rapidjson/document.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/FileModes.h"
#include "network/CStoreUpload.h"
#include "network/ElemListJson.h"
#include "network/FileStore.h"
#include "tests/network/TestObject.h"
#include "tests/support/Command.h"
#include "tests/support/TempDir.h"

using namespace brelam::kova;
using namespace webapitest;

namespace
{

// A parse error is a non-fatal failure that prints the JSON, so the calling test goes on with
// whatever document is left.
rapidjson::Document Parse(const std::string& json)
{
    rapidjson::Document document;
    document.Parse(json.c_str(), json.size());
    EXPECT_FALSE(document.HasParseError()) << json;
    return document;
}

std::string DataSetJson(DcElemList& list)
{
    std::string json;
    EXPECT_TRUE(ElemListToJson(&list, json));
    return json;
}

} // namespace

// Each case puts one element in a list of its own and looks it up under its "gggg,eeee" key. In
// the first, the element holds 0.5\0.7 with one backslash, and the reader still sees two after
// decoding. In the third, a separator also follows 2.5, for the missing third value.
TEST(ElemListToJson, ValuesByMultiplicity)
{
    struct Case
    {
        DcTag tag;
        const char* value;
        const char* key;
        const char* expected; // as a JSON reader decodes it
    } cases[] = {
        {0x00280030, "0.5\\0.7", "0028,0030", "0.5\\\\0.7"},                         // fixed multiplicity 2
        {0x00080008, "ORIGINAL\\PRIMARY", "0008,0008", "ORIGINAL"},                  // 2-n: the first value only
        {0x00200032, "1.5\\2.5", "0020,0032", "1.5\\\\2.5\\\\"},                     // 3, two held: an empty third
        {0x00100020, "", "0010,0020", ""},                                           // no value
        {0x00100010, "O'Neil \"Jo\" [x]:{y}", "0010,0010", "O'Neil \"Jo\" [x]:{y}"}, // JSON's own characters
        {0x00100010, "M\xfcller", "0010,0010", "M\xc3\xbcller"},                     // Latin-1 text becomes UTF-8
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.key);
        DcElemList list;
        list.add(new DcElem(c.tag, c.value));
        const std::string json = DataSetJson(list);
        const auto document = Parse(json);
        // Fatal, because rapidjson's operator[] must not be used for a member that is not there.
        ASSERT_TRUE(document.HasMember(c.key));
        EXPECT_EQ(document[c.key].GetString(), std::string(c.expected));
        EXPECT_EQ(json.find_first_of("\x80\xff"), std::string::npos) << "ASCII only, \\u escapes beyond";
    }
}

// The name's bytes go to python3 as hex, so that no invalid byte passes through the shell: the
// first form becomes 41eda0805a, which Python decodes as five Latin-1 characters and compares with
// the name in the JSON. Opening the file as UTF-8 also makes Python fail on raw invalid bytes. The
// Z ends each form's last \x escape, as it is no hex digit.
TEST(ElemListToJson, InvalidUtf8IsReadAsLatin1AndPython3sJsonReadsTheResult)
{
    // Byte sequences shaped like UTF-8 that UTF-8 forbids, each in a name: the JSON must stay valid and hold the
    // bytes as Latin-1 characters, as every other text that is not UTF-8.
    const char* const forms[] = {
        "A\xed\xa0\x80Z",     // a surrogate (U+D800)
        "A\xe0\x80\xafZ",     // an overlong form of "/" in three bytes
        "A\xf0\x80\x80\xafZ", // an overlong form of "/" in four bytes
        "A\xf4\x90\x80\x80Z", // above U+10FFFF
    };
    testsupport::TempDir folder;
    for (const char* form : forms)
    {
        const std::string name = form;
        SCOPED_TRACE(name);
        DcElemList list;
        list.add(new DcElem(0x00100010, name));
        // An ordinary element beside the name shows that the odd bytes do not spoil the rest of
        // the object.
        list.add(new DcElem(0x00100020, "ID1"));
        const auto path = testsupport::WriteFile(folder / "data_set.json", DataSetJson(list));
        std::string hex;
        for (const char c : name)
        {
            char digits[3];
            // Without the cast, a signed char such as 0xed would be widened to ffffffed and cut to
            // "ff" by the three-byte buffer.
            std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
            hex += digits;
        }
        int status = -1;
        // Standard error is merged in, so that a Python traceback shows up in the failure message.
        const std::string output = testsupport::CommandOutput(
            "python3 -c 'import json, sys; d = json.load(open(sys.argv[1], encoding=\"utf-8\")); "
            "print(d[\"0010,0010\"] == bytes.fromhex(sys.argv[2]).decode(\"latin-1\") and d[\"0010,0020\"] == "
            "\"ID1\")' '" +
                path.string() + "' " + hex + " 2>&1",
            &status);
        EXPECT_EQ(status, 0) << output;
        // The status alone is not enough: a comparison that prints False also exits with 0.
        EXPECT_EQ(output, "True\n");
    }
}

TEST(ElemListToJson, SequencesBulkDataAndTheLastMember)
{
    DcElemList list;
    list.add(new DcElem(0x00080060, "CT"));
    auto* sequence = new DcElemSq(0x00081140); // Referenced Image Sequence
    for (const char* uid : {"1.2.3.1", "1.2.3.2"})
    {
        DcElemSqItem* item = sequence->newItem();
        item->add(new DcElem(0x00081155, uid));
        item->add(new DcElem(0x00280030, "1\\2")); // multiplicity 2 as the item's last member
    }
    list.add(sequence);
    // Both bulk elements come after the sequence, by tag as well as by order of adding. The
    // sequence is therefore the last member written, and a comma left behind for the skipped ones
    // would be a parse error.
    list.add(new DcElem(0x7FE00010, std::string(16, 'x'), DC_VR_OW));
    list.add(new DcElem(0x00091010, std::string(4, 'x'), DC_VR_OB));

    const auto document = Parse(DataSetJson(list));
    EXPECT_FALSE(document.HasMember("7fe0,0010"));
    EXPECT_FALSE(document.HasMember("0009,1010"));
    // The kind and the size are asserted before the items are indexed, as rapidjson requires an
    // array and an index within it.
    ASSERT_TRUE(document["0008,1140"].IsArray());
    ASSERT_EQ(document["0008,1140"].Size(), 2u);
    EXPECT_STREQ(document["0008,1140"][1]["0008,1155"].GetString(), "1.2.3.2");
    EXPECT_STREQ(document["0008,1140"][0]["0028,0030"].GetString(), "1\\\\2");
}

// Numbers arrive in info as text and must leave as JSON numbers: "1234" becomes 1234, "-7" keeps
// its sign, and an empty or malformed text becomes 0. Text members must come back from the reader
// unchanged, with their quotes and backslashes.
TEST(BuildCStoreRequest, MembersInTheirPlaceAndKind)
{
    TestObject object;
    cstore_info_t info;
    info.calledAeTitle = "RURIVE_CT";
    info.rootDirectory = "D:\\Store";
    info.relativeFolder = "2024\\4\\16\\9\\1.2.3";
    info.fileName = "1.2.3.4";
    info.dicomFileSize = "1234";
    info.fileStoreId = "3";
    info.aeTitleId = "12\",\"x\":\"1"; // not a number: sent as 0, never as raw text
    info.companyId = "";
    info.facilityId = "-7";
    const auto document = Parse(BuildCStoreRequest(info, &object.meta, &object.dataSet, "sess\"1"));

    EXPECT_STREQ(document["sessionID"].GetString(), "sess\"1");
    // This and the references below point into document, which has to outlive them.
    const auto& header = document["pacs"]["header"];
    // Only the length of the id is fixed here, not its value.
    EXPECT_EQ(std::string(header["requestid"].GetString()).size(), 36u);
    const auto& info2 = header["requestinfo"];
    EXPECT_STREQ(info2["rootdirectory"].GetString(), "D:\\Store");
    // The folder and the file name are joined with one backslash.
    EXPECT_STREQ(info2["filepath"].GetString(), "2024\\4\\16\\9\\1.2.3\\1.2.3.4");
    EXPECT_EQ(info2["dcmfilesize"].GetInt64(), 1234);
    EXPECT_EQ(info2["filestoreid"].GetInt(), 3);
    EXPECT_EQ(info2["aetitleid"].GetInt(), 0);
    EXPECT_EQ(info2["companyid"].GetInt(), 0);
    EXPECT_EQ(info2["facilityid"].GetInt(), -7);
    // Pasted in as raw text, the aeTitleId above would have closed its string and added a member
    // x.
    EXPECT_FALSE(info2.HasMember("x"));
    const auto& format = document["pacs"]["body"]["file_format"];
    EXPECT_STREQ(format["meta_header"]["0002,0016"].GetString(), "RURIVE_CT");
    EXPECT_STREQ(format["meta_header"]["0002,0001"].GetString(), "1");
    EXPECT_STREQ(format["data_set"]["0008,0080"].GetString(), "St. Mary's \"North\" [A:B]");
}

TEST(FileStore, PathsUnderTheRoot)
{
    struct Case
    {
        const char* root;
        const char* path;
        bool contained;
        const char* folder;
        const char* name;
    } cases[] = {
        {"D:\\Store", "d:/store/2024/a.dcm", true, "\\2024", "a.dcm"},
        {"D:\\Store\\", "D:\\Store\\2024\\a.dcm", true, "2024", "a.dcm"},
        {"D:\\Store\\", "D:\\Store\\a.dcm", true, "", "a.dcm"},
        {"/store", "/store/x/y/b.dcm", true, "\\x\\y", "b.dcm"},
        {"/store", "/storeroom/b.dcm", false, "", ""},
        {"/store", "/other/store/b.dcm", false, "", ""},
        {"", "/anywhere/c.dcm", true, "\\anywhere", "c.dcm"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(PathContains(c.root, c.path), c.contained);
        // The split is only checked for paths under the root.
        if (!c.contained)
            continue;
        std::string folder, name;
        SplitStorePath(c.root, c.path, folder, name);
        EXPECT_EQ(folder, c.folder);
        EXPECT_EQ(name, c.name);
    }
    for (const char* uid : {"1.2.840.10008", "1"})
        EXPECT_TRUE(IsValidUid(uid)) << uid;
    // Refused are empty components, leading and trailing dots, slashes, spaces and anything over
    // 64 characters, here 65 digits. A UID becomes a folder name, so ".." or a separator would
    // change the path.
    for (const std::string& uid : std::vector<std::string>{"", "..", "1.2/3", "1.2\\3", "1.2.3 ", ".1.2", "1.2.",
                                                           "1..2", ".", std::string(65, '1')})
        EXPECT_FALSE(IsValidUid(uid)) << uid;
    // The whole string has to match. 2024\4\16\9\1.2.3 does; 2024\04\16\9\1.2.3 does not, since
    // the second and third numbers take no leading zero. The fourth may be 0.
    EXPECT_TRUE(
        std::regex_match(FileStoreFolder("1.2.3"), std::regex(R"(\d{4}\\[1-9]\d?\\[1-9]\d?\\\d{1,2}\\1\.2\.3)")))
        << FileStoreFolder("1.2.3");
}

namespace
{

// Writes the given bytes, and fails after them when told to.
std::function<bool(std::ostream&)> Writing(const std::string& bytes, bool fails = false)
{
    // The bytes are captured by value, so the function can outlive its arguments. They are written
    // even when it reports failure, which leaves the store with a partial object to discard.
    return [bytes, fails](std::ostream& out)
    {
        out << bytes;
        return !fails;
    };
}

} // namespace

// The steps share one target file, and each relies on the content the step before it left there.
TEST(FileStore, WritesOnceWithItsDigestKeepsOrReplacesAndNeverLeavesHalfAFile)
{
    testsupport::TempDir tmp;
    const std::string root = (tmp / "root").string();
    const char* folder = "2024\\1\\2\\3\\1.2";
    stored_file_t stored;
    // A missing root is refused, whereas missing folders below an existing root are made, as the
    // next write shows.
    EXPECT_FALSE(WriteToFileStore(Writing("new bytes"), root, folder, "1.2.3", true, stored)) << "no root";
    std::filesystem::create_directories(root);
    const auto target = tmp / "root/2024/1/2/3/1.2/1.2.3";
    // Reads the file from disk at each call, as an outside check on the digest the store reports.
    // The first 32 characters of the output are the digest in hex.
    const auto md5sum = [&target]
    { return testsupport::CommandOutput("md5sum < '" + target.string() + "'").substr(0, 32); };

    ASSERT_TRUE(WriteToFileStore(Writing("new bytes"), root, folder, "1.2.3", true, stored));
    EXPECT_EQ(testsupport::ReadFile(target), "new bytes");
    EXPECT_EQ(stored.md5, md5sum());
    EXPECT_EQ(stored.size, 9u);

    // Kept without overwrite: described as it is when it is the same object, refused for another.
    stored = {};
    // stored was cleared, so the digest and size checked next must come from this call, although
    // it replaces nothing.
    ASSERT_TRUE(WriteToFileStore(Writing("new bytes"), root, folder, "1.2.3", false, stored));
    EXPECT_EQ(stored.md5, md5sum());
    EXPECT_EQ(stored.size, 9u);
    EXPECT_FALSE(WriteToFileStore(Writing("newer bytes"), root, folder, "1.2.3", false, stored));
    EXPECT_EQ(testsupport::ReadFile(target), "new bytes");

    // A large object, written past the buffer in pieces of every size.
    std::string large;
    // Round i adds i equal letters, so the length after round n is n(n+1)/2. The loop stops after
    // round 2449 with 3,000,025 bytes. The changing letters and run lengths make lost or misplaced
    // pieces show.
    for (int i = 0; large.size() < 3'000'000; ++i)
        large += std::string(static_cast<std::size_t>(i % 700'000), static_cast<char>('a' + i % 26));
    ASSERT_TRUE(WriteToFileStore(
        [&large](std::ostream& out)
        {
            // Pieces grow as 1, 4, 13, 40 and so on. The first thirteen cover 1,195,735 bytes; the
            // fourteenth would be 2,391,484, and min cuts it to the 1,804,290 that remain.
            for (std::size_t at = 0, piece = 1; at < large.size(); at += piece, piece = piece * 3 + 1)
                out.write(large.data() + at, static_cast<std::streamsize>(std::min(piece, large.size() - at)));
            return true;
        },
        root, folder, "1.2.3", true, stored));
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
    EXPECT_TRUE(testsupport::ReadFile(target) == large);
    EXPECT_EQ(stored.md5, md5sum());
    EXPECT_EQ(stored.size, large.size());

    // A write that fails leaves the object that was there, and nothing beside it.
    ASSERT_TRUE(WriteToFileStore(Writing("newer bytes"), root, folder, "1.2.3", true, stored));
    EXPECT_FALSE(WriteToFileStore(Writing("half an obj", /*fails=*/true), root, folder, "1.2.3", true, stored));
    EXPECT_EQ(testsupport::ReadFile(target), "newer bytes");
    // Counts every entry in the folder: a temporary file left by the failed write would make it 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);
}

// Vantor keeps its own files private, but the file store is read by the archive: what goes there is made as the
// site's umask makes files, whatever the mode of the object's source.
TEST(FileStore, CopiesAreMadeAsTheSiteUmaskMakesFiles)
{
    // With 022, files come out as 0644 and folders as 0755. It is set before KeepNewFilesPrivate,
    // so that it is the site's umask when that call is made.
    const mode_t saved = ::umask(022);
    KeepNewFilesPrivate();
    testsupport::TempDir tmp;
    const auto source = testsupport::WriteFile(tmp / "in.dcm", "bytes");
    // Shows that private modes are in force, without which the 0644 below would prove nothing.
    EXPECT_EQ(std::filesystem::status(source).permissions(), std::filesystem::perms(0600));
    const std::string root = (tmp / "root").string();
    std::filesystem::create_directories(root);
    stored_file_t stored;
    // The result is kept and asserted only after the umask is restored, because a failing
    // ASSERT_TRUE returns at once and would leave the changed umask to later tests.
    const bool copied = WriteToFileStore(Writing("bytes"), root, "2024\\1\\2\\3\\1.2", "1.2.3", true, stored);
    ::umask(saved);
    ASSERT_TRUE(copied);
    EXPECT_EQ(std::filesystem::status(tmp / "root/2024/1/2/3/1.2/1.2.3").permissions(), std::filesystem::perms(0644));
    // Checks the first and the last folder the store made; the root was made by the test itself,
    // so its mode is not compared.
    for (const char* folder : {"root/2024", "root/2024/1/2/3/1.2"})
        EXPECT_EQ(std::filesystem::status(tmp / folder).permissions(), std::filesystem::perms(0755)) << folder;
}
