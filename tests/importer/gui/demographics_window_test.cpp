// The demographics question in a real window under Xvfb: opened from a worker as the import thread opens it,
// over the main dialog, showing the file's patient, and answered by a real click through the X server.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/ui/UiThread.h"
#include "platform/ui/wx/WxView.h"
#include "tests/importer/DemographicsFixture.h"
#include "tests/importer/gui/RealMainWindow.h"

using namespace vantortest;
using platform::ui::wx::WxView;

namespace
{

class DemographicsWindow : public DemographicsRun
{
protected:
    void StartInRealWindow() { window.Start(*dialog); }
    template <class Function> auto OnUi(Function&& function) { return window.OnUi(function); }
    std::string WidgetText(HWND dialogWindow, int id)
    {
        return OnUi([&] { return window.view.load()->WidgetText(platform::ui::FindChild(dialogWindow, id)); })
            .value_or("(no widget)");
    }

    // The question about the object, as the import thread opens it, once it is on screen.
    HWND AskAbout(DcElemList& object)
    {
        StartInRealWindow();
        Check(object, "/media/cdrom/DICOM/IM0001");
        const HWND question = driver.WaitForDialog(DemographicsCaption);
        driver.WaitUntil([&] { return OnUi([&] { return window.view.load()->WidgetShown(question); }); },
                         "the window is shown");
        return question;
    }

    void ClickReal(HWND dialogWindow, int id, const std::string& then = "")
    {
        window.ClickReal(dialogWindow, id, then);
    }

    RealMainWindow window{driver};
};

} // namespace

TEST_F(DemographicsWindow, TheQuestionShowsThePatientAndTakesARealClick)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X server (scripts/test starts one with scripts/services/xvfb)";
    auto object = PatientObject("MRN-4711", "DOE^JOHN", "19700101", "North Clinic");
    const HWND question = AskAbout(*object);

    EXPECT_EQ(WidgetText(question, IDC_DEMO_CURRENT_ID), "MRN-4711");
    EXPECT_EQ(WidgetText(question, IDC_DEMO_CURRENT_NAME), "DOE^JOHN");
    EXPECT_EQ(WidgetText(question, IDC_DEMO_CURRENT_DOB), "19700101");
    EXPECT_EQ(WidgetText(question, IDC_DEMO_CURRENT_INSTITUTION), "North Clinic");
    EXPECT_EQ(WidgetText(question, IDC_DEMO_NEW_NAME), "DOE^JOHN");
    EXPECT_EQ(WidgetText(question, IDC_DEMO_USE_CURRENT), "USE CURRENT");
    EXPECT_FALSE(OnUi([&] { return window.view.load()->WidgetEnabled(dialog->m_hWnd); })); // the owner waits
    const std::string shot = std::string(VANTOR_ARTEFACT_DIR) + "/vantor-demographics.png";
    std::filesystem::create_directories(VANTOR_ARTEFACT_DIR);
    EXPECT_TRUE(OnUi([&] { return window.view.load()->SaveScreenshot(question, shot); }));

    ClickReal(question, IDC_DEMO_USE_CURRENT);
    EXPECT_TRUE(Result());
    ASSERT_EQ(decisions.size(), 1u);
    EXPECT_TRUE(decisions.Find(ReadDemographics(*object))->useCurrent);
    EXPECT_TRUE(OnUi([&] { return window.view.load()->WidgetEnabled(dialog->m_hWnd); }));
    Exit();
}

TEST_F(DemographicsWindow, TextTypedThroughTheKeyboardAtAnySpeedArrivesExactly)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X server (scripts/test starts one with scripts/services/xvfb)";
    auto object = PatientObject("MRN-4711", "DOE^JOHN", "19700101", "North Clinic");
    const HWND question = AskAbout(*object);

    // What the field holds in the model and on the screen once the typing has settled (bounded wait).
    auto settled = [&](int id, const std::string& expected)
    {
        std::string model, shown;
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            model = driver.Text(id);
            shown = WidgetText(question, id);
            if (model == shown && model.size() >= expected.size())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::make_pair(model, shown);
    };
    // The operator clicks into a field, selects its text and types over it, key by key through the X server.
    auto typeInto = [&](int id, const std::string& text, int delayMs)
    {
        ClickReal(question, id, " sleep 0.2 key ctrl+a");
        ASSERT_EQ(Shell("xdotool type --delay " + std::to_string(delayMs) + " '" + text + "'"), 0);
    };
    const std::pair<int, std::string> fields[] = {{IDC_DEMO_NEW_NAME, "ROE^RICHARD^Q"},
                                                  {IDC_DEMO_NEW_DOB, "19800202"},
                                                  {IDC_DEMO_NEW_INSTITUTION, "East Clinic 2"}};
    for (const int delayMs : {30, 20, 10, 5, 0, 0})
        for (const auto& [id, text] : fields)
        {
            SCOPED_TRACE("field " + std::to_string(id) + " at " + std::to_string(delayMs) + " ms a key");
            typeInto(id, text, delayMs);
            EXPECT_EQ(settled(id, text), std::make_pair(text, text));
        }

    ClickReal(question, IDC_DEMO_MODIFY);
    EXPECT_TRUE(Result());
    EXPECT_EQ(Demographics(*object),
              (std::vector<std::string>{"MRN-4711", "ROE^RICHARD^Q", "19800202", "East Clinic 2"}));
    Exit();
}
