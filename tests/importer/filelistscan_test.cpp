#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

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
        run.listFailure = [this](const std::string& path, const std::string& reason)
        { listed.push_back(path + ": " + reason); };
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
    std::vector<std::string> listed; // "path: reason" of each path listed as failed, in order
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
    Make("more/notes.txt");
    EXPECT_TRUE(Run({"only", "more"}).empty());
    EXPECT_EQ(noFilesFound, 1);
}

// A selected file or folder that is gone by the time of the run (deleted, moved, or named by a DICOMDIR that lacks
// it) is listed with its reason, never dropped unseen; a run that listed one has found something to report.
TEST_F(FileListScan, SelectedPathsThatAreGoneAreListed)
{
    Make("here/a.dcm");
    EXPECT_EQ(Run({"gone.dcm", "here", "gone/folder", "gone/IM*"}), (Paths{"here/a.dcm"}));
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0], (tmp / "gone.dcm").string() + ": it cannot be reached: it does not exist (No such file or "
                                                       "directory)");
    EXPECT_EQ(listed[1].substr(0, listed[1].find(':')), (tmp / "gone/folder").string());
    EXPECT_EQ(listed[2], (tmp / "gone/IM*").string() + ": its folder cannot be reached: it does not exist (No such "
                                                       "file or directory)");
    EXPECT_EQ(found, 1);

    listed.clear();
    EXPECT_TRUE(Run({"gone.dcm"}).empty());
    EXPECT_EQ(listed.size(), 1u);
    EXPECT_EQ(noFilesFound, 0) << "the run has a failure to report, not an empty selection";
}

// Folders nested under base, each name short enough, until their whole path passes the system's limit, with one
// file at the bottom. Made and removed through the working folder: no path call could reach the bottom.
class TooDeepTree
{
public:
    explicit TooDeepTree(const fs::path& base) : m_base(base), m_deepest(base.string())
    {
        m_previous = fs::current_path();
        fs::create_directories(base);
        fs::current_path(base);
        while (m_deepest.size() < PATH_MAX + 300)
        {
            if (::mkdir(Name.c_str(), 0700) != 0 || ::chdir(Name.c_str()) != 0)
                break;
            m_deepest += "/" + Name;
            ++m_levels;
        }
        std::ofstream("c.dcm") << "x";
        fs::current_path(m_previous);
    }
    ~TooDeepTree()
    {
        fs::current_path(m_base);
        for (int level = 0; level < m_levels; ++level)
            (void)::chdir(Name.c_str());
        ::unlink("c.dcm");
        for (int level = 0; level < m_levels; ++level)
            if (::chdir("..") != 0 || ::rmdir(Name.c_str()) != 0)
                break;
        fs::current_path(m_previous);
    }
    const std::string& deepest() const { return m_deepest; }

    static inline const std::string Name = std::string(200, 'n');

private:
    fs::path m_base, m_previous;
    std::string m_deepest;
    int m_levels = 0;
};

// A folder that cannot be read (its path longer than the system allows; or, for an ordinary user, no read
// permission: the e2e run "unreadable-folder" shows that) is listed with its reason, and the walk goes on with the
// entries beside it and the selections after it. A wildcard that is no pattern ends only its own selection.
TEST_F(FileListScan, FoldersThatCannotBeReadAreListedAndTheWalkGoesOn)
{
    Make("tree/a.dcm");
    Make("tree/z.dcm");
    Make("later/b.dcm");
    const TooDeepTree deep(tmp / "tree/deep");
    ASSERT_GT(deep.deepest().size(), std::size_t(PATH_MAX));

    EXPECT_EQ(Run({"tree", "[bad*", "later"}), (Paths{"later/b.dcm", "tree/a.dcm", "tree/z.dcm"}));
    ASSERT_EQ(listed.size(), 2u);
    // The first folder beyond the limit is listed, once.
    const std::string tooLong = listed[0].substr(0, listed[0].find(": "));
    EXPECT_GE(tooLong.size(), std::size_t(PATH_MAX));
    EXPECT_LT(tooLong.size(), std::size_t(PATH_MAX) + TooDeepTree::Name.size() + 1);
    EXPECT_EQ(deep.deepest().compare(0, tooLong.size(), tooLong), 0);
    EXPECT_EQ(listed[0].substr(tooLong.size()),
              ": the folder cannot be read: its path is longer than the system allows (File name too long)");
    const std::string bad = (tmp / "[bad*").string();
    EXPECT_EQ(listed[1].substr(0, bad.size() + 25), bad + ": it could not be walked:") << listed[1];
    EXPECT_EQ(noFilesFound, 0);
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
