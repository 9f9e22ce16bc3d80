/*
 * Produces one entry's data piece by piece, from the archive bytes through optional decryption to
 * inflating or plain copying. The first Read calls Start, which checks the encryption header and
 * sets up zlib; Refill then brings in compressed bytes whenever the input runs dry. Size and
 * CRC-32 are kept up across calls, and Finish compares them once the declared size or the end of
 * the data is reached. Bytes are taken strictly in order, because the cipher's keys and the
 * inflate state depend on all that came before.
 */
#include "common/ZipItemReader.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "common/ZipArchive.h"

namespace brelam::kova
{

namespace
{

constexpr std::uint32_t FlagEncrypted = 0x1;
constexpr std::uint32_t FlagDataDescriptor = 0x8;
constexpr std::uint32_t FlagStrongEncryption = 0x40;
constexpr std::uint32_t MethodStored = 0;
constexpr std::uint32_t MethodDeflated = 8;
constexpr std::size_t EncryptionHeaderSize = 12;

// The bare table step without the inversions that zlib's crc32 applies before and after, as the
// cipher's keys need it.
inline std::uint32_t Crc32Byte(std::uint32_t crc, unsigned char byte)
{
    static const z_crc_t* const table = get_crc_table();
    return table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

} // namespace

ZipItemReader::ZipItemReader(ZipSource& source, const ZipItemLocation& location)
    : m_source(source), m_location(location)
{
}

ZipItemReader::~ZipItemReader()
{
    if (m_inflating)
        inflateEnd(&m_stream);
}

void ZipItemReader::UpdateKeys(unsigned char plain)
{
    // The order matters: the second key takes in the new first key, and the third the new second
    // key.
    m_keys[0] = Crc32Byte(m_keys[0], plain);
    m_keys[1] = (m_keys[1] + (m_keys[0] & 0xFF)) * 134775813u + 1;
    m_keys[2] = Crc32Byte(m_keys[2], static_cast<unsigned char>(m_keys[1] >> 24));
}

void ZipItemReader::DecryptInput(unsigned char* bytes, std::size_t count)
{
    // Each decrypted byte changes the keys for the next, so every byte must pass through here
    // exactly once and in order.
    for (std::size_t i = 0; i < count; ++i)
    {
        const std::uint32_t temp = (m_keys[2] | 2) & 0xFFFF;
        const auto plain = static_cast<unsigned char>(bytes[i] ^ ((temp * (temp ^ 1)) >> 8));
        bytes[i] = plain;
        UpdateKeys(plain);
    }
}

unsigned ZipItemReader::Start()
{
    m_started = true;
    m_readOffset = m_location.dataOffset;
    m_compressedLeft = m_location.compressedSize;
    m_crc = crc32(0L, Z_NULL, 0);

    if (m_location.flags & FlagStrongEncryption)
        return ZipPassword;
    if (m_location.flags & FlagEncrypted)
    {
        // The empty password: the keys keep their initial values. The last byte of the decrypted header must
        // match the CRC's high byte (or the time's, when sizes and CRC follow the data).
        m_keys[0] = 0x12345678;
        m_keys[1] = 0x23456789;
        m_keys[2] = 0x34567890;
        // The entry's compressed size includes the 12 header bytes, so a smaller one cannot be
        // right, and they are subtracted below.
        if (m_compressedLeft < EncryptionHeaderSize)
            return ZipRead;
        unsigned char header[EncryptionHeaderSize];
        if (m_source.ReadAt(m_readOffset, header, sizeof header) != sizeof header)
            return ZipRead;
        // This also moves the keys on to where the entry's data begin.
        DecryptInput(header, sizeof header);
        // A CRC of 0xA1B2C3D4 makes 0xA1 the expected byte; with a data descriptor, an MS-DOS time
        // of 0x6B2F makes it 0x6B.
        const unsigned expected =
            (m_location.flags & FlagDataDescriptor) ? (m_location.dosDateTime >> 8) & 0xFF : m_location.crc >> 24;
        if (header[EncryptionHeaderSize - 1] != expected)
            return ZipPassword;
        m_encrypted = true;
        m_readOffset += EncryptionHeaderSize;
        m_compressedLeft -= EncryptionHeaderSize;
    }

    if (m_location.method == MethodDeflated)
    {
        // Negative window bits select raw deflate, as zip entries carry no zlib header or trailer.
        if (inflateInit2(&m_stream, -MAX_WBITS) != Z_OK)
            return ZipInflate;
        m_inflating = true;
    }
    else if (m_location.method != MethodStored)
        return ZipInflate;
    return ZipOk;
}

bool ZipItemReader::Refill()
{
    // Called only when the input is used up, since it overwrites the buffer. A short read means
    // the archive ends before the entry does.
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(InputBufferSize, m_compressedLeft));
    if (m_source.ReadAt(m_readOffset, m_input, count) != count)
        return false;
    if (m_encrypted)
        DecryptInput(m_input, count);
    m_readOffset += count;
    m_compressedLeft -= count;
    m_stream.next_in = m_input;
    m_stream.avail_in = static_cast<uInt>(count);
    return true;
}

unsigned ZipItemReader::Finish()
{
    // The declared size is reached: a deflate stream must end here without a further byte.
    while (m_inflating && !m_streamEnded)
    {
        if (m_stream.avail_in == 0 && m_compressedLeft > 0 && !Refill())
            return ZipRead;
        // The output can be complete before inflate has consumed the end marker, so it goes on
        // with room for one byte. If that byte is filled, the entry is longer than declared; if
        // the stream ends instead, size and CRC-32 decide.
        unsigned char extra;
        m_stream.next_out = &extra;
        m_stream.avail_out = 1;
        const int status = inflate(&m_stream, Z_NO_FLUSH);
        if (m_stream.avail_out == 0)
            return ZipRead; // more data than the directory declares
        if (status == Z_STREAM_END)
            m_streamEnded = true;
        else if (status != Z_OK)
            return ZipInflate;
    }
    if (m_totalOut != m_location.uncompressedSize || m_crc != m_location.crc)
        return ZipRead;
    return ZipOk;
}

unsigned ZipItemReader::Read(unsigned char* buffer, std::size_t length, std::size_t& produced)
{
    produced = 0;
    if (!m_started)
    {
        const unsigned status = Start();
        if (status != ZipOk)
            return status;
    }
    while (true)
    {
        // Bounded by the declared size as well as by the buffer, so a stream that is too long
        // cannot write past either.
        const std::uint64_t wanted =
            std::min<std::uint64_t>(length - produced, m_location.uncompressedSize - m_totalOut);
        if (wanted == 0)
            return m_totalOut == m_location.uncompressedSize ? Finish() : ZipMore;
        if (m_stream.avail_in == 0 && m_compressedLeft > 0 && !Refill())
            return ZipRead;

        unsigned char* out = buffer + produced;
        std::size_t made = 0;
        // Stored data use the zlib stream's input fields merely as a cursor over the input buffer.
        if (!m_inflating)
        {
            if (m_stream.avail_in == 0)
                return Finish(); // stored data ended before the declared size
            made = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, m_stream.avail_in));
            std::memcpy(out, m_stream.next_in, made);
            m_stream.next_in += made;
            m_stream.avail_in -= static_cast<uInt>(made);
        }
        else
        {
            m_stream.next_out = out;
            // zlib counts in uInt, so a larger buffer is filled in several rounds; this also keeps
            // the length given to crc32 in range.
            m_stream.avail_out = static_cast<uInt>(std::min<std::uint64_t>(wanted, UINT_MAX));
            const int status = inflate(&m_stream, Z_NO_FLUSH);
            made = static_cast<std::size_t>(m_stream.next_out - out);
            if (status == Z_STREAM_END)
                m_streamEnded = true;
            else if (status != Z_OK)
                return ZipInflate; // bad data, or the compressed data ended before the stream
        }
        m_crc = static_cast<std::uint32_t>(crc32(m_crc, out, static_cast<uInt>(made)));
        m_totalOut += made;
        produced += made;
        // A stream that ends early comes here too, and Finish then returns ZipRead because the
        // sizes differ.
        if (m_streamEnded)
            return Finish();
    }
}

} // namespace brelam::kova
