#pragma once
// The generic request of the web-API client: one JSON request on an endpoint record with the session's token
// and cookies, the raw reply handed back.
//
//   url_t endpoint = WebEndpointCopy();        // AeTitles.h; each request works on its own copy
//   endpoint.method = "POST";
//   endpoint.path = "api/cstore";
//   web_reply_t reply;
//   if (downloadToBuffer(endpoint, body, reply.block, reply.length, {})) ... reply.Text() ...
//
// A reply counts only when the transfer completed with an HTTP status of 200 to 299. Every request is bounded in
// total time, in the time it may go without moving a byte, and in the size of its reply (WebApiSettings.h).

#include <cstdlib>
#include <list>
#include <string>

#include "common/Url.h"

namespace brelam::kova
{

// Sends the request: URL = scheme://host[:port]/path of the endpoint, its method ("GET" when empty); a POST
// carries the body and the session's cookies. On true, reply is a malloc'd block of replyLength bytes that the
// caller releases with free; on false nothing is handed out.
bool downloadToBuffer(const url_t& endpoint, const std::string& body, char** reply, std::size_t& replyLength,
                      const std::list<std::string>& extraHeaders);

// Ends every web-API request now going (soon: within a second) and every one begun until ResumeWebRequests; for
// a window that closes while a request waits on a stalled server.
void CancelWebRequests();
void ResumeWebRequests();
bool WebRequestsCancelled();

// Owner of a reply block of downloadToBuffer.
struct web_reply_t
{
    char* block = nullptr;
    std::size_t length = 0;

    web_reply_t() = default;
    ~web_reply_t() { std::free(block); }
    web_reply_t(const web_reply_t&) = delete;
    web_reply_t& operator=(const web_reply_t&) = delete;

    std::string Text() const { return block ? std::string(block, length) : std::string(); }
};

} // namespace brelam::kova
