#pragma once
// Readers of the web API's replies, outside input all: the token and login replies (JSON, parsed without recursion
// and refused when nested deeper than any real reply is) and the AE-title configuration (XML, within libxml2's
// depth limit, read row by row). Pure functions: they never log the reply, which may carry the token or the session id.
//
//   session_reply_t token = ReadTokenReply(R"({"token":"abc"})");     // token.understood, token.value == "abc"
//   session_reply_t login = ReadLoginReply(R"({"valid":true,"session_id":"s1"})");
//   std::vector<ae_title_t> titles;
//   ReadAeTitlesReply(xmlText, titles);

#include <cstddef>
#include <string>
#include <string_view>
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

// The most AE titles, and AE types and facilities of them all, a reply may list; a reply with more is refused.
// Far beyond any archive's configuration, they bound what a reply can make of the memory: every row becomes a record.
inline constexpr std::size_t MaxAeTitles = 50000;
inline constexpr std::size_t MaxAeTitleListEntries = 200000;
// The most elements and attributes of the reply kept at once while it is read (the path to the rows and one row).
inline constexpr std::size_t MaxAeTitleReplyNodes = 100000;

// Any root holding "body", holding "ae_titles": false (titles untouched, the reason in problem when one is given)
// when the reply is not of that shape, not well-formed XML or lists more than the limits above allow; else titles
// holds its "ae_title" records in document order.
bool ReadAeTitlesReply(std::string_view reply, std::vector<ae_title_t>& titles, std::string* problem = nullptr);

} // namespace brelam::kova
