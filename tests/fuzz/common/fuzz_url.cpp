// URL parsing of outside text: no crash, the parts hold together, and the log form is stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/Url.h"

using namespace brelam::kova;

namespace
{

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 8192)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const url_t url = parseUrl(text);

    Check(url.host.find('@') == std::string::npos); // user information never spills into the host
    Check(url.userId.empty() && url.method.empty());
    if (!url.path.empty())
    {
        std::string joined;
        for (const std::string& segment : url.segments)
            joined += (joined.empty() ? "" : "/") + segment;
        Check(joined == url.path);
    }
    if (!url.sessionId.empty())
        Check(url.parameters.at("session") == url.sessionId);
    for (const std::string& segment : url.segments)
        Check(!segment.empty());

    const url_t copy = url;
    Check(copy.parameters == url.parameters && copy.segments == url.segments && copy.password == url.password);

    // Masking twice changes nothing more than masking once.
    const std::string logged = UrlTextForLog(text);
    Check(UrlTextForLog(logged) == logged);
    UrlTextForLog(url);
    // A URL that may be connected to has a host and a port the parser took whole.
    if (UrlConnectProblem(text).empty())
        Check(!url.host.empty() && url.host.find('%') == std::string::npos);
    return 0;
}
