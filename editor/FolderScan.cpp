/*
 * Walks a folder tree depth first, gathers its regular files and then drops those whose path marks
 * them as not to be loaded. Each level is sorted before it is walked, so the result does not
 * depend on the order in which the file system lists names.
 */
#include "editor/FolderScan.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <strings.h>

namespace morvel
{
namespace
{

namespace fs = std::filesystem;

bool EndsWithNoCase(const std::string& text, const char* tail)
{
    const std::size_t length = std::char_traits<char>::length(tail);
    return text.size() >= length && ::strcasecmp(text.c_str() + text.size() - length, tail) == 0;
}

void Scan(const fs::path& folder, std::vector<std::string>& out)
{
    std::error_code error;
    // The level is read whole before sorting, as directory_iterator promises no order. A folder
    // that cannot be opened adds nothing. Files and subfolders are sorted together, so the files
    // of "a" come before "b.dcm".
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const auto& entry : entries)
    {
        // Linked folders are not followed: a link back up the tree would never end.
        if (entry.is_directory(error) && !entry.is_symlink(error))
            Scan(entry.path(), out);
        else if (entry.is_regular_file(error))
            out.push_back(entry.path().string());
    }
}

} // namespace

bool IsSkippedByFolderLoad(const std::string& path)
{
    static const std::array<const char*, 10> skipped = {".zip", ".exe", ".inf", ".dat", ".txt",
                                                        ".doc", ".log", ".dll", ".ocx", ".bat"};
    // Searched in the whole path, so a folder with this in its name excludes everything below it.
    if (path.find(".isindex") != std::string::npos)
        return true;
    if (path.size() > 7 && EndsWithNoCase(path, "dicomdir"))
        return true;
    return std::any_of(skipped.begin(), skipped.end(),
                       [&](const char* extension) { return EndsWithNoCase(path, extension); });
}

std::vector<std::string> ScanFolder(const std::string& folder)
{
    std::vector<std::string> found;
    Scan(folder, found);
    found.erase(std::remove_if(found.begin(), found.end(), IsSkippedByFolderLoad), found.end());
    return found;
}

} // namespace morvel
