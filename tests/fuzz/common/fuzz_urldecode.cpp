// Percent-decoding of outside text: no crash, never longer than the input, and every byte written as an escape
// (in either case of hexadecimal digits) decodes back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/Url.h"

using brelam::kova::UrlDecode;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 8192)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string decoded = UrlDecode(text);
    if (decoded.size() > text.size())
        std::abort();

    static const char upper[] = "0123456789ABCDEF";
    static const char lower[] = "0123456789abcdef";
    std::string encoded;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const auto byte = static_cast<unsigned char>(text[i]);
        const char* digits = (i % 2) ? upper : lower;
        encoded += '%';
        encoded += digits[byte >> 4];
        encoded += digits[byte & 0xF];
    }
    if (UrlDecode(encoded) != text)
        std::abort();
    return 0;
}
