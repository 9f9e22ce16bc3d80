#pragma once
// Where an uploaded object lies in an AE title's file store: root directory / year / month / day / hour / study
// instance UID / SOP instance UID. Folder texts that go on the wire are joined with "\", local paths with "/".
//
//   FileStoreFolder("1.2.3")                  ->  "2024\4\16\9\1.2.3"   (local time now)
//   PathContains("/store", "/Store/2024/a.dcm")  ->  true;   PathContains("/store", "/storeroom/a.dcm") -> false

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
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

// What the store holds of an object: its size and MD5 digest.
struct stored_file_t
{
    std::string md5; // 32 lower-case hexadecimal digits
    std::uint64_t size = 0;
};

// Places an object at root/<folderText>/<sopUid>, written once by write into a file of its own beside the target and
// renamed into place when whole (made as the site's umask makes files), its digest taken as it is written. A target
// already there is replaced when overwrite is set; when it is clear the target stays, and counts (stored describing
// it) only when it holds the very bytes write gives. False, with a log line, when the object cannot be placed:
// nothing of it is left in the store then.
bool WriteToFileStore(const std::function<bool(std::ostream&)>& write, const std::string& root,
                      const std::string& folderText, const std::string& sopUid, bool overwrite, stored_file_t& stored);
// The size and digest of a whole file; false when it cannot be read.
bool DigestFile(const std::string& path, stored_file_t& stored);

} // namespace brelam::kova
