// The default window procedures of the controls: what Win32's own controls do with their messages, as far
// as dialogs rely on it. Programmatic changes raise no notification, except that setting an edit's text
// raises EN_CHANGE.

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "platform/ui/ModalLoop.h"
#include "platform/ui/WindowState.h"

namespace platform::ui
{

// Ignores case, so "Apple" and "apple" rank as equal; strictly less is what std::upper_bound needs
// from its comparison.
bool ItemSortsBefore(const std::string& a, const std::string& b)
{
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

} // namespace platform::ui

namespace platform::ui::detail
{
namespace
{

bool IsCheckable(const WindowState& state)
{
    return state.kind == ControlKind::CheckBox || state.kind == ControlKind::RadioButton;
}

// The size counts the terminator: "Hello" with size 4 copies "Hel" and returns 3. Size 0 must
// leave early, because size - 1 would wrap to a huge number.
LRESULT CopyText(const std::string& text, WPARAM size, LPARAM buffer)
{
    if (!buffer || size == 0)
        return 0;
    std::size_t length = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(reinterpret_cast<char*>(buffer), text.data(), length);
    reinterpret_cast<char*>(buffer)[length] = '\0';
    return static_cast<LRESULT>(length);
}

int SortedPosition(const std::vector<std::string>& items, const std::string& text)
{
    // Relies on the items being in order already. The new text goes behind its equals: "b" into A,
    // B, C gets position 2.
    auto after = std::upper_bound(items.begin(), items.end(), text, ItemSortsBefore);
    return static_cast<int>(after - items.begin());
}

int FindItem(const std::vector<std::string>& items, int start, const char* text, bool exact)
{
    if (!text || items.empty())
        return -1;
    const std::size_t count = items.size();
    // As in Win32, start names the item before the first one searched, so -1 begins at the top.
    // The search wraps and looks at start itself last: with three items and start 1 the order is
    // 2, 0, 1.
    const std::size_t first = (start < 0 || static_cast<std::size_t>(start) >= count) ? 0 : start + 1;
    const std::size_t length = std::strlen(text);
    for (std::size_t step = 0; step < count; ++step)
    {
        const std::string& item = items[(first + step) % count];
        // The inexact search accepts any item that begins with the text, so an empty text matches
        // the first item looked at.
        bool match = exact ? strcasecmp(item.c_str(), text) == 0
                           : item.size() >= length && strncasecmp(item.c_str(), text, length) == 0;
        if (match)
            return static_cast<int>((first + step) % count);
    }
    return -1;
}

void SetText(WindowState& state, const char* text)
{
    state.text = text ? text : "";
    // The old selection may lie beyond the new text, so the caret goes to its end.
    state.selStart = state.selEnd = static_cast<int>(state.text.size());
    Touch(state);
    // Sent last, so the parent's handler already finds the new text and caret.
    if (state.kind == ControlKind::Edit)
        NotifyParent(state.hwnd, EN_CHANGE);
}

// List boxes and combos share the item messages; the codes differ only in number.
struct ItemMessages
{
    UINT add, insert, remove, reset, count, getText, getTextLen, setCurSel, getCurSel, findString, findExact,
        selectString;
};
// The last slot is a filler in place of a message, so the select-string branch of ItemProc is
// meant for combos.
constexpr ItemMessages ListBoxMessages{LB_ADDSTRING, LB_INSERTSTRING, LB_DELETESTRING,    LB_RESETCONTENT,
                                       LB_GETCOUNT,  LB_GETTEXT,      LB_GETTEXTLEN,      LB_SETCURSEL,
                                       LB_GETCURSEL, LB_FINDSTRING,   LB_FINDSTRINGEXACT, 0xFFFFFFFF};
constexpr ItemMessages ComboMessages{CB_ADDSTRING, CB_INSERTSTRING, CB_DELETESTRING,    CB_RESETCONTENT,
                                     CB_GETCOUNT,  CB_GETLBTEXT,    CB_GETLBTEXTLEN,    CB_SETCURSEL,
                                     CB_GETCURSEL, CB_FINDSTRING,   CB_FINDSTRINGEXACT, CB_SELECTSTRING};

// The return value says whether the message was an item message at all. The answer travels in
// result, since -1 is itself a valid answer there.
bool ItemProc(WindowState& state, const ItemMessages& codes, bool sorted, UINT message, WPARAM wParam, LPARAM lParam,
              LRESULT& result)
{
    auto& items = state.items;
    // Taken before any change, so the branches below work with the old number of items.
    const int count = static_cast<int>(items.size());
    auto syncComboText = [&]
    {
        // A combo's own text follows its selection, so call this after curSel and items are both
        // up to date. A list box keeps its text.
        if (state.kind == ControlKind::ComboBox)
            state.text = state.curSel >= 0 ? items[state.curSel] : std::string();
    };
    auto insertAt = [&](int position, const char* text)
    {
        items.insert(items.begin() + position, text ? text : "");
        // The flags run parallel to the items; each insert and erase must be done on both or the
        // selection shifts to other items.
        state.itemSelected.insert(state.itemSelected.begin() + position, false);
        // Keeps the same item selected when one is put at or before it: with item 2 selected, an
        // insert at 1 makes it 3. With no selection, -1 is below every position and stays.
        if (state.curSel >= position)
            ++state.curSel;
        Touch(state);
        return position;
    };
    // Only adding honours the sort style; the insert message below puts the item exactly where the
    // caller says.
    if (message == codes.add)
        result = insertAt(sorted ? SortedPosition(items, lParam ? reinterpret_cast<const char*>(lParam) : "") : count,
                          reinterpret_cast<const char*>(lParam));
    else if (message == codes.insert)
    {
        int position = static_cast<int>(static_cast<LONG_PTR>(wParam));
        // Position -1 appends, and a position equal to the count does the same. Anything else
        // outside the list is refused with -1.
        result = (position < -1 || position > count)
                     ? -1
                     : insertAt(position == -1 ? count : position, reinterpret_cast<const char*>(lParam));
    }
    else if (message == codes.remove)
    {
        int position = static_cast<int>(wParam);
        if (position < 0 || position >= count)
            result = -1;
        else
        {
            items.erase(items.begin() + position);
            state.itemSelected.erase(state.itemSelected.begin() + position);
            // Removing the selected item leaves no selection. A later selection moves down with
            // its item: with 3 selected, removing 1 makes it 2.
            if (state.curSel == position)
                state.curSel = -1;
            else if (state.curSel > position)
                --state.curSel;
            syncComboText();
            Touch(state);
            // The count was read before the erase, so this is the number of items left.
            result = count - 1;
        }
    }
    else if (message == codes.reset)
    {
        items.clear();
        state.itemSelected.clear();
        state.curSel = -1;
        syncComboText();
        Touch(state);
        result = 0;
    }
    else if (message == codes.count)
        result = count;
    else if (message == codes.getText)
    {
        int position = static_cast<int>(wParam);
        if (position < 0 || position >= count)
            result = -1;
        else
        {
            std::strcpy(reinterpret_cast<char*>(lParam), items[position].c_str());
            result = static_cast<LRESULT>(items[position].size());
        }
    }
    else if (message == codes.getTextLen)
    {
        int position = static_cast<int>(wParam);
        // The length leaves out the terminator, as the return value of the get-text message does.
        result = (position < 0 || position >= count) ? -1 : static_cast<LRESULT>(items[position].size());
    }
    else if (message == codes.setCurSel)
    {
        int position = static_cast<int>(static_cast<LONG_PTR>(wParam));
        // Any position outside the list clears the selection. The result is then -1 even if
        // clearing was what the caller wanted, as in Win32.
        state.curSel = (position >= 0 && position < count) ? position : -1;
        // Setting the current item drops every other flag, so LB_GETSEL and LB_GETSELCOUNT agree
        // with curSel afterwards.
        std::fill(state.itemSelected.begin(), state.itemSelected.end(), false);
        if (state.curSel >= 0)
            state.itemSelected[state.curSel] = true;
        syncComboText();
        Touch(state);
        result = state.curSel >= 0 ? state.curSel : -1;
    }
    else if (message == codes.getCurSel)
        result = state.curSel;
    else if (message == codes.findString || message == codes.findExact || message == codes.selectString)
    {
        // Both find messages stop after this search; only select-string goes on to change the
        // selection, and a miss leaves the old one in place.
        result = FindItem(items, static_cast<int>(static_cast<LONG_PTR>(wParam)), reinterpret_cast<const char*>(lParam),
                          message == codes.findExact);
        if (message == codes.selectString && result >= 0)
        {
            state.curSel = static_cast<int>(result);
            syncComboText();
            Touch(state);
        }
    }
    else
        return false;
    return true;
}

// Handles the list box messages ItemProc did not take. They work on the per-item flags and leave
// curSel alone; an unknown message answers LB_ERR.
LRESULT ListBoxSelection(WindowState& state, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto& selected = state.itemSelected;
    const int count = static_cast<int>(selected.size());
    switch (message)
    {
    case LB_SETSEL:
    {
        // LB_SETSEL carries the index in lParam and the new state in wParam, whereas LB_GETSEL has
        // its index in wParam. Index -1 means all items.
        int position = static_cast<int>(lParam);
        if (position == -1)
            std::fill(selected.begin(), selected.end(), wParam != 0);
        else if (position >= 0 && position < count)
            selected[position] = wParam != 0;
        else
            return LB_ERR;
        Touch(state);
        return 0;
    }
    case LB_GETSEL:
    {
        int position = static_cast<int>(wParam);
        return (position >= 0 && position < count) ? (selected[position] ? 1 : 0) : LB_ERR;
    }
    case LB_GETSELCOUNT:
        return std::count(selected.begin(), selected.end(), true);
    case LB_GETSELITEMS:
    {
        int* out = reinterpret_cast<int*>(lParam);
        int written = 0;
        // wParam is the room in the caller's array, counted in ints. With items 0, 2 and 3
        // selected and room for two, it writes 0 and 2 and returns 2.
        for (int i = 0; i < count && written < static_cast<int>(wParam); ++i)
            if (selected[i])
                out[written++] = i;
        return written;
    }
    }
    return LB_ERR;
}

} // namespace

// Focus is recorded in the parent dialog's state rather than in the control. Edits and combos get
// their notices in the order lost, then gained; other kinds change focus without one.
void SetFocusTo(HWND control)
{
    WindowState* state = FindWindowState(control);
    if (!state)
        return;
    // A window without a parent stands for the dialog itself; focusing it clears the focused
    // control.
    WindowState* dialog = FindWindowState(state->parent ? state->parent : control);
    // Focusing the control that already has the focus must not raise the notices again.
    if (!dialog || dialog->focus == control)
        return;
    HWND previous = dialog->focus;
    // Stored before any notice goes out, so a handler that looks up the focus sees the new
    // control.
    dialog->focus = state->parent ? control : nullptr;
    if (WindowState* old = FindWindowState(previous))
    {
        if (old->kind == ControlKind::Edit)
            NotifyParent(previous, EN_KILLFOCUS);
        else if (old->kind == ControlKind::ComboBox)
            NotifyParent(previous, CBN_KILLFOCUS);
    }
    if (state->kind == ControlKind::Edit)
        NotifyParent(control, EN_SETFOCUS);
    else if (state->kind == ControlKind::ComboBox)
        NotifyParent(control, CBN_SETFOCUS);
}

// Text and focus messages are answered first and alike for every kind of control; the rest depends
// on the kind. A handle with no state gets 0.
LRESULT ControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowState* found = FindWindowState(hwnd);
    if (!found)
        return 0;
    WindowState& state = *found;
    switch (message)
    {
    case WM_SETTEXT:
        SetText(state, reinterpret_cast<const char*>(lParam));
        return TRUE;
    case WM_GETTEXT:
        return CopyText(state.text, wParam, lParam);
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(state.text.size());
    case WM_SETFOCUS:
        if (state.parent)
            SetFocusTo(hwnd);
        return 0;
    default:
        break;
    }

    LRESULT result = 0;
    switch (state.kind)
    {
    case ControlKind::PushButton:
    case ControlKind::CheckBox:
    case ControlKind::RadioButton:
    case ControlKind::GroupBox:
        if (message == BM_CLICK)
        {
            // A click reaches an enabled button even when it is hidden.
            if (!state.enabled)
                return 0;
            if (state.kind == ControlKind::CheckBox)
            {
                // A click knows two states: whatever is not checked, an indeterminate box
                // included, becomes checked.
                state.check = state.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
                Touch(state);
            }
            else if (state.kind == ControlKind::RadioButton)
            {
                // A click can only set a radio button, so clicking it again leaves it checked.
                state.check = BST_CHECKED;
                Touch(state);
            }
            // Comes after the state change, so a handler that asks with BM_GETCHECK gets the new
            // state.
            NotifyParent(hwnd, BN_CLICKED);
            return 0;
        }
        // Push buttons and group boxes answer unchecked whatever their state holds.
        if (message == BM_GETCHECK)
            return IsCheckable(state) ? state.check : BST_UNCHECKED;
        if (message == BM_SETCHECK)
        {
            if (IsCheckable(state)) // a push button ignores it
            {
                state.check = static_cast<int>(wParam);
                Touch(state);
            }
            return 0;
        }
        return 0;
    case ControlKind::Edit:
        switch (message)
        {
        case EM_SETSEL:
        {
            int length = static_cast<int>(state.text.size());
            int start = static_cast<int>(static_cast<LONG_PTR>(wParam));
            int end = static_cast<int>(lParam);
            // A start of -1 drops the selection and puts the caret at the end.
            if (start == -1)
                start = end = length;
            // An end of -1 means up to the end, so 0 and -1 select all: for "Hello" that is 0 to
            // 5.
            if (end < 0 || end > length)
                end = length;
            // The pair may come reversed: 4 and 1 are stored as 1 and 4, so the code that reads
            // them can count on start not exceeding end.
            state.selStart = std::clamp(std::min(start, end), 0, length);
            state.selEnd = std::clamp(std::max(start, end), 0, length);
            return 0;
        }
        case EM_GETSEL:
            // Start goes in the low word and end in the high word, so 1 to 4 gives 0x00040001.
            // Each keeps just its low 16 bits.
            return static_cast<LRESULT>((state.selStart & 0xFFFF) | ((state.selEnd & 0xFFFF) << 16));
        case WM_CLEAR:
        case EM_REPLACESEL:
        {
            // Read-only stops these two edits; WM_SETTEXT is handled earlier and still changes the
            // text.
            if (state.readOnly)
                return 0;
            // WM_CLEAR is a replacement with nothing.
            std::string insert = message == EM_REPLACESEL && lParam ? reinterpret_cast<const char*>(lParam) : "";
            // Keeps both ends inside the text, because std::string::replace throws when the start
            // is past the end.
            int start = std::min<int>(state.selStart, static_cast<int>(state.text.size()));
            int end = std::min<int>(state.selEnd, static_cast<int>(state.text.size()));
            // Nothing selected and nothing to insert changes no text, so no EN_CHANGE is raised.
            if (start == end && insert.empty())
                return 0;
            state.text.replace(start, end - start, insert);
            // The caret lands behind the inserted text: replacing 1 to 4 of "Hello" with "ipp"
            // gives "Hippo" and caret 4.
            state.selStart = state.selEnd = start + static_cast<int>(insert.size());
            Touch(state);
            NotifyParent(hwnd, EN_CHANGE);
            return 0;
        }
        case EM_SETREADONLY:
            state.readOnly = wParam != 0;
            Touch(state);
            return TRUE;
        }
        return 0;
    case ControlKind::ListBox:
        // Item messages are tried first; those ItemProc declines go to the selection flags.
        if (ItemProc(state, ListBoxMessages, (state.style & LBS_SORT) != 0, message, wParam, lParam, result))
            return result;
        return ListBoxSelection(state, message, wParam, lParam);
    case ControlKind::ComboBox:
        if (ItemProc(state, ComboMessages, (state.style & CBS_SORT) != 0, message, wParam, lParam, result))
            return result;
        return CB_ERR;
    case ControlKind::Progress:
        switch (message)
        {
        case PBM_SETRANGE:
        {
            // The answer is the old range, low limit in the low word and high limit in the high
            // word: 0 to 100 gives 0x00640000.
            LRESULT previous = (state.rangeLow & 0xFFFF) | ((state.rangeHigh & 0xFFFF) << 16);
            state.rangeLow = LOWORD(static_cast<UINT_PTR>(lParam));
            state.rangeHigh = HIWORD(static_cast<UINT_PTR>(lParam));
            Touch(state);
            return previous;
        }
        case PBM_SETRANGE32:
        {
            LRESULT previous = (state.rangeLow & 0xFFFF) | ((state.rangeHigh & 0xFFFF) << 16);
            // Here each limit has a parameter of its own and may exceed 16 bits; the returned old
            // range is still packed into words.
            state.rangeLow = static_cast<int>(wParam);
            state.rangeHigh = static_cast<int>(lParam);
            Touch(state);
            return previous;
        }
        case PBM_SETPOS:
        case PBM_DELTAPOS:
        {
            int previous = state.pos;
            // The cast to int lets a negative step move the bar back. At 90 in a range of 0 to
            // 100, a step of 20 stops at 100 and the call returns 90.
            int wanted = static_cast<int>(wParam) + (message == PBM_DELTAPOS ? state.pos : 0);
            // The limits may have been set in reverse, and std::clamp is undefined when its low
            // bound exceeds the high one.
            state.pos = std::clamp(wanted, std::min(state.rangeLow, state.rangeHigh),
                                   std::max(state.rangeLow, state.rangeHigh));
            Touch(state);
            return previous;
        }
        case PBM_GETPOS:
            return state.pos;
        case PBM_GETRANGE:
            // A nonzero wParam asks for the low limit, zero for the high one.
            return wParam ? state.rangeLow : state.rangeHigh;
        }
        return 0;
    default:
        return 0;
    }
}

} // namespace platform::ui::detail
