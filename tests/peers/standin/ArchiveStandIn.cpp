// A stand-in for the archive's network side on loopback, for running Vantor on one machine: the image server and
// the transfer receiver (version 4 over TLS), each keeping what it receives under one folder. scripts/archive
// starts it beside a throw-away PostgreSQL.
//
//   kova_archive_standin --keep DIR --tls DIR --ready FILE [--hours N]
//                        [--refuse-store N] [--store-delay-ms N] [--die-mid-container BYTES]
//                        [--stall-mid-container BYTES] [--objects-only]
//
// It makes a fresh CA and a server certificate for localhost and 127.0.0.1 in the tls folder (ca.pem is the
// trust anchor a client needs; server.pem and server-key.pem serve any further loopback server of the
// stand-in), then writes "image_server_port=N" and "transfer_port=N" lines to FILE once both listen, and runs
// until SIGTERM or SIGINT or until the hours have passed. Objects land in DIR/imageserver, containers in
// DIR/containers (a line in DIR/containers.kept says when each began to come and when it was kept, unpacked; with
// --objects-only only their entries are kept, as an archive keeps the objects, not the containers they came in).
// Scripted faults for the end-to-end tests: --refuse-store makes the image server answer failure to its Nth store
// (1 for the first) and keep nothing of it, --store-delay-ms holds every store's answer back that long (a slow
// archive, so that a run lasts long enough to be disturbed); --die-mid-container ends the whole process, as a kill
// would, once a container transfer has brought that many bytes; --stall-mid-container stops reading a transfer for
// 30 s once it has brought that many bytes (a send that hangs), then drops it.

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>

#include <pthread.h>
#include <sys/stat.h>

#include "tests/peers/ImageServerPeer.h"
#include "tests/peers/KeptFiles.h"
#include "tests/peers/TestPki.h"
#include "tests/peers/TransferReceiver.h"

namespace
{

struct Options
{
    std::filesystem::path keep;
    std::filesystem::path ready;
    std::filesystem::path tls;
    long hours = 24;
    testpeers::ImageServerKeepFaults imageServer;
    std::uint64_t dieMidContainer = 0;
    std::uint64_t stallMidContainer = 0;
    bool objectsOnly = false;
};

[[noreturn]] void Usage(const std::string& problem)
{
    std::cerr << "kova_archive_standin: " << problem
              << "\nusage: kova_archive_standin --keep DIR --tls DIR --ready FILE [--hours N] [--refuse-store N]"
                 " [--store-delay-ms N] [--die-mid-container BYTES] [--stall-mid-container BYTES]"
                 " [--objects-only]\n";
    std::exit(2);
}

Options ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string name = argv[i];
        if (name == "--objects-only")
        {
            options.objectsOnly = true;
            continue;
        }
        if (i + 1 >= argc)
            Usage("missing value after " + name);
        const std::string value = argv[++i];
        if (name == "--keep")
            options.keep = value;
        else if (name == "--tls")
            options.tls = value;
        else if (name == "--ready")
            options.ready = value;
        else if (name == "--hours")
            options.hours = std::strtol(value.c_str(), nullptr, 10);
        else if (name == "--refuse-store")
            options.imageServer.refusedStore = static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
        else if (name == "--store-delay-ms")
            options.imageServer.storeDelay = std::chrono::milliseconds(std::strtol(value.c_str(), nullptr, 10));
        else if (name == "--die-mid-container")
            options.dieMidContainer = std::strtoull(value.c_str(), nullptr, 10);
        else if (name == "--stall-mid-container")
            options.stallMidContainer = std::strtoull(value.c_str(), nullptr, 10);
        else
            Usage("unknown option " + name);
    }
    if (options.keep.empty() || options.tls.empty() || options.ready.empty() || options.hours <= 0 ||
        options.imageServer.refusedStore < 0 || options.imageServer.storeDelay.count() < 0)
        Usage("--keep, --tls and --ready are needed, --hours must be positive, the faults not negative");
    return options;
}

void WriteOrThrow(const std::filesystem::path& path, const std::string& text, mode_t mode)
{
    if (!testpeers::WriteFileWhole(path, text) || ::chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("cannot write " + path.string());
}

// SIGTERM and SIGINT.
sigset_t StopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    return signals;
}

// Blocks until SIGTERM or SIGINT, or until the limit has passed.
void WaitForStop(std::chrono::hours limit)
{
    const sigset_t stopSignals = StopSignals();
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until)
    {
        timespec step{60, 0};
        if (sigtimedwait(&stopSignals, nullptr, &step) > 0)
            return;
    }
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);
    // Blocked before any peer thread starts, so that every thread leaves the stop signals to sigtimedwait.
    const sigset_t blocked = StopSignals();
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    try
    {
        const auto& tls = options.tls;
        for (const auto& folder : {options.keep / "imageserver", options.keep / "containers", tls})
            std::filesystem::create_directories(folder);

        testpeers::TestPki pki("Vantor Stand-in Archive CA");
        const testpeers::TestIdentity server = pki.IssueLeaf({});
        WriteOrThrow(tls / "ca.pem", pki.ca().CertPem(), 0644);
        WriteOrThrow(tls / "server.pem", server.CertPem(), 0644);
        WriteOrThrow(tls / "server-key.pem", server.KeyPem(), 0600);

        const std::chrono::hours lifetime(options.hours);
        // Serving several clients at once, as an archive's image server does.
        testpeers::ImageServerPeer imageServer(options.keep / "imageserver", lifetime, std::chrono::minutes(10),
                                               options.imageServer, testpeers::LoopbackPeer::Serving::Concurrently);
        imageServer.RecordStoresIn(options.keep / "imageserver.stored");
        testpeers::TransferScript script;
        script.tls = testpeers::MakeServerContext(server, {});
        script.keepFolder = options.keep / "containers";
        script.keptRecord = options.keep / "containers.kept";
        script.keepWholeContainers = !options.objectsOnly;
        script.connectionLimit = std::chrono::hours(1); // a stalled sender cannot hold up the ones after it
        if (options.dieMidContainer > 0)
        {
            script.closeAfterPayload = options.dieMidContainer;
            script.exitAtClose = true;
        }
        if (options.stallMidContainer > 0)
            script.stallAfterPayload = options.stallMidContainer;
        testpeers::TransferReceiver receiver(script, INT_MAX, lifetime);

        WriteOrThrow(options.ready,
                     "image_server_port=" + std::to_string(imageServer.port()) +
                         "\ntransfer_port=" + std::to_string(receiver.port()) + "\n",
                     0644);
        WaitForStop(lifetime);
    }
    catch (const std::exception& e)
    {
        std::cerr << "kova_archive_standin: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
