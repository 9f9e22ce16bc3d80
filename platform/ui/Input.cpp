/*
 * Replays user actions on the layer's windows: each function moves the focus where the action
 * would, changes the control's state and notifies the dialog in the order a handler expects.
 * Handlers run inside these calls and may change or destroy windows, so a WindowState pointer is
 * looked up after the focus change and again after a notification that can be refused. Tree and
 * list-view selections ask first and change state only when the handler returns zero. Key offers
 * the key to the window objects before an edit control gets to type it.
 */
#include "platform/ui/Input.h"

#include <algorithm>
#include <cctype>

#include "platform/ui/Dialog.h"
#include "platform/ui/ModalLoop.h"
#include "platform/ui/WindowState.h"

namespace platform::ui::input
{
namespace
{

LRESULT Notify(HWND control, NMHDR& header)
{
    return SendNotify(control, header);
}

// Applies one key to an edit by sending the control its own editing messages, so the text changes
// at the selection as it would for typing. Keys that are not handled here are ignored, Enter in a
// single-line edit among them.
void TypeCharacter(WindowState& edit, UINT virtualKey)
{
    if (edit.readOnly)
        return;
    if (virtualKey == VK_BACK)
    {
        // With no selection, backspace first selects the character before the caret: a caret at 5
        // becomes the selection 4 to 5, which WM_CLEAR removes. At 0 nothing is selected, so
        // nothing is removed.
        if (edit.selStart == edit.selEnd && edit.selStart > 0)
            --edit.selStart;
        detail::ControlProc(edit.hwnd, WM_CLEAR, 0, 0);
        return;
    }
    if (virtualKey == VK_RETURN && (edit.style & ES_MULTILINE))
    {
        detail::ControlProc(edit.hwnd, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>("\n"));
        return;
    }
    // The virtual-key codes for digits and letters equal their ASCII capitals, so the code doubles
    // as the character. No shift state is known here, and letters come out in lower case.
    const bool printable =
        virtualKey == VK_SPACE || (virtualKey >= '0' && virtualKey <= '9') || (virtualKey >= 'A' && virtualKey <= 'Z');
    if (!printable)
        return;
    const char typed[2] = {static_cast<char>(std::tolower(static_cast<int>(virtualKey))), '\0'};
    detail::ControlProc(edit.hwnd, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(typed));
}

} // namespace

void Focus(HWND control)
{
    detail::SetFocusTo(control);
}

void Click(HWND control)
{
    // The focus moves first, so the edit being left reports its loss of focus before the click's
    // handler runs.
    detail::SetFocusTo(control);
    detail::ControlProc(control, BM_CLICK, 0, 0);
}

void Type(HWND edit, const std::string& text)
{
    detail::SetFocusTo(edit);
    WindowState* state = FindWindowState(edit);
    if (!state || state->readOnly)
        return;
    detail::ControlProc(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void SelectComboItem(HWND combo, int index)
{
    detail::SetFocusTo(combo);
    WindowState* state = FindWindowState(combo);
    if (!state || index < 0 || index >= static_cast<int>(state->items.size()))
        return;
    // CB_SETCURSEL does not notify the parent by itself, so the selection change is reported
    // separately, once the new index is in place.
    detail::ControlProc(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    detail::NotifyParent(combo, CBN_SELCHANGE);
}

void SelectListItems(HWND list, const std::vector<int>& indexes)
{
    detail::SetFocusTo(list);
    WindowState* state = FindWindowState(list);
    if (!state)
        return;
    // The given indexes replace the whole selection; they are not added to it. The last valid one
    // becomes curSel: 4 then 1 leaves both selected with curSel at 1, and an empty list leaves -1.
    std::fill(state->itemSelected.begin(), state->itemSelected.end(), false);
    state->curSel = -1;
    for (int index : indexes)
    {
        if (index < 0 || index >= static_cast<int>(state->items.size()))
            continue;
        state->itemSelected[index] = true;
        state->curSel = index;
    }
    Touch(*state);
    detail::NotifyParent(list, LBN_SELCHANGE);
}

void DoubleClickListItem(HWND list, int index)
{
    // The selection comes first, so the double-click handler finds the item already current, after
    // a selection change as with a real mouse.
    SelectListItems(list, {index});
    detail::NotifyParent(list, LBN_DBLCLK);
}

void SelectTreeItem(HWND tree, HTREEITEM item)
{
    detail::SetFocusTo(tree);
    WindowState* state = FindWindowState(tree);
    // Choosing the item that is already selected raises no notification, and an unknown item is
    // ignored.
    if (!state || !state->treeNodes.count(reinterpret_cast<std::uintptr_t>(item)) || state->treeSelection == item)
        return;
    NMTREEVIEW change;
    change.hdr.code = TVN_SELCHANGING;
    change.action = TVC_BYMOUSE;
    change.itemOld.hItem = state->treeSelection;
    change.itemNew.hItem = item;
    if (Notify(tree, change.hdr))
        return; // refused
    // The TVN_SELCHANGING handler may have destroyed the tree, so the earlier pointer cannot be
    // used after it.
    state = FindWindowState(tree);
    if (!state)
        return;
    state->treeSelection = item;
    Touch(*state);
    change.hdr.code = TVN_SELCHANGED;
    Notify(tree, change.hdr);
}

void DoubleClickTree(HWND tree)
{
    NMHDR header;
    header.code = NM_DBLCLK;
    Notify(tree, header);
}

void SelectListRow(HWND list, int row)
{
    detail::SetFocusTo(list);
    WindowState* state = FindWindowState(list);
    if (!state || row < 0 || row >= static_cast<int>(state->rows.size()))
        return;
    NMLISTVIEW change;
    change.hdr.code = LVN_ITEMCHANGING;
    change.iItem = row;
    change.uChanged = LVIF_STATE;
    change.uOldState = state->rows[row].state;
    change.uNewState = LVIS_SELECTED | LVIS_FOCUSED;
    if (Notify(list, change.hdr))
        return; // refused
    state = FindWindowState(list);
    // The handler may also have deleted rows, so the row is checked against the new count before
    // it is used as an index.
    if (!state || row >= static_cast<int>(state->rows.size()))
        return;
    // One row is selected at a time. Only the selected and focused bits are cleared; the other
    // state bits of each row stay.
    for (auto& other : state->rows)
        other.state &= ~(LVIS_SELECTED | LVIS_FOCUSED);
    state->rows[row].state |= LVIS_SELECTED | LVIS_FOCUSED;
    Touch(*state);
    change.hdr.code = LVN_ITEMCHANGED;
    Notify(list, change.hdr);
}

void DoubleClickListRow(HWND list, int row)
{
    SelectListRow(list, row);
    // Sent whatever became of the selection, so a row of -1 selects nothing but still reaches the
    // handler as iItem.
    NMITEMACTIVATE activate;
    activate.hdr.code = NM_DBLCLK;
    activate.iItem = row;
    Notify(list, activate.hdr);
}

void EndLabelEdit(HWND list, int row, const std::optional<std::string>& text)
{
    WindowState* state = FindWindowState(list);
    if (!state || row < 0 || row >= static_cast<int>(state->rows.size()))
        return;
    std::string buffer = text.value_or(std::string());
    NMLVDISPINFO info;
    info.hdr.code = LVN_ENDLABELEDIT;
    info.item.iItem = row;
    info.item.mask = LVIF_TEXT;
    // A null pszText is how the handler learns that the edit was cancelled. Otherwise it points at
    // a local copy, valid only during the call; the cell is later set from text, not from this
    // buffer.
    info.item.pszText = text ? buffer.data() : nullptr;
    info.item.cchTextMax = static_cast<int>(buffer.size());
    if (Notify(list, info.hdr) && text)
    {
        if ((state = FindWindowState(list)) && row < static_cast<int>(state->rows.size()))
        {
            state->rows[row].cells.at(0) = *text;
            Touch(*state);
        }
    }
}

void Key(HWND dialog, UINT virtualKey, bool deliverToControl)
{
    WindowState* dialogState = FindWindowState(TopLevelOf(dialog));
    if (!dialogState)
        return;
    // Without a focused control, the key goes to the dialog itself.
    MSG msg{dialogState->focus ? dialogState->focus : dialogState->hwnd, WM_KEYDOWN, virtualKey, 0};
    // From the focus up to the dialog, as MFC walks its pre-translate chain; a TRUE swallows the key.
    std::vector<HWND> chain;
    for (WindowState* state = FindWindowState(msg.hwnd); state; state = FindWindowState(state->parent))
        chain.push_back(state->hwnd);
    for (HWND hwnd : chain)
    {
        WindowState* state = FindWindowState(hwnd);
        if (state && state->object && state->object->PreTranslateMessage(&msg))
            return;
    }
    // Reached only when no object used the key. The focused window is looked up again, and only an
    // edit types.
    WindowState* focus = FindWindowState(msg.hwnd);
    if (deliverToControl && focus && focus->kind == ControlKind::Edit)
        TypeCharacter(*focus, virtualKey);
}

void CloseBox(HWND dialog)
{
    // Sent as a system command, not as WM_CLOSE, so a dialog that maps WM_SYSCOMMAND sees the
    // close box as well.
    detail::DispatchToWindow(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void SystemCommand(HWND dialog, UINT command)
{
    detail::DispatchToWindow(dialog, WM_SYSCOMMAND, command, 0);
}

} // namespace platform::ui::input
