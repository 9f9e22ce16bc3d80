// Digests one file the way the upload and the anonymiser do (MD5 over an input stream) and prints the digest
// and the seconds it took. bench/md5/run compares it with md5sum.
//   bench_md5 <file>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "common/Md5.h"

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: bench_md5 <file>\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    std::ifstream file(argv[1], std::ios::binary);
    if (!file)
    {
        std::fprintf(stderr, "bench_md5: cannot open %s\n", argv[1]);
        return 1;
    }
    brelam::kova::MD5 digest(file);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%s %.4f\n", digest.hex_digest_string().c_str(), elapsed.count());
    return 0;
}
