#pragma once
// Opening a file to read without ever waiting on it. A FIFO, a terminal or a socket among the files a walk finds
// would hold open() or read() for as long as nobody writes to it; only regular files are opened, and the open
// itself cannot block.
//
//   platform::os::RegularFile file(path);
//   if (!file.IsOpen()) Log(path + ": " + file.Problem());   // "is not a regular file (a FIFO)"

#include <cstdint>
#include <string>

namespace platform::os
{

class RegularFile
{
public:
    explicit RegularFile(const std::string& path);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    std::uint64_t Size() const { return m_size; }
    // Why the file is not open, in words for the log.
    const std::string& Problem() const { return m_problem; }
    // Hands the descriptor over to the caller, who closes it.
    int Release();

private:
    int m_fd = -1;
    std::uint64_t m_size = 0;
    std::string m_problem;
};

// What a path names when it is not a folder or a regular file ("a FIFO", "a socket" ...), for the log.
std::string SpecialFileKind(unsigned mode);

} // namespace platform::os
