#pragma once
// Profile entries (the last folder a picker showed, and the like) in an INI file:
//
//   [Paths]
//   LastPath=/media/cdrom
//
// Values keep their bytes; a line break or backslash in a value is stored escaped. Writes replace the file
// through a temporary file, so a crash leaves the old or the new file, never half of one.

#include <string>

namespace platform::os
{

class ProfileFile
{
public:
    explicit ProfileFile(std::string path) : m_path(std::move(path)) {}

    const std::string& path() const { return m_path; }
    // The value, or fallback when the file, the section or the key is missing.
    std::string GetString(const std::string& section, const std::string& key, const std::string& fallback) const;
    // Creates the file and its folder when needed; false when it cannot be written.
    bool WriteString(const std::string& section, const std::string& key, const std::string& value);

private:
    std::string m_path;
};

// <root>/cfg/<name>.ini, where root is TEST_KOVA_ROOT_DIR when set, else the parent of the program's folder.
std::string GetProfileFilePath(const std::string& name);

} // namespace platform::os
