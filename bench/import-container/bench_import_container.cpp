// One import run of a folder through the main dialog (headless driver), and what it cost: the run's seconds from
// Import to its end, files and MB per second, and the peak resident memory of this process. The container route
// delivers to a loopback transfer receiver in this process (version 4 over TLS; it only counts and hashes what it
// gets, and its memory is included). The database route delivers to the archive that the root folder's cfg/
// names (TEST_KOVA_ROOT_DIR, as scripts/archive configure writes it; the ODBC settings in the environment).
//
//   bench_import_container FOLDER [compress 0|1] [container|database]
//   -> "files 2000 seconds 4.21 files/s 475.1 MB/s 249.3 peak-MB 61.2 failed 0"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/network/BlockSockSSL.h"
#include "importer/VantorDlg.h"
#include "importer/VantorGlobals.h"
#include "importer/VantorIds.h"
#include "importer/VantorThread.h"
#include "importer/VantorWebApi.h"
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
        std::fprintf(stderr, "usage: %s FOLDER [compress 0|1] [container|database]\n", argv[0]);
        return 2;
    }
    const fs::path folder = fs::absolute(argv[1]);
    const bool compress = argc > 2 && std::string(argv[2]) == "1";
    const bool database = argc > 3 && std::string(argv[3]) == "database";
    const char* configuredRoot = std::getenv("TEST_KOVA_ROOT_DIR");
    if (database && !configuredRoot)
    {
        std::fprintf(stderr, "the database route needs TEST_KOVA_ROOT_DIR with the archive's cfg/\n");
        return 2;
    }
    int files = 0;
    const double megabytes = FolderMegabytes(folder, files);

    // The run's cache and log go under a root of its own; the database route's root holds the archive's settings.
    const fs::path ownRoot = fs::temp_directory_path() / ("vantor-bench-import-" + std::to_string(::getpid()));
    if (!database)
    {
        fs::create_directories(ownRoot);
        ::setenv("TEST_KOVA_ROOT_DIR", ownRoot.c_str(), 1);
    }
    StartMode = 1;
    ImportAeTitle = StartupAeTitle = "VANTOR";
    ImportAeTitleSource = [](std::vector<AeTitleOffer>& offers)
    {
        offers.push_back({"Main store", "VANTOR", "1", {"RECEIVE"}});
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
        if (!database)
        {
            dialog->webHost = "127.0.0.1";
            dialog->webPort = std::to_string(receiver.port());
        }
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
    if (!database)
        fs::remove_all(ownRoot, ignored);
    std::printf("files %d seconds %.2f files/s %.1f MB/s %.1f peak-MB %.1f failed %d\n", files, seconds,
                files / seconds, megabytes / seconds, usage.ru_maxrss / 1024.0, failed);
    return failed == 0 ? 0 : 1;
}
