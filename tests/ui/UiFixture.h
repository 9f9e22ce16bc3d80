/*
 * Supplies a dialog whose handlers turn notifications into short texts, so that a test can compare
 * what reached the dialog with an expected list. Constructing a TestDialog registers the template
 * and then maps the handlers; opening it binds the control members, copies the data members into
 * the controls and then calls onInit. From there on the UI thread writes the log and the test
 * thread takes it, with a mutex between them. A test should wait until the UI thread is idle
 * before it compares, or events may still be on their way.
 */
#pragma once
// A dialog with one control of each kind and a log of the notifications it receives, for the layer tests.

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/TreeCtrl.h"
#include "platform/ui/test/Driver.h"

namespace uitest
{

// The numbers appear again in the logged texts, such as click 1016 for ButtonHidden. ButtonImport
// shares the value 1 with IDOK.
enum : int
{
    TestDialogId = 900,
    ButtonImport = 1,
    ButtonHidden = 1016,
    ButtonDisabled = 1017,
    CheckOverwrite = 1014,
    EditMaxFiles = 1030,
    StaticStatus = 1004,
    ListFiles = 1001,
    ComboMethod = 1035,
    ProgressRun = 1002,
    TreeRecords = 1008,
    ListElements = 1024,
};

inline void RegisterTestDialog()
{
    using platform::ui::ControlKind;
    // The RECT values read as left, top, width and height: ButtonHidden has 60 followed by 50,
    // which cannot be left and right edges.
    platform::ui::RegisterDialogTemplate(
        {TestDialogId,
         "Layer Test",
         320,
         240,
         {{IDC_STATIC, ControlKind::Static, "Max Files", 0, RECT{7, 7, 40, 10}},
          {ButtonImport, ControlKind::PushButton, "Import", BS_DEFPUSHBUTTON, RECT{7, 20, 50, 14}},
          {ButtonHidden, ControlKind::PushButton, "Stop", 0, RECT{60, 20, 50, 14}, true},
          {ButtonDisabled, ControlKind::PushButton, "Never", WS_DISABLED, RECT{113, 20, 50, 14}},
          {CheckOverwrite, ControlKind::CheckBox, "Overwrite", BS_AUTOCHECKBOX, RECT{7, 40, 80, 10}},
          {EditMaxFiles, ControlKind::Edit, "", ES_AUTOHSCROLL, RECT{50, 5, 60, 14}},
          {StaticStatus, ControlKind::Static, "", SS_CENTER, RECT{7, 55, 300, 10}},
          {ListFiles, ControlKind::ListBox, "", LBS_SORT, RECT{7, 70, 150, 60}},
          {ComboMethod, ControlKind::ComboBox, "", CBS_DROPDOWNLIST | CBS_SORT, RECT{160, 70, 100, 60}},
          {ProgressRun, ControlKind::Progress, "", 0, RECT{7, 135, 300, 10}},
          {TreeRecords, ControlKind::Tree, "", 0, RECT{7, 150, 150, 60}},
          {ListElements, ControlKind::ListView, "", LVS_REPORT | LVS_EDITLABELS, RECT{160, 150, 150, 60}},
          {IDCANCEL, ControlKind::PushButton, "Exit", 0, RECT{260, 220, 50, 14}}}});
}

// Events a handler saw, written on the UI thread and read by the test thread.
class EventLog
{
public:
    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
    }
    std::vector<std::string> Take()
    {
        // Emptying and returning happen under one lock, so an event added meanwhile lands in this
        // result or in the next one and is not lost.
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_events, {});
    }
    // Leaves the events in place, so a wait condition can call it again and again.
    std::vector<std::string> Copy()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// Records what reaches it; tests read the log after the UI thread is idle.
class TestDialog : public CDialog
{
public:
    // The comma expression registers the template before the base class receives its id.
    explicit TestDialog(CWnd* parent = nullptr) : CDialog((RegisterTestDialog(), UINT(TestDialogId)), parent)
    {
        MapCommand(BN_CLICKED, ButtonImport, CommandHandler([this] { Log("click 1"); }));
        MapCommand(BN_CLICKED, ButtonHidden, CommandHandler([this] { Log("click 1016"); }));
        MapCommand(BN_CLICKED, ButtonDisabled, CommandHandler([this] { Log("click 1017"); }));
        MapCommand(BN_CLICKED, CheckOverwrite, CommandHandler([this] { Log("click 1014"); }));
        MapCommand(EN_CHANGE, EditMaxFiles, CommandHandler([this] { Log("change 1030"); }));
        MapCommand(EN_KILLFOCUS, EditMaxFiles, CommandHandler([this] { Log("killfocus 1030"); }));
        MapCommand(CBN_SELCHANGE, ComboMethod, CommandHandler([this] { Log("selchange 1035"); }));
        MapCommand(BN_CLICKED, IDCANCEL,
                   CommandHandler(
                       [this]
                       {
                           // Logged before OnCancel, which ends the modal loop.
                           Log("exit");
                           OnCancel();
                       }));
    }

    void DoDataExchange(CDataExchange* pDX) override
    {
        DDX_Control(pDX, ComboMethod, combo);
        DDX_Control(pDX, ListFiles, list);
        DDX_Control(pDX, ProgressRun, progress);
        DDX_Control(pDX, TreeRecords, tree);
        DDX_Control(pDX, ListElements, elements);
        DDX_Check(pDX, CheckOverwrite, overwrite);
        DDX_Text(pDX, EditMaxFiles, maxFilesText);
        DDX_Text(pDX, StaticStatus, statusDisplay);
    }

    BOOL OnInitDialog() override
    {
        // The base call comes first: it runs the data exchange, so onInit finds its controls
        // attached and can fill them.
        CDialog::OnInitDialog();
        if (onInit)
            onInit(*this);
        return TRUE;
    }

    void Log(const std::string& event) { m_log.Add(event); }
    std::vector<std::string> TakeLog() { return m_log.Take(); }

    // Lets a test add message-map entries of its own.
    using CDialog::MapCommand;
    using CDialog::MapMessage;
    using CDialog::MapNotify;

    std::function<void(TestDialog&)> onInit;
    std::atomic<int> overwrite{1};
    // Tests count on these three characters: a digit typed at the end gives 1001.
    CString maxFilesText = "100";
    CString statusDisplay;
    CComboBox combo;
    CListBox list;
    CProgressCtrl progress;
    CTreeCtrl tree;
    CListCtrl elements;

private:
    EventLog m_log;
};

} // namespace uitest
