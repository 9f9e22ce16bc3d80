/*
 * Converts numbers to and from bytes in the order the caller picks, one byte at a time, so neither
 * the host's byte order nor the alignment of p matters. The buffer must hold the full width of the
 * number.
 */
#pragma once
// Loads, stores and swaps of little- and big-endian numbers.

#include <cstddef>
#include <cstdint>
#include <cstring>

inline std::uint16_t dcLoad16(const std::uint8_t* p, bool bigEndian)
{
    return bigEndian ? std::uint16_t((p[0] << 8) | p[1]) : std::uint16_t(p[0] | (p[1] << 8));
}

inline std::uint32_t dcLoad32(const std::uint8_t* p, bool bigEndian)
{
    // Widening before the shift keeps a top byte of 0x80 or more out of the sign bit of int.
    return bigEndian ? (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3]
                     : (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
}

inline std::uint64_t dcLoad64(const std::uint8_t* p, bool bigEndian)
{
    const std::uint64_t a = dcLoad32(p, bigEndian);
    const std::uint64_t b = dcLoad32(p + 4, bigEndian);
    return bigEndian ? (a << 32) | b : (b << 32) | a;
}

inline void dcStore16(std::uint8_t* p, std::uint16_t v, bool bigEndian)
{
    if (bigEndian)
    {
        p[0] = std::uint8_t(v >> 8);
        p[1] = std::uint8_t(v);
    }
    else
    {
        p[0] = std::uint8_t(v);
        p[1] = std::uint8_t(v >> 8);
    }
}

inline void dcStore32(std::uint8_t* p, std::uint32_t v, bool bigEndian)
{
    // Goes from the lowest byte up: for 0x11223344, i = 0 writes 0x44 to p[3] in big-endian order
    // and to p[0] otherwise.
    for (int i = 0; i < 4; ++i)
        p[bigEndian ? 3 - i : i] = std::uint8_t(v >> (8 * i));
}

inline void dcStore64(std::uint8_t* p, std::uint64_t v, bool bigEndian)
{
    for (int i = 0; i < 8; ++i)
        p[bigEndian ? 7 - i : i] = std::uint8_t(v >> (8 * i));
}

// Reverses the bytes of every unit-sized word in place (a trailing partial word is left alone).
inline void dcSwapBytes(std::uint8_t* p, std::size_t length, unsigned unit)
{
    // A unit of 0 would keep the loop below from advancing.
    if (unit < 2)
        return;
    for (std::size_t i = 0; i + unit <= length; i += unit)
    {
        for (unsigned a = 0, b = unit - 1; a < b; ++a, --b)
        {
            const std::uint8_t t = p[i + a];
            p[i + a] = p[i + b];
            p[i + b] = t;
        }
    }
}
