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
#include <string_view>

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

// Keeps the first ERROR line this thread logs while it lives, in words without the frame of the line, so that a
// caller can name in one line of its own why a step it ran failed. Captures nest; the innermost one takes the line.
//
//   LogErrorCapture errors;
//   if (!Step()) LogMessage("ERROR: Failed to import [%s]: %s", path.c_str(), errors.Text().c_str());
class LogErrorCapture
{
public:
    LogErrorCapture();
    ~LogErrorCapture();
    LogErrorCapture(const LogErrorCapture&) = delete;
    LogErrorCapture& operator=(const LogErrorCapture&) = delete;

    const std::string& Text() const { return m_text; }
    // A line about to be logged: an ERROR line's first line is kept when nothing was kept yet.
    void Note(const std::string& message);
    // Words of an error the thread is about to log in a line of its own form; kept when nothing was kept yet.
    void Keep(std::string words);

private:
    std::string m_text;
    LogErrorCapture* m_outer;
};

// Hands the words of an error about to be logged to the thread's error capture, if one is active.
void NoteErrorWords(const std::string& words);

// A text from outside (a peer's answer, a value of a document) as it may stand inside a log line or a reason:
// control characters (below 0x20, and DEL) shown as \xNN, so that it can neither end the line nor begin another.
//
//   LogMessage("ERROR: The web API refused [%s] (reply status %s)", path.c_str(), PrintableText(status).c_str());
std::string PrintableText(std::string_view text);
// True when text holds a control character as PrintableText shows them: such a text cannot go as it is into a
// line of the log or of a request's headers.
bool HasControlCharacters(std::string_view text);

// Logs an outside text as it is, never as a format.
inline void LogText(const std::string& text)
{
    LogMessage("%s", text.c_str());
}

} // namespace brelam::kova
