/*
 * Converts a data set between its deflated and plain forms with zlib, from one memory buffer to
 * another. Reading first tries the container that the leading two bytes suggest, then the other
 * one; each attempt starts with an empty output and stops at the process-wide file size limit.
 * Writing produces raw deflate in a single call.
 */
#include "platform/dicomkit/DcInflate.h"

#include <cstring>
#include <zlib.h>

#include "platform/dicomkit/DcFile.h"
#include "platform/dicomkit/DcTypes.h"

namespace
{

// windowBits picks the container as zlib defines it: -15 for raw deflate, 15 for a stream with the
// zlib header and checksum.
int inflateWith(int windowBits, const std::uint8_t* bytes, std::uint64_t length, std::vector<std::uint8_t>& out)
{
    out.clear();
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit2(&zs, windowBits) != Z_OK)
        return DC_ERR_INFLATE;
    const std::uint64_t limit = dirGetMaxFileSize();
    std::uint64_t consumed = 0;
    int status = Z_OK;
    std::uint8_t chunk[65536];
    while (status != Z_STREAM_END)
    {
        if (zs.avail_in == 0)
        {
            const std::uint64_t left = length - consumed;
            if (left == 0)
                break; // input ended without the end of the stream: keep what inflated
            // zlib counts input in a uInt, so it is fed at most 1 GiB at a time: 2.5 GiB takes
            // three rounds.
            const uInt n = left > (1u << 30) ? (1u << 30) : uInt(left);
            zs.next_in = const_cast<Bytef*>(bytes + consumed);
            zs.avail_in = n;
            consumed += n;
        }
        zs.next_out = chunk;
        zs.avail_out = sizeof chunk;
        status = inflate(&zs, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
        {
            inflateEnd(&zs);
            return DC_ERR_INFLATE;
        }
        const std::size_t produced = sizeof chunk - zs.avail_out;
        if (out.size() + produced > limit)
        {
            inflateEnd(&zs);
            return DC_ERR_TOO_LARGE;
        }
        out.insert(out.end(), chunk, chunk + produced);
        // Z_BUF_ERROR only means no progress was possible; once all input has been handed over,
        // another round could not change that.
        if (status == Z_BUF_ERROR && zs.avail_in == 0 && consumed == length)
            break;
    }
    inflateEnd(&zs);
    // A stream that ended properly may hold nothing (an empty data set); one that never started is no deflate data.
    return (status == Z_STREAM_END || !out.empty() || length == 0) ? DC_OK : DC_ERR_INFLATE;
}

} // namespace

int dcInflate(const std::uint8_t* bytes, std::uint64_t length, std::vector<std::uint8_t>& out)
{
    // The standard asks for raw deflate; some writers add the zlib header.
    const bool zlibHeader = length >= 2 && (bytes[0] & 0x0F) == 8 && ((bytes[0] << 8) | bytes[1]) % 31 == 0;
    // 0x78 0x9C passes the test (low nibble 8, 0x789C = 30876 = 31 * 996). Raw data can match by
    // chance, hence the second try.
    int result = inflateWith(zlibHeader ? 15 : -15, bytes, length, out);
    if (result == DC_ERR_INFLATE)
        result = inflateWith(zlibHeader ? -15 : 15, bytes, length, out);
    return result;
}

int dcDeflate(const std::uint8_t* bytes, std::uint64_t length, std::vector<std::uint8_t>& out)
{
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return DC_ERR_WRITE;
    out.resize(std::size_t(deflateBound(&zs, uLong(length))) + 64);
    zs.next_in = const_cast<Bytef*>(bytes);
    zs.avail_in = uInt(length);
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    const int status = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return status == Z_STREAM_END ? DC_OK : DC_ERR_WRITE;
}
