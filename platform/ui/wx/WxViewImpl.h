#pragma once
// Inside the wxWidgets view: the state behind WxView, and what its two source files share (WxView.cpp runs
// the loop, the dialogs and the focus; WxWidgets.cpp builds the widgets and mirrors the model into them).

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/string.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include "platform/ui/WindowState.h"
#include "platform/ui/wx/WxView.h"

namespace platform::ui::wx
{

// Texts are bytes in the model; shown as UTF-8 when they are, else as Latin-1, so no path is ever altered by
// being displayed.
wxString ToWx(const std::string& text);
std::string FromWx(const wxString& text);

// What a widget shows of a control's text: a centred static shows each line without the blanks at its ends.
wxString ShownText(const WindowState& state);
// A static control that shows an icon (SS_ICON; its text is the icon's resource id).
bool IsIconStatic(const WindowState& state);

// Statics whose text is wider than their box (StaticLabels.cpp). The text a label shows: ShownText, broken into
// lines for a wrapping static, shortened in the middle for a path static.
wxString LabelText(const WindowState& state, const wxStaticText& label);
// Sets that text, and the whole text as the tooltip of a shortened one.
void SetLabel(const WindowState& state, wxStaticText& label);
// A dialog just built: each wrapping static grows to its lines, and what lies below it moves down (children and
// their states alike indexed).
void GrowToWrappedText(wxDialog& dialog, const std::vector<wxWindow*>& children,
                       const std::vector<const WindowState*>& states);

// Input from a widget: runs as the layer's input, then marks the window so the widget is reset to the model
// (a refused selection, an ignored check).
void Post(HWND target, std::function<void()> action);

class TreeItemHandle : public wxTreeItemData
{
public:
    explicit TreeItemHandle(HTREEITEM item) : item(item) {}
    HTREEITEM item;
};

struct WxView::Impl
{
    // VANTOR_UI_MODEL_FILE: the open dialogs with their controls, states, list items and screen rectangles, rewritten
    // as they change (at most every 100 ms), for scripts that click real widgets from outside the process.
    std::string modelFile;
    bool modelDirty = false;
    std::chrono::steady_clock::time_point modelWritten;

    void NoteModelChanged(bool now);

    void WriteModel();

    // Where the real widgets of a dialog differ from the model: shown, enabled, text, items, value, and statics
    // whose text does not fit their box or icons that show nothing. One line each; empty when they agree.
    std::vector<std::string> Differences(HWND dialog);

    std::unique_ptr<wxGUIEventLoop> loop;
    std::unordered_map<HWND, wxDialog*> dialogs;
    std::unordered_map<HWND, wxWindow*> widgets;
    std::unordered_map<HWND, HWND> dialogOf;
    bool syncing = false;
    bool focusMayBeLost = false; // a control was hidden or disabled since the focus was last checked
    std::set<HWND> painted;      // dialogs that have drawn themselves once

    wxWindow* Find(HWND window); // a control's widget or a dialog

    wxWindow* Widget(HWND hwnd)
    {
        auto found = widgets.find(hwnd);
        return found == widgets.end() ? nullptr : found->second;
    }

    wxRect PixelRect(wxDialog* dialog, const RECT& rect);

    wxWindow* CreateWidget(wxDialog* dialog, WindowState& state);

    void SyncControl(WindowState& state, wxWindow* widget);

    void AddTreeItems(WindowState& state, wxTreeCtrl* tree, const wxTreeItemId& parent,
                      const std::vector<HTREEITEM>& items, wxTreeItemId& selection);

    void SyncTree(WindowState& state, wxTreeCtrl* tree);

    void SyncList(WindowState& state, wxListCtrl* list);

    // Typing: the edit's text goes to the model when the model takes the notice of a key (TakeTypedText), and
    // the model's text comes back only when the program changed it (SyncEdit).
    void TakeTypedText(HWND edit);
    void SyncEdit(WindowState& state, wxTextCtrl* edit);
    std::unordered_map<HWND, std::string> editTexts; // the text edit and model last agreed on
    std::unordered_map<HWND, std::string> listLooks; // the columns and colours a list view was built with

    void SyncDialog(WindowState& state, wxDialog* dialog);

    void SyncOne(HWND hwnd);

    // GTK hands key presses only to a focused widget: when the one that had the focus was hidden or disabled
    // (or none ever had it), give it to the model's focus control, else the first control that takes it, so
    // Enter and Esc keep working in the top dialog.
    void EnsureFocus(bool whenNone); // whenNone: also when no widget has the focus

    void BindDialogEvents(wxDialog* dialog, HWND hwnd);
};

} // namespace platform::ui::wx
