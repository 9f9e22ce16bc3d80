#include <cstdio>
#include <cstring>
#include <sys/random.h>

#include "platform/dicomkit/DcDict.h"

namespace
{

// 16 random bytes from the kernel; getrandom is thread-safe and needs no seeding.
bool randomBytes(unsigned char* bytes, std::size_t count)
{
    std::size_t done = 0;
    while (done < count)
    {
        const ssize_t got = getrandom(bytes + done, count - done, 0);
        if (got <= 0)
            return false;
        done += std::size_t(got);
    }
    return true;
}

} // namespace

int DcDict::genUid(char* buf, std::size_t size)
{
    if (!buf || size < 45)
        return DC_ERR_BUFFER_TOO_SHORT;
    unsigned char bytes[16];
    if (!randomBytes(bytes, sizeof bytes))
        return DC_ERR_READ;
    // A version 4 UUID as one decimal number under the "2.25" arc, which needs no registered root.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    unsigned __int128 value = 0;
    for (unsigned char b : bytes)
        value = (value << 8) | b;
    char digits[40];
    int n = 0;
    do
    {
        digits[n++] = char('0' + int(value % 10));
        value /= 10;
    } while (value != 0);
    std::strcpy(buf, "2.25.");
    char* out = buf + 5;
    while (n > 0)
        *out++ = digits[--n];
    *out = '\0';
    return DC_OK;
}

std::string DcDict::genUid()
{
    char buf[65];
    return genUid(buf, sizeof buf) == DC_OK ? std::string(buf) : std::string();
}
