// The edit-script dialog opened from the main dialog's "Data Edit Script": Test shows why a script fails, OK
// takes only a script that runs, and the main dialog keeps what OK took.

#include <boost/thread/thread.hpp>

#include "importer/DESScriptDlg.h"
#include "importer/EditScript.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/WinApp.h"
#include "tests/importer/VantorDlgFixture.h"

using namespace vantortest;

namespace
{

class EditScriptDialogTest : public VantorDialogTest
{
protected:
    void OpenEditor(const std::string& earlierScript)
    {
        dialog->scriptText = earlierScript;
        Start(*dialog);
        driver.Click(IDC_DATA_EDIT_SCRIPT);
        driver.WaitForDialog("Dicom Edit Script");
        EXPECT_EQ(driver.Text(IDC_DES_SCRIPT), earlierScript);
    }

    // Presses a button of the script dialog; the text of the message box it opens, or "" when none opened.
    std::string Press(int button)
    {
        driver.Click(button);
        const auto modals = platform::ui::OpenModals();
        if (modals.empty() || modals.back().caption != AfxGetAppName())
            return {};
        driver.WaitForDialog(AfxGetAppName());
        const std::string text = driver.Text(platform::ui::MessageBoxTextId);
        driver.Click(IDOK);
        driver.WaitForDialog("Dicom Edit Script");
        return text;
    }

    std::string MainScript()
    {
        boost::mutex::scoped_lock lock(dialog->dialogMutex);
        return dialog->scriptText;
    }
};

} // namespace

TEST_F(EditScriptDialogTest, TestShowsWhyAScriptFailsAndOkRefusesIt)
{
    struct Case
    {
        const char* what;
        std::string script;
        const char* error; // part of the text shown; null: the script runs
    };
    const Case cases[] = {
        {"a script that runs", R"(setTag(dicom, 0x0008, 0x0080, "Main Hospital");)", nullptr},
        {"reading an absent tag", R"(if (getTag(dicom, 0x0010, 0x0010) != "") { throw("present") })", nullptr},
        {"a syntax error", "var x = ;", "__EVAL__"},
        {"an unknown function", "noSuchFunction(1);", "noSuchFunction"},
        {"a thrown value", R"(throw("stop here"))", "stop here"},
        {"a script that never ends", "var i = 0; while (true) { ++i }", "step limit"},
        // The text shows whole characters: half of one would turn the whole message into other characters.
        {"a character the language does not know", "var x = \xC3\xBC;", "Unexpected character '\xC3\xBC'"},
        // The empty data set names no character set, so a name outside ASCII cannot go into it.
        {"a name its character set cannot hold", "setTag(dicom, 0x0010, 0x0010, \"M\xC3\xBCller^Zo\xC3\xAB\");",
         "\"M\xC3\xBCller^Zo\xC3\xAB\" cannot be written in the data set: no Specific Character Set is named, and the "
         "default repertoire (ASCII) cannot hold \"\xC3\xBC\""},
    };
    OpenEditor("");
    for (const Case& c : cases)
    {
        driver.Type(IDC_DES_SCRIPT, c.script);
        const std::string shown = Press(IDC_DES_TEST);
        if (!c.error)
        {
            EXPECT_EQ(shown, "") << c.what;
            continue;
        }
        EXPECT_NE(shown.find(c.error), std::string::npos) << c.what << ": " << shown;
        EXPECT_EQ(Press(IDOK), shown) << c.what; // OK runs the same test and stays open
        EXPECT_EQ(driver.Caption(), "Dicom Edit Script") << c.what;
    }
    driver.Click(IDCANCEL);
    driver.WaitForDialog("Vantor");
    EXPECT_EQ(MainScript(), "");
    Exit();
}

TEST_F(EditScriptDialogTest, OkTakesAScriptThatRunsAndCancelKeepsTheEarlierOne)
{
    const std::string earlier = R"(setTag(dicom, 0x0008, 0x0080, "Old");)";
    const std::string good = "var n = getTag(dicom, 0x0010, 0x0010);\nsetTag(dicom, 0x0010, 0x0010, n + \"^X\");";
    OpenEditor(earlier);
    driver.Type(IDC_DES_SCRIPT, "var x = ;");
    driver.Click(IDCANCEL);
    driver.WaitForDialog("Vantor");
    EXPECT_EQ(MainScript(), earlier);

    for (const std::string& accepted : {good, std::string()})
    {
        driver.Click(IDC_DATA_EDIT_SCRIPT);
        driver.WaitForDialog("Dicom Edit Script");
        driver.Type(IDC_DES_SCRIPT, accepted);
        EXPECT_EQ(Press(IDOK), "");
        driver.WaitForDialog("Vantor");
        EXPECT_EQ(MainScript(), accepted);
    }
    Exit();
}

TEST_F(EditScriptDialogTest, TestRunsOnItsOwnEngineAndShowsAFailureOfAnyKind)
{
    OpenEditor("");
    // The import thread's engine holds a global of its own while the operator tests scripts.
    std::atomic<bool> tested{false};
    std::atomic<int> markerAfter{0};
    boost::thread importThread(
        [&]
        {
            script::ScriptEngine& engine = EditScriptEngine();
            engine.Eval("global importMarker = 7;");
            while (!tested)
                boost::this_thread::sleep_for(boost::chrono::milliseconds(5));
            const script::Value marker = engine.GetVariable("importMarker");
            markerAfter = marker.Is(script::Kind::Number) ? static_cast<int>(marker.AsNumber().i) : -1;
        });
    // A host function that fails with something no rung of the ladder names.
    platform::ui::RunOnUiThread([] { EditScriptEngine().Add("hostFault", []() -> int { throw 42; }); });

    driver.Type(IDC_DES_SCRIPT, "hostFault();");
    EXPECT_EQ(Press(IDC_DES_TEST), "The script failed with an unknown error.");
    driver.Type(IDC_DES_SCRIPT, "global importMarker = 1; def f() { 2 } f();");
    EXPECT_EQ(Press(IDC_DES_TEST), "");
    tested = true;
    importThread.join();
    EXPECT_EQ(markerAfter, 7);
    driver.Click(IDCANCEL);
    driver.WaitForDialog("Vantor");
    Exit();
}
