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

// The morvel program started on files, with its screenshot and model files in a folder of the test; killed at the
// end of the test unless it ended.
class MorvelProcess
{
public:
    MorvelProcess(const fs::path& work, const std::vector<std::string>& files)
        : shot(work / "morvel.png"), model(work / "ui-model.json")
    {
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::setenv("MORVEL_SCREENSHOT", shot.c_str(), 1);
            ::setenv("VANTOR_UI_MODEL_FILE", model.c_str(), 1);
            const int devNull = ::open("/dev/null", O_WRONLY);
            ::dup2(devNull, 1);
            ::dup2(devNull, 2);
            std::vector<char*> argv{const_cast<char*>(MORVEL_PROGRAM)};
            for (const std::string& file : files)
                argv.push_back(const_cast<char*>(file.c_str()));
            argv.push_back(nullptr);
            ::execv(MORVEL_PROGRAM, argv.data());
            ::_exit(127);
        }
    }
    ~MorvelProcess()
    {
        if (m_pid > 0 && !m_status)
            ::kill(m_pid, SIGKILL);
    }
    MorvelProcess(const MorvelProcess&) = delete;
    MorvelProcess& operator=(const MorvelProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    // The exit code once the program ended.
    std::optional<int> Exited()
    {
        int raw = 0;
        if (!m_status && ::waitpid(m_pid, &raw, WNOHANG) == m_pid)
            m_status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return m_status;
    }
    bool ScreenshotSaved() const { return fs::exists(shot) && fs::file_size(shot) > 1000; }

    const fs::path shot, model;

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// Empty when the test can run.
std::string WhyItCannotRun()
{
    if (!std::getenv("DISPLAY"))
        return "no X server (scripts/test starts one with scripts/services/xvfb)";
    if (!fs::exists(Sample))
        return "python3-pydicom's samples are not installed";
    return {};
}

} // namespace

TEST(MorvelWindow, ShowsTheFileItWasGivenTakesARealDoubleClickAndEndsOnEsc)
{
    if (const std::string why = WhyItCannotRun(); !why.empty())
        GTEST_SKIP() << why;
    testsupport::TempDir work;
    MorvelProcess morvel(work.path(), {Sample.string()});
    ASSERT_TRUE(morvel.Started());
    const fs::path& shot = morvel.shot;
    const fs::path& model = morvel.model;
    auto exited = [&] { return morvel.Exited(); };

    ASSERT_TRUE(WaitFor([&] { return morvel.ScreenshotSaved(); }, std::chrono::seconds(60)))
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

TEST(MorvelWindow, NamesAFileItCouldNotLoadAndAFolderGivenAsAFileOverTheDialogAlreadyShown)
{
    if (const std::string why = WhyItCannotRun(); !why.empty())
        GTEST_SKIP() << why;
    testsupport::TempDir work;
    const fs::path notDicom = testsupport::WriteFile(work.path() / "notes.dcm", "just text, no DICOM");
    const fs::path folder = work.path() / "study 1";
    fs::create_directory(folder);
    MorvelProcess morvel(work.path(), {Sample.string(), notDicom.string(), folder.string()});
    ASSERT_TRUE(morvel.Started());

    // The dialog is shown (its screenshot saved, which scripts/morvel waits for) while the box stands over it.
    ASSERT_TRUE(WaitFor([&] { return morvel.ScreenshotSaved(); }, std::chrono::seconds(20)))
        << "no screenshot of the main dialog";
    // The box in the model: a dialog of its own titled "Morvel", naming the folder as a folder with the way to load
    // one, and the file, its whole text in sight.
    const std::regex box("\\{\"caption\":\"Morvel\",\"resource\":0,[^{}]*\"differs\":\\[\\]");
    const std::string named =
        "1 path is a folder, not a file, and was not loaded (a folder loads with Load Folder):\\u000a" +
        folder.string() + "\\u000a\\u000a1 file is not DICOM or damaged and not loaded:\\u000a" + notDicom.string();
    std::string model;
    EXPECT_TRUE(WaitFor(
        [&]
        {
            model = ReadModel(morvel.model);
            return std::regex_search(model, box) && model.find(named) != std::string::npos;
        },
        std::chrono::seconds(20)))
        << model;
    EXPECT_EQ(Shell("xdotool search --sync --onlyvisible --name '^Morvel$'"), 0);

    // Esc closes the box, then the dialog.
    for (int press = 0; press < 2 && !morvel.Exited(); ++press)
    {
        Shell("xdotool key Escape");
        WaitFor(
            [&]
            { return morvel.Exited().has_value() || ReadModel(morvel.model).find("not loaded") == std::string::npos; },
            std::chrono::seconds(10));
    }
    ASSERT_TRUE(WaitFor([&] { return morvel.Exited().has_value(); }, std::chrono::seconds(10)))
        << ReadModel(morvel.model);
    EXPECT_EQ(*morvel.Exited(), 0);
}
