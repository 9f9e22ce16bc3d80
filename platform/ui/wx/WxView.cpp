#include "platform/ui/wx/WxView.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/gauge.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/treectrl.h>

#include "platform/ui/Input.h"
#include "platform/ui/ModalLoop.h"
#include "platform/ui/WinApp.h"
#include "platform/ui/WindowState.h"
#include "platform/ui/wx/X11Support.h"

namespace platform::ui::wx
{
namespace
{

// Texts are bytes in the model; shown as UTF-8 when they are, else as Latin-1, so no path is ever altered by
// being displayed.
wxString ToWx(const std::string& text)
{
    wxString converted = wxString::FromUTF8(text.data(), text.size());
    if (converted.empty() && !text.empty())
        converted = wxString(text.data(), wxConvISO8859_1, text.size());
    return converted;
}

std::string FromWx(const wxString& text)
{
    wxScopedCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

// Input from a widget: runs as the layer's input, then marks the window so the widget is reset to the model
// (a refused selection, an ignored check).
void Post(HWND target, std::function<void()> action)
{
    PostInput(target,
              [target, action = std::move(action)]
              {
                  action();
                  detail::MarkChanged(target);
              });
}

UINT VirtualKeyOf(int keyCode)
{
    switch (keyCode)
    {
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
        return VK_RETURN;
    case WXK_ESCAPE:
        return VK_ESCAPE;
    case WXK_TAB:
        return VK_TAB;
    case WXK_BACK:
        return VK_BACK;
    case WXK_SPACE:
        return VK_SPACE;
    case WXK_DELETE:
        return VK_DELETE;
    default:
        break;
    }
    if ((keyCode >= 'A' && keyCode <= 'Z') || (keyCode >= '0' && keyCode <= '9'))
        return static_cast<UINT>(keyCode);
    if (keyCode >= 'a' && keyCode <= 'z')
        return static_cast<UINT>(keyCode - 'a' + 'A');
    return 0;
}

class TreeItemHandle : public wxTreeItemData
{
public:
    explicit TreeItemHandle(HTREEITEM item) : item(item) {}
    HTREEITEM item;
};

// Splits "Text files (*.txt)|*.txt||" as the original dialogs wrote filters into wx's "a|b|c|d" form.
wxString WxFilter(const std::string& filter)
{
    std::string trimmed = filter;
    while (!trimmed.empty() && trimmed.back() == '|')
        trimmed.pop_back();
    return trimmed.empty() ? wxString(wxFileSelectorDefaultWildcardStr) : ToWx(trimmed);
}

std::string JsonString(const std::string& bytes)
{
    std::string text = FromWx(ToWx(bytes)); // valid UTF-8, as shown
    std::string out = "\"";
    for (unsigned char c : text)
    {
        if (c == '"' || c == '\\')
            out += std::string("\\") + static_cast<char>(c);
        else if (c < 0x20)
        {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        }
        else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

std::string JsonRect(const wxRect& rect)
{
    return "[" + std::to_string(rect.GetLeft()) + "," + std::to_string(rect.GetTop()) + "," +
           std::to_string(rect.GetRight() + 1) + "," + std::to_string(rect.GetBottom() + 1) + "]";
}

} // namespace

struct WxView::Impl
{
    // VANTOR_UI_MODEL_FILE: the open dialogs with their controls, states and screen rectangles, rewritten as
    // they change (at most every 100 ms), for scripts that click real widgets from outside the process.
    std::string modelFile;
    bool modelDirty = false;
    std::chrono::steady_clock::time_point modelWritten;

    void NoteModelChanged(bool now)
    {
        if (modelFile.empty())
            return;
        modelDirty = true;
        if (now || std::chrono::steady_clock::now() - modelWritten > std::chrono::milliseconds(100))
            WriteModel();
    }

    void WriteModel()
    {
        modelDirty = false;
        modelWritten = std::chrono::steady_clock::now();
        std::string json = "{\"dialogs\":[";
        bool firstDialog = true;
        for (const auto& modal : OpenModals())
        {
            WindowState* state = FindWindowState(modal.hwnd);
            auto shown = dialogs.find(modal.hwnd);
            if (!state || shown == dialogs.end())
                continue;
            json += std::string(firstDialog ? "" : ",") + "{\"caption\":" + JsonString(state->text) +
                    ",\"resource\":" + std::to_string(state->resourceId) +
                    ",\"enabled\":" + (state->enabled ? "true" : "false") +
                    ",\"rect\":" + JsonRect(shown->second->GetScreenRect()) + ",\"controls\":[";
            firstDialog = false;
            bool firstControl = true;
            for (HWND child : state->children)
            {
                WindowState* control = FindWindowState(child);
                wxWindow* widget = Widget(child);
                if (!control || !widget)
                    continue;
                json += std::string(firstControl ? "" : ",") + "{\"id\":" + std::to_string(control->id) +
                        ",\"kind\":" + JsonString(ControlKindName(control->kind)) +
                        ",\"text\":" + JsonString(control->text) +
                        ",\"enabled\":" + (control->enabled ? "true" : "false") +
                        ",\"visible\":" + (control->visible ? "true" : "false") +
                        ",\"checked\":" + (control->check == BST_CHECKED ? "true" : "false") +
                        ",\"rect\":" + JsonRect(widget->GetScreenRect()) + "}";
                firstControl = false;
            }
            json += "]}";
        }
        json += "]}\n";
        const std::string temporary = modelFile + ".tmp";
        if (FILE* file = std::fopen(temporary.c_str(), "wb"))
        {
            bool written = std::fwrite(json.data(), 1, json.size(), file) == json.size();
            written = std::fclose(file) == 0 && written;
            if (written)
                std::rename(temporary.c_str(), modelFile.c_str());
        }
    }

    std::unique_ptr<wxGUIEventLoop> loop;
    std::unordered_map<HWND, wxDialog*> dialogs;
    std::unordered_map<HWND, wxWindow*> widgets;
    std::unordered_map<HWND, HWND> dialogOf;
    bool syncing = false;
    bool focusMayBeLost = false; // a control was hidden or disabled since the focus was last checked
    std::set<HWND> painted;      // dialogs that have drawn themselves once

    wxWindow* Find(HWND window); // a control's widget or a dialog

    wxWindow* Widget(HWND hwnd)
    {
        auto found = widgets.find(hwnd);
        return found == widgets.end() ? nullptr : found->second;
    }

    wxRect PixelRect(wxDialog* dialog, const RECT& rect)
    {
        wxPoint position = dialog->ConvertDialogToPixels(wxPoint(rect.left, rect.top));
        wxSize size = dialog->ConvertDialogToPixels(wxSize(rect.right, rect.bottom));
        return wxRect(position, size);
    }

    wxWindow* CreateWidget(wxDialog* dialog, WindowState& state)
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
            long style = wxST_NO_AUTORESIZE | ((state.style & SS_CENTER) ? wxALIGN_CENTRE_HORIZONTAL : 0);
            auto* label = new wxStaticText(dialog, wxID_ANY, wxEmptyString, rect.GetPosition(), rect.GetSize(), style);
            label->SetLabelText(text);
            return label;
        }
        case ControlKind::Edit:
        {
            long style = 0;
            if (state.style & ES_MULTILINE)
                style |= wxTE_MULTILINE | ((state.style & ES_AUTOHSCROLL) ? wxHSCROLL : 0);
            if (state.style & ES_CENTER)
                style |= wxTE_CENTRE;
            if (state.readOnly)
                style |= wxTE_READONLY;
            auto* edit = new wxTextCtrl(dialog, wxID_ANY, text, rect.GetPosition(), rect.GetSize(), style);
            edit->Bind(wxEVT_TEXT,
                       [this, hwnd, edit](wxCommandEvent&)
                       {
                           if (syncing)
                               return;
                           std::string typed = FromWx(edit->GetValue());
                           Post(hwnd, [hwnd, typed] { input::Type(hwnd, typed); });
                       });
            edit->Bind(wxEVT_SET_FOCUS,
                       [hwnd](wxFocusEvent& event)
                       {
                           Post(hwnd, [hwnd] { input::Focus(hwnd); });
                           event.Skip();
                       });
            return edit;
        }
        case ControlKind::ListBox:
        {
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
                           wxArrayInt selections;
                           list->GetSelections(selections);
                           std::vector<int> indexes(selections.begin(), selections.end());
                           Post(hwnd, [hwnd, indexes] { input::SelectListItems(hwnd, indexes); });
                       });
            list->Bind(wxEVT_LISTBOX_DCLICK,
                       [hwnd, list](wxCommandEvent&)
                       {
                           int index = list->GetSelection();
                           Post(hwnd, [hwnd, index] { input::DoubleClickListItem(hwnd, index); });
                       });
            return list;
        }
        case ControlKind::ComboBox:
        {
            auto* choice = new wxChoice(dialog, wxID_ANY, rect.GetPosition(), wxSize(rect.width, -1));
            choice->Bind(wxEVT_CHOICE,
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
            return new wxGauge(dialog, wxID_ANY, 100, rect.GetPosition(), rect.GetSize(),
                               wxGA_HORIZONTAL | wxGA_SMOOTH);
        case ControlKind::Tree:
        {
            auto* tree = new wxTreeCtrl(dialog, wxID_ANY, rect.GetPosition(), rect.GetSize(),
                                        wxTR_HAS_BUTTONS | wxTR_HIDE_ROOT | wxTR_LINES_AT_ROOT | wxTR_SINGLE);
            tree->AddRoot(wxEmptyString);
            tree->Bind(wxEVT_TREE_SEL_CHANGED,
                       [this, hwnd, tree](wxTreeEvent& event)
                       {
                           if (syncing || !event.GetItem().IsOk())
                               return;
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
                           if (model && !model->columnOrder.empty() && model->columnOrder.front() != 0)
                               event.Veto();
                       });
            list->Bind(wxEVT_LIST_END_LABEL_EDIT,
                       [hwnd](wxListEvent& event)
                       {
                           int row = static_cast<int>(event.GetIndex());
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

    void SyncControl(WindowState& state, wxWindow* widget)
    {
        if (widget->IsEnabled() != state.enabled)
        {
            widget->Enable(state.enabled);
            focusMayBeLost = focusMayBeLost || !state.enabled;
        }
        if (widget->IsShown() != state.visible)
        {
            widget->Show(state.visible);
            focusMayBeLost = focusMayBeLost || !state.visible;
        }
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
            if (widget->GetLabel() != text)
                widget->SetLabel(text);
            break;
        case ControlKind::CheckBox:
        {
            auto* box = static_cast<wxCheckBox*>(widget);
            if (box->GetLabel() != text)
                box->SetLabel(text);
            box->SetValue(state.check == BST_CHECKED);
            break;
        }
        case ControlKind::RadioButton:
        {
            auto* radio = static_cast<wxRadioButton*>(widget);
            if (radio->GetLabel() != text)
                radio->SetLabel(text);
            radio->SetValue(state.check == BST_CHECKED);
            break;
        }
        case ControlKind::Static:
            if (static_cast<wxStaticText*>(widget)->GetLabelText() != text)
                static_cast<wxStaticText*>(widget)->SetLabelText(text);
            break;
        case ControlKind::Edit:
        {
            auto* edit = static_cast<wxTextCtrl*>(widget);
            if (FromWx(edit->GetValue()) != state.text)
                edit->ChangeValue(text);
            edit->SetEditable(!state.readOnly);
            break;
        }
        case ControlKind::ListBox:
        {
            auto* list = static_cast<wxListBox*>(widget);
            wxArrayString items;
            for (const auto& item : state.items)
                items.Add(ToWx(item));
            if (list->GetStrings() != items)
                list->Set(items);
            for (unsigned i = 0; i < state.items.size(); ++i)
            {
                bool selected = i < state.itemSelected.size() && state.itemSelected[i];
                if (list->IsSelected(static_cast<int>(i)) != selected)
                    list->SetSelection(static_cast<int>(i), selected);
            }
            break;
        }
        case ControlKind::ComboBox:
        {
            auto* choice = static_cast<wxChoice*>(widget);
            wxArrayString items;
            for (const auto& item : state.items)
                items.Add(ToWx(item));
            if (choice->GetStrings() != items)
                choice->Set(items);
            choice->SetSelection(state.curSel);
            break;
        }
        case ControlKind::Progress:
        {
            auto* gauge = static_cast<wxGauge*>(widget);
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

    void AddTreeItems(WindowState& state, wxTreeCtrl* tree, const wxTreeItemId& parent,
                      const std::vector<HTREEITEM>& items, wxTreeItemId& selection)
    {
        for (HTREEITEM item : items)
        {
            auto& node = state.treeNodes[reinterpret_cast<std::uintptr_t>(item)];
            wxTreeItemId shown = tree->AppendItem(parent, ToWx(node.text), -1, -1, new TreeItemHandle(item));
            if (item == state.treeSelection)
                selection = shown;
            AddTreeItems(state, tree, shown, node.children, selection);
        }
    }

    void SyncTree(WindowState& state, wxTreeCtrl* tree)
    {
        tree->DeleteChildren(tree->GetRootItem());
        wxTreeItemId selection;
        AddTreeItems(state, tree, tree->GetRootItem(), state.treeRoots, selection);
        tree->ExpandAll();
        if (selection.IsOk())
            tree->SelectItem(selection);
    }

    void SyncList(WindowState& state, wxListCtrl* list)
    {
        std::vector<int> order = state.columnOrder;
        if (order.size() != state.columns.size())
        {
            order.clear();
            for (std::size_t i = 0; i < state.columns.size(); ++i)
                order.push_back(static_cast<int>(i));
        }
        list->ClearAll();
        for (std::size_t position = 0; position < order.size(); ++position)
        {
            const auto& column = state.columns[order[position]];
            wxListColumnFormat format = column.format == LVCFMT_CENTER  ? wxLIST_FORMAT_CENTRE
                                        : column.format == LVCFMT_RIGHT ? wxLIST_FORMAT_RIGHT
                                                                        : wxLIST_FORMAT_LEFT;
            list->InsertColumn(static_cast<long>(position), ToWx(column.caption), format, column.width);
        }
        long style = list->GetWindowStyleFlag() & ~(wxLC_HRULES | wxLC_VRULES);
        if (state.listExStyle & LVS_EX_GRIDLINES)
            style |= wxLC_HRULES | wxLC_VRULES;
        list->SetWindowStyleFlag(style);
        list->SetBackgroundColour(
            wxColour(state.bkColor & 0xFF, (state.bkColor >> 8) & 0xFF, (state.bkColor >> 16) & 0xFF));
        for (std::size_t row = 0; row < state.rows.size(); ++row)
        {
            const auto& cells = state.rows[row].cells;
            auto cell = [&](int subItem)
            { return subItem < static_cast<int>(cells.size()) ? ToWx(cells[subItem]) : wxString(); };
            long index = list->InsertItem(static_cast<long>(row), order.empty() ? cell(0) : cell(order[0]));
            for (std::size_t position = 1; position < order.size(); ++position)
                list->SetItem(index, static_cast<long>(position), cell(order[position]));
            if (state.rows[row].state & LVIS_SELECTED)
                list->SetItemState(index, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        }
    }

    void SyncDialog(WindowState& state, wxDialog* dialog)
    {
        if (dialog->GetTitle() != ToWx(state.text))
            dialog->SetTitle(ToWx(state.text));
        if (dialog->IsEnabled() != state.enabled)
        {
            // A dialog made insensitive while its modal child ran keeps no focus widget when it comes back.
            dialog->Enable(state.enabled);
            focusMayBeLost = true;
        }
    }

    void SyncOne(HWND hwnd)
    {
        WindowState* state = FindWindowState(hwnd);
        if (!state)
            return;
        if (auto dialog = dialogs.find(hwnd); dialog != dialogs.end())
            SyncDialog(*state, dialog->second);
        else if (wxWindow* widget = Widget(hwnd))
            SyncControl(*state, widget);
    }

    // GTK hands key presses only to a focused widget: when the one that had the focus was hidden or disabled
    // (or none ever had it), give it to the model's focus control, else the first control that takes it, so
    // Enter and Esc keep working in the top dialog.
    void EnsureFocus(bool whenNone) // whenNone: also when no widget has the focus
    {
        auto modals = OpenModals();
        if (modals.empty())
            return;
        auto top = dialogs.find(modals.back().hwnd);
        WindowState* state = FindWindowState(modals.back().hwnd);
        if (top == dialogs.end() || !state || !top->second->IsShown())
            return;
        auto usable = [&](wxWindow* widget)
        { return widget && widget->IsShownOnScreen() && widget->IsEnabled() && widget->AcceptsFocus(); };
        wxWindow* focused = wxWindow::FindFocus();
        if (!focused && !whenNone)
            return; // GTK may be moving the focus just now
        // The dialog itself as the focus is no focus: GTK then hands key presses to nobody.
        if (focused && focused != top->second && wxGetTopLevelParent(focused) == top->second &&
            focused->IsShownOnScreen() && focused->IsEnabled())
            return;
        if (wxWindow* wanted = Widget(state->focus); usable(wanted))
        {
            wanted->SetFocus();
            return;
        }
        for (HWND child : state->children)
        {
            if (wxWindow* widget = Widget(child); usable(widget))
            {
                widget->SetFocus();
                return;
            }
        }
        top->second->SetFocus();
    }

    void BindDialogEvents(wxDialog* dialog, HWND hwnd)
    {
        dialog->Bind(wxEVT_CHAR_HOOK,
                     [hwnd](wxKeyEvent& event)
                     {
                         UINT key = VirtualKeyOf(event.GetKeyCode());
                         auto* focusedEdit = dynamic_cast<wxTextCtrl*>(wxWindow::FindFocus());
                         if (key == VK_RETURN && focusedEdit && focusedEdit->IsMultiLine())
                         {
                             event.Skip(); // a line break in a multi-line edit, as on the original platform
                             return;
                         }
                         if (key == VK_RETURN || key == VK_ESCAPE)
                         {
                             // Dialog keys belong to the layer (PreTranslateMessage, then the dialog's own handling).
                             Post(hwnd, [hwnd, key] { input::Key(hwnd, key); });
                             return;
                         }
                         if (key != 0 && !event.HasAnyModifiers())
                             Post(hwnd, [hwnd, key] { input::Key(hwnd, key, false); });
                         event.Skip(); // the widget types the character itself
                     });
        // The system menu (About and the like) opens with the right mouse button.
        dialog->Bind(wxEVT_CONTEXT_MENU,
                     [hwnd, dialog](wxContextMenuEvent&)
                     {
                         WindowState* state = FindWindowState(hwnd);
                         if (!state || state->systemMenu.empty())
                             return;
                         wxMenu menu;
                         for (const auto& [command, text] : state->systemMenu)
                         {
                             if (text == "-")
                                 menu.AppendSeparator();
                             else
                                 menu.Append(static_cast<int>(command) + wxID_HIGHEST, ToWx(text));
                         }
                         int chosen = dialog->GetPopupMenuSelectionFromUser(menu);
                         if (chosen == wxID_NONE)
                             return;
                         UINT command = static_cast<UINT>(chosen - wxID_HIGHEST);
                         Post(hwnd, [hwnd, command] { input::SystemCommand(hwnd, command); });
                     });
        dialog->Bind(wxEVT_PAINT,
                     [this, hwnd](wxPaintEvent& event)
                     {
                         painted.insert(hwnd);
                         event.Skip();
                     });
        dialog->Bind(wxEVT_CLOSE_WINDOW,
                     [hwnd](wxCloseEvent& event)
                     {
                         if (event.CanVeto())
                             event.Veto();
                         Post(hwnd, [hwnd] { input::CloseBox(hwnd); });
                     });
    }
};

WxView::WxView() : m_impl(std::make_unique<Impl>()) {}

WxView::~WxView()
{
    for (auto& [hwnd, dialog] : m_impl->dialogs)
        dialog->Destroy();
    m_impl->dialogs.clear();
    if (wxTheApp)
        wxTheApp->ProcessIdle();
    wxEventLoopBase::SetActive(nullptr);
    m_impl->loop.reset();
    wxEntryCleanup();
}

std::unique_ptr<WxView> WxView::Create(int& argc, char** argv)
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return nullptr;
    if (!wxApp::GetInstance())
        wxApp::SetInstance(new wxApp()); // a plain GUI application object; the layer drives the loop
    if (!wxEntryStart(argc, argv))
        return nullptr;
    if (!wxTheApp || !wxTheApp->CallOnInit())
    {
        wxEntryCleanup();
        return nullptr;
    }
    wxImage::AddHandler(new wxPNGHandler);
    std::unique_ptr<WxView> view(new WxView());
    view->m_impl->loop = std::make_unique<wxGUIEventLoop>();
    if (const char* modelFile = std::getenv("VANTOR_UI_MODEL_FILE"))
        view->m_impl->modelFile = modelFile;
    wxEventLoopBase::SetActive(view->m_impl->loop.get());
    return view;
}

void WxView::PumpOnce(std::chrono::milliseconds timeout)
{
    auto& loop = *m_impl->loop;
    if (loop.Pending())
    {
        for (int handled = 0; handled < 100 && loop.Pending(); ++handled)
            loop.Dispatch();
    }
    else
    {
        loop.DispatchTimeout(static_cast<unsigned long>(std::clamp<long>(timeout.count(), 0, 20)));
    }
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle(); // deletes dialogs that were destroyed
    if (m_impl->modelDirty)
        m_impl->NoteModelChanged(false);
}

void WxView::Wake()
{
    wxWakeUpIdle(); // any thread: ends the wait of DispatchTimeout
}

void WxView::DialogOpened(HWND hwnd)
{
    WindowState* state = FindWindowState(hwnd);
    if (!state)
        return;
    auto owner = m_impl->dialogs.find(state->owner);
    wxWindow* parent = owner == m_impl->dialogs.end() ? nullptr : owner->second;
    auto* dialog = new wxDialog(parent, wxID_ANY, ToWx(state->text), wxDefaultPosition, wxDefaultSize,
                                wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    if (state->font.height > 0)
        dialog->SetFont(wxFont(wxFontInfo(state->font.height + 1).Family(wxFONTFAMILY_SWISS)));
    dialog->SetClientSize(dialog->ConvertDialogToPixels(wxSize(state->width, state->height)));
    m_impl->dialogs[hwnd] = dialog;
    m_impl->syncing = true;
    for (HWND child : state->children)
    {
        WindowState* control = FindWindowState(child);
        if (!control)
            continue;
        if (wxWindow* widget = m_impl->CreateWidget(dialog, *control))
        {
            m_impl->widgets[child] = widget;
            m_impl->dialogOf[child] = hwnd;
            if (control->kind == ControlKind::PushButton && control->id == state->defaultId)
                static_cast<wxButton*>(widget)->SetDefault();
            m_impl->SyncControl(*control, widget);
        }
    }
    m_impl->SyncDialog(*state, dialog);
    m_impl->syncing = false;
    m_impl->BindDialogEvents(dialog, hwnd);
    dialog->Centre();
    dialog->Show();
    dialog->Raise();
    LetFocusFollowPointerWithoutWindowManager();
    m_impl->EnsureFocus(true);
    m_impl->NoteModelChanged(true);
}

void WxView::DialogClosing(HWND hwnd)
{
    auto found = m_impl->dialogs.find(hwnd);
    if (found == m_impl->dialogs.end())
        return;
    for (auto it = m_impl->dialogOf.begin(); it != m_impl->dialogOf.end();)
    {
        if (it->second == hwnd)
        {
            m_impl->widgets.erase(it->first);
            it = m_impl->dialogOf.erase(it);
        }
        else
            ++it;
    }
    m_impl->painted.erase(hwnd);
    found->second->Hide();
    found->second->Destroy();
    m_impl->dialogs.erase(found);
    LetFocusFollowPointerWithoutWindowManager();
    m_impl->EnsureFocus(true);
    m_impl->NoteModelChanged(true);
}

void WxView::Sync(const std::vector<HWND>& changed)
{
    m_impl->syncing = true;
    for (HWND hwnd : changed)
        m_impl->SyncOne(hwnd);
    m_impl->EnsureFocus(std::exchange(m_impl->focusMayBeLost, false));
    m_impl->syncing = false;
    m_impl->NoteModelChanged(false);
}

namespace
{

// A native dialog runs its own loop: a timer keeps the layer's queue moving meanwhile, as the original
// platform's file dialogs dispatched the thread's messages.
class QueueKeeper : public wxTimer
{
public:
    QueueKeeper() { Start(20); }
    void Notify() override { ServePending(); }
};

} // namespace

std::optional<FileDialogAnswer> WxView::RunFileDialog(const FileDialogRequest& request)
{
    long style = request.open ? wxFD_OPEN : wxFD_SAVE;
    if (request.multiSelect)
        style |= wxFD_MULTIPLE;
    if (request.mustExist)
        style |= wxFD_FILE_MUST_EXIST;
    if (request.overwritePrompt)
        style |= wxFD_OVERWRITE_PROMPT;
    auto owner = m_impl->dialogs.find(request.owner);
    wxFileDialog dialog(owner == m_impl->dialogs.end() ? nullptr : owner->second,
                        ToWx(request.title.empty() ? (request.open ? "Open" : "Save As") : request.title),
                        ToWx(request.initialFolder), ToWx(request.fileName), WxFilter(request.filter), style);
    QueueKeeper keeper;
    FileDialogAnswer answer;
    if (dialog.ShowModal() != wxID_OK)
        return answer;
    wxArrayString paths;
    if (request.multiSelect)
        dialog.GetPaths(paths);
    else
        paths.Add(dialog.GetPath());
    for (const auto& path : paths)
    {
        std::string chosen = FromWx(path);
        if (!request.open && !request.defaultExtension.empty() &&
            chosen.find('.', chosen.rfind('/') + 1) == std::string::npos)
            chosen += "." + request.defaultExtension;
        answer.paths.push_back(chosen);
    }
    answer.result = answer.paths.empty() ? IDCANCEL : IDOK;
    return answer;
}

std::optional<FileDialogAnswer> WxView::RunFolderDialog(const FolderRequest& request)
{
    auto owner = m_impl->dialogs.find(request.owner);
    wxDirDialog dialog(owner == m_impl->dialogs.end() ? nullptr : owner->second,
                       request.title.empty() ? wxString(wxDirSelectorPromptStr) : ToWx(request.title),
                       ToWx(request.initialFolder), wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    QueueKeeper keeper;
    FileDialogAnswer answer;
    if (dialog.ShowModal() == wxID_OK)
    {
        answer.result = IDOK;
        answer.paths.push_back(FromWx(dialog.GetPath()));
    }
    return answer;
}

std::optional<RECT> WxView::ScreenRect(HWND window)
{
    wxWindow* widget = m_impl->Widget(window);
    if (!widget)
    {
        auto dialog = m_impl->dialogs.find(window);
        if (dialog == m_impl->dialogs.end())
            return std::nullopt;
        widget = dialog->second;
    }
    wxRect rect = widget->GetScreenRect();
    return RECT{rect.GetLeft(), rect.GetTop(), rect.GetRight() + 1, rect.GetBottom() + 1};
}

bool WxView::SaveScreenshot(HWND dialogWindow, const std::string& pngPath)
{
    auto found = m_impl->dialogs.find(dialogWindow);
    if (found == m_impl->dialogs.end())
        return false;
    wxDialog* dialog = found->second;
    // Let the toolkit map and paint what was just shown: GTK draws on its frame clock, not at once. Wait for
    // the dialog's first paint, then a little longer for its children (at most 3 s in all).
    const auto start = std::chrono::steady_clock::now();
    auto settled = start + std::chrono::seconds(3);
    bool painted = false;
    while (std::chrono::steady_clock::now() < settled)
    {
        m_impl->loop->DispatchTimeout(10);
        if (!painted && m_impl->painted.count(dialogWindow))
        {
            painted = true;
            settled = std::min(settled, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
        }
    }
    dialog->Update();
    const wxRect rect = dialog->GetScreenRect();
    std::vector<unsigned char> rgb;
    if (!CaptureScreenRect(rect.GetLeft(), rect.GetTop(), rect.GetWidth(), rect.GetHeight(), rgb))
        return false;
    wxImage image(rect.GetWidth(), rect.GetHeight(), rgb.data(), true);
    return image.SaveFile(ToWx(pngPath), wxBITMAP_TYPE_PNG);
}

std::optional<std::string> WxView::WidgetText(HWND window)
{
    wxWindow* widget = m_impl->Widget(window);
    if (!widget)
    {
        auto dialog = m_impl->dialogs.find(window);
        if (dialog == m_impl->dialogs.end())
            return std::nullopt;
        return FromWx(dialog->second->GetTitle());
    }
    if (auto* edit = dynamic_cast<wxTextCtrl*>(widget))
        return FromWx(edit->GetValue());
    if (auto* label = dynamic_cast<wxStaticText*>(widget))
        return FromWx(label->GetLabelText());
    if (auto* choice = dynamic_cast<wxChoice*>(widget))
        return FromWx(choice->GetStringSelection());
    return FromWx(widget->GetLabel());
}

std::optional<int> WxView::WidgetValue(HWND window)
{
    wxWindow* widget = m_impl->Widget(window);
    if (auto* gauge = dynamic_cast<wxGauge*>(widget))
        return gauge->GetValue();
    if (auto* box = dynamic_cast<wxCheckBox*>(widget))
        return box->GetValue() ? 1 : 0;
    return std::nullopt;
}

wxWindow* WxView::Impl::Find(HWND window)
{
    if (wxWindow* widget = Widget(window))
        return widget;
    auto dialog = dialogs.find(window);
    return dialog == dialogs.end() ? nullptr : dialog->second;
}

namespace
{

void CollectTreeItems(wxTreeCtrl* tree, const wxTreeItemId& parent, int depth, std::vector<wxTreeItemId>& out)
{
    wxTreeItemIdValue cookie;
    for (wxTreeItemId item = tree->GetFirstChild(parent, cookie); item.IsOk();
         item = tree->GetNextChild(parent, cookie))
    {
        out.push_back(item);
        CollectTreeItems(tree, item, depth + 1, out);
    }
}

int TreeDepth(wxTreeCtrl* tree, wxTreeItemId item)
{
    int depth = 0;
    while ((item = tree->GetItemParent(item)).IsOk() && item != tree->GetRootItem())
        ++depth;
    return depth;
}

} // namespace

std::vector<std::string> WxView::WidgetItems(HWND window)
{
    std::vector<std::string> items;
    wxWindow* widget = m_impl->Widget(window);
    if (auto* list = dynamic_cast<wxListBox*>(widget))
        for (const auto& item : list->GetStrings())
            items.push_back(FromWx(item));
    else if (auto* choice = dynamic_cast<wxChoice*>(widget))
        for (const auto& item : choice->GetStrings())
            items.push_back(FromWx(item));
    else if (auto* tree = dynamic_cast<wxTreeCtrl*>(widget))
    {
        std::vector<wxTreeItemId> ids;
        CollectTreeItems(tree, tree->GetRootItem(), 0, ids);
        for (const auto& id : ids)
            items.push_back(std::string(static_cast<std::size_t>(TreeDepth(tree, id)) * 2, ' ') +
                            FromWx(tree->GetItemText(id)));
    }
    else if (auto* report = dynamic_cast<wxListCtrl*>(widget))
    {
        for (long row = 0; row < report->GetItemCount(); ++row)
        {
            std::string line;
            for (int column = 0; column < report->GetColumnCount(); ++column)
                line += (column ? " | " : "") + FromWx(report->GetItemText(row, column));
            items.push_back(line);
        }
    }
    return items;
}

std::optional<RECT> WxView::ItemScreenRect(HWND window, int index)
{
    wxWindow* widget = m_impl->Widget(window);
    wxRect rect;
    if (auto* tree = dynamic_cast<wxTreeCtrl*>(widget))
    {
        std::vector<wxTreeItemId> ids;
        CollectTreeItems(tree, tree->GetRootItem(), 0, ids);
        if (index < 0 || index >= static_cast<int>(ids.size()) || !tree->GetBoundingRect(ids[index], rect, true))
            return std::nullopt;
    }
    else if (auto* report = dynamic_cast<wxListCtrl*>(widget))
    {
        if (!report->GetItemRect(index, rect, wxLIST_RECT_LABEL))
            return std::nullopt;
    }
    else
        return std::nullopt;
    wxPoint origin = widget->ClientToScreen(rect.GetTopLeft());
    return RECT{origin.x, origin.y, origin.x + rect.GetWidth(), origin.y + rect.GetHeight()};
}

bool WxView::WidgetShown(HWND window)
{
    wxWindow* widget = m_impl->Find(window);
    return widget && widget->IsShown();
}

bool WxView::WidgetEnabled(HWND window)
{
    wxWindow* widget = m_impl->Find(window);
    return widget && widget->IsEnabled();
}

int RunApplicationWithView(int argc, char** argv)
{
    std::unique_ptr<WxView> view = WxView::Create(argc, argv);
    return RunApplication(argc, argv, view.get());
}

} // namespace platform::ui::wx
