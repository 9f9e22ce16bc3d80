/*
 * Builds and interprets the bytes of two transfer protocol versions, with no I/O and no shared
 * state. In version 4 the output of V4Header, the file and V4Trailer follow one another, and
 * V4StreamSize has to equal their sum. In version 2.5 the result of V25AnnouncedSize goes into
 * V25Announcement, and the server's reply is read by V25ParseMode and V25StartFor. V25PadPacket
 * and V25ResumeAnswer both treat padding as zero bytes.
 */
#include "common/archive/KovaXferFraming.h"

#include <algorithm>
#include <cstring>

#include <zlib.h>

#include "common/KovaException.h"

namespace brelam::kova::kovaxfer
{

void PutU32(bytes_t& out, std::uint32_t value)
{
    // Lowest byte first whatever the host's byte order: 0x01020304 goes out as 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void PutU64(bytes_t& out, std::uint64_t value)
{
    PutU32(out, static_cast<std::uint32_t>(value));
    PutU32(out, static_cast<std::uint32_t>(value >> 32));
}

std::uint32_t GetU32(const std::uint8_t* bytes)
{
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more shifted by
    // 24 would reach the sign bit.
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

std::string WireFileName(const std::string& path)
{
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bytes_t V4Header(const std::string& fileName, std::uint64_t fileSize)
{
    if (fileName.size() > 255)
        KOVA_THROW("file name too long for the transfer protocol: " + fileName);
    bytes_t out = {'k', 'o', 'v', 'a', '4', 0, 0, 0, 0, 0};
    PutU64(out, fileSize);
    out.push_back(static_cast<std::uint8_t>(fileName.size()));
    out.insert(out.end(), fileName.begin(), fileName.end());
    const std::uint8_t digestTag[10] = {'s', 'h', 'a', '2', '5', '6', 0, 0, 0, 0};
    out.insert(out.end(), digestTag, digestTag + sizeof digestTag);
    return out;
}

bytes_t V4Trailer(const std::vector<std::uint8_t>& digest)
{
    bytes_t out;
    out.push_back(static_cast<std::uint8_t>(digest.size()));
    out.insert(out.end(), digest.begin(), digest.end());
    return out;
}

std::uint64_t V4StreamSize(std::size_t fileNameLength, std::uint64_t fileSize)
{
    // The terms follow V4Header and V4Trailer field by field; the last one holds only for a
    // 32-byte digest.
    return 10 + 8 + 1 + fileNameLength + 10 + fileSize + 1 + 32;
}

std::uint32_t V25AnnouncedSize(std::uint64_t fileSize)
{
    // 13 becomes 16 and 16 stays 16; 0xFFFFFFF9 becomes 0x100000000 and is refused below.
    const std::uint64_t padded = (fileSize + 7) & ~std::uint64_t(7);
    if (padded > 0xFFFFFFFFull)
        KOVA_THROW("container too large for transfer protocol 2.5 (4 GiB or more)");
    return static_cast<std::uint32_t>(padded);
}

bytes_t V25Announcement(std::uint32_t announcedSize, const std::string& fileName, bool nameSuffix)
{
    std::string name = fileName;
    // The explicit length 2 is needed because the first byte is a NUL, which would end a plain C
    // string. The name length written below counts both bytes.
    if (nameSuffix)
        name += std::string("\x00\x02", 2);
    bytes_t out;
    PutU32(out, announcedSize);
    PutU32(out, static_cast<std::uint32_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    return out;
}

v25_mode_t V25ParseMode(std::uint32_t reply)
{
    if (reply == 16)
        return {0, true};
    if (reply == 17)
        return {1, true};
    return {reply, false};
}

V25Start V25StartFor(std::uint32_t mode)
{
    if (mode == 0 || mode == 16)
        return V25Start::FromZero;
    if (mode == 1 || mode == 17)
        return V25Start::AfterResume;
    return V25Start::Unchanged;
}

std::uint32_t V25ResumeAnswer(std::uint32_t crcOfRead, std::uint64_t readCount, std::uint32_t requested,
                              std::uint32_t announcedSize, std::uint64_t fileSize)
{
    if (requested == 0 || requested > announcedSize || readCount > requested)
        return 0;
    // File of 13 bytes, announced and requested 16, 13 read: 3 are missing and the padding is 8 -
    // 5 = 3, so three zeros are added to the CRC.
    const std::uint64_t missing = requested - readCount;
    const std::uint64_t padding = 8 - fileSize % 8;
    if (missing != 0 && missing != padding)
        return 0;
    const std::uint8_t zeros[8] = {};
    return Crc32(zeros, static_cast<std::size_t>(missing), crcOfRead);
}

std::size_t V25PadPacket(std::uint8_t* packet, std::size_t count)
{
    const std::size_t padded = (count + 7) & ~std::size_t(7);
    std::memset(packet + count, 0, padded - count);
    return padded;
}

std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t count, std::uint32_t crc)
{
    while (count > 0)
    {
        // zlib takes the length as uInt, so larger buffers go through in pieces of at most 1 GiB,
        // each continuing the running CRC.
        const uInt piece = static_cast<uInt>(std::min<std::size_t>(count, 1u << 30));
        crc = static_cast<std::uint32_t>(::crc32(crc, bytes, piece));
        bytes += piece;
        count -= piece;
    }
    return crc;
}

} // namespace brelam::kova::kovaxfer
