#pragma once
// CWnd: a handle to a window of the model with the MFC operations dialog code calls. Every operation works
// from any thread: on the UI thread it acts at once, elsewhere it becomes a sent request (as SendMessage).

#include <string>

#include "platform/ui/CString.h"
#include "platform/ui/UiThread.h"
#include "platform/ui/Win32Types.h"

using HICON = void*;
using HMENU = void*;

constexpr UINT MF_STRING = 0x0, MF_SEPARATOR = 0x800;
constexpr UINT SWP_NOSIZE = 0x1, SWP_NOMOVE = 0x2;
constexpr UINT RDW_INVALIDATE = 0x1, RDW_ERASE = 0x4, RDW_UPDATENOW = 0x100;
constexpr int FW_NORMAL = 400, FW_SEMIBOLD = 600, FW_BOLD = 700;
constexpr BYTE FF_SWISS = 0x20;

class CWnd;
extern const CWnd wndTop;

class CFont
{
public:
    BOOL CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic, BYTE underline,
                    BYTE strikeOut, BYTE charSet, BYTE outPrecision, BYTE clipPrecision, BYTE quality,
                    BYTE pitchAndFamily, const char* face);
    BOOL CreatePointFont(int pointSizeTenths, const char* face);
    std::string face;
    int height = 0;
    int weight = FW_NORMAL;
};

class CMenu
{
public:
    explicit CMenu(HWND owner = nullptr) : m_owner(owner) {}
    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, const char* text = nullptr);

private:
    HWND m_owner;
};

class CWnd
{
public:
    CWnd() = default;
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }
    // The object attached to the window (a DDX_Control member or the dialog), else one the window keeps.
    static CWnd* FromHandle(HWND hwnd);
    BOOL Attach(HWND hwnd);
    HWND Detach();

    CWnd* GetDlgItem(int id) const; // null when the dialog has no such control; -1: first unnamed static
    int GetDlgCtrlID() const;
    CWnd* GetParent() const;

    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL ShowWindow(int command);
    BOOL IsWindowVisible() const;
    void SetWindowText(const char* text);
    void SetWindowText(const std::string& text) { SetWindowText(text.c_str()); }
    void GetWindowText(CString& text) const;
    int GetWindowText(char* buffer, int size) const;
    int GetWindowTextLength() const;
    CWnd* SetFocus();
    void SetFont(CFont* font, BOOL redraw = TRUE);
    void SetDlgItemText(int id, const char* text);
    void CheckDlgButton(int id, UINT check);
    UINT IsDlgButtonChecked(int id) const;
    LRESULT SendDlgItemMessage(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    // The control of this dialog that has the keyboard focus, or null.
    CWnd* GetFocus() const;
    UINT GetDlgItemText(int id, CString& text) const;

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;

    // Look only: no model state behind them.
    BOOL SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags);
    BOOL RedrawWindow(const RECT* update = nullptr, void* region = nullptr, UINT flags = 0);
    void Invalidate(BOOL erase = TRUE);
    void UpdateWindow() {}
    HICON SetIcon(HICON icon, BOOL big);
    BOOL IsIconic() const { return FALSE; }
    void CenterWindow() {}
    CMenu* GetSystemMenu(BOOL revert);

    int MessageBox(const char* text, const char* caption = nullptr, UINT type = MB_OK);

    // The window procedure; dialogs route messages through their message map.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL PreTranslateMessage(MSG* msg);

protected:
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

private:
    CMenu m_systemMenu;
};

HICON LoadIcon(UINT resourceId);
BOOL MessageBeep(UINT type);
