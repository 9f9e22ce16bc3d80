// The wxWidgets view in a real X window: xdotool plays the user through the X server, and each test checks
// both sides, the layer's model and the real widget.

#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>

#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/WinApp.h"
#include "platform/ui/test/Driver.h"
#include "platform/ui/wx/WxView.h"

using platform::ui::test::Driver;
using platform::ui::wx::WxView;

namespace
{

enum : int
{
    ImportButton = 1,
    ExitButton = 2,
    StatusStatic = 1004,
    FilesList = 1001,
    ProgressBar = 1002,
    MaxFilesEdit = 1030,
    StopButton = 1016,
    OverwriteCheck = 1014,
};

std::string ModelFile()
{
    return std::string(VANTOR_ARTEFACT_DIR) + "/ui-model.json";
}

// Runs a command and returns its standard output.
std::string Output(const std::string& command)
{
    std::string output;
    if (FILE* pipe = popen(("timeout 20 " + command).c_str(), "r"))
    {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        pclose(pipe);
    }
    return output;
}

// The toolkit lives on one thread for the whole process; each test's UI thread runs there as a job.
class WxHost
{
public:
    static WxHost& Instance()
    {
        static WxHost* host = new WxHost; // never destroyed: its thread runs until the process ends
        return *host;
    }
    WxView* view() { return m_view; }
    bool started() const { return m_view != nullptr; }

    void Run(std::function<void()> job)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(std::move(job));
        m_changed.notify_all();
        if (m_view)
            m_view->Wake();
    }

private:
    WxHost()
    {
        std::promise<void> ready;
        auto readyFuture = ready.get_future();
        std::thread(
            [this, &ready]
            {
                static int argc = 1;
                static char name[] = "ui_gui";
                static char* argv[] = {name, nullptr};
                std::filesystem::create_directories(VANTOR_ARTEFACT_DIR);
                setenv("VANTOR_UI_MODEL_FILE", ModelFile().c_str(), 1);
                auto view = WxView::Create(argc, argv);
                m_view = view.release();
                ready.set_value();
                for (;;)
                {
                    std::function<void()> job;
                    {
                        std::unique_lock<std::mutex> lock(m_mutex);
                        m_changed.wait(lock, [this] { return !m_jobs.empty(); });
                        job = std::move(m_jobs.front());
                        m_jobs.pop_front();
                    }
                    platform::ui::SetBackend(m_view);
                    job();
                    platform::ui::SetBackend(nullptr);
                }
            })
            .detach();
        readyFuture.wait();
        if (m_view)
            Driver::SetUiHost([this](std::function<void()> job) { Run(std::move(job)); });
    }

    WxView* m_view = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_jobs;
};

void RegisterSample()
{
    using platform::ui::ControlKind;
    platform::ui::RegisterDialogTemplate(
        {102,
         "Vantor",
         330,
         200,
         {{1012, ControlKind::Static, "Release Build: 2.4.5.215", SS_CENTER, RECT{7, 5, 316, 10}},
          {1006, ControlKind::PushButton, "Select Files/Folder or DICOMDIR to Import", 0, RECT{7, 18, 200, 14}},
          {ImportButton, ControlKind::PushButton, "Import", BS_DEFPUSHBUTTON, RECT{213, 18, 110, 14}},
          {OverwriteCheck, ControlKind::CheckBox, "Overwrite", BS_AUTOCHECKBOX, RECT{7, 38, 80, 10}},
          {IDC_STATIC, ControlKind::Static, "Max Files", 0, RECT{100, 38, 40, 10}},
          {MaxFilesEdit, ControlKind::Edit, "", ES_AUTOHSCROLL, RECT{143, 36, 60, 14}},
          {1035, ControlKind::ComboBox, "", CBS_DROPDOWNLIST | CBS_SORT, RECT{213, 36, 110, 60}},
          {StatusStatic, ControlKind::Static, "", SS_CENTER, RECT{7, 56, 316, 10}},
          {ProgressBar, ControlKind::Progress, "", 0, RECT{7, 70, 316, 10}},
          {FilesList, ControlKind::ListBox, "", 0, RECT{7, 84, 316, 86}},
          {StopButton, ControlKind::PushButton, "Stop", WS_DISABLED, RECT{7, 178, 60, 14}},
          {ExitButton, ControlKind::PushButton, "Exit", 0, RECT{263, 178, 60, 14}}}});
}

class SampleDialog : public CDialog
{
public:
    SampleDialog() : CDialog((RegisterSample(), UINT(102)))
    {
        MapCommand(BN_CLICKED, ImportButton, CommandHandler([this] { OnImport(); }));
        MapCommand(BN_CLICKED, ExitButton,
                   CommandHandler(
                       [this]
                       {
                           exited = true;
                           OnCancel();
                       }));
    }
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        m_methods.Attach(GetDlgItem(1035)->m_hWnd);
        m_methods.AddString("VUX API");
        m_methods.AddString("Kova xfer");
        m_methods.SetCurSel(1);
        m_files.Attach(GetDlgItem(FilesList)->m_hWnd);
        m_files.AddString("/media/cdrom/DICOMDIR");
        m_files.AddString("/data/study 1/IM0001.dcm");
        SetDlgItemText(StatusStatic, "2 Files/Folders Selected for Import");
        return TRUE;
    }
    void OnImport()
    {
        if (selectionEmpty)
        {
            AfxMessageBox("No Images Selected For Import");
            return;
        }
        GetDlgItem(ImportButton)->SetWindowText("Pause");
    }

    bool selectionEmpty = true;
    std::atomic<bool> exited{false};

private:
    CComboBox m_methods;
    CListBox m_files;
};

int Shell(const std::string& command)
{
    return std::system(("timeout 20 " + command + " >/dev/null 2>&1").c_str());
}

class GuiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::getenv("DISPLAY")) << "gui tests need an X display: eval \"$(scripts/services/xvfb start)\"";
        ASSERT_TRUE(WxHost::Instance().started()) << "wxWidgets could not open the display";
        view = WxHost::Instance().view();
        driver.Start([this] { result = static_cast<int>(dialog.DoModal()); });
        window = driver.WaitForDialog("Vantor");
        WaitShown(window);
    }

    void TearDown() override
    {
        if (!driver.Finished())
        {
            driver.Esc();
            driver.WaitFinished();
        }
    }

    // Waits until the real widget is on screen (the toolkit maps windows asynchronously).
    void WaitShown(HWND hwnd)
    {
        driver.WaitUntil([&] { return OnUi([&] { return view->WidgetShown(hwnd); }); }, "the widget is shown");
        Shell("xdotool sync"); // harmless when absent; gives the server a moment
    }

    template <class Function> auto OnUi(Function&& function) -> decltype(function())
    {
        decltype(function()) result{};
        EXPECT_TRUE(platform::ui::RunOnUiThreadFor([&] { result = function(); }, driver.timeout()));
        return result;
    }

    RECT Rect(HWND hwnd)
    {
        auto rect = OnUi([&] { return view->ScreenRect(hwnd); });
        EXPECT_TRUE(rect.has_value());
        return rect.value_or(RECT{});
    }

    HWND Control(int id)
    {
        return OnUi([&] { return dialog.GetDlgItem(id)->m_hWnd; });
    }

    // A real click in the middle of a control, through the X server.
    void ClickReal(HWND hwnd)
    {
        RECT rect = Rect(hwnd);
        long x = (rect.left + rect.right) / 2, y = (rect.top + rect.bottom) / 2;
        ASSERT_EQ(Shell("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1"), 0);
    }

    void KeyReal(HWND over, const std::string& key)
    {
        RECT rect = Rect(over);
        Shell("xdotool mousemove --sync " + std::to_string(rect.left + 5) + " " + std::to_string(rect.top + 5));
        ASSERT_EQ(Shell("xdotool key " + key), 0);
    }

    WxView* view = nullptr;
    SampleDialog dialog;
    Driver driver{std::chrono::seconds(20)};
    std::atomic<int> result{0};
    HWND window = nullptr;
};

} // namespace

TEST_F(GuiTest, MainDialogOpensAsARealWindowWithItsCaption)
{
    EXPECT_EQ(OnUi([&] { return view->WidgetText(window); }), std::optional<std::string>("Vantor"));
    EXPECT_EQ(Shell("xdotool search --sync --onlyvisible --name '^Vantor$'"), 0); // the X server sees it too
    EXPECT_EQ(OnUi([&] { return view->WidgetText(Control(StatusStatic)); }),
              std::optional<std::string>("2 Files/Folders Selected for Import"));
    EXPECT_FALSE(OnUi([&] { return view->WidgetEnabled(Control(StopButton)); })); // disabled in the template

    std::filesystem::create_directories(VANTOR_ARTEFACT_DIR);
    const std::string shot = std::string(VANTOR_ARTEFACT_DIR) + "/ui-sample-dialog.png";
    std::filesystem::remove(shot);
    ASSERT_TRUE(OnUi([&] { return view->SaveScreenshot(window, shot); }));
    EXPECT_GT(std::filesystem::file_size(shot), 2000u);
    std::cout << "screenshot: " << shot << "\n";
}

TEST_F(GuiTest, TypingIntoARealEditReachesTheModel)
{
    ClickReal(Control(MaxFilesEdit));
    ASSERT_EQ(Shell("xdotool type --delay 30 250"), 0);
    driver.WaitUntil([&] { return driver.Text(MaxFilesEdit) == "250"; }, "the model holds the typed text");
    dialog.UpdateData(TRUE);
    ClickReal(Control(OverwriteCheck));
    driver.WaitUntil([&] { return driver.Checked(OverwriteCheck); }, "the real check box ticked the model");
}

TEST_F(GuiTest, PostedProgressMovesTheRealGauge)
{
    boost::thread worker(
        [&]
        {
            HWND progress = dialog.GetDlgItem(ProgressBar)->m_hWnd;
            ::PostMessage(progress, PBM_SETRANGE32, 1, 101);
            ::PostMessage(progress, PBM_SETPOS, 61, 0);
            dialog.GetDlgItem(StatusStatic)->SetWindowText("Importing 10 of 16");
        });
    worker.join();
    driver.WaitUntil([&] { return OnUi([&] { return view->WidgetValue(Control(ProgressBar)); }) == 60; },
                     "the real gauge shows the posted position");
    EXPECT_EQ(driver.Progress(ProgressBar), 61);
    EXPECT_EQ(OnUi([&] { return view->WidgetText(Control(StatusStatic)); }),
              std::optional<std::string>("Importing 10 of 16"));
}

TEST_F(GuiTest, RealClickOnImportShowsTheBoxAndEnterClosesIt)
{
    ClickReal(Control(ImportButton));
    HWND box = driver.WaitForDialog(AfxGetAppName());
    WaitShown(box);
    EXPECT_EQ(driver.Text(platform::ui::MessageBoxTextId), "No Images Selected For Import");
    EXPECT_EQ(OnUi([&] { return view->WidgetText(box); }), std::optional<std::string>(AfxGetAppName()));
    EXPECT_FALSE(OnUi([&] { return view->WidgetEnabled(window); })); // the owner is disabled meanwhile
    std::filesystem::create_directories(VANTOR_ARTEFACT_DIR);
    OnUi([&] { return view->SaveScreenshot(box, std::string(VANTOR_ARTEFACT_DIR) + "/ui-message-box.png"); });

    KeyReal(box, "Return");
    driver.WaitForDialog("Vantor");
    driver.WaitUntil([&] { return platform::ui::OpenModals().size() == 1; }, "the box closed");
    EXPECT_EQ(driver.Text(ImportButton), "Import");
    EXPECT_EQ(driver.MessageBoxes().back().result, IDOK);
    driver.WaitUntil([&] { return OnUi([&] { return view->WidgetEnabled(window); }); }, "the owner is enabled again");
}

TEST_F(GuiTest, EscapeInTheRealWindowEndsTheDialog)
{
    KeyReal(window, "Escape");
    driver.WaitFinished();
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(dialog.exited); // Esc clicked Exit (IDCANCEL), as the close box would
}

TEST_F(GuiTest, ModelFileLetsAnOutsideScriptClickRealWidgets)
{
    // What a script outside the process sees: the model file names each control with its screen rectangle.
    const std::string centreOfImport =
        "python3 -c 'import json,sys; d=json.load(open(sys.argv[1]))[\"dialogs\"][-1]; "
        "assert d[\"caption\"]==\"Vantor\"; r=[c for c in d[\"controls\"] if c[\"id\"]==1][0]; "
        "assert r[\"text\"]==\"Import\" and r[\"enabled\"]; "
        "print((r[\"rect\"][0]+r[\"rect\"][2])//2, (r[\"rect\"][1]+r[\"rect\"][3])//2)' " +
        ModelFile();
    std::string centre;
    driver.WaitUntil([&] { return !(centre = Output(centreOfImport)).empty(); }, "the model file shows the dialog");
    centre.erase(centre.find_last_not_of("\n") + 1);
    ASSERT_EQ(Shell("xdotool mousemove --sync " + centre + " click 1"), 0);
    HWND box = driver.WaitForDialog(AfxGetAppName());
    WaitShown(box);
    driver.WaitUntil([&] { return Output("grep -c 'No Images Selected For Import' " + ModelFile()) == "1\n"; },
                     "the model file shows the box");
    KeyReal(box, "Return");
    driver.WaitUntil([&] { return platform::ui::OpenModals().size() == 1; }, "the box closed");
}
