#pragma once
// CMorvelDlg: Morvel's main dialog. It loads files (command line, Load, Load Folder), lists the elements of the
// first loaded file, and edits the loaded data sets in memory until Save As.. or Save All writes them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editor/LoadedFile.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/TreeCtrl.h"

namespace morvel
{

class CMorvelDlg : public CDialog
{
public:
    // arguments: the program's argument list; the files after the program's own name load at start-up.
    explicit CMorvelDlg(std::vector<std::string> arguments = {}, CWnd* parent = nullptr);
    ~CMorvelDlg() override;

    // The files named by the arguments after the program's own (the first).
    void LoadFiles(const std::vector<std::string>& arguments);
    void RefreshList();
    void ClearFiles();

    std::vector<std::unique_ptr<LoadedFile>> loadedFiles;
    std::string rootFolder;
    std::uint16_t selectedGroup = 0;
    std::uint16_t selectedElement = 0;
    int selectedRow = 0;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;

private:
    void OnSysCommand(UINT command, LPARAM lParam);
    void OnLoad();
    void OnLoadFolder();
    void OnListItemChanging(NMHDR* header, LRESULT* result);
    void OnListDoubleClick(NMHDR* header, LRESULT* result);
    void OnVScroll();
    void OnShown();

    // Editing and saving (MorvelEditing.cpp)
    void OnGroupKillFocus();
    void OnElementKillFocus();
    void OnDecimalToHex();
    void OnNewElement();
    void OnAdd();
    void OnAddAll();
    void OnEdit();
    void OnEndLabelEdit(NMHDR* header, LRESULT* result);
    void OnDelete();
    void OnSaveAs();
    void OnSaveAll();
    // False when a file's character set refused the text: nothing changed, and the user was told why.
    bool EditValue(const std::string& text);
    // Makes the backup copy of the root folder; the note on files the backup does not hold, or nothing when no
    // file may be written (the user was told why).
    std::optional<std::string> BackUpRootFolder();
    void AddElementTo(bool allFiles);
    // The element of the tag holding the text for each of the first count loaded files, in each file's character
    // set; none, after a message naming the file and its set, when one of them cannot hold the text.
    std::vector<std::unique_ptr<DcElem>> ElementsForFiles(DcTag tag, const std::string& text, std::size_t count);
    void ConvertDecimalField(int id);
    std::string FieldText(int id) const;
    bool SelectRowTag(int row);

    // Reads the paths off the UI thread, the count of files read so far shown in "# Files Loaded"; returns the
    // files that could not be read, which are left out.
    std::vector<std::string> ReadFiles(const std::vector<std::string>& paths);
    // The button states after a load: Delete is enabled only after the command line's load.
    void UpdateAfterLoad(bool enableDelete);
    void ShowUnreadableFiles(const std::vector<std::string>& paths);
    void SplitPathIntoFields(const std::string& path);

    // What the root folder was when it was loaded: Save All refuses a root that has since been replaced.
    FolderId m_rootFolderId;
    std::vector<std::string> m_arguments;
    std::vector<std::string> m_unreadableAtStart;
    CListCtrl m_list;
    HICON m_hIcon = nullptr;
};

// Paths listed one a line in a message, at most limit of them and a count of the rest.
std::string ListedPaths(const std::vector<std::string>& paths, std::size_t limit = 20);

} // namespace morvel
