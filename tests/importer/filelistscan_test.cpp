#include <algorithm>
#include <filesystem>
#include <set>

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include "importer/FileListScan.h"
#include "importer/PairedPixelPaths.h"
#include "tests/support/Fifo.h"
#include "tests/support/TempDir.h"

using namespace brelam::kova;
namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace
{

class FileListScan : public testing::Test
{
protected:
    std::string Make(const std::string& relative) { return WriteFile(tmp / relative, "x").string(); }

    // Runs a whole file-list run and returns the queued paths relative to the temporary folder, sorted.
    std::vector<std::string> Run(const std::vector<std::string>& selected, FileListModes modes = {})
    {
        FileListRun run(queue, found);
        run.modes = modes;
        for (const auto& s : selected)
            run.selectedPaths.push_back(s.empty() || s[0] == '/' ? s : (tmp / s).string());
        run.showNoFilesFound = [this] { ++noFilesFound; };
        RunFileList(run);
        std::vector<std::string> queued;
        for (std::string path = queue.pop_front(); !path.empty(); path = queue.pop_front())
            queued.push_back(fs::relative(path, tmp.path()).string());
        std::sort(queued.begin(), queued.end());
        return queued;
    }

    TempDir tmp;
    lockablestringlist_t queue;
    std::atomic<long> found{0};
    int noFilesFound = 0;
};

using Paths = std::vector<std::string>;

} // namespace

TEST_F(FileListScan, SkipListAndDicomDirWithoutModes)
{
    for (const char* name : {"d/a.DCM", "d/b.txt", "d/c", "d/DICOMDIR", "d/sub/e.Zip", "d/sub/f.img", "d/dicomdir"})
        Make(name);
    EXPECT_EQ(Run({"d"}), (Paths{"d/a.DCM", "d/c", "d/sub/f.img"}));
    EXPECT_EQ(found, 3);
    EXPECT_EQ(noFilesFound, 0);

    // A file selected by itself is taken whatever its extension, but a DICOMDIR never is.
    EXPECT_EQ(Run({"d/b.txt", "d/DICOMDIR"}), (Paths{"d/b.txt"}));
}

// A FIFO found in a folder is passed over (opening it to read would wait for a writer); one the operator names is
// queued like a file, so that the run lists it as failed, and the selections after it are still scanned.
TEST_F(FileListScan, FifoInAFolderIsPassedOverAndANamedOneIsQueued)
{
    Make("d/a.dcm");
    const testsupport::Fifo inFolder(tmp / "d/pipe.dcm");
    const testsupport::Fifo named(tmp / "named/pipe");
    Make("later/b.dcm");
    EXPECT_EQ(Run({"d"}), (Paths{"d/a.dcm"}));
    EXPECT_EQ(Run({"named/pipe", "later"}), (Paths{"later/b.dcm", "named/pipe"}));
}

TEST_F(FileListScan, WildcardSelectsNamesAndFolders)
{
    for (const char* name : {"data/IM1", "data/IM2.dcm", "data/XA1", "data/IMsub/any", "data/other/IM3"})
        Make(name);
    EXPECT_EQ(Run({"data/IM*"}), (Paths{"data/IM1", "data/IM2.dcm", "data/IMsub/any"}));
}

TEST_F(FileListScan, SpecialModes)
{
    Make("p/x.DICOMHEADER.bin");
    Make("p/x.JPEG2000LOSSLESS.bin");
    Make("p/y.DICOMHEADER.bin"); // no pixel partner
    FileListModes production;
    production.strykerProduction = true;
    EXPECT_EQ(Run({"p"}, production), (Paths{"p/x.DICOMHEADER.bin"}));

    Make("o/a.dcm");
    Make("o/dcm1/b.dcm");
    Make("o/keep/c.DCM");
    Make("o/keep/d.txt");
    FileListModes opData;
    opData.strykerOpData = true;
    EXPECT_EQ(Run({"o"}, opData), (Paths{"o/a.dcm", "o/keep/c.DCM"}));

    Make("z/Study.SER");
    Make("z/ArchiveStatus.ser");
    Make("z/other.ser");
    FileListModes zip;
    zip.strykerZipArchive = true;
    EXPECT_EQ(Run({"z"}, zip), (Paths{"z/Study.SER", "z/other.ser"}));
    EXPECT_EQ(Run({"z/Study.SER", "z/other.ser"}, zip), (Paths{"z/other.ser"}))
        << "a directly selected file compares .ser case-sensitively";

    Make("s/a.IMG");
    Make("s/b.dcm");
    FileListModes scImage;
    scImage.scImage = true;
    scImage.strykerOpData = true; // the first ticked mode decides
    EXPECT_EQ(Run({"s"}, scImage), (Paths{"s/a.IMG"}));
}

TEST_F(FileListScan, NothingFoundIsReportedOnce)
{
    Make("only/readme.txt");
    EXPECT_TRUE(Run({"only", "missing/path"}).empty());
    EXPECT_EQ(noFilesFound, 1);
}

TEST_F(FileListScan, LinkBackToParentDoesNotLoop)
{
    Make("tree/a/file1");
    fs::create_directory_symlink(tmp / "tree", tmp / "tree/a/back");
    fs::create_directory_symlink(tmp / "tree/a", tmp / "tree/alias");
    const auto queued = Run({"tree"});
    ASSERT_EQ(queued.size(), 1u) << "each folder is walked once";
}

TEST_F(FileListScan, EverySelectedPathIsWalkedOnItsOwn)
{
    for (const char* name : {"wild/IM1", "wild/XA1", "wild/sub/IM2"})
        Make(name);
    struct Case
    {
        std::vector<std::string> selected;
        Paths queued;
    };
    const std::vector<Case> cases = {
        {{"wild/IM*", "wild/XA*"}, {"wild/IM1", "wild/XA1"}},
        {{"wild/XA*", "wild"}, {"wild/IM1", "wild/XA1", "wild/XA1", "wild/sub/IM2"}},
        {{"wild/sub", "wild"}, {"wild/IM1", "wild/XA1", "wild/sub/IM2", "wild/sub/IM2"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Run(c.selected), c.queued) << c.selected.front() << " then " << c.selected.back();
}

TEST_F(FileListScan, FullQueuePausesUntilDrained)
{
    for (int i = 0; i < 20; ++i)
        Make("many/f" + std::to_string(i));
    FileListRun run(queue, found);
    run.selectedPaths = {(tmp / "many").string()};
    run.pauseAbove = 5;
    run.resumeAt = 2;
    run.pauseStep = std::chrono::milliseconds(5);

    std::atomic<bool> done{false};
    std::size_t largest = 0;
    std::set<std::string> drained;
    boost::thread consumer(
        [&]
        {
            while (!done || !queue.empty())
            {
                largest = std::max(largest, queue.size());
                std::string path = queue.pop_front();
                if (!path.empty())
                    drained.insert(path);
                boost::this_thread::sleep_for(boost::chrono::milliseconds(2));
            }
        });
    RunFileList(run);
    done = true;
    consumer.join();
    EXPECT_EQ(drained.size(), 20u);
    EXPECT_LE(largest, 6u);
}

TEST_F(FileListScan, InterruptionEndsAPausedScan)
{
    for (int i = 0; i < 10; ++i)
        Make("many/f" + std::to_string(i));
    FileListRun run(queue, found);
    run.selectedPaths = {(tmp / "many").string()};
    run.pauseAbove = 2;
    run.resumeAt = 0;
    run.showNoFilesFound = [&] { ++noFilesFound; };
    boost::thread scan([&] { RunFileList(run); });
    while (queue.size() < 3)
        boost::this_thread::sleep_for(boost::chrono::milliseconds(5));
    scan.interrupt();
    ASSERT_TRUE(scan.try_join_for(boost::chrono::seconds(10)));
    EXPECT_EQ(queue.size(), 3u);
    EXPECT_EQ(noFilesFound, 0);
}

TEST(PairedPixelPaths, PartnersExistBesideTheHeader)
{
    TempDir tmp;
    const std::string d = tmp.path().string();
    WriteFile(d + "/s/NAME.JPEG2000LOSSLESS.bin", "");
    WriteFile(d + "/s/IM5.rst.jp2", "");
    WriteFile(d + "/s/scan.jp2", "");
    fs::create_directory(d + "/s/folder.jp2");

    EXPECT_EQ(GetJpeg2000LosslessPartner(d + "/s/NAME.DICOMHEADER.bin"), d + "/s/NAME.JPEG2000LOSSLESS.bin");
    EXPECT_EQ(GetJpeg2000LosslessPartner(d + "/s/OTHER.DICOMHEADER.bin"), "");
    EXPECT_EQ(GetJpeg2000LosslessPartner(d + "/s/NAME.dicomheader.bin"), "") << "the rule is case-sensitive";
    EXPECT_EQ(GetRstJp2Partner(d + "/s/IMDICOM5.dcm"), d + "/s/IM5.rst.jp2");
    EXPECT_EQ(GetRstJp2Partner(d + "/s/IM5.dcm"), "");
    EXPECT_EQ(GetJp2Partner(d + "/s/scan.dcm"), d + "/s/scan.jp2");
    EXPECT_EQ(GetJp2Partner(d + "/s/folder.dcm"), "") << "a folder is no partner";
    EXPECT_EQ(GetJp2Partner("nodot"), "");
}
