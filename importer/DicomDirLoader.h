#pragma once
// CDicomDirLoader: lets the operator choose which images of a DICOMDIR to import. It shows the DICOMDIR's patient,
// study, series and image records as a tree, lists the files of the patient or study selected, and collects the
// files added, each once, in path order. A DICOMDIR with three patients or fewer is taken whole at once.
//
//   CDicomDirLoader browser("/media/cdrom", parent);
//   if (browser.DoModal() == IDOK) for (const auto& path : browser.ChosenFiles()) ...
//
// File IDs come from the disc: a record whose ID is empty, holds "." or "..", a separator or a drive prefix, or
// leads outside the DICOMDIR's folder is skipped with a log line. Names match without regard to case.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/TreeCtrl.h"

class DcDirDicomDir;
class DcDirRecord;

namespace brelam::kova
{

class CDicomDirLoader : public CDialog
{
public:
    CDicomDirLoader(const std::string& rootFolder, CWnd* parent);

    // The files to import, each once, in path order.
    std::vector<std::string> ChosenFiles() const;

    std::map<std::string, std::vector<std::string>> seriesFiles; // SeriesInstanceUID -> files in DICOMDIR order
    std::set<std::string> patientIds;
    std::vector<std::string> currentFiles;
    std::map<std::string, std::string> chosenFiles;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

private:
    void AddDirRecords(const DcDirDicomDir& dicomDir, const DcDirRecord* parent, HTREEITEM parentItem);
    void OnTreeSelChange(NMHDR* header, LRESULT* result);
    void OnTreeDoubleClick(NMHDR* header, LRESULT* result);
    void OnAddToList();
    void OnAddEntireDicomDir();
    void OnClearChosen();
    void AppendSeriesFilesOf(HTREEITEM studyItem);
    void RefreshCurrentFiles();
    void RefreshChosenFiles();

    std::string m_rootFolder;
    CTreeCtrl m_tree;
    CListBox m_currentList;
    CListBox m_chosenList;
};

// The local path of an image record's file, or "" when its file ID is unsafe (see the class comment).
std::string SafeDicomDirFilePath(const DcDirDicomDir& dicomDir, const DcDirRecord& record);

} // namespace brelam::kova
