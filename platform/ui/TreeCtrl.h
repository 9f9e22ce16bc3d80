#pragma once
// CTreeCtrl and CListCtrl (report view) over the window model. Item handles and row indexes are those of the
// model; the operations work from any thread.

#include <vector>

#include "platform/ui/Wnd.h"

constexpr UINT TVGN_ROOT = 0x0, TVGN_NEXT = 0x1, TVGN_PARENT = 0x3, TVGN_CHILD = 0x4, TVGN_CARET = 0x9;
constexpr UINT TVE_EXPAND = 0x2;
constexpr int LVNI_ALL = 0x0, LVNI_SELECTED = 0x2;

class CTreeCtrl : public CWnd
{
public:
    BOOL DeleteAllItems();
    HTREEITEM InsertItem(const char* text, HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST);
    HTREEITEM GetSelectedItem() const;
    // Programmatic: raises no notification.
    BOOL SelectItem(HTREEITEM item);
    CString GetItemText(HTREEITEM item) const;
    HTREEITEM GetChildItem(HTREEITEM item) const;
    HTREEITEM GetNextSiblingItem(HTREEITEM item) const;
    HTREEITEM GetParentItem(HTREEITEM item) const;
    HTREEITEM GetRootItem() const;
    BOOL ItemHasChildren(HTREEITEM item) const;
    BOOL Expand(HTREEITEM, UINT) { return TRUE; }
    UINT GetCount() const;
};

class CListCtrl : public CWnd
{
public:
    int InsertColumn(int column, const char* caption, int format = LVCFMT_LEFT, int width = -1, int subItem = -1);
    // Display position -> sub-item, as MFC's column order array.
    BOOL SetColumnOrderArray(int count, const int* order);
    std::vector<int> GetColumnOrderArray() const;
    DWORD SetExtendedStyle(DWORD style);
    DWORD GetExtendedStyle() const;
    BOOL SetBkColor(COLORREF color);
    BOOL SetTextBkColor(COLORREF color);
    int InsertItem(int index, const char* text);
    BOOL SetItemText(int item, int subItem, const char* text);
    CString GetItemText(int item, int subItem) const;
    BOOL DeleteItem(int item);
    BOOL DeleteAllItems();
    int GetItemCount() const;
    int GetNextItem(int start, int flags) const;
    BOOL SetItemState(int item, UINT state, UINT mask);
    UINT GetItemState(int item, UINT mask) const;
    int GetSelectionMark() const { return GetNextItem(-1, LVNI_SELECTED); }
    BOOL EnsureVisible(int, BOOL) { return TRUE; }
};
