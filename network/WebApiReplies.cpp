#include "network/WebApiReplies.h"

#include <rapidjson/document.h>

#include "common/XmlTree.h"

namespace brelam::kova
{

namespace
{

// The string member of a parsed reply that must be an object (a reply of another kind has no members at all).
bool FindString(const rapidjson::Document& document, const char* name, std::string& value)
{
    if (!document.IsObject())
        return false;
    const auto member = document.FindMember(name);
    if (member == document.MemberEnd() || !member->value.IsString())
        return false;
    value.assign(member->value.GetString(), member->value.GetStringLength());
    return true;
}

// Whether the arrays and objects of a JSON text nest at most maxDepth deep (brackets inside strings do not count).
bool NestedWithin(const std::string& text, int maxDepth)
{
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (inString)
        {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if (c == ']' || c == '}')
            --depth;
    }
    return true;
}

// The parsed reply, or null when it is no JSON or nested too deep. The parser keeps its own stack on the heap,
// so no reply can exhaust the thread's stack.
rapidjson::Document Parse(const std::string& reply, session_reply_t& result)
{
    rapidjson::Document document;
    if (!NestedWithin(reply, MaxReplyNesting))
    {
        result.tooDeep = true;
        return document;
    }
    document.Parse<rapidjson::kParseIterativeFlag>(reply.c_str(), reply.size());
    if (document.HasParseError())
        document.SetNull();
    return document;
}

std::string ChildText(const xmlcc::ElementPtr& parent, const char* name)
{
    const xmlcc::ElementPtr child = parent->findChild(name);
    return child ? child->getValue() : std::string();
}

std::list<std::string> ChildTexts(const xmlcc::ElementPtr& parent, const char* container, const char* name)
{
    std::list<std::string> texts;
    if (const xmlcc::ElementPtr list = parent->findChild(container))
        for (const xmlcc::ElementPtr& child : list->getChildren(name))
            texts.push_back(child->getValue());
    return texts;
}

ae_title_t ReadAeTitle(const xmlcc::ElementPtr& element)
{
    ae_title_t title;
    title.ae_title_id = ChildText(element, "ae_title_id");
    title.ae_title = ChildText(element, "ae_title");
    title.host_name = ChildText(element, "host_name");
    title.port = ChildText(element, "port");
    title.ae_types = ChildTexts(element, "ae_types", "ae_type");
    title.file_store_id = ChildText(element, "file_store_id");
    title.transfer_syntax_send = ChildText(element, "transfer_syntax_send");
    title.transfer_syntax_recieve = ChildText(element, "transfer_syntax_recieve");
    title.file_store_name = ChildText(element, "file_store_name");
    title.root_directory = ChildText(element, "root_directory");
    title.company_id = ChildText(element, "company_id");
    title.facility_id = ChildText(element, "facility_id");
    title.facilities = ChildTexts(element, "facilities", "facility");
    return title;
}

} // namespace

session_reply_t ReadTokenReply(const std::string& reply)
{
    session_reply_t result;
    result.understood = FindString(Parse(reply, result), "token", result.value);
    return result;
}

session_reply_t ReadLoginReply(const std::string& reply)
{
    session_reply_t result;
    const rapidjson::Document document = Parse(reply, result);
    if (!document.IsObject())
        return result;
    const auto valid = document.FindMember("valid");
    if (valid == document.MemberEnd() || !valid->value.IsBool())
        return result;
    result.understood = true;
    result.valid = valid->value.GetBool();
    if (result.valid)
        FindString(document, "session_id", result.value);
    return result;
}

bool ReadAeTitlesReply(const std::string& reply, std::vector<ae_title_t>& titles)
{
    xmlcc::XMLTree document;
    if (!document.parse(reply) || !document.getRoot())
        return false;
    const xmlcc::ElementPtr body = document.getRoot()->findChild("body");
    const xmlcc::ElementPtr list = body ? body->findChild("ae_titles") : xmlcc::ElementPtr();
    if (!list)
        return false;
    std::vector<ae_title_t> read;
    for (const xmlcc::ElementPtr& element : list->getChildren("ae_title"))
        read.push_back(ReadAeTitle(element));
    titles.swap(read);
    return true;
}

} // namespace brelam::kova
