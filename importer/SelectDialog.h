#pragma once
// CSelectDialog: one dialog in which the operator picks files and folders alike, several at a time. It lists the
// folder it shows (folders first, hidden dot entries left out), goes up, into folders (double-click) and to the
// list of mounted drives; Select returns the selected entries, or the folder itself when nothing is selected.
// The result is PickedPaths, each path the folder joined with the entry's own file-system name (never its
// display text); SelectedFolder is the folder shown last.
//
//   CSelectDialog picker(TRUE, nullptr, nullptr, OFN_ALLOWMULTISELECT | OFN_ENABLESIZING, nullptr, this);
//   picker.m_ofn.lpstrInitialDir = lastPath;
//   if (picker.DoModal() == IDOK) for (const auto& path : PickedPaths) ...

#include <string>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/FileDialog.h"

namespace brelam::kova
{

class CSelectDialog : public CDialog
{
public:
    CSelectDialog(BOOL openFileDialog, const char* defaultExtension, const char* fileName, DWORD flags,
                  const char* filter, CWnd* parent);

    OPENFILENAME m_ofn;

    struct Entry
    {
        std::string path; // what a pick returns
        bool folder = false;
    };
    // What the list shows now, in list order; the display texts are built from these.
    const std::vector<Entry>& Entries() const { return m_entries; }

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    void ShowFolder(const std::string& folder);
    void ShowDrives();
    void Fill();
    void OnUp();
    void OnItemDoubleClick();

    std::vector<Entry> m_entries;
    bool m_drivesShown = false;
    CListBox m_list;
};

// The entries of a folder as the picker lists them: no dot entries, folders first, each group in name order.
std::vector<CSelectDialog::Entry> ListFolderEntries(const std::string& folder);
// Mount points of real file systems ("/" first), as the picker's drive list shows them.
std::vector<std::string> ListDriveRoots();

} // namespace brelam::kova
