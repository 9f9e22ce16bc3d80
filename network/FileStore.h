#pragma once
// Where an uploaded object lies in an AE title's file store: root directory / year / month / day / hour / study
// instance UID / SOP instance UID. Folder texts that go on the wire are joined with "\", local paths with "/".
//
//   FileStoreFolder("1.2.3")                  ->  "2024\4\16\9\1.2.3"   (local time now)
//   PathContains("/store", "/Store/2024/a.dcm")  ->  true;   PathContains("/store", "/storeroom/a.dcm") -> false

#include <filesystem>
#include <string>

namespace brelam::kova
{

// Year, month, day and hour of the local time now (no leading zeros) and the study UID, joined by "\".
// Throws std::runtime_error when the time cannot be converted to local time.
std::string FileStoreFolder(const std::string& studyUid);
// The local path of a file-store folder text under root.
std::string FileStoreLocalPath(const std::string& root, const std::string& folderText);
// True when path lies under root: compared without case, "\" as "/", and on a component boundary. An empty
// root holds everything.
bool PathContains(const std::string& root, const std::string& path);
// A UID that may name a file or folder: 1 to 64 characters, components of digits joined by single dots.
bool IsValidUid(const std::string& uid);

// Places the file at root/<FileStoreFolder>/<sopUid>, made as the site's umask makes files: nothing to do when it is
// there already; an existing target is replaced only when overwrite is set. False, with a log line, when the file
// cannot be placed.
bool CopyToFileStore(const std::string& path, const std::string& root, const std::string& folderText,
                     const std::string& sopUid, bool overwrite);

} // namespace brelam::kova
