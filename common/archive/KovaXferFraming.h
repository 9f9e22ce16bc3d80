#pragma once
// The byte layout of the transfer protocol that sends a ".kova" container to the image server, as pure functions
// over bytes; the senders (KovaXfer.h) put them on a socket. All integers are little-endian.
//
// Version 4 (inside TLS):  "kova4" 00*5 | u64 size | u8 N | name | "sha256" 00*4 | file bytes | u8 32 | SHA-256
// Version 2.5 (plain TCP): u32 announced size | u32 name length | name [00 02]   -> server: u32 mode
//                          [mode 1/17: server u32 R -> u32 CRC-32 of the first R bytes -> server u32 next mode]
//                          { u32 n | n Blowfish bytes [| u32 CRC-32 of the plaintext -> server u32 reply] }* | u32 0

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brelam::kova::kovaxfer
{

using bytes_t = std::vector<std::uint8_t>;

constexpr std::size_t V4ChunkSize = 0x10000;   // file bytes per read and write
constexpr std::size_t V25PacketSize = 0x8000;  // plaintext bytes per packet at most
constexpr std::uint32_t V25ResendReply = 0xEF; // the server asks for the same packet again
constexpr int V25MaxResends = 10;              // the 11th resend request in a row aborts the transfer
constexpr std::uint32_t V25ModeChecksumFlag = 16;

void PutU32(bytes_t& out, std::uint32_t value);
void PutU64(bytes_t& out, std::uint64_t value);
std::uint32_t GetU32(const std::uint8_t* bytes);

// The container's file name as the protocol carries it: the path's last component.
std::string WireFileName(const std::string& path);

// Everything version 4 sends before the file's bytes. Raises kovaexception_t for a name longer than 255 bytes
// (its length is one byte).
bytes_t V4Header(const std::string& fileName, std::uint64_t fileSize);
// What follows the file's bytes: the digest's length and the digest.
bytes_t V4Trailer(const std::vector<std::uint8_t>& digest);
// The whole version 4 stream's length.
std::uint64_t V4StreamSize(std::size_t fileNameLength, std::uint64_t fileSize);

// The size version 2.5 announces: the file size rounded up to a multiple of 8. Raises kovaexception_t for a size
// the 32-bit field cannot carry (4 GiB or more after rounding), which the protocol would otherwise cut short.
std::uint32_t V25AnnouncedSize(std::uint64_t fileSize);
// u32 announced size, u32 name length, the name (with 00 02 appended when nameSuffix is set).
bytes_t V25Announcement(std::uint32_t announcedSize, const std::string& fileName, bool nameSuffix);

struct v25_mode_t
{
    std::uint32_t mode; // 0 start, 1 resume, anything else: leave the position where it is
    bool checksums;
};
// The server's first mode reply: 16 and 17 are modes 0 and 1 with checksums.
v25_mode_t V25ParseMode(std::uint32_t reply);

enum class V25Start
{
    FromZero,    // modes 0 and 16
    AfterResume, // modes 1 and 17: the bytes the server holds count as sent
    Unchanged    // any other mode: the position stays, 0 bytes counted
};
V25Start V25StartFor(std::uint32_t mode);

// The answer to a resume request for the first `requested` bytes, of which `readCount` could be read and have the
// CRC-32 `crcOfRead`: the CRC-32 with the missing bytes counted as zero, when none is missing or exactly the
// padding is, and requested is within the announced size; 0 otherwise and for a request of 0.
std::uint32_t V25ResumeAnswer(std::uint32_t crcOfRead, std::uint64_t readCount, std::uint32_t requested,
                              std::uint32_t announcedSize, std::uint64_t fileSize);

// Zero-fills the packet from count to the next multiple of 8 (the buffer needs the room); the padded length.
std::size_t V25PadPacket(std::uint8_t* packet, std::size_t count);

std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t count, std::uint32_t crc = 0);

} // namespace brelam::kova::kovaxfer
