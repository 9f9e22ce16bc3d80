/*
 * Builds Vantor's dialogs, program icon and fixed strings in code and hands them to the platform's
 * resource registry under the ids of VantorIds.h. Small helpers make one control each, a template
 * function per dialog gathers them, and RegisterVantorResources registers the results, which has
 * to happen before a dialog is created from its id. Throughout, a control's RECT holds x, y, width
 * and height, not the right and bottom edges its field names suggest. The version text and the
 * build text that includes it also come from here.
 */
#include "importer/VantorResources.h"

#include <mutex>
#include <string>
#include <vector>

#include "importer/VantorIds.h"
#include "platform/ui/Resources.h"

namespace brelam::kova
{

namespace
{

using platform::ui::ControlKind;
using platform::ui::ControlTemplate;
using platform::ui::DialogTemplate;

// An auto check box flips its own tick on a click, so the dialog code has only to read the state
// with BM_GETCHECK or force it with BM_SETCHECK.
constexpr DWORD AutoCheck = BS_AUTOCHECKBOX | WS_TABSTOP;

// The default width of 130 fits the main dialog's columns at x 7, 145 and 283, leaving 8 units
// between them. A box with a neighbour inside its column needs its own width: "Enable" at 145 with
// width 40 ends at 185, just before the script button at 190, which the default would run across.
ControlTemplate Check(int id, const char* text, long x, long y, long width = 130)
{
    return {id, ControlKind::CheckBox, text, AutoCheck, RECT{x, y, width, 10}};
}

// The tab stop is added to whatever style the caller passes, so callers name just the extras, such
// as BS_DEFPUSHBUTTON or WS_DISABLED. Apply and Cancel of the web-API address pass hidden; the
// main dialog shows them once the address is edited or the mode layout asks for them.
ControlTemplate Button(int id, const char* text, RECT rect, DWORD style = 0, bool hidden = false)
{
    return {id, ControlKind::PushButton, text, style | WS_TABSTOP, rect, hidden};
}

// Unlike a button, a label gets no tab stop. The no-access text starts hidden because its area, y
// 40 to 150, lies over the option rows; ShowNoImportAccess hides those before it shows the text.
ControlTemplate Label(int id, const char* text, RECT rect, DWORD style = 0, bool hidden = false)
{
    return {id, ControlKind::Static, text, style, rect, hidden};
}

// The main dialog. The first unnamed static is the "Max Files" label: the no-access screen hides it by that rule.
DialogTemplate MainDialogTemplate()
{
    // Rows that use the full width run from x 7 to 413, which leaves a margin of 7 on both sides
    // of the 420 units.
    DialogTemplate dialog{IDD_VANTOR_DIALOG, "Vantor", 420, 318, {}};
    // Import and Exit have the ids 1 and 2, the values of IDOK and IDCANCEL, so the dialog's
    // standard Enter and Escape commands arrive as these two. The height of 60 given to the combos
    // includes the opened list, which is why it may reach past the rows below.
    dialog.controls = {
        Label(IDC_BUILD_TEXT, "", RECT{7, 4, 406, 10}, SS_CENTER),
        Button(IDC_SELECT, "Select Files/Folder or DICOMDIR to Import", RECT{7, 16, 200, 16}),
        Button(IDC_OPEN_FILE_LIST, "Open File List", RECT{212, 16, 98, 16}),
        Button(IDC_SAVE_FILE_LIST, "Save File List", RECT{315, 16, 98, 16}),
        Check(IDC_DO_NOT_COMPRESS, "Do Not Compress", 7, 38),
        Check(IDC_KOVA_DB_ONLY, "Kova DB Only", 145, 38),
        Check(IDC_ISOLATE_FAILS, "Isolate Fails", 283, 38),
        Check(IDC_ANONYMIZE, "Anonymize", 7, 50),
        Check(IDC_OVERWRITE, "Overwrite", 145, 50),
        Check(IDC_SAVE_BEFORE_ENCODE, "Save Before Encode", 283, 50),
        Check(IDC_MODIFY_DEMOGRAPHICS, "Modify Demographics", 7, 62),
        Check(IDC_SCRIPT_ENABLE, "Enable", 145, 62, 40),
        Button(IDC_DATA_EDIT_SCRIPT, "Data Edit Script", RECT{190, 60, 80, 14}),
        Label(IDC_STATIC, "Max Files", RECT{7, 80, 40, 10}),
        {IDC_MAX_FILES, ControlKind::Edit, "", ES_AUTOHSCROLL | WS_TABSTOP, RECT{50, 78, 60, 13}},
        Label(IDC_MAX_SIZE_LABEL, "Max Size", RECT{145, 80, 40, 10}),
        {IDC_MAX_SIZE, ControlKind::Edit, "", ES_AUTOHSCROLL | WS_TABSTOP, RECT{190, 78, 60, 13}},
        Check(IDC_STRYKER_PRODUCTION, "Stryker Production Mode", 7, 96),
        Check(IDC_STRYKER_OP_DATA, "Stryker OP DATA Mode", 145, 96),
        Check(IDC_STRYKER_ZIP_ARCHIVE, "Stryker ZIP Archive Mode", 283, 96),
        Check(IDC_STRYKER_IMAGE_FIXES, "Stryker Image Fixes", 7, 108),
        Check(IDC_SCIMAGE, "SCImage Mode", 145, 108),
        Check(IDC_FUJI_SYNAPSIS, "Fuji Synapsis Mode", 283, 108),
        Label(IDC_IMPORT_METHOD_LABEL, "Import Method", RECT{7, 126, 56, 10}),
        {IDC_IMPORT_METHOD, ControlKind::ComboBox, "", CBS_DROPDOWNLIST | CBS_SORT | WS_TABSTOP, RECT{64, 124, 76, 60}},
        Label(IDC_WEBAPI_ADDRESS_LABEL, "VUX Api Uri", RECT{145, 126, 42, 10}),
        {IDC_WEBAPI_ADDRESS, ControlKind::Edit, "", ES_AUTOHSCROLL | WS_TABSTOP, RECT{190, 124, 128, 13}},
        Button(IDC_APPLY_WEBAPI, "Apply", RECT{322, 123, 44, 14}, 0, true),
        Button(IDC_CANCEL_WEBAPI, "Cancel", RECT{369, 123, 44, 14}, 0, true),
        Label(IDC_AE_TITLES_LABEL, "VUX AETitles", RECT{7, 142, 56, 10}),
        {IDC_AE_TITLES, ControlKind::ComboBox, "", CBS_DROPDOWNLIST | CBS_SORT | WS_TABSTOP, RECT{64, 140, 176, 60}},
        Check(IDC_VUX_DB_ONLY, "VUX DB Only", 250, 142, 80),
        Label(IDC_STATUS, "", RECT{7, 164, 406, 10}, SS_CENTER),
        {IDC_PROGRESS, ControlKind::Progress, "", 0, RECT{7, 176, 406, 10}},
        {IDC_FILE_LIST, ControlKind::ListBox, "", WS_TABSTOP, RECT{7, 190, 406, 102}},
        Button(IDC_IMPORT, "Import", RECT{7, 297, 76, 16}, BS_DEFPUSHBUTTON),
        Button(IDC_STOP, "Stop", RECT{88, 297, 76, 16}, WS_DISABLED),
        Button(IDC_CLEAR_IMPORT_LIST, "Clear Import List", RECT{169, 297, 76, 16}),
        Button(IDC_CLEAR_ERROR_LIST, "Clear Error List", RECT{250, 297, 76, 16}),
        Button(IDC_EXIT, "Exit", RECT{337, 297, 76, 16}),
        Label(IDC_NO_ACCESS, "", RECT{7, 40, 406, 110}, SS_CENTER, true),
    };
    return dialog;
}

// A static with SS_ICON takes the icon's resource id as its text, here "128", so it must stay the
// id under which RegisterVantorResources registers the icon. Label 1101 starts empty and is sized
// for the build text.
DialogTemplate AboutTemplate()
{
    // The build text ("Release Build: 2.4.5.215, Apr 16 2024 10:57:04") needs the width of about 48 characters.
    return {IDD_ABOUTBOX,
            "About Vantor",
            260,
            62,
            {{IDC_STATIC, ControlKind::Static, std::to_string(IDR_MAINFRAME), SS_ICON, RECT{10, 10, 21, 20}},
             Label(1100, "Vantor Version 1.0", RECT{40, 10, 210, 10}),
             Label(1101, "", RECT{40, 24, 210, 10}),
             Button(IDOK, "OK", RECT{200, 41, 50, 14}, BS_DEFPUSHBUTTON)}};
}

// The program icon (IDR_MAINFRAME): a blue disc with a white V, 32 x 32.
std::vector<std::string> ProgramIconXpm()
{
    // XPM data: the first string gives width, height, number of colours and characters per pixel,
    // the next four define the colours, and the remaining 32 are the rows. Each row must keep
    // exactly 32 characters, and a further colour needs both its own line and a higher count in
    // the first string.
    return {"32 32 4 1",
            "  c None",
            "o c #123A6B",
            "X c #1F5FA8",
            ". c #FFFFFF",
            "                                ",
            "           oooooooooo           ",
            "        ooooXXXXXXXXoooo        ",
            "       ooXXXXXXXXXXXXXXoo       ",
            "      ooXXXXXXXXXXXXXXXXoo      ",
            "     oXXXXXXXXXXXXXXXXXXXXo     ",
            "    oXXXXXXXXXXXXXXXXXXXXXXo    ",
            "   ooXXX...XXXXXXXXXX...XXXoo   ",
            "  ooXXXX....XXXXXXXX....XXXXoo  ",
            "  oXXXXX....XXXXXXXX....XXXXXo  ",
            "  oXXXXX.....XXXXXX.....XXXXXo  ",
            " ooXXXXXX....XXXXXX....XXXXXXoo ",
            " oXXXXXXX....XXXXXX....XXXXXXXo ",
            " oXXXXXXX.....XXXX.....XXXXXXXo ",
            " oXXXXXXXX....XXXX....XXXXXXXXo ",
            " oXXXXXXXX.....XX.....XXXXXXXXo ",
            " oXXXXXXXXX....XX....XXXXXXXXXo ",
            " oXXXXXXXXX..........XXXXXXXXXo ",
            " oXXXXXXXXXX........XXXXXXXXXXo ",
            " oXXXXXXXXXX........XXXXXXXXXXo ",
            " ooXXXXXXXXXX......XXXXXXXXXXoo ",
            "  oXXXXXXXXXX......XXXXXXXXXXo  ",
            "  oXXXXXXXXXX......XXXXXXXXXXo  ",
            "  ooXXXXXXXXXX....XXXXXXXXXXoo  ",
            "   ooXXXXXXXXX....XXXXXXXXXoo   ",
            "    oXXXXXXXXXXXXXXXXXXXXXXo    ",
            "     oXXXXXXXXXXXXXXXXXXXXo     ",
            "      ooXXXXXXXXXXXXXXXXoo      ",
            "       ooXXXXXXXXXXXXXXoo       ",
            "        ooooXXXXXXXXoooo        ",
            "           oooooooooo           ",
            "                                "};
}

// The tree on the left chooses what the upper list shows, and the lower list gathers the files to
// import. LBS_SORT orders that lower list by text, so an entry's position says nothing about when
// it was added.
DialogTemplate DicomDirLoaderTemplate()
{
    return {IDD_DICOMDIR_LOADER,
            "DICOMDIR",
            420,
            260,
            {Label(IDC_STATIC, "Patients, studies and series", RECT{7, 4, 200, 10}),
             {IDC_DD_TREE, ControlKind::Tree, "", WS_TABSTOP, RECT{7, 16, 200, 214}},
             Label(1100, "Files of the selection", RECT{213, 4, 200, 10}),
             {IDC_DD_CURRENT_FILES, ControlKind::ListBox, "", 0, RECT{213, 16, 200, 90}},
             Button(IDC_DD_ADD_TO_LIST, "Add to List", RECT{213, 110, 80, 14}),
             Button(IDC_DD_ADD_ENTIRE, "Add Entire DicomDir", RECT{298, 110, 115, 14}),
             Label(1101, "Files to import", RECT{213, 128, 200, 10}),
             {IDC_DD_CHOSEN_FILES, ControlKind::ListBox, "", LBS_SORT, RECT{213, 140, 200, 90}},
             Button(IDC_DD_CLEAR, "Clear", RECT{213, 236, 60, 16}),
             Button(IDOK, "OK", RECT{298, 236, 55, 16}, BS_DEFPUSHBUTTON),
             Button(IDCANCEL, "Cancel", RECT{358, 236, 55, 16})}};
}

// ES_AUTOHSCROLL lets a text grow longer than the visible box; the style argument adds to the two
// fixed flags and cannot remove them.
ControlTemplate Edit(int id, RECT rect, DWORD style = 0)
{
    return {id, ControlKind::Edit, "", ES_AUTOHSCROLL | WS_TABSTOP | style, rect};
}

// One side of the demographics dialog: a group box ("Current Info" or "New Info") with four labelled edits.
void AddDemographicsSide(std::vector<ControlTemplate>& controls, const char* caption, RECT group, const int (&ids)[4],
                         DWORD editStyle)
{
    // The group's right field is its width, as in the other rectangles here.
    controls.push_back({IDC_STATIC, ControlKind::GroupBox, caption, 0, group});
    // Labels, rows and the caller's ids are matched by index, so ids must come in the order Id,
    // Name, DOB, Institution.
    const char* const labels[] = {"Id:", "Name:", "DOB:", "Institution:"};
    // These are y positions in the dialog, not offsets from the group's top, so moving a group
    // down means changing them too. The wider steps after Name and DOB leave room for the format
    // hints: the Name edit covers 32 to 45, its hint 45 to 53, and DOB starts at 56.
    const long rows[] = {16, 32, 56, 80};
    for (int i = 0; i < 4; ++i)
    {
        // Two units lower than the edit, so that the 10-unit label sits roughly level with the
        // text in the 13-unit box.
        controls.push_back(Label(IDC_STATIC, labels[i], RECT{group.left + 6, rows[i] + 2, 40, 10}));
        // Subtracting 54 takes off the 48 units before the edit and leaves 6 at the right. For
        // "Current Info", 190 - 54 gives a width of 136, from x 55 to 191 in a group that ends at
        // 197.
        controls.push_back(Edit(ids[i], RECT{group.left + 48, rows[i], group.right - 54, 13}, editStyle));
    }
}

DialogTemplate DemographicsTemplate()
{
    DialogTemplate dialog{IDD_DEMOGRAPHICS_EDIT, "Modify/Confirm Demographics", 440, 262, {}};
    // A reference, so that the controls pushed below land in the dialog that is returned; a copy
    // would leave it empty.
    auto& controls = dialog.controls;
    // ES_READONLY keeps the current values selectable for copying but not editable.
    AddDemographicsSide(
        controls, "Current Info", RECT{7, 4, 190, 98},
        {IDC_DEMO_CURRENT_ID, IDC_DEMO_CURRENT_NAME, IDC_DEMO_CURRENT_DOB, IDC_DEMO_CURRENT_INSTITUTION}, ES_READONLY);
    AddDemographicsSide(controls, "New Info", RECT{203, 4, 230, 98},
                        {IDC_DEMO_NEW_ID, IDC_DEMO_NEW_NAME, IDC_DEMO_NEW_DOB, IDC_DEMO_NEW_INSTITUTION}, 0);
    // The hints start at x 209 and end at 427, the right edge of the "New Info" edits.
    controls.push_back(Label(IDC_STATIC, "Format: Lastname^Firstname^MI^Prefix^Sufix", RECT{209, 45, 218, 8}));
    controls.push_back(Label(IDC_STATIC, "Format: YYYMMDD (no slashes or dashes)", RECT{209, 69, 218, 8}));
    controls.push_back({IDC_STATIC, ControlKind::GroupBox, "DB Query", 0, RECT{7, 106, 426, 112}});
    // LVS_SHOWSELALWAYS keeps the chosen row marked when the focus moves on, for example to one of
    // the edits above.
    controls.push_back({IDC_DEMO_QUERY_LIST, ControlKind::ListView, "", LVS_REPORT | LVS_SHOWSELALWAYS | WS_TABSTOP,
                        RECT{13, 118, 350, 94}});
    controls.push_back(Button(IDC_DEMO_QUERY_DB, "QUERYDB", RECT{369, 118, 58, 14}));
    controls.push_back(Label(IDC_DEMO_EARLIER_ANSWER, "", RECT{7, 223, 426, 10}));
    // Four buttons of 99 units at steps of 109 fill the width from 7 to 433. MODIFY has the id 1,
    // the value of IDOK.
    controls.push_back(Button(IDC_DEMO_MODIFY, "MODIFY", RECT{7, 240, 99, 16}, BS_DEFPUSHBUTTON));
    controls.push_back(Button(IDC_DEMO_USE_CURRENT, "USE CURRENT", RECT{116, 240, 99, 16}));
    // Its id 2 is the value of IDCANCEL, which a Win32 dialog also sends for Escape; renumbering
    // it would change what that key does.
    controls.push_back(Button(IDC_DEMO_CANCEL_IMPORT, "CANCEL IMPORT", RECT{225, 240, 99, 16}));
    controls.push_back(Button(IDC_DEMO_CANCEL_ALL, "CANCEL ALL IMPORTS", RECT{334, 240, 99, 16}));
    return dialog;
}

// In a multi-line edit ES_AUTOHSCROLL, which Edit adds, turns word wrap off: a long script line
// scrolls sideways and stays one line on the screen.
DialogTemplate DesScriptTemplate()
{
    return {IDD_DES_SCRIPT,
            "Dicom Edit Script",
            320,
            220,
            {Edit(IDC_DES_SCRIPT, RECT{7, 7, 306, 184}, ES_MULTILINE),
             Button(IDC_DES_TEST, "Test", RECT{7, 198, 60, 16}),
             Button(IDOK, "OK", RECT{188, 198, 60, 16}, BS_DEFPUSHBUTTON),
             Button(IDCANCEL, "Cancel", RECT{253, 198, 60, 16})}};
}

// LBS_EXTENDEDSEL allows several entries to be picked at once with Shift and Ctrl. The folder
// label starts empty.
DialogTemplate SelectDialogTemplate()
{
    return {IDD_SELECT_DIALOG,
            "Select Files/Folder or DICOMDIR to Import",
            320,
            240,
            {Label(IDC_SEL_FOLDER, "", RECT{7, 7, 200, 10}),
             Button(IDC_SEL_UP, "Up", RECT{212, 4, 48, 14}),
             Button(IDC_SEL_DRIVES, "Drives", RECT{265, 4, 48, 14}),
             {IDC_SEL_ITEMS, ControlKind::ListBox, "", LBS_EXTENDEDSEL | WS_TABSTOP, RECT{7, 22, 306, 190}},
             Button(IDOK, "Select", RECT{208, 218, 50, 16}, BS_DEFPUSHBUTTON),
             Button(IDCANCEL, "Cancel", RECT{263, 218, 50, 16})}};
}

} // namespace

// Points to a string literal, so the result stays valid for the whole run and must not be freed.
const char* VantorVersion()
{
    return "2.4.5.215";
}

std::string VantorBuildText()
{
    // Starting with a std::string makes each + a concatenation. __DATE__ and __TIME__ are fixed
    // when this source is compiled, so a build that changes other sources alone keeps the earlier
    // time.
    return std::string("Release Build: ") + VantorVersion() + ", " + __DATE__ + " " + __TIME__;
}

void RegisterVantorResources()
{
    // Repeated calls do nothing, and a caller that arrives during the first one waits until it has
    // finished. Should the registration throw, the flag stays unset and the next call runs it
    // again from the beginning.
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       platform::ui::RegisterDialogTemplate(MainDialogTemplate());
                       platform::ui::RegisterDialogTemplate(AboutTemplate());
                       // The same id that the About dialog's icon control carries as text.
                       platform::ui::RegisterIcon(IDR_MAINFRAME, ProgramIconXpm());
                       platform::ui::RegisterDialogTemplate(DicomDirLoaderTemplate());
                       platform::ui::RegisterDialogTemplate(SelectDialogTemplate());
                       platform::ui::RegisterDialogTemplate(DemographicsTemplate());
                       platform::ui::RegisterDialogTemplate(DesScriptTemplate());
                       // The ampersand makes the A the item's keyboard mnemonic and is not itself
                       // displayed in a menu.
                       platform::ui::RegisterString(IDS_ABOUTBOX, "&About Vantor...");
                       platform::ui::RegisterString(IDP_SOCKETS_INIT_FAILED, "Windows sockets initialization failed.");
                   });
}

} // namespace brelam::kova
