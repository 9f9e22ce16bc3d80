#pragma once
// Mounted file systems, from /proc/self/mounts. A CD drive with a disc is a mounted iso9660 or udf file
// system whose root can be read.
//
//   for (const auto& root : FindCdDriveRoots()) ... // "/media/cdrom0"

#include <string>
#include <vector>

namespace platform::os
{

struct MountEntry
{
    std::string device;
    std::string mountPoint; // octal escapes (\040 for a space) decoded
    std::string type;
};

// Parses the text of a mounts file (fstab format).
std::vector<MountEntry> ParseMounts(const std::string& text);
std::vector<MountEntry> ReadMounts(const std::string& mountsFile = "/proc/self/mounts");

bool IsOpticalFileSystem(const std::string& type);
// Where a file picker lists "drives": "/" first, then every mount of a block device or a network file system
// whose root can be listed, each once, in mount order (no /proc, /sys, tmpfs and the like).
std::vector<std::string> FindBrowsableMountPoints(const std::vector<MountEntry>& mounts);
std::vector<std::string> FindBrowsableMountPoints();
// Mount points of optical file systems whose root can be listed, in mount order.
std::vector<std::string> FindCdDriveRoots(const std::vector<MountEntry>& mounts);
std::vector<std::string> FindCdDriveRoots();

} // namespace platform::os
