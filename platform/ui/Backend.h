#pragma once
// A view of the window model. The layer keeps its own queue and loops; a backend only waits for toolkit
// events, wakes that wait from other threads, mirrors window state into widgets and turns user events into
// PostInput calls. Everything but Wake runs on the UI thread.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Win32Types.h"

namespace platform::ui
{

struct FileDialogRequest
{
    bool open = true;
    bool multiSelect = false;
    bool mustExist = false;
    bool overwritePrompt = false;
    std::string title;
    std::string initialFolder;
    std::string fileName;
    std::string defaultExtension;
    std::string filter; // "Text (*.txt)|*.txt||" as the original dialogs wrote it
    HWND owner = nullptr;
};

struct FileDialogAnswer
{
    int result = IDCANCEL;
    std::vector<std::string> paths; // full paths in selection order
};

struct FolderRequest
{
    std::string title;
    std::string initialFolder;
    HWND owner = nullptr;
};

class Backend
{
public:
    virtual ~Backend() = default;

    // Waits up to timeout for toolkit events or Wake, handling what arrives.
    virtual void PumpOnce(std::chrono::milliseconds timeout) = 0;
    // Any thread: ends a PumpOnce wait early.
    virtual void Wake() = 0;

    // A dialog has run OnInitDialog: build and show its widgets.
    virtual void DialogOpened(HWND dialog) = 0;
    // A dialog ends: its widgets go before its windows do.
    virtual void DialogClosing(HWND dialog) = 0;
    // Mirrors windows changed since the last call.
    virtual void Sync(const std::vector<HWND>& changed) = 0;

    // The native file dialog; nullopt leaves it to the layer's own. Folders are always chosen in the layer's own
    // browser.
    virtual std::optional<FileDialogAnswer> RunFileDialog(const FileDialogRequest&) { return std::nullopt; }

    // Screen rectangle of a window's widget (for tests that click real widgets).
    virtual std::optional<RECT> ScreenRect(HWND) { return std::nullopt; }
};

} // namespace platform::ui
