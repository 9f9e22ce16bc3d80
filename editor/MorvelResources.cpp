/*
 * Describes the main and about dialogs as data and registers them, with the about menu text, under
 * the ids the dialog classes use. RegisterMorvelResources is the only way in, and the main
 * dialog's constructor calls it before its base class is given a template id. Small helpers build
 * the entries and add the styles that each kind of control shares.
 */
#include "editor/MorvelResources.h"

#include <mutex>

#include "editor/MorvelIds.h"
#include "platform/ui/Resources.h"

namespace morvel
{
namespace
{

using platform::ui::ControlKind;
using platform::ui::ControlTemplate;
using platform::ui::DialogTemplate;

// Adds the tab stop itself, so callers pass only what differs. A hidden control still exists and
// can be reached by its id.
ControlTemplate Button(int id, const char* text, RECT rect, DWORD style = 0, bool hidden = false)
{
    return {id, ControlKind::PushButton, text, style | WS_TABSTOP, rect, hidden};
}

// All labels share IDC_STATIC, so a single one cannot be addressed by id.
ControlTemplate Label(const char* text, RECT rect)
{
    return {IDC_STATIC, ControlKind::Static, text, 0, rect};
}

// Automatic scrolling lets a field hold text wider than itself, such as a long root path.
ControlTemplate Edit(int id, RECT rect, DWORD style = 0, bool hidden = false)
{
    return {id, ControlKind::Edit, "", style | ES_AUTOHSCROLL | WS_TABSTOP, rect, hidden};
}

// Each RECT holds x, y, width and height, not right and bottom edges: the root path field starts
// at 50 and is 478 wide, so it ends at 528, 7 short of the dialog's 535. The WS_DISABLED styles
// are the starting point for UpdateAfterLoad and for OnNewElement, which inverts states, so
// changing one here also changes what those methods produce.
DialogTemplate MainDialogTemplate()
{
    DialogTemplate dialog{IDD_MORVEL_DIALOG, "Morvel", 535, 358, {}};
    dialog.controls = {
        Label("Root Path", RECT{7, 9, 40, 8}),
        Edit(IDC_ROOT_PATH, RECT{50, 7, 478, 13}, WS_DISABLED),
        Label("PID", RECT{7, 27, 16, 8}),
        Edit(IDC_PID, RECT{26, 25, 100, 13}, WS_DISABLED),
        Label("STDY", RECT{132, 27, 20, 8}),
        Edit(IDC_STDY, RECT{155, 25, 105, 13}, WS_DISABLED),
        Label("SERIES", RECT{266, 27, 26, 8}),
        Edit(IDC_SERIES, RECT{295, 25, 105, 13}, WS_DISABLED),
        Label("IMAGE", RECT{406, 27, 24, 8}),
        Edit(IDC_IMAGE, RECT{433, 25, 95, 13}, WS_DISABLED),
        {IDC_ELEMENT_LIST, ControlKind::ListView, "",
         LVS_REPORT | LVS_EDITLABELS | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER | WS_TABSTOP, RECT{7, 43, 521, 219}},
        Label("Group", RECT{7, 270, 22, 8}),
        Edit(IDC_GROUP, RECT{31, 268, 34, 13}, WS_DISABLED),
        Label("Element", RECT{70, 270, 30, 8}),
        Edit(IDC_ELEMENT, RECT{101, 268, 34, 13}, WS_DISABLED),
        {IDC_DECIMAL_TO_HEX, ControlKind::CheckBox, "Decimal to Hex", BS_AUTOCHECKBOX | WS_TABSTOP | WS_DISABLED,
         RECT{139, 269, 70, 10}},
        Label("Value", RECT{213, 270, 20, 8}),
        Edit(IDC_VALUE, RECT{235, 268, 293, 13}),
        Button(IDC_NEW_ELEMENT, "New Element", RECT{7, 288, 60, 16}, WS_DISABLED),
        Button(IDC_ADD, "Add", RECT{72, 288, 50, 16}, WS_DISABLED),
        Button(IDC_ADD_ALL, "Add All", RECT{127, 288, 50, 16}, WS_DISABLED),
        Button(IDC_EDIT, "Edit", RECT{182, 288, 50, 16}, BS_DEFPUSHBUTTON | WS_DISABLED),
        Button(IDC_DELETE, "Delete", RECT{237, 288, 50, 16}, WS_DISABLED),
        Button(IDC_LOAD, "Load", RECT{313, 288, 50, 16}),
        Button(IDC_LOAD_FOLDER, "Load Folder", RECT{368, 288, 50, 16}),
        Button(IDC_SAVE_AS, "Save As..", RECT{423, 288, 50, 16}, WS_DISABLED),
        Button(IDC_SAVE_ALL, "Save All", RECT{478, 288, 50, 16}, WS_DISABLED),
        Label("# Files Loaded", RECT{7, 318, 50, 8}),
        Edit(IDC_FILES_LOADED, RECT{60, 316, 50, 13}, ES_READONLY),
        Edit(IDC_RESULT, RECT{120, 316, 80, 13}, ES_READONLY, true),
        Button(IDOK, "OK", RECT{423, 337, 50, 14}, WS_DISABLED, true),
        Button(IDCANCEL, "Close", RECT{478, 337, 50, 14}),
    };
    return dialog;
}

DialogTemplate AboutTemplate()
{
    return {IDD_ABOUTBOX,
            "About Morvel",
            170,
            62,
            {{IDC_STATIC, ControlKind::Static, "Morvel Version 1.0", 0, RECT{40, 10, 119, 8}},
             Button(IDOK, "OK", RECT{113, 41, 50, 14}, BS_DEFPUSHBUTTON)}};
}

} // namespace

void RegisterMorvelResources()
{
    // The constructor comes here for each main dialog made, but the templates are registered once;
    // a second thread calling at the same time waits until the first has finished.
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       platform::ui::RegisterDialogTemplate(MainDialogTemplate());
                       platform::ui::RegisterDialogTemplate(AboutTemplate());
                       platform::ui::RegisterString(IDS_ABOUTBOX, "&About Morvel...");
                   });
}

} // namespace morvel
