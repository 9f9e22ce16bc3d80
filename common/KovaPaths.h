#pragma once
// Where Vantor keeps what it writes: everything lies under one root folder, the parent of the program's
// folder, or the folder that TEST_KOVA_ROOT_DIR names: log/, cfg/ and cache/.
//
//   GetLogFilePath(GetModuleFilePath())  ->  /opt/vantor/log/vantor   (program at /opt/vantor/bin/vantor)

#include <string>

#include "platform/os/ProgramPath.h"
#include "platform/os/ThreadName.h"

namespace brelam::kova
{

using platform::os::GetModuleFilePath;

// The last component of a path without its extension.
std::string GetModuleBaseName(const std::string& path);

// relativePath under the root folder. The root is TEST_KOVA_ROOT_DIR when set, otherwise the parent of the
// program's folder.
std::string GetRootPath(const std::string& relativePath, const std::string& programPath);

std::string GetLogFilePath(const std::string& programPath);    // <root>/log/<program>, no extension
std::string GetConfigFilePath(const std::string& programPath); // <root>/cfg/KovaConfiguration.xml
std::string GetCacheFolderPath();                              // <root>/cache/, ends in "/"

// Creates every folder of the path up to its last "/": a file path creates the file's folders, a folder
// path ending in "/" creates the folder too. True when they all exist afterwards.
bool CreateDirectoryTree(const std::string& path);

// Names the calling thread (threadId -1) for debuggers; Linux keeps the first 15 characters.
void SetThreadName(long threadId, const char* name);

} // namespace brelam::kova
