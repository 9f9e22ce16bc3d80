#pragma once
// A plain, fast walk of one folder's entries: readdir without building a path object per entry.
//
//   DirectoryReader reader("/data");
//   while (auto entry = reader.Next()) { ... entry->name, entry->isDirectory ... }

#include <dirent.h>

#include <optional>
#include <string>
#include <vector>

namespace platform::os
{

struct DirectoryEntry
{
    std::string name;
    // Links are followed: a link to a folder is a folder, a link to a file a file.
    bool isDirectory = false;
    // Neither a folder nor a regular file: a FIFO, a socket, a device (a link that leads nowhere is not special).
    bool isSpecial = false;
};

class DirectoryReader
{
public:
    // Throws std::filesystem::filesystem_error when the folder cannot be opened.
    explicit DirectoryReader(const std::string& folder);
    ~DirectoryReader();
    DirectoryReader(const DirectoryReader&) = delete;
    DirectoryReader& operator=(const DirectoryReader&) = delete;

    // The next entry other than "." and "..", or nothing at the end (or when reading failed: see Error).
    std::optional<DirectoryEntry> Next();
    // The errno of a read that failed before the end of the folder; 0 when none did.
    int Error() const { return m_error; }

private:
    std::string m_folder;
    DIR* m_dir;
    int m_error = 0;
};

// The names of the folder's entries other than "." and ".."; none when it cannot be read.
std::vector<std::string> EntryNames(const std::string& folder);

} // namespace platform::os
