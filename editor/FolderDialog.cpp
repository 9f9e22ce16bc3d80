/*
 * Keeps the caller's title, start folder, parent and flags until DoModal passes them to the
 * platform's folder browser and turns the answer into a result code and m_szPath.
 */
#include "editor/FolderDialog.h"

#include <filesystem>

#include "platform/ui/FileDialog.h"

namespace morvel
{

CFolderDialog::CFolderDialog(const char* title, const char* initialFolder, CWnd* parent, unsigned flags)
    : m_title(title ? title : ""), m_initialFolder(initialFolder ? initialFolder : ""), m_pParentWnd(parent),
      m_flags(flags)
{
}

INT_PTR CFolderDialog::DoModal()
{
    platform::ui::FolderRequest request;
    request.title = m_title;
    request.initialFolder = m_initialFolder;
    request.owner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
    const auto answer = platform::ui::BrowseForFolder(request);
    if (answer.result != IDOK || answer.paths.empty())
        return IDCANCEL;
    // With an error_code, a path that cannot be examined counts as no folder instead of throwing.
    std::error_code error;
    if ((m_flags & BIF_RETURNONLYFSDIRS) && !std::filesystem::is_directory(answer.paths.front(), error))
        return -1;
    m_szPath = answer.paths.front();
    return IDOK;
}

} // namespace morvel
