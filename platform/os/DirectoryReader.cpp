/*
 * Walks one folder with readdir and hands out an entry per Next call, asking stat only when the
 * directory record leaves the type open. EntryNames drains such a reader into a list.
 */
#include "platform/os/DirectoryReader.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

namespace platform::os
{

DirectoryReader::DirectoryReader(const std::string& folder) : m_folder(folder), m_dir(opendir(folder.c_str()))
{
    // A throwing constructor means the destructor never runs, so closedir is not reached with a
    // null handle.
    if (!m_dir)
        throw std::filesystem::filesystem_error("cannot open folder", folder,
                                                std::error_code(errno, std::generic_category()));
}

DirectoryReader::~DirectoryReader()
{
    closedir(m_dir);
}

std::optional<DirectoryEntry> DirectoryReader::Next()
{
    while (true)
    {
        // readdir returns null both at the end and on failure, and only a failure sets errno.
        // Clearing it first makes m_error 0 at a plain end.
        errno = 0;
        const dirent* raw = readdir(m_dir);
        if (!raw)
        {
            m_error = errno;
            return std::nullopt;
        }
        if (std::strcmp(raw->d_name, ".") == 0 || std::strcmp(raw->d_name, "..") == 0)
            continue;
        DirectoryEntry entry;
        entry.name = raw->d_name;
        if (raw->d_type == DT_DIR)
            entry.isDirectory = true;
        else if (raw->d_type == DT_LNK || raw->d_type == DT_UNKNOWN)
        {
            struct stat info
            {
            };
            const std::string path = m_folder + "/" + entry.name;
            // stat follows links, unlike d_type. A dangling link fails here, so both flags stay
            // false and the entry is still returned.
            const bool found = stat(path.c_str(), &info) == 0;
            entry.isDirectory = found && S_ISDIR(info.st_mode);
            entry.isSpecial = found && !S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode);
        }
        else if (raw->d_type != DT_REG)
            entry.isSpecial = true;
        return entry;
    }
}

std::vector<std::string> EntryNames(const std::string& folder)
{
    std::vector<std::string> names;
    try
    {
        DirectoryReader reader(folder);
        while (auto entry = reader.Next())
            names.push_back(std::move(entry->name));
    }
    catch (const std::filesystem::filesystem_error&)
    {
        // A folder that cannot be read has no names to give.
    }
    return names;
}

} // namespace platform::os
