/*
 * Turns the text of a mounts file into device, mount point and type, then picks the places a user
 * can open. ReadMounts feeds ParseMounts, and both finders filter its result; their variants
 * without arguments read the list anew on each call. Access is tested per mount point, so a result
 * holds only for this process at that moment.
 */
#include "platform/os/Drives.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <strings.h>
#include <unistd.h>

namespace platform::os
{
namespace
{

std::string DecodeOctalEscapes(const std::string& field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i)
    {
        // An escape needs three octal digits after the backslash; anything shorter is copied as it
        // stands.
        bool octal = field[i] == '\\' && i + 3 < field.size();
        for (std::size_t k = 1; octal && k <= 3; ++k)
            octal = field[i + k] >= '0' && field[i + k] <= '7';
        if (octal)
        {
            // The digits 040 read in base 8 give 32, a space.
            out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        }
        else
            out += field[i];
    }
    return out;
}

} // namespace

std::vector<MountEntry> ParseMounts(const std::string& text)
{
    std::vector<MountEntry> mounts;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        std::istringstream fields(line);
        MountEntry entry;
        // Fields are split at blanks before decoding, since a decoded space would cut a mount
        // point in two. Lines with fewer than three fields are skipped.
        if (!(fields >> entry.device >> entry.mountPoint >> entry.type))
            continue;
        entry.device = DecodeOctalEscapes(entry.device);
        entry.mountPoint = DecodeOctalEscapes(entry.mountPoint);
        mounts.push_back(std::move(entry));
    }
    return mounts;
}

std::vector<MountEntry> ReadMounts(const std::string& mountsFile)
{
    std::ifstream in(mountsFile);
    std::ostringstream text;
    // A file that cannot be opened leaves the text empty, which parses to no mounts.
    text << in.rdbuf();
    return ParseMounts(text.str());
}

bool IsOpticalFileSystem(const std::string& type)
{
    return strcasecmp(type.c_str(), "iso9660") == 0 || strcasecmp(type.c_str(), "udf") == 0;
}

std::vector<std::string> FindBrowsableMountPoints(const std::vector<MountEntry>& mounts)
{
    static const char* const networkTypes[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "9p"};
    std::vector<std::string> points{"/"};
    for (const auto& mount : mounts)
    {
        const bool blockDevice = mount.device.rfind("/dev/", 0) == 0;
        const bool network = std::any_of(std::begin(networkTypes), std::end(networkTypes),
                                         [&](const char* type) { return mount.type == type; });
        // Listing a folder needs read permission, entering it needs execute permission.
        if (!(blockDevice || network) || access(mount.mountPoint.c_str(), R_OK | X_OK) != 0)
            continue;
        // The root is in the list from the start, so its own mount line adds nothing.
        if (std::find(points.begin(), points.end(), mount.mountPoint) == points.end())
            points.push_back(mount.mountPoint);
    }
    return points;
}

std::vector<std::string> FindBrowsableMountPoints()
{
    return FindBrowsableMountPoints(ReadMounts());
}

std::vector<std::string> FindCdDriveRoots(const std::vector<MountEntry>& mounts)
{
    std::vector<std::string> roots;
    for (const auto& mount : mounts)
    {
        if (IsOpticalFileSystem(mount.type) && access(mount.mountPoint.c_str(), R_OK | X_OK) == 0)
            roots.push_back(mount.mountPoint);
    }
    return roots;
}

std::vector<std::string> FindCdDriveRoots()
{
    return FindCdDriveRoots(ReadMounts());
}

} // namespace platform::os
