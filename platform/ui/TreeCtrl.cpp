/*
 * Implements the tree and list controls as operations on the WindowState behind m_hWnd. Each
 * method passes WithState a lambda that reads or changes the state and hands its result out
 * through a captured local; if the lambda does not run or returns early, the local's initial value
 * is the answer. A lambda that changes something calls Touch, which raises the window's revision
 * and queues it for the next view update. The tree is a table of nodes by handle plus ordered
 * lists of child handles, while the list is a vector of rows whose cells are indexed by sub-item.
 */
#include "platform/ui/TreeCtrl.h"

#include <algorithm>

#include "platform/ui/WindowState.h"

using platform::ui::FindWindowState;
using platform::ui::TreeNode;
using platform::ui::WindowState;
using platform::ui::WithState;

namespace
{

// A tree handle is a number in pointer form, taken from a counter in InsertItem. It is a lookup
// key and must not be dereferenced.
std::uintptr_t Key(HTREEITEM item)
{
    return reinterpret_cast<std::uintptr_t>(item);
}

// Null for a handle that is not in the tree. The pointer leads into the node table, so use it only
// inside the lambda that looked it up.
TreeNode* Node(WindowState& state, HTREEITEM item)
{
    auto found = state.treeNodes.find(Key(item));
    return found == state.treeNodes.end() ? nullptr : &found->second;
}

// The ordered child list of a parent. Null and TVI_ROOT both mean the top level; an unknown parent
// gives null, which callers must check.
std::vector<HTREEITEM>* Siblings(WindowState& state, HTREEITEM parent)
{
    if (!parent || parent == TVI_ROOT)
        return &state.treeRoots;
    TreeNode* node = Node(state, parent);
    return node ? &node->children : nullptr;
}

} // namespace

BOOL CTreeCtrl::DeleteAllItems()
{
    WithState(m_hWnd,
              [](WindowState& state)
              {
                  // Nodes, roots and selection go together, or a root or the selection would name
                  // a node that no longer exists. The handle counter is left running, so handles
                  // from before the clear do not come back for new items.
                  state.treeNodes.clear();
                  state.treeRoots.clear();
                  state.treeSelection = nullptr;
                  platform::ui::Touch(state);
              });
    return TRUE;
}

// Returns null when the parent is unknown, and then uses up no handle.
HTREEITEM CTreeCtrl::InsertItem(const char* text, HTREEITEM parent, HTREEITEM after)
{
    HTREEITEM inserted = nullptr;
    WithState(m_hWnd,
              [&](WindowState& state)
              {
                  std::vector<HTREEITEM>* siblings = Siblings(state, parent);
                  if (!siblings)
                      return;
                  inserted = reinterpret_cast<HTREEITEM>(state.nextTreeNode++);
                  TreeNode node;
                  node.text = text ? text : "";
                  // Top-level nodes store a null parent, so GetParentItem returns null for them
                  // whichever way the caller named the root.
                  node.parent = (parent == TVI_ROOT) ? nullptr : parent;
                  // Starts at the end, which covers TVI_LAST and an "after" handle that is not
                  // among these siblings. With siblings A, B and after = A, the position becomes
                  // that of B and the result is A, new, B.
                  auto position = siblings->end();
                  if (after == TVI_FIRST)
                      position = siblings->begin();
                  else if (after != TVI_LAST)
                  {
                      auto found = std::find(siblings->begin(), siblings->end(), after);
                      if (found != siblings->end())
                          position = found + 1;
                  }
                  // The sibling list may live inside a node of the table, so it is updated before
                  // the table gains an entry.
                  siblings->insert(position, inserted);
                  state.treeNodes[Key(inserted)] = std::move(node);
                  platform::ui::Touch(state);
              });
    return inserted;
}

HTREEITEM CTreeCtrl::GetSelectedItem() const
{
    HTREEITEM item = nullptr;
    WithState(m_hWnd, [&](WindowState& state) { item = state.treeSelection; });
    return item;
}

// Null is accepted and clears the selection. An unknown handle returns FALSE and leaves the
// current selection alone.
BOOL CTreeCtrl::SelectItem(HTREEITEM item)
{
    BOOL done = FALSE;
    WithState(m_hWnd,
              [&](WindowState& state)
              {
                  if (item && !Node(state, item))
                      return;
                  state.treeSelection = item;
                  platform::ui::Touch(state);
                  done = TRUE;
              });
    return done;
}

// An unknown handle gives an empty text, the same as an item without text.
CString CTreeCtrl::GetItemText(HTREEITEM item) const
{
    CString text;
    WithState(m_hWnd,
              [&](WindowState& state)
              {
                  if (TreeNode* node = Node(state, item))
                      text = node->text;
              });
    return text;
}

// Null or TVI_ROOT gives the first top-level item, which is how GetRootItem works.
// ItemHasChildren(TVI_ROOT) likewise tells whether the tree holds anything.
HTREEITEM CTreeCtrl::GetChildItem(HTREEITEM item) const
{
    HTREEITEM child = nullptr;
    WithState(m_hWnd,
              [&](WindowState& state)
              {
                  std::vector<HTREEITEM>* children = Siblings(state, item);
                  if (children && !children->empty())
                      child = children->front();
              });
    return child;
}

HTREEITEM CTreeCtrl::GetNextSiblingItem(HTREEITEM item) const
{
    HTREEITEM next = nullptr;
    WithState(m_hWnd,
              [&](WindowState& state)
              {
                  TreeNode* node = Node(state, item);
                  if (!node)
                      return;
                  // The list is used without a null check: this class removes nodes only all at
                  // once, so the parent of an existing node exists too. The search makes each step
                  // linear in the number of siblings, which adds up when walking a very long
                  // level.
                  std::vector<HTREEITEM>* siblings = Siblings(state, node->parent);
                  auto found = std::find(siblings->begin(), siblings->end(), item);
                  if (found != siblings->end() && found + 1 != siblings->end())
                      next = *(found + 1);
              });
    return next;
}

// Null stands both for a top-level item and for an unknown handle.
HTREEITEM CTreeCtrl::GetParentItem(HTREEITEM item) const
{
    HTREEITEM parent = nullptr;
    WithState(m_hWnd,
              [&](WindowState& state)
              {
                  if (TreeNode* node = Node(state, item))
                      parent = node->parent;
              });
    return parent;
}

HTREEITEM CTreeCtrl::GetRootItem() const
{
    return GetChildItem(TVI_ROOT);
}

BOOL CTreeCtrl::ItemHasChildren(HTREEITEM item) const
{
    return GetChildItem(item) ? TRUE : FALSE;
}

UINT CTreeCtrl::GetCount() const
{
    // Counts the nodes of all levels, not just the top one.
    UINT count = 0;
    WithState(m_hWnd, [&](WindowState& state) { count = static_cast<UINT>(state.treeNodes.size()); });
    return count;
}

// ---- CListCtrl

int CListCtrl::InsertColumn(int column, const char* caption, int format, int width, int)
{
    // Stays -1 if the column could not be inserted; otherwise it becomes the index actually used,
    // which differs from the request when that was out of range.
    int inserted = -1;
    WithState(m_hWnd,
              [&](WindowState& state)
              {
                  // With 3 columns, a request for 9 becomes 3 and a request for -1 becomes 0. A
                  // negative width, the default argument, becomes 80.
                  int position = std::clamp(column, 0, static_cast<int>(state.columns.size()));
                  state.columns.insert(
                      state.columns.begin() + position,
                      platform::ui::ListColumn{caption ? caption : "", format, width < 0 ? 80 : width});
                  // Cells from this position on move right to stay under their columns. Rows too
                  // short to reach the position are left alone, since GetItemText reads a missing
                  // cell as empty.
                  for (auto& row : state.rows)
                      if (static_cast<int>(row.cells.size()) > position)
                          row.cells.insert(row.cells.begin() + position, std::string());
                  // The order array holds column indexes, so those at or after the insertion point
                  // go up by one to keep naming the same columns. The new column is then added
                  // last in display order: inserting at 1 turns {0, 1, 2} into {0, 2, 3} and then
                  // {0, 2, 3, 1}.
                  for (auto& order : state.columnOrder)
                      if (order >= position)
                          ++order;
                  state.columnOrder.push_back(position);
                  platform::ui::Touch(state);
                  inserted = position;
              });
    return inserted;
}

BOOL CListCtrl::SetColumnOrderArray(int count, const int* order)
{
    BOOL done = FALSE;
    WithState(m_hWnd,
              [&](WindowState& state)
              {
                  // Checked before the array is read, because count decides how many elements are
                  // taken from the pointer.
                  if (count != static_cast<int>(state.columns.size()))
                      return;
                  std::vector<int> wanted(order, order + count);
                  // Accepts only a permutation of 0 to count - 1: once sorted, each value must
                  // equal its index. {2, 0, 1} passes; {0, 0, 2} fails at index 1, and the old
                  // order stays.
                  std::vector<int> sorted = wanted;
                  std::sort(sorted.begin(), sorted.end());
                  for (int i = 0; i < count; ++i)
                      if (sorted[i] != i)
                          return;
                  state.columnOrder = wanted;
                  platform::ui::Touch(state);
                  done = TRUE;
              });
    return done;
}

std::vector<int> CListCtrl::GetColumnOrderArray() const
{
    std::vector<int> order;
    WithState(m_hWnd, [&](WindowState& state) { order = state.columnOrder; });
    return order;
}

// Replaces the whole style. To add a flag, combine it with GetExtendedStyle first, or the flags
// already set are lost.
DWORD CListCtrl::SetExtendedStyle(DWORD style)
{
    DWORD previous = 0;
    WithState(m_hWnd,
              [&](WindowState& state)
              {
                  previous = state.listExStyle;
                  state.listExStyle = style;
                  platform::ui::Touch(state);
              });
    return previous;
}

DWORD CListCtrl::GetExtendedStyle() const
{
    DWORD style = 0;
    WithState(m_hWnd, [&](WindowState& state) { style = state.listExStyle; });
    return style;
}

BOOL CListCtrl::SetBkColor(COLORREF color)
{
    WithState(m_hWnd,
              [&](WindowState& state)
              {
                  state.bkColor = color;
                  platform::ui::Touch(state);
              });
    return TRUE;
}

BOOL CListCtrl::SetTextBkColor(COLORREF color)
{
    WithState(m_hWnd,
              [&](WindowState& state)
              {
                  state.textBkColor = color;
                  platform::ui::Touch(state);
              });
    return TRUE;
}

// Rows from the insertion point on move down by one, so indexes held by the caller for them are
// out of date. Use the returned index for SetItemText, because the requested one may have been
// clamped: with 2 rows, 10 becomes 2.
int CListCtrl::InsertItem(int index, const char* text)
{
    int inserted = -1;
    WithState(m_hWnd,
              [&](WindowState& state)
              {
                  int position = std::clamp(index, 0, static_cast<int>(state.rows.size()));
                  platform::ui::ListRow row;
                  // One cell per column, but at least one, so that cells[0] exists even before a
                  // column has been added.
                  row.cells.assign(std::max<std::size_t>(state.columns.size(), 1), std::string());
                  row.cells[0] = text ? text : "";
                  state.rows.insert(state.rows.begin() + position, std::move(row));
                  platform::ui::Touch(state);
                  inserted = position;
              });
    return inserted;
}

BOOL CListCtrl::SetItemText(int item, int subItem, const char* text)
{
    BOOL done = FALSE;
    WithState(m_hWnd,
              [&](WindowState& state)
              {
                  if (item < 0 || item >= static_cast<int>(state.rows.size()) || subItem < 0)
                      return;
                  auto& cells = state.rows[item].cells;
                  // The row grows to reach the sub-item, which may lie beyond the present columns.
                  // Cells in between are empty.
                  if (subItem >= static_cast<int>(cells.size()))
                      cells.resize(subItem + 1);
                  cells[subItem] = text ? text : "";
                  platform::ui::Touch(state);
                  done = TRUE;
              });
    return done;
}

CString CListCtrl::GetItemText(int item, int subItem) const
{
    CString text;
    WithState(m_hWnd,
              [&](WindowState& state)
              {
                  if (item >= 0 && item < static_cast<int>(state.rows.size()) && subItem >= 0 &&
                      subItem < static_cast<int>(state.rows[item].cells.size()))
                      text = state.rows[item].cells[subItem];
              });
    return text;
}

// Later rows move up by one. To delete several, go from the highest index down: after row 1 is
// deleted, the former row 3 is row 2.
BOOL CListCtrl::DeleteItem(int item)
{
    BOOL done = FALSE;
    WithState(m_hWnd,
              [&](WindowState& state)
              {
                  if (item < 0 || item >= static_cast<int>(state.rows.size()))
                      return;
                  state.rows.erase(state.rows.begin() + item);
                  platform::ui::Touch(state);
                  done = TRUE;
              });
    return done;
}

BOOL CListCtrl::DeleteAllItems()
{
    WithState(m_hWnd,
              [&](WindowState& state)
              {
                  // Only the rows go; columns, their order and the styles stay.
                  state.rows.clear();
                  platform::ui::Touch(state);
              });
    return TRUE;
}

int CListCtrl::GetItemCount() const
{
    int count = 0;
    WithState(m_hWnd, [&](WindowState& state) { count = static_cast<int>(state.rows.size()); });
    return count;
}

// The search begins after start, so -1 begins at row 0 and passing the last result back visits the
// next match. Without LVNI_SELECTED each row matches. Returns -1 when there are no more.
int CListCtrl::GetNextItem(int start, int flags) const
{
    int found = -1;
    WithState(m_hWnd,
              [&](WindowState& state)
              {
                  for (int i = std::max(start + 1, 0); i < static_cast<int>(state.rows.size()); ++i)
                  {
                      if ((flags & LVNI_SELECTED) && !(state.rows[i].state & LVIS_SELECTED))
                          continue;
                      found = i;
                      return;
                  }
              });
    return found;
}

BOOL CListCtrl::SetItemState(int item, UINT newState, UINT mask)
{
    BOOL done = FALSE;
    WithState(m_hWnd,
              [&](WindowState& state)
              {
                  // Only bits in the mask change. A row state of 3 with mask 2 and newState 0
                  // becomes 1: the bit outside the mask survives.
                  auto apply = [&](platform::ui::ListRow& row) { row.state = (row.state & ~mask) | (newState & mask); };
                  // Index -1 addresses all rows, for example to clear a selection, and succeeds on
                  // an empty list too.
                  if (item == -1)
                      std::for_each(state.rows.begin(), state.rows.end(), apply);
                  else if (item >= 0 && item < static_cast<int>(state.rows.size()))
                      apply(state.rows[item]);
                  else
                      return;
                  platform::ui::Touch(state);
                  done = TRUE;
              });
    return done;
}

// An invalid row gives 0, the same as a row with none of the masked bits set.
UINT CListCtrl::GetItemState(int item, UINT mask) const
{
    UINT result = 0;
    WithState(m_hWnd,
              [&](WindowState& state)
              {
                  if (item >= 0 && item < static_cast<int>(state.rows.size()))
                      result = state.rows[item].state & mask;
              });
    return result;
}
