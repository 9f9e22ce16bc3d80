// Writing loaded files: each is written under a temporary name in the folder of its target, held open, read back to
// learn where its pixel data lie in the new file, and only then renamed over its target.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>

#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "editor/LoadedFile.h"
#include "editor/LoadedFileParts.h"
#include "editor/Parallel.h"
#include "platform/dicomkit/DcFile.h"

namespace morvel
{
namespace
{

// One file written under a temporary name in the folder of its target, not yet renamed over the target.
struct PendingWrite
{
    std::shared_ptr<FolderHandle> folder;
    std::string name;   // the target's name in folder
    std::string temp;   // the temporary file's name in folder; empty when none is left
    std::string reason; // why the file is not written
    bool duplicate = false;
    bool pixelOnDisk = false;
    std::uint64_t pixelOffset = 0, pixelLength = 0;
};

// A written file starts its values from the first and carries file meta information version 1.
void PrepareForWriting(LoadedFile& file)
{
    file.list.resetValueCursors();
    file.list.resetNodeCursor();
    file.meta.version = 1;
}

// Where the written file holds the pixel data that the loaded file takes from its old file: they must be found,
// as long as they were, or the new file does not hold what was written.
bool FindPixelData(int fd, const LoadedFile& file, PendingWrite& pending)
{
    const DcBuf* onDisk = PixelDataOnDisk(file);
    if (!onDisk)
        return true;
    LoadedFile written("/proc/self/fd/" + std::to_string(fd));
    const DcBuf* found = ReadLoadedFile(written) == DC_OK ? PixelDataOnDisk(written) : nullptr;
    if (!found || found->getLength() != onDisk->getLength())
        return false;
    pending.pixelOnDisk = true;
    pending.pixelOffset = found->getOffset();
    pending.pixelLength = found->getLength();
    return true;
}

std::string OwnerName(uid_t uid)
{
    struct passwd entry, *found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return found->pw_name;
    return "user " + std::to_string(uid);
}

// Why the existing target must not be replaced: a file marked read-only (for its owner too, so that whoever
// runs the editor leaves it as it is), or one the operator may not write; empty when it may be replaced.
std::string WhyNotReplaceable(int dir, const std::string& name, const struct stat& st)
{
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    if (!(st.st_mode & S_IWUSR))
        return std::string("it is read-only, mode ") + mode;
    if (::faccessat(dir, name.c_str(), W_OK, AT_EACCESS) == 0)
        return {};
    if (errno == EACCES || errno == EPERM)
        return "you may not write to it: it belongs to " + OwnerName(st.st_uid) + ", mode " + mode;
    return std::strerror(errno);
}

// Writes the file into a new temporary file of pending.folder; syncEach makes it durable at once. The new file
// takes the mode, owner and group of the file it replaces, as far as the operator may give them.
void WriteBeside(LoadedFile& file, PendingWrite& pending, bool syncEach)
{
    const int dir = pending.folder->Fd();
    struct stat st;
    const bool replacing = ::fstatat(dir, pending.name.c_str(), &st, 0) == 0;
    if (replacing)
        pending.reason = WhyNotReplaceable(dir, pending.name, st);
    if (!pending.reason.empty())
        return;
    int fd = -1;
    std::string temp;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        temp = dirTempName(".morvel-", 8);
        fd = ::openat(dir, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
    {
        pending.reason = errno == EACCES ? "you may not write in its folder (Permission denied)" : std::strerror(errno);
        return;
    }
    if (replacing && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(fd, st.st_uid, st.st_gid) != 0)
        (void)::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
    ::fchmod(fd, replacing ? (st.st_mode & 07777) : 0644);
    PrepareForWriting(file);
    const int result = dirWriteFd(fd, &file.meta, &file.list);
    const int writeError = errno;
    if (result == DC_ERR_WRITE)
        pending.reason = std::strerror(writeError);
    else if (result != DC_OK)
        pending.reason = "its data set cannot be written in its transfer syntax";
    else if (syncEach && ::fdatasync(fd) != 0)
        pending.reason = std::strerror(errno);
    else if (!FindPixelData(fd, file, pending))
        pending.reason = "the written file did not read back whole";
    if (::close(fd) != 0 && pending.reason.empty())
        pending.reason = std::strerror(errno);
    if (pending.reason.empty())
        pending.temp = temp;
    else
        ::unlinkat(dir, temp.c_str(), 0);
}

// Renames the temporary file over the target; the file takes its pixel data from the new file from then on.
bool Commit(LoadedFile& file, PendingWrite& pending, const std::string& target)
{
    const int dir = pending.folder->Fd();
    if (::renameat(dir, pending.temp.c_str(), dir, pending.name.c_str()) != 0)
    {
        pending.reason = std::strerror(errno);
        ::unlinkat(dir, pending.temp.c_str(), 0);
        pending.temp.clear();
        return false;
    }
    pending.temp.clear();
    if (pending.pixelOnDisk)
        TakePixelDataFrom(file, target, pending.pixelOffset, pending.pixelLength);
    file.folder = pending.folder->Id();
    return true;
}

// Every folder is held open through the whole save: room for as many descriptors as there are folders, as far as
// the hard limit allows (a folder beyond it is refused with EMFILE).
void MakeRoomForFolders(std::size_t folders)
{
    struct rlimit limit;
    const rlim_t wanted = rlim_t(folders) + 256;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted)
        return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

PendingWrite PendingWriteTo(const std::string& target, std::shared_ptr<FolderHandle> folder)
{
    PendingWrite pending;
    pending.folder = std::move(folder);
    pending.name = std::filesystem::path(target).filename().string();
    if (!pending.folder->IsOpen())
        pending.reason = std::strerror(pending.folder->Error());
    return pending;
}

} // namespace

int WriteLoadedFile(LoadedFile& file, const std::string& path)
{
    PendingWrite pending = PendingWriteTo(path, std::make_shared<FolderHandle>(FolderOfFile(path)));
    if (pending.reason.empty())
        WriteBeside(file, pending, true);
    return pending.reason.empty() && Commit(file, pending, path) ? DC_OK : DC_ERR_WRITE;
}

std::vector<WriteFailure> WriteLoadedFilesInPlace(std::vector<std::unique_ptr<LoadedFile>>& files)
{
    // Every folder is opened once and held for the whole save, and each file is written only into the folder it
    // was read from, whatever its path leads to now.
    std::vector<std::string> folderOf;
    std::map<std::string, std::shared_ptr<FolderHandle>> folders;
    for (const auto& file : files)
        folders[folderOf.emplace_back(FolderOfFile(file->path))];
    MakeRoomForFolders(folders.size());
    for (auto& [path, folder] : folders)
        folder = std::make_shared<FolderHandle>(path);
    std::set<std::tuple<dev_t, ino_t, std::string>> targets;
    std::vector<PendingWrite> pending;
    for (std::size_t index = 0; index < files.size(); ++index)
    {
        const LoadedFile& file = *files[index];
        const auto& folder = folders[folderOf[index]];
        pending.push_back(PendingWriteTo(file.path, folder));
        PendingWrite& one = pending.back();
        if (!one.reason.empty())
            continue;
        struct stat st;
        if (folder->Id() != file.folder)
            one.reason = "its folder is no longer the folder it was loaded from";
        else if (::fstatat(folder->Fd(), one.name.c_str(), &st, 0) != 0)
            one.reason = errno == ENOENT ? "it is gone: it was deleted or moved after it was loaded, and is not "
                                           "written again"
                                         : std::strerror(errno);
        else if (!targets.emplace(folder->Id().device, folder->Id().inode, one.name).second)
        {
            one.reason = "loaded more than once";
            one.duplicate = true;
        }
    }

    // Every file is written beside its original first, the disks are synced once, and only then is each new
    // file renamed over its original: a failure or a crash at any point leaves every original whole, and one
    // sync costs far less than one a file.
    ForEachIndexInParallel(files.size(),
                           [&](std::size_t index)
                           {
                               if (pending[index].reason.empty())
                                   WriteBeside(*files[index], pending[index], false);
                           });
    std::map<dev_t, bool> synced;
    for (PendingWrite& one : pending)
    {
        if (one.temp.empty())
            continue;
        auto [entry, first] = synced.emplace(one.folder->Id().device, false);
        if (first)
            entry->second = ::syncfs(one.folder->Fd()) == 0;
        if (!entry->second)
            one.reason = "its file system could not be synced";
    }

    std::vector<WriteFailure> failed;
    for (std::size_t index = 0; index < files.size(); ++index)
    {
        PendingWrite& one = pending[index];
        if (one.reason.empty() && Commit(*files[index], one, files[index]->path))
            continue;
        if (!one.temp.empty())
            ::unlinkat(one.folder->Fd(), one.temp.c_str(), 0);
        failed.push_back({files[index]->path, one.reason, one.duplicate});
    }
    return failed;
}

} // namespace morvel
