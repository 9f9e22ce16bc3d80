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
#include <functional>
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

// What became of one request, beyond its reply.
struct web_outcome_t
{
    bool answered = false;    // a reply with an HTTP status of 200 to 299
    long status = 0;          // the HTTP status of the reply, 0 when none came
    bool requestSent = false; // the whole body went out: the server may have acted on the request
    std::string reason;       // why it was not answered, in words for a failure line (logged too)
};

struct web_request_options_t
{
    // For a request the server acts on (an upload it stores): once its whole body went out, CancelWebRequests lets
    // it wait for its answer up to the stall bound instead of ending it at once; awaiting is called on the
    // request's thread when it begins to.
    bool awaitAnswerAfterCancel = false;
    std::function<void()> awaiting;
};

// The request of downloadToBuffer, with the reply as text and what became of it.
web_outcome_t SendWebRequest(const url_t& endpoint, const std::string& body, std::string& reply,
                             const web_request_options_t& options = {});

// Ends every web-API request now going (soon: within a second) and every one begun until ResumeWebRequests; for
// a window that closes while a request waits on a stalled server. An upload whose body went out first waits for
// its answer (web_request_options_t).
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
