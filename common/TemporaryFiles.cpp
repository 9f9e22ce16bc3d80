#include "common/TemporaryFiles.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/KovaLog.h"
#include "common/KovaPaths.h"
#include "platform/os/DirectoryReader.h"
#include "platform/os/UniqueFd.h"

namespace brelam::kova
{

namespace
{

const std::string WorkPrefix = "work-";
constexpr int MaxFolderAttempts = 100;

// Unlinks every entry of the open folder; the number removed.
std::size_t EmptyFolder(int folderFd)
{
    // Read through a duplicate of the descriptor: the folder, not whatever its path names now.
    platform::os::UniqueFd listing(::dup(folderFd));
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(listing ? ::fdopendir(listing.get()) : nullptr, &::closedir);
    if (!dir)
        return 0;
    listing.release(); // the listing owns it now
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(dir.get()))
    {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        if (::unlinkat(folderFd, entry->d_name, 0) == 0)
            ++removed;
    }
    return removed;
}

// The folders this process holds, by the folder they lie in; removed when the process ends normally.
class HeldFolders
{
public:
    ~HeldFolders()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& [folder, held] : m_held)
        {
            if (!held.lock || !NamesOpenFile(held.lock.get(), held.path))
                continue;
            EmptyFolder(held.lock.get());
            ::rmdir(held.path.c_str());
        }
    }

    // The work folder in folder, taken on first use; empty when none can be had.
    std::string WorkFolder(const std::string& folder)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_held.find(folder);
        if (found == m_held.end())
            found = m_held.emplace(folder, Take(folder)).first;
        return found->second.lock ? found->second.path : std::string();
    }

private:
    struct Held
    {
        std::string path;
        platform::os::UniqueFd lock;
    };

    static Held Take(const std::string& folder)
    {
        CreateDirectoryTree(folder + "/");
        const std::string base = folder + "/" + WorkPrefix + std::to_string(::getpid());
        int error = 0;
        for (int attempt = 0; attempt < MaxFolderAttempts; ++attempt)
        {
            const std::string path = attempt == 0 ? base : base + "-" + std::to_string(attempt);
            const bool made = ::mkdir(path.c_str(), 0700) == 0;
            error = errno;
            if (!made && error != EEXIST)
                break;
            platform::os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!fd)
                continue;
            // A folder just made is ours: wait for the lock, which a later run's tidying may hold for a moment. One
            // that was there already is a dead run's (under the same process id) or a live one's in another pid
            // namespace: taken only when nobody holds it.
            if (::flock(fd.get(), made ? LOCK_EX : LOCK_EX | LOCK_NB) != 0)
                continue;
            // A tidying run may have removed the folder while this one waited for it.
            if (!NamesOpenFile(fd.get(), path))
                continue;
            if (!made)
            {
                if (const std::size_t removed = EmptyFolder(fd.get()))
                    LogMessage("INFO: Removed %zu temporary files of a run that ended unfinished from [%s]", removed,
                               path.c_str());
            }
            return Held{path, std::move(fd)};
        }
        LogMessage("WARN: No folder of its own for temporary files in [%s] (%s): they lie in the folder itself",
                   folder.c_str(), std::strerror(error));
        return {};
    }

    std::mutex m_mutex;
    std::map<std::string, Held> m_held;
};

HeldFolders& Folders()
{
    static HeldFolders folders;
    return folders;
}

} // namespace

bool NamesOpenFile(int fd, const std::string& path)
{
    struct stat open
    {
    };
    struct stat named
    {
    };
    return fd >= 0 && ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

bool LockIfUnheld(int fd, const std::string& path)
{
    return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && NamesOpenFile(fd, path);
}

std::string NewTemporaryFilePath(const std::string& folder, const std::string& stem)
{
    static std::atomic<unsigned long> counter{0};
    const std::string number = std::to_string(++counter);
    const std::string work = Folders().WorkFolder(folder);
    if (work.empty())
        return folder + "/" + stem + "-" + std::to_string(::getpid()) + "-" + number + ".tmp";
    return work + "/" + stem + "-" + number + ".tmp";
}

std::vector<RemovedWorkFolder> RemoveEndedRunsTemporaryFiles(const std::string& folder)
{
    std::vector<RemovedWorkFolder> removed;
    std::vector<std::string> candidates;
    for (const std::string& name : platform::os::EntryNames(folder))
        if (name.compare(0, WorkPrefix.size(), WorkPrefix) == 0)
            candidates.push_back(folder + "/" + name);

    for (const std::string& path : candidates)
    {
        platform::os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // Held: a live run's (this one's too). Not a folder, or gone meanwhile: nothing of ours.
        if (!LockIfUnheld(fd.get(), path))
            continue;
        RemovedWorkFolder folderRemoved{path, EmptyFolder(fd.get())};
        // Removed while still locked: a run that is just making a folder of this name waits, then finds it gone.
        if (::rmdir(path.c_str()) != 0)
        {
            LogMessage("WARN: Cannot remove the work folder [%s] of a run that ended unfinished: %s", path.c_str(),
                       std::strerror(errno));
            continue;
        }
        LogMessage("INFO: Removed the work folder [%s] of a run that ended unfinished, with its %zu temporary files",
                   path.c_str(), folderRemoved.files);
        removed.push_back(folderRemoved);
    }
    return removed;
}

} // namespace brelam::kova
