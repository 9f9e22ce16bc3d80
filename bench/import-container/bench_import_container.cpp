// One import run of a folder through the main dialog (headless driver), and what it cost: the run's seconds from
// Import to its end, the run's own start delay included (as an operator waits for it), files and MB per second, and
// the peak resident memory of this process. The container route delivers to a loopback transfer receiver in a
// process of its own (version 4 over TLS; it only counts and hashes what it gets), so neither its time nor its
// memory is counted here. The database route delivers to the archive that the root folder's cfg/ names
// (TEST_KOVA_ROOT_DIR, as scripts/archive configure writes it; the ODBC settings in the environment).
//
//   bench_import_container FOLDER [compress 0|1] [container|database]
//   -> "files 2000 seconds 4.21 files/s 475.1 MB/s 249.3 peak-MB 61.2 failed 0 start-delay-s 1.00"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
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

// The transfer receiver in a child process, forked before this process starts any thread: the receiver's work and
// memory are the archive's, not the importer's. It runs until this object goes.
class ReceiverProcess
{
public:
    explicit ReceiverProcess(const testpeers::TestIdentity& leaf)
    {
        int portPipe[2], stopPipe[2];
        if (::pipe(portPipe) != 0 || ::pipe(stopPipe) != 0)
            return;
        m_child = ::fork();
        if (m_child == 0)
        {
            ::close(portPipe[0]);
            ::close(stopPipe[1]);
            testpeers::TransferScript script;
            script.tls = testpeers::MakeServerContext(leaf, {});
            script.keepPayload = false;
            testpeers::TransferReceiver receiver(script, 1000, std::chrono::hours(1));
            const std::uint16_t port = receiver.port();
            (void)!::write(portPipe[1], &port, sizeof port);
            char end;
            (void)!::read(stopPipe[0], &end, 1); // until the parent closes its end
            std::_Exit(0);
        }
        ::close(portPipe[1]);
        ::close(stopPipe[0]);
        m_stop = stopPipe[1];
        if (m_child < 0 || ::read(portPipe[0], &m_port, sizeof m_port) != sizeof m_port)
            m_port = 0;
        ::close(portPipe[0]);
    }
    ~ReceiverProcess()
    {
        if (m_stop >= 0)
            ::close(m_stop);
        if (m_child > 0)
            ::waitpid(m_child, nullptr, 0);
    }
    ReceiverProcess(const ReceiverProcess&) = delete;
    ReceiverProcess& operator=(const ReceiverProcess&) = delete;
    std::uint16_t port() const { return m_port; }

private:
    pid_t m_child = -1;
    int m_stop = -1;
    std::uint16_t m_port = 0;
};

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
    testpeers::TestPki pki;
    const auto leaf = pki.IssueLeaf({});
    const ReceiverProcess receiver(leaf);
    if (receiver.port() == 0)
    {
        std::fprintf(stderr, "the transfer receiver did not start\n");
        return 1;
    }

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
    std::printf("files %d seconds %.2f files/s %.1f MB/s %.1f peak-MB %.1f failed %d start-delay-s %.2f\n", files,
                seconds, files / seconds, megabytes / seconds, usage.ru_maxrss / 1024.0, failed,
                TheImportTimings.startDelayMs / 1000.0);
    return failed == 0 ? 0 : 1;
}
