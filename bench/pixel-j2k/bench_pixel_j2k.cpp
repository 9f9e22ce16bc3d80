// JPEG 2000 lossless encoding of 16-bit images with our encoder, beside opj_compress on the same pixels in the
// same run: a 512x512 image, a 2048x2048 image and a 50-frame object of 512x512 frames (our frames encoded in
// parallel, a single frame on OpenJPEG's own threads; opj_compress encodes the folder of 50 images in one
// process). opj_compress runs as a user would start it, and again with -threads set to our thread count.
//   bench_pixel_j2k <CT_small pixels: 128x128 little-endian signed 16-bit> [repeats]
// The images are tiles of the real CT slice (shifted to unsigned by +1024), so they compress like real data.
// Prints, per case, the median time of each side, throughput in MB/s of raw pixels, peak memory and the ratio.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "dicom/FrameEncoder.h"
#include "dicom/ipp_helpers.h"
#include "dicom/openjpeg_helpers.h"

using namespace brelam::kova;
namespace fs = std::filesystem;

namespace
{

// Builds test images by repeating one small tile, then times the in-process encoder against an
// external program run on the same pixels saved as PGM files. Single images of two sizes come
// first, then a set of 50 frames. In each repeat the encoder, the plain program and the threaded
// program run in turn, and the medians of those times go to the report. Helpers end the process
// with their own exit code on failure, so figures are printed only for runs that succeeded.
constexpr int TileSide = 128;

// The file must hold exactly 128 x 128 x 2 = 32768 bytes; any other size ends the program with
// status 2, so the tile's index arithmetic elsewhere can rely on a full tile.
std::vector<std::uint16_t> LoadTile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != TileSide * TileSide * 2)
    {
        std::fprintf(stderr, "expected %d bytes in %s\n", TileSide * TileSide * 2, path);
        std::exit(2);
    }
    std::vector<std::uint16_t> tile(TileSide * TileSide);
    for (std::size_t i = 0; i < tile.size(); ++i)
    {
        // Each byte goes through uint8_t first, or a negative char would spread its sign bits over
        // the other half. The int16_t cast then restores the sign of the sample: bytes 18 FC make
        // 0xFC18, which is -1000, stored below as 24.
        const int value = std::int16_t(std::uint8_t(bytes[2 * i]) | std::uint8_t(bytes[2 * i + 1]) << 8);
        // Values below -1024 become 0. The upper bound is never reached, as 32767 + 1024 is 33791.
        tile[i] = std::uint16_t(std::clamp(value + 1024, 0, 65535));
    }
    return tile;
}

// Repeats the tile in both directions, starting shift rows down and 3 * shift columns across, so
// frames made with different shifts start at different places in it. For shift 49 the pixel at (0,
// 0) comes from row 49, column 147 % 128 = 19.
CIppImage MakeImage(const std::vector<std::uint16_t>& tile, int side, int shift)
{
    CIppImage image;
    if (image.Alloc(side, side, 1, 16) != 0)
        std::exit(3);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            image.Row16(y)[x] = tile[std::size_t((y + shift) % TileSide) * TileSide + (x + 3 * shift) % TileSide];
    return image;
}

// A PGM with a maximum of 65535 stores two bytes per sample, high byte first. Splitting the value
// by hand keeps that order on any host: 0x0418 is written as 04 18.
void WritePgm(const CIppImage& image, const fs::path& path)
{
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << image.Width() << " " << image.Height() << "\n65535\n";
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x)
        {
            const std::uint16_t v = image.Row16(y)[x];
            const char be[2] = {char(v >> 8), char(v & 0xFF)};
            out.write(be, 2);
        }
}

double Seconds(const std::function<void()>& action)
{
    const auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes its own copy, so sorting leaves the caller's list alone. The list must not be empty; with
// an even count the upper middle value is returned, so 1, 2, 3, 4 gives 3.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Linux gives ru_maxrss in KiB. It is a high-water mark for the whole process and does not fall
// when memory is freed.
long PeakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The largest peak over all opj_compress runs, warm-up and threaded ones included, not a figure
// per case.
long g_opjPeakKiB = 0;

// Runs opj_compress with the arguments, quietly, keeping its peak memory; exits on failure. GNU time measures
// the peak: a child spawned from this process would be charged with this process's own peak at exec.
void RunOpjCompress(const std::vector<std::string>& arguments, const fs::path& work)
{
    const std::string peakFile = (work / "opj-peak").string();
    // The array only borrows its pointers: peakFile and arguments must stay alive and unchanged
    // until the child has been spawned. The peak goes to a file through -o because standard error
    // is discarded below.
    std::vector<char*> argv{const_cast<char*>("time"),
                            const_cast<char*>("-f"),
                            const_cast<char*>("%M"),
                            const_cast<char*>("-o"),
                            const_cast<char*>(peakFile.c_str()),
                            const_cast<char*>("opj_compress")};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int status = 0;
    // GNU time passes on the exit status of the command it ran, so a non-zero status here also
    // covers opj_compress itself failing.
    if (posix_spawn(&child, "/usr/bin/time", &actions, nullptr, argv.data(), environ) != 0 ||
        waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        std::fprintf(stderr, "opj_compress failed\n");
        std::exit(4);
    }
    posix_spawn_file_actions_destroy(&actions);
    long peak = 0;
    std::ifstream(peakFile) >> peak;
    g_opjPeakKiB = std::max(g_opjPeakKiB, peak);
}

// Decodes the code stream and compares every row sample by sample, so a result that is not
// lossless ends the run with status 5 before its times are reported.
void CheckRoundTrip(const CIppImage& image, const std::vector<signed char>& codeStream)
{
    std::istringstream stream(std::string(codeStream.begin(), codeStream.end()));
    auto opjStream = CreateOpjInputStream(&stream);
    CIppImage decoded;
    opj_decode_image(CODEC_J2K, opjStream, decoded);
    for (int y = 0; y < image.Height(); ++y)
        if (!std::equal(image.Row16(y), image.Row16(y) + image.Width(), decoded.Row16(y)))
        {
            std::fprintf(stderr, "round trip differs\n");
            std::exit(5);
        }
}

// Throughput is counted in raw pixels, not compressed bytes, so both sides divide the same size by
// their time. A ratio below 1 means our encoder was faster: 0.1 s against 0.2 s prints 0.50.
void Report(const char* name, double rawMB, double ours, double opj, std::size_t ourBytes, std::size_t opjBytes)
{
    std::printf("%-22s ours %8.3f s %7.1f MB/s %9zu B | opj_compress %8.3f s %7.1f MB/s %9zu B | time ratio "
                "ours/opj %.2f\n",
                name, ours, rawMB / ours, ourBytes, opj, rawMB / opj, opjBytes, ours / opj);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: bench_pixel_j2k <CT_small pixels> [repeats]\n");
        return 2;
    }
    const std::vector<std::uint16_t> tile = LoadTile(argv[1]);
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const fs::path work = fs::temp_directory_path() / ("vantor-bench-j2k-" + std::to_string(getpid()));
    fs::create_directories(work);

    for (int side : {512, 2048})
    {
        const CIppImage image = MakeImage(tile, side, 0);
        const fs::path pgm = work / ("single" + std::to_string(side) + ".pgm");
        const fs::path j2k = work / ("single" + std::to_string(side) + ".j2k");
        WritePgm(image, pgm);
        std::vector<signed char> codeStream;
        std::vector<double> ours, opj, opjThreaded;
        // The timed work includes copying the image into the frame. The swap keeps the latest code
        // stream for the round-trip check and the size report after the loop.
        auto encode = [&]
        {
            EncodeFramesJpeg2000Lossless(
                1, [&](int, CIppImage& frame) { frame = image; },
                [&](int, std::vector<signed char>& result) { codeStream.swap(result); });
        };
        const std::string threads = std::to_string(DefaultEncoderThreads());
        encode(); // warm-up
        // Also run once untimed, so neither side's first run enters the medians.
        RunOpjCompress({"-i", pgm.string(), "-o", j2k.string()}, work);
        for (int r = 0; r < repeats; ++r)
        {
            ours.push_back(Seconds(encode));
            // This time covers starting the process, reading the PGM and writing the output file,
            // while our side works from memory to memory. Keep that in mind when reading the
            // ratio.
            opj.push_back(Seconds([&] { RunOpjCompress({"-i", pgm.string(), "-o", j2k.string()}, work); }));
            opjThreaded.push_back(Seconds(
                [&] {
                    RunOpjCompress({"-i", pgm.string(), "-o", j2k.string(), "-threads", threads}, work);
                }));
        }
        CheckRoundTrip(image, codeStream);
        const double rawMB = double(side) * side * 2 / 1e6;
        const std::string name = std::to_string(side) + "x" + std::to_string(side) + " 16-bit";
        // Every run writes the same j2k file, so the size in both report lines is that of the last
        // run, the threaded one.
        Report(name.c_str(), rawMB, Median(ours), Median(opj), codeStream.size(), fs::file_size(j2k));
        const std::string threadedName = "  (opj -threads " + threads + ")";
        Report(threadedName.c_str(), rawMB, Median(ours), Median(opjThreaded), codeStream.size(), fs::file_size(j2k));
    }

    const int frames = 50;
    std::vector<CIppImage> object;
    const fs::path folder = work / "frames";
    fs::create_directories(folder);
    for (int n = 0; n < frames; ++n)
    {
        // The frame number is the shift, so the 50 frames differ from each other.
        object.push_back(MakeImage(tile, 512, n));
        WritePgm(object.back(), folder / ("frame" + std::to_string(n) + ".pgm"));
    }
    std::vector<double> ours, opj, opjThreaded;
    std::size_t ourBytes = 0;
    const std::string threads = std::to_string(DefaultEncoderThreads());
    for (int r = 0; r < repeats; ++r)
    {
        // Reset in every repeat, so that after the loop it holds the total of one pass over the 50
        // frames and not the sum of all repeats.
        ourBytes = 0;
        ours.push_back(Seconds(
            [&]
            {
                EncodeFramesJpeg2000Lossless(
                    frames, [&](int n, CIppImage& image) { image = object[std::size_t(n)]; },
                    [&](int, std::vector<signed char>& codeStream) { ourBytes += codeStream.size(); });
            }));
        opj.push_back(Seconds([&] { RunOpjCompress({"-ImgDir", folder.string(), "-OutFor", "J2K"}, work); }));
        opjThreaded.push_back(Seconds(
            [&] {
                RunOpjCompress({"-ImgDir", folder.string(), "-OutFor", "J2K", "-threads", threads}, work);
            }));
    }
    // The folder also holds the PGM inputs, so only files with the output extension are added up.
    std::size_t opjBytes = 0;
    for (const auto& entry : fs::directory_iterator(folder)) // opj_compress writes beside its inputs
        if (entry.path().extension() == ".J2K")
            opjBytes += entry.file_size();
    // The raw size is 50 x 512 x 512 x 2 bytes, about 26.2 MB.
    Report("50 x 512x512 16-bit", frames * 512.0 * 512 * 2 / 1e6, Median(ours), Median(opj), ourBytes, opjBytes);
    const std::string threadedName = "  (opj -threads " + threads + ")";
    Report(threadedName.c_str(), frames * 512.0 * 512 * 2 / 1e6, Median(ours), Median(opjThreaded), ourBytes, opjBytes);
    std::printf("encoder threads %u; peak memory ours %ld KiB (the test images included), opj_compress %ld KiB\n",
                DefaultEncoderThreads(), PeakKiB(), g_opjPeakKiB);
    fs::remove_all(work);
    return 0;
}
