#pragma once
// The batch limits of the container route, read from the main dialog's "Max Files" and "Max Size" texts. A limit
// that is not set is all bits set, so that an unsigned comparison never passes it.
//
//   ParseMaxSize(" 2k ") == 2048;  ParseMaxSize("10MB") == 10;  ParseMaxFiles("") == NoImportLimit

#include <cstdint>
#include <string>

namespace brelam::kova
{

constexpr std::uint64_t NoImportLimit = UINT64_MAX;

// The leading decimal number; 0, a negative number or no number gives no limit.
std::uint64_t ParseMaxFiles(const std::string& text);
// The leading decimal number of the trimmed text, multiplied by its last character: K, M or G (either case) as
// powers of 1024, anything else by 1; 0, a negative number or no number gives no limit.
std::uint64_t ParseMaxSize(const std::string& text);

} // namespace brelam::kova
