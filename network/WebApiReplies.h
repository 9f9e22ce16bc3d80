#pragma once
// Readers of the web API's replies, outside input all: the token and login replies (JSON, parsed without recursion
// and refused when nested deeper than any real reply is) and the AE-title configuration (XML, within libxml2's
// depth limit). Pure functions: they never log the reply, which may carry the token or the session id.
//
//   session_reply_t token = ReadTokenReply(R"({"token":"abc"})");     // token.understood, token.value == "abc"
//   session_reply_t login = ReadLoginReply(R"({"valid":true,"session_id":"s1"})");
//   std::vector<ae_title_t> titles;
//   ReadAeTitlesReply(xmlText, titles);

#include <string>
#include <vector>

#include "network/AeTitles.h"

namespace brelam::kova
{

// The deepest nesting of arrays and objects a token or login reply may have; a real one is a flat object. Deeper
// replies are refused unread.
inline constexpr int MaxReplyNesting = 16;

struct session_reply_t
{
    bool understood = false;        // an object with the member the reply must have, of its kind
    bool valid = false;             // login: the "valid" member
    bool tooDeep = false;           // refused: nested deeper than MaxReplyNesting
    bool notJson = false;           // refused: no JSON text at all
    bool controlCharacters = false; // refused: the token or session id holds control characters
    std::string value;              // the token, or the session id of a valid login (empty when it holds none)
};

// A JSON object with a string member "token" free of control characters (it goes into every request's headers).
session_reply_t ReadTokenReply(const std::string& reply);
// A JSON object with a boolean member "valid"; a valid one may hold a string "session_id", free of control
// characters like the token.
session_reply_t ReadLoginReply(const std::string& reply);
// What was wrong with a reply that was not understood, in words for the log ("not JSON", "JSON nested deeper than
// 16 levels" ...); never the reply itself.
std::string SessionReplyProblem(const session_reply_t& reply);
// True when text holds a byte below 0x20 or DEL: no value of the session may, as it goes into request headers.
bool HasControlCharacters(const std::string& text);

// Any root holding "body", holding "ae_titles": false (titles untouched) when the reply is not of that shape;
// else titles holds its "ae_title" records in document order.
bool ReadAeTitlesReply(const std::string& reply, std::vector<ae_title_t>& titles);

} // namespace brelam::kova
