/*
 * Looks up the default database login, the hidden word and the "login" value, taking the first
 * source that has one. The defaults and the word go through one helper, which tries the
 * environment, then the ini file, and end up in globals. The login has its own chain and is
 * returned to the caller, without consulting the ini file.
 */
#include "importer/VantorSettings.h"

#include <cstdlib>
#include <fstream>

#include <boost/algorithm/string/trim.hpp>

#include "common/KovaPaths.h"
#include "importer/VantorGlobals.h"
#include "platform/os/Profile.h"

namespace brelam::kova
{

namespace
{

std::string Setting(const platform::os::ProfileFile& file, const char* environment, const char* section,
                    const char* key, const char* fallback)
{
    // A variable that is set but empty counts as unset, so the file still decides.
    if (const char* value = std::getenv(environment); value && *value)
        return value;
    return file.GetString(section, key, fallback);
}

} // namespace

std::string VantorSettingsPath()
{
    return GetRootPath("cfg/VantorSettings.ini", GetModuleFilePath());
}

void LoadVantorSettings()
{
    const platform::os::ProfileFile file(VantorSettingsPath());
    DefaultDbUser = Setting(file, "VANTOR_DEFAULT_DB_USER", "Database", "DefaultUser", DefaultDbUserValue);
    DefaultDbPassword =
        Setting(file, "VANTOR_DEFAULT_DB_PASSWORD", "Database", "DefaultPassword", DefaultDbPasswordValue);
    HiddenWord = Setting(file, "VANTOR_HIDDEN_WORD", "Dialog", "HiddenWord", "");
}

std::string ResolveLoginValue(const std::string& optionValue)
{
    if (!optionValue.empty())
        return optionValue;
    if (const char* value = std::getenv("VANTOR_DB_LOGIN"); value && *value)
        return value;
    if (const char* path = std::getenv("VANTOR_DB_LOGIN_FILE"); path && *path)
    {
        std::ifstream file(path);
        std::string line;
        // A missing or empty file falls through to the empty result; trimming also removes the
        // carriage return of a Windows line end.
        if (file && std::getline(file, line))
            return boost::algorithm::trim_copy(line);
    }
    return {};
}

} // namespace brelam::kova
