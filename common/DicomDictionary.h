#pragma once
// Registration of the tags and UIDs the DICOM kit's built-in dictionary lacks: newer standard tags, the private
// groups of the archive and its viewer, customer tags, two private migration SOP classes, a private SOP class of
// another vendor and a private transfer syntax. Called once at start-up, before any DICOM file is touched and
// before other threads start.
//
//   RegisterDicomDictionary();
//   if (meta.sopClass == MigrationSopClass || meta.sopClass == Migration2SopClass) { ... already stored ... }

#include <atomic>

namespace brelam::kova
{

// Dictionary numbers of "Archive Migration SOP" and "Archive Migration 2 SOP". Before registration they hold
// kNoSopClass, which no SOP class number can equal (not even 0, the number of an unknown SOP class).
constexpr int kNoSopClass = -1;
extern std::atomic<int> MigrationSopClass;
extern std::atomic<int> Migration2SopClass;

// Adds the rows and UIDs to the kit's dictionary; rows already there are refused by the kit and skipped.
void RegisterDicomDictionary();

// Routes the kit's messages (refused rows, read problems, callers' kit messages) to the log. Vantor calls it at
// start-up; Morvel, which keeps no log, does not.
void RouteDicomKitMessagesToLog();

} // namespace brelam::kova
