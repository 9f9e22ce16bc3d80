/*
 * Runs modal dialogs: DoModal picks the thread, RunOnUiThreadModal builds the window states, runs
 * the loop and tears everything down again. EndDialog only sets m_result and m_ended, which the
 * loop polls. Messages reach WindowProc, where mapped handlers go before OnOK, OnCancel and
 * OnClose. UpdateData calls DoDataExchange, whose overrides use the DDX functions below to move
 * values between controls and variables in the direction m_bSaveAndValidate gives.
 */
#include "platform/ui/Dialog.h"

#include <stdexcept>

#include "platform/ui/Backend.h"
#include "platform/ui/ModalLoop.h"
#include "platform/ui/WindowState.h"

using platform::ui::ControlKind;
using platform::ui::FindChild;
using platform::ui::FindWindowState;
using platform::ui::WindowState;
using platform::ui::WithState;

namespace
{

// An unknown id gives an empty template and found = false, which makes DoModal return -1 instead
// of opening an empty dialog.
platform::ui::DialogTemplate TemplateOrEmpty(UINT templateId, bool& found)
{
    auto dialogTemplate = platform::ui::FindDialogTemplate(templateId);
    found = dialogTemplate.has_value();
    if (!found)
        return platform::ui::DialogTemplate{templateId, "", 0, 0, {}};
    return *dialogTemplate;
}

// Tells whether a control may get the keyboard focus, both for the initial focus and for Tab.
// Labels, group boxes and progress bars are passed over, as is anything disabled or hidden.
bool TakesFocus(const WindowState& state)
{
    return state.enabled && state.visible && state.kind != ControlKind::Static && state.kind != ControlKind::GroupBox &&
           state.kind != ControlKind::Progress;
}

// Joins the caption and the visible, non-empty static texts: a dialog "Setup" with the label Disk
// full gives "Setup": Disk full, quotes included.
std::string Describe(const WindowState& dialog)
{
    std::string text = "\"" + dialog.text + "\"";
    for (HWND child : dialog.children)
    {
        WindowState* control = FindWindowState(child);
        if (control && control->kind == ControlKind::Static && control->visible && !control->text.empty())
            text += ": " + control->text;
    }
    return text;
}

} // namespace

// The template lookup writes m_templateFound while m_template is being initialised, so any
// initialiser of the flag has to run before that, or it would overwrite the answer.
CDialog::CDialog(UINT templateId, CWnd* parent)
    : m_pParentWnd(parent), m_template(TemplateOrEmpty(templateId, m_templateFound))
{
}

CDialog::CDialog(platform::ui::DialogTemplate dialogTemplate, CWnd* parent)
    : m_pParentWnd(parent), m_template(std::move(dialogTemplate))
{
}

CDialog::~CDialog() = default;

// Returns the value given to EndDialog, or -1 when the template was not found or the UI thread
// could not run the dialog.
INT_PTR CDialog::DoModal()
{
    if (!m_templateFound)
        return -1;
    if (platform::ui::IsUiThread())
        return RunOnUiThreadModal(false);
    platform::ui::UiThreadScope claim; // no UI thread yet: this thread becomes it for the dialog
    if (claim.owns())
        return RunOnUiThreadModal(false);
    // Another thread is the UI thread, so the dialog runs there and this one waits for the result.
    INT_PTR result = -1;
    if (!platform::ui::RunOnUiThread([&] { result = RunOnUiThreadModal(true); }))
        return -1;
    return result;
}

// Takes the parent's top-level window, because the parent itself may be a child control. Without a
// parent window the last open modal dialog becomes the owner, and with none open the result is
// null.
HWND CDialog::ChooseOwner() const
{
    if (m_pParentWnd && m_pParentWnd->m_hWnd)
        return platform::ui::TopLevelOf(m_pParentWnd->m_hWnd);
    auto modals = platform::ui::OpenModals();
    return modals.empty() ? nullptr : modals.back().hwnd;
}

// Creates the dialog's state before those of its controls, since each control needs the dialog's
// handle as its parent. dialogState is kept while the controls are added, which relies on a
// WindowState not moving in memory when others are created.
HWND CDialog::CreateWindows()
{
    auto dialog = std::make_unique<WindowState>();
    dialog->kind = ControlKind::Dialog;
    dialog->text = m_template.caption;
    dialog->resourceId = m_template.resourceId;
    dialog->width = m_template.width;
    dialog->height = m_template.height;
    dialog->font = platform::ui::FontDescription{m_template.fontName, m_template.fontSize, 400};
    dialog->object = this;
    HWND hwnd = platform::ui::CreateWindowState(std::move(dialog));
    WindowState* dialogState = FindWindowState(hwnd);
    for (const auto& control : m_template.controls)
    {
        auto state = std::make_unique<WindowState>();
        state->parent = hwnd;
        state->id = control.id;
        state->kind = control.kind;
        state->style = control.style;
        state->rect = control.rect;
        state->text = control.text;
        state->enabled = (control.style & WS_DISABLED) == 0;
        state->visible = !control.hidden;
        state->readOnly = (control.style & ES_READONLY) != 0;
        // The button type is a number in the low style bits, not a flag, hence the mask and the
        // comparison. If several buttons are marked as default, the last one wins.
        if (control.kind == ControlKind::PushButton && (control.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            dialogState->defaultId = control.id;
        platform::ui::CreateWindowState(std::move(state));
    }
    return hwnd;
}

INT_PTR CDialog::RunOnUiThreadModal(bool forWorker)
{
    // Reset on each run, so one object can be shown repeatedly. IDCANCEL stays the result if the
    // loop returns without a call of EndDialog.
    m_ended = false;
    m_result = IDCANCEL;
    // Chosen before this dialog is registered as a modal, or it could pick itself as its owner.
    const HWND owner = ChooseOwner();
    m_hWnd = CreateWindows();
    const HWND hwnd = m_hWnd;
    WindowState* ownerState = FindWindowState(owner);
    // Remembers whether this run disabled the owner. An owner that was disabled already, for
    // instance by another dialog, must stay so afterwards.
    const bool disabledOwner = ownerState && ownerState->enabled;
    if (WindowState* self = FindWindowState(hwnd))
        self->owner = owner;
    if (disabledOwner)
    {
        ownerState->enabled = false;
        platform::ui::Touch(*ownerState);
    }
    platform::ui::Backend* backend = platform::ui::CurrentBackend();
    bool opened = false;

    // Undoes the setup on every way out, an exception from OnInitDialog included. The backend
    // hears of the closing while the window state still exists. The owner is looked up again by
    // handle, as it may have been destroyed while the dialog ran. opened is a reference because it
    // changes after this object is built.
    struct Cleanup
    {
        CDialog& dialog;
        HWND hwnd, owner;
        bool disabledOwner;
        bool& opened;
        platform::ui::Backend* backend;
        ~Cleanup()
        {
            platform::ui::detail::UnregisterModal(hwnd);
            if (opened && backend)
                backend->DialogClosing(hwnd);
            platform::ui::DestroyWindowState(hwnd);
            dialog.m_hWnd = nullptr;
            if (WindowState* ownerState = FindWindowState(owner); ownerState && disabledOwner)
            {
                ownerState->enabled = true;
                platform::ui::Touch(*ownerState);
            }
        }
    } cleanup{*this, hwnd, owner, disabledOwner, opened, backend};

    platform::ui::ModalInfo info;
    info.hwnd = hwnd;
    info.serial = platform::ui::detail::NextModalSerial();
    info.resourceId = m_template.resourceId;
    info.caption = m_template.caption;
    info.forWorker = forWorker;
    info.description = Describe(*FindWindowState(hwnd));
    // The callback lets the modal registry end the dialog as cancelled.
    platform::ui::detail::RegisterModal(info, [this] { EndDialog(IDCANCEL); });

    // TRUE from OnInitDialog asks for the standard focus, FALSE leaves the focus alone. A focus
    // that OnInitDialog has already set is kept in both cases.
    if (OnInitDialog())
    {
        WindowState* self = FindWindowState(hwnd);
        // The default button takes the focus first, so Enter clicks it; else the first control that can.
        WindowState* defaultButton = self ? FindWindowState(FindChild(hwnd, self->defaultId)) : nullptr;
        if (self && !self->focus && defaultButton && TakesFocus(*defaultButton))
            platform::ui::detail::SetFocusTo(defaultButton->hwnd);
        else if (self && !self->focus)
        {
            for (HWND child : self->children)
            {
                WindowState* control = FindWindowState(child);
                if (control && TakesFocus(*control))
                {
                    platform::ui::detail::SetFocusTo(child);
                    break;
                }
            }
        }
    }
    if (WindowState* self = FindWindowState(hwnd))
    {
        // The description holds the texts OnInitDialog set, so a failure message can quote the dialog.
        info.description = Describe(*self);
        info.ready = true;
        platform::ui::detail::UpdateModal(info);
    }
    // OnInitDialog may have called EndDialog. Then the backend never hears of the dialog and
    // opened stays false, so Cleanup sends no DialogClosing either.
    if (!m_ended)
    {
        if (backend)
        {
            // Set before the call, so DialogClosing still follows if DialogOpened throws.
            opened = true;
            backend->DialogOpened(hwnd);
        }
        platform::ui::detail::RunModalLoop(
            hwnd, [this] { return m_ended; }, forWorker);
    }
    return m_result;
}

// Destroys nothing itself: the window lives until the modal loop sees m_ended and
// RunOnUiThreadModal unwinds, so a handler may go on using its controls after this call. Both
// fields are written on the UI thread, where the loop reads them.
void CDialog::EndDialog(int result)
{
    platform::ui::RunOnUiThread(
        [&]
        {
            m_result = result;
            m_ended = true;
        });
}

// Fills the controls from the variables. An override that does not call this has to call
// UpdateData(FALSE) itself if it wants that.
BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

// The dialog stays open when UpdateData returns FALSE.
void CDialog::OnOK()
{
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

void CDialog::DoDataExchange(CDataExchange*) {}

// TRUE reads the controls into the variables, FALSE writes the variables to the controls. The
// whole exchange is one UI-thread call, and without a window it returns FALSE and DoDataExchange
// is not called.
BOOL CDialog::UpdateData(BOOL saveAndValidate)
{
    BOOL done = FALSE;
    platform::ui::RunOnUiThread(
        [&]
        {
            if (!m_hWnd)
                return;
            CDataExchange exchange(this, saveAndValidate);
            DoDataExchange(&exchange);
            done = TRUE;
        });
    return done;
}

void CDialog::GotoDlgCtrl(CWnd* control)
{
    if (control)
        control->SetFocus();
}

void CDialog::SetDefID(int id)
{
    WithState(m_hWnd, [&](WindowState& state) { state.defaultId = id; });
}

// Answers IDOK when there is no window to ask.
int CDialog::GetDefID() const
{
    int id = IDOK;
    WithState(m_hWnd, [&](WindowState& state) { id = state.defaultId; });
    return id;
}

// Closing counts as a click on Cancel: the posted command passes through WindowProc, so a handler
// mapped for IDCANCEL gets it before OnCancel would. A disabled Cancel button therefore blocks
// closing, while a dialog without one can still be closed.
void CDialog::OnClose()
{
    CWnd* cancel = GetDlgItem(IDCANCEL);
    if (cancel && !cancel->IsWindowEnabled())
    {
        MessageBeep(0);
        return;
    }
    PostMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                reinterpret_cast<LPARAM>(cancel ? cancel->m_hWnd : nullptr));
}

void CDialog::OnSysCommand(UINT command, LPARAM)
{
    // The low four bits of a system command are not part of its id: 0xF063 masked gives 0xF060,
    // SC_CLOSE. WM_CLOSE is dispatched rather than OnClose called, so that a handler mapped for it
    // takes part.
    if ((command & 0xFFF0) == SC_CLOSE)
        platform::ui::detail::DispatchToWindow(m_hWnd, WM_CLOSE, 0, 0);
}

// Handles Escape, Enter and Tab on key down. TRUE means the key is used up and must not be
// dispatched further.
BOOL CDialog::IsDialogMessage(MSG* msg)
{
    if (!msg || msg->message != WM_KEYDOWN)
        return FALSE;
    WindowState* self = FindWindowState(m_hWnd);
    if (!self)
        return FALSE;
    // Only an existing, disabled button stops the command. If no control has the id, the command
    // is sent all the same, so Escape also works without a Cancel button.
    auto clickCommand = [&](int id)
    {
        HWND button = FindChild(m_hWnd, id);
        WindowState* state = FindWindowState(button);
        if (state && !state->enabled)
        {
            MessageBeep(0);
            return;
        }
        platform::ui::detail::DispatchToWindow(m_hWnd, WM_COMMAND, MAKEWPARAM(static_cast<UINT>(id), BN_CLICKED),
                                               reinterpret_cast<LPARAM>(button));
    };
    switch (msg->wParam)
    {
    case VK_ESCAPE:
        clickCommand(IDCANCEL);
        return TRUE;
    case VK_RETURN:
    {
        // A multi-line edit keeps Enter for its line breaks. Otherwise a focused push button is
        // clicked in preference to the default one.
        WindowState* focus = FindWindowState(self->focus);
        if (focus && focus->kind == ControlKind::Edit && (focus->style & ES_MULTILINE))
            return FALSE;
        clickCommand(focus && focus->kind == ControlKind::PushButton ? focus->id : self->defaultId);
        return TRUE;
    }
    case VK_TAB:
    {
        const auto& children = self->children;
        // The search starts after the focused child and wraps round. With four children and the
        // focus on index 2, start is 3 and the order is 3, 0, 1, 2, so the current control is
        // tried last. Without a focus it starts at 0.
        std::size_t start = 0;
        for (std::size_t i = 0; i < children.size(); ++i)
            if (children[i] == self->focus)
                start = i + 1;
        for (std::size_t step = 0; step < children.size(); ++step)
        {
            HWND next = children[(start + step) % children.size()];
            WindowState* state = FindWindowState(next);
            if (state && TakesFocus(*state))
            {
                platform::ui::detail::SetFocusTo(next);
                break;
            }
        }
        return TRUE;
    }
    default:
        return FALSE;
    }
}

BOOL CDialog::PreTranslateMessage(MSG* msg)
{
    return IsDialogMessage(msg);
}

// The id is cut to 16 bits because WindowProc gets it from LOWORD: -1 is stored as 65535 and is
// still found. Mapping the same pair again replaces the earlier handler.
void CDialog::MapCommand(UINT code, int id, CommandHandler handler)
{
    m_commands[{code, id & 0xFFFF}] = std::move(handler);
}

void CDialog::MapNotify(UINT code, int id, NotifyHandler handler)
{
    m_notifies[{code, id}] = std::move(handler);
}

void CDialog::MapMessage(UINT message, MessageHandler handler)
{
    m_messages[message] = std::move(handler);
}

// Mapped handlers replace the built-in reaction: one mapped for a click on IDOK has to call OnOK
// or EndDialog itself if the dialog is to close. WM_COMMAND and WM_NOTIFY return before m_messages
// is searched, so handlers for them belong in MapCommand and MapNotify.
LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND)
    {
        const UINT code = HIWORD(wParam);
        const int id = LOWORD(wParam);
        if (auto handler = m_commands.find({code, id}); handler != m_commands.end())
        {
            auto copy = handler->second; // the handler may change the map
            copy();
        }
        else if (code == BN_CLICKED && id == IDOK)
            OnOK();
        else if (code == BN_CLICKED && id == IDCANCEL)
            OnCancel();
        return 0;
    }
    if (message == WM_NOTIFY)
    {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        LRESULT result = 0;
        if (!header)
            return 0;
        if (auto handler = m_notifies.find({header->code, static_cast<int>(header->idFrom)});
            handler != m_notifies.end())
        {
            auto copy = handler->second;
            copy(header, &result);
        }
        return result;
    }
    if (auto handler = m_messages.find(message); handler != m_messages.end())
    {
        auto copy = handler->second;
        return copy(wParam, lParam);
    }
    if (message == WM_CLOSE)
    {
        OnClose();
        return 0;
    }
    if (message == WM_SYSCOMMAND)
    {
        OnSysCommand(static_cast<UINT>(wParam), lParam);
        return 0;
    }
    return DefWindowProc(message, wParam, lParam);
}

// Sends a control's notification to its parent and returns the handler's result, or 0 if the
// control or its parent is missing. The caller sets the code; the sender fields are filled in
// here.
LRESULT SendNotify(HWND control, NMHDR& header)
{
    LRESULT result = 0;
    platform::ui::RunOnUiThread(
        [&]
        {
            WindowState* state = FindWindowState(control);
            if (!state || !state->parent)
                return;
            header.hwndFrom = control;
            header.idFrom = static_cast<UINT_PTR>(state->id);
            result = platform::ui::detail::DispatchToWindow(state->parent, WM_NOTIFY, header.idFrom,
                                                            reinterpret_cast<LPARAM>(&header));
        });
    return result;
}

// ---- DDX

void DDX_Text(CDataExchange* pDX, int id, CString& value)
{
    // The cast selects the std::string overload; without it this function would call itself
    // forever.
    DDX_Text(pDX, id, static_cast<std::string&>(value));
}

void DDX_Text(CDataExchange* pDX, int id, std::string& value)
{
    CWnd* control = pDX->m_pDlgWnd->GetDlgItem(id);
    if (!control)
        return;
    if (pDX->m_bSaveAndValidate)
    {
        CString text;
        control->GetWindowText(text);
        value = text;
        return;
    }
    CString current;
    control->GetWindowText(current);
    if (current != value) // as MFC: an unchanged text is not set again, so no EN_CHANGE
        control->SetWindowText(value.c_str());
}

void DDX_Check(CDataExchange* pDX, int id, int& value)
{
    CWnd* control = pDX->m_pDlgWnd->GetDlgItem(id);
    if (!control)
        return;
    // Check states run from 0 to 2, so a variable holding -1 or 3 shows as unchecked.
    if (pDX->m_bSaveAndValidate)
        value = static_cast<int>(control->SendMessage(BM_GETCHECK));
    else
        control->SendMessage(BM_SETCHECK, static_cast<WPARAM>(value < 0 || value > 2 ? 0 : value));
}

void DDX_Check(CDataExchange* pDX, int id, std::atomic<int>& value)
{
    int plain = value.load();
    DDX_Check(pDX, id, plain);
    // Stored only when reading from the control. In the other direction a store could undo a
    // change another thread made since the load.
    if (pDX->m_bSaveAndValidate)
        value.store(plain);
}

// DoDataExchange runs on each UpdateData, so a control that is already bound is left alone.
void DDX_Control(CDataExchange* pDX, int id, CWnd& control)
{
    if (control.m_hWnd)
        return;
    if (CWnd* item = pDX->m_pDlgWnd->GetDlgItem(id))
        control.Attach(item->m_hWnd);
}

// The text is checked before the menu is touched, so no separator is added without its item. The
// dialog has to handle the command itself, as CDialog::OnSysCommand acts only on SC_CLOSE.
void AppendAboutItem(CWnd& dialog, UINT aboutStringId, UINT_PTR aboutCommandId)
{
    std::string aboutText;
    if (!platform::ui::LoadResourceString(aboutStringId, aboutText) || aboutText.empty())
        return;
    if (CMenu* menu = dialog.GetSystemMenu(FALSE))
    {
        menu->AppendMenu(MF_SEPARATOR);
        menu->AppendMenu(MF_STRING, aboutCommandId, aboutText.c_str());
    }
}
