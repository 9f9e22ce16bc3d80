// The functions an edit script can call: element access on the data set, text helpers and the local date
// and time.

#include "importer/EditScript.h"

#include "common/KovaException.h"

#include <boost/algorithm/string.hpp>
#include <boost/regex.hpp>

#include <cmath>
#include <cstdint>
#include <ctime>

namespace brelam::kova
{

namespace
{

using script::ScriptEngine;

DcTag TagOf(int group, int element)
{
    return DcMakeTag(static_cast<std::uint16_t>(group), static_cast<std::uint16_t>(element));
}

std::string GetTag(DcElemList& dataSet, int group, int element)
{
    std::string text;
    ReadElementText(dataSet, TagOf(group, element), 255, text);
    return text;
}

void DelTag(DcElemList& dataSet, int group, int element)
{
    try
    {
        std::unique_ptr<DcElem> removed(dataSet.remove(TagOf(group, element)));
    }
    catch (...)
    {
        LogCurrentException();
    }
}

std::tm LocalNow()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

// Midnight of a YYYYMMDD date in local standard time; out-of-range days and months normalised by mktime.
std::time_t MidnightOf(int date)
{
    std::tm day{};
    day.tm_year = date / 10000 - 1900;
    day.tm_mon = (date % 10000) / 100 - 1;
    day.tm_mday = date % 100;
    day.tm_isdst = 0;
    return std::mktime(&day);
}

std::string TrimLeft(const std::string& text, std::uint64_t n)
{
    return n < text.size() ? text.substr(static_cast<std::size_t>(n)) : std::string();
}

std::string TrimRight(const std::string& text, std::uint64_t n)
{
    return n < text.size() ? text.substr(0, text.size() - static_cast<std::size_t>(n)) : std::string();
}

} // namespace

bool ReadElementText(const DcElemList& dataSet, DcTag tag, std::size_t maxChars, std::string& text)
{
    text.clear();
    DcElem* elem = dataSet.getElem(tag);
    if (!elem)
        return false;
    elem->getValue(text, 0);
    if (text.size() > maxChars)
        text.resize(maxChars);
    return true;
}

int DifferenceInDays(int a, int b)
{
    double seconds = std::difftime(MidnightOf(a), MidnightOf(b));
    return static_cast<int>(std::trunc(seconds / 86400.0));
}

void RegisterEditScriptFunctions(ScriptEngine& engine)
{
    engine.AddTypeName(typeid(DcElemList), "DcElemList");
    engine.AddTypeName(typeid(DcDirMetaInfo), "DcDirMetaInfo");
    // StrVector is the language's vector holding strings: split gives one, and it takes every vector operation.
    engine.AddTypeAlias("StrVector", script::ParamType::OfKind(script::Kind::Vector));
    engine.Add("StrVector", []() { return std::vector<std::string>(); });

    engine.Add("getTag", GetTag);
    engine.Add("setTag", [](DcElemList& dataSet, int group, int element, const std::string& text)
               { dataSet.add(new DcElem(TagOf(group, element), text)); });
    engine.Add("setTag", [](DcElemList& dataSet, int group, int element, std::uint32_t number)
               { dataSet.add(new DcElem(TagOf(group, element), number)); });
    engine.Add("delTag", DelTag);
    engine.Add("getSrcAeTitle", [](DcDirMetaInfo& meta) { return std::string(meta.srcAeTitle); });

    engine.Add("replace",
               [](std::string text, const std::string& search, const std::string& replacement)
               {
                   boost::algorithm::replace_all(text, search, replacement);
                   return text;
               });
    engine.Add("ireplace",
               [](std::string text, const std::string& search, const std::string& replacement)
               {
                   boost::algorithm::ireplace_all(text, search, replacement);
                   return text;
               });
    engine.Add("regex_replace", [](const std::string& text, const std::string& pattern, const std::string& format)
               { return boost::regex_replace(text, boost::regex(pattern, boost::regex::perl), format); });
    engine.Add("regex_match", [](const std::string& text, const std::string& pattern)
               { return boost::regex_match(text, boost::regex(pattern, boost::regex::perl)); });
    engine.Add("starts_with", [](const std::string& text, const std::string& prefix)
               { return boost::algorithm::istarts_with(text, prefix); });
    engine.Add("ends_with", [](const std::string& text, const std::string& suffix)
               { return boost::algorithm::iends_with(text, suffix); });
    engine.Add("ifind", [](const std::string& text, const std::string& part)
               { return boost::algorithm::icontains(text, part); });
    engine.Add("split",
               [](const std::string& text, const std::string& delimiters)
               {
                   std::vector<std::string> parts;
                   boost::algorithm::split(parts, text, boost::algorithm::is_any_of(delimiters));
                   return parts;
               });
    engine.AddFunction(
        "join", {script::ParamType::OfKind(script::Kind::Vector), script::ParamType::OfKind(script::Kind::String)},
        [](script::CallContext& context, script::Args args)
        {
            std::string text;
            const auto& items = args.value(0).AsVector();
            for (std::size_t i = 0; i < items.size(); ++i)
            {
                if (i)
                    text += args.value(1).AsString();
                text += context.ToText(items[i]->value);
                context.CheckSize(text.size());
            }
            return script::Ref::Make(script::Value::Str(std::move(text)));
        });
    engine.Add("trim_left", TrimLeft);
    engine.Add("trim_right", TrimRight);

    engine.Add("getCurrentDate",
               []()
               {
                   std::tm t = LocalNow();
                   return (t.tm_year + 1900) * 10000 + (t.tm_mon + 1) * 100 + t.tm_mday;
               });
    engine.Add("getCurrentYear", []() { return LocalNow().tm_year + 1900; });
    engine.Add("getCurrentMonth", []() { return LocalNow().tm_mon + 1; });
    engine.Add("getCurrentDay", []() { return LocalNow().tm_mday; });
    engine.Add("getCurrentTime",
               []()
               {
                   std::tm t = LocalNow();
                   return static_cast<float>(t.tm_hour * 10000 + t.tm_min * 100 + t.tm_sec);
               });
    engine.Add("getCurrentHour", []() { return LocalNow().tm_hour; });
    engine.Add("getCurrentMinute", []() { return LocalNow().tm_min; });
    engine.Add("getCurrentSecond", []() { return LocalNow().tm_sec; });
    engine.Add("getCurrentDateTime",
               []()
               {
                   std::tm t = LocalNow();
                   std::int64_t date = (t.tm_year + 1900) * 10000LL + (t.tm_mon + 1) * 100LL + t.tm_mday;
                   std::int64_t time = t.tm_hour * 10000LL + t.tm_min * 100LL + t.tm_sec;
                   return static_cast<double>(date * 1000000LL + time);
               });
    engine.Add("getDifferenceInDays", DifferenceInDays);
}

} // namespace brelam::kova
