#include "common/SharedFile.h"

namespace brelam::kova
{

shared_file_t OpenSharedFile(const std::string& path, const char* mode)
{
    FILE* file = std::fopen(path.c_str(), mode);
    if (!file)
        return {}; // never hand fclose a null handle
    return shared_file_t(file, &std::fclose);
}

std::size_t ReadSharedFile(const shared_file_t& file, void* buffer, std::size_t count)
{
    if (!file)
        return 0;
    return std::fread(buffer, 1, count, file.get());
}

bool ReadWholeFile(const std::string& path, std::string& bytes)
{
    const shared_file_t file = OpenSharedFile(path, "rb");
    if (!file)
        return false;
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
        bytes.append(buffer, got);
    return !std::ferror(file.get());
}

} // namespace brelam::kova
