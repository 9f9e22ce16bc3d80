// Writing loaded files in place, below what the dialog tests reach: many folders at once.

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/resource.h>

#include "common/DicomDictionary.h"
#include "editor/LoadedFile.h"
#include "platform/dicomkit/DcElem.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace morvel;

namespace
{

// Copies one sample into 400 folders, loads the copies, gives each a new patient name and writes
// them all back while the process may have only 128 descriptors open. Failures reported by the
// write fail the test, and one file is then read afresh from disk.
const fs::path Sample = "/usr/lib/python3/dist-packages/pydicom/data/test_files/MR_small_RLE.dcm";

// The soft limit on open descriptors set for the test and put back after it.
struct DescriptorLimit
{
    explicit DescriptorLimit(rlim_t soft)
    {
        ::getrlimit(RLIMIT_NOFILE, &saved);
        // Starting from the saved limits keeps the hard limit as it was, so the destructor may
        // raise the soft one again without privileges.
        rlimit lowered = saved;
        lowered.rlim_cur = soft;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved); }
    rlimit saved{};
};

} // namespace

TEST(LoadedFile, WriteInPlace_HoldsEveryFolderOpenPastTheSoftDescriptorLimit)
{
    if (!fs::exists(Sample))
        GTEST_SKIP() << "python3-pydicom's samples are not installed";
    brelam::kova::RegisterDicomDictionary();
    testsupport::TempDir dir;
    std::vector<std::string> paths;
    for (int n = 0; n < 400; ++n)
    {
        const fs::path folder = dir.path() / ("S" + std::to_string(n));
        fs::create_directories(folder);
        fs::copy_file(Sample, folder / "IM1");
        paths.push_back((folder / "IM1").string());
    }
    std::vector<std::unique_ptr<LoadedFile>> files;
    std::vector<std::string> unreadable;
    ReadLoadedFiles(paths, files, unreadable, nullptr);
    ASSERT_EQ(files.size(), paths.size());
    for (auto& file : files)
        file->list.add(new DcElem(DcMakeTag(0x0010, 0x0010), "MANY^FOLDERS"));

    // Set only after loading, so the 400 folders meet the limit of 128 in the write; it also holds
    // for the read below.
    DescriptorLimit limit(128);
    for (const WriteFailure& failure : WriteLoadedFilesInPlace(files))
        ADD_FAILURE() << failure.path << ": " << failure.reason;
    // A new object shows what is on disk, not the edited list in memory; the last path is
    // S399/IM1.
    LoadedFile last(paths.back());
    ASSERT_EQ(ReadLoadedFile(last), DC_OK);
    std::string name;
    last.list.getElem(DcMakeTag(0x0010, 0x0010))->getValue(name);
    EXPECT_EQ(name, "MANY^FOLDERS");
}
