#pragma once
// Small functions over the DICOM kit's data sets that several parts of the system share: removing a group, a tag
// or stray item delimiters, naming a UID, marking binary values as native, and writing overlay planes as elements.
//
//   RemoveGroup(list, 0x0009);
//   LogMessage("INFO: [%s]", GetUidDescription(meta.transferSyntax).c_str());

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dicomkit/DcElemList.h"

namespace brelam::kova
{

// Removes (and deletes) every element of the group; stops at the first element of a higher group.
void RemoveGroup(DcElemList* list, std::uint16_t group);
// Removes (and deletes) the element with that tag; true when there was one.
bool RemoveTag(DcElemList* list, DcTag tag);
// Removes top-level (FFFE,E000), (FFFE,E00D) and (FFFE,E0DD) elements; true when at least one was there.
bool RemoveItemDelimiters(DcElemList* list);

// The text of one value when it fits in maxChars characters; empty when the element is absent, the value
// unreadable or longer (as a fixed-size text buffer of the toolkit would refuse it).
std::string BoundedText(DcElemList& list, DcTag tag, std::size_t maxChars, int index = 0);

// The dictionary's description of a UID number ("Unknown UID" when it has none) and its dotted text (empty).
std::string GetUidDescription(int uid);
std::string GetUidString(int uid);

// Marks every OB, OW and OX value, in items of sequences too, as explicit VR little endian, so it stays native
// (and in little endian byte order) whatever transfer syntax the data set is written in.
void SetBinaryElementSyntax(DcElemList* list);

// Writes one overlay plane as (60xx,0100) = 1, no (60xx,0102), and (60xx,3000) Overlay Data: rows of plane bits
// (rowStride bytes apart, first pixel in the lowest bit) packed into one continuous bit stream, padded to even.
void AddOverlayPlane(DcElemList* list, int groupOffset, int rows, int columns, const std::uint8_t* plane,
                     std::size_t rowStride);

// For every overlay plane that holds data (the pixel-data overlay list): AddOverlayPlane with the overlay's
// columns ((60xx,0011), else the image's (0028,0011)).
template <class OverlayList> void AddOverlayElements(DcElemList* list, const OverlayList& overlays)
{
    if (!list)
        return;
    for (const auto& overlay : overlays)
    {
        if (!overlay || !overlay->plane || overlay->plane->Empty())
            continue;
        std::uint32_t columns = 0;
        if (list->getValue(DcMakeTag(std::uint16_t(0x6000 + overlay->groupOffset), 0x0011), columns, 0) != DC_OK)
            list->getValue(0x00280011, columns, 0);
        AddOverlayPlane(list, overlay->groupOffset, overlay->plane->Height(), int(columns), overlay->plane->DataPtr(),
                        std::size_t(overlay->plane->Step()));
    }
}

} // namespace brelam::kova
