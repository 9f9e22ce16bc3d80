/*
 * Tests the log from both ends: the process log through InitLog, LogMessage and LogFormat, and
 * separate CKovaLogFile objects that need only a basePath before Write. Write sends text to
 * standard output and to the file, which it opens when needed, rotates by size and creates again
 * if it has vanished. The helpers split text into lines and strip the frame with the ids and time,
 * so that messages can be compared exactly. The last test covers LogErrorCapture, which picks the
 * first error out of the lines logged while it exists.
 */
#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "tests/support/TempDir.h"

using namespace brelam::kova;
namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace
{

// Two bracketed numbers that may be padded with spaces, then a time with milliseconds, then the
// message as group 1. The dot does not match a newline, so a match is exactly one line.
const std::regex LinePattern(R"(\[\d+ *\]\[\d+ *\]\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] (.*)\n)");

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline removes the newline and the next line puts it back, because LinePattern requires
    // one. A last line without a newline gets one as well.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line + "\n");
    return lines;
}

std::string MessageOf(const std::string& line)
{
    std::smatch match;
    // A line that does not fit comes back marked, so the comparison in the test fails and shows
    // the line itself.
    return std::regex_match(line, match, LinePattern) ? match[1].str() : "<malformed: " + line + ">";
}

std::vector<fs::path> RotatedFiles(const fs::path& folder)
{
    std::vector<fs::path> rotated;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("Vantor-", 0) == 0)
            rotated.push_back(entry.path());
    return rotated;
}

void FillTo(const fs::path& file, std::uintmax_t size)
{
    // resize_file needs an existing file, so an empty one is made first. Growing it then gives the
    // wanted size without writing megabytes.
    std::ofstream(file, std::ios::binary | std::ios::trunc).close();
    fs::resize_file(file, size);
}

} // namespace

// The process log can be initialised once, so its whole life is one test.
TEST(KovaLog, ProcessLogFromBeforeInitToWrittenLines)
{
    TempDir tmp;

    testing::internal::CaptureStdout();
    LogMessage("INFO: before init %d", 1);
    LogFormat(boost::format("INFO: formatted before init %s") % "x");
    const std::string before = testing::internal::GetCapturedStdout();
    ASSERT_EQ(Lines(before).size(), 1u) << "only LogFormat reaches standard output before InitLog";
    EXPECT_EQ(MessageOf(before), "INFO: formatted before init x");

    const fs::path logPath = tmp / "a/log/Vantor.log";
    testing::internal::CaptureStdout();
    InitLog(logPath.c_str(), "Vantor %s %n starting"); // a first message is text, never a format
    InitLog((tmp / "other/Other.log").c_str(), "second init");
    // A level with no text after it produces no line, which is why the expected list below starts
    // its entries after the first message with "kept 2".
    LogMessage("DEBUG:");
    LogMessage("DEBUG: kept %d", 2);
    // The newline at the end is not doubled: this message and the next one, which has none, both
    // become one line.
    LogMessage("WARN: ends in newline\n");
    LogMessage("ERROR: no newline");
    LogFormat(boost::format("INFO: %s=%d") % "count" % 3);
    const std::string after = testing::internal::GetCapturedStdout();

    // InitLog was given a name ending in .log, but basePath is kept without it.
    EXPECT_EQ(TheLogFile().basePath, (tmp / "a/log/Vantor").string());
    EXPECT_FALSE(fs::exists(tmp / "other")) << "a second InitLog changes nothing";
    const std::string fileText = ReadFile(logPath);
    EXPECT_EQ(fileText, after) << "standard output and the file get the same lines";

    std::vector<std::string> messages;
    for (const auto& line : Lines(fileText))
        messages.push_back(MessageOf(line));
    const std::vector<std::string> expected = {"Vantor %s %n starting", "DEBUG: kept 2", "WARN: ends in newline",
                                               "ERROR: no newline", "INFO: count=3"};
    EXPECT_EQ(messages, expected);
}

TEST(KovaLog, RotatesAtFourMebibytesIntoTimestampedFile)
{
    TempDir tmp;
    CKovaLogFile log;
    log.basePath = (tmp / "Vantor").string();
    const fs::path current = tmp / "Vantor.log";

    // One byte under the limit, 4194303. The size before the write decides: this line takes the
    // file past 4194304, and still nothing is rotated.
    FillTo(current, 0x400000 - 1);
    log.Write("below the limit\n");
    EXPECT_TRUE(RotatedFiles(tmp.path()).empty());

    // Lets go of the open file before it is rebuilt on disk, so that the next Write has to open it
    // again.
    log.file.reset();
    FillTo(current, 0x400000);
    log.Write("first after rotation\n");
    auto rotated = RotatedFiles(tmp.path());
    ASSERT_EQ(rotated.size(), 1u);
    EXPECT_TRUE(std::regex_match(rotated[0].filename().string(), std::regex(R"(Vantor-\d{8}T\d{6}\.log)")))
        << rotated[0];
    // The full file was moved aside before the write, so it keeps its exact size and the new line
    // stands alone in the current file.
    EXPECT_EQ(fs::file_size(rotated[0]), 0x400000u);
    EXPECT_EQ(ReadFile(current), "first after rotation\n");

    // A second rotation within the same second must not replace the first rotated file.
    log.file.reset();
    FillTo(current, 0x400001);
    log.Write("second after rotation\n");
    rotated = RotatedFiles(tmp.path());
    ASSERT_EQ(rotated.size(), 2u);
    // Directory order is unspecified, so both files are held to the smaller of the two sizes.
    for (const auto& file : rotated)
        EXPECT_GE(fs::file_size(file), 0x400000u) << file;
    EXPECT_EQ(ReadFile(current), "second after rotation\n");
}

TEST(KovaLog, FileDeletedWhileOpenIsCreatedAgain)
{
    TempDir tmp;
    CKovaLogFile log;
    log.basePath = (tmp / "Vantor").string();
    log.Write("one\n");
    // On POSIX systems an open file survives its removal, so writing on through the old handle
    // would succeed and lose the text. Write has to notice that the path is gone.
    fs::remove(tmp / "Vantor.log");
    log.Write("two\n");
    EXPECT_EQ(ReadFile(tmp / "Vantor.log"), "two\n");

    // Here the open file lives on under another name. The next line must go to a new Vantor.log
    // and not follow the moved one.
    fs::rename(tmp / "Vantor.log", tmp / "moved.log");
    log.Write("three\n");
    EXPECT_EQ(ReadFile(tmp / "Vantor.log"), "three\n");
    EXPECT_EQ(ReadFile(tmp / "moved.log"), "two\n");
}

TEST(KovaLog, UnwritableFolderStillReachesStandardOutput)
{
    TempDir tmp;
    CKovaLogFile log;
    log.basePath = (tmp / "missing/folder/Vantor").string();
    testing::internal::CaptureStdout();
    log.Write("still shown\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "still shown\n");
    // The file could not be opened, so the pointer stays empty while the text has still been
    // shown.
    EXPECT_FALSE(log.file);
}

TEST(KovaLog, ConcurrentWritersNeverMixLines)
{
    TempDir tmp;
    CKovaLogFile log;
    log.basePath = (tmp / "Vantor").string();
    constexpr int linesPerThread = 500;
    const std::string a(300, 'a');
    const std::string b(300, 'b');

    // Keeps the thousand lines out of the test's own output; the check reads the file instead.
    testing::internal::CaptureStdout();
    std::thread first(
        [&]
        {
            for (int i = 0; i < linesPerThread; ++i)
                log.Write(a + "\n");
        });
    std::thread second(
        [&]
        {
            for (int i = 0; i < linesPerThread; ++i)
                log.Write(b + "\n");
        });
    first.join();
    second.join();
    testing::internal::GetCapturedStdout();

    const auto lines = Lines(ReadFile(tmp / "Vantor.log"));
    ASSERT_EQ(lines.size(), 2u * linesPerThread);
    // Each thread writes 300 copies of a single letter, so a line cut short or holding both
    // letters equals neither text.
    for (const auto& line : lines)
        ASSERT_TRUE(line == a + "\n" || line == b + "\n") << line;
}

// A failure line names what a step's first error said, without the frame of the line or an exception's source.
TEST(KovaLog, ErrorCaptureKeepsTheFirstErrorOfItsThreadInWords)
{
    LogErrorCapture outer;
    {
        LogErrorCapture errors;
        LogMessage("INFO: not an error");
        try
        {
            // This is logged as "ERROR: Exception: [... (at file:line)]". Text() gives only the
            // words, without the level, the brackets or the position.
            KOVA_THROW("Could not insert/acquire study");
        }
        catch (...)
        {
            LogCurrentException();
        }
        LogMessage("ERROR: a later error");
        EXPECT_EQ(errors.Text(), "Could not insert/acquire study");
        std::thread([] { LogMessage("ERROR: another thread's error"); }).join();
        EXPECT_EQ(errors.Text(), "Could not insert/acquire study");
    }
    EXPECT_EQ(outer.Text(), "") << "the inner capture took the lines";
    // The brackets here belong to the message and stay; only the level is removed, and the text
    // ends at the first newline.
    LogMessage("ERROR: [/data/a.dcm] is not a complete DICOM object\nsecond line");
    EXPECT_EQ(outer.Text(), "[/data/a.dcm] is not a complete DICOM object");

    // Words that end in a position of their own keep it: only the thrower's position is left out.
    LogErrorCapture own;
    try
    {
        throw std::runtime_error("short read (at byte 5)");
    }
    catch (...)
    {
        LogCurrentException();
    }
    EXPECT_EQ(own.Text(), "short read (at byte 5)");
}
