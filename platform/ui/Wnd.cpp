/*
 * Carries out MFC-style window calls on a headless window model in which the state of a window is
 * looked up by its HWND. Calls either read or change that state in a callback given to
 * RunOnUiThread or WithState, or go out as messages through the global SendMessage. Results leave
 * the callbacks in captured locals that start at the answer for an unknown window, such as FALSE,
 * 0 or null. Controls are reached by id: GetDlgItem finds the CWnd, and the dialog item calls then
 * work on that object.
 */
#include "platform/ui/Wnd.h"

#include "platform/os/Sound.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/ModalLoop.h"
#include "platform/ui/WindowState.h"

using platform::ui::FindWindowState;
using platform::ui::RunOnUiThread;
using platform::ui::WindowState;
using platform::ui::WithState;

const CWnd wndTop;

namespace
{

// Must run on the UI thread, since it reads and may change the window's state. An attached object
// wins; otherwise the window gets one CWnd of its own on first use and hands out the same one
// afterwards. The state owns that object, so callers must not delete it or keep it longer than the
// window.
CWnd* ObjectOnUiThread(HWND hwnd)
{
    WindowState* state = FindWindowState(hwnd);
    if (!state)
        return nullptr;
    if (state->object)
        return state->object;
    if (!state->handleObject)
    {
        state->handleObject = std::make_unique<CWnd>();
        // The handle is set directly instead of through Attach, so state->object stays null and a
        // later Attach can still put a real object in front of this one.
        state->handleObject->m_hWnd = hwnd;
    }
    return state->handleObject.get();
}

} // namespace

BOOL CFont::CreateFont(int height, int, int, int, int weightValue, BYTE, BYTE, BYTE, BYTE, BYTE, BYTE, BYTE,
                       BYTE pitchAndFamily, const char* faceName)
{
    face = faceName ? faceName : "";
    // The family is in the high four bits, the pitch in the low ones: 0x22 & 0xF0 gives 0x20,
    // which is FF_SWISS. A face name that was passed in is kept whatever the family.
    if (face.empty() && (pitchAndFamily & 0xF0) == FF_SWISS)
        face = "Sans";
    // In Win32 a negative height asks for character height and a positive one for cell height; the
    // model keeps only the size, so -12 and 12 both become 12.
    height = height < 0 ? -height : height;
    this->height = height;
    weight = weightValue;
    return TRUE;
}

BOOL CFont::CreatePointFont(int pointSizeTenths, const char* faceName)
{
    face = faceName ? faceName : "";
    // Integer division drops the tenths: 95 becomes 9.
    height = pointSizeTenths / 10;
    weight = FW_NORMAL;
    return TRUE;
}

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, const char* text)
{
    // A separator is stored as the text "-", whatever text was passed; for other entries null text
    // becomes an empty string.
    std::string entry = (flags & MF_SEPARATOR) ? std::string("-") : std::string(text ? text : "");
    WithState(m_owner,
              [&](WindowState& state)
              {
                  state.systemMenu.emplace_back(static_cast<UINT>(id), entry);
                  platform::ui::Touch(state);
              });
    return TRUE;
}

CWnd::~CWnd()
{
    // Clears the window's pointer to this object, which would otherwise dangle. Objects that were
    // never attached, or already detached, have no handle and skip the request.
    if (m_hWnd)
        Detach();
}

CWnd* CWnd::FromHandle(HWND hwnd)
{
    CWnd* result = nullptr;
    RunOnUiThread([&] { result = ObjectOnUiThread(hwnd); });
    return result;
}

// Fails with FALSE and leaves m_hWnd as it was when the window has no state. On success the object
// takes the place of one attached earlier.
BOOL CWnd::Attach(HWND hwnd)
{
    BOOL attached = FALSE;
    RunOnUiThread(
        [&]
        {
            if (WindowState* state = FindWindowState(hwnd))
            {
                // For a dialog only the handle is taken; the object its state already holds stays.
                // Detach makes the same exception, so the two must change together.
                if (state->kind != platform::ui::ControlKind::Dialog)
                    state->object = this;
                m_hWnd = hwnd;
                attached = TRUE;
            }
        });
    return attached;
}

HWND CWnd::Detach()
{
    HWND hwnd = m_hWnd;
    RunOnUiThread(
        [&]
        {
            // Only the object the window currently points to may clear the link. If A and then B
            // were attached, detaching A leaves B in place.
            if (WindowState* state = FindWindowState(hwnd);
                state && state->object == this && state->kind != platform::ui::ControlKind::Dialog)
                state->object = nullptr;
        });
    m_hWnd = nullptr;
    return hwnd;
}

CWnd* CWnd::GetDlgItem(int id) const
{
    CWnd* result = nullptr;
    RunOnUiThread([&] { result = ObjectOnUiThread(platform::ui::FindChild(m_hWnd, id)); });
    return result;
}

int CWnd::GetDlgCtrlID() const
{
    int id = 0;
    WithState(m_hWnd, [&](WindowState& state) { id = state.id; });
    return id;
}

CWnd* CWnd::GetParent() const
{
    CWnd* result = nullptr;
    RunOnUiThread(
        [&]
        {
            if (WindowState* state = FindWindowState(m_hWnd))
                result = ObjectOnUiThread(state->parent ? state->parent : state->owner);
        });
    return result;
}

BOOL CWnd::EnableWindow(BOOL enable)
{
    BOOL wasDisabled = FALSE;
    WithState(m_hWnd,
              [&](WindowState& state)
              {
                  // The result is the previous state, as in Win32: TRUE means the window was
                  // disabled before the call.
                  wasDisabled = state.enabled ? FALSE : TRUE;
                  // Touch is called only on a real change, so repeating the same call does not
                  // mark the window again.
                  if (state.enabled != (enable != FALSE))
                  {
                      state.enabled = enable != FALSE;
                      platform::ui::Touch(state);
                  }
              });
    return wasDisabled;
}

BOOL CWnd::IsWindowEnabled() const
{
    BOOL enabled = FALSE;
    WithState(m_hWnd, [&](WindowState& state) { enabled = state.enabled ? TRUE : FALSE; });
    return enabled;
}

BOOL CWnd::ShowWindow(int command)
{
    BOOL wasVisible = FALSE;
    WithState(m_hWnd,
              [&](WindowState& state)
              {
                  wasVisible = state.visible ? TRUE : FALSE;
                  // Every command other than SW_HIDE counts as show; the model has no minimized or
                  // maximized state here.
                  if (state.visible != (command != SW_HIDE))
                  {
                      state.visible = command != SW_HIDE;
                      platform::ui::Touch(state);
                  }
              });
    return wasVisible;
}

BOOL CWnd::IsWindowVisible() const
{
    BOOL visible = FALSE;
    RunOnUiThread(
        [&]
        {
            // Visible only when every window up to the dialog is.
            WindowState* state = FindWindowState(m_hWnd);
            visible = state ? TRUE : FALSE;
            // The walk follows parent but not owner, so a hidden owner does not hide its dialog.
            // An unknown window is reported as not visible.
            for (; state; state = FindWindowState(state->parent))
                if (!state->visible)
                    visible = FALSE;
        });
    return visible;
}

void CWnd::SetWindowText(const char* text)
{
    // The message carries a pointer to the caller's text. That works because a sent message is
    // finished before SendMessage returns; a posted one could outlive the text.
    SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : ""));
}

void CWnd::GetWindowText(CString& text) const
{
    text.clear();
    WithState(m_hWnd, [&](WindowState& state) { text = state.text; });
}

int CWnd::GetWindowText(char* buffer, int size) const
{
    return static_cast<int>(SendMessage(WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int CWnd::GetWindowTextLength() const
{
    return static_cast<int>(SendMessage(WM_GETTEXTLENGTH));
}

CWnd* CWnd::SetFocus()
{
    CWnd* previous = nullptr;
    RunOnUiThread(
        [&]
        {
            WindowState* state = FindWindowState(m_hWnd);
            if (!state)
                return;
            // The old focus has to be read before SetFocusTo, which replaces it. It is kept in the
            // parent's state, so a window without a parent returns null.
            if (WindowState* dialog = FindWindowState(state->parent))
                previous = ObjectOnUiThread(dialog->focus);
            platform::ui::detail::SetFocusTo(m_hWnd);
        });
    return previous;
}

void CWnd::SetFont(CFont* font, BOOL)
{
    if (!font)
        return;
    WithState(m_hWnd,
              [&](WindowState& state)
              {
                  state.font = platform::ui::FontDescription{font->face, font->height, font->weight};
                  platform::ui::Touch(state);
              });
}

void CWnd::SetDlgItemText(int id, const char* text)
{
    if (CWnd* item = GetDlgItem(id))
        item->SetWindowText(text);
}

void CWnd::CheckDlgButton(int id, UINT check)
{
    SendDlgItemMessage(id, BM_SETCHECK, check);
}

UINT CWnd::IsDlgButtonChecked(int id) const
{
    return static_cast<UINT>(SendDlgItemMessage(id, BM_GETCHECK));
}

LRESULT CWnd::SendDlgItemMessage(int id, UINT message, WPARAM wParam, LPARAM lParam) const
{
    CWnd* item = GetDlgItem(id);
    return item ? item->SendMessage(message, wParam, lParam) : 0;
}

CWnd* CWnd::GetFocus() const
{
    CWnd* focused = nullptr;
    RunOnUiThread(
        [&]
        {
            // Starting from the top-level window lets this work from a control as well as from the
            // dialog itself.
            if (WindowState* state = FindWindowState(platform::ui::TopLevelOf(m_hWnd)))
                focused = state->focus ? ObjectOnUiThread(state->focus) : nullptr;
        });
    return focused;
}

UINT CWnd::GetDlgItemText(int id, CString& text) const
{
    // Cleared first, so a missing control yields empty text and length 0 instead of what the
    // caller had in it.
    text.clear();
    if (CWnd* item = GetDlgItem(id))
        item->GetWindowText(text);
    return static_cast<UINT>(text.size());
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const
{
    return ::SendMessage(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const
{
    return ::PostMessage(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::SetWindowPos(const CWnd*, int, int, int, int, UINT)
{
    return m_hWnd ? TRUE : FALSE;
}

BOOL CWnd::RedrawWindow(const RECT*, void*, UINT)
{
    WithState(m_hWnd, [](WindowState& state) { platform::ui::Touch(state); });
    return TRUE;
}

void CWnd::Invalidate(BOOL)
{
    RedrawWindow();
}

HICON CWnd::SetIcon(HICON icon, BOOL)
{
    return icon;
}

CMenu* CWnd::GetSystemMenu(BOOL)
{
    // Made anew on each call so that it is bound to the current handle. No entries are lost,
    // because AppendMenu stores them in the window's state. The returned pointer is valid as long
    // as this CWnd.
    m_systemMenu = CMenu(m_hWnd);
    return &m_systemMenu;
}

int CWnd::MessageBox(const char* text, const char* caption, UINT type)
{
    return platform::ui::ShowMessageBox(m_hWnd, text ? text : "", caption, type);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProc(message, wParam, lParam);
}

BOOL CWnd::PreTranslateMessage(MSG*)
{
    return FALSE;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // End of the chain for messages that an override of WindowProc does not handle itself.
    return platform::ui::detail::ControlProc(m_hWnd, message, wParam, lParam);
}

HICON LoadIcon(UINT resourceId)
{
    // The resource id itself serves as the handle and nothing is loaded, so id 0 gives a null
    // icon.
    return reinterpret_cast<HICON>(static_cast<std::uintptr_t>(resourceId));
}

BOOL MessageBeep(UINT type)
{
    const char* name = "MessageBeep";
    // The mask drops the button bits, so MB_YESNO | MB_ICONQUESTION still selects the question
    // sound. A type without a listed icon keeps the plain name.
    switch (type & MB_ICONMASK)
    {
    case MB_ICONQUESTION:
        name = "MessageBeep:question";
        break;
    case MB_ICONERROR:
        name = "MessageBeep:error";
        break;
    case MB_ICONWARNING:
        name = "MessageBeep:warning";
        break;
    case MB_ICONINFORMATION:
        name = "MessageBeep:information";
        break;
    default:
        break;
    }
    platform::os::PlaySystemSound(name);
    return TRUE;
}
