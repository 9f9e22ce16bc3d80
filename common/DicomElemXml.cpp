#include "common/DicomElemXml.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/DicomCharset.h"
#include "common/KovaLog.h"
#include "platform/dicomkit/DcElemSq.h"

namespace brelam::kova
{

namespace
{

// Hexadecimal (or decimal) text as a number; 0 for text that is not one.
unsigned long readNumber(const std::string& text, int base)
{
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, base);
    if (errno != 0 || end == text.c_str() || *end != '\0')
        return 0;
    return value;
}

// A tag as the document writes it, in hexadecimal; 0 (the child is skipped) for text that is none. A sign or more
// than 32 bits would otherwise be cut to another element than the one written (-FFEFFFF0 or 100100010 to the
// patient's name).
DcTag readTag(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\n\v\f\r");
    if (first != std::string::npos && text[first] == '-')
        return 0;
    const unsigned long value = readNumber(text, 16);
    return value > 0xFFFFFFFFul ? 0 : DcTag(value);
}

std::string attribute(const xmlcc::Element& element, const char* name, bool& present)
{
    const xmlcc::AttributePtr found = element.findAttribute(name);
    present = bool(found);
    return found ? found->getValue() : std::string();
}

// The values of a "tag" child, in order, as the document gives them.
std::vector<std::string> childValues(const xmlcc::Element& child)
{
    bool hasCount = false;
    const std::string countText = attribute(child, "count", hasCount);
    if (hasCount)
    {
        // value0 .. value<count-1>, in index order; the loop runs over the attributes there are, so a huge count
        // costs nothing.
        const unsigned long count = readNumber(countText, 10);
        std::map<unsigned long, std::string> values;
        for (const xmlcc::AttributePtr& a : child.getAttributes())
        {
            const std::string name = a->getName();
            if (name.size() <= 5 || name.compare(0, 5, "value") != 0)
                continue;
            const std::string digits = name.substr(5);
            if (digits.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const unsigned long index = readNumber(digits, 10);
            if (index < count && std::to_string(index) == digits)
                values.emplace(index, a->getValue());
        }
        std::vector<std::string> ordered;
        for (auto& [index, value] : values)
            ordered.push_back(std::move(value));
        return ordered;
    }
    bool hasValue = false;
    const std::string value = attribute(child, "value", hasValue);
    return {hasValue ? value : child.getValue()};
}

// The document's text (UTF-8) as the bytes of a value of the element in the data set's character set, each value
// cut to the length the VR allows at the end of a character.
std::string ValueInCharset(const DcElem& elem, const std::string& utf8, const DicomCharset& charset)
{
    try
    {
        return EncodeText(utf8, elem.getVr(), charset, true);
    }
    catch (const DicomTextRefused& refused)
    {
        char tag[16];
        std::snprintf(tag, sizeof tag, "(%04X,%04X)", unsigned(elem.getGroup()), unsigned(elem.getElement()));
        throw DicomTextRefused("the start-up document's value \"" + PrintableText(utf8) + "\" for " + tag +
                                   " cannot be written into it: " + refused.what(),
                               refused.SetName());
    }
}

// inherited: the character set of the data set that holds list as an item (none at the top level).
bool ApplyDocument(DcElemList* list, const std::shared_ptr<xmlcc::Element>& element, const DicomCharset* inherited)
{
    if (!list || !element)
        return false;
    bool understood = true;
    for (const xmlcc::ElementPtr& child : element->getChildren())
    {
        const std::string name = child->getName();
        if (name.empty())
            continue; // text between elements
        if (name.compare(0, 3, "tag") == 0)
        {
            DcTag tag = 0;
            if (name == "tag")
            {
                bool present = false;
                const std::string text = attribute(*child, "element", present);
                if (!present)
                    return false;
                tag = readTag(text);
            }
            else
                tag = readTag(name.substr(3));
            if (tag == 0)
                continue;
            const std::vector<std::string> values = childValues(*child);
            auto elem = std::make_unique<DcElem>(tag, "", DC_VR_IM, UID_TS_EXPLICIT_LE);
            if (elem->getVr() == DC_VR_SQ)
            {
                // A sequence takes items ("seq"), never text: the old element stays and the document is refused.
                const auto text =
                    std::find_if(values.begin(), values.end(), [](const std::string& v) { return !v.empty(); });
                if (text == values.end())
                    list->add(new DcElemSq(tag, UID_TS_EXPLICIT_LE));
                else
                {
                    LogMessage("ERROR: XmlToElemList: (%04X,%04X) is a sequence, the value [%s] is refused",
                               unsigned(DcTagGroup(tag)), unsigned(DcTagElement(tag)), text->c_str());
                    understood = false;
                }
                continue;
            }
            // Read anew for each element: the document may name the set itself before its texts.
            const DicomCharset charset = inherited ? inherited->ForItem(*list) : DicomCharset::Of(*list);
            for (const std::string& value : values)
                elem->addValue(ValueInCharset(*elem, value, charset));
            list->add(elem.release());
        }
        else if (name == "seq")
        {
            bool present = false;
            const std::string text = attribute(*child, "element", present);
            if (!present)
                return false;
            const DcTag tag = readTag(text);
            if (tag == 0)
                continue;
            auto* seq = new DcElemSq(tag, UID_TS_EXPLICIT_LE);
            if (list->add(seq) != DC_OK)
                continue; // refused by the kit (the tag is no sequence)
            const DicomCharset charset = inherited ? inherited->ForItem(*list) : DicomCharset::Of(*list);
            for (const xmlcc::ElementPtr& item : child->getChildren("item"))
                ApplyDocument(seq->newItem(), item, &charset);
        }
        else
            return false;
    }
    return understood;
}

} // namespace

bool XmlToElemList(DcElemList* list, const std::shared_ptr<xmlcc::Element>& element)
{
    return ApplyDocument(list, element, nullptr);
}

} // namespace brelam::kova
