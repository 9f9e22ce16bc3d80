// Sends one container to a loopback receiver with the transfer protocol and prints "<seconds> <bytes>";
// bench/kovaxfer/run compares version 4 with openssl s_server/s_client moving the same file. The receiver hashes
// what it gets and keeps nothing, or, given a folder, keeps the container's entries there, unpacked as they
// arrive, as the stand-in archive does in the benchmarks.
//   bench_kovaxfer <file> v4|v25 [keep folder]
//   bench_kovaxfer --write-pki <folder>     writes ca.pem, leaf.pem and leaf.key for the openssl run

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <openssl/ssl.h>

#include "common/archive/KovaXfer.h"
#include "tests/peers/TestPki.h"
#include "tests/peers/TransferReceiver.h"

using namespace brelam::kova;

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN); // a receiver that goes away must fail the send, not end the process
    if (argc != 3 && argc != 4)
    {
        std::fprintf(stderr, "usage: bench_kovaxfer <file> v4|v25 [keep folder] | --write-pki <folder>\n");
        return 2;
    }
    testpeers::TestPki pki;
    const auto leaf = pki.IssueLeaf({});
    if (std::strcmp(argv[1], "--write-pki") == 0)
    {
        const std::string folder = argv[2];
        std::ofstream(folder + "/ca.pem") << pki.ca().CertPem();
        std::ofstream(folder + "/leaf.pem") << leaf.CertPem();
        std::ofstream(folder + "/leaf.key") << leaf.KeyPem();
        return 0;
    }
    const bool v4 = std::strcmp(argv[2], "v4") == 0;
    testpeers::TransferScript script;
    script.keepPayload = false;
    if (argc == 4)
    {
        script.keepFolder = argv[3];
        script.keepWholeContainers = false;
    }
    if (v4)
        script.tls = testpeers::MakeServerContext(leaf, {});
    testpeers::TransferReceiver receiver(script, v4 ? 1 : 2, std::chrono::minutes(10));
    network_settings_t settings;
    settings.v25FallbackHosts = {"127.0.0.1"};
    const auto ctx = CBlockingSSLSocket::clientTlsCtx(pki.ca().CertPem());

    const auto start = std::chrono::steady_clock::now();
    const bool sent = sendKovaFile("127.0.0.1", receiver.port(), argv[1], ctx, true, true, {}, settings);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    receiver.WaitDone(std::chrono::seconds(30));
    const auto record = receiver.record();
    if (!sent || !record.complete || !record.problems.empty())
    {
        std::fprintf(stderr, "bench_kovaxfer: transfer incomplete\n");
        return 1;
    }
    std::printf("%.4f %llu\n", elapsed.count(), static_cast<unsigned long long>(record.payloadBytes));
    return 0;
}
