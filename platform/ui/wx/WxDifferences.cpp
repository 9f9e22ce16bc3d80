// The check that the window shows the model: each real widget read back and compared with its control.

#include <algorithm>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcclient.h>
#include <wx/listbox.h>
#include <wx/odcombo.h>
#include <wx/radiobut.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "platform/ui/wx/ProgressBar.h"
#include "platform/ui/wx/WxViewImpl.h"

namespace platform::ui::wx
{
namespace
{

std::string YesNo(bool value)
{
    return value ? "yes" : "no";
}

// Turns a list into one string, so that two lists can be compared and reported like any other
// text.
std::string Joined(const std::vector<std::string>& items)
{
    std::string joined;
    for (const auto& item : items)
        joined += (joined.empty() ? "" : " | ") + item;
    return joined;
}

std::vector<std::string> ShownItems(const wxArrayString& strings)
{
    std::vector<std::string> items;
    for (const auto& item : strings)
        items.push_back(FromWx(item));
    return items;
}

// The static's text must fit the box it is drawn in, or the window shows less than the model says.
std::string CutText(wxStaticText& label, const wxString& shown)
{
    // Measured in the label's own font and over all its lines, since a wrapped label carries line
    // breaks that add to the height. An empty result means the text fits.
    wxClientDC dc(&label);
    dc.SetFont(label.GetFont());
    wxCoord width = 0, height = 0;
    dc.GetMultiLineTextExtent(shown, &width, &height);
    const wxSize box = label.GetClientSize();
    if (width <= box.GetWidth() && height <= box.GetHeight())
        return {};
    return "needs " + std::to_string(width) + "x" + std::to_string(height) + ", has " + std::to_string(box.GetWidth()) +
           "x" + std::to_string(box.GetHeight());
}

} // namespace

// Returns one line for each mismatch found, and an empty list when view and model agree. It reads
// the widgets without changing them, so WriteModel can call it while it describes the open
// dialogs.
std::vector<std::string> WxView::Impl::Differences(HWND dialogWindow)
{
    std::vector<std::string> lines;
    WindowState* dialogState = FindWindowState(dialogWindow);
    auto dialog = dialogs.find(dialogWindow);
    if (!dialogState || dialog == dialogs.end())
        return {"the dialog is not in the view"};
    if (FromWx(dialog->second->GetTitle()) != dialogState->text)
        lines.push_back("caption: view [" + FromWx(dialog->second->GetTitle()) + "], model [" + dialogState->text +
                        "]");
    for (HWND child : dialogState->children)
    {
        WindowState* state = FindWindowState(child);
        // A child without a model state has nothing to be compared with and is passed over,
        // whereas a state without a widget is itself reported below.
        if (!state)
            continue;
        const std::string name = std::to_string(state->id) + " " + ControlKindName(state->kind);
        wxWindow* widget = Widget(child);
        if (!widget)
        {
            lines.push_back(name + ": no widget");
            continue;
        }
        auto differ = [&](const std::string& what, const std::string& view, const std::string& model)
        {
            if (view != model)
                lines.push_back(name + " " + what + ": view [" + view + "], model [" + model + "]");
        };
        // IsShown is the widget's own flag, so a control in a dialog that is hidden still counts
        // as shown here, as the model's flag does.
        differ("shown", YesNo(widget->IsShown()), YesNo(state->visible));
        differ("enabled", YesNo(widget->IsEnabled()), YesNo(state->enabled));
        switch (state->kind)
        {
        case ControlKind::PushButton:
        case ControlKind::GroupBox:
            differ("text", FromWx(widget->GetLabel()), state->text);
            break;
        case ControlKind::CheckBox:
            differ("text", FromWx(widget->GetLabel()), state->text);
            // BST_CHECKED alone counts as checked; any other check value in the model compares as
            // "no".
            differ("check", YesNo(static_cast<wxCheckBox*>(widget)->GetValue()), YesNo(state->check == BST_CHECKED));
            break;
        case ControlKind::RadioButton:
            differ("text", FromWx(widget->GetLabel()), state->text);
            differ("check", YesNo(static_cast<wxRadioButton*>(widget)->GetValue()), YesNo(state->check == BST_CHECKED));
            break;
        case ControlKind::Static:
            if (IsIconStatic(*state))
            {
                auto* icon = static_cast<wxStaticBitmap*>(widget);
                // The model has no picture to compare with, so the check is that the widget holds
                // a valid bitmap and has some width.
                differ("icon", YesNo(icon->GetBitmap().IsOk() && icon->GetSize().GetWidth() > 0), "yes");
            }
            else if (auto* label = dynamic_cast<wxStaticText*>(widget))
            {
                // The expected text is worked out again from the model and the label's present
                // width. A wrapped or shortened label therefore agrees with the model as long as
                // it was set for the size it has now.
                differ("text", FromWx(label->GetLabelText()), FromWx(LabelText(*state, *label)));
                // The box is checked for visible statics alone, since a hidden one cuts off
                // nothing the user could see.
                if (state->visible)
                    if (std::string cut = CutText(*label, label->GetLabelText()); !cut.empty())
                        lines.push_back(name + " text cut: " + cut);
            }
            break;
        case ControlKind::Edit:
            differ("text", FromWx(static_cast<wxTextCtrl*>(widget)->GetValue()), state->text);
            break;
        case ControlKind::ListBox:
            differ("items", Joined(ShownItems(static_cast<wxListBox*>(widget)->GetStrings())), Joined(state->items));
            break;
        case ControlKind::ComboBox:
        {
            auto* choice = static_cast<wxOwnerDrawnComboBox*>(widget);
            differ("items", Joined(ShownItems(choice->GetStrings())), Joined(state->items));
            // Compared by index as well as by items, because two equal lists can still stand on
            // different entries.
            differ("selection", std::to_string(choice->GetSelection()), std::to_string(state->curSel));
            break;
        }
        case ControlKind::Progress:
        {
            auto* bar = static_cast<ProgressBar*>(widget);
            // The bar counts from 0 while the model's range may start elsewhere: low 10, high 60
            // and position 35 compare as 25/50. Equal bounds give a range of 1, the same lower
            // limit that ProgressBar::SetRange keeps.
            const int range = std::max(1, state->rangeHigh - state->rangeLow);
            differ("value", std::to_string(bar->GetValue()) + "/" + std::to_string(bar->GetRange()),
                   std::to_string(std::clamp(state->pos - state->rangeLow, 0, range)) + "/" + std::to_string(range));
            break;
        }
        // These kinds get just the shown and enabled checks above; their contents are not compared
        // here.
        case ControlKind::Tree:
        case ControlKind::ListView:
        case ControlKind::Dialog:
            break;
        }
    }
    return lines;
}

} // namespace platform::ui::wx
