/*
 * Builds the main window, ties its messages and controls to handlers and takes it through start-up
 * to its end. The constructor fills the message maps and prepares TLS, OnInitDialog sets up the
 * controls and posts WM_APP_POSTINIT, and OnPostInit then asks the web API and settles whether
 * importing is possible. Control values pass through DoDataExchange into members that the worker
 * threads read, which is why SaveControls holds dialogMutex. The destructor stops and joins those
 * threads before the members go.
 */
#include "importer/VantorDlg.h"

#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "common/network/NetworkSettings.h"
#include "importer/DESScriptDlg.h"
#include "importer/InterruptSignals.h"
#include "importer/VantorGlobals.h"
#include "importer/VantorIds.h"
#include "importer/VantorResources.h"
#include "importer/VantorWebApi.h"
#include "network/AeTitles.h"
#include "network/VuxAPI.h"
#include "network/WebRequest.h"
#include "platform/ui/Resources.h"

namespace brelam::kova
{

const std::vector<int> CVantorDlg::DisableOnImportIds = {
    IDC_SELECT, IDC_OPEN_FILE_LIST, IDC_SAVE_FILE_LIST, IDC_KOVA_DB_ONLY, IDC_OVERWRITE, IDC_DO_NOT_COMPRESS,
    IDC_CLEAR_IMPORT_LIST, IDC_SAVE_BEFORE_ENCODE, IDC_ISOLATE_FAILS, IDC_FUJI_SYNAPSIS, IDC_MODIFY_DEMOGRAPHICS,
    IDC_ANONYMIZE,
    // The import method and the web-API address: a run reads the endpoint and AE titles they would refetch.
    IDC_IMPORT_METHOD, IDC_APPLY_WEBAPI, IDC_CANCEL_WEBAPI};

namespace
{

// A trust anchor that cannot be read must not keep the window from opening, so the exception
// becomes a warning and an empty context, and the trouble shows only when a transfer is tried.
tls_ctx_t BuildClientTlsContext()
{
    try
    {
        return CBlockingSSLSocket::clientTlsCtx(ReadTrustAnchorPem(TheNetworkSettings()));
    }
    catch (const std::exception& error)
    {
        LogMessage("WARN: No TLS trust anchor loaded (%s): transfers to the image server will be refused",
                   error.what());
        return {};
    }
}

// The build text is filled in as the box opens, replacing whatever the dialog resource holds for
// that control.
class CAboutDlg : public CDialog
{
public:
    CAboutDlg(CWnd* parent) : CDialog(IDD_ABOUTBOX, parent) {}
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        SetDlgItemText(1101, VantorBuildText().c_str());
        return TRUE;
    }
};

} // namespace

// The comma expression registers the resources before the CDialog base is constructed; a call in
// the body would come after the base had been given its template id.
CVantorDlg::CVantorDlg(CWnd* parent, const std::vector<std::string>& paths)
    : CDialog((RegisterVantorResources(), UINT(IDD_VANTOR_DIALOG)), parent), buildText(VantorBuildText())
{
    m_hIcon = LoadIcon(IDR_MAINFRAME);
    MainDialog = this;
    ResumeWebRequests();
    selectedPaths.insert(selectedPaths.end(), paths.begin(), paths.end());
    dbUser.clear();
    dbPassword.clear();
    dbLocation.clear();
    tlsContext = BuildClientTlsContext();

    // Mapped here, before a window exists, so that the handlers are in place for the first message
    // it receives.
    MapMessage(WM_SYSCOMMAND, &CVantorDlg::OnSysCommand);
    MapMessage(WM_APP_POSTINIT, &CVantorDlg::OnPostInit);
    MapMessage(MSG_ADD_STUDY, &CVantorDlg::OnAddStudy);
    MapMessage(MSG_UPDATE_SCHEDULE, &CVantorDlg::OnUpdateSchedule);
    MapMessage(WM_CLOSE, &CVantorDlg::OnCloseWindow);
    MapMessage(MSG_INTERRUPT, &CVantorDlg::OnInterruptSignal);
    MapCommand(BN_CLICKED, IDC_IMPORT, &CVantorDlg::OnImport);
    MapCommand(BN_CLICKED, IDC_CLEAR_IMPORT_LIST, &CVantorDlg::OnClearImportList);
    MapCommand(BN_CLICKED, IDC_CLEAR_ERROR_LIST, &CVantorDlg::OnClearErrorList);
    MapCommand(BN_CLICKED, IDC_SELECT, &CVantorDlg::OnSelect);
    MapCommand(BN_CLICKED, IDC_SAVE_FILE_LIST, &CVantorDlg::OnSaveFileList);
    MapCommand(BN_CLICKED, IDC_OPEN_FILE_LIST, &CVantorDlg::OnOpenFileList);
    MapCommand(BN_CLICKED, IDC_STOP, &CVantorDlg::OnStop);
    MapCommand(BN_CLICKED, IDC_DATA_EDIT_SCRIPT, &CVantorDlg::OnDataEditScript);
    MapCommand(CBN_SELCHANGE, IDC_AE_TITLES, &CVantorDlg::OnAeTitleChange);
    MapCommand(BN_CLICKED, IDC_EXIT, &CVantorDlg::OnExit);
    MapCommand(EN_CHANGE, IDC_WEBAPI_ADDRESS, &CVantorDlg::OnWebApiAddressChange);
    MapCommand(BN_CLICKED, IDC_APPLY_WEBAPI, &CVantorDlg::OnApplyWebApiAddress);
    MapCommand(BN_CLICKED, IDC_CANCEL_WEBAPI, &CVantorDlg::OnCancelWebApiAddress);
    MapCommand(CBN_SELCHANGE, IDC_IMPORT_METHOD, &CVantorDlg::OnImportMethodChange);
    MapCommand(BN_CLICKED, IDC_VUX_DB_ONLY, &CVantorDlg::OnVuxDbOnly);
}

CVantorDlg::~CVantorDlg()
{
    // The hook captures this dialog and the interrupt window is its handle, so neither may outlive
    // it.
    ConfirmServerCertificate = nullptr;
    SetInterruptWindow(nullptr);
    // Every exit path joins the workers already; this covers a dialog that never ran or ended by an exception.
    fileListThread.interrupt();
    // Both threads are interrupted before either is joined, so that they wind down side by side. A
    // thread that was never started is not joinable, and joining it would be an error, hence the
    // checks.
    importThread.interrupt();
    if (fileListThread.joinable())
        fileListThread.join();
    if (importThread.joinable())
        importThread.join();
    // A dialog created later may have put itself here, and its entry has to stay.
    if (MainDialog == this)
        MainDialog = nullptr;
}

// Serves both directions, as in MFC: UpdateData(TRUE) moves values from controls to members, the
// initial exchange moves them the other way. That is how an option set before DoModal, such as
// modifyDemographics = 0, shows as an unticked box. The DDX_Control lines bind the control
// objects, which OnInitDialog uses right after its base call.
void CVantorDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_SELECT, selectButton);
    DDX_Control(pDX, IDC_FILE_LIST, fileListBox);
    DDX_Control(pDX, IDC_PROGRESS, progressBar);
    DDX_Control(pDX, IDC_STATUS, statusControl);
    DDX_Control(pDX, IDC_IMPORT, importButton);
    DDX_Control(pDX, IDC_AE_TITLES, aeTitlesCombo);
    DDX_Control(pDX, IDC_AE_TITLES_LABEL, aeTitlesLabel);
    DDX_Control(pDX, IDC_IMPORT_METHOD, importMethodCombo);
    DDX_Control(pDX, IDC_IMPORT_METHOD_LABEL, importMethodLabel);
    DDX_Control(pDX, IDC_WEBAPI_ADDRESS_LABEL, webApiAddressLabel);
    DDX_Control(pDX, IDC_WEBAPI_ADDRESS, webApiAddressEdit);
    DDX_Control(pDX, IDC_APPLY_WEBAPI, applyButton);
    DDX_Control(pDX, IDC_CANCEL_WEBAPI, cancelButton);
    DDX_Check(pDX, IDC_DO_NOT_COMPRESS, doNotCompress);
    DDX_Check(pDX, IDC_KOVA_DB_ONLY, kovaDbOnly);
    DDX_Check(pDX, IDC_ISOLATE_FAILS, isolateFails);
    DDX_Check(pDX, IDC_ANONYMIZE, anonymize);
    DDX_Check(pDX, IDC_OVERWRITE, overwrite);
    DDX_Check(pDX, IDC_SAVE_BEFORE_ENCODE, saveBeforeEncode);
    DDX_Check(pDX, IDC_MODIFY_DEMOGRAPHICS, modifyDemographics);
    DDX_Check(pDX, IDC_SCRIPT_ENABLE, scriptEnabled);
    DDX_Check(pDX, IDC_STRYKER_PRODUCTION, strykerProductionMode);
    DDX_Check(pDX, IDC_STRYKER_OP_DATA, strykerOpDataMode);
    DDX_Check(pDX, IDC_STRYKER_ZIP_ARCHIVE, strykerZipArchiveMode);
    DDX_Check(pDX, IDC_STRYKER_IMAGE_FIXES, strykerImageFixes);
    DDX_Check(pDX, IDC_SCIMAGE, scImageMode);
    DDX_Check(pDX, IDC_FUJI_SYNAPSIS, fujiSynapsisMode);
    DDX_Check(pDX, IDC_VUX_DB_ONLY, vuxDbOnly);
    DDX_Text(pDX, IDC_MAX_FILES, maxFilesText);
    DDX_Text(pDX, IDC_MAX_SIZE, maxSizeText);
    DDX_Text(pDX, IDC_STATUS, statusDisplay);
    DDX_Text(pDX, IDC_BUILD_TEXT, buildText);
}

// The caller must not hold dialogMutex already: boost::mutex is not recursive, and a second lock
// on the same thread would hang.
void CVantorDlg::SaveControls()
{
    boost::mutex::scoped_lock lock(dialogMutex);
    UpdateData(TRUE);
}

BOOL CVantorDlg::OnInitDialog()
{
    CDialog::OnInitDialog();

    AppendAboutItem(*this, IDS_ABOUTBOX, IDM_ABOUTBOX);
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    if (CWnd* box = GetDlgItem(IDC_OVERWRITE))
        box->SendMessage(BM_SETCHECK, static_cast<WPARAM>(overwrite.load()));
    RefreshSelection();

    if (quiet)
    {
        // Works on a copy because the static list also serves the disabling during a run. Quiet
        // mode hides its 15 controls and four more, 19 in all, Exit included, since such a run
        // ends by itself.
        std::vector<int> hidden = DisableOnImportIds;
        hidden.insert(hidden.end(), {IDC_IMPORT, IDC_STOP, IDC_CLEAR_ERROR_LIST, IDC_EXIT});
        for (int id : hidden)
            if (CWnd* control = GetDlgItem(id))
                control->ShowWindow(SW_HIDE);
    }

    importMethodCombo.AddString("VUX API");
    importMethodCombo.AddString("Kova xfer");

    SetStartupWebApiSettings(*this);
    ConfirmServerCertificate = [this](const std::string& fingerprint)
    { return ConfirmInvalidServerCertificate(fingerprint); };

    SetWindowPos(&wndTop, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    // Where the web API decides on access (modes 1 and 3) the automatic Import waits for that decision (OnPostInit).
    if (autoImport && !AccessDecidedByWebApi())
        importButton.PostMessage(BM_CLICK);
    // Select stays off until OnPostInit has finished the set-up. The message is posted, not sent,
    // so OnPostInit runs after this function has returned.
    selectButton.EnableWindow(FALSE);
    PostMessage(WM_APP_POSTINIT);
    SetInterruptWindow(m_hWnd);
    return TRUE;
}

void CVantorDlg::OnPostInit()
{
    // The web API is asked once the window is up, so that it shows and answers however long the server takes.
    AskWebApi([this] { SetupWebApi(commandUri); });
    // The window handles messages while AskWebApi waits, so Exit may have been clicked meanwhile;
    // going on would set up a dialog that is already ending. The check after SetupForStartMode has
    // the same purpose.
    if (exiting)
        return;
    SetupForStartMode();
    if (exiting)
        return;
    EnableImportForSelection();
    if (!proceedFlag)
    {
        LogMessage("INFO: Import Cancelled");
        OnCancel();
        return;
    }
    selectButton.EnableWindow(TRUE);
    // An empty AE title list counts as no access. The screen has to go up first, because
    // EndAutoImportWithoutAccess ends an automatic run on the strength of it.
    if (aeTitlesCombo.GetCount() == 0)
        ShowNoImportAccess();
    if (EndAutoImportWithoutAccess())
        return;
    // The click that OnInitDialog held back: StartMode 1 with access gets it here, StartMode 2 got
    // it there.
    if (autoImport && AccessDecidedByWebApi() && !noAccessShown)
        importButton.PostMessage(BM_CLICK);
    RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
    if (MainDialogShown)
        MainDialogShown(m_hWnd);
}

bool CVantorDlg::AccessDecidedByWebApi() const
{
    // Read once, so that both comparisons judge the same value.
    const int mode = StartMode;
    return mode == 1 || mode == 3;
}

void CVantorDlg::OnSysCommand(UINT command, LPARAM)
{
    // Windows uses the low four bits of a system command itself, so they are masked off before
    // comparing: 0xF063 still counts as SC_CLOSE (0xF060). The close goes on as WM_CLOSE and so
    // reaches OnCloseWindow.
    if ((command & 0xFFF0) == IDM_ABOUTBOX)
    {
        ShowAboutBox();
        return;
    }
    if ((command & 0xFFF0) == SC_CLOSE)
        SendMessage(WM_CLOSE);
}

void CVantorDlg::ShowAboutBox()
{
    CAboutDlg about(this);
    about.DoModal();
}

void CVantorDlg::OnDataEditScript()
{
    LogMessage("DEBUG: Data Edit Button Pressed");
    // The editor works on a copy, and dialogMutex is held only while copying. Held across DoModal,
    // it would stall a worker that needs it for as long as the editor is open. Leaving the editor
    // other than by OK drops the copy.
    CDESScriptDlg editor(this);
    {
        boost::mutex::scoped_lock lock(dialogMutex);
        editor.scriptText = scriptText;
    }
    if (editor.DoModal() == IDOK)
    {
        boost::mutex::scoped_lock lock(dialogMutex);
        scriptText = editor.scriptText;
    }
}

// The import thread empties selectedPaths, hence the lock. It is released before the button is
// touched, so that no handler set off by EnableWindow can run into a mutex this thread still
// holds.
void CVantorDlg::EnableImportForSelection()
{
    bool any = false;
    {
        boost::mutex::scoped_lock lock(dialogMutex);
        any = !selectedPaths.empty();
    }
    importButton.EnableWindow(any ? TRUE : FALSE);
}

} // namespace brelam::kova
