#pragma once
// What a user does to a window, as the toolkit views and the test driver report it. Each function runs on
// the UI thread as the action of PostInput (platform/ui/UiThread.h), which has already dropped input to a
// disabled or hidden window; each raises the notifications Win32 raises for a user's action.

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Win32Types.h"

namespace platform::ui::input
{

void Click(HWND control);                                         // focus, then BM_CLICK (a check box toggles)
void Type(HWND edit, const std::string& text);                    // focus, the whole text replaced, EN_CHANGE
void Focus(HWND control);                                         // EN_KILLFOCUS to the edit that had it
void SelectComboItem(HWND combo, int index);                      // CBN_SELCHANGE
void SelectListItems(HWND list, const std::vector<int>& indexes); // LBN_SELCHANGE
void DoubleClickListItem(HWND list, int index);                   // LBN_DBLCLK
void SelectTreeItem(HWND tree, HTREEITEM item);                   // TVN_SELCHANGING (may refuse), TVN_SELCHANGED
void DoubleClickTree(HWND tree);                                  // NM_DBLCLK
void SelectListRow(HWND list, int row);                           // LVN_ITEMCHANGING (may refuse), LVN_ITEMCHANGED
void DoubleClickListRow(HWND list, int row);                      // NM_DBLCLK with the row
// LVN_ENDLABELEDIT; nullopt for an edit the user cancelled. The cell changes when the handler returns TRUE.
void EndLabelEdit(HWND list, int row, const std::optional<std::string>& text);
// PreTranslateMessage from the focus up, then (deliverToControl) the focused control. A toolkit view whose
// widget types the character itself passes false.
void Key(HWND dialog, UINT virtualKey, bool deliverToControl = true);
void CloseBox(HWND dialog);                    // WM_SYSCOMMAND SC_CLOSE
void SystemCommand(HWND dialog, UINT command); // a system-menu item

} // namespace platform::ui::input
