#pragma once
// The HTTP/1.1 side of a loopback peer: read one request, answer it.

#include <map>
#include <string>

#include "tests/peers/PeerStream.h"

namespace testpeers
{

struct HttpRequest
{
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

// Reads one request (headers up to 64 KiB, a Content-Length body up to 64 MiB); false when none came whole.
bool ReadHttpRequest(PeerStream& stream, HttpRequest& request);

// Sends "HTTP/1.1 <status>" with the extra header lines (each ending in CR LF), Content-Length and the body,
// and "Connection: close".
bool WriteHttpResponse(PeerStream& stream, int status, const std::string& body, const std::string& extraHeaders = {});

} // namespace testpeers
