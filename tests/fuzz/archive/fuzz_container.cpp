// Reads a ".kova" container, writes it back from what was read, and reads that again: a container the reader
// accepts must come back byte for byte, since every byte of the layout is checked.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/peers/ContainerReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    testpeers::ContainerView view;
    std::string problem;
    if (!testpeers::ParseContainer(bytes, view, problem))
        return 0;
    const std::string written = testpeers::WriteContainer(view);
    if (written != bytes)
        std::abort();
    testpeers::ContainerView again;
    if (!testpeers::ParseContainer(written, again, problem) || again.entries.size() != view.entries.size())
        std::abort();
    return 0;
}
