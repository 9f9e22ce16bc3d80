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
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "editor/MorvelIds.h"
#include "tests/editor/ChangedElements.h"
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
    // runAs: the user the program runs as (the test's own when not given); program: the program file.
    MorvelProcess(const fs::path& work, const std::vector<std::string>& files,
                  std::optional<std::pair<uid_t, gid_t>> runAs = std::nullopt,
                  const std::string& program = MORVEL_PROGRAM)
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
            if (runAs)
            {
                ::setenv("HOME", work.c_str(), 1);
                if (::setgroups(0, nullptr) != 0 || ::setgid(runAs->second) != 0 || ::setuid(runAs->first) != 0)
                    ::_exit(126);
            }
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& file : files)
                argv.push_back(const_cast<char*>(file.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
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
    // Every widget shows what the model says, each label whole.
    EXPECT_TRUE(std::regex_search(ReadModel(model),
                                  std::regex("\\{\"caption\":\"Morvel\",\"resource\":102,[^{}]*\"differs\":\\[\\]")))
        << ReadModel(model);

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

namespace
{

bool Enabled(const std::string& model, int id)
{
    return std::regex_search(model, std::regex("\\{\"id\":" + std::to_string(id) + ",[^{}]*?\"enabled\":true"));
}

// A real click in the middle of a control of the model file.
void ClickControl(const Control& control)
{
    const std::string x = std::to_string((control.left + control.right) / 2);
    const std::string y = std::to_string((control.top + control.bottom) / 2);
    ASSERT_EQ(Shell("xdotool mousemove " + x + " 0 mousemove --sync " + x + " " + y + " click 1"), 0);
}

} // namespace

TEST(MorvelWindow, SaveAllLeavesEveryFileTheOperatorMayNotWriteAsItIsAndNamesIt)
{
    if (const std::string why = WhyItCannotRun(); !why.empty())
        GTEST_SKIP() << why;
    testsupport::TempDir work;
    // Root may write any file: as root, the operator is nobody, and root owns the file of another user. Run as
    // anyone else, the test cannot make a file of another user and leaves that case out.
    const bool asRoot = ::geteuid() == 0;
    std::optional<std::pair<uid_t, gid_t>> operatorIds;
    if (asRoot)
    {
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr) << "no user nobody";
        operatorIds = std::make_pair(nobody->pw_uid, nobody->pw_gid);
    }
    const uid_t operatorUid = operatorIds ? operatorIds->first : ::geteuid();
    const gid_t operatorGid = operatorIds ? operatorIds->second : ::getegid();
    if (!asRoot)
        std::cerr << "not run as root: the file of another user is left out\n";

    struct File
    {
        std::string name;
        mode_t mode;
        bool ofAnotherUser;
        bool deletedAfterLoading;
        std::string reason; // why it is not written; empty: written
    };
    std::vector<File> files = {
        {"a.dcm", 0644, false, false, ""},
        {"readonly.dcm", 0444, false, false, "it is read-only, mode 0444"},
        {"others.dcm", 0644, true, false, "you may not write to it: it belongs to root, mode 0644"},
        {"gone.dcm", 0644, false, true,
         "it is gone: it was deleted or moved after it was loaded, and is not written again"},
        {"b.dcm", 0644, false, false, ""},
    };
    if (!asRoot)
        files.erase(files.begin() + 2);
    const fs::path data = work.path() / "data";
    fs::create_directory(data);
    ASSERT_EQ(::chown(work.path().c_str(), operatorUid, operatorGid), 0);
    ASSERT_EQ(::chown(data.c_str(), operatorUid, operatorGid), 0);
    std::vector<std::string> paths;
    for (const File& file : files)
    {
        const fs::path path = data / file.name;
        fs::copy_file(morveltest::Samples / "MR_small.dcm", path);
        ASSERT_EQ(::chown(path.c_str(), file.ofAnotherUser ? 0 : operatorUid, file.ofAnotherUser ? 0 : operatorGid), 0);
        ASSERT_EQ(::chmod(path.c_str(), file.mode), 0);
        paths.push_back(path.string());
    }
    // The checkout may lie where the operator cannot reach: the operator runs a copy of the program.
    std::string program = MORVEL_PROGRAM;
    if (asRoot)
    {
        program = (work.path() / "morvel").string();
        fs::copy_file(MORVEL_PROGRAM, program);
        fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    }
    MorvelProcess morvel(work.path(), paths, operatorIds, program);
    ASSERT_TRUE(morvel.Started());
    std::string model;
    auto modelShows = [&](auto condition)
    {
        return WaitFor(
            [&]
            {
                model = ReadModel(morvel.model);
                return condition();
            },
            std::chrono::seconds(20));
    };
    auto control = [&](int id) { return FindControl(model, id).value_or(Control{}); };
    ASSERT_TRUE(modelShows([&] { return control(IDC_FILES_LOADED).text == std::to_string(files.size()); })) << model;
    for (const File& file : files)
        if (file.deletedAfterLoading)
            fs::remove(data / file.name);

    // New Element, Patient's Name typed into Group, Element and Value, Add All, Done, Save All: real clicks and keys.
    ClickControl(control(IDC_NEW_ELEMENT));
    ASSERT_TRUE(modelShows([&] { return Enabled(model, IDC_GROUP) && Enabled(model, IDC_ADD_ALL); })) << model;
    for (const auto& [id, text] :
         {std::pair<int, std::string>{IDC_GROUP, "0010"}, {IDC_ELEMENT, "0010"}, {IDC_VALUE, "SAVED^ALL"}})
    {
        ClickControl(control(id));
        ASSERT_EQ(Shell("xdotool sleep 0.2 key ctrl+a type --delay 20 '" + text + "'"), 0);
        ASSERT_TRUE(modelShows([&, id = id, text = text] { return control(id).text == text; })) << model;
    }
    ClickControl(control(IDC_ADD_ALL));
    ASSERT_TRUE(modelShows([&] { return control(IDC_RESULT).text == "Success.."; })) << model;
    ClickControl(control(IDC_NEW_ELEMENT));
    ASSERT_TRUE(modelShows([&] { return Enabled(model, IDC_SAVE_ALL); })) << model;
    ClickControl(control(IDC_SAVE_ALL));

    // The box names every file that was not written, with the reason, its whole text in sight.
    std::string expected = "No backup was made before writing: the files were not loaded with Load Folder.\\u000a";
    std::size_t refused = 0;
    std::string named;
    for (const File& file : files)
        if (!file.reason.empty())
        {
            ++refused;
            named += "\\u000a" + (data / file.name).string() + " (" + file.reason + ")";
        }
    expected += std::to_string(refused) + " of " + std::to_string(files.size()) +
                " files could not be written and are unchanged:" + named;
    const std::regex box("\\{\"caption\":\"Morvel\",\"resource\":0,[^{}]*\"differs\":\\[\\]");
    EXPECT_TRUE(modelShows([&] { return std::regex_search(model, box) && model.find(expected) != std::string::npos; }))
        << "expected " << expected << "\nin " << model;

    // Esc closes the box, then the program (the keyboard follows the pointer: it goes over the box first).
    std::smatch boxRect;
    ASSERT_TRUE(std::regex_search(
        model, boxRect, std::regex("\\{\"caption\":\"Morvel\",\"resource\":0,[^{}]*?\"rect\":\\[(\\d+),(\\d+),")));
    Shell("xdotool mousemove --sync " + std::to_string(std::stol(boxRect[1]) + 20) + " " +
          std::to_string(std::stol(boxRect[2]) + 20));
    for (int press = 0; press < 2 && !morvel.Exited(); ++press)
    {
        Shell("xdotool key Escape");
        WaitFor([&]
                { return morvel.Exited().has_value() || ReadModel(morvel.model).find(expected) == std::string::npos; },
                std::chrono::seconds(10));
    }
    ASSERT_TRUE(WaitFor([&] { return morvel.Exited().has_value(); }, std::chrono::seconds(10)))
        << ReadModel(morvel.model);
    EXPECT_EQ(*morvel.Exited(), 0);

    // What pydicom and the bytes say: the files the operator may write carry the new name, the others are as they
    // were, owner and mode too, and the deleted one stays deleted.
    const std::string original = testsupport::ReadFile(morveltest::Samples / "MR_small.dcm");
    for (const File& file : files)
    {
        SCOPED_TRACE(file.name);
        const fs::path path = data / file.name;
        if (file.deletedAfterLoading)
        {
            EXPECT_FALSE(fs::exists(path));
            continue;
        }
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, file.mode);
        EXPECT_EQ(st.st_uid, file.ofAnotherUser ? 0 : operatorUid);
        if (file.reason.empty())
            EXPECT_EQ(morveltest::Changes(morveltest::Samples / "MR_small.dcm", path),
                      "(0010,0010) PatientName: CompressedSamples^MR1 -> SAVED^ALL\n");
        else
        {
            EXPECT_EQ(morveltest::Changes(morveltest::Samples / "MR_small.dcm", path), "");
            EXPECT_TRUE(testsupport::ReadFile(path) == original) << "the bytes changed";
        }
    }
}
