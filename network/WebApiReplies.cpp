#include "network/WebApiReplies.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>

#include <rapidjson/document.h>
#include <rapidjson/reader.h>

#include "common/KovaLog.h"
#include "common/XmlReader.h"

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

// Checks a JSON text without building it: whether it is JSON at all, and whether its arrays and objects nest at
// most MaxReplyNesting deep. The reader keeps its own stack on the heap, so no reply can exhaust the thread's stack,
// and it stops at the first level too deep.
struct NestingCheck : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, NestingCheck>
{
    int depth = 0;
    bool tooDeep = false;
    bool StartObject() { return Enter(); }
    bool StartArray() { return Enter(); }
    bool EndObject(rapidjson::SizeType) { return Leave(); }
    bool EndArray(rapidjson::SizeType) { return Leave(); }
    bool Enter()
    {
        tooDeep = ++depth > MaxReplyNesting;
        return !tooDeep;
    }
    bool Leave()
    {
        --depth;
        return true;
    }
};

// The parsed reply, or null when it is no JSON or nested too deep (the result says which).
rapidjson::Document Parse(const std::string& reply, session_reply_t& result)
{
    rapidjson::Document document;
    NestingCheck check;
    rapidjson::Reader reader;
    rapidjson::StringStream stream(reply.c_str());
    // A NUL inside the reply would end the text early: such a reply is no JSON either.
    const bool read =
        reply.find('\0') == std::string::npos && !reader.Parse<rapidjson::kParseIterativeFlag>(stream, check).IsError();
    if (!read)
    {
        result.tooDeep = check.tooDeep;
        result.notJson = !check.tooDeep;
        return document;
    }
    document.Parse<rapidjson::kParseIterativeFlag>(reply.c_str(), reply.size());
    if (document.HasParseError())
    {
        result.notJson = true;
        document.SetNull();
    }
    return document;
}

// The fields of a row: texts, each its first element's value, and lists of entries.
struct AeTitleText
{
    const char* name;
    std::string ae_title_t::*member;
};
const AeTitleText AeTitleTexts[] = {{"ae_title_id", &ae_title_t::ae_title_id},
                                    {"ae_title", &ae_title_t::ae_title},
                                    {"host_name", &ae_title_t::host_name},
                                    {"port", &ae_title_t::port},
                                    {"file_store_id", &ae_title_t::file_store_id},
                                    {"transfer_syntax_send", &ae_title_t::transfer_syntax_send},
                                    {"transfer_syntax_recieve", &ae_title_t::transfer_syntax_recieve},
                                    {"file_store_name", &ae_title_t::file_store_name},
                                    {"root_directory", &ae_title_t::root_directory},
                                    {"company_id", &ae_title_t::company_id},
                                    {"facility_id", &ae_title_t::facility_id}};

struct AeTitleList
{
    const char* name;
    const char* entry;
    std::list<std::string> ae_title_t::*member;
};
const AeTitleList AeTitleLists[] = {{"ae_types", "ae_type", &ae_title_t::ae_types},
                                    {"facilities", "facility", &ae_title_t::facilities}};

ae_title_t ReadAeTitle(const xmlcc::ElementPtr& element)
{
    ae_title_t title;
    for (const AeTitleText& field : AeTitleTexts)
        if (const xmlcc::ElementPtr child = element->findChild(field.name))
            title.*field.member = child->getValue();
    for (const AeTitleList& field : AeTitleLists)
        if (const xmlcc::ElementPtr list = element->findChild(field.name))
            for (const xmlcc::ElementPtr& entry : list->getChildren(field.entry))
                (title.*field.member).push_back(entry->getValue());
    return title;
}

bool IsAeTitleField(const std::string& name)
{
    return std::any_of(std::begin(AeTitleTexts), std::end(AeTitleTexts),
                       [&name](const AeTitleText& field) { return name == field.name; }) ||
           std::any_of(std::begin(AeTitleLists), std::end(AeTitleLists),
                       [&name](const AeTitleList& field) { return name == field.name; });
}

// An entry of one of a row's lists: its element's name and its list's.
bool IsAeTitleListEntry(const std::string& list, const std::string& name)
{
    return std::any_of(std::begin(AeTitleLists), std::end(AeTitleLists),
                       [&](const AeTitleList& field) { return list == field.name && name == field.entry; });
}

// Reads the rows of the reply as they end: the "ae_title" elements of the first "ae_titles" of the root's first
// "body". Of a row it keeps only the first element of each field and the entries of its lists; everything else is
// dropped as soon as it ends.
struct AeTitlesFilter
{
    std::vector<ae_title_t> read;
    bool listFound = false; // the first body's first ae_titles has ended
    bool bodyEnded = false; // the root's first body has ended
    std::size_t listEntries = 0;

    xmlcc::ElementVerdict operator()(const std::vector<xmlcc::ElementPtr>& ancestors, const xmlcc::ElementPtr& element,
                                     std::string& problem)
    {
        const std::size_t depth = ancestors.size();
        const std::string name = element->getName();
        const bool inFirstList = depth >= 3 && !bodyEnded && !listFound && ancestors[1]->getName() == "body" &&
                                 ancestors[2]->getName() == "ae_titles";
        const bool inRow = inFirstList && depth >= 4 && ancestors[3]->getName() == "ae_title";
        if (depth == 1 && name == "body")
            bodyEnded = true;
        else if (depth == 2 && name == "ae_titles" && !bodyEnded && ancestors[1]->getName() == "body")
            listFound = true;
        else if (depth == 3 && name == "ae_title" && inFirstList)
        {
            if (read.size() == MaxAeTitles)
            {
                problem = "more than " + std::to_string(MaxAeTitles) + " AE titles";
                return xmlcc::ElementVerdict::Stop;
            }
            read.push_back(ReadAeTitle(element));
        }
        else if (depth == 4 && inRow && IsAeTitleField(name) && !ancestors[3]->findChild(name))
            return xmlcc::ElementVerdict::Keep;
        else if (depth == 5 && inRow && IsAeTitleListEntry(ancestors[4]->getName(), name))
        {
            if (++listEntries > MaxAeTitleListEntries)
            {
                problem = "more than " + std::to_string(MaxAeTitleListEntries) + " AE types and facilities";
                return xmlcc::ElementVerdict::Stop;
            }
            return xmlcc::ElementVerdict::Keep;
        }
        return xmlcc::ElementVerdict::Drop;
    }
};

// A session value that would break the request headers it goes into makes the whole reply invalid.
void RefuseControlCharacters(session_reply_t& result)
{
    if (!HasControlCharacters(result.value))
        return;
    result.controlCharacters = true;
    result.understood = false;
    result.valid = false;
    result.value.clear();
}

} // namespace

session_reply_t ReadTokenReply(const std::string& reply)
{
    session_reply_t result;
    result.understood = FindString(Parse(reply, result), "token", result.value);
    RefuseControlCharacters(result);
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
    RefuseControlCharacters(result);
    return result;
}

std::string SessionReplyProblem(const session_reply_t& reply)
{
    if (reply.tooDeep)
        return "JSON nested deeper than " + std::to_string(MaxReplyNesting) + " levels";
    if (reply.notJson)
        return "not JSON";
    if (reply.controlCharacters)
        return "its token or session id holds control characters";
    return "not the JSON object of its kind";
}

bool ReadAeTitlesReply(std::string_view reply, std::vector<ae_title_t>& titles, std::string* problem)
{
    AeTitlesFilter rows;
    std::string why;
    // The rows are taken as they end and dropped from the tree, so the reply is read in the memory of one row.
    const xmlcc::ReadLimits limits{std::numeric_limits<std::size_t>::max(), MaxAeTitleReplyNodes};
    const bool read = xmlcc::ReadDocument(reply, "reply", "UTF-8", limits, std::ref(rows), why) != nullptr;
    if (read && !rows.listFound)
        why = "no body element with an ae_titles list";
    if (!read || !rows.listFound)
    {
        if (problem)
            *problem = why;
        return false;
    }
    titles.swap(rows.read);
    return true;
}

} // namespace brelam::kova
