// Reads one input as a token reply, a login reply and an AE-title reply, as a hostile server could send them,
// and checks what the readers promise: a reply is understood only as the kind of object it must be, a session
// id comes only with a valid login, and the titles are what the reply's ae_title elements hold.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "network/WebApiReplies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string reply(reinterpret_cast<const char*>(data), size);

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
