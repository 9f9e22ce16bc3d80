/*
 * Shows the layer's dialogs as wx windows and carries the user's input back to it. DialogOpened
 * builds a wxDialog with its widgets from the WindowState, Sync brings later model changes into
 * them, and DialogClosing takes them down; maps in Impl, keyed by HWND, tie the two sides
 * together. Keys, menu choices and close requests are handed to Post for the layer to act on.
 * Other methods read the real widgets back as rectangles, texts, items and pictures, and an
 * optional JSON file describes the open dialogs. Create comes first, since it starts wx and makes
 * the loop that PumpOnce runs.
 */
#include "platform/ui/wx/WxView.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combo.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/odcombo.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/treectrl.h>

#include "platform/ui/Input.h"
#include "platform/ui/ModalLoop.h"
#include "platform/ui/WinApp.h"
#include "platform/ui/WindowState.h"
#include "platform/ui/wx/ProgressBar.h"
#include "platform/ui/wx/WxViewImpl.h"
#include "platform/ui/wx/X11Support.h"

namespace platform::ui::wx
{
namespace
{

// Returns 0 for a key the layer is not told about. Letters are folded to capitals, because virtual
// key codes for letters are the capital ones: 'a' (97) becomes 'A' (65).
UINT VirtualKeyOf(int keyCode)
{
    switch (keyCode)
    {
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
        return VK_RETURN;
    case WXK_ESCAPE:
        return VK_ESCAPE;
    case WXK_TAB:
        return VK_TAB;
    case WXK_BACK:
        return VK_BACK;
    case WXK_SPACE:
        return VK_SPACE;
    case WXK_DELETE:
        return VK_DELETE;
    default:
        break;
    }
    if ((keyCode >= 'A' && keyCode <= 'Z') || (keyCode >= '0' && keyCode <= '9'))
        return static_cast<UINT>(keyCode);
    if (keyCode >= 'a' && keyCode <= 'z')
        return static_cast<UINT>(keyCode - 'a' + 'A');
    return 0;
}

// Splits "Text files (*.txt)|*.txt||" as the original dialogs wrote filters into wx's "a|b|c|d" form.
wxString WxFilter(const std::string& filter)
{
    std::string trimmed = filter;
    // The bars at the end go, so "Text files (*.txt)|*.txt||" becomes "Text files (*.txt)|*.txt".
    // A filter that is empty or nothing but bars falls back to wx's default wildcard.
    while (!trimmed.empty() && trimmed.back() == '|')
        trimmed.pop_back();
    return trimmed.empty() ? wxString(wxFileSelectorDefaultWildcardStr) : ToWx(trimmed);
}

// Whether the keyboard is in a combo whose list is open: its Return and Esc choose or close the list there.
bool InOpenComboList(wxWindow* focus)
{
    // The focus may sit in a child of the combo, such as its text field, so the search climbs
    // through the parents; the nearest combo decides.
    for (wxWindow* window = focus; window; window = window->GetParent())
        if (auto* combo = dynamic_cast<wxComboCtrl*>(window))
            return combo->IsPopupShown();
    return false;
}

std::string JsonString(const std::string& bytes)
{
    std::string text = FromWx(ToWx(bytes)); // valid UTF-8, as shown
    std::string out = "\"";
    for (unsigned char c : text)
    {
        if (c == '"' || c == '\\')
            out += std::string("\\") + static_cast<char>(c);
        else if (c < 0x20)
        {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        }
        else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

std::string JsonStringArray(const std::vector<std::string>& texts)
{
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i)
        out += (i == 0 ? "" : ",") + JsonString(texts[i]);
    return out + "]";
}

std::string JsonRect(const wxRect& rect)
{
    // GetRight and GetBottom name the last pixel inside, so 1 is added to give edges just past it:
    // left 10 and width 5 are written as 10 and 15.
    return "[" + std::to_string(rect.GetLeft()) + "," + std::to_string(rect.GetTop()) + "," +
           std::to_string(rect.GetRight() + 1) + "," + std::to_string(rect.GetBottom() + 1) + "]";
}

} // namespace

// Limits how often the file is written: at once when now is set or the last write is over 100 ms
// old. Otherwise modelDirty stays set and PumpOnce calls again, so the last change of a quick
// series still gets written.
void WxView::Impl::NoteModelChanged(bool now)
{
    if (modelFile.empty())
        return;
    modelDirty = true;
    if (now || std::chrono::steady_clock::now() - modelWritten > std::chrono::milliseconds(100))
        WriteModel();
}

void WxView::Impl::WriteModel()
{
    modelDirty = false;
    modelWritten = std::chrono::steady_clock::now();
    std::string json = "{\"dialogs\":[";
    bool firstDialog = true;
    for (const auto& modal : OpenModals())
    {
        WindowState* state = FindWindowState(modal.hwnd);
        auto shown = dialogs.find(modal.hwnd);
        if (!state || shown == dialogs.end())
            continue;
        // Caption, texts and flags come from the model, rectangles from the real windows, and
        // "differs" lists where the two disagree. A dialog or control missing on either side is
        // left out.
        json += std::string(firstDialog ? "" : ",") + "{\"caption\":" + JsonString(state->text) +
                ",\"resource\":" + std::to_string(state->resourceId) +
                ",\"enabled\":" + (state->enabled ? "true" : "false") +
                ",\"rect\":" + JsonRect(shown->second->GetScreenRect()) +
                ",\"differs\":" + JsonStringArray(Differences(modal.hwnd)) + ",\"controls\":[";
        firstDialog = false;
        bool firstControl = true;
        for (HWND child : state->children)
        {
            WindowState* control = FindWindowState(child);
            wxWindow* widget = Widget(child);
            if (!control || !widget)
                continue;
            json += std::string(firstControl ? "" : ",") + "{\"id\":" + std::to_string(control->id) +
                    ",\"kind\":" + JsonString(ControlKindName(control->kind)) +
                    ",\"text\":" + JsonString(control->text) + ",\"enabled\":" + (control->enabled ? "true" : "false") +
                    ",\"visible\":" + (control->visible ? "true" : "false") +
                    ",\"checked\":" + (control->check == BST_CHECKED ? "true" : "false") +
                    ",\"rect\":" + JsonRect(widget->GetScreenRect());
            if (control->kind == ControlKind::ListBox || control->kind == ControlKind::ComboBox)
                json += ",\"items\":" + JsonStringArray(control->items);
            json += "}";
            firstControl = false;
        }
        json += "]}";
    }
    json += "]}\n";
    // Written beside the target and then renamed over it, so that a reader finds either the
    // previous file or the complete new one, never half of one.
    const std::string temporary = modelFile + ".tmp";
    if (FILE* file = std::fopen(temporary.c_str(), "wb"))
    {
        bool written = std::fwrite(json.data(), 1, json.size(), file) == json.size();
        // fclose stands first in the condition so that the file is closed even after a short
        // write. Its result counts too, since buffered data may fail to reach the disk only then.
        written = std::fclose(file) == 0 && written;
        if (written)
            std::rename(temporary.c_str(), modelFile.c_str());
    }
}

// Gives the keyboard to the topmost modal dialog. A usable focus already inside it stays;
// otherwise the control the model names is tried, then the first child that can take it, and at
// last the dialog itself. With whenNone false, the state where no window has the focus is left
// alone.
void WxView::Impl::EnsureFocus(bool whenNone)
{
    auto modals = OpenModals();
    if (modals.empty())
        return;
    auto top = dialogs.find(modals.back().hwnd);
    WindowState* state = FindWindowState(modals.back().hwnd);
    if (top == dialogs.end() || !state || !top->second->IsShown())
        return;
    // IsShownOnScreen looks at the parents as well, so a visible control inside a hidden one is
    // not chosen.
    auto usable = [&](wxWindow* widget)
    { return widget && widget->IsShownOnScreen() && widget->IsEnabled() && widget->AcceptsFocus(); };
    wxWindow* focused = wxWindow::FindFocus();
    if (!focused && !whenNone)
        return; // GTK may be moving the focus just now
    // The dialog itself as the focus is no focus: GTK then hands key presses to nobody.
    if (focused && focused != top->second && wxGetTopLevelParent(focused) == top->second &&
        focused->IsShownOnScreen() && focused->IsEnabled())
        return;
    if (wxWindow* wanted = Widget(state->focus); usable(wanted))
    {
        wanted->SetFocus();
        return;
    }
    for (HWND child : state->children)
    {
        if (wxWindow* widget = Widget(child); usable(widget))
        {
            widget->SetFocus();
            return;
        }
    }
    top->second->SetFocus();
}

// The handlers capture the HWND and not a WindowState pointer, and the menu handler looks the
// state up when it runs, because the window may have left the model by then.
void WxView::Impl::BindDialogEvents(wxDialog* dialog, HWND hwnd)
{
    dialog->Bind(wxEVT_CHAR_HOOK,
                 [hwnd](wxKeyEvent& event)
                 {
                     UINT key = VirtualKeyOf(event.GetKeyCode());
                     // A null result covers both no focus at all and a focus on some other kind of
                     // widget; neither may keep Return from the dialog.
                     auto* focusedEdit = dynamic_cast<wxTextCtrl*>(wxWindow::FindFocus());
                     if (key == VK_RETURN && focusedEdit && focusedEdit->IsMultiLine())
                     {
                         event.Skip(); // a line break in a multi-line edit, as on the original platform
                         return;
                     }
                     if ((key == VK_RETURN || key == VK_ESCAPE) && InOpenComboList(wxWindow::FindFocus()))
                     {
                         event.Skip(); // the open list picks its item or closes
                         return;
                     }
                     if (key == VK_RETURN || key == VK_ESCAPE)
                     {
                         // Dialog keys belong to the layer (PreTranslateMessage, then the dialog's own handling).
                         Post(hwnd, [hwnd, key] { input::Key(hwnd, key); });
                         // Leaving without Skip ends the key here; otherwise wx would also run its
                         // own default button or cancel handling for it.
                         return;
                     }
                     // Unlike Return and Esc, these keys are reported to the layer and still go on
                     // to the widget. HasAnyModifiers includes Shift, so a shifted letter reaches
                     // the widget without being reported.
                     if (key != 0 && !event.HasAnyModifiers())
                         Post(hwnd, [hwnd, key] { input::Key(hwnd, key, false); });
                     event.Skip(); // the widget types the character itself
                 });
    // The system menu (About and the like) opens with the right mouse button.
    dialog->Bind(wxEVT_CONTEXT_MENU,
                 [hwnd, dialog](wxContextMenuEvent&)
                 {
                     WindowState* state = FindWindowState(hwnd);
                     if (!state || state->systemMenu.empty())
                         return;
                     wxMenu menu;
                     // Each command is moved up by wxID_HIGHEST to keep clear of wx's own
                     // identifiers, and moved back after the choice: command 16 has the menu
                     // identifier wxID_HIGHEST + 16.
                     for (const auto& [command, text] : state->systemMenu)
                     {
                         if (text == "-")
                             menu.AppendSeparator();
                         else
                             menu.Append(static_cast<int>(command) + wxID_HIGHEST, ToWx(text));
                     }
                     int chosen = dialog->GetPopupMenuSelectionFromUser(menu);
                     // The menu was dismissed without a choice, so there is no command to send.
                     if (chosen == wxID_NONE)
                         return;
                     UINT command = static_cast<UINT>(chosen - wxID_HIGHEST);
                     Post(hwnd, [hwnd, command] { input::SystemCommand(hwnd, command); });
                 });
    dialog->Bind(wxEVT_PAINT,
                 [this, hwnd](wxPaintEvent& event)
                 {
                     // SaveScreenshot waits for this entry before it takes its picture; Skip lets
                     // the normal painting go ahead.
                     painted.insert(hwnd);
                     event.Skip();
                 });
    dialog->Bind(wxEVT_CLOSE_WINDOW,
                 [hwnd](wxCloseEvent& event)
                 {
                     // The veto keeps wx from closing the window by itself; the layer decides, and
                     // DialogClosing removes the window. Vetoing is allowed only where CanVeto
                     // says so.
                     if (event.CanVeto())
                         event.Veto();
                     Post(hwnd, [hwnd] { input::CloseBox(hwnd); });
                 });
}

WxView::WxView() : m_impl(std::make_unique<Impl>()) {}

// The order matters. Destroy merely queues a top-level window for deletion, so the idle pass has
// to run while wx is still up. The loop is then withdrawn as the active one before it is deleted,
// which would otherwise leave wx a dangling pointer, and wx itself is shut down last.
WxView::~WxView()
{
    for (auto& [hwnd, dialog] : m_impl->dialogs)
        dialog->Destroy();
    m_impl->dialogs.clear();
    if (wxTheApp)
        wxTheApp->ProcessIdle();
    wxEventLoopBase::SetActive(nullptr);
    m_impl->loop.reset();
    wxEntryCleanup();
}

std::unique_ptr<WxView> WxView::Create(int& argc, char** argv)
{
    // Without a display there is nothing to show windows on, and the caller gets a null view; the
    // same answer stands for a failed start of wx.
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return nullptr;
    // The dialogs draw nothing with OpenGL, but GDK loads the GL driver at start to choose its visuals: 50 MB of
    // software rendering on Xvfb or a remote display. A setting the user made stays.
    setenv("GDK_GL", "disable", 0);
    if (!wxApp::GetInstance())
        wxApp::SetInstance(new wxApp()); // a plain GUI application object; the layer drives the loop
    if (!wxEntryStart(argc, argv))
        return nullptr;
    if (!wxTheApp || !wxTheApp->CallOnInit())
    {
        // wxEntryStart has succeeded by now, so a failure from here on must be paired with the
        // cleanup.
        wxEntryCleanup();
        return nullptr;
    }
    // SaveScreenshot needs this handler, since wxImage can write PNG only once it is registered.
    wxImage::AddHandler(new wxPNGHandler);
    std::unique_ptr<WxView> view(new WxView());
    view->m_impl->loop = std::make_unique<wxGUIEventLoop>();
    if (const char* modelFile = std::getenv("VANTOR_UI_MODEL_FILE"))
        view->m_impl->modelFile = modelFile;
    // Code in wx that asks for the running loop finds this one, although PumpOnce drives it in
    // steps and never calls its Run.
    wxEventLoopBase::SetActive(view->m_impl->loop.get());
    return view;
}

// Does one short turn and returns, so that the caller can do its own work between turns. A timeout
// of 500 ms is cut to 20 ms and a negative one becomes 0.
void WxView::PumpOnce(std::chrono::milliseconds timeout)
{
    auto& loop = *m_impl->loop;
    if (loop.Pending())
    {
        // The limit of 100 keeps a steady stream of events from holding up the deferred work
        // below.
        for (int handled = 0; handled < 100 && loop.Pending(); ++handled)
            loop.Dispatch();
    }
    else
    {
        loop.DispatchTimeout(static_cast<unsigned long>(std::clamp<long>(timeout.count(), 0, 20)));
    }
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle(); // deletes dialogs that were destroyed
    // Catches up on a write that the 100 ms limit in NoteModelChanged put off.
    if (m_impl->modelDirty)
        m_impl->NoteModelChanged(false);
}

void WxView::Wake()
{
    wxWakeUpIdle(); // any thread: ends the wait of DispatchTimeout
}

void WxView::DialogOpened(HWND hwnd)
{
    WindowState* state = FindWindowState(hwnd);
    if (!state)
        return;
    // An owner that has no wx dialog in the view leaves the new one without a parent.
    auto owner = m_impl->dialogs.find(state->owner);
    wxWindow* parent = owner == m_impl->dialogs.end() ? nullptr : owner->second;
    auto* dialog = new wxDialog(parent, wxID_ANY, ToWx(state->text), wxDefaultPosition, wxDefaultSize,
                                wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    if (state->font.height > 0)
        dialog->SetFont(wxFont(wxFontInfo(state->font.height + 1).Family(wxFONTFAMILY_SWISS)));
    // The size is given in dialog units, which wx converts by the dialog's font, so the font has
    // to be set before this line.
    dialog->SetClientSize(dialog->ConvertDialogToPixels(wxSize(state->width, state->height)));
    m_impl->dialogs[hwnd] = dialog;
    // Set while the program itself fills the widgets, here and in Sync, to tell that apart from
    // changes the user makes.
    m_impl->syncing = true;
    std::vector<wxWindow*> built;
    std::vector<const WindowState*> builtStates;
    for (HWND child : state->children)
    {
        WindowState* control = FindWindowState(child);
        if (!control)
            continue;
        if (wxWindow* widget = m_impl->CreateWidget(dialog, *control))
        {
            m_impl->widgets[child] = widget;
            m_impl->dialogOf[child] = hwnd;
            if (control->kind == ControlKind::PushButton && control->id == state->defaultId)
                static_cast<wxButton*>(widget)->SetDefault();
            m_impl->SyncControl(*control, widget);
            // The two lists run in parallel, and GrowToWrappedText pairs them by index; a child
            // without a widget must be missing from both.
            built.push_back(widget);
            builtStates.push_back(control);
        }
    }
    // Runs once all the widgets exist with their texts, because growing one label moves the ones
    // below it, and before Centre, so that the final height is the one centred.
    GrowToWrappedText(*dialog, built, builtStates);
    m_impl->SyncDialog(*state, dialog);
    m_impl->syncing = false;
    m_impl->BindDialogEvents(dialog, hwnd);
    dialog->Centre();
    dialog->Show();
    dialog->Raise();
    LetFocusFollowPointerWithoutWindowManager();
    // Comes after Show, since EnsureFocus gives up on a dialog that is not shown. No window may
    // have the focus yet, hence true.
    m_impl->EnsureFocus(true);
    m_impl->NoteModelChanged(true);
}

// Forgets the dialog's widgets before the window goes, so that no lookup by HWND can return a
// widget about to be deleted.
void WxView::DialogClosing(HWND hwnd)
{
    auto found = m_impl->dialogs.find(hwnd);
    if (found == m_impl->dialogs.end())
        return;
    for (auto it = m_impl->dialogOf.begin(); it != m_impl->dialogOf.end();)
    {
        if (it->second == hwnd)
        {
            m_impl->widgets.erase(it->first);
            m_impl->editTexts.erase(it->first);
            m_impl->listLooks.erase(it->first);
            // erase returns the entry that follows, which keeps the walk valid; the other maps
            // come first because they still need the key from this one.
            it = m_impl->dialogOf.erase(it);
        }
        else
            ++it;
    }
    m_impl->painted.erase(hwnd);
    found->second->Hide();
    // Destroy leaves the deletion to a later idle pass, such as the one in PumpOnce, so Hide takes
    // the window off the screen right away.
    found->second->Destroy();
    m_impl->dialogs.erase(found);
    LetFocusFollowPointerWithoutWindowManager();
    m_impl->EnsureFocus(true);
    m_impl->NoteModelChanged(true);
}

void WxView::Sync(const std::vector<HWND>& changed)
{
    m_impl->syncing = true;
    for (HWND hwnd : changed)
        m_impl->SyncOne(hwnd);
    // Reading the flag also resets it, so a possible loss of focus is acted on in one pass.
    // Without the flag, a moment with no focus is taken as a move still under way.
    m_impl->EnsureFocus(std::exchange(m_impl->focusMayBeLost, false));
    m_impl->syncing = false;
    m_impl->NoteModelChanged(false);
}

namespace
{

// A native dialog runs its own loop: a timer keeps the layer's queue moving meanwhile, as the original
// platform's file dialogs dispatched the thread's messages.
class QueueKeeper : public wxTimer
{
public:
    QueueKeeper() { Start(20); }
    void Notify() override { ServePending(); }
};

} // namespace

// A cancelled dialog gives an answer without paths and not nullopt. IDOK is set only when at least
// one path came back.
std::optional<FileDialogAnswer> WxView::RunFileDialog(const FileDialogRequest& request)
{
    long style = request.open ? wxFD_OPEN : wxFD_SAVE;
    if (request.multiSelect)
        style |= wxFD_MULTIPLE;
    if (request.mustExist)
        style |= wxFD_FILE_MUST_EXIST;
    if (request.overwritePrompt)
        style |= wxFD_OVERWRITE_PROMPT;
    auto owner = m_impl->dialogs.find(request.owner);
    wxFileDialog dialog(owner == m_impl->dialogs.end() ? nullptr : owner->second,
                        ToWx(request.title.empty() ? (request.open ? "Open" : "Save As") : request.title),
                        ToWx(request.initialFolder), ToWx(request.fileName), WxFilter(request.filter), style);
    // Lives until this method returns, so its timer covers the whole of ShowModal and stops with
    // its destructor.
    QueueKeeper keeper;
    FileDialogAnswer answer;
    if (dialog.ShowModal() != wxID_OK)
        return answer;
    wxArrayString paths;
    // wx wants GetPaths for a dialog with multiple selection and GetPath for a single one.
    if (request.multiSelect)
        dialog.GetPaths(paths);
    else
        paths.Add(dialog.GetPath());
    for (const auto& path : paths)
        answer.paths.push_back(FromWx(path)); // the layer adds the default extension, then checks the name
    answer.result = answer.paths.empty() ? IDCANCEL : IDOK;
    return answer;
}

// Looks among the controls first and then among the dialogs; nullopt means that the view holds
// neither for this handle.
std::optional<RECT> WxView::ScreenRect(HWND window)
{
    wxWindow* widget = m_impl->Widget(window);
    if (!widget)
    {
        auto dialog = m_impl->dialogs.find(window);
        if (dialog == m_impl->dialogs.end())
            return std::nullopt;
        widget = dialog->second;
    }
    wxRect rect = widget->GetScreenRect();
    // A RECT ends one past its last pixel: left 100 and width 50 make GetRight 149 and the right
    // edge 150.
    return RECT{rect.GetLeft(), rect.GetTop(), rect.GetRight() + 1, rect.GetBottom() + 1};
}

bool WxView::SaveScreenshot(HWND dialogWindow, const std::string& pngPath)
{
    auto found = m_impl->dialogs.find(dialogWindow);
    if (found == m_impl->dialogs.end())
        return false;
    wxDialog* dialog = found->second;
    SyncViewNow(); // a handler may have changed the model just before asking for the picture
    // Let the toolkit map and paint what was just shown: GTK draws on its frame clock, not at once. Wait for
    // the dialog's first paint, then a little longer for its children (at most 3 s in all).
    const auto start = std::chrono::steady_clock::now();
    auto settled = start + std::chrono::seconds(3);
    bool painted = false;
    while (std::chrono::steady_clock::now() < settled)
    {
        m_impl->loop->DispatchTimeout(10);
        if (!painted && m_impl->painted.count(dialogWindow))
        {
            painted = true;
            // Taking the earlier time keeps a late first paint inside the limit: seen after 2.9 s,
            // the wait ends at 3.0 s and not at 3.1 s.
            settled = std::min(settled, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
        }
    }
    dialog->Update();
    std::optional<Picture> picture = Capture(dialogWindow);
    if (!picture)
        return false;
    // The last argument tells wxImage that the bytes are not its own to free, so picture has to
    // outlive image.
    wxImage image(picture->width, picture->height, picture->rgb.data(), true);
    return image.SaveFile(ToWx(pngPath), wxBITMAP_TYPE_PNG);
}

// Serves controls as well as dialogs. The pixels are read from the screen, so a window lying over
// this one appears in the picture.
std::optional<WxView::Picture> WxView::Capture(HWND window)
{
    wxWindow* widget = m_impl->Find(window);
    if (!widget)
        return std::nullopt;
    widget->Update();
    const wxRect rect = widget->GetScreenRect();
    Picture picture;
    if (!CaptureScreenRect(rect.GetLeft(), rect.GetTop(), rect.GetWidth(), rect.GetHeight(), picture.rgb))
        return std::nullopt;
    picture.width = rect.GetWidth();
    picture.height = rect.GetHeight();
    return picture;
}

std::optional<std::string> WxView::WidgetText(HWND window)
{
    wxWindow* widget = m_impl->Widget(window);
    if (!widget)
    {
        auto dialog = m_impl->dialogs.find(window);
        if (dialog == m_impl->dialogs.end())
            return std::nullopt;
        return FromWx(dialog->second->GetTitle());
    }
    // The kinds whose text is not their label are tried first. A static gives its text as
    // displayed, which may be wrapped or shortened.
    if (auto* edit = dynamic_cast<wxTextCtrl*>(widget))
        return FromWx(edit->GetValue());
    if (auto* label = dynamic_cast<wxStaticText*>(widget))
        return FromWx(label->GetLabelText());
    if (auto* choice = dynamic_cast<wxOwnerDrawnComboBox*>(widget))
        return FromWx(choice->GetValue());
    return FromWx(widget->GetLabel());
}

// A progress bar gives its position and a check box 0 or 1. An unknown window needs no test of its
// own, since dynamic_cast on a null pointer yields null and the result is nullopt.
std::optional<int> WxView::WidgetValue(HWND window)
{
    wxWindow* widget = m_impl->Widget(window);
    if (auto* bar = dynamic_cast<ProgressBar*>(widget))
        return bar->GetValue();
    if (auto* box = dynamic_cast<wxCheckBox*>(widget))
        return box->GetValue() ? 1 : 0;
    return std::nullopt;
}

wxWindow* WxView::Impl::Find(HWND window)
{
    if (wxWindow* widget = Widget(window))
        return widget;
    auto dialog = dialogs.find(window);
    return dialog == dialogs.end() ? nullptr : dialog->second;
}

namespace
{

// Lists each item before its children and leaves out the root. WidgetItems and ItemScreenRect both
// use this order, so an index into the texts of one names the same item in the other.
void CollectTreeItems(wxTreeCtrl* tree, const wxTreeItemId& parent, int depth, std::vector<wxTreeItemId>& out)
{
    // Each level of the recursion has its own cookie, because wx keeps the place among the
    // siblings in it.
    wxTreeItemIdValue cookie;
    for (wxTreeItemId item = tree->GetFirstChild(parent, cookie); item.IsOk();
         item = tree->GetNextChild(parent, cookie))
    {
        out.push_back(item);
        CollectTreeItems(tree, item, depth + 1, out);
    }
}

// Counts the parents below the root: an item directly under the root has depth 0, its child 1.
int TreeDepth(wxTreeCtrl* tree, wxTreeItemId item)
{
    int depth = 0;
    while ((item = tree->GetItemParent(item)).IsOk() && item != tree->GetRootItem())
        ++depth;
    return depth;
}

} // namespace

// Tree items are indented by two blanks per level, so depth 2 gives four, and the columns of a
// report row are joined with " | ". A window without a widget, or of another kind, gives an empty
// list.
std::vector<std::string> WxView::WidgetItems(HWND window)
{
    std::vector<std::string> items;
    wxWindow* widget = m_impl->Widget(window);
    if (auto* list = dynamic_cast<wxListBox*>(widget))
        for (const auto& item : list->GetStrings())
            items.push_back(FromWx(item));
    else if (auto* choice = dynamic_cast<wxOwnerDrawnComboBox*>(widget))
        for (const auto& item : choice->GetStrings())
            items.push_back(FromWx(item));
    else if (auto* tree = dynamic_cast<wxTreeCtrl*>(widget))
    {
        std::vector<wxTreeItemId> ids;
        CollectTreeItems(tree, tree->GetRootItem(), 0, ids);
        for (const auto& id : ids)
            items.push_back(std::string(static_cast<std::size_t>(TreeDepth(tree, id)) * 2, ' ') +
                            FromWx(tree->GetItemText(id)));
    }
    else if (auto* report = dynamic_cast<wxListCtrl*>(widget))
    {
        for (long row = 0; row < report->GetItemCount(); ++row)
        {
            std::string line;
            for (int column = 0; column < report->GetColumnCount(); ++column)
                line += (column ? " | " : "") + FromWx(report->GetItemText(row, column));
            items.push_back(line);
        }
    }
    return items;
}

std::optional<RECT> WxView::ItemScreenRect(HWND window, int index)
{
    wxWindow* widget = m_impl->Widget(window);
    wxRect rect;
    if (auto* tree = dynamic_cast<wxTreeCtrl*>(widget))
    {
        std::vector<wxTreeItemId> ids;
        CollectTreeItems(tree, tree->GetRootItem(), 0, ids);
        // GetBoundingRect fails for an item that is not visible, such as one in a collapsed
        // branch; true asks for the label's rectangle and not the whole row.
        if (index < 0 || index >= static_cast<int>(ids.size()) || !tree->GetBoundingRect(ids[index], rect, true))
            return std::nullopt;
    }
    else if (auto* report = dynamic_cast<wxListCtrl*>(widget))
    {
        if (!report->GetItemRect(index, rect, wxLIST_RECT_LABEL))
            return std::nullopt;
    }
    else if (auto* list = dynamic_cast<wxListBox*>(widget))
    {
        // GTK's list box tells only which item lies under a point: find the rows of the item that way.
        const wxSize size = list->GetClientSize();
        int top = -1, bottom = -1;
        // Tries every pixel row at half the width and keeps the first and the last hit: hits from
        // 40 to 59 give top 40 and height 20. An item scrolled out of view has no hit and yields
        // nullopt.
        for (int y = 0; y < size.GetHeight(); ++y)
        {
            if (list->HitTest(wxPoint(size.GetWidth() / 2, y)) != index)
                continue;
            top = top < 0 ? y : top;
            bottom = y;
        }
        if (top < 0)
            return std::nullopt;
        rect = wxRect(0, top, size.GetWidth(), bottom - top + 1);
    }
    else
        return std::nullopt;
    // The branches above leave rect in client coordinates, so one conversion serves them all.
    wxPoint origin = widget->ClientToScreen(rect.GetTopLeft());
    return RECT{origin.x, origin.y, origin.x + rect.GetWidth(), origin.y + rect.GetHeight()};
}

std::vector<int> WxView::WidgetSelection(HWND window)
{
    std::vector<int> selected;
    wxWindow* widget = m_impl->Widget(window);
    if (auto* report = dynamic_cast<wxListCtrl*>(widget))
    {
        // GetNextItem looks after the row it is given, so -1 starts the search at the first row,
        // and -1 as its result ends it.
        for (long row = -1; (row = report->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) != -1;)
            selected.push_back(static_cast<int>(row));
    }
    else if (auto* list = dynamic_cast<wxListBox*>(widget))
    {
        wxArrayInt selections;
        list->GetSelections(selections);
        selected.assign(selections.begin(), selections.end());
    }
    return selected;
}

// Asks for the widget's own flag, for a control or a dialog; an unknown window counts as not
// shown.
bool WxView::WidgetShown(HWND window)
{
    wxWindow* widget = m_impl->Find(window);
    return widget && widget->IsShown();
}

bool WxView::WidgetEnabled(HWND window)
{
    wxWindow* widget = m_impl->Find(window);
    return widget && widget->IsEnabled();
}

std::vector<std::string> WxView::Differences(HWND dialog)
{
    return m_impl->Differences(dialog);
}

namespace
{

// One callback shared by ReportToolkitAssertions, which sets it, and ForwardAssertion, which calls
// it; wx takes a plain function as handler, so the callback cannot travel with it.
std::function<void(const std::string&)>& AssertionReport()
{
    static std::function<void(const std::string&)> report;
    return report;
}

void ForwardAssertion(const wxString& file, int line, const wxString& function, const wxString& condition,
                      const wxString& message)
{
    // An empty callback means that the assertion passes without a report.
    if (AssertionReport())
        AssertionReport()(FromWx(file) + ":" + std::to_string(line) + " " + FromWx(function) + ": " +
                          FromWx(condition) + " " + FromWx(message));
}

} // namespace

void ReportToolkitAssertions(std::function<void(const std::string&)> report)
{
    // Stored before the handler is installed, so that the first assertion already finds it.
    AssertionReport() = std::move(report);
    wxSetAssertHandler(&ForwardAssertion);
}

int RunApplicationWithView(int argc, char** argv)
{
    // Null when Create fails, in which case RunApplication is given a null view. The pointer is
    // held here so that the view outlives the run.
    std::unique_ptr<WxView> view = WxView::Create(argc, argv);
    return RunApplication(argc, argv, view.get());
}

} // namespace platform::ui::wx
