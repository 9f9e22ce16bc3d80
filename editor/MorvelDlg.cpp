/*
 * Runs the main dialog around one shared vector, loadedFiles: a load fills it on a worker thread,
 * RefreshList shows the first file's elements, and the selection handlers turn a list row back
 * into a tag. The group, element and row recorded by SelectRowTag are what the editing methods act
 * on later. RefreshList leaves the list alone when nothing is loaded, so the load handlers empty
 * it themselves first. The command line's files load during initialisation, and the message about
 * unreadable ones waits for a posted message.
 */
#include "editor/MorvelDlg.h"

#include <atomic>
#include <filesystem>
#include <utility>

#include <boost/thread/thread.hpp>

#include "editor/ElementRows.h"
#include "editor/FolderDialog.h"
#include "editor/FolderScan.h"
#include "editor/MorvelIds.h"
#include "editor/MorvelResources.h"
#include "editor/MorvelShown.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/UiThread.h"

namespace morvel
{
namespace
{

// An entry's position in the table is its sub-item index, so the table must keep the order of the
// ElementColumn values.
struct Column
{
    const char* caption;
    int width;
};

// In sub-item order; the list shows them in the order ColumnDisplayOrder gives.
constexpr Column Columns[] = {{"Value", 280}, {"Tag", 90}, {"Description", 220}, {"VR", 40}, {"VM", 30}, {"Size", 45}};
// Sub-item indices from left to right. A list view edits only sub-item 0 in place, so Value has to
// keep index 0 and reaches the right end through this order alone.
constexpr int ColumnDisplayOrder[] = {ColumnTag, ColumnDescription, ColumnVr, ColumnVm, ColumnSize, ColumnValue};

class CAboutDlg : public CDialog
{
public:
    explicit CAboutDlg(CWnd* parent) : CDialog(IDD_ABOUTBOX, parent) {}
};

// Posted by OnInitDialog to the dialog itself and handled by OnShown.
constexpr UINT WM_APP_SHOWN = WM_APP + 1;

// What the message about paths that were not loaded says: folders given where files are taken, files that do not
// exist, and files that are not DICOM or damaged.
std::string UnloadedPathsText(const std::vector<std::string>& paths)
{
    std::vector<std::string> folders, missing, damaged;
    for (const std::string& path : paths)
    {
        // With an error_code the status call does not throw; a path whose status cannot be
        // determined falls through to the damaged group.
        std::error_code error;
        const auto status = std::filesystem::status(path, error);
        if (std::filesystem::is_directory(status))
            folders.push_back(path);
        else if (status.type() == std::filesystem::file_type::not_found)
            missing.push_back(path);
        else
            damaged.push_back(path);
    }
    std::string text;
    // Puts a blank line between sections but none before the first.
    auto add = [&text](const std::string& part) { text += (text.empty() ? "" : "\n\n") + part; };
    // Picks the wording by number: for missing files, 1 gives "1 file does" and 3 gives "3 files
    // do".
    auto count = [](std::size_t n, const char* one, const char* several)
    { return std::to_string(n) + (n == 1 ? one : several); };
    if (!folders.empty())
        add(count(folders.size(), " path is a folder, not a file, and was", " paths are folders, not files, and were") +
            " not loaded (a folder loads with Load Folder):" + ListedPaths(folders));
    if (!missing.empty())
        add(count(missing.size(), " file does", " files do") + " not exist:" + ListedPaths(missing));
    if (!damaged.empty())
        add(count(damaged.size(), " file is", " files are") +
            " not DICOM or damaged and not loaded:" + ListedPaths(damaged));
    return text;
}

} // namespace

// Optional hook that receives the dialog's window handle; it may be empty, so OnShown tests it
// before the call.
std::function<void(HWND)> MainDialogShown;

// Each path brings its own leading newline, so the result can directly follow a heading. With the
// limit at 20, 23 paths give 20 lines and then "... and 3 more".
std::string ListedPaths(const std::vector<std::string>& paths, std::size_t limit)
{
    std::string text;
    for (std::size_t i = 0; i < paths.size() && i < limit; ++i)
        text += "\n" + paths[i];
    if (paths.size() > limit)
        text += "\n... and " + std::to_string(paths.size() - limit) + " more";
    return text;
}

// The comma expression registers the dialog templates before the base class receives the template
// id; a call in the constructor's body would come too late for that.
CMorvelDlg::CMorvelDlg(std::vector<std::string> arguments, CWnd* parent)
    : CDialog((RegisterMorvelResources(), UINT(IDD_MORVEL_DIALOG)), parent), m_arguments(std::move(arguments))
{
    m_hIcon = LoadIcon(IDR_MAINFRAME);
    MapMessage(WM_SYSCOMMAND, &CMorvelDlg::OnSysCommand);
    MapMessage(WM_APP_SHOWN, &CMorvelDlg::OnShown);
    MapCommand(BN_CLICKED, IDC_LOAD, &CMorvelDlg::OnLoad);
    MapCommand(BN_CLICKED, IDC_SAVE_AS, &CMorvelDlg::OnSaveAs);
    MapMessage(WM_VSCROLL, &CMorvelDlg::OnVScroll);
    MapNotify(LVN_ENDLABELEDIT, IDC_ELEMENT_LIST, &CMorvelDlg::OnEndLabelEdit);
    MapCommand(BN_CLICKED, IDC_SAVE_ALL, &CMorvelDlg::OnSaveAll);
    MapCommand(BN_CLICKED, IDC_ADD, &CMorvelDlg::OnAdd);
    MapCommand(BN_CLICKED, IDC_ADD_ALL, &CMorvelDlg::OnAddAll);
    MapCommand(EN_KILLFOCUS, IDC_ELEMENT, &CMorvelDlg::OnElementKillFocus);
    MapCommand(EN_KILLFOCUS, IDC_GROUP, &CMorvelDlg::OnGroupKillFocus);
    MapCommand(BN_CLICKED, IDC_DECIMAL_TO_HEX, &CMorvelDlg::OnDecimalToHex);
    MapCommand(BN_CLICKED, IDC_NEW_ELEMENT, &CMorvelDlg::OnNewElement);
    MapNotify(NM_DBLCLK, IDC_ELEMENT_LIST, &CMorvelDlg::OnListDoubleClick);
    MapCommand(BN_CLICKED, IDC_EDIT, &CMorvelDlg::OnEdit);
    MapNotify(LVN_ITEMCHANGING, IDC_ELEMENT_LIST, &CMorvelDlg::OnListItemChanging);
    MapCommand(BN_CLICKED, IDC_LOAD_FOLDER, &CMorvelDlg::OnLoadFolder);
    MapCommand(BN_CLICKED, IDC_DELETE, &CMorvelDlg::OnDelete);
}

CMorvelDlg::~CMorvelDlg() = default;

// Ties m_list to the list control. OnInitDialog depends on this as soon as its base class call
// returns, since it then sets styles and inserts columns through m_list.
void CMorvelDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_ELEMENT_LIST, m_list);
}

BOOL CMorvelDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    AppendAboutItem(*this, IDS_ABOUTBOX, IDM_ABOUTBOX);
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    m_list.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | 0x200);
    // The columns must exist before LoadFiles below fills in the sub-items of each row.
    for (int column = 0; column < static_cast<int>(std::size(Columns)); ++column)
        m_list.InsertColumn(column, Columns[column].caption, LVCFMT_LEFT, Columns[column].width, column);
    m_list.SetColumnOrderArray(static_cast<int>(std::size(ColumnDisplayOrder)), ColumnDisplayOrder);

    LoadFiles(m_arguments);
    // Posted rather than sent, so that it is handled after this method has returned.
    PostMessage(WM_APP_SHOWN);
    return TRUE;
}

void CMorvelDlg::LoadFiles(const std::vector<std::string>& arguments)
{
    // Named once the window is up (OnShown), so the message stands over the dialog it concerns.
    if (arguments.size() > 1)
        m_unreadableAtStart = ReadFiles(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    RefreshList();
    UpdateAfterLoad(true);
}

// The reader thread works on loadedFiles and on locals captured by reference, so this method must
// not return, or touch them, before the join is over. JoinPumping has to keep serving messages
// meanwhile: the progress callback uses SendMessage, which blocks the reader until the UI thread
// answers.
std::vector<std::string> CMorvelDlg::ReadFiles(const std::vector<std::string>& paths)
{
    std::vector<std::string> unreadable;
    CWnd* counter = GetDlgItem(IDC_FILES_LOADED);
    HWND counterWindow = counter ? counter->m_hWnd : nullptr;
    // Holds the last hundred shown. At 199 files the quotient is 1, equal to this value, so
    // nothing is sent; at 200 it is 2 and the counter moves on. If there are exactly 200 paths,
    // that last update is skipped.
    std::atomic<std::size_t> shown{0};
    auto progress = [&](std::size_t done)
    {
        // A sent request, served by the UI thread while it waits for the reader; every 100 files is plenty.
        // The last count is left to the end of the load, which shows how many files were loaded.
        if (counterWindow && done < paths.size() && done / 100 > shown.load())
        {
            shown = done / 100;
            ::SendMessage(counterWindow, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(std::to_string(done).c_str()));
        }
    };
    boost::thread reader([&] { ReadLoadedFiles(paths, loadedFiles, unreadable, progress); });
    platform::ui::JoinPumping(reader);
    return unreadable;
}

void CMorvelDlg::ShowUnreadableFiles(const std::vector<std::string>& paths)
{
    if (!paths.empty())
        MessageBox(UnloadedPathsText(paths).c_str(), "Morvel", MB_OK | MB_ICONWARNING);
}

// Enables the buttons first and then takes back what needs at least two files. Add All is only
// ever disabled here; OnNewElement is what enables it. With enableDelete false, Delete keeps the
// state it had.
void CMorvelDlg::UpdateAfterLoad(bool enableDelete)
{
    SetDlgItemText(IDC_FILES_LOADED, std::to_string(loadedFiles.size()).c_str());
    for (int id : {IDC_NEW_ELEMENT, IDC_EDIT, IDC_SAVE_AS, IDC_SAVE_ALL})
        GetDlgItem(id)->EnableWindow(TRUE);
    if (loadedFiles.size() < 2)
    {
        GetDlgItem(IDC_SAVE_ALL)->EnableWindow(FALSE);
        GetDlgItem(IDC_ADD_ALL)->EnableWindow(FALSE);
    }
    if (enableDelete)
        GetDlgItem(IDC_DELETE)->EnableWindow(TRUE);
    RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
}

void CMorvelDlg::OnLoad()
{
    CheckDlgButton(IDC_LOAD, 0);
    ClearFiles();
    CFileDialog dialog(TRUE, nullptr, nullptr,
                       OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_ENABLESIZING,
                       nullptr, this);
    if (dialog.DoModal() == IDOK)
    {
        // RefreshList returns early when no file could be read, so without this the rows of the
        // previous files would stay on screen.
        m_list.DeleteAllItems();
        const auto unreadable = ReadFiles(dialog.GetPathNames());
        RefreshList();
        ShowUnreadableFiles(unreadable);
    }
    UpdateAfterLoad(false);
    CheckDlgButton(IDC_LOAD, 1);
}

void CMorvelDlg::OnLoadFolder()
{
    CheckDlgButton(IDC_LOAD_FOLDER, 0);
    CFolderDialog dialog("", nullptr, this, BIF_RETURNONLYFSDIRS);
    if (dialog.DoModal() == IDOK)
    {
        rootFolder = dialog.m_szPath;
        // Taken at the moment of loading; BackUpRootFolder compares it with the folder found at
        // the same path when saving.
        m_rootFolderId = FolderIdOf(rootFolder);
        ClearFiles();
        m_list.DeleteAllItems();
        const auto unreadable = ReadFiles(ScanFolder(rootFolder));
        RefreshList();
        ShowUnreadableFiles(unreadable);
    }
    UpdateAfterLoad(false);
    CheckDlgButton(IDC_LOAD_FOLDER, 1);
}

void CMorvelDlg::ClearFiles()
{
    while (!loadedFiles.empty())
        loadedFiles.pop_back();
}

// Takes components off the end of the path: /data/P1/S2/R3/i.dcm gives IMAGE i.dcm, SERIES R3,
// STDY S2, PID P1 and Root Path /data. A shorter path such as R3/i.dcm fills IMAGE and SERIES and
// blanks the remaining fields, so nothing of an earlier path is left.
void CMorvelDlg::SplitPathIntoFields(const std::string& path)
{
    std::string rest = path;
    for (int id : {IDC_IMAGE, IDC_SERIES, IDC_STDY, IDC_PID})
    {
        const auto slash = rest.rfind('/');
        if (slash == std::string::npos)
        {
            SetDlgItemText(id, rest.c_str());
            rest.clear();
            continue;
        }
        SetDlgItemText(id, rest.substr(slash + 1).c_str());
        rest.erase(slash);
    }
    SetDlgItemText(IDC_ROOT_PATH, rest.c_str());
}

void CMorvelDlg::RefreshList()
{
    if (loadedFiles.empty())
        return;
    m_list.DeleteAllItems();
    const LoadedFile& first = *loadedFiles.front();
    SplitPathIntoFields(first.path);
    int row = 0;
    // Row numbers follow the order of ElementRows, and the editing methods compare them with
    // MetaRowCount, so rows must not be sorted or left out here.
    for (const ElementRow& cells : ElementRows(first.meta, first.list))
    {
        m_list.InsertItem(row, cells.value.c_str());
        m_list.SetItemText(row, ColumnTag, cells.tag.c_str());
        m_list.SetItemText(row, ColumnDescription, cells.description.c_str());
        m_list.SetItemText(row, ColumnVr, cells.vr.c_str());
        m_list.SetItemText(row, ColumnVm, cells.vm.c_str());
        m_list.SetItemText(row, ColumnSize, cells.size.c_str());
        ++row;
    }
}

// Reads the tag back from the row's text. Group, element and row change together, and only after
// the text has parsed; on false the earlier selection stays. List notifications can carry row -1
// when they concern no single item.
bool CMorvelDlg::SelectRowTag(int row)
{
    std::uint16_t group = 0, element = 0;
    if (row < 0 || !ParseTagText(m_list.GetItemText(row, ColumnTag), group, element))
        return false;
    selectedGroup = group;
    selectedElement = element;
    selectedRow = row;
    return true;
}

// Copies the row's tag and value into the edit fields. The result 0 lets the list go ahead with
// the change.
void CMorvelDlg::OnListItemChanging(NMHDR* header, LRESULT* result)
{
    *result = 0;
    const int row = reinterpret_cast<NMLISTVIEW*>(header)->iItem;
    if (!SelectRowTag(row))
        return;
    // A 16-bit number takes at most four hex digits, so 0x10 becomes "0010" and fits with its
    // terminator.
    char text[8];
    std::snprintf(text, sizeof text, "%04x", selectedGroup);
    SetDlgItemText(IDC_GROUP, text);
    std::snprintf(text, sizeof text, "%04x", selectedElement);
    SetDlgItemText(IDC_ELEMENT, text);
    SetDlgItemText(IDC_VALUE, m_list.GetItemText(row, ColumnValue).c_str());
}

void CMorvelDlg::OnListDoubleClick(NMHDR*, LRESULT* result)
{
    *result = 0;
    GetDlgItem(IDC_VALUE)->SetFocus();
}

void CMorvelDlg::OnShown()
{
    // The dialog is up before the message about it: whoever waits for the dialog does not wait on the message.
    if (MainDialogShown)
        MainDialogShown(m_hWnd);
    // Taking the paths out leaves the member empty, so the message appears once even if
    // WM_APP_SHOWN arrives again.
    ShowUnreadableFiles(std::exchange(m_unreadableAtStart, {}));
}

void CMorvelDlg::OnVScroll()
{
    Invalidate(TRUE);
}

void CMorvelDlg::OnSysCommand(UINT command, LPARAM)
{
    // The system uses the low four bits of a system command itself, so they are masked off before
    // comparing: 0x0012 becomes 0x0010, which is IDM_ABOUTBOX.
    if ((command & 0xFFF0) == IDM_ABOUTBOX)
    {
        CAboutDlg about(this);
        about.DoModal();
        return;
    }
    if ((command & 0xFFF0) == SC_CLOSE)
        SendMessage(WM_CLOSE);
}

} // namespace morvel
