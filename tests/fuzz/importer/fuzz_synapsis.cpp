// Fuji Synapsis export files from outside: the reader must split them into objects that lie back to back, cover
// the whole file, and each start with the preamble pattern (the first one need not).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "importer/SynapsisReader.h"

using namespace brelam::kova;

namespace
{

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t(1) << 20))
        return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string pattern = std::string(128, '\0') + "DICM";
    SynapsisReader reader(std::make_unique<std::istringstream>(input, std::ios::binary));
    std::string joined;
    std::vector<char> bytes;
    int objects = 0;
    bool more = true;
    while (reader.NextSynapsisObject(bytes))
    {
        Check(more); // an object after the reader said none follows
        if (objects > 0)
            Check(bytes.size() >= pattern.size() && std::string(bytes.data(), pattern.size()) == pattern);
        joined.append(bytes.data(), bytes.size());
        more = reader.moreObjects;
        Check(++objects <= int(size / pattern.size()) + 1);
    }
    Check(!reader.moreObjects);
    Check(joined == input);
    return 0;
}
