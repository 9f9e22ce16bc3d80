#pragma once
// Vantor's own settings beyond the configuration file: the default database login, the word that unlocks the
// web-API controls, and where a "login" value may come from besides the command line. Each is read from the
// environment first, then from <root>/cfg/VantorSettings.ini; the login then falls back to the value sites were
// delivered with, while the word has no value of its own (unset, typing unlocks nothing): a word told to operators
// must never be a password.
//
//   [Database]                       environment
//   DefaultUser=sa                   VANTOR_DEFAULT_DB_USER
//   DefaultPassword=...              VANTOR_DEFAULT_DB_PASSWORD
//   [Dialog]
//   HiddenWord=...                   VANTOR_HIDDEN_WORD
//
// The "login" option ("user:password") may also come from VANTOR_DB_LOGIN, or from the first line of the file
// that VANTOR_DB_LOGIN_FILE names, so the password need not stand on a command line. None of these values is
// ever logged or shown.

#include <string>

namespace brelam::kova
{

inline constexpr const char* DefaultDbUserValue = "sa";
inline constexpr const char* DefaultDbPasswordValue = "7m8k9j2h4g";

// Fills DefaultDbUser, DefaultDbPassword and HiddenWord (VantorGlobals.h).
void LoadVantorSettings();

// The "login" value: the option's when given, else the environment's, else the login file's first line
// (trimmed); empty when none is set.
std::string ResolveLoginValue(const std::string& optionValue);

// <root>/cfg/VantorSettings.ini
std::string VantorSettingsPath();

} // namespace brelam::kova
