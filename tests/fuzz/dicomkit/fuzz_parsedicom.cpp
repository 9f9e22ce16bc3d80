// ParseDicom on arbitrary bytes; what it accepts is encoded with ElemListToBuffer and parsed again, twice over.
// The first round may normalise (an empty source AE title becomes the default); the second must change nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/ParseDicom.h"
#include "platform/dicomkit/DcFile.h"

using namespace brelam::kova;

namespace
{

// Parses an image the helpers wrote (it must parse) and encodes it again into out.
void reencode(const unsigned char* image, std::uint64_t length, std::vector<unsigned char>& out)
{
    DcDirMetaInfo meta;
    dirInitMetaInfo(&meta);
    DcElemList list;
    if (ParseDicom(image, length, &list, &meta) != 1)
        std::abort();
    unsigned char* encoded = nullptr;
    std::uint64_t encodedLength = 0;
    if (ElemListToBuffer(&list, &meta, &encoded, &encodedLength, nullptr) != 1)
        std::abort();
    out.assign(encoded, encoded + encodedLength);
    std::free(encoded);
    dirFreeMetaInfo(&meta);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    dirSetMaxFileSize(16 << 20);
    DcDirMetaInfo meta;
    dirInitMetaInfo(&meta);
    DcElemList list;
    if (ParseDicom(data, size, &list, &meta) == 1)
    {
        unsigned char* first = nullptr;
        std::uint64_t firstLength = 0;
        if (ElemListToBuffer(&list, &meta, &first, &firstLength, nullptr) == 1)
        {
            std::vector<unsigned char> second, third;
            reencode(first, firstLength, second);
            reencode(second.data(), second.size(), third);
            if (second != third)
                std::abort();
        }
        std::free(first);
    }
    dirFreeMetaInfo(&meta);
    return 0;
}
