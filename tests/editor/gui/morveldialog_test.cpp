// Morvel's main dialog in a real window under Xvfb, typed into key by key through the X server (xdotool) and
// read back from both sides, the layer's model and the real widget.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "editor/MorvelDlg.h"
#include "editor/MorvelIds.h"
#include "tests/editor/gui/MorvelWindow.h"

using namespace uitest;

namespace
{

const std::string Sample = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";

class MorvelRealWindow : public morveltest::MorvelWindowTest
{
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(Sample))
            GTEST_SKIP() << "python3-pydicom's samples are not installed";
        StartDialog(dialog, "Morvel");
        driver.WaitUntil([&] { return driver.Text(IDC_FILES_LOADED) == "1"; }, "the file is loaded");
    }

    // What the field holds in the model and on the screen once the typing has settled (bounded wait).
    std::pair<std::string, std::string> Settled(int id, const std::string& expected)
    {
        std::string model, shown;
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            model = driver.Text(id);
            shown = OnUi([&] { return view->WidgetText(Control(id)); }).value_or("(no widget)");
            if (model == shown && model.size() >= expected.size())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {model, shown};
    }

    morvel::CMorvelDlg dialog{{"morvel", Sample}};
};

} // namespace

TEST_F(MorvelRealWindow, TextTypedThroughTheKeyboardAtAnySpeedArrivesExactlyAndIsAdded)
{
    ClickReal(Control(IDC_NEW_ELEMENT)); // Group and Element open for a new element
    driver.WaitUntil([&] { return driver.Enabled(IDC_GROUP); }, "the Group field is open");
    const std::pair<int, std::string> fields[] = {{IDC_GROUP, "0010"}, {IDC_ELEMENT, "4000"}, {IDC_VALUE, "DOE^JOHN"}};
    for (const int delayMs : {30, 20, 10, 5, 0, 0})
        for (const auto& [id, text] : fields)
        {
            SCOPED_TRACE("field " + std::to_string(id) + " at " + std::to_string(delayMs) + " ms a key");
            TypeInto(id, text, delayMs);
            EXPECT_EQ(Settled(id, text), std::make_pair(text, text));
        }

    // Add puts exactly the typed element into the file, and the real list shows it.
    ClickReal(Control(IDC_ADD));
    driver.WaitUntil([&] { return driver.Text(IDC_RESULT) == "Success.."; }, "the element was added");
    const HWND list = Control(IDC_ELEMENT_LIST);
    driver.WaitUntil(
        [&]
        {
            for (const auto& row : OnUi([&] { return view->WidgetItems(list); }))
                if (row.rfind("0010 | 4000 |", 0) == 0 && row.find("| DOE^JOHN") != std::string::npos)
                    return true;
            return false;
        },
        "the real list shows (0010,4000) with the typed value");
}
