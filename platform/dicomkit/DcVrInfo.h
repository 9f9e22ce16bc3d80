#pragma once
// Properties of the value representations that the reader, the writer and the value conversions share.

#include <cstddef>
#include <cstdint>

#include "platform/dicomkit/DcTypes.h"

struct DcVrInfo
{
    char code[3];
    bool longLength;         // explicit VR: reserved bytes and a 32-bit length
    bool text;               // values are text separated by "\"
    bool singleText;         // one text value, "\" is part of it (LT, ST, UT, UR)
    std::uint8_t swap;       // byte-swap unit between byte orders (1: none)
    std::uint8_t size;       // size of one binary value (0: text or bytes)
    std::uint32_t maxLength; // longest value (text VRs) the constructors keep; 0 unbounded
    char pad;                // padding to even length
};

// The properties of a VR (a neutral UN-like row for 0 and out-of-range numbers).
const DcVrInfo& dcVrInfo(int vr);
// The VR an element gets for a dictionary VR: OX becomes OW (OB for Pixel Data in an encapsulated syntax),
// XS US, XL OW; the internal codes RT, IM, EX, SI, PU become UN.
int dcConcreteVr(int dictVr, DcTag tag, bool encapsulatedSyntax);
// Two-letter code to VR (0 when it is not a VR code the kit writes).
int dcVrFromCode(char a, char b);
