#pragma once
// The process-wide log: every line goes to standard output and to <root>/log/<program>.log, which is moved
// aside as <program>-YYYYMMDDTHHMMSS.log when it reaches 4 MiB.
//
//   InitLog(GetLogFilePath(GetModuleFilePath()).c_str(), "Vantor 1.0 starting");
//   LogMessage("ERROR: cannot open [%s]", path.c_str());

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <boost/format.hpp>

#include "common/SharedFile.h"

namespace brelam::kova
{

class CKovaLogFile
{
public:
    static constexpr std::uint64_t DefaultRotationSize = 0x400000;

    virtual ~CKovaLogFile() = default;

    // Open and Rotate expect the caller to hold the mutex; Write takes it.
    void Open();
    void Rotate();
    void Write(const std::string& line);

    std::string basePath;
    std::string currentFileName;
    std::uint64_t rotationSize = DefaultRotationSize;
    shared_file_t file;

    // Serialises Write, Rotate and Open, so lines never interleave and a rotation happens once.
    std::mutex mutex;
};

// The one log object of the process.
CKovaLogFile& TheLogFile();

void InitLog(const char* path, const char* firstMessage = nullptr);
void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogFormat(const boost::format& message);

// Logs an outside text as it is, never as a format.
inline void LogText(const std::string& text)
{
    LogMessage("%s", text.c_str());
}

} // namespace brelam::kova
