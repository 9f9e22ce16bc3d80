#include "editor/BackupFolder.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

namespace morvel
{
namespace
{

namespace fs = std::filesystem;

// The text before the next "/", cut off together with it; without a "/" the whole text, which then stays.
std::string TakeComponent(std::string& text)
{
    const auto slash = text.find('/');
    if (slash == std::string::npos)
        return text;
    std::string component = text.substr(0, slash);
    text.erase(0, slash + 1);
    return component;
}

int ErrnoOf(const std::error_code& error)
{
    return error ? error.value() : 0;
}

int CopyTree(const fs::path& source, const fs::path& destination, const fs::path& backupRoot)
{
    if (::mkdir(destination.c_str(), 0777) != 0)
    {
        if (errno != ENOENT)
            return errno;
        std::error_code ignored;
        fs::create_directories(destination, ignored);
    }
    std::error_code error;
    fs::directory_iterator it(source, error);
    if (error)
        return ErrnoOf(error);
    for (fs::directory_iterator end; it != end; it.increment(error))
    {
        const fs::path from = it->path();
        if (from.filename().string().front() == '.')
            continue;
        const fs::path to = destination / from.filename();
        if (from.lexically_normal() == backupRoot)
            continue;
        const auto status = it->symlink_status(error);
        if (error)
            return ErrnoOf(error);
        if (fs::is_symlink(status))
            fs::copy_symlink(from, to, error);
        else if (fs::is_directory(status))
        {
            if (int result = CopyTree(from, to, backupRoot))
                return result;
        }
        else
            fs::copy_file(from, to, fs::copy_options::none, error);
        if (error)
            return ErrnoOf(error);
    }
    return ErrnoOf(error);
}

} // namespace

std::string BackupFolderFor(const std::string& rootFolder)
{
    std::string rest = rootFolder;
    while (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    const std::string first = TakeComponent(rest);
    const std::string second = TakeComponent(rest);
    TakeComponent(rest);
    return first + "/" + second + "/Cache/Quillet/" + rest;
}

int CopyFolder(const std::string& source, const std::string& destination)
{
    return CopyTree(source, destination, fs::path(destination).lexically_normal());
}

} // namespace morvel
