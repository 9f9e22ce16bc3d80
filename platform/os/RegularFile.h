#pragma once
// Opening a file to read without ever waiting on it. A FIFO, a terminal or a socket among the files a walk finds
// would hold open() or read() for as long as nobody writes to it; only regular files are opened, and the open
// itself cannot block.
//
//   platform::os::RegularFile file(path);
//   if (!file.IsOpen()) Log(path + ": " + file.Problem());   // "is not a regular file (a FIFO)"

#include <cstdint>
#include <string>

#include "platform/os/UniqueFd.h"

namespace platform::os
{

class RegularFile
{
public:
    explicit RegularFile(const std::string& path);

    bool IsOpen() const { return static_cast<bool>(m_fd); }
    int Fd() const { return m_fd.get(); }
    std::uint64_t Size() const { return m_size; }
    // Why the file is not open, in words for the log.
    const std::string& Problem() const { return m_problem; }
    // Hands the descriptor over to the caller, who closes it.
    int Release() { return m_fd.release(); }

private:
    UniqueFd m_fd;
    std::uint64_t m_size = 0;
    std::string m_problem;
};

// What a path names when it is not a folder or a regular file ("a FIFO", "a socket" ...), for the log.
std::string SpecialFileKind(unsigned mode);

} // namespace platform::os
