#pragma once
// The archive database's version and the process-wide state it raises, and the session identifier that the
// stored procedures receive.
//
//   KovaDbVersion version;
//   ParseKovaDbVersion("2.4.6.215", version);    // 2, 4, 6, 215
//   RaiseKovaDbVersionFlags(version);            // g_bDbVer231 and g_bDbVer246 now true

#include <atomic>
#include <cstdint>
#include <string>

namespace brelam::kova
{

// True once any connection read a database version of 2.3.1 or later; image registration needs it. Atomic: the
// connections of a run that delivers several objects at once may reconnect on their own threads.
extern std::atomic<bool> g_bDbVer231;
// True once any connection read a version 2.x of 2.4.6 or later; the Images table then has its column "sc".
extern std::atomic<bool> g_bDbVer246;

// The session identifier every stored procedure with a session takes as "SESSION_ID": a GUID, 36 characters,
// upper-case hexadecimal. A fresh random one from program start; a setting may replace it before any thread
// starts. It is never logged.
extern std::string DbSessionId;

// A new random GUID in that form.
std::string NewDbSessionId();
// Takes a configured session identifier: true when it is a GUID (any case; kept upper-case), false (and the old
// value kept) otherwise.
bool SetDbSessionId(const std::string& setting);

struct KovaDbVersion
{
    std::int32_t major = 0;
    std::int32_t minor = 0;
    std::int32_t patch = 0;
    std::int32_t build = 0;
};

// Splits the text at every "."; each of the first four pieces that exists sets major, minor, patch and build in
// turn as the C library reads a leading integer (white space, a sign, digits; none gives 0). A missing piece
// leaves its number as it was.
void ParseKovaDbVersion(const std::string& text, KovaDbVersion& version);

// Raises (never lowers) the two flags for this version.
void RaiseKovaDbVersionFlags(const KovaDbVersion& version);

} // namespace brelam::kova
