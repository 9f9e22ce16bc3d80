/*
 * Gives handler code its vocabulary of integer types, packed message parameters, flag sets and
 * notification records. A message carries two integers: for WM_COMMAND the wParam holds a control
 * id and a notification code, joined by MAKEWPARAM and split by LOWORD and HIWORD. For WM_NOTIFY
 * the lParam is the address of a record that starts with an NMHDR, and the code in it tells which
 * larger record to cast to. The header holds no mutable state.
 */
#pragma once
// The Win32 names and values that dialog code speaks: handles, message numbers, notification codes, styles,
// results. They keep their Win32 values so handlers read as they would on the original platform.

#include <cstdint>

// Declared but not defined, so HWND is a pointer type of its own: passing an integer or an
// HTREEITEM for it fails to compile.
struct HWND__;
using HWND = HWND__*; // an opaque number; never dereferenced
struct _TREEITEM;
using HTREEITEM = _TREEITEM*;

using UINT = unsigned int;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using BYTE = std::uint8_t;
using BOOL = int;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using COLORREF = DWORD;
using LPCTSTR = const char*;
using LPTSTR = char*;
using INT_PTR = LONG_PTR;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

constexpr WORD LOWORD(UINT_PTR v)
{
    return static_cast<WORD>(v & 0xFFFF);
}
// Takes bits 16 to 31, not the top of a 64-bit value: HIWORD(0x000503E8) is 5, and LOWORD of it is
// 0x03E8, or 1000.
constexpr WORD HIWORD(UINT_PTR v)
{
    return static_cast<WORD>((v >> 16) & 0xFFFF);
}
// Both halves are cut to 16 bits, so MAKEWPARAM(1000, 5) gives 0x000503E8, while an id of -1 comes
// back from LOWORD as 65535. The shift is unsigned, so a high half of 0x8000 or more does not
// sign-extend into the upper 32 bits.
constexpr WPARAM MAKEWPARAM(UINT low, UINT high)
{
    return static_cast<WPARAM>((low & 0xFFFF) | ((high & 0xFFFF) << 16));
}
// Red sits in the lowest byte, the reverse of the usual web notation: RGB(255, 128, 0) is
// 0x0080FF.
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b)
{
    return static_cast<COLORREF>(r | (g << 8) | (b << 16));
}

struct POINT
{
    long x = 0, y = 0;
};
// WindowState::rect keeps a width and a height in right and bottom, so don't subtract left or top
// from them there.
struct RECT
{
    long left = 0, top = 0, right = 0, bottom = 0;
};

struct MSG
{
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// Window messages
constexpr UINT WM_NULL = 0x0000, WM_CREATE = 0x0001, WM_DESTROY = 0x0002, WM_SETFOCUS = 0x0007, WM_KILLFOCUS = 0x0008,
               WM_ENABLE = 0x000A, WM_SETTEXT = 0x000C, WM_GETTEXT = 0x000D, WM_GETTEXTLENGTH = 0x000E,
               WM_PAINT = 0x000F, WM_CLOSE = 0x0010, WM_QUERYDRAGICON = 0x0037, WM_WINDOWPOSCHANGING = 0x0046,
               WM_NOTIFY = 0x004E, WM_KEYDOWN = 0x0100, WM_KEYUP = 0x0101, WM_CHAR = 0x0102, WM_INITDIALOG = 0x0110,
               WM_COMMAND = 0x0111, WM_SYSCOMMAND = 0x0112, WM_TIMER = 0x0113, WM_HSCROLL = 0x0114, WM_VSCROLL = 0x0115,
               WM_CLEAR = 0x0303, WM_USER = 0x0400, WM_APP = 0x8000;

// System commands
constexpr UINT SC_CLOSE = 0xF060;

// Button
constexpr UINT BN_CLICKED = 0, BN_DOUBLECLICKED = 5;
constexpr UINT BM_GETCHECK = 0x00F0, BM_SETCHECK = 0x00F1, BM_GETSTATE = 0x00F2, BM_SETSTATE = 0x00F3,
               BM_SETSTYLE = 0x00F4, BM_CLICK = 0x00F5;
constexpr int BST_UNCHECKED = 0, BST_CHECKED = 1, BST_INDETERMINATE = 2;

// Edit
constexpr UINT EN_SETFOCUS = 0x0100, EN_KILLFOCUS = 0x0200, EN_CHANGE = 0x0300, EN_UPDATE = 0x0400;
constexpr UINT EM_GETSEL = 0x00B0, EM_SETSEL = 0x00B1, EM_REPLACESEL = 0x00C2, EM_LIMITTEXT = 0x00C5,
               EM_SETREADONLY = 0x00CF;

// List box
constexpr UINT LBN_SELCHANGE = 1, LBN_DBLCLK = 2;
constexpr UINT LB_ADDSTRING = 0x0180, LB_INSERTSTRING = 0x0181, LB_DELETESTRING = 0x0182, LB_RESETCONTENT = 0x0184,
               LB_SETSEL = 0x0185, LB_SETCURSEL = 0x0186, LB_GETSEL = 0x0187, LB_GETCURSEL = 0x0188,
               LB_GETTEXT = 0x0189, LB_GETTEXTLEN = 0x018A, LB_GETCOUNT = 0x018B, LB_FINDSTRING = 0x018F,
               LB_GETSELCOUNT = 0x0190, LB_GETSELITEMS = 0x0191, LB_FINDSTRINGEXACT = 0x01A2;
// Results travel as a signed LRESULT, so compare before converting to an unsigned type; index 0 is
// a valid item, not a failure.
constexpr int LB_ERR = -1;

// Combo box
constexpr UINT CBN_SELCHANGE = 1, CBN_DBLCLK = 2, CBN_SETFOCUS = 3, CBN_KILLFOCUS = 4;
constexpr UINT CB_ADDSTRING = 0x0143, CB_DELETESTRING = 0x0144, CB_GETCOUNT = 0x0146, CB_GETCURSEL = 0x0147,
               CB_GETLBTEXT = 0x0148, CB_GETLBTEXTLEN = 0x0149, CB_INSERTSTRING = 0x014A, CB_RESETCONTENT = 0x014B,
               CB_FINDSTRING = 0x014C, CB_SELECTSTRING = 0x014D, CB_SETCURSEL = 0x014E, CB_FINDSTRINGEXACT = 0x0158;
constexpr int CB_ERR = -1;

// Progress bar
constexpr UINT PBM_SETRANGE = WM_USER + 1, PBM_SETPOS = WM_USER + 2, PBM_DELTAPOS = WM_USER + 3,
               PBM_SETRANGE32 = WM_USER + 6, PBM_GETRANGE = WM_USER + 7, PBM_GETPOS = WM_USER + 8;

// Common-control notifications (WM_NOTIFY codes are negative numbers carried in a UINT)
constexpr UINT NM_CLICK = static_cast<UINT>(-2), NM_DBLCLK = static_cast<UINT>(-3), NM_RETURN = static_cast<UINT>(-4);
// As unsigned numbers these are huge, TVN_SELCHANGED being 0xFFFFFE6E, so a test such as code < 0
// never holds; compare with the names.
constexpr UINT TVN_SELCHANGING = static_cast<UINT>(-401), TVN_SELCHANGED = static_cast<UINT>(-402);
constexpr UINT LVN_ITEMCHANGING = static_cast<UINT>(-100), LVN_ITEMCHANGED = static_cast<UINT>(-101),
               LVN_BEGINLABELEDIT = static_cast<UINT>(-105), LVN_ENDLABELEDIT = static_cast<UINT>(-106);

// Dialog results and message-box types
constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7;
constexpr int IDC_STATIC = -1;
// The button set is a number in the low four bits, not a set of flags: MB_YESNOCANCEL equals
// MB_OKCANCEL | MB_ABORTRETRYIGNORE. Mask first: MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 is
// 0x124, and & MB_TYPEMASK leaves 4.
constexpr UINT MB_OK = 0x00, MB_OKCANCEL = 0x01, MB_ABORTRETRYIGNORE = 0x02, MB_YESNOCANCEL = 0x03, MB_YESNO = 0x04,
               MB_RETRYCANCEL = 0x05, MB_TYPEMASK = 0x0F;
// Several names share a value, so a switch can list only one of each group. MB_ICONWARNING
// contains the bits of both MB_ICONERROR and MB_ICONQUESTION; compare after MB_ICONMASK.
constexpr UINT MB_ICONHAND = 0x10, MB_ICONERROR = 0x10, MB_ICONSTOP = 0x10, MB_ICONQUESTION = 0x20,
               MB_ICONEXCLAMATION = 0x30, MB_ICONWARNING = 0x30, MB_ICONASTERISK = 0x40, MB_ICONINFORMATION = 0x40,
               MB_ICONMASK = 0xF0;
constexpr UINT MB_DEFBUTTON1 = 0x000, MB_DEFBUTTON2 = 0x100, MB_DEFMASK = 0xF00;

// Virtual keys
constexpr UINT VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_DELETE = 0x2E;

// ShowWindow
constexpr int SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOW = 5;

// Window and control styles
constexpr DWORD WS_TABSTOP = 0x00010000, WS_GROUP = 0x00020000, WS_DISABLED = 0x08000000, WS_VISIBLE = 0x10000000;
// Compare style & BS_TYPEMASK for equality: BS_AUTORADIOBUTTON (0x9) also has the BS_DEFPUSHBUTTON
// bit set. Low bits mean different things per control kind, 0x1 being ES_CENTER on an edit, so
// check the kind first.
constexpr DWORD BS_PUSHBUTTON = 0x0, BS_DEFPUSHBUTTON = 0x1, BS_CHECKBOX = 0x2, BS_AUTOCHECKBOX = 0x3,
                BS_RADIOBUTTON = 0x4, BS_GROUPBOX = 0x7, BS_AUTORADIOBUTTON = 0x9, BS_TYPEMASK = 0xF;
constexpr DWORD ES_CENTER = 0x1, ES_MULTILINE = 0x4, ES_AUTOHSCROLL = 0x80, ES_READONLY = 0x800;
constexpr DWORD SS_CENTER = 0x1, SS_ICON = 0x3, SS_TYPEMASK = 0x1F;
// A static whose text is wider than its box: SS_EDITCONTROL breaks it into lines (long words too) and a view grows
// the dialog as it opens to show them all; SS_PATHELLIPSIS shortens it in the middle, visibly.
constexpr DWORD SS_EDITCONTROL = 0x2000, SS_PATHELLIPSIS = 0x8000;
constexpr DWORD LBS_SORT = 0x2, LBS_MULTIPLESEL = 0x8, LBS_EXTENDEDSEL = 0x800;
constexpr DWORD CBS_DROPDOWNLIST = 0x3, CBS_SORT = 0x100;
constexpr DWORD LVS_REPORT = 0x1, LVS_SHOWSELALWAYS = 0x8, LVS_EDITLABELS = 0x200, LVS_NOSORTHEADER = 0x8000;
// Kept in WindowState::listExStyle, apart from style, because LVS_EX_GRIDLINES and LVS_REPORT are
// both 0x1.
constexpr DWORD LVS_EX_GRIDLINES = 0x1, LVS_EX_FULLROWSELECT = 0x20;
constexpr int LVCFMT_LEFT = 0, LVCFMT_RIGHT = 1, LVCFMT_CENTER = 2;
constexpr UINT LVIS_FOCUSED = 0x1, LVIS_SELECTED = 0x2;
constexpr UINT LVIF_TEXT = 0x1, LVIF_STATE = 0x8;
constexpr UINT TVIS_SELECTED = 0x2;
constexpr UINT TVC_UNKNOWN = 0, TVC_BYMOUSE = 1;

// Not constexpr, since reinterpret_cast is barred from constant expressions; inline lets every
// including file share one definition. The negative values land at the top of the address range,
// far from the node numbers that WindowState counts up from 1.
inline HTREEITEM const TVI_ROOT = reinterpret_cast<HTREEITEM>(static_cast<LONG_PTR>(-0x10000));
inline HTREEITEM const TVI_FIRST = reinterpret_cast<HTREEITEM>(static_cast<LONG_PTR>(-0x0FFFF));
inline HTREEITEM const TVI_LAST = reinterpret_cast<HTREEITEM>(static_cast<LONG_PTR>(-0x0FFFE));

// Notification records sent with WM_NOTIFY
struct NMHDR
{
    // The header comes first in the records below, so a pointer to the record can be read as an
    // NMHDR before its full type is known.
    HWND hwndFrom = nullptr;
    UINT_PTR idFrom = 0;
    UINT code = 0;
};
struct TVITEM
{
    UINT mask = 0;
    HTREEITEM hItem = nullptr;
    UINT state = 0;
    UINT stateMask = 0;
    const char* pszText = nullptr;
    LPARAM lParam = 0;
};
struct NMTREEVIEW
{
    NMHDR hdr;
    UINT action = 0;
    TVITEM itemOld;
    TVITEM itemNew;
    POINT ptDrag;
};
struct LVITEM
{
    UINT mask = 0;
    int iItem = 0;
    int iSubItem = 0;
    UINT state = 0;
    UINT stateMask = 0;
    char* pszText = nullptr; // null in LVN_ENDLABELEDIT when the edit was cancelled
    int cchTextMax = 0;
    LPARAM lParam = 0;
};
struct NMLISTVIEW
{
    NMHDR hdr;
    // Starts at -1 because 0 is a real row.
    int iItem = -1;
    int iSubItem = 0;
    // Compare new and old state to find a transition: a row has just been selected when
    // LVIS_SELECTED is set here and clear in uOldState.
    UINT uNewState = 0;
    UINT uOldState = 0;
    UINT uChanged = 0;
    POINT ptAction;
    LPARAM lParam = 0;
};
// The record of NM_DBLCLK on a list view: the NMLISTVIEW fields and the key state.
struct NMITEMACTIVATE : NMLISTVIEW
{
    UINT uKeyFlags = 0;
};
struct NMLVDISPINFO
{
    NMHDR hdr;
    LVITEM item;
};
