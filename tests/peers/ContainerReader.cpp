/*
 * Checks a container held in memory from front to back, splits it into entries, and builds such
 * bytes again. ParseContainer moves one offset through the data: the fixed header, then for each
 * entry a fixed head followed by as many object bytes as that head announces. The piece parsers
 * check no bounds, so a caller must have 273 bytes ready for a header or an entry head, and 132
 * for the preamble test. The writer validates nothing, so its output can be refused by the parser.
 */
#include "tests/peers/ContainerReader.h"

#include <cstring>

namespace testpeers
{

namespace
{

std::uint32_t U32(const char* bytes)
{
    // Read as signed char, a byte of 0x80 or more would sign-extend and set the higher bits of the
    // result. The bytes 11 01 00 00 (hex) give 0x111, or 273.
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

bool AllZero(const char* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

// A NUL-padded text of width bytes holding at most maxText characters.
bool PaddedText(const char* field, std::size_t width, std::size_t maxText, std::string& text)
{
    const void* nul = std::memchr(field, 0, width);
    if (!nul)
        return false;
    const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(nul) - field);
    // The padding has to be zero right up to the width, so "AB", NUL, "C" is refused. On failure
    // text keeps its old value.
    if (length > maxText || !AllZero(field + length, width - length))
        return false;
    text.assign(field, length);
    return true;
}

void PutU32(std::string& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>(value >> shift);
}

// A NUL-padded field of width bytes.
std::string Field(const std::string& text, std::size_t width)
{
    std::string field = text;
    // resize also cuts: a 70-character text in a 65-byte field keeps 65 characters and no NUL,
    // which ParseObjectRecord then refuses.
    field.resize(width, '\0');
    return field;
}

} // namespace

bool ParseObjectRecord(const char* record, ContainerEntry& entry, std::string& problem)
{
    entry.level = static_cast<std::int32_t>(U32(record));
    // The offsets follow from the widths: 4 bytes of level, then 65 + 65 + 65 + 70, which ends the
    // record at 269.
    if (!PaddedText(record + 4, 65, 64, entry.patientId) || !PaddedText(record + 69, 65, 64, entry.studyUid) ||
        !PaddedText(record + 134, 65, 64, entry.seriesUid) || !PaddedText(record + 199, 70, 69, entry.sopInstanceUid))
    {
        problem = "object record: a text field is not NUL-padded within its width";
        return false;
    }
    return true;
}

bool ParseContainerHeader(const char* header, ContainerView& view, std::string& problem)
{
    if (std::memcmp(header, "KOVA", 4) != 0 || header[4] != 0x02)
        return problem = "magic or version wrong", false;
    if (!PaddedText(header + 5, 128, 64, view.name) || !AllZero(header + 5 + 64, 64))
        return problem = "name field not NUL-padded within 64 characters", false;
    view.count = U32(header + 133);
    if (!AllZero(header + 137, 128 + 2 + 2))
        return problem = "reserved header bytes not zero", false;
    if (std::memcmp(header + 269, "\x08\x06\x04\x02", 4) != 0)
        return problem = "header marker wrong", false;
    return true;
}

bool ParseEntryHead(const char* head, std::uint32_t index, ContainerEntry& entry, std::uint32_t& length,
                    std::string& problem)
{
    if (!ParseObjectRecord(head, entry, problem))
        return problem = "entry " + std::to_string(index) + ": " + problem, false;
    if (entry.level != 4)
        return problem = "entry " + std::to_string(index) + ": level is not 4", false;
    length = U32(head + 269);
    // This minimum lets HasPart10Preamble read bytes 128 to 131 of the object once the caller has
    // the whole object.
    if (length < 132)
        return problem = "entry " + std::to_string(index) + ": no Part 10 preamble and DICM", false;
    return true;
}

bool HasPart10Preamble(const char* object)
{
    return std::memcmp(object + 128, "DICM", 4) == 0;
}

bool ParseContainer(const std::string& bytes, ContainerView& view, std::string& problem)
{
    view = ContainerView{};
    if (bytes.size() < ContainerHeaderSize)
        return problem = "shorter than the 273-byte header", false;
    const char* data = bytes.data();
    if (!ParseContainerHeader(data, view, problem))
        return false;

    std::size_t offset = ContainerHeaderSize;
    // The count comes from the data and no memory is reserved for it, so a huge count simply fails
    // at the first entry that is not there.
    for (std::uint32_t index = 0; index < view.count; ++index)
    {
        if (bytes.size() - offset < EntryHeadSize)
            return problem = "entry " + std::to_string(index) + ": cut short", false;
        ContainerEntry entry;
        std::uint32_t length = 0;
        if (!ParseEntryHead(data + offset, index, entry, length, problem))
            return false;
        offset += EntryHeadSize;
        // Comparing with the bytes left, rather than adding length to offset, cannot overflow;
        // offset never exceeds the size, so the subtraction does not wrap either.
        if (length > bytes.size() - offset)
            return problem = "entry " + std::to_string(index) + ": length runs past the end", false;
        if (!HasPart10Preamble(data + offset))
            return problem = "entry " + std::to_string(index) + ": no Part 10 preamble and DICM", false;
        entry.object.assign(data + offset, length);
        offset += length;
        view.entries.push_back(std::move(entry));
    }
    if (offset != bytes.size())
        return problem = "bytes after the last entry", false;
    return true;
}

std::string WriteContainer(const ContainerView& view)
{
    std::string out = "KOVA";
    out += '\x02';
    out += Field(view.name, 128);
    // The count is written as given, not taken from entries.size(): a count of 3 with two entries
    // gives bytes that ParseContainer refuses with "entry 2: cut short".
    PutU32(out, view.count);
    out += std::string(132, '\0');
    out += std::string("\x08\x06\x04\x02", 4);
    for (const auto& entry : view.entries)
    {
        PutU32(out, static_cast<std::uint32_t>(entry.level));
        out += Field(entry.patientId, 65) + Field(entry.studyUid, 65) + Field(entry.seriesUid, 65) +
               Field(entry.sopInstanceUid, 70);
        PutU32(out, static_cast<std::uint32_t>(entry.object.size()));
        out += entry.object;
    }
    return out;
}

} // namespace testpeers
