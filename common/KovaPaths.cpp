/*
 * Builds the program's log, configuration and cache paths by plain text operations and creates
 * folders on disk. The path getters go through GetRootPath, which decides the root afresh on each
 * call; they create nothing, so a folder that must exist is made separately with
 * CreateDirectoryTree.
 */
#include "common/KovaPaths.h"

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>

namespace brelam::kova
{

namespace
{

// The text before the last "/", or the whole text when it has none.
std::string FolderOf(const std::string& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(0, slash);
}

} // namespace

std::string GetModuleBaseName(const std::string& path)
{
    auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Only the name is searched, so a dot in a folder name cuts nothing. The last dot counts:
    // "a.tar.gz" gives "a.tar".
    auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string GetRootPath(const std::string& relativePath, const std::string& programPath)
{
    if (const char* testRoot = std::getenv("TEST_KOVA_ROOT_DIR"))
        return std::string(testRoot) + "/" + relativePath;
    // The inner call drops the program's name, the outer one its folder: "/opt/vantor/bin/vantor"
    // becomes "/opt/vantor/bin", then "/opt/vantor".
    return FolderOf(FolderOf(programPath)) + "/" + relativePath;
}

std::string GetLogFilePath(const std::string& programPath)
{
    return GetRootPath("log/" + GetModuleBaseName(programPath), programPath);
}

std::string GetConfigFilePath(const std::string& programPath)
{
    return GetRootPath("cfg/KovaConfiguration.xml", programPath);
}

std::string GetCacheFolderPath()
{
    return GetRootPath("cache/", GetModuleFilePath());
}

bool CreateDirectoryTree(const std::string& path)
{
    // Only absolute paths: a relative one would land wherever the process happens to stand.
    if (path.empty() || path[0] != '/')
        return false;
    // The search starts behind the leading "/", so the root itself is not created. "/a/b/c"
    // creates "/a", then "/a/b".
    for (auto slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    {
        if (slash == 0 || path[slash - 1] == '/')
            continue; // "//" names no new folder
        const std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0777) == 0)
            continue;
        struct stat info
        {
        };
        // An existing folder is fine, also one that another process has just made. errno is tested
        // first because stat may change it.
        if (errno != EEXIST || stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return false;
    }
    return true;
}

void SetThreadName(long threadId, const char* name)
{
    if (!name)
        return;
    if (threadId == -1)
        platform::os::SetCurrentThreadName(name);
    else
        platform::os::SetThreadNameById(threadId, name);
}

} // namespace brelam::kova
