// The functions an edit script can call: element access on the data set, text helpers and the local date
// and time.

#include "importer/EditScript.h"

#include "common/DicomCharset.h"
#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "platform/dicomkit/DcVrInfo.h"

#include <boost/algorithm/string.hpp>
#include <boost/regex.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace brelam::kova
{

namespace
{

using script::ScriptEngine;

// Group and element are 16 bits each in a DICOM tag, so the script's integers are narrowed here.
DcTag TagOf(int group, int element)
{
    return DcMakeTag(static_cast<std::uint16_t>(group), static_cast<std::uint16_t>(element));
}

// An absent element gives an empty text, because ReadElementText clears it first; a script cannot
// tell absent from empty this way. Longer values are cut at 255 characters.
std::string GetTag(DcElemList& dataSet, int group, int element)
{
    std::string text;
    ReadElementText(dataSet, TagOf(group, element), 255, text);
    return text;
}

// Logs the reason, then throws the same text, so the call ends here and callers need no return
// after it.
[[noreturn]] void RefuseValue(DcTag tag, const std::string& why)
{
    // The longest text is 11 characters, as in (0008,0080), plus the terminator.
    char where[16];
    std::snprintf(where, sizeof where, "(%04X,%04X)", DcTagGroup(tag), DcTagElement(tag));
    // Whole: a cut could end inside a character of the text quoted in it.
    const std::string text = std::string("setTag ") + where + ": " + why + "; the element is left as it was";
    LogMessage("ERROR: %s", text.c_str());
    throw std::invalid_argument(text);
}

void RefuseSequence(DcTag tag, const DcElem& checked)
{
    if (checked.getVr() == DC_VR_SQ)
        RefuseValue(tag, "a sequence holds items, not a text or a number");
}

// Backslash separates values in DICOM text, so the count is the backslashes plus one: 1\2\3 has
// two and counts 3. An empty text counts 0, not 1.
std::size_t ValueCountOf(const std::string& text)
{
    return text.empty() ? 0 : static_cast<std::size_t>(std::count(text.begin(), text.end(), '\\')) + 1;
}

// The element a script's text makes. A text VR keeps the text exactly as the script gave it, written in the data
// set's character set: the script decides, and a value that the VR's rules would cut or drop is logged, never
// changed (an accession number, a date written with dashes, a UID the script built); a text the set cannot hold
// fails the call. A number VR takes the text's numbers, or the call fails and the old element stays.
std::unique_ptr<DcElem> ElementFromText(DcTag tag, const std::string& utf8, const DicomCharset& charset)
{
    // Built without a value only to learn which VR the tag gets; the encoding below depends on it,
    // and a sequence is refused before the text is looked at.
    const DcElem probe(tag, std::string());
    RefuseSequence(tag, probe);
    std::string text;
    try
    {
        text = EncodeText(utf8, probe.getVr(), charset);
    }
    catch (const DicomTextRefused& refused)
    {
        RefuseValue(tag, "\"" + PrintableText(utf8) + "\" cannot be written in the data set: " + refused.what());
    }
    auto checked = std::make_unique<DcElem>(tag, text); // the kit's check and cut, the rules' verdict
    const int vr = checked->getVr();
    const DcVrInfo& info = dcVrInfo(vr);
    // VRs of fixed-size binary numbers. The element must hold as many values as the text names:
    // for 10\20 that is 2, and an element that ended up with 1 is refused. An empty text matches
    // an element with no values.
    if (!info.text && info.size > 0)
    {
        if (checked->getResult() != DC_OK || static_cast<std::size_t>(checked->getValueCount()) != ValueCountOf(text))
            RefuseValue(tag, std::string("the text is no value of VR ") + checked->getVrCode());
        return checked;
    }
    if (!info.text)
        return checked; // OB, UN and the other byte VRs hold the text's bytes as they are
    std::vector<std::uint8_t> checkedBytes;
    checked->getRawValue(checkedBytes);
    // Given both end iterators, std::equal also fails on unequal lengths, so a value that was
    // merely cut is noticed as well.
    if (checked->getResult() != DC_OK ||
        !std::equal(checkedBytes.begin(), checkedBytes.end(), text.begin(), text.end(),
                    [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }))
        LogMessage("WARNING: setTag (%04X,%04X): a value of %zu characters breaks the rules of VR %s; stored as the "
                   "script gave it",
                   DcTagGroup(tag), DcTagElement(tag), text.size(), checked->getVrCode());
    // Built anew from the encoded bytes under the VR found above, since checked may hold a value
    // that the kit has altered.
    return std::make_unique<DcElem>(tag, text.data(), text.size(), UID_TS_EXPLICIT_LE, vr);
}

// A number on a text VR is its decimal text; a number VR must hold it exactly.
std::unique_ptr<DcElem> ElementFromNumber(DcTag tag, std::uint32_t number)
{
    auto element = std::make_unique<DcElem>(tag, number);
    RefuseSequence(tag, *element);
    // Digits are ASCII, so a default charset serves here and the data set's own is not needed.
    if (dcVrInfo(element->getVr()).text)
        return ElementFromText(tag, std::to_string(number), DicomCharset());
    if (element->getResult() != DC_OK || !element->hasValue())
        RefuseValue(tag, std::to_string(number) + " is no value of VR " + element->getVrCode());
    return element;
}

// Ownership passes to the data set through release. The tag is read beforehand because elem is
// null from then on and the refusal message still needs it.
void AddElement(DcElemList& dataSet, std::unique_ptr<DcElem> elem)
{
    const DcTag tag = elem->getTag();
    if (dataSet.add(elem.release()) != DC_OK)
        RefuseValue(tag, "the data set does not take the element");
}

// The new element is complete before the data set is touched, so a refused text leaves the old
// element in place. The character set is asked for on each call.
void SetTagText(DcElemList& dataSet, int group, int element, const std::string& text)
{
    AddElement(dataSet, ElementFromText(TagOf(group, element), text, DicomCharset::Of(dataSet)));
}

void SetTagNumber(DcElemList& dataSet, int group, int element, std::uint32_t number)
{
    AddElement(dataSet, ElementFromNumber(TagOf(group, element), number));
}

// Unlike setTag, a failure here is logged and the script goes on.
void DelTag(DcElemList& dataSet, int group, int element)
{
    try
    {
        // The removed element now belongs to this pointer and is freed at the end of the block.
        std::unique_ptr<DcElem> removed(dataSet.remove(TagOf(group, element)));
    }
    catch (...)
    {
        LogCurrentException();
    }
}

// Text built by the script functions stays within the engine's limit for one value; the check comes before the
// memory is taken, so a million replacements of a long text fail at once instead of growing without bound.
void CheckTextSize(const ScriptEngine& engine, std::size_t size)
{
    // A size of exactly maxDataSize still passes, which matches the limit in BoundedAppender.
    if (size > engine.Limits().maxDataSize)
        throw std::length_error("script data too large");
}

// Copies the text piece by piece, with find returning the next match in what is left, or an empty
// range. The search goes on behind each match in the original text, so inserted text is never
// searched again: replacing aa by b in aaa gives ba, and replacing a by aa comes to an end.
template <typename Find>
std::string ReplaceAll(const ScriptEngine& engine, const std::string& text, const std::string& search,
                       const std::string& replacement, Find find)
{
    if (search.empty())
        return text;
    std::string result;
    auto rest = text.begin();
    for (;;)
    {
        auto match = find(boost::make_iterator_range(rest, text.end()), search);
        if (match.empty())
            break;
        // Length of the unmatched stretch before the match; it is counted with the replacement
        // before either is appended.
        const auto kept = static_cast<std::size_t>(match.begin() - rest);
        CheckTextSize(engine, result.size() + kept + replacement.size());
        result.append(rest, match.begin());
        result += replacement;
        rest = match.end();
    }
    // The tail behind the last match is checked too, as it may be the longest piece.
    CheckTextSize(engine, result.size() + static_cast<std::size_t>(text.end() - rest));
    result.append(rest, text.end());
    return result;
}

// An output iterator into a string that refuses to grow past the engine's limit.
class BoundedAppender
{
public:
    using iterator_category = std::output_iterator_tag;
    using value_type = void;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = void;

    // Keeps a pointer rather than a reference so that the iterator can be assigned; copies made by
    // an algorithm all append to the same string.
    BoundedAppender(std::string& text, std::size_t limit) : m_text(&text), m_limit(limit) {}
    BoundedAppender& operator=(char c)
    {
        // Tested before the push, so the text can reach the limit but not pass it.
        if (m_text->size() >= m_limit)
            throw std::length_error("script data too large");
        m_text->push_back(c);
        return *this;
    }
    // Dereferencing gives the iterator itself, so writing through it lands in the assignment from
    // char above. The increments do nothing, since push_back already moves the end.
    BoundedAppender& operator*() { return *this; }
    BoundedAppender& operator++() { return *this; }
    BoundedAppender operator++(int) { return *this; }

private:
    std::string* m_text;
    std::size_t m_limit;
};

// Each character of delimiters separates on its own. The number of parts is checked before any is
// built: a,b;c split at ,; has two delimiters and so 3 parts. Neighbouring delimiters give empty
// parts, and an empty text gives one empty part.
std::vector<std::string> Split(const ScriptEngine& engine, const std::string& text, const std::string& delimiters)
{
    const auto isDelimiter = boost::algorithm::is_any_of(delimiters);
    CheckTextSize(engine, static_cast<std::size_t>(std::count_if(text.begin(), text.end(), isDelimiter)) + 1);
    std::vector<std::string> parts;
    boost::algorithm::split(parts, text, isDelimiter);
    return parts;
}

std::tm LocalNow()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // The _r form fills the caller's structure, so script threads do not share the static buffer
    // of localtime.
    localtime_r(&now, &local);
    return local;
}

// Midnight of a YYYYMMDD date in local standard time; out-of-range days and months normalised by mktime.
std::time_t MidnightOf(int date)
{
    std::tm day{};
    // For 20240315 this gives year 124, month 2 (counted from 0) and day 15.
    day.tm_year = date / 10000 - 1900;
    day.tm_mon = (date % 10000) / 100 - 1;
    day.tm_mday = date % 100;
    // Keeps both ends of a difference in standard time. With daylight saving applied, the day the
    // clocks go forward would last 23 hours, and 82800 / 86400 would truncate to 0 days.
    day.tm_isdst = 0;
    return std::mktime(&day);
}

// Drops n from the front: abcdef with 2 gives cdef. When n reaches the length the result is empty,
// and substr is not called with a start past the end.
std::string TrimLeft(const std::string& text, std::uint64_t n)
{
    return n < text.size() ? text.substr(static_cast<std::size_t>(n)) : std::string();
}

// Drops n from the back: abcdef with 2 gives abcd. The comparison keeps the unsigned subtraction
// from wrapping below zero.
std::string TrimRight(const std::string& text, std::uint64_t n)
{
    return n < text.size() ? text.substr(0, text.size() - static_cast<std::size_t>(n)) : std::string();
}

} // namespace

bool ReadElementText(const DcElemList& dataSet, DcTag tag, std::size_t maxChars, std::string& text)
{
    // Cleared first, so a false return also leaves an empty text and not the caller's earlier one.
    text.clear();
    DcElem* elem = dataSet.getElem(tag);
    if (!elem)
        return false;
    elem->getValue(text, 0);
    // Converted to UTF-8 before the cut, so that maxChars counts characters and not bytes of the
    // data set's encoding. The VR goes along because it decides how the character set is applied.
    text = Utf8Prefix(DicomCharset::Of(dataSet).ToUtf8(text, DicomCharset::KindOfVr(elem->getVr())), maxChars);
    return true;
}

// Positive when a is the later date: 20240301 and 20240228 give 2, as 2024 has a 29 February.
// Swapped arguments give -2.
int DifferenceInDays(int a, int b)
{
    double seconds = std::difftime(MidnightOf(a), MidnightOf(b));
    return static_cast<int>(std::trunc(seconds / 86400.0));
}

// Several of the lambdas keep a reference to the engine, so it must stay at its address for as
// long as they can be called. They read its limits on each call, not once here.
void RegisterEditScriptFunctions(ScriptEngine& engine)
{
    engine.AddTypeName(typeid(DcElemList), "DcElemList");
    engine.AddTypeName(typeid(DcDirMetaInfo), "DcDirMetaInfo");
    // StrVector is the language's vector holding strings: split gives one, and it takes every vector operation.
    engine.AddTypeAlias("StrVector", script::ParamType::OfKind(script::Kind::Vector));
    engine.Add("StrVector", []() { return std::vector<std::string>(); });

    engine.Add("getTag", GetTag);
    engine.Add("setTag", SetTagText);
    // Second function under the same name; the type of the value, text or number, tells the two
    // apart.
    engine.Add("setTag", SetTagNumber);
    engine.Add("delTag", DelTag);
    engine.Add("getSrcAeTitle", [](DcDirMetaInfo& meta) { return std::string(meta.srcAeTitle); });

    engine.Add("replace",
               [&engine](const std::string& text, const std::string& search, const std::string& replacement)
               {
                   return ReplaceAll(engine, text, search, replacement,
                                     [](const auto& range, const std::string& part)
                                     { return boost::algorithm::find_first(range, part); });
               });
    // Differs from replace only in its finder, which ignores case.
    engine.Add("ireplace",
               [&engine](const std::string& text, const std::string& search, const std::string& replacement)
               {
                   return ReplaceAll(engine, text, search, replacement,
                                     [](const auto& range, const std::string& part)
                                     { return boost::algorithm::ifind_first(range, part); });
               });
    // The output goes through BoundedAppender, so a growing result stops at the limit midway. The
    // format may name groups: (\d+)-(\d+) with $2-$1 turns 12-34 into 34-12. A malformed pattern
    // throws from the regex constructor.
    engine.Add("regex_replace",
               [&engine](const std::string& text, const std::string& pattern, const std::string& format)
               {
                   std::string result;
                   boost::regex_replace(BoundedAppender(result, engine.Limits().maxDataSize), text.begin(), text.end(),
                                        boost::regex(pattern, boost::regex::perl), format);
                   return result;
               });
    // The pattern must cover the whole text: CT does not match CT1, while CT.* does.
    engine.Add("regex_match", [](const std::string& text, const std::string& pattern)
               { return boost::regex_match(text, boost::regex(pattern, boost::regex::perl)); });
    // Ignores case, as ends_with and ifind do: CHEST starts with che. An empty prefix fits any
    // text.
    engine.Add("starts_with", [](const std::string& text, const std::string& prefix)
               { return boost::algorithm::istarts_with(text, prefix); });
    engine.Add("ends_with", [](const std::string& text, const std::string& suffix)
               { return boost::algorithm::iends_with(text, suffix); });
    // Returns whether the part occurs, not its position.
    engine.Add("ifind", [](const std::string& text, const std::string& part)
               { return boost::algorithm::icontains(text, part); });
    engine.Add("split", [&engine](const std::string& text, const std::string& delimiters)
               { return Split(engine, text, delimiters); });
    // Registered with its parameter kinds and the call context, because the items may be of
    // different kinds and ToText turns each into text. The separator goes before every item but
    // the first, so an empty vector gives an empty text.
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
                // Checked after each item, so the text exceeds the limit by at most one separator
                // and one item before the call fails.
                context.CheckSize(text.size());
            }
            return script::Ref::Make(script::Value::Str(std::move(text)));
        });
    engine.Add("trim_left", TrimLeft);
    engine.Add("trim_right", TrimRight);

    // Digits as YYYYMMDD: 5 March 2024 is year 124 and month 2 in the structure and gives
    // 20240305.
    engine.Add("getCurrentDate",
               []()
               {
                   std::tm t = LocalNow();
                   return (t.tm_year + 1900) * 10000 + (t.tm_mon + 1) * 100 + t.tm_mday;
               });
    engine.Add("getCurrentYear", []() { return LocalNow().tm_year + 1900; });
    engine.Add("getCurrentMonth", []() { return LocalNow().tm_mon + 1; });
    engine.Add("getCurrentDay", []() { return LocalNow().tm_mday; });
    // Digits as HHMMSS; the largest values stay far below 2^24, so a float holds them exactly.
    engine.Add("getCurrentTime",
               []()
               {
                   std::tm t = LocalNow();
                   return static_cast<float>(t.tm_hour * 10000 + t.tm_min * 100 + t.tm_sec);
               });
    // Each of these reads the clock anew, so an hour and a minute taken by separate calls can fall
    // on either side of a full hour.
    engine.Add("getCurrentHour", []() { return LocalNow().tm_hour; });
    engine.Add("getCurrentMinute", []() { return LocalNow().tm_min; });
    engine.Add("getCurrentSecond", []() { return LocalNow().tm_sec; });
    // Date and time come from one clock reading, so they belong together at midnight. 5 March
    // 2024, 14:07:09 gives 20240305140709, which needs 64 bits and stays below 2^53, so the double
    // is exact.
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
