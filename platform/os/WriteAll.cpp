/*
 * Repeats write until the buffer is out, moving on by what each call accepted.
 */
#include "platform/os/WriteAll.h"

#include <cerrno>

#include <unistd.h>

namespace platform::os
{

int WriteAll(int fd, const void* bytes, std::size_t count)
{
    const auto* next = static_cast<const char*>(bytes);
    while (count > 0)
    {
        const ssize_t written = ::write(fd, next, count);
        if (written < 0 && errno == EINTR)
            continue;
        // Treating a write of zero bytes as an error keeps the loop from spinning forever.
        if (written <= 0)
            return written < 0 ? errno : ENOSPC;
        next += written;
        count -= static_cast<std::size_t>(written);
    }
    return 0;
}

} // namespace platform::os
