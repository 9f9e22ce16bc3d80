#pragma once
// CFolderDialog: the folder browser as a modal dialog object, so "Load Folder" runs it with DoModal and reads the
// chosen folder afterwards. The browser lists the file system from "/" and the mounted drives.
//
//   CFolderDialog dialog("", nullptr, this, BIF_RETURNONLYFSDIRS);
//   if (dialog.DoModal() == IDOK) LoadFolder(dialog.m_szPath);

#include <string>

#include "platform/ui/Wnd.h"

namespace morvel
{

constexpr unsigned BIF_RETURNONLYFSDIRS = 0x1, BIF_STATUSTEXT = 0x4;

class CFolderDialog
{
public:
    CFolderDialog(const char* title, const char* initialFolder, CWnd* parent, unsigned flags);
    virtual ~CFolderDialog() = default;

    // IDOK with m_szPath set, IDCANCEL (m_szPath stays empty), or -1 for a choice that is no folder.
    virtual INT_PTR DoModal();

    std::string m_szPath;

protected:
    std::string m_title;
    std::string m_initialFolder;
    CWnd* m_pParentWnd;
    unsigned m_flags;
};

} // namespace morvel
