/*
 * Finds the containers in a folder whose run has ended, cuts each back to its last whole entry and
 * renames it, or deletes it when no entry is whole. The folder's names are sorted by suffix first;
 * each container is then locked, measured by CountWholeEntries, mended and renamed, and the
 * temporary files follow. The lock belongs to the open descriptor, so that must stay open until
 * the rename is done.
 */
#include "common/archive/ContainerLeftovers.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/regex.hpp>

#include "common/KovaLog.h"
#include "common/TemporaryFiles.h"
#include "common/archive/KovaFile.h"
#include "common/archive/KovaObject.h"
#include "common/archive/PositionedFileBuf.h"
#include "platform/dicomkit/DcBuf.h"
#include "platform/dicomkit/DcBytes.h"
#include "platform/os/DirectoryReader.h"
#include "platform/os/UniqueFd.h"

namespace brelam::kova
{

namespace
{

// What precedes each entry's file: the object's wire form, then the file's length in four bytes.
constexpr std::uint64_t EntryHead = KovaObjectWireSize + 4;
constexpr int MaxNameAttempts = 1000;

// The name "<path>.unsent" (or "<path>.<n>.unsent" when that is taken) given to the file; empty when none could be.
std::string RenameUnsent(const std::string& path)
{
    // RENAME_NOREPLACE makes the kernel refuse a taken name with EEXIST, so an earlier kept
    // container is not overwritten. For "a.kova" the names tried are "a.kova.unsent",
    // "a.kova.1.unsent" and so on up to "a.kova.999.unsent"; any other error ends the search at
    // once.
    for (int attempt = 0; attempt < MaxNameAttempts; ++attempt)
    {
        const std::string kept = path + (attempt == 0 ? "" : "." + std::to_string(attempt)) + ".unsent";
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0)
            return kept;
        if (errno != EEXIST)
        {
            LogMessage("ERROR: Cannot keep the container [%s] as [%s]: %s", path.c_str(), kept.c_str(),
                       std::strerror(errno));
            return {};
        }
    }
    return {};
}

// Keeps the container at path when no live run holds it; false when it is not one to take care of.
bool KeepEndedRunContainer(const std::string& path, EndedRunContainer& result)
{
    // Opened for writing because the file may be cut and its count rewritten. O_NOFOLLOW refuses a
    // symbolic link, and the lock is tried only once the file is known to be a regular one.
    platform::os::UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info
    {
    };
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || !LockIfUnheld(fd.get(), path))
        return false;
    std::uint32_t entries = 0;
    std::uint64_t end = 0;
    if (!CountWholeEntries(fd.get(), entries, end))
        return false;
    result.path = path;
    result.entries = entries;
    // With 5000 bytes in the file and the last whole entry ending at 4200, this is 800.
    result.cutBytes = std::uint64_t(info.st_size) - end;
    if (entries == 0)
    {
        if (::unlink(path.c_str()) != 0)
            return false;
        LogMessage("INFO: Deleted the container [%s] of a run that ended unfinished: it held no whole entry",
                   path.c_str());
        return true;
    }
    std::uint8_t count[4];
    dcStore32(count, entries, false);
    // The cut and the new count must reach the disk before the rename, so that the ".unsent" name
    // stands only on a mended file. If the run stops in between, the file still ends in ".kova"
    // and a later run finds the same entries and end again.
    if (::ftruncate(fd.get(), static_cast<off_t>(end)) != 0 ||
        !WriteWholeAt(fd.get(), reinterpret_cast<const char*>(count), sizeof count, KovaFileCountOffset) ||
        ::fsync(fd.get()) != 0)
    {
        LogMessage("ERROR: Cannot cut the container [%s] of a run that ended unfinished back to its whole entries: %s",
                   path.c_str(), std::strerror(errno));
        return false;
    }
    result.keptAs = RenameUnsent(path);
    if (result.keptAs.empty())
        return false;
    LogMessage("WARN: A run that ended unfinished left the container [%s]: kept as [%s] with its %u whole entries "
               "(%llu bytes of an unfinished entry cut off); its objects were not delivered",
               path.c_str(), result.keptAs.c_str(), unsigned(entries),
               static_cast<unsigned long long>(result.cutBytes));
    return true;
}

// Whether a temporary file that an earlier version named after its container may go: its container is gone or
// held by nobody. (A file of the form "pixel-<pid>-<n>.tmp" goes once its process is gone.)
bool LeftoverTemporaryFile(const std::string& folder, const std::string& name)
{
    static const boost::regex besideContainer(R"((.+\.kova)\.\d+\.tmp)");
    static const boost::regex pixelFile(R"(pixel-(\d+)-\d+\.tmp)");
    boost::smatch match;
    if (boost::regex_match(name, match, besideContainer))
    {
        // For "a.kova.17.tmp" the container is "a.kova". A lock gained here is dropped on return,
        // when fd closes.
        const std::string container = folder + "/" + match[1].str();
        platform::os::UniqueFd fd(::open(container.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        return !fd || LockIfUnheld(fd.get(), container);
    }
    if (boost::regex_match(name, match, pixelFile))
    {
        // Signal 0 sends nothing and only asks whether the process exists. ESRCH alone means it is
        // gone; EPERM means it runs under another user, so the file stays. A pid of 0 would
        // address the caller's own process group, hence the check.
        const long pid = std::strtol(match[1].str().c_str(), nullptr, 10);
        return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
    }
    return false;
}

} // namespace

bool CountWholeEntries(int fd, std::uint32_t& entries, std::uint64_t& end)
{
    struct stat info
    {
    };
    std::uint8_t header[KovaFileHeaderSize];
    if (::fstat(fd, &info) != 0 || !dcPreadAll(fd, header, sizeof header, 0) ||
        std::memcmp(header, "KOVA\x02", 5) != 0 ||
        dcLoad32(header + KovaFileHeaderSize - 4, false) != KovaFileHeaderMarker)
        return false;
    const std::uint32_t count = dcLoad32(header + KovaFileCountOffset, false);
    const std::uint64_t size = std::uint64_t(info.st_size);
    entries = 0;
    end = KovaFileHeaderSize;
    // An entry is whole when all its bytes are there and they hold a Part 10 file; the count on disk was raised
    // before its entry was written, so it may name one more than are whole.
    while (entries < count && end + EntryHead <= size)
    {
        std::uint8_t head[EntryHead];
        char magic[4];
        if (!dcPreadAll(fd, head, EntryHead, end))
            break;
        const std::uint64_t length = dcLoad32(head + KovaObjectWireSize, false);
        const std::uint64_t next = end + EntryHead + length;
        // 132 is the 128-byte preamble plus "DICM". The walk ends at the first entry that fails,
        // since the next one's position rests on this one's length. With a count of 5 and a file
        // that breaks off inside the fifth entry, entries is 4 and end is where the fourth stops.
        if (length < 132 || next > size || !dcPreadAll(fd, magic, 4, end + EntryHead + 128) ||
            std::memcmp(magic, "DICM", 4) != 0)
            break;
        ++entries;
        end = next;
    }
    return true;
}

std::vector<EndedRunContainer> KeepContainersOfEndedRuns(const std::string& folder)
{
    std::vector<EndedRunContainer> found;
    std::vector<std::string> containers, temporary;
    // All names are gathered before any file is renamed or deleted. A kept container ends in
    // ".unsent" and matches neither suffix, so later runs leave it alone.
    for (std::string& name : platform::os::EntryNames(folder))
    {
        if (boost::algorithm::ends_with(name, ".kova"))
            containers.push_back(std::move(name));
        else if (boost::algorithm::ends_with(name, ".tmp"))
            temporary.push_back(std::move(name));
    }

    for (const std::string& name : containers)
    {
        EndedRunContainer container;
        if (KeepEndedRunContainer(folder + "/" + name, container))
            found.push_back(container);
    }
    std::size_t removed = 0;
    for (const std::string& name : temporary)
        if (LeftoverTemporaryFile(folder, name) && ::unlink((folder + "/" + name).c_str()) == 0)
            ++removed;
    if (removed > 0)
        LogMessage("INFO: Removed %zu temporary files that runs which ended unfinished left in [%s]", removed,
                   folder.c_str());
    return found;
}

} // namespace brelam::kova
