#pragma once
// Inflate and deflate of the data set of a deflated transfer syntax (raw deflate; zlib-wrapped input accepted).

#include <cstdint>
#include <vector>

// Inflates into out, at most dirGetMaxFileSize() bytes; DC_ERR_INFLATE on bad data, DC_ERR_TOO_LARGE past the
// limit.
int dcInflate(const std::uint8_t* bytes, std::uint64_t length, std::vector<std::uint8_t>& out);
// Deflates (raw deflate) into out.
int dcDeflate(const std::uint8_t* bytes, std::uint64_t length, std::vector<std::uint8_t>& out);
