// Reads a ".kova" container, writes it back from what was read, and reads that again: a container the reader
// accepts must come back byte for byte, since every byte of the layout is checked.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/peers/ContainerReader.h"

namespace
{

void PutU32(std::string& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>(value >> shift);
}

std::string Field(const std::string& text, std::size_t width)
{
    std::string field = text;
    field.resize(width, '\0');
    return field;
}

std::string Write(const testpeers::ContainerView& view)
{
    std::string out = "KOVA";
    out += '\x02';
    out += Field(view.name, 128);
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    testpeers::ContainerView view;
    std::string problem;
    if (!testpeers::ParseContainer(bytes, view, problem))
        return 0;
    const std::string written = Write(view);
    if (written != bytes)
        std::abort();
    testpeers::ContainerView again;
    if (!testpeers::ParseContainer(written, again, problem) || again.entries.size() != view.entries.size())
        std::abort();
    return 0;
}
