/*
 * Runs the file and folder choosers and turns what the user picked into full paths.
 * CFileDialog::DoModal builds a request, tries the backend's dialog and falls back to
 * FileChoiceDialog when that gives no answer; both routes pass an accepted choice through the same
 * checks. BrowseForFolder runs FolderChoiceDialog, which adds a browsable list to the same path
 * field. Inside these dialogs, the OK button and AnswerFileChoice both end in Answer, the place
 * where a choice is refused or stored before the modal loop ends. The getters of CFileDialog read
 * the paths left by the last DoModal, so they are empty before it runs and after a cancel.
 */
#include "platform/ui/FileDialog.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sys/stat.h>

#include "platform/os/DirectoryReader.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/WindowState.h"

namespace platform::ui
{
namespace
{

// FileChoiceDialog and FolderChoiceDialog both give their text field this id, so the same code
// reads or fills either one.
constexpr int FileNameEditId = 1152;
constexpr int FolderStaticId = 1091;
constexpr int FolderListId = 1120;

// True for anything stat can reach, folders included. Links are followed, so a link whose target
// is gone counts as absent, and so does a path that stat fails on for another reason, such as a
// folder that may not be searched.
bool Exists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// "a" "b" -> a, b; an unquoted text is one name.
std::vector<std::string> SplitNames(const std::string& text)
{
    // For "a b" "c" with its quotes, the first pair sits at 0 and 4 and gives a b; the search
    // resumes at 5, finds the pair at 6 and 8 and gives c. Text between the pairs is ignored.
    std::vector<std::string> names;
    if (text.find('"') == std::string::npos)
    {
        // Without quotes a name may contain spaces and still count as one. Empty text gives no
        // names, which Answer then refuses for IDOK.
        if (!text.empty())
            names.push_back(text);
        return names;
    }
    std::size_t position = 0;
    while ((position = text.find('"', position)) != std::string::npos)
    {
        std::size_t end = text.find('"', position + 1);
        // An opening quote with no partner ends the scan; the names already completed are kept and
        // the rest is dropped.
        if (end == std::string::npos)
            break;
        names.push_back(text.substr(position + 1, end - position - 1));
        position = end + 1;
    }
    return names;
}

// The plain chooser: a folder line, a name field, OK and Cancel. Its public constructor lays out
// the template and delegates to the protected one, which lets FolderChoiceDialog supply a
// different layout while sharing Answer, accept and chosen.
class FileChoiceDialog : public CDialog
{
public:
    FileChoiceDialog(const std::string& caption, const std::string& folder, const std::string& fileName, CWnd* owner)
        : FileChoiceDialog(
              DialogTemplate{0,
                             caption,
                             260,
                             70,
                             {{FolderStaticId, ControlKind::Static, folder, SS_PATHELLIPSIS, RECT{7, 7, 246, 10}},
                              {IDC_STATIC, ControlKind::Static, "File name:", 0, RECT{7, 24, 40, 10}},
                              {FileNameEditId, ControlKind::Edit, fileName, ES_AUTOHSCROLL, RECT{50, 22, 203, 14}},
                              {IDOK, ControlKind::PushButton, "OK", BS_DEFPUSHBUTTON, RECT{146, 48, 50, 14}},
                              {IDCANCEL, ControlKind::PushButton, "Cancel", 0, RECT{203, 48, 50, 14}}}},
              folder, owner)
    {
    }

    // Called for IDOK with at least one path. It may rewrite the paths, and what it leaves there
    // is what gets stored. When it is empty, every non-empty choice is taken.
    std::function<bool(std::vector<std::string>&)> accept; // false keeps the dialog open
    std::vector<std::string> chosen;

    // Relative names are joined to the folder: with /home/user, typing list gives /home/user/list,
    // while /tmp/list stays as it is. With no folder set, names pass through unchanged.
    void OnOK() override
    {
        CString typed;
        GetDlgItemText(FileNameEditId, typed);
        std::vector<std::string> paths;
        for (const auto& name : SplitNames(typed))
            paths.push_back(std::filesystem::path(name).is_absolute() || m_folder.empty()
                                ? name
                                : (std::filesystem::path(m_folder) / name).string());
        Answer(IDOK, paths);
    }

    // The paths come by value, so accept can edit them without touching the caller's vector, and a
    // refusal leaves chosen as it was. Only IDOK is checked; any other result closes the dialog at
    // once.
    void Answer(int result, std::vector<std::string> paths)
    {
        if (result == IDOK && (paths.empty() || (accept && !accept(paths))))
            return;
        chosen = std::move(paths);
        EndDialog(result);
    }

protected:
    FileChoiceDialog(DialogTemplate dialogTemplate, const std::string& folder, CWnd* owner)
        : CDialog(std::move(dialogTemplate), owner), m_folder(folder)
    {
    }

    // The base for relative names. FolderChoiceDialog changes it each time it shows another
    // folder.
    std::string m_folder;
};

// The folder browser: the folders of the folder shown ("..", its parent, first), a double-click opens one, a
// click takes it into the path field; OK or Enter opens the path in the field, typed or taken.
class FolderChoiceDialog : public FileChoiceDialog
{
public:
    FolderChoiceDialog(const std::string& caption, const std::string& folder, CWnd* owner)
        : FileChoiceDialog(
              DialogTemplate{
                  0,
                  caption,
                  260,
                  180,
                  {{FolderStaticId, ControlKind::Static, folder, SS_PATHELLIPSIS, RECT{7, 7, 246, 10}},
                   {FolderListId, ControlKind::ListBox, "", LBS_EXTENDEDSEL | WS_TABSTOP, RECT{7, 20, 246, 112}},
                   {IDC_STATIC, ControlKind::Static, "Folder:", 0, RECT{7, 140, 40, 10}},
                   {FileNameEditId, ControlKind::Edit, folder, ES_AUTOHSCROLL | WS_TABSTOP, RECT{50, 138, 203, 14}},
                   {IDOK, ControlKind::PushButton, "OK", BS_DEFPUSHBUTTON, RECT{146, 160, 50, 14}},
                   {IDCANCEL, ControlKind::PushButton, "Cancel", 0, RECT{203, 160, 50, 14}}}},
              folder, owner)
    {
        // A click only fills the field; a double-click moves the browser there. Neither closes the
        // dialog, so the final choice is still read from the field by OnOK.
        MapCommand(LBN_SELCHANGE, FolderListId,
                   CommandHandler([this] { SetDlgItemText(FileNameEditId, Picked().c_str()); }));
        MapCommand(LBN_DBLCLK, FolderListId, CommandHandler([this] { Show(Picked()); }));
        // OnOK has already checked the folder by the time it calls Answer, but AnswerFileChoice
        // reaches Answer directly, and this holds that route to exactly one existing folder.
        accept = [](std::vector<std::string>& paths)
        { return paths.size() == 1 && std::filesystem::is_directory(paths.front()); };
    }

    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        // m_list must be bound to the control before Show, which fills the list through it.
        m_list.Attach(GetDlgItem(FolderListId)->m_hWnd);
        Show(m_folder);
        GetDlgItem(FileNameEditId)->SetFocus(); // typing goes to the path field; the list selects nothing yet
        // FALSE tells the dialog that the focus has been set here, so the default focus is not
        // applied over it.
        return FALSE;
    }

    void OnOK() override
    {
        CString typed;
        GetDlgItemText(FileNameEditId, typed);
        std::filesystem::path path{std::string(typed)};
        // A relative path starts from the folder on show, not from the process's working folder.
        // With /home/user shown, ../docs becomes /home/user/../docs, which is normalized to
        // /home/docs before it is answered. An empty field stands for the folder on show.
        if (!path.is_absolute())
            path = std::filesystem::path(m_folder) / path;
        std::error_code error;
        if (!std::filesystem::is_directory(path, error))
        {
            MessageBeep(MB_ICONQUESTION); // no such folder: the browser stays open
            return;
        }
        Answer(IDOK, {path.lexically_normal().string()});
    }

private:
    // The list position is used directly as an index into m_shown. With nothing selected it falls
    // back to the current folder, so a click handler always has a path to write and a double-click
    // merely reloads the folder.
    std::string Picked() const
    {
        const int index = m_list.GetCurSel();
        if (index < 0 || index >= static_cast<int>(m_shown.size()))
            return m_folder;
        return m_shown[static_cast<std::size_t>(index)];
    }

    // Moves the browser to a folder: it updates m_folder, rebuilds the list together with m_shown,
    // then refreshes both text controls. Every entry added to one must be added to the other at
    // the same position, or Picked would return the wrong path.
    void Show(const std::string& folder)
    {
        m_folder = std::filesystem::path(folder).lexically_normal().string();
        // Normalizing keeps a trailing slash, and parent_path of /home/user/ would be /home/user
        // itself, so ".." would lead nowhere. The size test leaves the root / whole.
        if (m_folder.size() > 1 && m_folder.back() == '/')
            m_folder.pop_back();
        m_shown.clear();
        m_list.ResetContent();
        const std::filesystem::path shown(m_folder);
        // The root has no relative part and so gets no ".." entry. For /home/user, the first item
        // reads ".." and its path is /home.
        if (shown.has_relative_path())
        {
            m_shown.push_back(shown.parent_path().string());
            m_list.AddString("..");
        }
        std::vector<std::string> names;
        try
        {
            platform::os::DirectoryReader reader(m_folder);
            // Files and names starting with a dot are left out of the list; a hidden folder can
            // still be opened by typing its path.
            while (auto entry = reader.Next())
                if (entry->isDirectory && entry->name[0] != '.')
                    names.push_back(entry->name);
        }
        catch (const std::filesystem::filesystem_error&)
        {
            // an unreadable folder shows only its way up
        }
        // Sorted before either container is filled, so the order is the same in both. The
        // comparison is by bytes, which puts Zoo before apple.
        std::sort(names.begin(), names.end());
        for (const auto& name : names)
        {
            m_shown.push_back((shown / name).string());
            m_list.AddString(name.c_str());
        }
        SetDlgItemText(FolderStaticId, m_folder.c_str());
        SetDlgItemText(FileNameEditId, m_folder.c_str());
    }

    CListBox m_list;
    std::vector<std::string> m_shown; // the path of each list item
};

// The backend's own dialog for the request, run on the UI thread; nothing when there is no backend or it has none.
template <class Run> std::optional<FileDialogAnswer> NativeAnswer(Run run)
{
    std::optional<FileDialogAnswer> answer;
    // The lambda writes the local answer by reference, so this relies on RunOnUiThread returning
    // only after the lambda has run.
    if (Backend* backend = CurrentBackend())
        RunOnUiThread([&] { answer = run(*backend); });
    return answer;
}

} // namespace

// The return value tells whether the window was such a dialog, not whether the answer was taken:
// paths refused by accept still give true, and the dialog stays open. The cast also matches
// FolderChoiceDialog, which derives from FileChoiceDialog.
bool AnswerFileChoice(HWND dialog, int result, const std::vector<std::string>& paths)
{
    WindowState* state = FindWindowState(dialog);
    auto* choice = state ? dynamic_cast<FileChoiceDialog*>(state->object) : nullptr;
    if (!choice)
        return false;
    choice->Answer(result, paths);
    return true;
}

bool IsFileChoiceDialog(HWND dialog)
{
    WindowState* state = FindWindowState(dialog);
    return state && dynamic_cast<FileChoiceDialog*>(state->object) != nullptr;
}

FileDialogAnswer BrowseForFolder(const FolderRequest& asked)
{
    // Asked for no folder, the browser opens on the one chosen last, else on the working folder: a browser that
    // opens on no folder at all offers nothing to open.
    static std::string lastChosen; // UI thread only, as every dialog
    FolderRequest request = asked;
    if (request.initialFolder.empty())
    {
        // The error_code form gives an empty path instead of throwing when the working folder
        // cannot be found.
        std::error_code error;
        request.initialFolder = !lastChosen.empty() ? lastChosen : std::filesystem::current_path(error).string();
    }
    FileDialogAnswer answer;
    FolderChoiceDialog dialog(request.title.empty() ? "Browse For Folder" : request.title, request.initialFolder,
                              request.owner ? CWnd::FromHandle(request.owner) : nullptr);
    answer.result = static_cast<int>(dialog.DoModal());
    // Anything other than IDOK is reported as IDCANCEL, including the -1 of a dialog that could
    // not be created from its template.
    if (answer.result == IDOK)
        answer.paths = dialog.chosen;
    else
        answer.result = IDCANCEL;
    if (answer.result == IDOK && !answer.paths.empty())
        lastChosen = answer.paths.front();
    return answer;
}

} // namespace platform::ui

// The pointers may be null and become empty strings, since a std::string must not be built from a
// null pointer.
CFileDialog::CFileDialog(BOOL openFileDialog, const char* defaultExtension, const char* fileName, DWORD flags,
                         const char* filter, CWnd* parent)
    : m_open(openFileDialog != FALSE), m_defaultExtension(defaultExtension ? defaultExtension : ""),
      m_fileName(fileName ? fileName : ""), m_filter(filter ? filter : ""), m_pParentWnd(parent)
{
    m_ofn.Flags = flags;
}

INT_PTR CFileDialog::DoModal()
{
    using namespace platform::ui;
    FileDialogRequest request;
    request.open = m_open;
    request.multiSelect = (m_ofn.Flags & OFN_ALLOWMULTISELECT) != 0;
    request.mustExist = (m_ofn.Flags & OFN_FILEMUSTEXIST) != 0;
    // The constructor's default flags include OFN_OVERWRITEPROMPT for open dialogs too, so the
    // prompt is limited to saving here.
    request.overwritePrompt = !m_open && (m_ofn.Flags & OFN_OVERWRITEPROMPT) != 0;
    request.title = m_ofn.lpstrTitle;
    request.initialFolder = m_ofn.lpstrInitialDir;
    request.fileName = m_fileName;
    request.defaultExtension = m_defaultExtension;
    request.filter = m_filter;
    request.owner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
    // Cleared before anything is shown, so a cancelled second run does not leave the paths of the
    // first.
    m_paths.clear();

    // What the chosen names become and whether they may be taken: the default extension is added before the
    // existence and overwrite checks, so that "list" is checked as the "list.fti" that will be written.
    auto settle = [&request](std::vector<std::string>& paths)
    {
        // Several names in a single-choice dialog are refused without a message.
        if (!request.multiSelect && paths.size() > 1)
            return false;
        for (auto& path : paths)
        {
            auto name = std::filesystem::path(path).filename();
            // With the default fti, list becomes list.fti, while list.txt is kept. A path that
            // already got the extension in a refused round has one now, so it is not added twice.
            if (!request.open && !request.defaultExtension.empty() && !name.has_extension())
                path += "." + request.defaultExtension;
            if (request.mustExist && !Exists(path))
            {
                ShowMessageBox(nullptr, path + "\nFile not found.\nCheck the file name and try again.",
                               request.open ? "Open" : "Save As", MB_OK | MB_ICONWARNING);
                return false;
            }
            if (request.overwritePrompt && Exists(path) &&
                ShowMessageBox(nullptr, path + " already exists.\nDo you want to replace it?", "Confirm Save As",
                               MB_YESNO | MB_ICONWARNING) != IDYES)
                return false;
        }
        return true;
    };

    FileDialogAnswer answer;
    // The toolkit's dialog checks only the name as typed; the checks above run on its answer, and a refused
    // answer opens the dialog again with that name, as a dialog that stays open would.
    FileDialogRequest nativeRequest = request;
    // Both are switched off for the toolkit because settle does this work; otherwise the user
    // could be asked about overwriting twice, or about a name without its extension.
    nativeRequest.overwritePrompt = false;
    nativeRequest.defaultExtension.clear();
    std::optional<FileDialogAnswer> native;
    while ((native = NativeAnswer([&](Backend& backend) { return backend.RunFileDialog(nativeRequest); })))
    {
        answer = *native;
        if (answer.result != IDOK || answer.paths.empty() || settle(answer.paths))
            break;
        // settle edits the paths in place, so the name offered again may carry the added
        // extension: a refused /data/list comes back as folder /data and name list.fti. Of several
        // paths, only the first is offered again.
        const std::filesystem::path refused(answer.paths.front());
        nativeRequest.initialFolder = refused.parent_path().string();
        nativeRequest.fileName = refused.filename().string();
    }
    if (!native)
    {
        const std::string caption = !request.title.empty() ? request.title : request.open ? "Open" : "Save As";
        FileChoiceDialog dialog(caption, request.initialFolder, request.fileName, m_pParentWnd);
        // Here settle runs inside Answer while the dialog is still open, so a refusal needs no
        // loop.
        dialog.accept = settle;
        answer.result = static_cast<int>(dialog.DoModal());
        answer.paths = dialog.chosen;
    }
    if (answer.result != IDOK || answer.paths.empty())
        return IDCANCEL;
    m_paths = answer.paths;
    return IDOK;
}

CString CFileDialog::GetPathName() const
{
    return m_paths.empty() ? CString() : CString(m_paths.front());
}

CString CFileDialog::GetFileName() const
{
    return m_paths.empty() ? CString() : CString(std::filesystem::path(m_paths.front()).filename().string());
}

CString CFileDialog::GetFileExt() const
{
    if (m_paths.empty())
        return CString();
    // The extension comes with its dot, which is cut off: /data/list.fti gives fti, and a name
    // without an extension gives an empty string.
    std::string extension = std::filesystem::path(m_paths.front()).extension().string();
    return CString(extension.empty() ? extension : extension.substr(1));
}

CString CFileDialog::GetFolderPath() const
{
    return m_paths.empty() ? CString() : CString(std::filesystem::path(m_paths.front()).parent_path().string());
}

// A POSITION holds a one-based index, not an address, so that null can mean the end.
POSITION CFileDialog::GetStartPosition() const
{
    return m_paths.empty() ? nullptr : reinterpret_cast<POSITION>(static_cast<std::uintptr_t>(1));
}

CString CFileDialog::GetNextPathName(POSITION& position) const
{
    auto index = reinterpret_cast<std::uintptr_t>(position);
    // Null or a position past the end gives an empty string and ends the walk. With three paths,
    // the position goes 1, 2, 3 and then null.
    if (index == 0 || index > m_paths.size())
    {
        position = nullptr;
        return CString();
    }
    CString path(m_paths[index - 1]);
    position = index < m_paths.size() ? reinterpret_cast<POSITION>(index + 1) : nullptr;
    return path;
}
