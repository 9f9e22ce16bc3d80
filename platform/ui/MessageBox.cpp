/*
 * Builds a dialog template from the text, caption and type flags, runs it as a modal dialog and
 * returns the id of the chosen button. ButtonsOf is the one source for buttons: the layout, the
 * click handlers and the default answer all read it, so they agree on ids and order.
 * ShowMessageBox first looks for an unattended report function; when one is set, no dialog is
 * created and the default button's id is returned. Both paths record the box, and the
 * AfxMessageBox overloads only prepare the text.
 */
#include "platform/ui/MessageBox.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/ui/Dialog.h"
#include "platform/ui/UiThread.h"
#include "platform/ui/WinApp.h"

namespace platform::ui
{
namespace
{

struct ButtonSpec
{
    int id;
    const char* text;
};

// The order matters twice: it is the left-to-right order on screen and the index that the
// MB_DEFBUTTON flags select. A type value without a case gets a single OK button.
std::vector<ButtonSpec> ButtonsOf(UINT type)
{
    switch (type & MB_TYPEMASK)
    {
    case MB_OKCANCEL:
        return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE:
        return {{IDABORT, "Abort"}, {IDRETRY, "Retry"}, {IDIGNORE, "Ignore"}};
    case MB_YESNOCANCEL:
        return {{IDYES, "Yes"}, {IDNO, "No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO:
        return {{IDYES, "Yes"}, {IDNO, "No"}};
    case MB_RETRYCANCEL:
        return {{IDRETRY, "Retry"}, {IDCANCEL, "Cancel"}};
    default:
        return {{IDOK, "OK"}};
    }
}

// Sizes the box from its text. For "Saved" with one OK button, 5 * 4 = 20 is raised to a text
// width of 120, the box is 140 wide, the text 13 high and the box 53 high.
DialogTemplate MessageBoxTemplate(const std::string& text, const std::string& caption, UINT type)
{
    const auto buttons = ButtonsOf(type);
    std::size_t longestLine = 0, lines = 1, current = 0;
    for (char c : text)
    {
        if (c == '\n')
        {
            ++lines;
            current = 0;
        }
        else
            longestLine = std::max(longestLine, ++current);
    }
    const int buttonWidth = 50, gap = 6;
    // Each button counts with a gap after it, the last one too. That trailing 6 and the 4 taken
    // off x below leave a right margin of 10: in a box 140 wide, a lone OK starts at 80 and ends
    // at 130.
    const int buttonsWidth = static_cast<int>(buttons.size()) * (buttonWidth + gap);
    const int textWidth = std::clamp(static_cast<int>(longestLine) * 4, 120, 360);
    const int width = std::max(textWidth + 20, buttonsWidth + 14);
    const int textHeight = static_cast<int>(lines) * 9 + 4;

    DialogTemplate dialog;
    dialog.caption = caption;
    dialog.width = width;
    dialog.height = textHeight + 40;
    dialog.controls.push_back(ControlTemplate{MessageBoxTextId, ControlKind::Static, text, SS_EDITCONTROL,
                                              RECT{10, 10, textWidth, textHeight}, false});
    // MB_DEFBUTTON2 is 0x100, so the shift gives index 1. An index past the last button, such as
    // MB_DEFBUTTON3 on a Yes/No box, falls back to the first; DefaultAnswer applies the same rule
    // and must stay in step.
    const std::size_t defaultIndex = ((type & MB_DEFMASK) >> 8) < buttons.size() ? ((type & MB_DEFMASK) >> 8) : 0;
    int x = width - buttonsWidth - 4;
    for (std::size_t i = 0; i < buttons.size(); ++i)
    {
        DWORD style = i == defaultIndex ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
        dialog.controls.push_back(ControlTemplate{buttons[i].id, ControlKind::PushButton, buttons[i].text, style,
                                                  RECT{x, textHeight + 18, buttonWidth, 14}, false});
        x += buttonWidth + gap;
    }
    return dialog;
}

class MessageBoxDialog : public CDialog
{
public:
    MessageBoxDialog(CWnd* owner, const std::string& text, const std::string& caption, UINT type)
        : CDialog(MessageBoxTemplate(text, caption, type), owner), m_type(type)
    {
        for (const auto& button : ButtonsOf(type))
        {
            // A copy per button, captured by value, because the handler runs long after this loop
            // has ended.
            int id = button.id;
            MapCommand(BN_CLICKED, id, CommandHandler([this, id] { EndDialog(id); }));
        }
    }

    void OnCancel() override
    {
        // Esc and the close box: Cancel when there is one, OK on a box with only OK, else nothing.
        const UINT buttons = m_type & MB_TYPEMASK;
        if (buttons == MB_OK)
            EndDialog(IDOK);
        else if (buttons == MB_OKCANCEL || buttons == MB_YESNOCANCEL || buttons == MB_RETRYCANCEL)
            EndDialog(IDCANCEL);
    }

private:
    UINT m_type;
};

// Guards the report function below. Both are local statics, so they are constructed on first use
// even if a box is raised during static initialisation.
std::mutex& UnattendedMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void(const MessageBoxRecord&)>& UnattendedReport()
{
    static std::function<void(const MessageBoxRecord&)> report;
    return report;
}

} // namespace

int DefaultAnswer(UINT type)
{
    const auto buttons = ButtonsOf(type);
    const std::size_t index = (type & MB_DEFMASK) >> 8;
    return buttons[index < buttons.size() ? index : 0].id;
}

void SetUnattendedMessageBoxes(std::function<void(const MessageBoxRecord&)> report)
{
    std::lock_guard<std::mutex> lock(UnattendedMutex());
    UnattendedReport() = std::move(report);
}

// A report set or cleared while a box is open affects only later boxes, since the choice is made
// once at the start.
int ShowMessageBox(HWND owner, const std::string& text, const char* caption, UINT type)
{
    std::string title = caption ? caption : AfxGetAppName();
    std::function<void(const MessageBoxRecord&)> report;
    {
        std::lock_guard<std::mutex> lock(UnattendedMutex());
        // Copied so that the lock is released before the call; a report that itself calls
        // SetUnattendedMessageBoxes or raises a box would otherwise lock the same mutex twice.
        report = UnattendedReport();
    }
    if (report)
    {
        MessageBoxRecord record{title, text, type, DefaultAnswer(type)};
        // Recorded before the report runs, so the report already finds this box in
        // RecordedMessageBoxes.
        RecordMessageBox(record);
        report(record);
        return record.result;
    }
    MessageBoxDialog box(owner ? CWnd::FromHandle(owner) : nullptr, text, title, type);
    int result = static_cast<int>(box.DoModal());
    // A shown box enters the record only after it has closed, because its result is part of the
    // entry.
    RecordMessageBox(MessageBoxRecord{title, text, type, result});
    return result;
}

} // namespace platform::ui

int AfxMessageBox(const char* text, UINT type, UINT)
{
    return platform::ui::ShowMessageBox(nullptr, text ? text : "", nullptr, type);
}

int AfxMessageBox(const std::string& text, UINT type, UINT)
{
    return platform::ui::ShowMessageBox(nullptr, text, nullptr, type);
}

int AfxMessageBox(UINT stringId, UINT type, UINT)
{
    std::string text;
    // The return value is not needed: for an unknown id text stays empty, and the box opens
    // without a message.
    platform::ui::LoadResourceString(stringId, text);
    return platform::ui::ShowMessageBox(nullptr, text, nullptr, type);
}
