#pragma once

#include <cstddef>
#include <cstdio>
#include <istream>
#include <memory>
#include <string>

namespace brelam::kova
{

// A C file closed by fclose when its last holder lets go.
using shared_file_t = std::shared_ptr<FILE>;

// Opens with fopen; an empty pointer when the open failed.
shared_file_t OpenSharedFile(const std::string& path, const char* mode);

// Opens a regular file for reading ("rb") without ever blocking on a FIFO or a device; an empty pointer when the
// path names anything else or cannot be opened, with the reason in problem when one is given.
shared_file_t OpenRegularFileForReading(const std::string& path, std::string* problem = nullptr);

// The same as a binary input stream; null when the file cannot be opened that way.
std::unique_ptr<std::istream> OpenRegularFileStream(const std::string& path, std::string* problem = nullptr);

// Reads up to count bytes at the file's position; the number read.
std::size_t ReadSharedFile(const shared_file_t& file, void* buffer, std::size_t count);

// Appends the whole file to bytes; false when it cannot be opened or read, or is not a regular file.
bool ReadWholeFile(const std::string& path, std::string& bytes);

} // namespace brelam::kova
