#pragma once
// The process log of a test binary, opened once in a temporary folder: LoggedSinceLastCall() gives the text the
// log file gained since the previous call (the first call opens the log and gives what InitLog wrote).
// For test binaries that link common/.

#include <algorithm>
#include <string>

#include "common/KovaLog.h"
#include "tests/support/TempDir.h"

namespace testsupport
{

inline std::string LoggedSinceLastCall()
{
    static TempDir folder;
    static const std::string file = (folder / "log/test").string();
    static const bool opened = (brelam::kova::InitLog(file.c_str()), true);
    static std::size_t seen = 0;
    (void)opened;
    const std::string text = ReadFile(file + ".log");
    const std::string added = text.substr(std::min(seen, text.size()));
    seen = text.size();
    return added;
}

} // namespace testsupport
