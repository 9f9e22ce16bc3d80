// Morvel's editing and saving: the data sets change in memory only; Save As.. writes the first file under a new
// name, Save All writes every file in place after the loaded folder was copied to its backup folder.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/DicomCharset.h"
#include "common/SafePath.h"
#include "editor/BackupFolder.h"
#include "editor/ElementRows.h"
#include "editor/MorvelDlg.h"
#include "editor/MorvelIds.h"
#include "platform/dicomkit/DcElem.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/WinApp.h"

namespace morvel
{
using brelam::kova::DicomCharset;
using brelam::kova::DicomTextRefused;
using brelam::kova::NewTextElement;

std::string CMorvelDlg::FieldText(int id) const
{
    CString text;
    GetDlgItemText(id, text);
    return text;
}

// Reads the field as decimal and writes it back as hex padded to four digits: "16" becomes "0010"
// and "32736" becomes "7fe0". An empty field or one without a leading number counts as 0 and
// becomes "0000".
void CMorvelDlg::ConvertDecimalField(int id)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "%04lx", std::strtoul(FieldText(id).c_str(), nullptr, 10));
    SetDlgItemText(id, hex);
}

void CMorvelDlg::OnGroupKillFocus()
{
    if (IsDlgButtonChecked(IDC_DECIMAL_TO_HEX))
        ConvertDecimalField(IDC_GROUP);
}

void CMorvelDlg::OnElementKillFocus()
{
    if (IsDlgButtonChecked(IDC_DECIMAL_TO_HEX))
        ConvertDecimalField(IDC_ELEMENT);
}

void CMorvelDlg::OnDecimalToHex()
{
    // The automatic check box has already changed when this runs, so the test sees the new state:
    // clearing the box converts nothing, and declining the question below has to take the tick
    // away again.
    if (!IsDlgButtonChecked(IDC_DECIMAL_TO_HEX))
        return;
    if (MessageBox("Do you want to convert tags to Hex?", "Confirm", MB_OKCANCEL) != IDOK)
    {
        CheckDlgButton(IDC_DECIMAL_TO_HEX, 0);
        return;
    }
    ConvertDecimalField(IDC_GROUP);
    ConvertDecimalField(IDC_ELEMENT);
}

// Switches between browsing and entering a new element by inverting each control's enabled state.
// This works because the two groups start out opposite: the tag fields and Add are disabled while
// Edit, Save As, Load and the list are enabled.
void CMorvelDlg::OnNewElement()
{
    auto flip = [this](int id)
    {
        CWnd* control = GetDlgItem(id);
        control->EnableWindow(!control->IsWindowEnabled());
    };
    for (int id :
         {IDC_DECIMAL_TO_HEX, IDC_GROUP, IDC_ELEMENT, IDC_EDIT, IDC_ADD, IDC_SAVE_AS, IDC_LOAD, IDC_ELEMENT_LIST})
        flip(id);
    // With fewer than two files UpdateAfterLoad has disabled both buttons, and inverting them
    // would enable both. With two or more, exactly one of them is meant to be usable at a time.
    if (loadedFiles.size() >= 2)
    {
        flip(IDC_ADD_ALL);
        flip(IDC_SAVE_ALL);
    }
    // No flag records the mode; it is read from a control that is enabled only while a new element
    // is being entered.
    const bool newElementMode = GetDlgItem(IDC_DECIMAL_TO_HEX)->IsWindowEnabled();
    SetDlgItemText(IDC_NEW_ELEMENT, newElementMode ? "Done" : "New Element");
    RefreshList();
}

// Builds the elements without attaching any, so a refusal by the third of five files leaves every
// data set untouched and the two elements already built are freed with the vector. Element i
// belongs to loadedFiles[i], and callers rely on that pairing.
std::vector<std::unique_ptr<DcElem>> CMorvelDlg::ElementsForFiles(DcTag tag, const std::string& text, std::size_t count)
{
    std::vector<std::unique_ptr<DcElem>> elements;
    for (std::size_t i = 0; i < count && i < loadedFiles.size(); ++i)
    {
        const LoadedFile& file = *loadedFiles[i];
        try
        {
            elements.push_back(NewTextElement(tag, text, DicomCharset::Of(file.list)));
        }
        catch (const DicomTextRefused& refused)
        {
            char where[16];
            std::snprintf(where, sizeof where, "(%04x,%04x)", DcTagGroup(tag), DcTagElement(tag));
            MessageBox(("\"" + text + "\" cannot be written into " + where + " of " + file.path + ": " +
                        refused.what() + ". Nothing was changed.")
                           .c_str(),
                       "Error", MB_OK);
            return {};
        }
    }
    return elements;
}

void CMorvelDlg::AddElementTo(bool allFiles)
{
    if (loadedFiles.empty())
        return;
    // Up to four characters are read as hex in either letter case, so "7fe0" gives 0x7fe0. A field
    // that is empty or holds no hex number gives 0.
    unsigned group = 0, element = 0;
    if (std::sscanf(FieldText(IDC_GROUP).c_str(), "%04X", &group) != 1)
        group = 0;
    if (std::sscanf(FieldText(IDC_ELEMENT).c_str(), "%04X", &element) != 1)
        element = 0;
    const DcTag tag = DcMakeTag(static_cast<std::uint16_t>(group), static_cast<std::uint16_t>(element));
    auto elements = ElementsForFiles(tag, FieldText(IDC_VALUE), allFiles ? loadedFiles.size() : 1);
    // At least one file is loaded at this point, so an empty result means a refusal the user has
    // already been told about.
    if (elements.empty())
        return;
    for (std::size_t i = 0; i < elements.size(); ++i)
        loadedFiles[i]->list.add(elements[i].release());
    SetDlgItemText(IDC_RESULT, "Success..");
    for (int id : {IDC_GROUP, IDC_ELEMENT, IDC_VALUE})
        SendDlgItemMessage(id, WM_CLEAR);
    RefreshList();
}

void CMorvelDlg::OnAdd()
{
    AddElementTo(false);
}

void CMorvelDlg::OnAddAll()
{
    AddElementTo(true);
}

void CMorvelDlg::OnEdit()
{
    // Rows below MetaRowCount belong to the file's meta information and are not edited. EditValue
    // repeats the test because editing in the list reaches it without passing through here.
    if (selectedRow < MetaRowCount)
        return;
    const std::string text = FieldText(IDC_VALUE);
    // A text a file's character set refuses changes nothing, the row included.
    if (EditValue(text))
        m_list.SetItemText(selectedRow, ColumnValue, text.c_str());
}

// The text pointer is null when the user cancelled the edit, and an empty text is ignored as well.
// The result 0 keeps the list from taking over the typed label itself; EditValue sets the row's
// text once the data set has the new value.
void CMorvelDlg::OnEndLabelEdit(NMHDR* header, LRESULT* result)
{
    *result = 0;
    const auto* info = reinterpret_cast<NMLVDISPINFO*>(header);
    if (!info->item.pszText || !*info->item.pszText)
        return;
    if (SelectRowTag(info->item.iItem))
        EditValue(info->item.pszText);
}

// Changes the selected tag in every loaded file, in steps whose order matters: build all elements,
// try the first file's, restore it if it holds no value, and only then touch the other files.
bool CMorvelDlg::EditValue(const std::string& text)
{
    if (loadedFiles.empty() || selectedRow < MetaRowCount)
        return true;
    DcElemList& first = loadedFiles.front()->list;
    const DcTag tag = DcMakeTag(selectedGroup, selectedElement);
    DcElem* old = first.getElem(tag);
    if (!old)
    {
        MessageBox("Invalid Index into element List.(Bad Tag? UnSupported File Type?)", "Error", MB_OK);
        return true;
    }
    // Each file gets the text in its own character set; one that cannot hold it stops the edit before any change.
    auto elements = ElementsForFiles(tag, text, loadedFiles.size());
    if (elements.empty())
        return false;
    // The copy and the count must be taken before add, which puts the new element in the old one's
    // place; the old pointer is not to be used after that.
    std::unique_ptr<DcElem> kept(old->clone());
    const int oldCount = old->getValueCount();
    DcElem* edited = elements.front().release();
    first.add(edited);
    // A text that yields no value is undone by putting the copy back. The other files have not
    // been changed yet, so nothing else needs restoring.
    if (edited->getValueCount() == 0)
    {
        first.add(kept.release());
        MessageBox("Invalid Value", "Error", MB_OK);
        return true;
    }
    if (oldCount > 1)
    {
        // The first file keeps as many values as it had: the given ones, then blanks.
        std::string values;
        int added = 0;
        std::size_t start = 0;
        while (start <= text.size() && added < oldCount)
        {
            std::size_t end = text.find('\\', start);
            if (end == std::string::npos)
                end = text.size();
            if (end > start)
                values += (added++ ? "\\" : "") + text.substr(start, end - start);
            start = end + 1;
        }
        for (; added < oldCount; ++added)
            values += added ? "\\ " : " ";
        // Replaces the element added above, so the pointer named edited must not be used from here
        // on.
        first.add(NewTextElement(tag, values, DicomCharset::Of(first)).release());
    }
    m_list.SetItemText(selectedRow, ColumnValue, text.c_str());
    // Starts at 1 because the first element was handed over above. The other files take the text
    // as typed, without the blanks added for the first file, and a file that lacked the tag gains
    // it.
    for (std::size_t i = 1; i < loadedFiles.size(); ++i)
        loadedFiles[i]->list.add(elements[i].release());
    return true;
}

void CMorvelDlg::OnDelete()
{
    if (loadedFiles.empty())
        return;
    // Removing hands the element back to the caller, and the unique_ptr frees it at the end of the
    // method. Only the first file's data set loses the element.
    std::unique_ptr<DcElem> removed(loadedFiles.front()->list.remove(DcMakeTag(selectedGroup, selectedElement)));
    RefreshList();
}

void CMorvelDlg::OnSaveAs()
{
    if (loadedFiles.empty())
        return;
    CheckDlgButton(IDC_SAVE_AS, 0);
    LoadedFile& first = *loadedFiles.front();
    CFileDialog dialog(FALSE, nullptr, first.path.c_str(), OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST, nullptr, nullptr);
    if (dialog.DoModal() == IDOK)
    {
        first.path = dialog.GetPathName();
        // Another loaded file whose file is replaced keeps its pixel data, which lie in that file.
        bool kept = true;
        // The comparison looks at the files themselves, so a link or another spelling of the same
        // path is recognised, and a target that does not exist yet simply compares as different.
        // Pixel data is fetched before the running result is tested, so one failure does not skip
        // the files after it.
        for (std::size_t i = 1; i < loadedFiles.size(); ++i)
        {
            std::error_code error;
            if (std::filesystem::equivalent(loadedFiles[i]->path, first.path, error))
                kept = KeepPixelDataInMemory(*loadedFiles[i]) && kept;
        }
        // If another file's pixel data could not be kept, the write is not attempted, since it
        // would replace the file those data lie in.
        if (!kept || WriteLoadedFile(first, first.path) != DC_OK)
            MessageBox("FAILED TO SAVE", AfxGetAppName().c_str(), MB_OK);
    }
    CheckDlgButton(IDC_SAVE_AS, 1);
    RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
}

// Checks the root, checks the backup's place, copies, and then looks for gaps. An empty text means
// that each loaded file has a copy, which is different from no value, which forbids writing.
std::optional<std::string> CMorvelDlg::BackUpRootFolder()
{
    auto refuse = [this](const std::string& why)
    {
        MessageBox((why + " No file was written.").c_str(), "Morvel", MB_OK | MB_ICONERROR);
        return std::nullopt;
    };
    const std::string root = NormalFolderPath(rootFolder);
    if (FolderIdOf(root) != m_rootFolderId)
        return refuse("The folder " + root + " is no longer the folder that was loaded (it was moved, removed or " +
                      "replaced by a link).");
    const std::string backup = BackupFolderFor(root);
    if (const std::string problem = BackupFolderProblem(root, backup); !problem.empty())
        return refuse(problem);
    std::error_code error;
    // Has to be asked before the copy, which may create the folder: after a failure only a folder
    // that was not there before may be removed.
    const bool backupExisted = std::filesystem::exists(backup, error);
    const int copyResult = CopyFolder(root, backup);
    // EEXIST is not a failure: the backup that is already there is used, and the search below
    // finds the files it lacks.
    if (copyResult != 0 && copyResult != EEXIST)
    {
        // A half-made backup must not pass for the backup of the originals at the next Save All.
        if (!backupExisted)
            std::filesystem::remove_all(backup, error);
        const std::string why = copyResult == ENOSPC   ? ": the disk that holds it is full ("
                                : copyResult == EDQUOT ? ": your disk quota there is used up ("
                                                       : " (";
        return refuse("The backup copy of " + root + " to " + backup + " failed" + why + std::strerror(copyResult) +
                      ").");
    }
    // A backup made by an earlier Save All holds the files as they were then, and none that came later.
    std::vector<std::string> missing;
    for (const auto& file : loadedFiles)
    {
        // With root /d/set, the file /d/set/a/1.dcm gives a/1.dcm, which is looked up inside the
        // backup. Files outside the root are sorted out first, because their relative path would
        // climb out of the backup folder.
        const auto relative = std::filesystem::path(file->path).lexically_normal().lexically_relative(root);
        if (!brelam::kova::LiesUnderFolder(file->path, root) ||
            !std::filesystem::exists(std::filesystem::path(backup) / relative, error))
            missing.push_back(file->path);
    }
    if (missing.empty())
        return std::string();
    return "The backup folder " + backup + " holds no copy of these files:" + ListedPaths(missing) + "\n";
}

void CMorvelDlg::OnSaveAll()
{
    CheckDlgButton(IDC_SAVE_ALL, 0);
    // A value here means that writing may go ahead, and its text is collected for the closing
    // message. Without a root folder the files are still written, with this warning;
    // BackUpRootFolder can replace it with no value, which skips the writing.
    std::optional<std::string> notes =
        "No backup was made before writing: the files were not loaded with Load Folder.\n";
    if (!rootFolder.empty())
        notes = BackUpRootFolder();
    if (notes)
    {
        std::vector<std::string> failed, loadedTwice;
        for (const WriteFailure& failure : WriteLoadedFilesInPlace(loadedFiles))
        {
            if (failure.writtenFromAnother)
                loadedTwice.push_back(failure.path);
            else
                failed.push_back(failure.path + " (" + failure.reason + ")");
        }
        if (!loadedTwice.empty())
            *notes += "These files were loaded more than once and were written from their first load only:" +
                      ListedPaths(loadedTwice) + "\n";
        if (!failed.empty())
            *notes += std::to_string(failed.size()) + " of " + std::to_string(loadedFiles.size()) +
                      " files could not be written and are unchanged:" + ListedPaths(failed);
        // When the backup is complete and each file was written, the text is empty and no message
        // appears. A file that could not be written turns the warning icon into an error icon.
        if (!notes->empty())
            MessageBox(notes->c_str(), "Morvel", MB_OK | (failed.empty() ? MB_ICONWARNING : MB_ICONERROR));
    }
    CheckDlgButton(IDC_SAVE_ALL, 1);
    RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
}

} // namespace morvel
