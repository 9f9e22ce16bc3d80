#pragma once
// Dialog templates and string resources, registered from C++ at start-up in place of a resource script.
// A template lists its controls in tab order; ids are per dialog, so several dialogs may reuse one id.
//
//   RegisterDialogTemplate({102, "Vantor", 300, 200, {
//       {1, ControlKind::PushButton, "Import", BS_DEFPUSHBUTTON, {10, 10, 50, 14}},
//       {1001, ControlKind::ListBox, "", LBS_SORT, {10, 30, 200, 100}}}});

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Win32Types.h"

namespace platform::ui
{

enum class ControlKind
{
    Dialog,
    PushButton,
    CheckBox,
    RadioButton,
    GroupBox,
    Edit,
    Static,
    ListBox,
    ComboBox,
    Progress,
    Tree,
    ListView
};

const char* ControlKindName(ControlKind kind);

struct ControlTemplate
{
    int id = IDC_STATIC;
    ControlKind kind = ControlKind::Static;
    std::string text;
    DWORD style = 0; // WS_DISABLED, hidden unless WS_VISIBLE is implied (see hidden), kind styles
    RECT rect;       // dialog units: left, top, width, height
    bool hidden = false;
};

struct DialogTemplate
{
    UINT resourceId = 0;
    std::string caption;
    int width = 200; // dialog units
    int height = 100;
    std::vector<ControlTemplate> controls;
    std::string fontName = "MS Shell Dlg";
    int fontSize = 8;
};

void RegisterDialogTemplate(const DialogTemplate& dialog);
std::optional<DialogTemplate> FindDialogTemplate(UINT resourceId);

// An icon: the lines of an XPM image. A static control with SS_ICON shows the icon whose id its text holds
// (in decimal, as a resource script names it).
void RegisterIcon(UINT id, const std::vector<std::string>& xpm);
std::optional<std::vector<std::string>> FindIcon(UINT id);

void RegisterString(UINT id, const std::string& text);
// False (and text unchanged) when no string has that id.
bool LoadResourceString(UINT id, std::string& text);

} // namespace platform::ui
