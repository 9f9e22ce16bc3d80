#pragma once
// Byte fixtures for the kit's tests: data elements built field by field.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dicomkit/DcDirMetaInfo.h"

namespace dcfixtures
{

using Bytes = std::vector<std::uint8_t>;

// File meta information that frees itself.
struct Meta
{
    Meta() { dirInitMetaInfo(&meta); }
    ~Meta() { dirFreeMetaInfo(&meta); }
    Meta(const Meta&) = delete;
    Meta& operator=(const Meta&) = delete;
    DcDirMetaInfo meta;
};

inline std::string str(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

inline void put16(Bytes& b, std::uint16_t v, bool big = false)
{
    if (big)
        b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    else
        b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
}

inline void put32(Bytes& b, std::uint32_t v, bool big = false)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(std::uint8_t(v >> (8 * (big ? 3 - i : i))));
}

// Explicit VR element: group, element, VR, length (16 or 32 bits by VR), value.
inline Bytes explicitElem(std::uint16_t group, std::uint16_t element, const char* vr, const std::string& value,
                          bool big = false)
{
    Bytes b;
    put16(b, group, big);
    put16(b, element, big);
    b.push_back(std::uint8_t(vr[0]));
    b.push_back(std::uint8_t(vr[1]));
    const std::string longVrs = "OBODOFOLOVOWSQSVUCUNURUTUV";
    bool isLong = false;
    for (std::size_t i = 0; i < longVrs.size(); i += 2)
        isLong |= longVrs.compare(i, 2, vr) == 0;
    if (isLong)
    {
        put16(b, 0);
        put32(b, std::uint32_t(value.size()), big);
    }
    else
        put16(b, std::uint16_t(value.size()), big);
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

// Implicit VR element: group, element, 32-bit length, value.
inline Bytes implicitElem(std::uint16_t group, std::uint16_t element, const std::string& value)
{
    Bytes b;
    put16(b, group);
    put16(b, element);
    put32(b, std::uint32_t(value.size()));
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

// A tag with a 32-bit length and nothing else (items, delimiters, undefined-length headers in implicit VR).
inline Bytes tagAndLength(std::uint16_t group, std::uint16_t element, std::uint32_t length, bool big = false)
{
    Bytes b;
    put16(b, group, big);
    put16(b, element, big);
    put32(b, length, big);
    return b;
}

// Explicit VR header with undefined length (SQ, OB, UN).
inline Bytes undefinedExplicit(std::uint16_t group, std::uint16_t element, const char* vr, bool big = false)
{
    Bytes b;
    put16(b, group, big);
    put16(b, element, big);
    b.push_back(std::uint8_t(vr[0]));
    b.push_back(std::uint8_t(vr[1]));
    put16(b, 0);
    put32(b, 0xFFFFFFFF, big);
    return b;
}

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

inline std::string u16le(std::uint16_t v)
{
    return std::string{char(v & 0xFF), char(v >> 8)};
}

// A Part 10 image: 128 zero bytes, "DICM", group 0002 in explicit VR little endian, then the data set.
inline Bytes part10(const std::string& transferSyntax, const Bytes& dataSet,
                    const std::string& sopClass = "1.2.840.10008.5.1.4.1.1.7")
{
    auto even = [](std::string s, char pad)
    {
        if (s.size() & 1)
            s += pad;
        return s;
    };
    Bytes group2 = cat({explicitElem(0x0002, 0x0001, "OB", std::string("\0\1", 2)),
                        explicitElem(0x0002, 0x0002, "UI", even(sopClass, '\0')),
                        explicitElem(0x0002, 0x0003, "UI", even("1.2.3.4", '\0')),
                        explicitElem(0x0002, 0x0010, "UI", even(transferSyntax, '\0'))});
    Bytes b(128, 0);
    b.insert(b.end(), {'D', 'I', 'C', 'M'});
    Bytes length = explicitElem(0x0002, 0x0000, "UL", std::string(4, '\0'));
    const std::uint32_t n = std::uint32_t(group2.size());
    for (int i = 0; i < 4; ++i)
        length[8 + i] = std::uint8_t(n >> (8 * i));
    b.insert(b.end(), length.begin(), length.end());
    b.insert(b.end(), group2.begin(), group2.end());
    b.insert(b.end(), dataSet.begin(), dataSet.end());
    return b;
}

} // namespace dcfixtures
