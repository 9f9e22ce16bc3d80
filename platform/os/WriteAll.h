#pragma once
// Writing a whole buffer to an open file, across short writes and interruptions.
//
//   if (const int error = platform::os::WriteAll(fd, bytes, count)) ... std::strerror(error) says why

#include <cstddef>

namespace platform::os
{

// 0 once every byte is written; else the errno of the write that failed (ENOSPC for one that wrote nothing).
int WriteAll(int fd, const void* bytes, std::size_t count);

} // namespace platform::os
