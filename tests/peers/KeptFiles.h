#pragma once
// What a stand-in archive's peers keep of what they receive: files that appear whole or not at all, named by
// texts the client sent (UIDs, container names) made into one safe file name each.
//
//   testpeers::IncomingFile file(folder);         // "<folder>/.incoming-..." until committed
//   file.Append(bytes);  file.Commit(folder / testpeers::SafeFileName(uid) + ".dcm");

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace testpeers
{

// One file name made of text: characters other than letters, digits, '.', '-' and '_' become '_', at most 128
// characters; an empty text, "." and ".." become "_".
std::string SafeFileName(const std::string& text);

// Writes bytes to a temporary file beside path and renames it over path; false when any step failed.
bool WriteFileWhole(const std::filesystem::path& path, const std::string& bytes);

// A hidden name in folder that no other call gives out: ".incoming-<pid>-<n>".
std::filesystem::path TemporaryBeside(const std::filesystem::path& folder);

// Writes all count bytes to the descriptor (each straight from the caller's bytes); false when a write failed.
bool WriteAll(int fd, const char* bytes, std::size_t count);

// A file being received: written under a temporary name in its folder, renamed into place by Commit, removed by
// the destructor when it was never committed (a transfer cut short leaves nothing behind). Each Append is written
// at once, from the caller's bytes.
class IncomingFile
{
public:
    explicit IncomingFile(const std::filesystem::path& folder);
    ~IncomingFile();
    IncomingFile(const IncomingFile&) = delete;
    IncomingFile& operator=(const IncomingFile&) = delete;

    bool Append(const std::string& bytes) { return Append(bytes.data(), bytes.size()); }
    bool Append(const char* bytes, std::size_t n);
    // Closes and renames; false (and the temporary file removed) when a write failed.
    bool Commit(const std::filesystem::path& target);
    std::uint64_t size() const { return m_size; }

private:
    std::filesystem::path m_path;
    int m_fd = -1;
    bool m_failed = false;
    std::uint64_t m_size = 0;
    bool m_committed = false;
};

} // namespace testpeers
