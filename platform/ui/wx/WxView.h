#pragma once
// The wxWidgets view of the dialog layer: real windows built from the dialog templates, mirrored from the
// window model after every message, with the user's clicks, typing and keys turned into the layer's input.
// File dialogs are the toolkit's; the folder browser is the layer's own (GTK's opens on "Recent", with nothing
// to open, and its completion scrambles a path typed into it).
// wxWidgets stays behind this header; the layer keeps its own queue and loops.
//
//   auto view = platform::ui::wx::WxView::Create(argc, argv); // null without a display
//   return platform::ui::RunApplication(argc, argv, view.get());

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Backend.h"

namespace platform::ui::wx
{

class WxView : public Backend
{
public:
    // Starts the toolkit on the calling thread, which stays the UI thread. Null when no display opens.
    static std::unique_ptr<WxView> Create(int& argc, char** argv);
    ~WxView() override;

    void PumpOnce(std::chrono::milliseconds timeout) override;
    void Wake() override;
    void DialogOpened(HWND dialog) override;
    void DialogClosing(HWND dialog) override;
    void Sync(const std::vector<HWND>& changed) override;
    std::optional<FileDialogAnswer> RunFileDialog(const FileDialogRequest& request) override;
    std::optional<RECT> ScreenRect(HWND window) override;

    // Saves what the screen shows of a dialog as a PNG file (UI thread).
    bool SaveScreenshot(HWND dialog, const std::string& pngPath);
    // What the screen shows of a dialog or a control now: rows of RGB pixels (UI thread).
    struct Picture
    {
        int width = 0, height = 0;
        std::vector<unsigned char> rgb;
        const unsigned char* At(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
    };
    std::optional<Picture> Capture(HWND window);
    // The text a real widget shows, and a gauge's value, for tests that compare widget and model (UI thread).
    std::optional<std::string> WidgetText(HWND window);
    std::optional<int> WidgetValue(HWND window);
    // Items as the widget shows them: list and combo items, tree labels depth first (two spaces of indent a
    // level), report rows with their cells in display order joined by " | ".
    std::vector<std::string> WidgetItems(HWND window);
    // The screen rectangle of one item (the index as in WidgetItems).
    std::optional<RECT> ItemScreenRect(HWND window, int index);
    // The items a list box or report list shows selected (indexes as in WidgetItems).
    std::vector<int> WidgetSelection(HWND window);
    bool WidgetShown(HWND window);
    bool WidgetEnabled(HWND window);
    // Every way the real widgets of a dialog differ from the model, one line each (empty: the window shows the
    // model). The model file (VANTOR_UI_MODEL_FILE) carries the same lines as "differs".
    std::vector<std::string> Differences(HWND dialog);

    struct Impl;

private:
    WxView();
    std::unique_ptr<Impl> m_impl;
};

// Hands the toolkit's failed internal checks to `report` instead of its debugging box, which would stop a test
// until someone clicks it (UI thread, after Create).
void ReportToolkitAssertions(std::function<void(const std::string&)> report);

// Runs the application object (platform/ui/WinApp.h) in a real window when a display opens, else headless
// (then only what the program does unattended can work; see SetUnattendedMessageBoxes).
int RunApplicationWithView(int argc, char** argv);

} // namespace platform::ui::wx
