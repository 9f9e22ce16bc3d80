#pragma once
// What every test of a real window needs: the toolkit on one thread for the whole process, a driver whose UI
// thread runs there, the user's hands through the X server (xdotool), and reads of the real widgets.
//
//   class MyTest : public uitest::RealWindowTest { ... };
//   StartDialog(dialog, "Vantor");  ClickReal(Control(1));  EXPECT_TRUE(Differences(window).empty());

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/Dialog.h"
#include "platform/ui/WinApp.h"
#include "platform/ui/test/Driver.h"
#include "platform/ui/wx/WxView.h"
#include "tests/support/Command.h"

namespace uitest
{

using platform::ui::test::Driver;
using platform::ui::wx::WxView;

inline std::string ModelFile()
{
    return std::string(VANTOR_ARTEFACT_DIR) + "/ui-model.json";
}

// Runs a command and returns its standard output.
inline std::string Output(const std::string& command)
{
    return testsupport::CommandOutput("timeout 20 " + command);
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
                platform::ui::wx::ReportToolkitAssertions([](const std::string& failed)
                                                          { ADD_FAILURE() << "wxWidgets check failed: " << failed; });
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

inline int Shell(const std::string& command)
{
    return std::system(("timeout 20 " + command + " >/dev/null 2>&1").c_str());
}

// The X window of a toolkit dialog that is not in the model (GTK's file chooser), found by its title: its id,
// once one other than `not` is shown (bounded wait); empty when none comes.
inline std::string WaitForXWindow(const std::string& title, const std::string& notThisOne = "")
{
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        // The window being closed may still be listed beside the new one.
        std::istringstream ids(Output("xdotool search --onlyvisible --name '^" + title + "$'"));
        for (std::string id; std::getline(ids, id);)
            if (!id.empty() && id != notThisOne)
                return id;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

// The geometry of the X window with that id; all -1 when it cannot be read.
struct XGeometry
{
    int x = -1, y = -1, width = -1, height = -1;
};
inline XGeometry GeometryOfXWindow(const std::string& window)
{
    const std::string geometry = Output("xdotool getwindowgeometry --shell " + window);
    auto value = [&](const std::string& key)
    {
        const auto at = geometry.find("\n" + key + "=");
        return at == std::string::npos ? -1 : std::atoi(geometry.c_str() + at + key.size() + 2);
    };
    return {value("X"), value("Y"), value("WIDTH"), value("HEIGHT")};
}

// The geometry once the toolkit has stopped changing it (GTK may size and place a dialog again after it is
// mapped): three reads in a row alike, within about 5 s.
inline XGeometry SettledGeometry(const std::string& window)
{
    XGeometry last = GeometryOfXWindow(window);
    for (int read = 0, alike = 0; read < 50 && alike < 3; ++read)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const XGeometry now = GeometryOfXWindow(window);
        const bool same = now.x == last.x && now.y == last.y && now.width == last.width && now.height == last.height;
        alike = same ? alike + 1 : 0;
        last = now;
    }
    return last;
}

// A toolkit dialog may open wider than the screen (GTK's file chooser is never narrower than the widest folder name
// of the folder it shows): as a user would drag it, the window is moved so that its bottom-right corner, where its
// buttons sit, is on the screen. Returns its geometry then.
inline XGeometry BottomRightOnScreen(const std::string& window)
{
    XGeometry geometry = SettledGeometry(window);
    std::istringstream screen(Output("xdotool getdisplaygeometry"));
    int screenWidth = 0, screenHeight = 0;
    screen >> screenWidth >> screenHeight;
    const int x = std::min(geometry.x, screenWidth - geometry.width);
    const int y = std::min(geometry.y, screenHeight - geometry.height);
    if (geometry.width > 0 && screenWidth > 0 && (x != geometry.x || y != geometry.y))
    {
        // windowmove takes no negative numbers: the move is made relative to where the window is.
        Output("xdotool windowmove --sync --relative " + window + " " + std::to_string(x - geometry.x) + " " +
               std::to_string(y - geometry.y));
        geometry = SettledGeometry(window);
    }
    return geometry;
}

// A real click at a point given from the bottom-right corner of the X window with that id (its buttons sit there).
// By id, not by title: a closing window of the same title may still be mapped beside a new one.
inline void ClickInXWindowFromCorner(const std::string& window, int fromRight, int fromBottom)
{
    const XGeometry geometry = BottomRightOnScreen(window);
    ASSERT_GT(geometry.width, fromRight) << window;
    ASSERT_GT(geometry.height, fromBottom) << window;
    ASSERT_EQ(Shell("xdotool mousemove " + std::to_string(geometry.x + geometry.width - fromRight) + " " +
                    std::to_string(geometry.y + geometry.height - fromBottom) + " sleep 0.3 click 1"),
              0);
}

// Puts the pointer inside that window, on the screen (no window manager: the keyboard follows the pointer), then
// presses keys.
inline void KeysToXWindow(const std::string& window, const std::string& keys)
{
    const XGeometry geometry = BottomRightOnScreen(window);
    ASSERT_GT(geometry.width, 60) << window;
    ASSERT_EQ(Shell("xdotool mousemove " + std::to_string(geometry.x + geometry.width - 60) + " " +
                    std::to_string(geometry.y + 60) + " sleep 0.3"),
              0);
    ASSERT_EQ(Shell("xdotool " + keys), 0);
}

// What every real-window test needs: the view, a driver, and the user's hands through xdotool.
class RealWindowTest : public ::testing::Test
{
protected:
    void StartDialog(CDialog& dialog, const std::string& caption)
    {
        ASSERT_TRUE(std::getenv("DISPLAY")) << "gui tests need an X display: eval \"$(scripts/services/xvfb start)\"";
        ASSERT_TRUE(WxHost::Instance().started()) << "wxWidgets could not open the display";
        view = WxHost::Instance().view();
        driver.Start([this, &dialog] { result = static_cast<int>(dialog.DoModal()); });
        window = driver.WaitForDialog(caption);
        WaitShown(window);
    }

    // The dialogs live in the derived fixtures, so they must be closed here, before they go.
    void TearDown() override { driver.EndAll(); }

    // Waits until the real widget is on screen (the toolkit maps windows asynchronously).
    void WaitShown(HWND hwnd)
    {
        driver.WaitUntil([&] { return OnUi([&] { return view->WidgetShown(hwnd); }); }, "the widget is shown");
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

    HWND Control(int id, HWND dialog = nullptr)
    {
        return OnUi([&] { return platform::ui::FindChild(dialog ? dialog : window, id); });
    }

    // A real click (or double click) in the middle of a rectangle, through the X server.
    void ClickAt(const RECT& rect, int clicks = 1)
    {
        long x = (rect.left + rect.right) / 2, y = (rect.top + rect.bottom) / 2;
        // --sync waits for the pointer to move: step beside the point first, in case it is there already.
        ASSERT_EQ(Shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y + 1) + " mousemove --sync " +
                        std::to_string(x) + " " + std::to_string(y) + " click --repeat " + std::to_string(clicks) +
                        " --delay 80 1"),
                  0);
    }
    void ClickReal(HWND hwnd) { ClickAt(Rect(hwnd)); }

    void KeyReal(HWND over, const std::string& key)
    {
        RECT rect = Rect(over);
        Shell("xdotool mousemove --sync " + std::to_string(rect.left + 5) + " " + std::to_string(rect.top + 5));
        ASSERT_EQ(Shell("xdotool key " + key), 0);
    }

    // Every way the real widgets of a dialog differ from the model, one line each.
    std::vector<std::string> Differences(HWND dialog)
    {
        return OnUi([&] { return view->Differences(dialog); });
    }

    WxView* view = nullptr;
    Driver driver{std::chrono::seconds(20)};
    std::atomic<int> result{0};
    HWND window = nullptr;
};

} // namespace uitest
