// The morvel program in a real window: started with a file on its command line, looked at through the X server
// (xdotool) and the layer's model file, a row double-clicked and the program ended with Esc, as a user would.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace
{

const fs::path Sample = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";

int Shell(const std::string& command)
{
    const int status = std::system(("timeout 20 " + command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadModel(const fs::path& file)
{
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The screen rectangle and text of a control of the top dialog in the model file.
struct Control
{
    long left = 0, top = 0, right = 0, bottom = 0;
    std::string text;
};

std::optional<Control> FindControl(const std::string& model, int id)
{
    const std::regex pattern("\\{\"id\":" + std::to_string(id) +
                             ",[^{}]*?\"text\":\"([^\"]*)\"[^{}]*?\"rect\":\\[(-?\\d+),(-?\\d+),(-?\\d+),(-?\\d+)\\]");
    std::smatch match;
    if (!std::regex_search(model, match, pattern))
        return std::nullopt;
    return Control{std::stol(match[2]), std::stol(match[3]), std::stol(match[4]), std::stol(match[5]), match[1]};
}

template <class Condition> bool WaitFor(Condition condition, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

} // namespace

TEST(MorvelWindow, ShowsTheFileItWasGivenTakesARealDoubleClickAndEndsOnEsc)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X server (scripts/test starts one with scripts/services/xvfb)";
    if (!fs::exists(Sample))
        GTEST_SKIP() << "python3-pydicom's samples are not installed";
    testsupport::TempDir work;
    const fs::path shot = work.path() / "morvel.png";
    const fs::path model = work.path() / "ui-model.json";

    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::setenv("MORVEL_SCREENSHOT", shot.c_str(), 1);
        ::setenv("VANTOR_UI_MODEL_FILE", model.c_str(), 1);
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
        ::execl(MORVEL_PROGRAM, MORVEL_PROGRAM, Sample.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    auto exited = [pid, status = std::optional<int>()]() mutable
    {
        int raw = 0;
        if (!status && ::waitpid(pid, &raw, WNOHANG) == pid)
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return status;
    };
    struct Killer
    {
        pid_t pid;
        ~Killer() { ::kill(pid, SIGKILL); }
    } killer{pid};

    ASSERT_TRUE(WaitFor([&] { return fs::exists(shot) && fs::file_size(shot) > 1000; }, std::chrono::seconds(60)))
        << "no screenshot of the main dialog";
    EXPECT_EQ(Shell("xdotool search --sync --onlyvisible --name '^Morvel$'"), 0);
    fs::create_directories(VANTOR_ARTEFACT_DIR);
    fs::copy_file(shot, fs::path(VANTOR_ARTEFACT_DIR) / "morvel-main-dialog.png", fs::copy_options::overwrite_existing);

    // The window shows the file it was given.
    std::optional<Control> list, image, loaded;
    ASSERT_TRUE(WaitFor(
        [&]
        {
            const std::string text = ReadModel(model);
            list = FindControl(text, 1024);
            image = FindControl(text, 1005);
            loaded = FindControl(text, 1038);
            return list && image && loaded && loaded->text == "1";
        },
        std::chrono::seconds(20)))
        << ReadModel(model);
    EXPECT_EQ(image->text, "CT_small.dcm");

    // A real double-click on the first row (below the header): the row's tag fills Group and Element, and the
    // Value field takes the focus.
    const long x = list->left + 40, y = list->top + 32;
    Shell("xdotool mousemove --sync 0 0");
    ASSERT_EQ(Shell("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click --repeat 2 1"),
              0);
    EXPECT_TRUE(WaitFor(
        [&]
        {
            const std::string text = ReadModel(model);
            const auto group = FindControl(text, 1031);
            const auto element = FindControl(text, 1028);
            return group && element && group->text == "0002" && element->text == "0002";
        },
        std::chrono::seconds(10)))
        << ReadModel(model);

    // Esc ends the program (the keyboard focus is in the list the click went to).
    ASSERT_EQ(Shell("xdotool key Escape"), 0);
    ASSERT_TRUE(WaitFor([&] { return exited().has_value(); }, std::chrono::seconds(20))) << "morvel did not end on Esc";
    EXPECT_EQ(*exited(), 0);
}
