#pragma once
// CVantorDlg: Vantor's one window and the shared state of an import run. It keeps the operator's selection and
// options, starts the file-list thread and the import thread on Import, and joins them on Stop, Exit, Close and
// the next Import. The workers read its members directly; the few that both sides write are guarded by
// dialogMutex (status text, failed paths, pause and schedule flags) or are atomic (check boxes, filesFound).
//
//   CVantorDlg dlg(nullptr, {});
//   dlg.AddPickedPath("/media/cdrom", nullptr);
//   dlg.DoModal();                 // returns when the operator exits (or a quiet run ends)

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "common/XmlTree.h"
#include "common/network/BlockSockSSL.h"
#include "importer/LockableStringList.h"
#include "importer/RunSummary.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"

namespace brelam::kova
{

struct ModeLayout;

class CVantorDlg : public CDialog
{
public:
    CVantorDlg(CWnd* parent, const std::vector<std::string>& paths);
    ~CVantorDlg() override;

    // ---- Selection and file lists
    void RefreshSelection();
    // A DICOMDIR, or a folder holding one, opens the DICOMDIR browser; anything else joins the selection as is.
    void AddPickedPath(const std::string& path, CWnd* parent);
    void LoadFileList(const std::string& path);

    // ---- Import modes and the web-API controls
    void SetupVuxMode();
    void SetupKovaMode();
    void SetupZqvMode();
    // The set-up of the current StartMode (nothing for mode 0).
    void SetupForStartMode();
    bool FillImportAeTitles(const std::string& prefix);
    // Runs web-API requests off the UI thread while the window keeps answering (UI thread).
    void AskWebApi(const std::function<void()>& work);
    void UpdateImportAeTitle();
    void ShowNoImportAccess();
    // The no-access screen hides the Import button, and with it the schedule's wait text: the screen's own text
    // carries it instead (empty: the screen's text alone).
    void ShowWaitOnNoAccessScreen(const std::string& waitText);
    // The "Security Warning" prompt for a server certificate that failed verification (any thread).
    bool ConfirmInvalidServerCertificate(const std::string& fingerprint);
    static std::string GetMarkerFolder();
    static bool IsMarkerPresent();
    static bool WriteMarker();

    // ---- Members the workers read (W) and the dialog's own state
    lockablestringlist_t fileQueue;       // W
    std::vector<std::string> failedPaths; // W, under dialogMutex
    // Selected paths that the file-list thread found gone and folders it could not read, with the reasons; the
    // import thread lists them as failed. W, under dialogMutex
    std::vector<FailedPath> scanFailures;
    std::string dbUser, dbPassword, dbLocation;
    std::string webHost;
    std::string webPort;
    bool vuxControlsShown = false;
    std::string webApiPath;
    std::string webHostSuffix;
    std::string statusText; // W, under dialogMutex
    boost::mutex dialogMutex;
    std::string webUserId;
    std::string commandUri;
    xmlcc::XMLTree downloadedDocument;
    bool paused = false; // under dialogMutex
    std::atomic<bool> runImportedNothing{false};
    bool schedulePaused = false; // under dialogMutex
    bool schedulePauseShown = false;
    bool autoImport = false;
    std::atomic<int> scriptEnabled{0};
    std::string scriptText; // under dialogMutex
    std::atomic<int> strykerProductionMode{0};
    std::atomic<int> strykerOpDataMode{0};
    std::atomic<long> filesFound{0};
    boost::thread importThread;
    boost::thread fileListThread;
    CString buildText;
    std::atomic<bool> proceedFlag{true};
    std::vector<std::string> selectedPaths; // changed by the UI thread between runs, emptied by the import thread
    bool selectionShown = true;
    std::atomic<bool> runFinished{false};
    CString statusDisplay;
    // How often the run's status has been drawn (the window's cost of a run: about ten times a second at most).
    std::atomic<unsigned> statusDraws{0};
    std::atomic<int> modifyDemographics{1};
    std::atomic<int> saveBeforeEncode{0};
    std::atomic<int> overwrite{1};
    std::atomic<int> doNotCompress{0};
    std::atomic<int> kovaDbOnly{0};
    std::atomic<int> isolateFails{0};
    int quiet = 0;
    std::atomic<int> anonymize{0};
    std::atomic<int> strykerImageFixes{0};
    std::atomic<int> strykerZipArchiveMode{0};
    std::atomic<int> fujiSynapsisMode{0};
    std::atomic<int> scImageMode{0};
    std::atomic<int> vuxDbOnly{0};
    CString maxFilesText, maxSizeText; // under dialogMutex
    bool updatingControls = false;
    tls_ctx_t tlsContext;
    // The bound of fileQueue's memory: above pauseAbove paths the scan waits (in steps) until the import thread has
    // taken it down to resumeAt.
    struct FileQueueBound
    {
        std::size_t pauseAbove = 200000;
        std::size_t resumeAt = 50000;
        std::chrono::milliseconds step{30000};
    } fileQueueBound;
    // Set when the file-list thread of the current run has finished its scan.
    std::atomic<bool> fileListFinished{false};
    // The no-access screen is up.
    bool noAccessShown = false;
    // The web API is being asked (AskWebApi): the window answers, but nothing that asks it again or starts a run.
    std::atomic<bool> webApiAsked{false};
    // Exit was clicked: the dialog ends, and a start-up still waiting for the web API goes no further.
    bool exiting = false;

    // ---- Unattended runs (quiet or automatic): they end by themselves and open no box that waits for a click.
    // The end of a quiet run (Stop): a run that processed nothing ends without a box, as does a scheduled run,
    // which nobody watches; then the program ends.
    void EndQuietRun();
    // An automatic import that the web API refused (no-access screen in modes 1 and 3): logs why and ends the
    // program with exit code 2. False when that is not the case.
    bool EndAutoImportWithoutAccess();
    // The scan of a run queued nothing: a box, or a log line in a quiet run.
    void ReportNoFilesFound();
    // A message for the operator: a box, or in a quiet run a log line (nobody would click the box away).
    void TellOperator(const char* text);

    // Control objects bound by DoDataExchange (the workers post to their handles).
    CButton selectButton, importButton, applyButton, cancelButton;
    CListBox fileListBox;
    CProgressCtrl progressBar;
    CStatic statusControl, aeTitlesLabel, importMethodLabel, webApiAddressLabel;
    CComboBox aeTitlesCombo, importMethodCombo;
    CEdit webApiAddressEdit;

    // The controls disabled while a run goes, enabled when it stops, hidden in quiet mode.
    static const std::vector<int> DisableOnImportIds;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* msg) override;

private:
    void OnSysCommand(UINT command, LPARAM lParam);
    void OnPostInit();
    void OnImport();
    void OnStop();
    void OnExit();
    void OnCloseWindow();
    // SIGINT or SIGTERM: the run stops as Stop stops it, any box waiting for a click is closed, and the program
    // ends as Exit ends it, with exit code 128 + the signal.
    void OnInterruptSignal();
    void OnAddStudy();
    void OnUpdateSchedule();
    bool ConfirmQuitSchedule();
    void OnDataEditScript();
    void OnClearImportList();
    void OnClearErrorList();
    void OnSelect();
    void OnSaveFileList();
    void OnOpenFileList();
    void OnAeTitleChange();
    void OnImportMethodChange();
    void OnWebApiAddressChange();
    void OnApplyWebApiAddress();
    void OnCancelWebApiAddress();
    void OnVuxDbOnly();
    // Unticks and hides the boxes whose work cannot reach a file that "VUX DB Only" leaves where it lies, while it
    // counts (web-API mode, ticked); shows them again when it does not.
    void ApplyVuxDbOnly();

    // Controls to members, under dialogMutex (the workers copy the string members under it).
    void SaveControls();
    void InterruptAndJoinWorkers();
    // Joins the interrupted workers; web requests they wait on are cancelled meanwhile.
    void JoinWorkers();
    void StartRun();
    bool RunGoing();
    // Modes 1 and 3: the web API's AE titles decide whether this operator may import at all.
    bool AccessDecidedByWebApi() const;
    void EnableImportForSelection();
    std::string QuietEndText();
    void ShowAboutBox();
    void ApplyModeLayout(const ModeLayout& layout);

    HICON m_hIcon = nullptr;
    CFont m_noAccessFont;
};

// What a quiet run shows when it ends: "CD Data Submited Successfully" only after a run that ended by itself,
// processed something, failed nothing and whose last send succeeded; otherwise the run's closing status.
std::string QuietRunEndText(bool runFinished, bool importedNothing, bool anyFailed, bool lastSent,
                            const std::string& statusText);

// The body of the file-list thread of a run: scans the dialog's selection into its fileQueue.
void KovaFileListThread(CVantorDlg* dialog);

} // namespace brelam::kova
