#include "platform/ui/Controls.h"

#include <algorithm>

#include "platform/ui/WindowState.h"

namespace
{

// Reads an item under one UI-thread call, so a list changed by another thread meanwhile cannot tear it.
void ReadItem(HWND hwnd, int index, CString& text)
{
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
    int count =
        static_cast<int>(SendMessage(LB_GETSELITEMS, selected.size(), reinterpret_cast<LPARAM>(selected.data())));
    selected.resize(static_cast<std::size_t>(std::max(count, 0)));
    return selected;
}

void CComboBox::GetLBText(int index, CString& text) const
{
    ReadItem(m_hWnd, index, text);
}
