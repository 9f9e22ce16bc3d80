#include "common/SafePath.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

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

std::optional<std::string> JoinUnderFolder(const std::string& base, const std::vector<std::string>& texts)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::path(base).lexically_normal();
    fs::path joined = root;
    for (const auto& text : texts)
        joined /= SafePathComponent(text);
    joined = joined.lexically_normal();
    // Each component is single and never "." or "..", so this only fails for a base that normalises oddly;
    // the check stays so that the promise holds whatever the base.
    const auto [rootEnd, joinedAt] = std::mismatch(root.begin(), root.end(), joined.begin(), joined.end());
    bool rootIsPrefix = rootEnd == root.end() || (rootEnd->empty() && std::next(rootEnd) == root.end());
    if (!rootIsPrefix || joined == root)
        return std::nullopt;
    return joined.string();
}

} // namespace brelam::kova
