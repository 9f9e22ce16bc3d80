#pragma once
// The frame both read/write benchmark programs share: options "[--<mode>] <output folder>", then every path read
// from standard input handed to a copy function, and "<files> <bytes written> <failures>" printed at the end.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>

namespace dicomrw
{

struct Options
{
    std::string mode; // the "--..." option given, or empty
    std::string outFolder;
};

// false (after a usage line on standard error) when no output folder is given.
inline bool ParseOptions(int argc, char** argv, const char* usage, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        (arg.rfind("--", 0) == 0 ? options.mode : options.outFolder) = arg;
    }
    if (options.outFolder.empty())
        std::fprintf(stderr, "usage: %s < file list\n", usage);
    return !options.outFolder.empty();
}

// copy(path, output path) gives the bytes written for the file, 0 when it failed.
inline int CopyListedFiles(const Options& options,
                           const std::function<std::uint64_t(const std::string&, const std::string&)>& copy)
{
    std::string path;
    unsigned long files = 0, failures = 0;
    unsigned long long bytes = 0;
    while (std::getline(std::cin, path))
    {
        if (path.empty())
            continue;
        const std::uint64_t written = copy(path, options.outFolder + "/" + std::to_string(files++) + ".dcm");
        written ? bytes += written : ++failures;
    }
    std::printf("%lu %llu %lu\n", files, bytes, failures);
    return 0;
}

} // namespace dicomrw
