/*
 * Writes and reads path lists in temporary folders, checking the text on disk as well as the
 * parsed result. A list is plain text with one path on each line. Writing settles the ending of
 * the file name first; reading appends to the caller's vector, and both report success through
 * their return value.
 */
#include <gtest/gtest.h>

#include "common/FileList.h"
#include "tests/support/TempDir.h"

using namespace brelam::kova;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

TEST(FileList, SaveNameGetsExactlyOneExtension)
{
    EXPECT_EQ(FileListSaveName("/l/failed.fti"), "/l/failed.fti");
    EXPECT_EQ(FileListSaveName("/l/failed"), "/l/failed.fti");
    EXPECT_EQ(FileListSaveName("/l/test"), "/l/test.fti");
    EXPECT_EQ(FileListSaveName("/l/list.FTI"), "/l/list.FTI.fti") << "the ending is compared as written";
}

TEST(FileList, WrittenListReadsBackInOrder)
{
    TempDir tmp;
    const std::vector<std::string> paths = {"/cd/DICOM/IM1", "/data/with space/b.dcm", std::string(1500, 'x'),
                                            "/data/IM1"};
    ASSERT_TRUE(WriteFileList((tmp / "list").string(), paths));
    // The name was given without an ending, so the text is found in list.fti. The last path is
    // followed by a newline too.
    EXPECT_EQ(ReadFile(tmp / "list.fti"),
              "/cd/DICOM/IM1\n/data/with space/b.dcm\n" + std::string(1500, 'x') + "\n/data/IM1\n");
    std::vector<std::string> read;
    ASSERT_TRUE(ReadFileList((tmp / "list.fti").string(), read, FileListFailure::Log));
    EXPECT_EQ(read, paths) << "a line longer than any buffer stays one path";
}

TEST(FileList, BlankLinesAndSurroundingSpaceAreDropped)
{
    TempDir tmp;
    // The padded line gives /a/b without its carriage return, the line holding only a tab gives
    // nothing, and /d counts although no newline ends it.
    WriteFile(tmp / "l.fti", "\n  /a/b  \r\n\t\n/c\n   \n/d");
    std::vector<std::string> read = {"/existing"};
    ASSERT_TRUE(ReadFileList((tmp / "l.fti").string(), read, FileListFailure::Silent));
    EXPECT_EQ(read, (std::vector<std::string>{"/existing", "/a/b", "/c", "/d"}));
}

TEST(FileList, UnopenableFilesChangeNothing)
{
    TempDir tmp;
    std::vector<std::string> read = {"/kept"};
    EXPECT_FALSE(ReadFileList((tmp / "missing.fti").string(), read, FileListFailure::Log));
    EXPECT_EQ(read, (std::vector<std::string>{"/kept"}));
    EXPECT_FALSE(WriteFileList((tmp / "no/such/folder/list").string(), read));
}
