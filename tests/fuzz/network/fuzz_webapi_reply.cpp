// Reads one input as a token reply, a login reply and an AE-title reply, as a hostile server could send them,
// and checks what the readers promise: a reply is understood only as the kind of object it must be, a session
// id comes only with a valid login, and the titles are what the reply's ae_title elements hold.
//
// Replies far larger than the fuzzer's inputs matter (hundreds of thousands of nested brackets, tens of thousands
// of titles): an input that begins with a 0 or 1 byte stands for a repetition, so that a few bytes reach them:
//   0, count (3 bytes, big-endian), unit length n (1 byte, 1-16), the unit (n bytes), the rest
// is the unit repeated count times (at most 1 MiB of it) followed by the rest (the seed "deep" is 300000 times
// "["); with a 1 first, the byte after the unit is the length k of a prefix: the first k bytes of the rest, then
// the repetition, then what follows (the seed "many-titles" is 20000 titles inside a reply's body). The cap keeps
// the fuzzer at hundreds of inputs a second: mutations of the count would otherwise make most inputs 16 MiB long,
// and depth and size limits show long before that.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "network/WebApiReplies.h"

namespace
{

constexpr std::size_t MaxExpansion = 1u << 20;

std::string Expanded(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (size < 5 || data[0] > 1)
        return input;
    const std::size_t unit = std::min<std::size_t>(data[4], 16);
    const std::size_t restAt = 5 + unit + data[0];
    if (unit == 0 || size < restAt)
        return input;
    const std::size_t count =
        std::min<std::size_t>((std::size_t(data[1]) << 16) | (data[2] << 8) | data[3], MaxExpansion / unit);
    const std::string rest = input.substr(restAt);
    const std::size_t prefix = data[0] == 1 ? std::min<std::size_t>(data[5 + unit], rest.size()) : 0;
    std::string reply = rest.substr(0, prefix);
    reply.reserve(prefix + count * unit + rest.size());
    for (std::size_t i = 0; i < count; ++i)
        reply.append(input, 5, unit);
    return reply + rest.substr(prefix);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string reply = Expanded(data, size);

    const brelam::kova::session_reply_t token = brelam::kova::ReadTokenReply(reply);
    if (!token.understood && !token.value.empty())
        std::abort();
    const brelam::kova::session_reply_t login = brelam::kova::ReadLoginReply(reply);
    if ((!login.understood || !login.valid) && !login.value.empty())
        std::abort();
    if (token.understood && reply.find('{') == std::string::npos)
        std::abort();

    std::vector<brelam::kova::ae_title_t> titles(1);
    const bool read = brelam::kova::ReadAeTitlesReply(reply, titles);
    if (!read && titles.size() != 1)
        std::abort(); // a reply of another shape leaves the list alone
    if (read && !titles.empty() && reply.find("ae_title") == std::string::npos)
        std::abort();
    return 0;
}
