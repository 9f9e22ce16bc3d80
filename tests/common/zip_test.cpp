/*
 * Checks reading of zip archives through the C-style handle calls, the name, attribute and
 * timestamp helpers, and the byte source underneath. The archive tests share one temporary
 * directory, filled once per suite by a Python script, and compare what the reader returns with
 * the plain bytes the script wrote beside the archives. They open an archive by path or from
 * memory, then list it, read an entry whole or draw it out in pieces, and check the result code
 * along with the data. The helper and source tests need no fixture and run on literal tables or on
 * bytes they generate.
 */
#include "common/ZipArchive.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/ZipItemInfo.h"
#include "common/ZipSource.h"
#include "tests/support/TempDir.h"

using namespace brelam::kova;

namespace
{

// The archives are written at test time by python's zipfile (tests/common/zip_fixtures.py), beside the bytes of
// every entry and where each entry's data lie.
class ZipArchive : public testing::Test
{
public:
    // Runs once before the first test of the suite, so the tests share the generated files. The
    // directory has to exist before the command line can name it.
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<testsupport::TempDir>();
        const std::string command =
            std::string("python3 ") + VANTOR_SOURCE_DIR + "/tests/common/zip_fixtures.py " + s_dir->path().string();
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        // DOS times are local times: a zone without summer time makes the expected values plain.
        const char* zone = std::getenv("TZ");
        // The value is copied into a string because setenv below may invalidate the pointer that
        // getenv returned.
        s_savedZone = zone ? zone : "";
        s_hadZone = zone != nullptr;
        // EST5 is UTC minus five hours with no daylight rule. The C library takes up the change
        // when tzset runs.
        setenv("TZ", "EST5", 1);
        tzset();
    }

    // Puts the process time zone back as it was, since later suites run in the same process. A
    // variable that was unset is removed again, not left empty, because the two can mean different
    // zones.
    static void TearDownTestSuite()
    {
        if (s_hadZone)
            setenv("TZ", s_savedZone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        s_dir.reset();
    }

protected:
    static std::string Path(const std::string& name) { return (*s_dir / name).string(); }
    static std::string Bytes(const std::string& name) { return testsupport::ReadFile(*s_dir / name); }
    // The script stores entry contents under the archive name plus the index, so entry 2 of
    // mixed.zip is compared with mixed.zip.2.
    static std::string Expected(const std::string& archive, int index)
    {
        return Bytes(archive + "." + std::to_string(index));
    }

    // Offset of entry index's data in the archive.
    static std::size_t DataOffset(const std::string& archive, int index)
    {
        // The layout file is whitespace-separated triples of entry, offset and size. The scan
        // stops at the wanted entry; running out of triples records a failure and yields 0.
        std::istringstream layout(Bytes(archive + ".layout"));
        int entry = 0;
        std::size_t offset = 0, size = 0;
        while (layout >> entry >> offset >> size)
            if (entry == index)
                return offset;
        ADD_FAILURE() << "no entry " << index << " in " << archive;
        return 0;
    }

    // Returns whatever ReadZipItem left in the vector, so a failed read is seen as an empty
    // string. The code comes back through the pointer and is checked in a statement of its own,
    // after the call has surely finished.
    static std::string ReadAll(zip_archive_t* zip, int index, unsigned* result)
    {
        std::vector<unsigned char> data;
        *result = ReadZipItem(zip, index, data);
        return std::string(data.begin(), data.end());
    }

    // The entry read piece by piece with a buffer of the given size: the bytes and the last result.
    static std::string ReadInPieces(zip_archive_t* zip, int index, std::size_t piece, unsigned* result)
    {
        std::string all;
        std::vector<char> buffer(piece);
        // The cap ends the loop if the reader were to answer ZipMore for ever. At one byte per
        // call it also limits the entry to ten million bytes.
        for (int calls = 0; calls < 10'000'000; ++calls)
        {
            std::size_t produced = 0;
            *result = UnzipItemToBuffer(zip, index, buffer.data(), buffer.size(), &produced);
            // Appended before the result is looked at, because the final call can carry data too,
            // even when it reports an error.
            all.append(buffer.data(), produced);
            if (*result != ZipMore)
                break;
            // ZipMore promises a completely filled buffer; only the final call may produce less.
            EXPECT_EQ(produced, piece);
        }
        return all;
    }

    // Files that tests write here stay until the suite ends, so each test picks names that do not
    // clash with the generated ones.
    static std::unique_ptr<testsupport::TempDir> s_dir;
    static std::string s_savedZone;
    // Kept apart from the saved value, which is empty both for an unset variable and for one set
    // to nothing.
    static bool s_hadZone;
};

std::unique_ptr<testsupport::TempDir> ZipArchive::s_dir;
std::string ZipArchive::s_savedZone;
bool ZipArchive::s_hadZone = false;

unique_zip_archive_t OpenInMemory(const std::string& bytes)
{
    // Hands over a pointer into the string, so callers keep the bytes in a named variable that
    // outlives the archive.
    return unique_zip_archive_t(OpenZipArchiveInMemory(bytes.data(), bytes.size()));
}

constexpr std::uint64_t FileTime(std::int64_t unixTime)
{
    // Moves the epoch from 1970 to 1601, 11644473600 seconds earlier, and scales seconds to units
    // of 100 nanoseconds. FileTime(0) is therefore 116444736000000000.
    return (unixTime + 11644473600) * 10000000ull;
}

} // namespace

TEST_F(ZipArchive, ListsEntriesWithNamesSizesAttributesAndTimes)
{
    unique_zip_archive_t zip(OpenZipArchive(Path("mixed.zip")));
    ASSERT_TRUE(zip);
    zip_item_t item;
    // Index -1 asks about the archive as a whole, and the entry count comes back in the index
    // field.
    ASSERT_EQ(GetZipArchiveItem(zip.get(), -1, item), ZipOk);
    EXPECT_EQ(item.index, 6);

    // 2020-01-02 03:04:06 in EST is 08:04:06 UTC.
    const std::uint64_t dosTime = FileTime(1577952246);
    // Rows stand in archive order, since the loop below uses the row number as the entry index.
    const struct
    {
        const char* name;
        std::uint32_t attributes;
        std::uint64_t lastWrite, lastAccess;
    } expected[] = {
        {"DICOM/IMG0001.dcm", ZipAttributeReadOnly | ZipAttributeArchive, dosTime, dosTime}, // made on MS-DOS
        {"DICOM/IMG0002.dcm", ZipAttributeReadOnly | ZipAttributeArchive, FileTime(1600000000),
         FileTime(1600000100)}, // Unix r--r--r--, with an extended timestamp
        {"DICOM/report.txt", ZipAttributeArchive, dosTime, dosTime},
        {"empty.dcm", ZipAttributeArchive, dosTime, dosTime},
        {"DICOM/SUB/", ZipAttributeDirectory | ZipAttributeArchive, dosTime, dosTime},
        {"hidden.sys", ZipAttributeHidden | ZipAttributeSystem | ZipAttributeArchive, dosTime, dosTime}, // NTFS
    };
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(i);
        ASSERT_EQ(GetZipArchiveItem(zip.get(), i, item), ZipOk);
        EXPECT_EQ(item.index, i);
        EXPECT_EQ(item.name, expected[i].name);
        EXPECT_EQ(item.attributes, expected[i].attributes);
        EXPECT_EQ(item.lastWriteTime, expected[i].lastWrite);
        EXPECT_EQ(item.lastAccessTime, expected[i].lastAccess);
        // Creation stays at the DOS time even for entry 1, whose other two times come from its
        // extended timestamp.
        EXPECT_EQ(item.creationTime, dosTime);
        EXPECT_EQ(item.uncompressedSize, Expected("mixed.zip", i).size());
    }
    ASSERT_EQ(GetZipArchiveItem(zip.get(), 1, item), ZipOk);
    EXPECT_EQ(item.compressedSize, 300095u);
}

TEST_F(ZipArchive, ReadsStoredAndDeflatedEntries)
{
    // streamed.zip was written to an output without seeking: sizes and CRC follow each entry's data.
    for (const auto& [archive, count] : {std::pair<std::string, int>{"mixed.zip", 6}, {"streamed.zip", 3}})
    {
        unique_zip_archive_t zip(OpenZipArchive(Path(archive)));
        ASSERT_TRUE(zip) << archive;
        for (int i = 0; i < count; ++i)
        {
            unsigned result = 0;
            EXPECT_EQ(ReadAll(zip.get(), i, &result), Expected(archive, i)) << archive << " " << i;
            EXPECT_EQ(result, ZipOk) << archive << " " << i;
            // The last result must also be reset by success, not merely set by failures.
            EXPECT_EQ(GetLastZipResult(), ZipOk);
        }
    }
}

TEST_F(ZipArchive, ReadsInPiecesOfAnySize)
{
    unique_zip_archive_t zip(OpenZipArchive(Path("mixed.zip")));
    ASSERT_TRUE(zip);
    for (int index : {0, 1, 2})
    {
        const std::string expected = Expected("mixed.zip", index);
        // The sizes cover a single byte, a length that aligns with nothing, a power of two, and
        // the three cases around the end: one byte left over, an exact fit and a buffer with room
        // to spare.
        for (std::size_t piece : {std::size_t(1), std::size_t(4093), std::size_t(0x4000), expected.size() - 1,
                                  expected.size(), expected.size() + 100})
        {
            if (piece == 1 && index != 2)
                continue; // one byte at a time once, over the largest deflated entry, is enough
            unsigned result = 0;
            EXPECT_EQ(ReadInPieces(zip.get(), index, piece, &result), expected) << index << " by " << piece;
            EXPECT_EQ(result, ZipOk) << index << " by " << piece;
        }
    }

    // A buffer one byte short: ZipMore, then the last byte.
    const std::string expected = Expected("mixed.zip", 2);
    std::vector<char> buffer(expected.size());
    std::size_t produced = 0;
    EXPECT_EQ(UnzipItemToBuffer(zip.get(), 2, buffer.data(), buffer.size() - 1, &produced), ZipMore);
    EXPECT_EQ(produced, expected.size() - 1);
    // The pointer argument is computed from the old count before the call overwrites it. The call
    // that delivers the last byte already answers ZipOk, so no extra empty call is needed to learn
    // that the entry is finished.
    EXPECT_EQ(UnzipItemToBuffer(zip.get(), 2, buffer.data() + produced, 1, &produced), ZipOk);
    EXPECT_EQ(produced, 1u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), expected);
}

TEST_F(ZipArchive, ListingBetweenPiecesKeepsTheEntryGoing)
{
    unique_zip_archive_t zip(OpenZipArchive(Path("mixed.zip")));
    ASSERT_TRUE(zip);
    const std::string expected = Expected("mixed.zip", 1);
    std::vector<char> buffer(1000);
    std::size_t produced = 0;
    // Leaves entry 1 stopped after 1000 bytes, with the position held by the archive handle.
    ASSERT_EQ(UnzipItemToBuffer(zip.get(), 1, buffer.data(), buffer.size(), &produced), ZipMore);
    zip_item_t item;
    ASSERT_EQ(GetZipArchiveItem(zip.get(), 5, item), ZipOk);
    ASSERT_EQ(GetZipArchiveItem(zip.get(), 0, item), ZipOk);
    unsigned result = 0;
    // The joined string matches only if reading resumes at byte 1000. A restart would repeat the
    // first piece, and a position disturbed by the two listings would give other bytes.
    EXPECT_EQ(std::string(buffer.data(), produced) + ReadInPieces(zip.get(), 1, 70000, &result), expected);
    EXPECT_EQ(result, ZipOk);

    // Another entry abandons the one in progress; asking again starts it from its beginning.
    ASSERT_EQ(UnzipItemToBuffer(zip.get(), 1, buffer.data(), buffer.size(), &produced), ZipMore);
    EXPECT_EQ(ReadAll(zip.get(), 0, &result), Expected("mixed.zip", 0));
    EXPECT_EQ(ReadInPieces(zip.get(), 1, 70000, &result), expected);
    EXPECT_EQ(result, ZipOk);
}

TEST_F(ZipArchive, SkipsASelfExtractingStub)
{
    // The prefix is 5002 bytes long, while the offsets recorded inside the archive still count
    // from its own start. The reader has to find that shift and add it to reach the entries.
    const std::string withStub = "MZ" + std::string(5000, '\x90') + Bytes("mixed.zip");
    const auto path = testsupport::WriteFile(*s_dir / "stub.exe", withStub);
    unique_zip_archive_t zip(OpenZipArchive(path.string()));
    ASSERT_TRUE(zip);
    for (int i = 0; i < 6; ++i)
    {
        unsigned result = 0;
        EXPECT_EQ(ReadAll(zip.get(), i, &result), Expected("mixed.zip", i)) << i;
        EXPECT_EQ(result, ZipOk) << i;
    }
}

TEST_F(ZipArchive, ReadsEntriesEncryptedUnderTheEmptyPassword)
{
    unique_zip_archive_t zip(OpenZipArchive(Path("encrypted.zip")));
    ASSERT_TRUE(zip);
    unsigned result = 0;
    EXPECT_EQ(ReadAll(zip.get(), 0, &result), Expected("encrypted.zip", 0));
    EXPECT_EQ(result, ZipOk);
    EXPECT_EQ(ReadAll(zip.get(), 1, &result), Expected("encrypted.zip", 1));
    EXPECT_EQ(result, ZipOk);
    // Encrypted under another password: the check byte does not fit.
    EXPECT_EQ(ReadAll(zip.get(), 2, &result), "");
    EXPECT_EQ(result, ZipPassword);
    char byte;
    // The piecewise call must refuse the entry too, with the same code, and leave it as the last
    // result.
    EXPECT_EQ(UnzipItemToBuffer(zip.get(), 2, &byte, 1), ZipPassword);
    EXPECT_EQ(GetLastZipResult(), ZipPassword);
}

TEST_F(ZipArchive, DamagedEntriesAreNeverGoodData)
{
    std::string damaged = Bytes("mixed.zip");
    // A flipped bit keeps all lengths intact, so decoding runs to the end and the checksum alone
    // can tell. In 0xFF below, the lowest bit marks a final block and the next two give type 3,
    // which deflate reserves, so that entry fails in decoding with ZipInflate instead.
    damaged[DataOffset("mixed.zip", 0) + 1500] ^= 0x01;   // stored: the CRC no longer fits
    damaged[DataOffset("mixed.zip", 1) + 150000] ^= 0x40; // deflated as stored blocks: CRC again
    damaged[DataOffset("mixed.zip", 2)] = '\xFF';         // a reserved deflate block type
    unique_zip_archive_t zip = OpenInMemory(damaged);
    ASSERT_TRUE(zip);

    unsigned result = 0;
    // A whole read checks the CRC before returning, so it can withhold the data. The piecewise
    // read below learns of the mismatch only after the bytes have gone out, so its callers must
    // not rely on the pieces until the final result is ZipOk.
    EXPECT_EQ(ReadAll(zip.get(), 0, &result), "");
    EXPECT_EQ(result, ZipRead);
    EXPECT_EQ(ReadInPieces(zip.get(), 0, 3000, &result).size(), 3000u); // handed out, but the result says bad
    EXPECT_EQ(result, ZipRead);
    EXPECT_EQ(ReadAll(zip.get(), 1, &result), "");
    EXPECT_EQ(result, ZipRead);
    EXPECT_EQ(ReadAll(zip.get(), 2, &result), "");
    EXPECT_EQ(result, ZipInflate);
    // The undamaged entries still read.
    EXPECT_EQ(ReadAll(zip.get(), 5, &result), Expected("mixed.zip", 5));
    EXPECT_EQ(result, ZipOk);
}

TEST_F(ZipArchive, SizesThatLieAreReadErrors)
{
    unique_zip_archive_t zip(OpenZipArchive(Path("lying.zip")));
    ASSERT_TRUE(zip);
    zip_item_t item;
    ASSERT_EQ(GetZipArchiveItem(zip.get(), 0, item), ZipOk);
    // Listing reports the claimed size as it stands; only reading tests it against the data.
    EXPECT_EQ(item.uncompressedSize, 0xFFFFFFF0u);
    unsigned result = 0;
    EXPECT_EQ(ReadAll(zip.get(), 0, &result), ""); // refused before anything is allocated
    EXPECT_EQ(result, ZipRead);
    std::vector<unsigned char> data;
    EXPECT_EQ(ReadZipItem(zip.get(), 1, data, 100), ZipRead); // more than the caller's cap
    EXPECT_EQ(ReadAll(zip.get(), 1, &result), "");
    EXPECT_EQ(result, ZipRead);
    EXPECT_EQ(ReadAll(zip.get(), 2, &result), "");
    EXPECT_EQ(result, ZipRead);
    // 136 stored bytes that claim a gigabyte: refused, having held memory for what was there, not for the claim.
    ASSERT_EQ(GetZipArchiveItem(zip.get(), 3, item), ZipOk);
    EXPECT_EQ(item.uncompressedSize, 1000000000u);
    EXPECT_EQ(ReadZipItem(zip.get(), 3, data), ZipRead);
    EXPECT_TRUE(data.empty());
    // Capacity is checked as well as emptiness, because a cleared vector keeps its memory. The
    // limit is 1 MiB, far under the claimed 1000000000 bytes.
    EXPECT_LT(data.capacity(), std::size_t(1) << 20);
}

TEST_F(ZipArchive, TruncatedOrForeignFilesDoNotOpen)
{
    const std::string whole = Bytes("mixed.zip");
    // The cuts range from nothing at all to the loss of the last 22 bytes, the length of an end
    // record without a comment. Without that record the directory of entries cannot be located.
    for (std::size_t length : {std::size_t(0), std::size_t(10), whole.size() / 2, whole.size() - 30, whole.size() - 22})
    {
        const std::string cut = whole.substr(0, length);
        EXPECT_EQ(OpenInMemory(cut), nullptr) << length;
        EXPECT_EQ(GetLastZipResult(), ZipNoFile);
        const auto path = testsupport::WriteFile(*s_dir / "cut.zip", cut);
        EXPECT_EQ(OpenZipArchive(path.string()), nullptr) << length;
    }
    EXPECT_EQ(OpenZipArchive(testsupport::WriteFile(*s_dir / "text.zip", "not an archive").string()), nullptr);
    EXPECT_EQ(OpenZipArchive(Path("missing.zip")), nullptr);
    EXPECT_EQ(OpenZipArchive(s_dir->path().string()), nullptr);
    const std::string fifo = Path("fifo.zip");
    // Opening a FIFO for reading normally blocks until something opens it for writing, so a reader
    // that did not check the file type first would hang here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(OpenZipArchive(fifo), nullptr); // refused at once, never waits for a writer
    EXPECT_EQ(GetLastZipResult(), ZipNoFile);
}

TEST_F(ZipArchive, BadArgumentsGiveZipArgs)
{
    zip_item_t item;
    char byte;
    EXPECT_EQ(GetZipArchiveItem(nullptr, 0, item), ZipArgs);
    EXPECT_EQ(UnzipItemToBuffer(nullptr, 0, &byte, 1), ZipArgs);
    EXPECT_EQ(CloseZipArchive(nullptr), ZipArgs);
    // The last result is available even though no archive was involved in these calls, so it does
    // not live in a handle.
    EXPECT_EQ(GetLastZipResult(), ZipArgs);

    unique_zip_archive_t zip(OpenZipArchive(Path("mixed.zip")));
    ASSERT_TRUE(zip);
    // -1 is left out because it is the valid request for the archive itself. 6 is the first index
    // past the six entries.
    for (int index : {-2, 6, 7, 1 << 30})
    {
        EXPECT_EQ(GetZipArchiveItem(zip.get(), index, item), ZipArgs) << index;
        EXPECT_EQ(UnzipItemToBuffer(zip.get(), index, &byte, 1), ZipArgs) << index;
    }
    EXPECT_EQ(UnzipItemToBuffer(zip.get(), 0, nullptr, 10), ZipArgs);
    // Released from the smart pointer so that the archive is closed once, here, where the returned
    // code can be checked.
    EXPECT_EQ(CloseZipArchive(zip.release()), ZipOk);
}

TEST_F(ZipArchive, ReportsNamesCleaned)
{
    unique_zip_archive_t zip(OpenZipArchive(Path("names.zip")));
    ASSERT_TRUE(zip);
    // The same results as the first five rows of the name table further down, here obtained
    // through a real archive listing.
    const char* expected[] = {"x\\y.dcm", "a/b", "b", "etc/a", "../b"};
    for (int i = 0; i < 5; ++i)
    {
        zip_item_t item;
        ASSERT_EQ(GetZipArchiveItem(zip.get(), i, item), ZipOk);
        EXPECT_EQ(item.name, expected[i]) << Expected("names.zip", i);
    }
}

TEST(ZipArchive_Names, CleansDrivesSlashesAndParentSteps)
{
    // Leading drives and slashes go, repeatedly if needed: C:/D:\e loses both drives and becomes
    // e. A parent step between two separators, of either kind, takes everything before it along,
    // so a\..\b becomes b. In a/../../b the first cut leaves ../b, whose dots have no separator in
    // front, so they stay, as does a bare "..". Backslashes that remain are not converted.
    const struct
    {
        const char* name;
        const char* cleaned;
    } cases[] = {
        {"C:\\x\\y.dcm", "x\\y.dcm"},
        {"/a/b", "a/b"},
        {"a\\..\\b", "b"},
        {"../../etc/a", "etc/a"}, // up to the first "/../"
        {"a/../../b", "../b"},    // no listed step remains after the first
        {"\\\\server\\share\\f", "server\\share\\f"},
        {"C:/D:\\e", "e"},
        {"x/..\\y/..\\z", "z"},
        {"a\\../b", "b"},
        {"plain.dcm", "plain.dcm"},
        {"..", ".."},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CleanZipItemName(c.name), c.cleaned) << c.name;
}

TEST(ZipArchive_Fields, AttributesByTheSystemThatMadeTheEntry)
{
    // The high byte of versionMadeBy names the system, so 0x0314 is Unix. There the mode sits in
    // the upper 16 bits of the external field. The last row has mode 0: no owner write bit gives
    // read-only 0x01, archive 0x20 is added, and the directory bit in the low byte is ignored,
    // making 0x21.
    const struct
    {
        std::uint32_t versionMadeBy, external, attributes;
    } cases[] = {
        {0x0014, 0x37 | 0x80, 0x37},            // MS-DOS: the low byte, the listed bits only
        {0x0B14, 0x21, 0x21},                   // NTFS
        {0x0714, 0x10, 0x10},                   // Macintosh
        {0x0E14, 0x02, 0x02},                   // VFAT
        {0x0314, 0100644u << 16, 0x20},         // Unix, owner may write
        {0x0314, 0100444u << 16, 0x21},         // Unix, read-only
        {0x0314, (040755u << 16) | 0x10, 0x30}, // Unix directory
        {0x0314, 0x37, 0x21},                   // Unix: the low byte means nothing
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZipItemAttributes(c.versionMadeBy, c.external), c.attributes) << std::hex << c.versionMadeBy;
}

TEST(ZipArchive_Fields, ExtendedTimestampsReplaceTheTimesTheyAnnounce)
{
    // Another block first, then "UT" with last write (bit 0) and creation (bit 2).
    const unsigned char extra[] = {0x0A, 0x00, 0x02, 0x00, 0xAA, 0xBB, 'U',  'T',  0x09, 0x00,
                                   0x05, 0x00, 0xF1, 0x53, 0x65, 0x80, 0x51, 0x01, 0x00};
    // All three times start at 7, so a field that was left alone can be told from one that was
    // written.
    zip_item_t item;
    item.lastWriteTime = item.lastAccessTime = item.creationTime = 7;
    ApplyExtendedTimestamp(extra, sizeof extra, item);
    // Numbers are little-endian: 00 F1 53 65 reads as 0x6553F100. The block length 9 is one flag
    // byte plus two four-byte times, and flags 0x05 announce the first and third time, so the
    // access time keeps its 7.
    EXPECT_EQ(item.lastWriteTime, FileTime(0x6553F100));
    EXPECT_EQ(item.lastAccessTime, 7u);
    EXPECT_EQ(item.creationTime, FileTime(0x00015180));

    // A block that claims more than the field holds, and a "UT" block cut short, change nothing.
    for (std::size_t size : {std::size_t(5), std::size_t(12), sizeof extra - 1})
    {
        // Size 5 leaves one byte of the two the first block claims, 12 leaves two of the nine in
        // the "UT" block, and 18 drops only the last byte of the creation time.
        zip_item_t untouched;
        untouched.lastWriteTime = untouched.creationTime = 7;
        ApplyExtendedTimestamp(extra, size, untouched);
        EXPECT_EQ(untouched.creationTime, 7u) << size;
    }
}

TEST(ZipArchive_Source, FileReadsAtAnyOffsetGiveTheFileBytes)
{
    // Forward, backward and large reads, reads across the end and past it, in a mixed order.
    testsupport::TempDir dir;
    std::string bytes(300000, '\0');
    // Neighbouring bytes differ in this pattern, so a read that starts one byte off is noticed.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7919) >> 3);
    const auto path = testsupport::WriteFile(dir / "bytes.bin", bytes);
    std::unique_ptr<ZipSource> source = ZipSource::OpenFile(path.string());
    ASSERT_TRUE(source);
    EXPECT_EQ(source->Size(), bytes.size());

    // A fixed seed gives the same sequence of reads on each run, so a failure can be repeated.
    std::mt19937 generator(5);
    std::vector<char> buffer(70000);
    for (int i = 0; i < 5000; ++i)
    {
        // Offsets reach up to 99 bytes beyond the end. Counts are mostly below 64, with a large
        // one of up to 69999 every tenth time, and zero is possible.
        const std::uint64_t offset = generator() % (bytes.size() + 100);
        const std::size_t count = (i % 10 == 0) ? generator() % buffer.size() : generator() % 64;
        const std::size_t got = source->ReadAt(offset, buffer.data(), count);
        // A read over the end is shortened, not refused: offset 299990 with count 64 gives 10
        // bytes, and an offset at or past the end gives 0.
        const std::size_t expected = offset >= bytes.size() ? 0 : std::min<std::size_t>(count, bytes.size() - offset);
        ASSERT_EQ(got, expected) << offset << " " << count;
        // The offset is clamped because substr throws when the position lies beyond the string's
        // size.
        ASSERT_EQ(std::string(buffer.data(), got), bytes.substr(std::min<std::size_t>(offset, bytes.size()), got));
    }
    // A directory can be opened on some systems but not read as a file, so the source has to
    // refuse it when opening.
    EXPECT_EQ(ZipSource::OpenFile(dir.path().string()), nullptr);
}
