#include "common/SafePath.h"

#include <filesystem>

namespace brelam::kova
{
namespace
{
constexpr std::size_t kMaxComponentBytes = 255;

bool IsUtf8Continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}
} // namespace

std::string SafePathComponent(const std::string& text)
{
    if (text.empty() || text == "." || text == "..")
        return "_" + text;
    std::string safe;
    safe.reserve(text.size());
    for (unsigned char c : text)
        safe.push_back(c == '/' || c == '\\' || c < 0x20 || c == 0x7F ? '_' : static_cast<char>(c));
    if (safe.size() > kMaxComponentBytes)
    {
        std::size_t cut = kMaxComponentBytes;
        while (cut > 0 && IsUtf8Continuation(static_cast<unsigned char>(safe[cut])))
            --cut;
        safe.resize(cut);
    }
    return safe;
}

bool LiesUnderFolder(const std::string& path, const std::string& folder)
{
    namespace fs = std::filesystem;
    const fs::path relative = fs::path(path).lexically_normal().lexically_relative(fs::path(folder).lexically_normal());
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

std::optional<std::string> JoinUnderFolder(const std::string& base, const std::vector<std::string>& texts)
{
    std::filesystem::path joined = base;
    for (const auto& text : texts)
        joined /= SafePathComponent(text);
    const std::string result = joined.lexically_normal().string();
    // Each component is single and never "." or "..", so this only fails for a base that normalises oddly;
    // the check stays so that the promise holds whatever the base.
    if (!LiesUnderFolder(result, base))
        return std::nullopt;
    return result;
}

} // namespace brelam::kova
