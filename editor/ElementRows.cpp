/*
 * Turns a file's meta information and data set into flat text rows, and turns tag text back into
 * numbers. ElementRows puts the meta rows first, then hands each element to AddElementRows, which
 * calls itself for the items of a sequence, so that nesting becomes a run of rows between two
 * markers. Tagged rows start from the dictionary's entry and are then given what the file holds.
 * The character set is passed down the recursion, since it is worked out anew for each item.
 */
#include "editor/ElementRows.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/DicomCharset.h"
#include "platform/dicomkit/DcDict.h"
#include "platform/dicomkit/DcElem.h"
#include "platform/dicomkit/DcElemSq.h"

namespace morvel
{
namespace
{

// Past this the value column shows no more values: a row is read by a person, and pixel data hold millions.
constexpr std::size_t kMaxValueText = 1024;

ElementRow DictionaryRow(DcTag tag)
{
    const DcDict& dict = DcDict::global();
    ElementRow row;
    row.tag = TagText(DcTagGroup(tag), DcTagElement(tag));
    row.description = dict.getKeyword(tag);
    row.vr = DcDict::vrCode(dict.getVrDef(tag));
    row.vm = std::to_string(dict.getVm(tag));
    return row;
}

ElementRow MetaRow(DcTag tag, std::string value)
{
    ElementRow row = DictionaryRow(tag);
    row.value = std::move(value);
    return row;
}

// The values as the operator reads and types them: in UTF-8, read in the data set's character set.
std::string ValueText(DcElem& elem, const brelam::kova::DicomCharset& charset)
{
    std::string text;
    const int count = elem.getValueCount();
    char buffer[1024];
    for (int index = 0; index < count && text.size() < kMaxValueText; ++index)
    {
        // Emptied first, so that a call that writes nothing gives an empty value and not the
        // previous one again.
        buffer[0] = '\0';
        elem.getValue(buffer, sizeof buffer, index);
        if (index)
            text += "\\ ";
        text += charset.ToUtf8(buffer, brelam::kova::DicomCharset::KindOfVr(elem.getVr()));
    }
    elem.resetValueCursor();
    return text;
}

void AddElementRows(DcElem& elem, DICT_UID ts, const brelam::kova::DicomCharset& charset, std::vector<ElementRow>& rows)
{
    ElementRow row = DictionaryRow(elem.getTag());
    // The dictionary gives 0 for a tag that takes a range of values ("1-n"); the element says how many it holds.
    if (row.vm == "0")
        row.vm = std::to_string(elem.getValueCount());
    row.size = std::to_string(elem.getFramedLength(ts));
    if (!elem.isSequence())
        row.value = ValueText(elem, charset);
    rows.push_back(std::move(row));
    // The dictionary's VR decides here. A sequence without items still gets both marker rows, one
    // right after the other.
    if (DcDict::global().getVrDef(elem.getTag()) != DC_VR_SQ)
        return;
    rows.push_back(ElementRow{"", "", "", "", "", SequenceStartRow});
    if (DcElemSq* sequence = elem.asSequence())
        for (std::size_t i = 0; i < sequence->getItemCount(); ++i)
        {
            const DcElemList& item = *sequence->getItem(i);
            const brelam::kova::DicomCharset itemCharset = charset.ForItem(item);
            for (DcElem* child : item.elements())
                AddElementRows(*child, ts, itemCharset, rows);
        }
    rows.push_back(ElementRow{"", "", "", "", "", SequenceEndRow});
}

} // namespace

std::string TagText(std::uint16_t group, std::uint16_t element)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04x | %04x", group, element);
    return text;
}

bool ParseTagText(const std::string& text, std::uint16_t& group, std::uint16_t& element)
{
    // strtok writes terminators into the text it splits, so it works on a copy. "0010 | 0020"
    // gives the tokens 0010 and 0020; a lone "0010" gives element 0, and an empty text leaves both
    // outputs untouched.
    std::string tokens = text;
    const char* first = std::strtok(tokens.data(), " |");
    const char* second = first ? std::strtok(nullptr, " |") : nullptr;
    if (!first)
        return false;
    group = static_cast<std::uint16_t>(std::strtoul(first, nullptr, 16));
    element = static_cast<std::uint16_t>(second ? std::strtoul(second, nullptr, 16) : 0);
    return true;
}

std::string UidDescription(DICT_UID number)
{
    const DcDict& dict = DcDict::global();
    const std::string uid = dict.getUid(number);
    if (uid.empty())
        return "Unknown UID";
    static const std::string standardRoot = "1.2.840.10008.";
    if (dict.getUidKind(number) != DC_UID_SOP_CLASS || uid.compare(0, standardRoot.size(), standardRoot) != 0)
        return dict.getDesc(number);
    // The UID is shown whole; only the description is cut to keep the text within 60 characters.
    const std::string text = uid + " " + dict.getDesc(number);
    // A UID of 25 characters and the blank leave 34 for the description. A UID of 60 or more is
    // kept whole and the description is dropped.
    return text.substr(0, std::max<std::size_t>(60, uid.size()));
}

std::vector<ElementRow> ElementRows(const DcDirMetaInfo& meta, const DcElemList& list)
{
    // Five meta rows and the blank one put the first element at index 6, which must stay equal to
    // FirstElementRow.
    std::vector<ElementRow> rows = {
        MetaRow(DcMakeTag(0x0002, 0x0002), UidDescription(meta.sopClass)),
        MetaRow(DcMakeTag(0x0002, 0x0010), UidDescription(meta.transferSyntax)),
        MetaRow(DcMakeTag(0x0002, 0x0012), meta.implementationClassUid),
        MetaRow(DcMakeTag(0x0002, 0x0013), meta.implementationVersionName),
        MetaRow(DcMakeTag(0x0002, 0x0003), meta.sopInstanceUid),
        ElementRow{"", "", "", "", "", " "},
    };
    const brelam::kova::DicomCharset charset = brelam::kova::DicomCharset::Of(list);
    for (DcElem* elem : list.elements())
        AddElementRows(*elem, list.getTransferSyntax(), charset, rows);
    return rows;
}

} // namespace morvel
