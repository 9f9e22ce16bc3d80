// The readers of the web API's token, login and AE-title replies, on well-formed and hostile replies.

#include <gtest/gtest.h>

#include "network/WebApiReplies.h"

using namespace brelam::kova;

// Each reply goes to both readers, so a row also shows that neither takes the other's reply for
// its own. "valid" has to be a real boolean: the string "true" spoils the whole reply, whereas a
// session id of the wrong type, such as 5, only leaves the value empty.
TEST(WebApiReplies, TokenAndLoginReplies)
{
    struct Case
    {
        const char* reply;
        bool tokenUnderstood;
        // A login can be understood and still be refused: "valid":false gives true, false and an
        // empty value, even when a session id came along.
        bool loginUnderstood, loginValid;
        const char* loginValue;
    } cases[] = {
        {R"({"token":"t1"})", true, false, false, ""},
        {R"({"token":7})", false, false, false, ""},    // a token that is no string
        {R"(["token","t1"])", false, false, false, ""}, // an array where an object belongs
        {"<html>token</html>", false, false, false, ""},
        {"", false, false, false, ""},
        {R"({"valid":true,"session_id":"s1"})", false, true, true, "s1"},
        {R"({"valid":true})", false, true, true, ""},
        {R"({"valid":false,"session_id":"s1"})", false, true, false, ""},
        {R"({"valid":"true","session_id":"s1"})", false, false, false, ""},
        {R"({"valid":true,"session_id":5})", false, true, true, ""},
        // Control characters in a value that goes into request headers make the reply invalid.
        {R"({"token":"t1\r\nX-Injected: yes"})", false, false, false, ""},
        {R"({"valid":true,"session_id":"s1\u007f"})", false, false, false, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.reply);
        const auto token = ReadTokenReply(c.reply);
        EXPECT_EQ(token.understood, c.tokenUnderstood);
        // The rows with a readable token all carry "t1", so the flag alone decides the expected
        // value.
        EXPECT_EQ(token.value, c.tokenUnderstood ? "t1" : "");
        const auto login = ReadLoginReply(c.reply);
        EXPECT_EQ(login.understood, c.loginUnderstood);
        EXPECT_EQ(login.valid, c.loginValid);
        EXPECT_EQ(login.value, c.loginValue);
    }
}

TEST(WebApiReplies, AeTitleReplies)
{
    std::vector<ae_title_t> titles;
    // The root's name is free, but body and ae_titles have to lie beneath it. A record and the
    // title inside it are both called ae_title, so the reader has to tell them apart by where they
    // stand.
    ASSERT_TRUE(ReadAeTitlesReply(
        "<anyname><body><ae_titles>"
        "<ae_title><ae_title_id>1</ae_title_id><ae_title>A</ae_title><port>104</port>"
        "<ae_types><ae_type>RECEIVE</ae_type><ae_type>SEND</ae_type><ae_type>QUERY</ae_type></ae_types>"
        "<facilities><facility>North</facility></facilities><port>999</port></ae_title>"
        "<ae_title><ae_title_id>2</ae_title_id><ae_title>B</ae_title></ae_title>"
        "</ae_titles></body></anyname>",
        titles));
    ASSERT_EQ(titles.size(), 2u);
    EXPECT_EQ(titles[0].port, "104") << "the first of a repeated child counts";
    EXPECT_EQ(titles[0].ae_types, (std::list<std::string>{"RECEIVE", "SEND", "QUERY"}));
    EXPECT_EQ(titles[0].facilities, (std::list<std::string>{"North"}));
    // Children that are missing read as empty and do not spoil the reply.
    EXPECT_EQ(titles[1].port, "");
    EXPECT_TRUE(titles[1].facilities.empty());

    // Other shapes leave the list as it was; "ae_titles" without a title empties it.
    for (const char* reply : {"not xml", "<r><ae_titles/></r>", "<r><body/></r>", R"({"body":{}})"})
    {
        // The two titles read above are still in the list, so a reader that cleared it before
        // checking the shape would fail here.
        EXPECT_FALSE(ReadAeTitlesReply(reply, titles)) << reply;
        EXPECT_EQ(titles.size(), 2u) << reply;
    }
    // This comes last because only a filled list can show the emptying.
    EXPECT_TRUE(ReadAeTitlesReply("<r><body><ae_titles/></body></r>", titles));
    EXPECT_TRUE(titles.empty());
}

TEST(WebApiReplies, RepliesNestedDeeperThanAnyRealOneAreRefusedUnread)
{
    // nested(2) is "[[]]". The object around it counts as a level too, so MaxReplyNesting - 1
    // pairs inside it just reach the limit and MaxReplyNesting pairs go one over.
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    struct Case
    {
        std::string reply;
        // A reply that is too deep is not understood even when its token stands before the deep
        // part.
        bool understood, tooDeep;
    } cases[] = {
        {std::string(300000, '['), false, true},
        {R"({"token":"t1","x":)" + nested(MaxReplyNesting - 1) + "}", true, false},
        {R"({"token":"t1","x":)" + nested(MaxReplyNesting) + "}", false, true},
        {R"({"token":"t1","x":")" + std::string(100, '[') + R"(\"["})", true, false}, // brackets inside a string
    };
    for (const auto& c : cases)
    {
        // The first reply is 300000 characters long, so the trace shows only its start.
        SCOPED_TRACE(c.reply.substr(0, 60));
        const auto token = ReadTokenReply(c.reply);
        EXPECT_EQ(token.understood, c.understood);
        EXPECT_EQ(token.tooDeep, c.tooDeep);
        // None of these replies is a login, yet the login reader has to report the same depth
        // verdict.
        EXPECT_EQ(ReadLoginReply(c.reply).tooDeep, c.tooDeep);
    }
}
