#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace brelam::kova
{

// A C file closed by fclose when its last holder lets go.
using shared_file_t = std::shared_ptr<FILE>;

// Opens with fopen; an empty pointer when the open failed.
shared_file_t OpenSharedFile(const std::string& path, const char* mode);

// Reads up to count bytes at the file's position; the number read.
std::size_t ReadSharedFile(const shared_file_t& file, void* buffer, std::size_t count);

// Appends the whole file to bytes; false when it cannot be opened or read (a folder included).
bool ReadWholeFile(const std::string& path, std::string& bytes);

} // namespace brelam::kova
