#pragma once
// The main dialog in a real window under Xvfb, on a driver's UI thread (the toolkit starts there and ends there),
// and the operator's hands on it through the X server (xdotool).
//
//   RealMainWindow window{driver};
//   window.Start(*dialog);   ...   window.ClickReal(question, IDC_DEMO_MODIFY);

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "importer/VantorDlg.h"
#include "platform/ui/UiThread.h"
#include "platform/ui/test/Driver.h"
#include "platform/ui/wx/WxView.h"

namespace vantortest
{

inline int Shell(const std::string& command)
{
    const int status = std::system(("timeout 20 " + command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class RealMainWindow
{
public:
    explicit RealMainWindow(platform::ui::test::Driver& driver) : m_driver(driver) {}

    void Start(brelam::kova::CVantorDlg& dialog)
    {
        m_driver.Start(
            [this, &dialog]
            {
                int argc = 1;
                char name[] = "vantor_gui_test";
                char* argv[] = {name, nullptr};
                auto created = platform::ui::wx::WxView::Create(argc, argv);
                view = created.get();
                platform::ui::SetBackend(view);
                dialog.DoModal();
                platform::ui::SetBackend(nullptr);
                view = nullptr;
            });
        m_driver.WaitForDialog("Vantor");
        ASSERT_NE(view.load(), nullptr) << "wxWidgets could not open the display";
    }

    template <class Function> auto OnUi(Function&& function) -> decltype(function())
    {
        decltype(function()) value{};
        EXPECT_TRUE(platform::ui::RunOnUiThreadFor([&] { value = function(); }, m_driver.timeout()));
        return value;
    }

    // A real click in the middle of a control of a dialog, and what xdotool does next.
    void ClickReal(HWND dialogWindow, int id, const std::string& then = "")
    {
        const auto rect = OnUi([&] { return view.load()->ScreenRect(platform::ui::FindChild(dialogWindow, id)); });
        ASSERT_TRUE(rect);
        Shell("xdotool mousemove --sync 0 0"); // --sync waits for a move: start from elsewhere
        ASSERT_EQ(Shell("xdotool mousemove --sync " + std::to_string((rect->left + rect->right) / 2) + " " +
                        std::to_string((rect->top + rect->bottom) / 2) + " click 1" + then),
                  0);
    }

    std::atomic<platform::ui::wx::WxView*> view{nullptr};

private:
    platform::ui::test::Driver& m_driver;
};

} // namespace vantortest
