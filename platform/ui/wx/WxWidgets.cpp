/*
 * Builds the real widget for each control of a dialog and keeps it showing what the window model
 * holds. CreateWidget picks the widget by the control's kind and binds handlers that send user
 * input through Post. Post runs the input against the model and marks the window as changed.
 * SyncOne then carries the model's state back, through SyncDialog for a dialog and SyncControl for
 * a control. The model has the last word, so a widget may run ahead of it only until the next
 * sync. The sync functions need `syncing` set while they run, since several wx setters raise the
 * same events as a user's action.
 */
#include <algorithm>
#include <cstdlib>
#include <optional>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/odcombo.h>
#include <wx/radiobut.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "platform/ui/Input.h"
#include "platform/ui/ModalLoop.h"
#include "platform/ui/Resources.h"
#include "platform/ui/wx/ProgressBar.h"
#include "platform/ui/wx/WxViewImpl.h"

namespace platform::ui::wx
{

wxString ToWx(const std::string& text)
{
    // FromUTF8 gives an empty string for bytes that are not valid UTF-8, so an empty result from a
    // non-empty text is the sign to fall back. A lone byte 0xE9 takes that path and shows as "é".
    // Latin-1 has a character for every byte, so the second conversion cannot fail.
    wxString converted = wxString::FromUTF8(text.data(), text.size());
    if (converted.empty() && !text.empty())
        converted = wxString(text.data(), wxConvISO8859_1, text.size());
    return converted;
}

std::string FromWx(const wxString& text)
{
    // The length is passed on, so a NUL inside the text does not cut it short. The result is UTF-8
    // whichever way ToWx read the original bytes.
    wxScopedCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

void Post(HWND target, std::function<void()> action)
{
    // The widget's handler may have returned by the time this runs, so actions must capture
    // handles, indexes and texts by value. The mark comes after the action, so that the sync it
    // asks for sees the action's outcome, and it is set even when the action changed nothing.
    PostInput(target,
              [target, action = std::move(action)]
              {
                  action();
                  detail::MarkChanged(target);
              });
}

bool IsIconStatic(const WindowState& state)
{
    // The static types are numbers within the mask, not separate flags. SS_ICON (3) shares its
    // bits with SS_CENTER (1) and SS_RIGHT (2), so a plain bit test would match those too.
    return state.kind == ControlKind::Static && (state.style & SS_TYPEMASK) == SS_ICON;
}

// Trims line by line and keeps the line breaks: "  Ready \n\tWait" becomes "Ready\nWait".
wxString ShownText(const WindowState& state)
{
    if (state.kind != ControlKind::Static || !(state.style & SS_CENTER))
        return ToWx(state.text);
    // A centred line is placed by the centring alone: blanks and tabs at its ends would only push it aside.
    std::string shown;
    std::size_t start = 0;
    while (true)
    {
        const std::size_t end = state.text.find('\n', start);
        std::string line = state.text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // A line of nothing but blanks becomes empty, yet its line break is still added below, so
        // the lines after it keep their height in the label.
        const std::size_t first = line.find_first_not_of(" \t");
        line =
            first == std::string::npos ? std::string() : line.substr(first, line.find_last_not_of(" \t") - first + 1);
        shown += line;
        if (end == std::string::npos)
            break;
        shown += '\n';
        // When the text ends with a line break, start now equals its size. substr accepts that and
        // returns an empty last line, after which the loop ends.
        start = end + 1;
    }
    return ToWx(shown);
}

wxBitmap IconBitmap(const std::string& resourceText)
{
    char* end = nullptr;
    const unsigned long id = std::strtoul(resourceText.c_str(), &end, 10);
    // The whole text must be a decimal number: "12" is looked up, "12a" is not. The empty text
    // needs its own test, because strtoul stops at its terminator and would pass it off as id 0.
    // An unknown id gives an invalid bitmap, not an error.
    const auto xpm = end && *end == '\0' && !resourceText.empty() ? FindIcon(static_cast<UINT>(id)) : std::nullopt;
    if (!xpm)
        return wxBitmap();
    // These pointers borrow the strings held by xpm, so both must live until the bitmap is built.
    // wx gets no line count and takes it from the XPM header in the first string, so the icon has
    // to be complete.
    std::vector<const char*> lines;
    for (const auto& line : *xpm)
        lines.push_back(line.c_str());
    return wxBitmap(lines.data());
}

namespace
{

void SetLabelIfChanged(wxWindow* widget, const wxString& text)
{
    // Comparing first spares the widget a needless redraw, as this runs on each sync of the
    // control, changed text or not.
    if (widget->GetLabel() != text)
        widget->SetLabel(text);
}

// Whether a list or combo shows exactly these items, in this order.
bool ShowsItems(const wxItemContainerImmutable& shown, const std::vector<std::string>& items)
{
    // Equal counts also keep the index in the loop below within both lists.
    if (shown.GetCount() != items.size())
        return false;
    for (unsigned i = 0; i < items.size(); ++i)
        if (shown.GetString(i) != ToWx(items[i]))
            return false;
    return true;
}

// Refills a list or combo in one change, when it does not show these items already.
template <class Items> void ShowItems(Items* shown, const std::vector<std::string>& items)
{
    // Leaving an equal list alone keeps its selection and scroll position. Set drops the
    // selection, so callers must apply the model's selection after this call.
    if (ShowsItems(*shown, items))
        return;
    wxArrayString texts;
    texts.reserve(items.size());
    for (const auto& item : items)
        texts.Add(ToWx(item));
    shown->Set(texts);
}

// Check boxes and radio buttons: the label and the check.
template <class Toggle> void SyncToggle(Toggle* toggle, const wxString& text, bool checked)
{
    SetLabelIfChanged(toggle, text);
    // SetValue raises no click event in wx, which is why the handlers of check boxes and radio
    // buttons do not test `syncing`.
    toggle->SetValue(checked);
}

} // namespace

// Converts dialog units to pixels by the dialog's font, so that font must be set before. The
// rectangle's right and bottom hold width and height, not the far corner: {7, 7, 50, 14} is 50 by
// 14 units. With characters averaging 8 by 16 pixels, that gives position (14, 14) and size 100 by
// 28.
wxRect WxView::Impl::PixelRect(wxDialog* dialog, const RECT& rect)
{
    wxPoint position = dialog->ConvertDialogToPixels(wxPoint(rect.left, rect.top));
    wxSize size = dialog->ConvertDialogToPixels(wxSize(rect.right, rect.bottom));
    return wxRect(position, size);
}

// The dialog owns the widget as its parent and deletes it. Handlers keep the HWND and look the
// state up when needed instead of holding a reference to it. Some also hold `this`, so Impl must
// outlive the widgets. A kind that is no control yields null.
wxWindow* WxView::Impl::CreateWidget(wxDialog* dialog, WindowState& state)
{
    const HWND hwnd = state.hwnd;
    const wxRect rect = PixelRect(dialog, state.rect);
    const wxString text = ToWx(state.text);
    switch (state.kind)
    {
    case ControlKind::PushButton:
    {
        auto* button = new wxButton(dialog, wxID_ANY, text, rect.GetPosition(), rect.GetSize());
        button->Bind(wxEVT_BUTTON, [hwnd](wxCommandEvent&) { Post(hwnd, [hwnd] { input::Click(hwnd); }); });
        return button;
    }
    case ControlKind::CheckBox:
    {
        auto* box = new wxCheckBox(dialog, wxID_ANY, text, rect.GetPosition(), rect.GetSize());
        // The box has already flipped its tick on screen when this arrives. The click runs against
        // the model, and SyncToggle then sets the tick to whatever the model decided.
        box->Bind(wxEVT_CHECKBOX, [hwnd](wxCommandEvent&) { Post(hwnd, [hwnd] { input::Click(hwnd); }); });
        return box;
    }
    case ControlKind::RadioButton:
    {
        auto* radio = new wxRadioButton(dialog, wxID_ANY, text, rect.GetPosition(), rect.GetSize());
        radio->Bind(wxEVT_RADIOBUTTON, [hwnd](wxCommandEvent&) { Post(hwnd, [hwnd] { input::Click(hwnd); }); });
        return radio;
    }
    case ControlKind::GroupBox:
        return new wxStaticBox(dialog, wxID_ANY, text, rect.GetPosition(), rect.GetSize());
    case ControlKind::Static:
    {
        if (IsIconStatic(state))
            return new wxStaticBitmap(dialog, wxID_ANY, IconBitmap(state.text), rect.GetPosition());
        // Without wxST_NO_AUTORESIZE the label would shrink or grow to its text and lose the box
        // given by the template.
        long style = wxST_NO_AUTORESIZE | ((state.style & SS_CENTER) ? wxALIGN_CENTRE_HORIZONTAL : 0);
        // Created empty because the text that fits depends on the label itself; SetLabel works it
        // out once the label exists.
        auto* label = new wxStaticText(dialog, wxID_ANY, wxEmptyString, rect.GetPosition(), rect.GetSize(), style);
        SetLabel(state, *label);
        return label;
    }
    case ControlKind::Edit:
    {
        long style = 0;
        // A multi-line edit wraps its lines unless ES_AUTOHSCROLL asks for sideways scrolling.
        if (state.style & ES_MULTILINE)
            style |= wxTE_MULTILINE | ((state.style & ES_AUTOHSCROLL) ? wxHSCROLL : 0);
        if (state.style & ES_CENTER)
            style |= wxTE_CENTRE;
        if (state.readOnly)
            style |= wxTE_READONLY;
        auto* edit = new wxTextCtrl(dialog, wxID_ANY, text, rect.GetPosition(), rect.GetSize(), style);
        edit->Bind(wxEVT_TEXT,
                   [this, hwnd](wxCommandEvent&)
                   {
                       // The notice carries no text; TakeTypedText reads the widget when the
                       // notice is handled.
                       if (!syncing)
                           Post(hwnd, [this, hwnd] { TakeTypedText(hwnd); });
                   });
        edit->Bind(wxEVT_SET_FOCUS,
                   [hwnd](wxFocusEvent& event)
                   {
                       Post(hwnd, [hwnd] { input::Focus(hwnd); });
                       // The native control needs the focus event too, for its caret among other
                       // things.
                       event.Skip();
                   });
        return edit;
    }
    case ControlKind::ListBox:
    {
        // The extended style is tested first, so it wins when a template sets both.
        long style = (state.style & LBS_EXTENDEDSEL)   ? wxLB_EXTENDED
                     : (state.style & LBS_MULTIPLESEL) ? wxLB_MULTIPLE
                                                       : wxLB_SINGLE;
        auto* list =
            new wxListBox(dialog, wxID_ANY, rect.GetPosition(), rect.GetSize(), 0, nullptr, style | wxLB_HSCROLL);
        list->Bind(wxEVT_LISTBOX,
                   [this, hwnd, list](wxCommandEvent&)
                   {
                       if (syncing)
                           return;
                       // The whole selection is sent, not just the item that changed, and it is
                       // copied now because the list may look different when the input runs.
                       wxArrayInt selections;
                       list->GetSelections(selections);
                       std::vector<int> indexes(selections.begin(), selections.end());
                       Post(hwnd, [hwnd, indexes] { input::SelectListItems(hwnd, indexes); });
                   });
        list->Bind(wxEVT_LISTBOX_DCLICK,
                   [hwnd, list](wxCommandEvent& event)
                   {
                       // The item comes with the event: a list with several selected items has no "the"
                       // selection to ask for.
                       int index = event.GetInt();
                       // An event without an index falls back on the item under the mouse. HitTest
                       // wants client coordinates and returns a negative index over empty space,
                       // where the double click is dropped.
                       if (index < 0)
                           index = list->HitTest(list->ScreenToClient(wxGetMousePosition()));
                       if (index < 0)
                           return;
                       Post(hwnd, [hwnd, index] { input::DoubleClickListItem(hwnd, index); });
                   });
        return list;
    }
    // Only the template's width is used. In a Windows template a combo's height includes the
    // opened list, so -1 leaves the height of the closed box to wx.
    case ControlKind::ComboBox:
    {
        // wx's own combo, not GTK's: GTK's drop-down menu measures every item against every other whenever the
        // window is laid out, so a list of thousands (an archive's AE titles) would freeze the window. This one
        // draws only the items in sight.
        auto* choice = new wxOwnerDrawnComboBox(dialog, wxID_ANY, wxEmptyString, rect.GetPosition(),
                                                wxSize(rect.width, -1), 0, nullptr, wxCB_READONLY);
        choice->Bind(wxEVT_COMBOBOX,
                     [this, hwnd, choice](wxCommandEvent&)
                     {
                         if (syncing)
                             return;
                         int index = choice->GetSelection();
                         Post(hwnd, [hwnd, index] { input::SelectComboItem(hwnd, index); });
                     });
        return choice;
    }
    case ControlKind::Progress:
        return new ProgressBar(dialog, rect.GetPosition(), rect.GetSize());
    case ControlKind::Tree:
    {
        auto* tree = new wxTreeCtrl(dialog, wxID_ANY, rect.GetPosition(), rect.GetSize(),
                                    wxTR_HAS_BUTTONS | wxTR_HIDE_ROOT | wxTR_LINES_AT_ROOT | wxTR_SINGLE);
        // A wx tree has a single root, while the model may have several. This hidden one holds
        // them all, and SyncTree relies on its being there.
        tree->AddRoot(wxEmptyString);
        tree->Bind(wxEVT_TREE_SEL_CHANGED,
                   [this, hwnd, tree](wxTreeEvent& event)
                   {
                       // SelectItem raises this event as well, so without the `syncing` test each
                       // SyncTree would send its own selection back as input.
                       if (syncing || !event.GetItem().IsOk())
                           return;
                       // The attached data leads from the widget's item to the model's handle.
                       // AddTreeItems attaches it to each item it adds; the hidden root has none,
                       // hence the null test.
                       auto* data = static_cast<TreeItemHandle*>(tree->GetItemData(event.GetItem()));
                       if (!data)
                           return;
                       HTREEITEM item = data->item;
                       Post(hwnd, [hwnd, item] { input::SelectTreeItem(hwnd, item); });
                   });
        tree->Bind(wxEVT_TREE_ITEM_ACTIVATED,
                   [hwnd](wxTreeEvent&) { Post(hwnd, [hwnd] { input::DoubleClickTree(hwnd); }); });
        return tree;
    }
    case ControlKind::ListView:
    {
        long style = wxLC_REPORT | ((state.style & LVS_EDITLABELS) ? wxLC_EDIT_LABELS : 0);
        auto* list = new wxListCtrl(dialog, wxID_ANY, rect.GetPosition(), rect.GetSize(), style);
        list->Bind(wxEVT_LIST_ITEM_SELECTED,
                   [this, hwnd](wxListEvent& event)
                   {
                       if (syncing)
                           return;
                       int row = static_cast<int>(event.GetIndex());
                       Post(hwnd, [hwnd, row] { input::SelectListRow(hwnd, row); });
                   });
        list->Bind(wxEVT_LIST_ITEM_ACTIVATED,
                   [hwnd](wxListEvent& event)
                   {
                       int row = static_cast<int>(event.GetIndex());
                       Post(hwnd, [hwnd, row] { input::DoubleClickListRow(hwnd, row); });
                   });
        list->Bind(wxEVT_LIST_BEGIN_LABEL_EDIT,
                   [hwnd](wxListEvent& event)
                   {
                       // wx edits the first shown column; the model's label is sub-item 0.
                       WindowState* model = FindWindowState(hwnd);
                       // With the order {2, 0, 1} sub-item 2 is shown first, so the edit is
                       // refused. An empty order is no obstacle, since SyncList then puts sub-item
                       // 0 first.
                       if (model && !model->columnOrder.empty() && model->columnOrder.front() != 0)
                           event.Veto();
                   });
        list->Bind(wxEVT_LIST_END_LABEL_EDIT,
                   [hwnd](wxListEvent& event)
                   {
                       int row = static_cast<int>(event.GetIndex());
                       // Stays unset for a cancelled edit, which keeps it apart from a label the
                       // user emptied.
                       std::optional<std::string> text;
                       if (!event.IsEditCancelled())
                           text = FromWx(event.GetLabel());
                       event.Veto(); // the model decides; the next sync shows its value
                       Post(hwnd, [hwnd, row, text] { input::EndLabelEdit(hwnd, row, text); });
                   });
        return list;
    }
    case ControlKind::Dialog:
        break;
    }
    return nullptr;
}

// The casts below trust that the widget came from CreateWidget for this same kind of control.
void WxView::Impl::SyncControl(WindowState& state, wxWindow* widget)
{
    if (widget->IsEnabled() != state.enabled)
    {
        widget->Enable(state.enabled);
        // The flag is only raised here, never cleared, so a later control that gets enabled cannot
        // hide an earlier loss. Enabling or showing a control takes no focus away and leaves the
        // flag as it is.
        focusMayBeLost = focusMayBeLost || !state.enabled;
    }
    if (widget->IsShown() != state.visible)
    {
        widget->Show(state.visible);
        focusMayBeLost = focusMayBeLost || !state.visible;
    }
    // A height of 0 means the model names no font, and the widget keeps its own. The width of 0
    // lets wx choose the one that suits the pixel height.
    if (state.font.height > 0)
    {
        wxFontInfo info(wxSize(0, state.font.height));
        info.Family(wxFONTFAMILY_SWISS).Weight(state.font.weight);
        if (!state.font.face.empty())
            info.FaceName(ToWx(state.font.face));
        widget->SetFont(wxFont(info));
    }
    const wxString text = ToWx(state.text);
    switch (state.kind)
    {
    case ControlKind::PushButton:
    case ControlKind::GroupBox:
        SetLabelIfChanged(widget, text);
        break;
    case ControlKind::CheckBox:
        // Only BST_CHECKED shows a tick; any other check state shows as unticked.
        SyncToggle(static_cast<wxCheckBox*>(widget), text, state.check == BST_CHECKED);
        break;
    case ControlKind::RadioButton:
        SyncToggle(static_cast<wxRadioButton*>(widget), text, state.check == BST_CHECKED);
        break;
    case ControlKind::Static:
        // An icon static is a wxStaticBitmap, so the cast gives null and it keeps the picture it
        // was created with.
        if (auto* label = dynamic_cast<wxStaticText*>(widget))
            SetLabel(state, *label);
        break;
    case ControlKind::Edit:
        SyncEdit(state, static_cast<wxTextCtrl*>(widget));
        break;
    case ControlKind::ListBox:
    {
        auto* list = static_cast<wxListBox*>(widget);
        ShowItems(list, state.items);
        for (unsigned i = 0; i < state.items.size(); ++i)
        {
            // The selection flags may be fewer than the items; an item without a flag counts as
            // not selected.
            bool selected = i < state.itemSelected.size() && state.itemSelected[i];
            if (list->IsSelected(static_cast<int>(i)) != selected)
                list->SetSelection(static_cast<int>(i), selected);
        }
        break;
    }
    case ControlKind::ComboBox:
    {
        auto* choice = static_cast<wxOwnerDrawnComboBox*>(widget);
        ShowItems(choice, state.items);
        // Must follow ShowItems: a refill drops the selection, and the index refers to the new
        // items.
        if (choice->GetSelection() != state.curSel)
            choice->SetSelection(state.curSel);
        break;
    }
    case ControlKind::Progress:
    {
        auto* gauge = static_cast<ProgressBar*>(widget);
        // The gauge counts from 0, so the model's range is shifted: 100 to 300 with position 150
        // becomes 50 of 200, and position 90 is held at 0. The minimum of 1 covers an empty or
        // reversed range, which would also give clamp a high bound below its low one.
        int range = std::max(1, state.rangeHigh - state.rangeLow);
        gauge->SetRange(range);
        gauge->SetValue(std::clamp(state.pos - state.rangeLow, 0, range));
        break;
    }
    case ControlKind::Tree:
        SyncTree(state, static_cast<wxTreeCtrl*>(widget));
        break;
    case ControlKind::ListView:
        SyncList(state, static_cast<wxListCtrl*>(widget));
        break;
    case ControlKind::Dialog:
        break;
    }
}

void WxView::Impl::TakeTypedText(HWND hwnd)
{
    // Looked up afresh because the window may have closed between the key press and this call; the
    // typing is then dropped.
    auto* edit = dynamic_cast<wxTextCtrl*>(Widget(hwnd));
    WindowState* state = FindWindowState(hwnd);
    if (!edit || !state)
        return;
    // The widget's text as it is now, not as it was when the key was pressed: keys typed since are in it, and a
    // notice that finds the model already holding it (an earlier one took it) has nothing left to do.
    const std::string typed = FromWx(edit->GetValue());
    // The full text is passed, not single keys. After "a" and "b" typed quickly, the first notice
    // hands over "ab" and the second finds nothing to do.
    if (typed != state->text)
        input::Type(hwnd, typed);
}

void WxView::Impl::SyncEdit(WindowState& state, wxTextCtrl* edit)
{
    // The first sync of an edit creates an empty entry here, so a text the model already holds
    // counts as set by the program.
    std::string& agreed = editTexts[state.hwnd];
    const std::string shown = FromWx(edit->GetValue());
    // While the model still holds the text both last agreed on, the widget is ahead of it only by keys on their
    // way to the model: writing the model's text back would drop them and move the caret. A text the program
    // set, or an edit the user can no longer type into, replaces what the widget shows.
    const bool typingOnItsWay = state.text == agreed && state.enabled && state.visible && !state.readOnly;
    if (shown != state.text && !typingOnItsWay)
    {
        // Read before ChangeValue moves it. A caret at the end stays at the end of the new text;
        // any other keeps its position as far as the text reaches, so 5 of 8 characters becomes 3
        // in a text of 3. ChangeValue raises no text event, so this is not taken for typing.
        const long caret = edit->GetInsertionPoint();
        const bool caretAtEnd = caret >= edit->GetLastPosition();
        edit->ChangeValue(ToWx(state.text)); // puts the caret before the first character
        edit->SetInsertionPoint(caretAtEnd ? edit->GetLastPosition() : std::min(caret, edit->GetLastPosition()));
    }
    // Recorded even when the widget was left ahead, because this is the model's side of the
    // comparison in the next sync.
    agreed = state.text;
    edit->SetEditable(!state.readOnly);
}

// Adds each item before its children and descends by recursion. `selection` is set when the
// model's selected item turns up and otherwise stays invalid, which the caller tests.
void WxView::Impl::AddTreeItems(WindowState& state, wxTreeCtrl* tree, const wxTreeItemId& parent,
                                const std::vector<HTREEITEM>& items, wxTreeItemId& selection)
{
    for (HTREEITEM item : items)
    {
        // The handle serves as a key into the nodes, never as a pointer to follow.
        auto& node = state.treeNodes[reinterpret_cast<std::uintptr_t>(item)];
        // The tree owns the handle object and deletes it together with the item.
        wxTreeItemId shown = tree->AppendItem(parent, ToWx(node.text), -1, -1, new TreeItemHandle(item));
        if (item == state.treeSelection)
            selection = shown;
        AddTreeItems(state, tree, shown, node.children, selection);
    }
}

void WxView::Impl::SyncTree(WindowState& state, wxTreeCtrl* tree)
{
    // The tree is rebuilt whole on each sync, so earlier wxTreeItemIds are void afterwards and the
    // selection has to be found again. The root stays, and every branch ends up open.
    tree->DeleteChildren(tree->GetRootItem());
    wxTreeItemId selection;
    AddTreeItems(state, tree, tree->GetRootItem(), state.treeRoots, selection);
    tree->ExpandAll();
    if (selection.IsOk())
        tree->SelectItem(selection);
}

void WxView::Impl::SyncList(WindowState& state, wxListCtrl* list)
{
    std::vector<int> order = state.columnOrder;
    // An order that does not cover each column is ignored: with 3 columns and 2 entries, the
    // columns show as 0, 1, 2. Entries of a matching order index state.columns unchecked, so they
    // must be valid.
    if (order.size() != state.columns.size())
    {
        order.clear();
        for (std::size_t i = 0; i < state.columns.size(); ++i)
            order.push_back(static_cast<int>(i));
    }
    // The columns and looks are rebuilt only when they change: a rebuild empties the list, which then shows its
    // first rows again, away from the row the user just clicked.
    std::string looks = std::to_string(state.listExStyle) + "/" + std::to_string(state.bkColor);
    // The columns are added in display order, so moving one changes the string as surely as a new
    // caption or width does. One result is "1/16777215|Name/0/120|Date/0/80".
    for (int subItem : order)
    {
        const auto& column = state.columns[subItem];
        looks += "|" + column.caption + "/" + std::to_string(column.format) + "/" + std::to_string(column.width);
    }
    // The string is never empty, so the first sync of a list always builds its columns. The count
    // also catches a widget whose columns do not match what was recorded.
    if (std::string& shownLooks = listLooks[state.hwnd];
        shownLooks != looks || list->GetColumnCount() != int(order.size()))
    {
        shownLooks = looks;
        // Takes the rows away along with the columns; the row loops below put them back.
        list->ClearAll();
        for (std::size_t position = 0; position < order.size(); ++position)
        {
            const auto& column = state.columns[order[position]];
            wxListColumnFormat format = column.format == LVCFMT_CENTER  ? wxLIST_FORMAT_CENTRE
                                        : column.format == LVCFMT_RIGHT ? wxLIST_FORMAT_RIGHT
                                                                        : wxLIST_FORMAT_LEFT;
            // wx numbers its columns by display position, not by sub-item. Anything that reads or
            // writes a cell must go through `order`, as the cell lambda below does.
            list->InsertColumn(static_cast<long>(position), ToWx(column.caption), format, column.width);
        }
        // Both rule flags are cleared first, so that grid lines can also be turned off.
        long style = list->GetWindowStyleFlag() & ~(wxLC_HRULES | wxLC_VRULES);
        if (state.listExStyle & LVS_EX_GRIDLINES)
            style |= wxLC_HRULES | wxLC_VRULES;
        list->SetWindowStyleFlag(style);
        // A Windows colour keeps red in its lowest byte: 0xFF8000 is red 0, green 128, blue 255.
        list->SetBackgroundColour(
            wxColour(state.bkColor & 0xFF, (state.bkColor >> 8) & 0xFF, (state.bkColor >> 16) & 0xFF));
    }
    // Rows: only the cells and selections that differ change.
    const long wanted = static_cast<long>(state.rows.size());
    if (wanted == 0)
        list->DeleteAllItems();
    // Surplus rows go from the end, so the remaining ones keep their index and the user's place in
    // the list.
    for (long shown = list->GetItemCount(); shown > wanted; --shown)
        list->DeleteItem(shown - 1);
    for (long row = 0; row < wanted; ++row)
    {
        const auto& cells = state.rows[row].cells;
        auto cell = [&](std::size_t position)
        {
            // Without columns, position 0 stands for sub-item 0. A row with fewer cells than
            // columns shows blanks in the rest.
            const int subItem = order.empty() ? 0 : order[position];
            return subItem < static_cast<int>(cells.size()) ? ToWx(cells[subItem]) : wxString();
        };
        // Rows are visited in ascending order, so a missing one is always the next to append.
        if (row >= list->GetItemCount())
            list->InsertItem(row, cell(0));
        for (std::size_t position = 0; position < std::max<std::size_t>(order.size(), 1); ++position)
        {
            const wxString text = cell(position);
            if (list->GetItemText(row, static_cast<int>(position)) != text)
                list->SetItem(row, static_cast<int>(position), text);
        }
        const bool selected = (state.rows[row].state & LVIS_SELECTED) != 0;
        // The mask limits the change to the selection and leaves other item states, such as the
        // focused row, alone.
        if ((list->GetItemState(row, wxLIST_STATE_SELECTED) != 0) != selected)
            list->SetItemState(row, selected ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
    }
}

void WxView::Impl::SyncDialog(WindowState& state, wxDialog* dialog)
{
    if (dialog->GetTitle() != ToWx(state.text))
        dialog->SetTitle(ToWx(state.text));
    if (dialog->IsEnabled() != state.enabled)
    {
        // A dialog made insensitive while its modal child ran keeps no focus widget when it comes back.
        dialog->Enable(state.enabled);
        // Raised for disabling and enabling alike, unlike in SyncControl, because the loss shows
        // only when the dialog is usable again.
        focusMayBeLost = true;
    }
}

void WxView::Impl::SyncOne(HWND hwnd)
{
    // A window may be gone by the time its change is mirrored, and one with neither dialog nor
    // widget has nothing to update; both are passed over silently.
    WindowState* state = FindWindowState(hwnd);
    if (!state)
        return;
    if (auto dialog = dialogs.find(hwnd); dialog != dialogs.end())
        SyncDialog(*state, dialog->second);
    else if (wxWindow* widget = Widget(hwnd))
        SyncControl(*state, widget);
}

} // namespace platform::ui::wx
