// The ceiling of the container route with JPEG 2000: the project's encoder coding every image of a folder lossless,
// called as the route calls it (the frame read by the pixel-data object, then coded on one thread), one image per
// core at a time on every core, in this one process, with nothing else to do: the files' headers are read before
// the clock starts, and the code streams are counted and dropped.
//
//   bench_j2k_cores FOLDER [threads, default: the cores]   -> "<seconds> <peak KiB> <images> <code stream bytes>"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dicom/FrameEncoder.h"
#include "dicom/dcm_pixdata.h"
#include "platform/dicomkit/DcFile.h"

using namespace brelam::kova;
namespace fs = std::filesystem;

namespace
{

// One file's header, read with its pixel data left on disk, as the importer reads it.
struct Header
{
    explicit Header(const std::string& path)
    {
        dirInitMetaInfo(&meta);
        std::uint64_t offset = 0;
        std::uint32_t length = 0;
        if (!dcDecodedWell(dirReadNonPixelElem(path.c_str(), &meta, &list, &offset, &length)) || length == 0)
        {
            std::fprintf(stderr, "bench_j2k_cores: %s: no pixel data read\n", path.c_str());
            std::exit(1);
        }
        list.add(new DcElem(DC_TAG_PIXEL_DATA, path, offset, length, meta.transferSyntax));
    }
    ~Header() { dirFreeMetaInfo(&meta); }
    Header(const Header&) = delete;
    Header& operator=(const Header&) = delete;

    DcDirMetaInfo meta;
    DcElemList list;
};

// Codes every frame of one object as the container route does; returns the code streams' bytes.
std::uint64_t CodeObject(Header& header)
{
    dcm_pixdata_t source(&header.meta, &header.list);
    source.parseFile(false);
    source._throw();
    std::uint64_t bytes = 0;
    EncodeFramesJpeg2000Lossless(
        source.getFrameCount(),
        [&](int n, CIppImage& image) { source.getFrame(n, image, {}, dcm_pixdata_t::J2K_AUTO); },
        [&](int, std::vector<signed char>& codeStream) { bytes += codeStream.size(); }, 1);
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: bench_j2k_cores FOLDER [threads]\n");
        return 2;
    }
    dirSetMaxFileSize(1u << 30);
    std::vector<std::string> paths;
    for (const auto& entry : fs::directory_iterator(argv[1]))
        if (entry.is_regular_file())
            paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    std::vector<std::unique_ptr<Header>> headers;
    for (const std::string& path : paths)
        headers.push_back(std::make_unique<Header>(path));
    const unsigned threads =
        argc > 2 ? unsigned(std::max(1, std::atoi(argv[2]))) : std::max(1u, std::thread::hardware_concurrency());

    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<bool> failed{false};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back(
            [&]
            {
                for (std::size_t n = next++; n < headers.size(); n = next++)
                {
                    try
                    {
                        bytes += CodeObject(*headers[n]);
                    }
                    catch (const std::exception& error)
                    {
                        std::fprintf(stderr, "bench_j2k_cores: %s: %s\n", paths[n].c_str(), error.what());
                        failed = true;
                    }
                }
            });
    for (std::thread& worker : workers)
        worker.join();
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    if (failed)
        return 1;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.3f %ld %zu %llu\n", seconds.count(), usage.ru_maxrss, headers.size(),
                static_cast<unsigned long long>(bytes.load()));
    return 0;
}
