/*
 * Edits DICOM data sets in place and looks up UIDs by number in the kit's global dictionary. A
 * removed element is deleted here, while a new one is handed over to the list. The functions that
 * take a list pointer accept null and then change nothing.
 */
#include "common/DicomElemHelpers.h"

#include <vector>

#include "platform/dicomkit/DcDict.h"
#include "platform/dicomkit/DcElemSq.h"

namespace brelam::kova
{

void RemoveGroup(DcElemList* list, std::uint16_t group)
{
    if (!list)
        return;
    // Stopping at the first higher group relies on the list being in ascending tag order.
    for (DcElem* elem = list->getFirst(); elem && elem->getGroup() <= group; elem = list->getNext())
    {
        if (elem->getGroup() == group)
            delete list->remove(elem->getTag());
    }
    // The walk moves a cursor kept in the list itself, so it is reset rather than left where the
    // loop stopped.
    list->resetNodeCursor();
}

bool RemoveTag(DcElemList* list, DcTag tag)
{
    if (!list)
        return false;
    // The list only detaches the element, so it is deleted here; when none was found, deleting
    // null does nothing.
    DcElem* elem = list->remove(tag);
    delete elem;
    return elem != nullptr;
}

std::string BoundedText(DcElemList& list, DcTag tag, std::size_t maxChars, int index)
{
    std::string text;
    list.getValue(tag, text, maxChars, index);
    return text;
}

bool RemoveItemDelimiters(DcElemList* list)
{
    static const DcTag kDelimiters[] = {DC_TAG_ITEM, DC_TAG_ITEM_DELIMITER, DC_TAG_SEQUENCE_DELIMITER};
    bool removed = false;
    // The compound assignment does not short-circuit, so the remaining delimiters are still
    // removed after one was found.
    for (DcTag tag : kDelimiters)
        removed |= RemoveTag(list, tag);
    return removed;
}

std::string GetUidDescription(int uid)
{
    const std::string description = DcDict::global().getDesc(DICT_UID(uid));
    return description.empty() ? "Unknown UID" : description;
}

std::string GetUidString(int uid)
{
    return DcDict::global().getUid(DICT_UID(uid));
}

void SetBinaryElementSyntax(DcElemList* list)
{
    if (!list)
        return;
    for (DcElem* elem : list->elements())
    {
        if (DcElemSq* seq = elem->asSequence())
        {
            // Items are data sets themselves, so the recursion reaches binary values at any
            // nesting depth.
            for (std::size_t i = 0; i < seq->getItemCount(); ++i)
                SetBinaryElementSyntax(seq->getItem(i));
        }
        else if (elem->getVr() == DC_VR_OB || elem->getVr() == DC_VR_OW || elem->getVr() == DC_VR_OX)
            elem->setTransferSyntax(UID_TS_EXPLICIT_LE);
    }
}

void AddOverlayPlane(DcElemList* list, int groupOffset, int rows, int columns, const std::uint8_t* plane,
                     std::size_t rowStride)
{
    if (!list || !plane || rows <= 0 || columns <= 0)
        return;
    // A plane row holds at most rowStride * 8 pixels.
    if (std::size_t(columns) > rowStride * 8)
        columns = int(rowStride * 8);
    const std::uint16_t group = std::uint16_t(0x6000 + groupOffset);
    list->add(new DcElem(DcMakeTag(group, 0x0100), std::uint32_t(1)));
    RemoveTag(list, DcMakeTag(group, 0x0102));

    // One continuous bit stream: pixel (r, c) is bit r * columns + c, lowest bit first.
    const std::size_t bits = std::size_t(rows) * std::size_t(columns);
    // Whole bytes, plus one if that count is odd: 3 rows of 7 columns are 21 bits, so 3 bytes,
    // padded to 4.
    std::vector<std::uint8_t> packed((bits + 7) / 8 + (((bits + 7) / 8) & 1), 0);
    std::size_t bit = 0;
    for (int r = 0; r < rows; ++r)
    {
        const std::uint8_t* row = plane + std::size_t(r) * rowStride;
        for (int c = 0; c < columns; ++c, ++bit)
        {
            // With 10 columns, pixel (1, 2) is bit 2 of its row's first byte and lands in stream
            // bit 12, which is bit 4 of packed[1].
            if (row[c >> 3] & (1u << (c & 7)))
                packed[bit >> 3] |= std::uint8_t(1u << (bit & 7));
        }
    }
    list->add(new DcElem(DcMakeTag(group, 0x3000), packed.data(), packed.size(), UID_TS_EXPLICIT_LE));
}

} // namespace brelam::kova
