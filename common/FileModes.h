#pragma once
// Who may read what Vantor writes. Its own files hold patient data (isolated copies and containers in the cache,
// the log that names Patient IDs in cache paths), so the program makes every file and folder for its own user
// alone; what it hands to another program (the web API's file store) keeps the modes the site's umask gives.
//
//   int main(...) { brelam::kova::KeepNewFilesPrivate(); ... }        // umask 077 before anything is written
//   std::filesystem::permissions(copy, SharedMode(sourceMode));       // a file for the file store

#include <filesystem>

namespace brelam::kova
{

// Sets the umask to 077 (files 0600, folders 0700), remembering the one it replaces. Call it before any thread
// starts.
void KeepNewFilesPrivate();

// mode as a file or folder handed to others gets it: less the umask the process started with.
std::filesystem::perms SharedMode(std::filesystem::perms mode);

} // namespace brelam::kova
