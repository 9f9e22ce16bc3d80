#pragma once
// The rows Morvel's element list shows for one file: five rows of the file meta information, a blank row, then
// one row per element, a sequence's items framed by marker rows.
//
//   for (const auto& row : ElementRows(file.meta, file.list)) list.InsertItem(n++, row.value.c_str()) ...

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dicomkit/DcDirMetaInfo.h"
#include "platform/dicomkit/DcElemList.h"

namespace morvel
{

struct ElementRow
{
    std::string tag; // "0010 | 0010"; empty for the blank and the marker rows
    std::string description, vr, vm, size, value;
};

inline constexpr const char* SequenceStartRow = "  -------> ";
inline constexpr const char* SequenceEndRow = "  <------- ";
// Rows 0-4 show the file meta information and cannot be edited; the data set's rows start at 6.
inline constexpr int MetaRowCount = 5;
inline constexpr int FirstElementRow = MetaRowCount + 1;

std::vector<ElementRow> ElementRows(const DcDirMetaInfo& meta, const DcElemList& list);

// "%04x | %04x"
std::string TagText(std::uint16_t group, std::uint16_t element);
// A row's tag text back to group and element; false for a row without a tag.
bool ParseTagText(const std::string& text, std::uint16_t& group, std::uint16_t& element);

// How the dictionary names a UID: an SOP class of the standard as its whole UID, a blank and its description (cut
// to 60 characters in all, the UID never), other UIDs by their description, "Unknown UID" for one it lacks.
std::string UidDescription(DICT_UID number);

} // namespace morvel
