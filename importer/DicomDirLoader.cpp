/*
 * Reads a DICOMDIR into a tree and turns the operator's selection into a list of files.
 * AddDirRecords fills the tree and, for image records, seriesFiles by series UID; selecting a node
 * gathers its files in currentFiles, and adding moves them to chosenFiles, which ChosenFiles
 * returns. The node labels carry data as well as text: their first characters tell a patient from
 * a study, and a series label ends in the UID that leads back to seriesFiles. Changing a label
 * format therefore means changing the code that reads it.
 */
#include "importer/DicomDirLoader.h"

#include <cctype>
#include <filesystem>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/join.hpp>

#include "common/KovaLog.h"
#include "importer/PathListBox.h"
#include "importer/VantorIds.h"
#include "importer/VantorResources.h"
#include "platform/dicomkit/DcDirDicomDir.h"

namespace brelam::kova
{

namespace
{

std::string RecordText(const DcDirRecord& record, DcTag tag)
{
    char buffer[260] = {};
    record.getValue(tag, buffer, sizeof buffer);
    return buffer;
}

// A type the library reports as UNKNOWN is read from the record's own type element instead. Upper
// case lets the callers compare with plain constants.
std::string RecordType(const DcDirRecord& record)
{
    const std::string& type = record.getTypeName();
    return boost::to_upper_copy(type == "UNKNOWN" ? RecordText(record, 0x00041430) : type);
}

bool SafeComponent(const std::string& part)
{
    if (part.empty() || part == "." || part == "..")
        return false;
    // The length 3 is needed: without it the string would end before the NUL character, which
    // would then not be searched for.
    if (part.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
        return false;
    // Catches "C:" and "C:IMG" but not "1:A". The cast matters because isalpha is undefined for
    // negative char values.
    const bool drivePrefix = part.size() >= 2 && std::isalpha(static_cast<unsigned char>(part[0])) && part[1] == ':';
    return !drivePrefix;
}

// Compares whole components, not text, so /media/cd2/a is not taken to lie under /media/cd. Both
// paths must already be resolved, since ".." and links are not followed here.
bool IsUnder(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
    {
        if (f->empty())
            continue; // a trailing separator
        if (p == path.end() || *p != *f)
            return false;
    }
    return true;
}

// The text between the last "[" and the last "]" of a series label: its SeriesInstanceUID.
std::string SeriesUidOfLabel(const std::string& label)
{
    // Searching from the end skips brackets inside the description: "-- [CHEST [AP]] [1.2.3]"
    // gives 1.2.3.
    const auto open = label.rfind('[');
    const auto close = label.rfind(']');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return {};
    return label.substr(open + 1, close - open - 1);
}

} // namespace

// Checks twice: first the components as written on the disc, then the place the path really leads
// to. An empty result means refused, also when resolving fails.
std::string SafeDicomDirFilePath(const DcDirDicomDir& dicomDir, const DcDirRecord& record)
{
    const auto& components = record.getFileIdComponents();
    if (components.empty())
        return {};
    for (const auto& part : components)
        if (!SafeComponent(part))
            return {};
    const std::string path = dicomDir.getFilePath(&record);
    if (path.empty())
        return {};
    // Links on the disc may still lead elsewhere: the resolved file must lie under the DICOMDIR's resolved folder.
    std::error_code error;
    // An empty root becomes ".", because an empty folder has no components and IsUnder would
    // accept every path.
    const auto root =
        std::filesystem::weakly_canonical(dicomDir.getRootPath().empty() ? "." : dicomDir.getRootPath(), error);
    if (error)
        return {};
    // weakly_canonical also accepts a path whose last parts do not exist, so a missing file still
    // gets its path and AddDirRecords can log and list it.
    const auto resolved = std::filesystem::weakly_canonical(path, error);
    if (error || !IsUnder(resolved, root))
        return {};
    return path;
}

CDicomDirLoader::CDicomDirLoader(const std::string& rootFolder, CWnd* parent)
    : CDialog((RegisterVantorResources(), UINT(IDD_DICOMDIR_LOADER)), parent), m_rootFolder(rootFolder)
{
    MapNotify(TVN_SELCHANGED, IDC_DD_TREE, &CDicomDirLoader::OnTreeSelChange);
    MapNotify(NM_DBLCLK, IDC_DD_TREE, &CDicomDirLoader::OnTreeDoubleClick);
    MapCommand(BN_CLICKED, IDC_DD_ADD_TO_LIST, &CDicomDirLoader::OnAddToList);
    MapCommand(BN_CLICKED, IDC_DD_ADD_ENTIRE, &CDicomDirLoader::OnAddEntireDicomDir);
    MapCommand(BN_CLICKED, IDC_DD_CLEAR, &CDicomDirLoader::OnClearChosen);
}

void CDicomDirLoader::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_DD_TREE, m_tree);
    DDX_Control(pDX, IDC_DD_CURRENT_FILES, m_currentList);
    DDX_Control(pDX, IDC_DD_CHOSEN_FILES, m_chosenList);
}

BOOL CDicomDirLoader::OnInitDialog()
{
    CDialog::OnInitDialog();
    seriesFiles.clear();
    m_tree.DeleteAllItems();
    {
        // The records belong to this object, which is gone after the block; the tree and
        // seriesFiles keep only copied text.
        DcDirDicomDir dicomDir(m_rootFolder.c_str());
        // The tree is read around damage; the operator must still learn that the disc is damaged.
        if (!dicomDir.getDamage().empty())
            LogMessage("WARNING: DICOMDIR in [%s] is damaged (%s); its records are read as far as they can be",
                       m_rootFolder.c_str(), dicomDir.getDamage().c_str());
        AddDirRecords(dicomDir, nullptr, TVI_ROOT);
    }
    // Distinct IDs are counted, so two patient records with the same ID count as one.
    if (patientIds.size() <= 3)
    {
        // Posted rather than called, so the dialog finishes its initialisation before it closes.
        // The order matters: the files must be added before IDOK ends the dialog.
        PostMessage(WM_COMMAND, MAKEWPARAM(IDC_DD_ADD_ENTIRE, BN_CLICKED));
        PostMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED));
    }
    return TRUE;
}

// Walks the siblings of one level and calls itself for the records below each; a null parent
// starts at the first record. A record skipped with continue takes everything below it along.
void CDicomDirLoader::AddDirRecords(const DcDirDicomDir& dicomDir, const DcDirRecord* parent, HTREEITEM parentItem)
{
    for (const DcDirRecord* record = parent ? parent->getLower() : dicomDir.getFirstRecord(); record;
         record = record->getNext())
    {
        const std::string type = RecordType(*record);
        if (type == "PRIVATE")
            continue;
        std::string label;
        std::string filePath;
        // A patient label starts with a space, a study label with "- " and a series label with "--
        // "; OnTreeSelChange depends on this.
        if (type == "PATIENT")
        {
            const std::string id = RecordText(*record, 0x00100020);
            label = " [" + RecordText(*record, 0x00100010) + "] [" + id + "] ";
            patientIds.insert(id);
        }
        else if (type == "STUDY")
            label = "- [" + RecordText(*record, 0x00081030) + "] [" + RecordText(*record, 0x00080020) + "]  ";
        else if (type == "SERIES")
            label = "-- [" + RecordText(*record, 0x0008103E) + "] [" + RecordText(*record, 0x0020000E) + "]";
        else if (type == "IMAGE" && !record->getFileIdComponents().empty())
        {
            filePath = SafeDicomDirFilePath(dicomDir, *record);
            if (filePath.empty())
            {
                LogMessage("WARN: DICOMDIR record skipped: its file ID [%s] leads outside [%s]",
                           boost::algorithm::join(record->getFileIdComponents(), "\\").c_str(), m_rootFolder.c_str());
                continue;
            }
            label = "--- [" + filePath + "] ";
            // Kept in the lists, so the import reports it as failed rather than leaving it out unnoticed.
            std::error_code error;
            if (!std::filesystem::exists(filePath, error))
                LogMessage("WARNING: DICOMDIR in [%s] names a file that does not exist [%s]", m_rootFolder.c_str(),
                           filePath.c_str());
        }
        else
            label = type.empty() ? std::string(" - ") : type;

        // Inserted before the descent, because the lower records need this item as their parent.
        HTREEITEM item = m_tree.InsertItem(label.c_str(), parentItem, TVI_LAST);
        AddDirRecords(dicomDir, record, item);

        if (!filePath.empty())
        {
            // Climbs to the nearest series instead of taking the direct parent, since other
            // records may lie between.
            const DcDirRecord* series = record->getParent();
            while (series && RecordType(*series) != "SERIES")
                series = series->getParent();
            const std::string uid = series ? RecordText(*series, 0x0020000E) : std::string();
            if (uid.empty())
            {
                MessageBox("DicomDir File contains no SeriesInstanceUID data", "Error", MB_OKCANCEL);
                return;
            }
            seriesFiles[uid].push_back(filePath);
        }
    }
}

void CDicomDirLoader::AppendSeriesFilesOf(HTREEITEM studyItem)
{
    for (HTREEITEM series = m_tree.GetChildItem(studyItem); series; series = m_tree.GetNextSiblingItem(series))
    {
        // A label without a UID gives an empty key, which finds nothing because AddDirRecords
        // files no path under an empty UID.
        auto found = seriesFiles.find(SeriesUidOfLabel(m_tree.GetItemText(series)));
        if (found != seriesFiles.end())
            currentFiles.insert(currentFiles.end(), found->second.begin(), found->second.end());
    }
}

void CDicomDirLoader::OnTreeSelChange(NMHDR*, LRESULT* result)
{
    currentFiles.clear();
    HTREEITEM selected = m_tree.GetSelectedItem();
    const std::string label = selected ? std::string(m_tree.GetItemText(selected)) : std::string();
    // These tests ask whether the label starts with the prefix. "-- [CT] [1.2]" starts with
    // neither "- " nor a space, so selecting a series lists no files.
    if (label.rfind("- ", 0) == 0)
        AppendSeriesFilesOf(selected);
    else if (label.rfind(" ", 0) == 0)
        for (HTREEITEM study = m_tree.GetChildItem(selected); study; study = m_tree.GetNextSiblingItem(study))
            AppendSeriesFilesOf(study);
    RefreshCurrentFiles();
    if (result)
        *result = 0;
}

void CDicomDirLoader::OnTreeDoubleClick(NMHDR*, LRESULT* result)
{
    OnAddToList();
    if (result)
        *result = 0;
}

void CDicomDirLoader::OnAddToList()
{
    // The path is the key, so a file added twice stays one entry.
    for (const auto& file : currentFiles)
        chosenFiles[file] = file;
    // Emptied so that a second press adds nothing until another node is selected.
    currentFiles.clear();
    RefreshCurrentFiles();
    RefreshChosenFiles();
}

// Takes the files from seriesFiles rather than the selection, so it also works when posted by
// OnInitDialog with no node selected.
void CDicomDirLoader::OnAddEntireDicomDir()
{
    for (const auto& [uid, files] : seriesFiles)
        for (const auto& file : files)
            chosenFiles[file] = file;
    RefreshChosenFiles();
}

void CDicomDirLoader::OnClearChosen()
{
    chosenFiles.clear();
    m_chosenList.ResetContent();
}

void CDicomDirLoader::RefreshCurrentFiles()
{
    ListPaths(m_currentList, currentFiles);
}

void CDicomDirLoader::RefreshChosenFiles()
{
    // The map's entries are pairs, so the function picks the path to show.
    ListPaths(m_chosenList, chosenFiles, [](const auto& entry) -> const std::string& { return entry.first; });
}

// The map sorts by path, so the DICOMDIR order kept in seriesFiles does not carry over to the
// result.
std::vector<std::string> CDicomDirLoader::ChosenFiles() const
{
    std::vector<std::string> files;
    files.reserve(chosenFiles.size());
    for (const auto& [path, same] : chosenFiles)
        files.push_back(path);
    return files;
}

} // namespace brelam::kova
