#pragma once
// Produces the bytes of one zip entry piece by piece: decrypts an entry encrypted with the traditional method
// under the empty password, copies stored data or inflates deflated data, and checks the result against the
// size and CRC-32 from the archive's directory. Compressed data are read 0x4000 bytes at a time.

#include <cstddef>
#include <cstdint>

#include <zlib.h>

#include "common/ZipSource.h"

namespace brelam::kova
{

// Where an entry's data lie and what they must come to, from the central directory and the local header.
struct ZipItemLocation
{
    std::uint64_t dataOffset = 0; // first byte after the local header (the encryption header, if any)
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint32_t crc = 0;
    std::uint32_t flags = 0;
    std::uint32_t method = 0;
    std::uint32_t dosDateTime = 0;
};

class ZipItemReader
{
public:
    ZipItemReader(ZipSource& source, const ZipItemLocation& location);
    ~ZipItemReader();
    ZipItemReader(const ZipItemReader&) = delete;
    ZipItemReader& operator=(const ZipItemReader&) = delete;

    // Fills up to length bytes; produced receives the count. ZipOk when the entry ended here and matched its size
    // and CRC, ZipMore when the buffer is full and data remain, otherwise the failure's result code.
    unsigned Read(unsigned char* buffer, std::size_t length, std::size_t& produced);

private:
    unsigned Start();
    bool Refill();
    unsigned Finish();
    void DecryptInput(unsigned char* bytes, std::size_t count);
    void UpdateKeys(unsigned char plain);

    static constexpr std::size_t InputBufferSize = 0x4000;

    ZipSource& m_source;
    const ZipItemLocation m_location;
    bool m_started = false;
    bool m_encrypted = false;
    bool m_inflating = false;   // inflateInit2 done
    bool m_streamEnded = false; // the deflate stream reached its end
    std::uint64_t m_readOffset = 0;
    std::uint64_t m_compressedLeft = 0;
    std::uint64_t m_totalOut = 0;
    std::uint32_t m_crc = 0;
    std::uint32_t m_keys[3] = {};
    z_stream m_stream{};
    unsigned char m_input[InputBufferSize];
};

} // namespace brelam::kova
