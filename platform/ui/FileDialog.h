#pragma once
// File and folder dialogs. With a toolkit view they are the toolkit's own dialogs; headless they are dialogs
// of the layer (caption "Open", "Save As" or "Browse For Folder", file-name edit 1152, OK, Cancel), which a
// test answers with AnswerFileChoice or by typing a name and pressing OK.
//
//   CFileDialog dialog(TRUE, nullptr, nullptr, OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST);
//   if (dialog.DoModal() == IDOK)
//       for (const auto& path : dialog.GetPathNames()) ...

#include <string>
#include <vector>

#include "platform/ui/Backend.h"
#include "platform/ui/Wnd.h"

constexpr DWORD OFN_READONLY = 0x1, OFN_OVERWRITEPROMPT = 0x2, OFN_HIDEREADONLY = 0x4, OFN_NOCHANGEDIR = 0x8,
                OFN_ALLOWMULTISELECT = 0x200, OFN_PATHMUSTEXIST = 0x800, OFN_FILEMUSTEXIST = 0x1000,
                OFN_EXPLORER = 0x80000, OFN_ENABLESIZING = 0x800000;

struct OPENFILENAME
{
    DWORD Flags = 0;
    std::string lpstrInitialDir;
    std::string lpstrTitle;
    DWORD nMaxFile = 260;
};

struct __POSITION;
using POSITION = __POSITION*;

class CFileDialog
{
public:
    CFileDialog(BOOL openFileDialog, const char* defaultExtension = nullptr, const char* fileName = nullptr,
                DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const char* filter = nullptr,
                CWnd* parent = nullptr);
    virtual ~CFileDialog() = default;

    // IDOK or IDCANCEL. A selection of any size comes back whole, in order.
    virtual INT_PTR DoModal();
    CString GetPathName() const; // the first chosen path
    CString GetFileName() const; // its last component
    CString GetFileExt() const;
    CString GetFolderPath() const; // the folder the dialog ended in
    const std::vector<std::string>& GetPathNames() const { return m_paths; }
    virtual POSITION GetStartPosition() const;
    virtual CString GetNextPathName(POSITION& position) const;

    OPENFILENAME m_ofn;

protected:
    bool m_open;
    std::string m_defaultExtension, m_fileName, m_filter;
    CWnd* m_pParentWnd;
    std::vector<std::string> m_paths;
};

namespace platform::ui
{

// The folder browser: IDOK with one folder path, or IDCANCEL. Asked for no initial folder, it opens on the folder
// chosen last in this process, else on the working folder.
FileDialogAnswer BrowseForFolder(const FolderRequest& request);

// Answers a headless file or folder dialog (UI thread; the test driver posts it as input). False when the
// window is no such dialog.
bool AnswerFileChoice(HWND dialog, int result, const std::vector<std::string>& paths);
bool IsFileChoiceDialog(HWND dialog);

} // namespace platform::ui
