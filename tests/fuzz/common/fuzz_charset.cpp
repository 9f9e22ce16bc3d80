// The character-set reader on outside bytes: any Specific Character Set (the input's first line, values split at
// "\") and any value give valid UTF-8, and the helpers built on it keep their promises.
//   input: kind byte, the terms, LF, the value bytes
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/DicomCharset.h"
#include "tests/fuzz/dicom/FuzzCheck.h"

using namespace brelam::kova;

namespace
{

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool ValidUtf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();)
    {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        std::uint32_t code = length == 1 ? c : c & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
        {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const DicomTextKind kinds[] = {DicomTextKind::Text, DicomTextKind::PersonName, DicomTextKind::Code};
    const DicomTextKind kind = kinds[data[0] % 3];
    const std::size_t newline = input.find('\n');
    const std::string termText = newline == std::string::npos ? std::string() : input.substr(0, newline);
    const std::string value = newline == std::string::npos ? input : input.substr(newline + 1);
    std::vector<std::string> terms;
    for (std::size_t start = 0; newline != std::string::npos;)
    {
        const std::size_t end = termText.find('\\', start);
        terms.push_back(termText.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }

    const DicomCharset charset(terms);
    const std::string utf8 = charset.ToUtf8(value, kind);
    Check(ValidUtf8(utf8));
    // The same reader gives the same text every time (no state carried between values).
    Check(charset.ToUtf8(value, kind) == utf8);

    const std::string prefix = Utf8Prefix(utf8, data[0]);
    Check(ValidUtf8(prefix) && utf8.compare(0, prefix.size(), prefix) == 0);
    const std::string allowed = XmlAllowedText(utf8);
    Check(ValidUtf8(allowed) && allowed.size() <= utf8.size());
    for (unsigned char c : allowed)
        Check(c >= 0x20 || c == '\t' || c == '\n' || c == '\r');
    std::string latin1;
    AppendLatin1AsUtf8(value, latin1);
    Check(ValidUtf8(latin1));
    return 0;
}
