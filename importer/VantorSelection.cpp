// The main dialog's selection: the status line and list box, Select, Clear Import List, Clear Error List, and
// the ".fti" file lists (Save File List, Open File List).

#include <filesystem>

#include <sys/stat.h>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/format.hpp>

#include "common/FileList.h"
#include "common/KovaLog.h"
#include "importer/DicomDirLoader.h"
#include "importer/FECFileDialog.h"
#include "importer/PathListBox.h"
#include "importer/SelectDialog.h"
#include "importer/VantorDlg.h"
#include "importer/VantorGlobals.h"
#include "importer/VantorIds.h"
#include "platform/os/DirectoryReader.h"
#include "platform/os/Profile.h"
#include "platform/ui/WinApp.h"

namespace brelam::kova
{

namespace
{

// stat follows symbolic links, so a link to a file counts as that file; a path that stat cannot
// examine is neither a regular file nor a folder here.
bool IsRegularFile(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsFolder(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A folder holds a DICOMDIR when one of its regular files is named "dicomdir" in any case (discs mounted on
// Linux may show the name in lower case).
bool FolderHoldsDicomDir(const std::string& folder)
{
    try
    {
        platform::os::DirectoryReader reader(folder);
        // The name alone is not enough: a subfolder called "DICOMDIR" fails IsRegularFile, and the
        // search goes on with the next entry.
        while (auto entry = reader.Next())
            if (boost::iequals(entry->name, "dicomdir") &&
                IsRegularFile((folder.back() == '/' ? folder : folder + "/") + entry->name))
                return true;
    }
    catch (const std::filesystem::filesystem_error&)
    {
        // An unreadable folder is imported as a plain folder.
    }
    return false;
}

// "/mnt/cd/DICOMDIR" gives "/mnt/cd", "/DICOMDIR" gives "/", and a bare "DICOMDIR" gives ".", so
// the result is never empty.
std::string ParentFolder(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

platform::os::ProfileFile Profile()
{
    return platform::os::ProfileFile(platform::os::GetProfileFilePath(AfxGetAppName()));
}

} // namespace

// Takes dialogMutex itself, so callers must have released it: a boost::mutex locked twice by one
// thread does not let the second lock through.
void CVantorDlg::RefreshSelection()
{
    SaveControls();
    std::vector<std::string> selection;
    {
        // Worker threads share this mutex, so it is held just for the copy and the list box is
        // filled from that copy afterwards.
        boost::mutex::scoped_lock lock(dialogMutex);
        selection = selectedPaths;
    }
    if (!selectionShown && !runFinished)
    {
        statusDisplay = "No Files/Folders Selected for Import";
        fileListBox.ResetContent();
    }
    else if (runFinished && statusDisplay.Find("Finished") >= 0)
    {
        // The closing status of a run stays until the selection changes.
    }
    else if (selection.empty())
    {
        // Nothing to import is said as such, not as "0 Files/Folders Selected".
        statusDisplay = "No Files/Folders Selected for Import";
        fileListBox.ResetContent();
    }
    else
    {
        statusDisplay.Format("%d Files/Folders Selected for Import", static_cast<int>(selection.size()));
        ListPaths(fileListBox, selection);
    }
    // statusDisplay is only a member until UpdateData(FALSE) writes it to its control; without
    // this call the window would keep the old status.
    UpdateData(FALSE);
}

// Appends what one pick stands for: the path itself, or, for a DICOMDIR file or a folder holding
// one, the files chosen in the DICOMDIR browser. Picking "/mnt/cd" or "/mnt/cd/DICOMDIR" therefore
// opens the browser on the same folder. Duplicates are kept.
void CVantorDlg::AddPickedPath(const std::string& path, CWnd* parent)
{
    // Clearing this lets RefreshSelection replace the closing status of the last run with the new
    // count.
    runFinished = false;
    std::string dicomDirFolder;
    if (IsFolder(path) && FolderHoldsDicomDir(path))
        dicomDirFolder = path;
    else if (IsRegularFile(path) && boost::ends_with(boost::to_lower_copy(path), "dicomdir"))
        dicomDirFolder = ParentFolder(path);

    std::vector<std::string> added;
    if (dicomDirFolder.empty())
        added.push_back(path);
    else
    {
        // Cancelling the browser leaves added empty, so this pick adds nothing.
        CDicomDirLoader browser(dicomDirFolder, parent);
        if (browser.DoModal() == IDOK)
            added = browser.ChosenFiles();
    }
    // Locked only after the browser has closed: its modal loop may dispatch OnAddStudy, which
    // needs the same mutex on this very thread.
    boost::mutex::scoped_lock lock(dialogMutex);
    selectedPaths.insert(selectedPaths.end(), added.begin(), added.end());
}

void CVantorDlg::OnClearImportList()
{
    LogMessage("DEBUG: Clear Import List Button Pressed");
    runFinished = false;
    {
        boost::mutex::scoped_lock lock(dialogMutex);
        selectedPaths.clear();
    }
    // The count belongs to the last scan and serves as the divisor of the progress bar, so it goes
    // with the list.
    filesFound = 0;
    RefreshSelection();
    EnableImportForSelection();
}

void CVantorDlg::OnClearErrorList()
{
    LogMessage("DEBUG: Clear Error List Button Pressed");
    {
        // Guards failedPaths and ShownFailedCount together, as OnAddStudy does, and is released
        // before RefreshSelection locks again.
        boost::mutex::scoped_lock lock(dialogMutex);
        // Reads the controls into their members first, so that the UpdateData(FALSE) below changes
        // the status without undoing what the operator has entered.
        UpdateData(TRUE);
        runFinished = false;
        failedPaths.clear();
        // The list box is refilled below, so failures of later runs must be listed again from the start.
        ShownFailedCount = 0;
        statusDisplay.Empty();
        UpdateData(FALSE);
    }
    RefreshSelection();
}

void CVantorDlg::OnSelect()
{
    LogMessage("DEBUG: Select Files Button Pressed");
    const std::string lastPath = Profile().GetString("Paths", "LastPath", "");
    CSelectDialog picker(TRUE, nullptr, nullptr, OFN_ALLOWMULTISELECT | OFN_ENABLESIZING, nullptr, this);
    picker.m_ofn.lpstrInitialDir = lastPath;
    if (picker.DoModal() == IDOK)
    {
        // Stored only after OK, so a cancelled dialog keeps the earlier start folder.
        Profile().WriteString("Paths", "LastPath", SelectedFolder);
        // PickedPaths is a global; the loop walks a copy because AddPickedPath can run another
        // modal dialog before the next path is reached.
        const std::vector<std::string> picked = PickedPaths;
        for (const auto& path : picked)
            AddPickedPath(path, this);
        RefreshSelection();
    }
    EnableImportForSelection();
}

void CVantorDlg::OnSaveFileList()
{
    LogMessage("DEBUG: Save File List Button Pressed");
    CFECFileDialog dialog(FALSE, "fti", nullptr, OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY, FileListFilter, this);
    if (dialog.DoModal() != IDOK)
        return;
    const std::string path = dialog.GetPathName();
    LogMessage("Saving Failed List [ %s ]", path.c_str());
    std::vector<std::string> paths;
    {
        boost::mutex::scoped_lock lock(dialogMutex);
        // Failures take precedence: with 50 paths selected and 3 failed, the file holds just those
        // 3, ready for another attempt. The whole selection is saved only when nothing failed.
        paths = failedPaths.empty() ? selectedPaths : failedPaths;
    }
    WriteFileList(path, paths);
}

void CVantorDlg::OnOpenFileList()
{
    LogMessage("DEBUG: Open File List Button Pressed");
    CFECFileDialog dialog(TRUE, nullptr, nullptr, OFN_FILEMUSTEXIST | OFN_ALLOWMULTISELECT | OFN_HIDEREADONLY,
                          FileListFilter, this);
    if (dialog.DoModal() == IDOK)
    {
        // GetNextPathName advances position and sets it to null after the last file, which ends
        // the loop. Refusing the warning skips one file, not the rest.
        for (POSITION position = dialog.GetStartPosition(); position;)
        {
            const std::string path = dialog.GetNextPathName(position);
            if (path.find(".fti") == std::string::npos &&
                MessageBox("File does not have an '.fti' extension, it may not load properly.\nDo you wish to "
                           "continue?",
                           "Warning", MB_OKCANCEL) != IDOK)
                continue;
            LoadFileList(path);
        }
    }
    RefreshSelection();
    // A loaded list can be imported at once.
    EnableImportForSelection();
}

// Adds the listed paths behind the present selection instead of replacing it; a list that cannot
// be read leaves the selection as it was.
void CVantorDlg::LoadFileList(const std::string& path)
{
    std::vector<std::string> paths;
    if (!ReadFileList(path, paths, FileListFailure::Log))
        return;
    // Taken after the file has been read, so slow storage does not hold up the threads that need
    // the mutex.
    boost::mutex::scoped_lock lock(dialogMutex);
    selectedPaths.insert(selectedPaths.end(), paths.begin(), paths.end());
}

} // namespace brelam::kova
