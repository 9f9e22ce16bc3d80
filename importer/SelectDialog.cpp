/*
 * Runs the picker as a small browser with two views, a folder's entries or the list of drives.
 * ShowFolder and ShowDrives each rebuild m_entries, and Fill then redraws the list box from it, so
 * a row number is also an index into m_entries. The handlers rely on that match to turn a
 * selection into paths. The result leaves through PickedPaths and SelectedFolder, which are not
 * members of the class, and OnInitDialog clears PickedPaths before anything is shown.
 */
#include "importer/SelectDialog.h"

#include <algorithm>
#include <filesystem>

#include <sys/stat.h>

#include "importer/VantorGlobals.h"
#include "importer/VantorIds.h"
#include "importer/VantorResources.h"
#include "platform/os/DirectoryReader.h"
#include "platform/os/Drives.h"

namespace brelam::kova
{

namespace
{

bool IsFolder(const std::string& path)
{
    // stat follows symbolic links, so a link to a folder counts as a folder; a path that cannot be
    // read counts as none.
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string WithSlash(const std::string& folder)
{
    return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

// Trailing slashes are dropped first, otherwise the parent of "/data/cd/" would come out as
// "/data/cd" instead of "/data". A folder directly below the root, such as "/data", gives "/".
std::string ParentOf(const std::string& folder)
{
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::vector<CSelectDialog::Entry> ListFolderEntries(const std::string& folder)
{
    std::vector<CSelectDialog::Entry> entries;
    const std::string base = WithSlash(folder);
    try
    {
        platform::os::DirectoryReader reader(folder);
        while (auto item = reader.Next())
            if (item->name[0] != '.')
                entries.push_back({base + item->name, item->isDirectory});
    }
    catch (const std::filesystem::filesystem_error&)
    {
        return entries; // an unreadable folder shows empty
    }
    // Names compare byte by byte, so "Zoo" comes before "apple" within its group.
    std::sort(entries.begin(), entries.end(),
              [](const CSelectDialog::Entry& a, const CSelectDialog::Entry& b)
              { return a.folder != b.folder ? a.folder : a.path < b.path; });
    return entries;
}

std::vector<std::string> ListDriveRoots()
{
    return platform::os::FindBrowsableMountPoints();
}

// The comma expression registers the resources before the base class is given the dialog's number.
CSelectDialog::CSelectDialog(BOOL, const char*, const char*, DWORD flags, const char*, CWnd* parent)
    : CDialog((RegisterVantorResources(), UINT(IDD_SELECT_DIALOG)), parent)
{
    m_ofn.Flags = flags | OFN_EXPLORER | OFN_HIDEREADONLY;
    MapCommand(BN_CLICKED, IDC_SEL_UP, &CSelectDialog::OnUp);
    MapCommand(BN_CLICKED, IDC_SEL_DRIVES, &CSelectDialog::ShowDrives);
    MapCommand(LBN_DBLCLK, IDC_SEL_ITEMS, &CSelectDialog::OnItemDoubleClick);
}

BOOL CSelectDialog::OnInitDialog()
{
    CDialog::OnInitDialog();
    // Attached before the first ShowFolder, because Fill writes to m_list.
    m_list.Attach(GetDlgItem(IDC_SEL_ITEMS)->m_hWnd);
    PickedPaths.clear();
    const std::string& initial = m_ofn.lpstrInitialDir;
    if (!initial.empty() && IsFolder(initial))
        ShowFolder(initial);
    else if (const char* home = std::getenv("HOME"); home && IsFolder(home))
        ShowFolder(home);
    else
        ShowFolder("/");
    CenterWindow();
    return TRUE;
}

void CSelectDialog::ShowFolder(const std::string& folder)
{
    m_drivesShown = false;
    SelectedFolder = folder;
    m_entries = ListFolderEntries(folder);
    SetDlgItemText(IDC_SEL_FOLDER, folder.c_str());
    Fill();
}

// SelectedFolder keeps the last folder here, so m_drivesShown must be tested before it is used.
void CSelectDialog::ShowDrives()
{
    m_drivesShown = true;
    m_entries.clear();
    for (const auto& root : ListDriveRoots())
        m_entries.push_back({root, true});
    SetDlgItemText(IDC_SEL_FOLDER, "Drives");
    Fill();
}

void CSelectDialog::Fill()
{
    // Rows go in exactly in m_entries order; sorting or skipping one here would make a pick return
    // another entry's path.
    m_list.ResetContent();
    for (const auto& entry : m_entries)
    {
        // The text is for the eye only; a pick returns the entry's path.
        const std::string text = m_drivesShown ? entry.path : NameOf(entry.path) + (entry.folder ? "/" : "");
        m_list.AddString(text.c_str());
    }
}

void CSelectDialog::OnUp()
{
    if (m_drivesShown)
        return;
    // The drive list sits above the root: from "/data" this goes to "/", and from "/" to the
    // drives.
    if (SelectedFolder == "/")
        ShowDrives();
    else
        ShowFolder(ParentOf(SelectedFolder));
}

void CSelectDialog::OnItemDoubleClick()
{
    const int index = m_list.GetCurSel();
    if (index < 0 || index >= static_cast<int>(m_entries.size()))
        return;
    // A copy, not a reference: ShowFolder replaces m_entries while the entry's path is still in
    // use.
    const Entry entry = m_entries[static_cast<std::size_t>(index)];
    if (entry.folder)
    {
        ShowFolder(entry.path);
        return;
    }
    PickedPaths = {entry.path};
    EndDialog(IDOK);
}

void CSelectDialog::OnOK()
{
    PickedPaths.clear();
    const std::vector<int> selected = m_list.GetSelItems();
    // With no row selected the folder on show is the pick. The drive list has no such folder, so
    // the dialog beeps and stays open.
    if (selected.empty())
    {
        if (m_drivesShown)
        {
            MessageBeep(MB_ICONQUESTION);
            return;
        }
        PickedPaths.push_back(SelectedFolder);
        EndDialog(IDOK);
        return;
    }
    // A selected folder is returned as its own path; it is not opened or expanded here.
    for (int index : selected)
        if (index >= 0 && index < static_cast<int>(m_entries.size()))
            PickedPaths.push_back(m_entries[static_cast<std::size_t>(index)].path);
    EndDialog(IDOK);
}

} // namespace brelam::kova
