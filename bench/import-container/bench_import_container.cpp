// One import run of a folder through the main dialog (headless driver) on the container route to the loopback
// transfer receiver (version 4 over TLS), and what it cost: the run's seconds from Import to its end, files and
// MB per second, and the peak resident memory of this process (the receiver, which only counts and hashes what
// it gets, included).
//
//   bench_import_container FOLDER [compress 0|1]
//   -> "files 2000 seconds 4.21 files/s 475.1 MB/s 249.3 peak-MB 61.2 failed 0"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/network/BlockSockSSL.h"
#include "importer/PendingParts.h"
#include "importer/VantorDlg.h"
#include "importer/VantorGlobals.h"
#include "importer/VantorIds.h"
#include "importer/VantorThread.h"
#include "platform/ui/test/Driver.h"
#include "tests/peers/TestPki.h"
#include "tests/peers/TransferReceiver.h"

namespace fs = std::filesystem;
using namespace brelam::kova;

namespace
{

double FolderMegabytes(const fs::path& folder, int& files)
{
    std::uintmax_t bytes = 0;
    files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
        {
            bytes += entry.file_size();
            ++files;
        }
    return double(bytes) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s FOLDER [compress 0|1]\n", argv[0]);
        return 2;
    }
    const fs::path folder = fs::absolute(argv[1]);
    const bool compress = argc > 2 && std::string(argv[2]) == "1";
    int files = 0;
    const double megabytes = FolderMegabytes(folder, files);

    const fs::path root = fs::temp_directory_path() / ("vantor-bench-import-" + std::to_string(::getpid()));
    fs::create_directories(root);
    ::setenv("TEST_KOVA_ROOT_DIR", root.c_str(), 1);
    StartMode = 1;
    ImportAeTitle = StartupAeTitle = "VANTOR";
    ImportAeTitleSource = [](std::vector<AeTitleOffer>& offers)
    {
        offers.push_back({"Main store", "VANTOR", "1", "RECEIVE"});
        return true;
    };
    TheImportTimings.startDelayMs = 0;

    testpeers::TestPki pki;
    testpeers::TransferScript script;
    script.tls = testpeers::MakeServerContext(pki.IssueLeaf({}), {});
    script.keepPayload = false;
    testpeers::TransferReceiver receiver(script, 1000, std::chrono::hours(1));

    int failed = -1;
    double seconds = 0;
    {
        auto dialog = std::make_unique<CVantorDlg>(nullptr, std::vector<std::string>{});
        dialog->tlsContext = CBlockingSSLSocket::clientTlsCtx(pki.ca().CertPem());
        dialog->webHost = "127.0.0.1";
        dialog->webPort = std::to_string(receiver.port());
        dialog->AddPickedPath(folder.string(), nullptr);
        platform::ui::test::Driver driver(std::chrono::hours(1));
        driver.Start([&] { dialog->DoModal(); });
        driver.WaitForDialog("Vantor");
        driver.WaitUntil([&] { return driver.Enabled(IDC_SELECT); }, "the dialog's start-up");
        driver.SetCheck(IDC_MODIFY_DEMOGRAPHICS, false);
        driver.SetCheck(IDC_DO_NOT_COMPRESS, !compress);
        const auto start = std::chrono::steady_clock::now();
        driver.Click(IDC_IMPORT);
        driver.WaitUntil([&] { return driver.Text(IDC_IMPORT) == "Import" && dialog->runFinished; }, "the run's end");
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        failed = int(dialog->failedPaths.size());
        driver.Click(IDC_EXIT);
        driver.WaitFinished();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    std::printf("files %d seconds %.2f files/s %.1f MB/s %.1f peak-MB %.1f failed %d\n", files, seconds,
                files / seconds, megabytes / seconds, usage.ru_maxrss / 1024.0, failed);
    return failed == 0 ? 0 : 1;
}
