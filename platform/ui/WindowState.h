#pragma once
// The toolkit-neutral state of one window: what a view draws and what a handler reads back. Only the UI
// thread touches it; other threads reach it through SendMessage or RunOnUiThread.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/Resources.h"
#include "platform/ui/UiThread.h"
#include "platform/ui/Win32Types.h"

class CWnd;

namespace platform::ui
{

struct FontDescription
{
    std::string face;
    int height = 0; // logical units; 0 keeps the dialog font
    int weight = 400;
    bool operator==(const FontDescription& other) const
    {
        return face == other.face && height == other.height && weight == other.weight;
    }
};

struct TreeNode
{
    std::string text;
    HTREEITEM parent = nullptr; // null for a top-level item
    std::vector<HTREEITEM> children;
};

struct ListColumn
{
    std::string caption;
    int format = LVCFMT_LEFT;
    int width = 80;
};

struct ListRow
{
    std::vector<std::string> cells; // sub-item 0 first
    UINT state = 0;
};

struct WindowState
{
    HWND hwnd = nullptr;
    HWND parent = nullptr; // the dialog of a control; null for a dialog
    HWND owner = nullptr;  // the window a modal dialog disabled while it runs
    int id = 0;
    ControlKind kind = ControlKind::Static;
    DWORD style = 0;
    RECT rect; // dialog units: left, top, width, height
    std::string text;
    bool enabled = true;
    bool visible = true;
    FontDescription font;

    int check = BST_UNCHECKED;                    // check boxes and radio buttons
    std::vector<std::string> items;               // list boxes and combos
    std::vector<bool> itemSelected;               // list boxes with multiple selection
    int curSel = -1;                              // list boxes and combos
    int rangeLow = 0, rangeHigh = 100, pos = 0;   // progress bars
    int selStart = 0, selEnd = 0;                 // edits
    bool readOnly = false;                        // edits
    std::map<std::uintptr_t, TreeNode> treeNodes; // trees
    std::vector<HTREEITEM> treeRoots;
    HTREEITEM treeSelection = nullptr;
    std::uintptr_t nextTreeNode = 1;
    std::vector<ListColumn> columns; // list views
    std::vector<int> columnOrder;    // display position -> sub-item
    std::vector<ListRow> rows;
    DWORD listExStyle = 0;
    COLORREF bkColor = 0xFFFFFF, textBkColor = 0xFFFFFF;

    // Dialogs
    UINT resourceId = 0;
    int width = 0, height = 0;
    std::vector<HWND> children; // template order
    HWND focus = nullptr;
    int defaultId = IDOK;
    std::vector<std::pair<UINT, std::string>> systemMenu; // command and text; text "-" is a separator
    CWnd* object = nullptr;                               // the CDialog, or the CWnd a DDX_Control attached
    std::unique_ptr<CWnd> handleObject;                   // what GetDlgItem hands out when nothing is attached

    unsigned revision = 0; // raised by every change a view must mirror
};

// The order of a sorted list or combo: case is ignored.
bool ItemSortsBefore(const std::string& a, const std::string& b);

// Window table; UI thread only.
WindowState* FindWindowState(HWND hwnd);
HWND CreateWindowState(std::unique_ptr<WindowState> state);
void DestroyWindowState(HWND hwnd); // destroys its children too
// Marks a window changed, so the view mirrors it.
void Touch(WindowState& state);
// The dialog a window belongs to (itself for a dialog).
HWND TopLevelOf(HWND hwnd);
HWND FindChild(HWND dialog, int id); // id -1: the first static without an id

// Runs function(state) on the UI thread against the window's state, from any thread; nothing when the window is
// gone.
template <class Function> void WithState(HWND hwnd, Function&& function)
{
    RunOnUiThread(
        [&]
        {
            if (WindowState* state = FindWindowState(hwnd))
                function(*state);
        });
}

} // namespace platform::ui
