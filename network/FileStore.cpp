#include "network/FileStore.h"

#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/replace.hpp>

#include "common/FileModes.h"
#include "common/KovaException.h"
#include "common/KovaLog.h"

namespace brelam::kova
{

namespace fs = std::filesystem;

namespace
{

std::string ComparablePath(const std::string& path)
{
    std::string text = boost::algorithm::to_lower_copy(path);
    boost::algorithm::replace_all(text, "\\", "/");
    return text;
}

// The folders below the store's root, made as the archive that reads them expects (Vantor's own umask would
// make them its user's alone).
void CreateSharedFolders(const fs::path& root, const fs::path& folder)
{
    const fs::path relative = folder.lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..")
    {
        fs::create_directories(folder);
        return;
    }
    fs::path made = root;
    for (const auto& part : relative)
    {
        made /= part;
        if (fs::create_directory(made))
            fs::permissions(made, SharedMode(fs::perms::all));
    }
}

} // namespace

std::string FileStoreFolder(const std::string& studyUid)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local))
        throw std::runtime_error("could not convert calendar time to local time");
    return std::to_string(local.tm_year + 1900) + "\\" + std::to_string(local.tm_mon + 1) + "\\" +
           std::to_string(local.tm_mday) + "\\" + std::to_string(local.tm_hour) + "\\" + studyUid;
}

std::string FileStoreLocalPath(const std::string& root, const std::string& folderText)
{
    std::string relative = folderText;
    boost::algorithm::replace_all(relative, "\\", "/");
    return (fs::path(root) / relative).string();
}

bool PathContains(const std::string& root, const std::string& path)
{
    if (root.empty())
        return true;
    std::string base = ComparablePath(root);
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const std::string full = ComparablePath(path);
    if (full.compare(0, base.size(), base) != 0)
        return false;
    return full.size() == base.size() || base.back() == '/' || full[base.size()] == '/';
}

bool IsValidUid(const std::string& uid)
{
    // Components of digits joined by single dots: so never "." or "..", which would name a folder.
    return !uid.empty() && uid.size() <= 64 && uid.find_first_not_of("0123456789.") == std::string::npos &&
           uid.front() != '.' && uid.back() != '.' && uid.find("..") == std::string::npos;
}

bool CopyToFileStore(const std::string& path, const std::string& root, const std::string& folderText,
                     const std::string& sopUid, bool overwrite)
{
    std::error_code error;
    if (root.empty() || !fs::exists(root, error))
    {
        LogMessage("ERROR: The file store root [%s] does not exist; [%s] is not uploaded", root.c_str(), path.c_str());
        return false;
    }
    if (!fs::exists(path, error))
    {
        LogMessage("ERROR: Cannot copy [%s] to the file store: it does not exist", path.c_str());
        return false;
    }
    const fs::path folder = FileStoreLocalPath(root, folderText);
    const fs::path target = folder / sopUid;
    try
    {
        CreateSharedFolders(root, folder);
        if (fs::exists(target))
        {
            if (!overwrite)
                return true; // the request describes the file already there
            if (!fs::remove(target))
            {
                LogMessage("ERROR: Cannot overwrite file - possible lock: %s", target.string().c_str());
                return false;
            }
        }
        // A copy cut short must not stay behind as if it were the object.
        const fs::path partial = target.string() + ".part";
        try
        {
            fs::copy_file(path, partial, fs::copy_options::overwrite_existing);
            fs::permissions(partial, SharedMode(fs::perms(0666)));
            fs::rename(partial, target);
        }
        catch (...)
        {
            fs::remove(partial, error);
            throw;
        }
        return true;
    }
    catch (...)
    {
        LogCurrentException();
        LogMessage("ERROR: Cannot copy [%s] to the file store as [%s]", path.c_str(), target.string().c_str());
        return false;
    }
}

} // namespace brelam::kova
