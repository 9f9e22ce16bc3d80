#pragma once
// CDialog: a modal dialog built from a registered template (platform/ui/Resources.h), with a message map
// filled in the constructor and DDX transfers between controls and members.
//
//   class CAboutDlg : public CDialog
//   {
//   public:
//       CAboutDlg() : CDialog(100) { MapCommand(BN_CLICKED, 1005, &CAboutDlg::OnClear); }
//       void DoDataExchange(CDataExchange* pDX) override { DDX_Check(pDX, 1013, m_flag); }
//       ...
//   };
//
// DoModal on the UI thread runs a modal loop that serves everything; called on a worker it becomes a request
// that the UI thread serves (even while it joins that worker), and the worker waits for the result.

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "platform/ui/Resources.h"
#include "platform/ui/Wnd.h"

class CDataExchange
{
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}
    BOOL m_bSaveAndValidate; // TRUE: controls to members
    CWnd* m_pDlgWnd;
};

void DDX_Text(CDataExchange* pDX, int id, CString& value);
void DDX_Text(CDataExchange* pDX, int id, std::string& value);
void DDX_Check(CDataExchange* pDX, int id, int& value);
void DDX_Check(CDataExchange* pDX, int id, std::atomic<int>& value);
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);

class CDialog : public CWnd
{
public:
    using CommandHandler = std::function<void()>;
    using NotifyHandler = std::function<void(NMHDR*, LRESULT*)>;
    using MessageHandler = std::function<LRESULT(WPARAM, LPARAM)>;

    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    explicit CDialog(platform::ui::DialogTemplate dialogTemplate, CWnd* parent = nullptr);
    ~CDialog() override;

    // IDOK, IDCANCEL or what EndDialog gave; -1 when the template is missing.
    virtual INT_PTR DoModal();
    void EndDialog(int result);
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    virtual void DoDataExchange(CDataExchange* pDX);
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    void GotoDlgCtrl(CWnd* control);
    void SetDefID(int id);
    int GetDefID() const;
    UINT GetTemplateId() const { return m_template.resourceId; }

    // WM_CLOSE's default: a click of Cancel (IDCANCEL), posted, so it runs after the current handler.
    void OnClose();
    // WM_SYSCOMMAND's default: SC_CLOSE becomes WM_CLOSE; other commands do nothing.
    void OnSysCommand(UINT command, LPARAM lParam);
    // Esc, Enter and Tab as a dialog handles them; TRUE when the key was used.
    BOOL IsDialogMessage(MSG* msg);

protected:
    // The message map: WM_COMMAND by (notification, id), WM_NOTIFY by (code, id), other messages by number
    // (registered messages too). A later entry for the same key replaces an earlier one.
    void MapCommand(UINT code, int id, CommandHandler handler);
    void MapNotify(UINT code, int id, NotifyHandler handler);
    void MapMessage(UINT message, MessageHandler handler);

    template <class T> void MapCommand(UINT code, int id, void (T::*handler)())
    {
        T* self = static_cast<T*>(this);
        MapCommand(code, id, CommandHandler([self, handler] { (self->*handler)(); }));
    }
    template <class T> void MapNotify(UINT code, int id, void (T::*handler)(NMHDR*, LRESULT*))
    {
        T* self = static_cast<T*>(this);
        MapNotify(code, id, NotifyHandler([self, handler](NMHDR* n, LRESULT* r) { (self->*handler)(n, r); }));
    }
    template <class T> void MapMessage(UINT message, LRESULT (T::*handler)(WPARAM, LPARAM))
    {
        T* self = static_cast<T*>(this);
        MapMessage(message, MessageHandler([self, handler](WPARAM w, LPARAM l) { return (self->*handler)(w, l); }));
    }
    template <class T> void MapMessage(UINT message, void (T::*handler)())
    {
        T* self = static_cast<T*>(this);
        MapMessage(message, MessageHandler(
                                [self, handler](WPARAM, LPARAM)
                                {
                                    (self->*handler)();
                                    return LRESULT(0);
                                }));
    }
    template <class T> void MapMessage(UINT message, void (T::*handler)(UINT, LPARAM))
    {
        T* self = static_cast<T*>(this);
        MapMessage(message, MessageHandler(
                                [self, handler](WPARAM w, LPARAM l)
                                {
                                    (self->*handler)(static_cast<UINT>(w), l);
                                    return LRESULT(0);
                                }));
    }

    CWnd* m_pParentWnd;
    platform::ui::DialogTemplate m_template;
    bool m_templateFound = true;

private:
    INT_PTR RunOnUiThreadModal(bool forWorker);
    HWND CreateWindows();
    HWND ChooseOwner() const;

    std::map<std::pair<UINT, int>, CommandHandler> m_commands;
    std::map<std::pair<UINT, int>, NotifyHandler> m_notifies;
    std::map<UINT, MessageHandler> m_messages;
    bool m_ended = false;
    int m_result = IDCANCEL;
};

// Sends WM_NOTIFY from a control to its dialog; the handler's result comes back.
LRESULT SendNotify(HWND control, NMHDR& header);

// A dialog program's system menu: a separator and the "About" item, when the string resource exists.
void AppendAboutItem(CWnd& dialog, UINT aboutStringId, UINT_PTR aboutCommandId);
