// What a run that died leaves in the cache, and what a later run's start makes of it: a container nobody holds is
// kept as ".unsent" with its whole entries (read back by the independent container reader), one without a whole
// entry is deleted, the dead run's temporary files go; what live runs hold, and files that are no containers of
// ours, stay as they are.

#include <csignal>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/TemporaryFiles.h"
#include "common/archive/ContainerLeftovers.h"
#include "common/archive/KovaFile.h"
#include "platform/dicomkit/DcDirMetaInfo.h"
#include "platform/dicomkit/DcElemList.h"
#include "platform/dicomkit/DcFile.h"
#include "tests/peers/ContainerReader.h"
#include "tests/support/TempDir.h"

using namespace brelam::kova;
namespace fs = std::filesystem;

namespace
{

const std::string kSample = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";

// A run in a child process that fills a container with whole entries, begins one more (the count raised, part
// of its bytes written, as a kill mid-write leaves it), makes a temporary file, and is killed.
void RunKilledMidEntry(const std::string& containerPath, int wholeEntries, std::size_t partialBytes)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        DcDirMetaInfo meta;
        dirInitMetaInfo(&meta);
        DcElemList list;
        if (dirReadFile(kSample.c_str(), &meta, &list) != DC_OK)
            ::_exit(2);
        kovafile_t container(containerPath, "VANTOR");
        for (int i = 0; i < wholeEntries; ++i)
            if (!container.addDicom(&list, &meta, false))
                ::_exit(3);
        container.closeStream();
        const int fd = ::open(container.path().c_str(), O_RDWR);
        const std::uint32_t count = wholeEntries + 1; // little-endian on the machines this runs on
        if (fd < 0 || ::pwrite(fd, &count, 4, 133) != 4)
            ::_exit(4);
        const std::string partial(partialBytes, 'p');
        if (::pwrite(fd, partial.data(), partial.size(), ::lseek(fd, 0, SEEK_END)) != ssize_t(partial.size()))
            ::_exit(5);
        const std::string temporary = NewTemporaryFilePath(fs::path(containerPath).parent_path(), "pixel");
        if (::open(temporary.c_str(), O_CREAT | O_WRONLY, 0600) < 0)
            ::_exit(6);
        ::raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child failed with " << status;
}

std::size_t FilesUnder(const fs::path& folder, const std::string& extension)
{
    std::size_t found = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        found += entry.path().extension() == extension;
    return found;
}

} // namespace

TEST(ContainerLeftovers, ADeadRunsContainerIsKeptWholeAndItsTemporaryFilesGo)
{
    testsupport::TempDir dir;
    const fs::path cache = dir / "vantor";
    fs::create_directories(cache);
    const std::string dead = (cache / "vantor1700000000.kova").string();
    RunKilledMidEntry(dead, 2, 1000);
    RunKilledMidEntry((cache / "vantor1700000001.kova").string(), 0, 100); // not one whole entry
    ASSERT_EQ(FilesUnder(cache, ".tmp"), 2u);
    // A live run's container and temporary file, a file that is no container, and an earlier run's unsent one.
    kovafile_t live((cache / "vantor1700000002.kova").string(), "VANTOR");
    const std::string liveTemporary = NewTemporaryFilePath(cache.string(), "pixel");
    testsupport::WriteFile(liveTemporary, "x");
    testsupport::WriteFile(cache / "vantor1700000003.kova", "another run's container");
    testsupport::WriteFile(cache / "vantor1600000000.kova.unsent", "kept earlier");
    // Left by earlier versions beside their containers: one whose container is gone, one a live run holds.
    testsupport::WriteFile(cache / "vantor1500000000.kova.3.tmp", "x");
    testsupport::WriteFile(cache / "vantor1700000002.kova.1.tmp", "x");

    const auto kept = KeepContainersOfEndedRuns(cache.string());
    ASSERT_EQ(kept.size(), 2u);
    const EndedRunContainer& whole = kept[0].path == dead ? kept[0] : kept[1];
    const EndedRunContainer& empty = kept[0].path == dead ? kept[1] : kept[0];
    EXPECT_EQ(whole.keptAs, dead + ".unsent");
    EXPECT_EQ(whole.entries, 2u);
    EXPECT_EQ(whole.cutBytes, 1000u);
    EXPECT_EQ(empty.keptAs, "");
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_FALSE(fs::exists(empty.path));

    // What the receiver would read: the count mended, two whole entries, nothing behind them.
    testpeers::ContainerView view;
    std::string problem;
    EXPECT_TRUE(testpeers::ParseContainer(testsupport::ReadFile(whole.keptAs), view, problem)) << problem;
    EXPECT_EQ(view.count, 2u);
    ASSERT_EQ(view.entries.size(), 2u);
    EXPECT_EQ(view.entries[1].sopInstanceUid, "1.3.6.1.4.1.5962.1.1.1.1.1.20040119072730.12322");

    EXPECT_FALSE(fs::exists(cache / "vantor1500000000.kova.3.tmp"));
    EXPECT_TRUE(fs::exists(cache / "vantor1700000002.kova.1.tmp"));
    const auto removed = RemoveEndedRunsTemporaryFiles(cache.string());
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[0].files + removed[1].files, 2u);
    EXPECT_EQ(FilesUnder(cache, ".tmp"), 2u) << "the live run's temporary files stay";
    EXPECT_TRUE(fs::exists(liveTemporary));

    // Nothing of the live run's, nor anything that is no container of ours, was touched.
    EXPECT_TRUE(fs::exists(live.path()));
    EXPECT_EQ(live.size(), 273);
    EXPECT_EQ(testsupport::ReadFile(cache / "vantor1700000003.kova"), "another run's container");
    EXPECT_EQ(testsupport::ReadFile(cache / "vantor1600000000.kova.unsent"), "kept earlier");
    EXPECT_TRUE(KeepContainersOfEndedRuns(cache.string()).empty()) << "a second look finds nothing more";
}

// The lock goes with the file: a container a run has sent and deleted, or kept aside itself, is never found
// unheld under its old name, and one that a run is filling is never taken for a dead run's.
TEST(ContainerLeftovers, ContainersOfLiveRunsAreHeldFromCreationToTheEnd)
{
    testsupport::TempDir dir;
    const std::string path = (dir / "vantor1700000000.kova").string();
    DcDirMetaInfo meta;
    dirInitMetaInfo(&meta);
    DcElemList list;
    ASSERT_EQ(dirReadFile(kSample.c_str(), &meta, &list), DC_OK);
    {
        kovafile_t container(path, "VANTOR");
        ASSERT_TRUE(container.addDicom(&list, &meta, false));
        EXPECT_TRUE(KeepContainersOfEndedRuns(dir.path().string()).empty());
        ASSERT_TRUE(container.closeStream());
        EXPECT_TRUE(KeepContainersOfEndedRuns(dir.path().string()).empty()) << "held while it is sent";
        container.reset();
        ASSERT_TRUE(container.addDicom(&list, &meta, false));
        EXPECT_EQ(container.keepAside(".unsent"), path + ".unsent");
        EXPECT_TRUE(KeepContainersOfEndedRuns(dir.path().string()).empty());
    }
    EXPECT_TRUE(fs::exists(path + ".unsent"));
    EXPECT_FALSE(fs::exists(path));
    dirFreeMetaInfo(&meta);
}
