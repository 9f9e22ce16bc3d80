/*
 * Reads and changes single entries of an INI file, going back to the disk on each call and keeping
 * no copy in memory. GetString scans the lines for the section and key; WriteString edits the same
 * list of lines and writes all of it back, so unrelated lines survive. Escape and Unescape keep a
 * value on one line, which the line-based scan depends on.
 */
#include "platform/os/Profile.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "platform/os/ProgramPath.h"

namespace platform::os
{
namespace
{

// The backslash is doubled too, so that a value holding a real backslash followed by n does not
// come back as a line break.
std::string Escape(const std::string& value)
{
    std::string out;
    for (char c : value)
    {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string Unescape(const std::string& value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i)
    {
        // A backslash before any other character yields that character, and a lone one at the end
        // is kept.
        if (value[i] == '\\' && i + 1 < value.size())
        {
            char next = value[++i];
            out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        }
        else
            out += value[i];
    }
    return out;
}

std::string Trim(const std::string& text)
{
    auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    // Binary mode keeps line ends as they are, so files with CRLF give lines ending in a carriage
    // return; Trim and SplitEntry deal with it.
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// The name may be null when only the test matters; it is left untouched when the line is no
// header.
bool IsSectionHeader(const std::string& line, std::string* name)
{
    std::string trimmed = Trim(line);
    if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']')
        return false;
    if (name)
        *name = trimmed.substr(1, trimmed.size() - 2);
    return true;
}

// The key of a "key=value" line, or false.
bool SplitEntry(const std::string& line, std::string& key, std::string& value)
{
    // Only the first equals sign splits: "a = b=c" gives key "a" and value " b=c", with the
    // value's blanks kept.
    auto equals = line.find('=');
    if (equals == std::string::npos)
        return false;
    key = Trim(line.substr(0, equals));
    value = line.substr(equals + 1);
    // This drops the line end's carriage return; one belonging to the value is stored escaped and
    // is not affected.
    if (!value.empty() && value.back() == '\r')
        value.pop_back();
    return true;
}

} // namespace

std::string ProfileFile::GetString(const std::string& section, const std::string& key,
                                   const std::string& fallback) const
{
    std::string current, name, entryKey, value;
    for (const auto& line : ReadLines(m_path))
    {
        if (IsSectionHeader(line, &name))
            current = name;
        else if (current == section && SplitEntry(line, entryKey, value) && entryKey == key)
            return Unescape(value);
    }
    return fallback;
}

bool ProfileFile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    std::vector<std::string> lines = ReadLines(m_path);
    const std::string entry = key + "=" + Escape(value);
    std::string current, name, entryKey, oldValue;
    bool written = false;
    // Index just after the section's header or its last non-blank line. For "[Paths]", "A=1", "",
    // "[X]" it is 2, so a new entry lands before the blank line.
    std::size_t sectionEnd = std::string::npos;
    for (std::size_t i = 0; i < lines.size() && !written; ++i)
    {
        if (IsSectionHeader(lines[i], &name))
        {
            current = name;
            if (current == section)
                sectionEnd = i + 1;
        }
        else if (current == section)
        {
            if (SplitEntry(lines[i], entryKey, oldValue) && entryKey == key)
            {
                lines[i] = entry;
                written = true;
            }
            else if (!Trim(lines[i]).empty())
                sectionEnd = i + 1;
        }
    }
    if (!written)
    {
        if (sectionEnd == std::string::npos)
        {
            lines.push_back("[" + section + "]");
            lines.push_back(entry);
        }
        else
            lines.insert(lines.begin() + static_cast<long>(sectionEnd), entry);
    }

    std::error_code error;
    // A folder that cannot be created is not reported here; opening the temporary file then fails
    // and gives false.
    std::filesystem::path target(m_path);
    if (target.has_parent_path())
        std::filesystem::create_directories(target.parent_path(), error);
    // The temporary file lies beside the target because rename cannot cross file systems; the
    // process id keeps two processes apart.
    std::string temporary = m_path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        for (const auto& line : lines)
            out << line << '\n';
        // Flushing brings out write errors, such as a full disk, while the old file is still in
        // place.
        out.flush();
        if (!out)
        {
            std::filesystem::remove(temporary, error);
            return false;
        }
    }
    std::filesystem::rename(temporary, target, error);
    if (error)
    {
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

std::string GetProfileFilePath(const std::string& name)
{
    std::filesystem::path root;
    // An empty variable counts as unset. Without it, a program at /opt/x/bin/app has the root
    // /opt/x.
    if (const char* testRoot = std::getenv("TEST_KOVA_ROOT_DIR"); testRoot && *testRoot)
        root = testRoot;
    else
        root = std::filesystem::path(GetModuleFilePath()).parent_path().parent_path();
    return (root / "cfg" / (name + ".ini")).string();
}

} // namespace platform::os
