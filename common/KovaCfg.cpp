/*
 * Keeps the settings in an XML tree and looks each value up at the time of the call, so no second
 * copy can go stale. Load fills the tree from the file, then puts a cache folder into it where the
 * file names none. The database getters share one lookup that leaves the tree as it is, while even
 * a read of the cache folder may add elements to it.
 */
#include "common/KovaCfg.h"

#include <new>

#include <sys/stat.h>

#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "common/KovaPaths.h"

namespace brelam::kova
{

namespace
{

// The file holds the database password in clear text: say so when others than its owner may read it.
void WarnWhenPasswordIsExposed(const std::string& path, bool holdsPassword)
{
    struct stat info
    {
    };
    // A file of mode 0640 or 0604 gets the warning, one of 0600 does not; when stat fails, nothing
    // is said.
    if (!holdsPassword || stat(path.c_str(), &info) != 0 || (info.st_mode & (S_IRGRP | S_IROTH)) == 0)
        return;
    LogMessage("WARN: %s holds the database password and is readable by group or others; restrict it to its "
               "owner (chmod 600)",
               path.c_str());
}

} // namespace

bool CKovaCFG::Load(const std::string& programName)
{
    const std::string path = GetConfigFilePath(GetModuleFilePath());
    if (!load(path))
        return false;
    // With an empty default, a missing password and an empty one look alike, and neither warns.
    WarnWhenPasswordIsExposed(path, !GetDatabasePassword(std::string()).empty());

    // A path from the file is used as it stands, without the program name.
    if (!CacheFolder(std::string()).empty())
        return true;
    // GetCacheFolderPath ends in "/", so the separator before the name is doubled; the value stays in memory.
    const std::string cacheFolder = CacheFolder(GetCacheFolderPath());
    CacheFolder(cacheFolder + "/" + programName);
    return true;
}

std::string CKovaCFG::DatabaseAttribute(const char* name, const std::string& defaultValue) const
{
    const auto root = getRoot();
    if (!root)
        return defaultValue;
    const auto database = root->findChild("database");
    if (!database)
        return defaultValue;
    const auto attribute = database->findAttribute(name);
    return attribute ? attribute->getValue() : defaultValue;
}

std::string CKovaCFG::GetDatabaseLocation(const std::string& defaultValue) const
{
    return DatabaseAttribute("location", defaultValue);
}

std::string CKovaCFG::GetDatabaseUser(const std::string& defaultValue) const
{
    return DatabaseAttribute("user", defaultValue);
}

std::string CKovaCFG::GetDatabasePassword(const std::string& defaultValue) const
{
    return DatabaseAttribute("password", defaultValue);
}

std::string CKovaCFG::CacheFolder(const std::string& path)
{
    auto root = getRoot();
    if (!root)
    {
        InitConfig();
        root = getRoot();
    }
    if (!root)
        return path;
    auto cacheFolder = root->findChild("cachefolder");
    if (!cacheFolder)
        cacheFolder = root->addChild("cachefolder");
    if (!cacheFolder)
        return path;
    auto attribute = cacheFolder->findAttribute("path");
    // A new attribute starts with path as its value, so the set below matters only for one that
    // was already there; an empty path cannot clear it.
    if (!attribute)
        attribute = cacheFolder->addAttribute("path", path);
    if (!path.empty())
        attribute->setValue(path);
    return attribute->getValue();
}

void CKovaCFG::InitConfig()
{
    xmlcc::ElementPtr root;
    try
    {
        root = std::make_shared<xmlcc::Element>("kovaconfiguration");
    }
    catch (const std::bad_alloc&)
    {
        KOVA_THROW("unable to create XML Element");
    }
    // Reached only with a complete element, as KOVA_THROW leaves the method first.
    setRoot(root);
}

} // namespace brelam::kova
