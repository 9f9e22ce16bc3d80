// Scans a folder tree the way the file-list thread does and prints the number of queued paths and the time.
//   bench_filelist <folder>

#include <chrono>
#include <cstdio>

#include "importer/FileListScan.h"

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: bench_filelist <folder>\n");
        return 2;
    }
    brelam::kova::lockablestringlist_t queue;
    std::atomic<long> found{0};
    brelam::kova::FileListRun run(queue, found);
    run.selectedPaths = {argv[1]};
    run.pauseAbove = static_cast<std::size_t>(-1); // measure the walk, not the consumer
    const auto start = std::chrono::steady_clock::now();
    brelam::kova::RunFileList(run);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%ld %.4f\n", found.load(), elapsed.count());
    return 0;
}
