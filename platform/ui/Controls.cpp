/*
 * Gives list and combo boxes the operations that take more than one plain message: reading an
 * item's text, listing the selected rows and replacing a whole list. Item reads and SetItems work
 * directly on the control's WindowState, while GetSelItems sends LB_ messages.
 */
#include "platform/ui/Controls.h"

#include <algorithm>

#include "platform/ui/WindowState.h"

namespace
{

// Reads an item under one UI-thread call, so a list changed by another thread meanwhile cannot tear it.
void ReadItem(HWND hwnd, int index, CString& text)
{
    // Cleared first, so a missing window or an index outside the list yields an empty string, not
    // the caller's old text.
    text.clear();
    platform::ui::RunOnUiThread(
        [&]
        {
            platform::ui::WindowState* state = platform::ui::FindWindowState(hwnd);
            if (state && index >= 0 && index < static_cast<int>(state->items.size()))
                text = state->items[index];
        });
}

} // namespace

void CListBox::GetText(int index, CString& text) const
{
    ReadItem(m_hWnd, index, text);
}

std::vector<int> CListBox::GetSelItems() const
{
    std::vector<int> selected(static_cast<std::size_t>(std::max(GetCount(), 0)));
    // The reply is the number of indexes written; a negative one becomes an empty vector.
    int count =
        static_cast<int>(SendMessage(LB_GETSELITEMS, selected.size(), reinterpret_cast<LPARAM>(selected.data())));
    selected.resize(static_cast<std::size_t>(std::max(count, 0)));
    return selected;
}

void CComboBox::GetLBText(int index, CString& text) const
{
    ReadItem(m_hWnd, index, text);
}

bool CComboBox::SetItems(std::vector<std::string> items, std::size_t leading)
{
    bool changed = false;
    platform::ui::WithState(m_hWnd,
                            [&](platform::ui::WindowState& state)
                            {
                                // Sorting precedes the comparison, so the same items in another
                                // order count as unchanged. With leading 1, the items d, c, a
                                // become d, a, c.
                                if (state.style & CBS_SORT)
                                    std::stable_sort(items.begin() +
                                                         static_cast<std::ptrdiff_t>(std::min(leading, items.size())),
                                                     items.end(), platform::ui::ItemSortsBefore);
                                if (items == state.items)
                                    return;
                                state.items = std::move(items);
                                // One flag per item, so both lists must keep the same length.
                                state.itemSelected.assign(state.items.size(), false);
                                state.curSel = -1;
                                state.text.clear();
                                platform::ui::Touch(state);
                                changed = true;
                            });
    return changed;
}
