// The main dialog's adaptation to the import mode: the three control set-ups, the AE-title combo, the no-access
// screen, the Import Method combo and the web-API address, the hidden word and its marker file, and the
// certificate prompt. The AE titles themselves come from the web-API client (see VantorWebApi.h).

#include <algorithm>
#include <cctype>
#include <fstream>

#include <boost/algorithm/string/predicate.hpp>

#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "importer/CommandLine.h"
#include "importer/VantorDlg.h"
#include "importer/VantorGlobals.h"
#include "importer/VantorIds.h"
#include "importer/VantorWebApi.h"
#include "network/AeTitles.h"
#include "platform/os/ProgramPath.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/WinApp.h"

namespace brelam::kova
{

namespace
{

const std::string NoAccessText = "Cannot Import. \n You do not have access rights to the \n VANTOR AE Title. \n\n "
                                 "\t\t\t\t\t\t\t\t Please contact your Facility Admin or Support.";

void Show(CWnd& control, bool shown)
{
    control.ShowWindow(shown ? SW_SHOW : SW_HIDE);
}

} // namespace

void CVantorDlg::ShowNoImportAccess()
{
    try
    {
        // A run that "auto" started keeps going behind the screen (where the start mode allows it) and ends with a
        // click of Stop, which must therefore stay enabled, though hidden.
        const bool runGoing = RunGoing();
        for (int id = 1001; id <= 1046; ++id)
        {
            if (CWnd* control = GetDlgItem(id))
            {
                if (!(runGoing && id == IDC_STOP))
                    control->EnableWindow(FALSE);
                control->ShowWindow(SW_HIDE);
            }
        }
        CWnd* noAccess = GetDlgItem(IDC_NO_ACCESS);
        if (noAccess)
            noAccess->ShowWindow(SW_SHOW);
        for (int id : {int(IDC_SAVE_FILE_LIST), IDC_STATIC, int(IDC_MAX_SIZE_LABEL), int(IDC_IMPORT)})
            if (CWnd* control = GetDlgItem(id))
                control->ShowWindow(SW_HIDE);
        if (noAccess)
        {
            noAccess->SetWindowText(NoAccessText.c_str());
            m_noAccessFont.CreateFont(14, 0, 0, 0, FW_SEMIBOLD, FALSE, FALSE, 0, 0, 0, 0, 0, FF_SWISS, "Arial");
            noAccess->SetFont(&m_noAccessFont);
        }
        noAccessShown = true;
        LogMessage("User (%s) does not have access to the Facility mapped to VANTOR AE Title",
                   StartMode == 1 ? UserIdForLog(webUserId).c_str() : "");
    }
    catch (...)
    {
        LogCurrentException();
    }
}

void CVantorDlg::ShowWaitOnNoAccessScreen(const std::string& waitText)
{
    if (CWnd* noAccess = GetDlgItem(IDC_NO_ACCESS))
        noAccess->SetWindowText((NoAccessText + (waitText.empty() ? "" : "\n\n" + waitText)).c_str());
}

bool CVantorDlg::FillImportAeTitles(const std::string& prefix)
{
    const int mode = StartMode;
    if (mode != 3 && mode != 1)
    {
        aeTitlesCombo.ResetContent();
        return false;
    }
    std::vector<AeTitleOffer> offers;
    bool fetched = false;
    AskWebApi([&offers, &fetched] { fetched = FetchAeTitleOffers(offers); });
    if (!fetched)
    {
        aeTitlesCombo.ResetContent();
        return false;
    }
    std::vector<std::string> items;
    bool vantorOffered = false;
    for (const auto& offer : offers)
    {
        if (std::find(offer.aeTypes.begin(), offer.aeTypes.end(), "RECEIVE") == offer.aeTypes.end())
            continue;
        if (prefix.empty())
            items.push_back(offer.fileStoreName + " - " + offer.aeTitle + " - " + offer.aeTitleId);
        else if (boost::istarts_with(offer.aeTitle, prefix))
            items.push_back(offer.aeTitle);
        else if (boost::iequals(offer.aeTitle, "VANTOR"))
            vantorOffered = true;
    }
    // VANTOR heads the sorted list when it is offered to a kovaimport start.
    const bool vantorFirst = mode == 1 && prefix == "RURIVE" && vantorOffered;
    if (vantorFirst)
        items.insert(items.begin(), "VANTOR");
    // One change of the combo, and none when the server offers what it shows: thousands of titles cost the window
    // one refill.
    aeTitlesCombo.SetItems(std::move(items), vantorFirst ? 1 : 0);
    if (aeTitlesCombo.GetCount() > 0)
        aeTitlesCombo.SetCurSel(0);
    return true;
}

void CVantorDlg::UpdateImportAeTitle()
{
    std::string title = StartupAeTitle;
    if (aeTitlesCombo.IsWindowVisible() && aeTitlesCombo.GetCount() > 0)
    {
        CString text;
        aeTitlesCombo.GetWindowText(text);
        title = text;
    }
    boost::mutex::scoped_lock lock(dialogMutex);
    ImportAeTitle = title;
}

enum class LayoutShown
{
    No,
    Yes,
    WhenUnlocked, // the web-API controls have been unlocked
    WhenFilled    // the AE-title combo holds titles
};

// What each start mode shows of the import-method and web-API controls.
struct ModeLayout
{
    LayoutShown method;
    const char* methodSelection;                                     // null: unchanged
    bool addressLabel, address, addressText, applyCancel, vuxDbOnly; // addressText: shows WebApiAddress
    LayoutShown aeTitles;
    bool kovaDbOnlyEnabled;
    bool demographicsEnabled; // else unticked and disabled
    const char* aeTitlePrefix;
};

namespace
{

const ModeLayout VuxLayout{LayoutShown::Yes, "VUX API", true,  true, true, true, true,
                           LayoutShown::Yes, false,     false, ""};
const ModeLayout KovaLayout{LayoutShown::WhenUnlocked, "Kova xfer", false, false,   false, false, false,
                            LayoutShown::WhenFilled,   true,        true,  "RURIVE"};
const ModeLayout ZqvLayout{LayoutShown::Yes, nullptr, false, true, false, false, false,
                           LayoutShown::No,  true,    false, ""};

} // namespace

void CVantorDlg::ApplyModeLayout(const ModeLayout& layout)
{
    updatingControls = true;
    const bool methodShown =
        layout.method == LayoutShown::Yes || (layout.method == LayoutShown::WhenUnlocked && vuxControlsShown);
    Show(importMethodCombo, methodShown);
    Show(importMethodLabel, methodShown);
    if (layout.methodSelection)
        importMethodCombo.SelectString(-1, layout.methodSelection);
    Show(webApiAddressLabel, layout.addressLabel);
    Show(webApiAddressEdit, layout.address);
    webApiAddressEdit.SetWindowText(layout.addressText ? WebApiAddress.c_str() : "");
    Show(applyButton, layout.applyCancel);
    Show(cancelButton, layout.applyCancel);
    if (CWnd* vuxDbOnlyBox = GetDlgItem(IDC_VUX_DB_ONLY))
        vuxDbOnlyBox->ShowWindow(layout.vuxDbOnly ? SW_SHOW : SW_HIDE);
    FillImportAeTitles(layout.aeTitlePrefix);
    if (layout.aeTitles == LayoutShown::No)
        aeTitlesCombo.ResetContent();
    const bool titlesShown = layout.aeTitles == LayoutShown::Yes ||
                             (layout.aeTitles == LayoutShown::WhenFilled && aeTitlesCombo.GetCount() > 0);
    Show(aeTitlesCombo, titlesShown);
    Show(aeTitlesLabel, titlesShown);
    if (CWnd* box = GetDlgItem(IDC_KOVA_DB_ONLY))
        box->EnableWindow(layout.kovaDbOnlyEnabled ? TRUE : FALSE);
    if (CWnd* box = GetDlgItem(IDC_MODIFY_DEMOGRAPHICS))
    {
        if (!layout.demographicsEnabled)
            box->SendMessage(BM_SETCHECK, BST_UNCHECKED);
        box->EnableWindow(layout.demographicsEnabled ? TRUE : FALSE);
        modifyDemographics = static_cast<int>(box->SendMessage(BM_GETCHECK));
    }
    updatingControls = false;
    ApplyVuxDbOnly();
    UpdateImportAeTitle();
}

void CVantorDlg::SetupVuxMode()
{
    ApplyModeLayout(VuxLayout);
}

void CVantorDlg::SetupKovaMode()
{
    ApplyModeLayout(KovaLayout);
}

void CVantorDlg::SetupZqvMode()
{
    ApplyModeLayout(ZqvLayout);
}

void CVantorDlg::SetupForStartMode()
{
    switch (StartMode.load())
    {
    case 1:
        SetupKovaMode();
        break;
    case 2:
        SetupZqvMode();
        break;
    case 3:
        SetupVuxMode();
        break;
    default:
        break;
    }
}

void CVantorDlg::OnAeTitleChange()
{
    UpdateImportAeTitle();
}

void CVantorDlg::AskWebApi(const std::function<void()>& work)
{
    webApiAsked = true;
    RunWhileAnswering(work);
    webApiAsked = false;
}

void CVantorDlg::OnImportMethodChange()
{
    // A run reads the mode, the endpoint and the AE titles: they change only between runs, and not while the web
    // API is being asked.
    if (updatingControls || RunGoing() || webApiAsked)
        return;
    CString method;
    importMethodCombo.GetWindowText(method);
    if (method == "VUX API")
        StartMode = 3;
    else if (method == "Kova xfer")
        StartMode = 1;
    SetupForStartMode();
    EnableImportForSelection();
}

void CVantorDlg::OnWebApiAddressChange()
{
    if (updatingControls)
        return;
    Show(applyButton, true);
    Show(cancelButton, true);
}

void CVantorDlg::OnApplyWebApiAddress()
{
    if (RunGoing() || webApiAsked)
        return;
    LogMessage("DEBUG: Vux API URI Apply Button Pressed");
    Show(applyButton, false);
    Show(cancelButton, false);
    CString address;
    webApiAddressEdit.GetWindowText(address);
    WebApiAddress = address;
    ResetWebApiSettings();
    StartMode = 3;
    SetupVuxMode();
    EnableImportForSelection();
}

void CVantorDlg::OnCancelWebApiAddress()
{
    if (RunGoing() || webApiAsked)
        return;
    LogMessage("DEBUG: Vux API URI Cancel Button Pressed");
    Show(applyButton, false);
    Show(cancelButton, false);
    StartMode = 3;
    SetupVuxMode();
    EnableImportForSelection();
}

void CVantorDlg::OnVuxDbOnly()
{
    ApplyVuxDbOnly();
}

void CVantorDlg::ApplyVuxDbOnly()
{
    // With "VUX DB Only" the web API registers each file where it lies in the archive's file store, and nothing is
    // copied there: what the run would do to an object cannot reach the file. Zip archive mode (its entries are
    // no files in the store), Anonymize and the edit script (a pseudonym registered against the real-name file)
    // are unticked and hidden while it counts, and shown again, unticked, when it does not.
    CWnd* vuxDbOnlyBox = GetDlgItem(IDC_VUX_DB_ONLY);
    if (!vuxDbOnlyBox)
        return;
    const bool filesInPlace = StartMode == 3 && vuxDbOnlyBox->SendMessage(BM_GETCHECK) == BST_CHECKED;
    const std::pair<int, std::atomic<int>*> boxes[] = {{IDC_STRYKER_ZIP_ARCHIVE, &strykerZipArchiveMode},
                                                       {IDC_ANONYMIZE, &anonymize},
                                                       {IDC_SCRIPT_ENABLE, &scriptEnabled}};
    for (const auto& [id, member] : boxes)
    {
        CWnd* box = GetDlgItem(id);
        if (!box)
            continue;
        if (filesInPlace)
        {
            box->SendMessage(BM_SETCHECK, BST_UNCHECKED);
            *member = 0;
            box->ShowWindow(SW_HIDE);
        }
        else if (!quiet && !noAccessShown)
            box->ShowWindow(SW_SHOW);
    }
}

BOOL CVantorDlg::PreTranslateMessage(MSG* msg)
{
    if (!vuxControlsShown && !webApiAsked && msg && msg->message == WM_KEYDOWN && !HiddenWord.empty())
    {
        TypedKeys += static_cast<char>(std::tolower(static_cast<unsigned char>(msg->wParam & 0xFF)));
        if (TypedKeys.size() > HiddenWord.size() || !boost::starts_with(HiddenWord, TypedKeys))
            TypedKeys.clear();
        else if (TypedKeys.size() < HiddenWord.size())
            return TRUE;
        else
        {
            PlaySound("SystemStart", nullptr, SND_ALIAS);
            TypedKeys.clear();
            if (!webHost.empty() || !webApiPath.empty())
            {
                vuxControlsShown = true;
                StartMode = 3;
                SetupVuxMode();
                WriteMarker();
                return TRUE;
            }
        }
    }
    return CDialog::PreTranslateMessage(msg);
}

std::string CVantorDlg::GetMarkerFolder()
{
    const std::string program = platform::os::GetModuleFilePath();
    const auto slash = program.find_last_of("/\\");
    return (slash == std::string::npos ? std::string() : program.substr(0, slash)) + "/../cfg";
}

bool CVantorDlg::IsMarkerPresent()
{
    std::ifstream marker(GetMarkerFolder() + "/.show_vuxapi");
    return marker.is_open();
}

bool CVantorDlg::WriteMarker()
{
    std::ofstream marker(GetMarkerFolder() + "/.show_vuxapi", std::ios::trunc);
    return true;
}

bool CVantorDlg::ConfirmInvalidServerCertificate(const std::string& fingerprint)
{
    // The fingerprint lets the operator compare the certificate with the one the archive's administrator names;
    // only that certificate is accepted afterwards.
    const std::string text = "The Server's SSL Certificate appears to be invalid, Do you wish to continue anyway?"
                             "\n\nSHA-256 fingerprint of the certificate:\n" +
                             fingerprint;
    const int answer =
        platform::ui::ShowMessageBox(m_hWnd, text.c_str(), "Security Warning", MB_YESNO | MB_ICONWARNING);
    proceedFlag = answer == IDYES;
    return proceedFlag;
}

} // namespace brelam::kova
