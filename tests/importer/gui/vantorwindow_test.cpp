// The vantor program in a real window: started as a process on the X server that DISPLAY names, looked at through
// the X server (xdotool) and the layer's model file, screenshot saved as a test artefact, ended by a real click.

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
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/peers/ContainerReader.h"
#include "tests/peers/TestPki.h"
#include "tests/peers/WebApiPeer.h"
#include "tests/support/Command.h"
#include "tests/support/Fifo.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/TempDir.h"

#include <X11/Xlib.h> // last: its macros (None, Status ...) must not reach the headers above

namespace fs = std::filesystem;

namespace
{

int Shell(const std::string& command)
{
    const int status = std::system(("timeout 20 " + command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using Environment = std::vector<std::pair<std::string, std::string>>;

// The running program; killed if a test leaves it behind.
class VantorProcess
{
public:
    VantorProcess(const fs::path& root, const std::vector<std::string>& arguments, const Environment& environment = {})
    {
        m_pid = ::fork();
        if (m_pid == 0)
        {
            for (const auto& [name, value] : environment)
                ::setenv(name.c_str(), value.c_str(), 1);
            ::setenv("TEST_KOVA_ROOT_DIR", root.c_str(), 1);
            ::setenv("VANTOR_SCREENSHOT", (root / "main-dialog.png").c_str(), 1);
            ::setenv("VANTOR_UI_MODEL_FILE", (root / "ui-model.json").c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(VANTOR_PROGRAM)};
            for (const auto& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            const int devNull = ::open("/dev/null", O_WRONLY);
            ::dup2(devNull, 1);
            ::execv(VANTOR_PROGRAM, argv.data());
            ::_exit(127);
        }
    }
    ~VantorProcess()
    {
        if (m_pid > 0 && !m_exitCode)
        {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    void Signal(int signal) const { ::kill(m_pid, signal); }
    // The exit code, once the program has ended within the time given.
    std::optional<int> WaitExit(std::chrono::seconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!m_exitCode && std::chrono::steady_clock::now() < deadline)
        {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
                m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return m_exitCode;
    }

    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    std::optional<int> m_exitCode;
};

bool WaitForFile(const fs::path& path, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline)
    {
        std::error_code error;
        if (fs::file_size(path, error) > 0 && !error)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// A control of the open dialog in the layer's model file: its "visible" flag and screen rectangle.
struct ModelControl
{
    bool visible = false;
    long left = 0, top = 0, right = 0, bottom = 0;
};

// The text of the first control of that id in the model file, from its "{" to the first "}" after it (empty when
// there is none). A combo of thousands of items makes a long file: only this piece goes through a regex.
std::string ControlText(const fs::path& modelFile, int id)
{
    std::ifstream file(modelFile);
    const std::string model((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto start = model.find("{\"id\":" + std::to_string(id) + ",");
    if (start == std::string::npos)
        return {};
    return model.substr(start, model.find('}', start) - start);
}

std::optional<ModelControl> FindControl(const fs::path& modelFile, int id)
{
    const std::string model = ControlText(modelFile, id);
    const std::regex control(
        "\\{\"id\":" + std::to_string(id) +
        ",[^{}]*?\"visible\":(true|false)[^{}]*?\"rect\":\\[(-?\\d+),(-?\\d+),(-?\\d+),(-?\\d+)\\]");
    std::smatch match;
    if (!std::regex_search(model, match, control))
        return std::nullopt;
    return ModelControl{match[1] == "true", std::stol(match[2]), std::stol(match[3]), std::stol(match[4]),
                        std::stol(match[5])};
}

// The model file's control once it is shown (bounded wait).
std::optional<ModelControl> WaitShownControl(const fs::path& modelFile, int id)
{
    for (int attempt = 0; attempt < 300; ++attempt)
    {
        if (auto control = FindControl(modelFile, id); control && control->visible)
            return control;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

// What a window manager sends when the close box is clicked: WM_DELETE_WINDOW to the window with this title.
bool ClickCloseBox(const std::string& title)
{
    std::string id = testsupport::CommandOutput("timeout 20 xdotool search --onlyvisible --name '^" + title + "$'");
    id = id.substr(0, id.find('\n'));
    if (id.empty())
        return false;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(std::stoul(id));
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event) != 0;
    XCloseDisplay(display);
    return sent;
}

// A root folder with a configuration, so that start-up opens no box.
struct VantorRoot
{
    VantorRoot()
    {
        testsupport::WriteFile(root.path() / "cfg" / "KovaConfiguration.xml",
                               "<kovaconfiguration><database location=\"srv@kova\"/></kovaconfiguration>");
    }
    std::string Log() const { return testsupport::ReadFile(root.path() / "log" / "vantor.log"); }
    testsupport::TempDir root;
};

// Waits for the program to end by itself with the expected exit code; returns its log.
std::string ExpectEnds(VantorProcess& process, const VantorRoot& vantor, int expectedExitCode)
{
    const auto exitCode = process.WaitExit(std::chrono::seconds(60));
    EXPECT_TRUE(exitCode) << "vantor did not end by itself\n" << vantor.Log();
    EXPECT_EQ(exitCode.value_or(-1), expectedExitCode);
    return vantor.Log();
}

bool HasDisplay()
{
    return std::getenv("DISPLAY") != nullptr;
}

} // namespace

TEST(VantorWindow, OpensShowsItsScreenAndExitsOnARealClick)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X server (scripts/test starts one with scripts/services/xvfb)";
    testsupport::TempDir root;
    testsupport::WriteFile(root.path() / "cfg" / "KovaConfiguration.xml",
                           "<kovaconfiguration><database location=\"srv@kova\"/></kovaconfiguration>");
    const fs::path folder = root.path() / "data";
    testsupport::WriteFile(folder / "a.dcm", "x");

    VantorProcess vantor(root.path(), {folder.string()});
    ASSERT_TRUE(WaitForFile(root.path() / "main-dialog.png", std::chrono::seconds(60)))
        << "no screenshot of the main dialog";
    EXPECT_EQ(Shell("xdotool search --sync --onlyvisible --name '^Vantor$'"), 0); // the X server shows it
    fs::create_directories(VANTOR_ARTEFACT_DIR);
    fs::copy_file(root.path() / "main-dialog.png", fs::path(VANTOR_ARTEFACT_DIR) / "vantor-main-dialog.png",
                  fs::copy_options::overwrite_existing);
    std::ifstream png(root.path() / "main-dialog.png", std::ios::binary);
    char signature[8] = {};
    png.read(signature, 8);
    EXPECT_EQ(std::string(signature + 1, 3), "PNG");

    // A plain start: no web API grants access, so the window shows the no-access screen and only Exit.
    ASSERT_TRUE(WaitForFile(root.path() / "ui-model.json", std::chrono::seconds(10)));
    std::optional<ModelControl> exit;
    for (int attempt = 0; attempt < 50 && !(exit = FindControl(root.path() / "ui-model.json", 2)); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(exit) << "Exit is not in the model file";
    // The no-access screen comes with the posted start-up step, which may run after the model was first written.
    std::optional<ModelControl> noAccess;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        noAccess = FindControl(root.path() / "ui-model.json", 1047);
        if (noAccess && noAccess->visible)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(noAccess);
    EXPECT_TRUE(noAccess->visible);
    exit = FindControl(root.path() / "ui-model.json", 2); // where Exit stands on that screen
    ASSERT_TRUE(exit);
    const std::string centre =
        std::to_string((exit->left + exit->right) / 2) + " " + std::to_string((exit->top + exit->bottom) / 2);
    // --sync waits for the pointer to move, so start from elsewhere (an earlier test may have left it there).
    Shell("xdotool mousemove --sync 0 0");
    ASSERT_EQ(Shell("xdotool mousemove --sync " + centre + " click 1"), 0);

    const auto exitCode = vantor.WaitExit(std::chrono::seconds(30));
    ASSERT_TRUE(exitCode) << "vantor did not end after Exit";
    EXPECT_EQ(*exitCode, 0);
    const std::string log = testsupport::ReadFile(root.path() / "log" / "vantor.log");
    EXPECT_NE(log.find("DEBUG: CLI Arguments [" + folder.string() + "]"), std::string::npos);
    EXPECT_NE(log.find("DEBUG: Exit Button Clicked"), std::string::npos);
    // The screenshot was taken once the window showed the dialog's state (the no-access screen).
    EXPECT_NE(log.find("INFO: Screenshot of the main dialog saved"), std::string::npos);
    EXPECT_EQ(log.find("WARN: The screenshot differs from the dialog"), std::string::npos) << log;
}

// Unattended runs end by themselves: any box would wait for a click that never comes, and fail the wait.
TEST(VantorWindow, QuietAutomaticRunWithNothingToImportEndsByItself)
{
    if (!HasDisplay())
        GTEST_SKIP() << "no X server (scripts/test starts one with scripts/services/xvfb)";
    VantorRoot vantor;
    const fs::path folder = vantor.root.path() / "data";
    testsupport::WriteFile(folder / "readme.txt", "no images here");
    VantorProcess process(vantor.root.path(), {"--auto", "--quiet", folder.string()});
    const std::string log = ExpectEnds(process, vantor, 0);
    EXPECT_NE(log.find("WARN: No Files Found"), std::string::npos) << log;
    EXPECT_NE(log.find("INFO: Quiet run ended without importing anything"), std::string::npos) << log;
}

// A FIFO in the selected folder would hold a reader in open() for ever; the quiet run passes over it and ends.
TEST(VantorWindow, QuietAutomaticRunPassesOverAFifoAndEndsByItself)
{
    if (!HasDisplay())
        GTEST_SKIP() << "no X server (scripts/test starts one with scripts/services/xvfb)";
    VantorRoot vantor;
    const fs::path folder = vantor.root.path() / "data";
    fs::create_directories(folder);
    const testsupport::Fifo fifo(folder / "pipe.dcm");
    ASSERT_TRUE(fs::is_fifo(fifo.path()));
    VantorProcess process(vantor.root.path(), {"--auto", "--quiet", folder.string()});
    const auto exitCode = process.WaitExit(std::chrono::seconds(60));
    // Whatever happened, nobody is left waiting on the FIFO once the test is over.
    fifo.LetReadersGo();
    const std::string log = vantor.Log();
    ASSERT_TRUE(exitCode) << "vantor did not end by itself\n" << log;
    EXPECT_EQ(*exitCode, 0);
    EXPECT_NE(log.find("INFO: Passing over [" + fifo.path() + "]: not a regular file"), std::string::npos) << log;
    EXPECT_NE(log.find("INFO: Quiet run ended without importing anything"), std::string::npos) << log;
}

TEST(VantorWindow, AutomaticImportRefusedByTheWebApiEndsWithAnError)
{
    if (!HasDisplay())
        GTEST_SKIP() << "no X server (scripts/test starts one with scripts/services/xvfb)";
    for (const std::vector<std::string>& options : {std::vector<std::string>{"--auto"}, {"--auto", "--quiet"}})
    {
        SCOPED_TRACE(options.back());
        VantorRoot vantor;
        const fs::path folder = vantor.root.path() / "data";
        testsupport::WriteFile(folder / "a.dcm", "x");
        std::vector<std::string> arguments = options;
        arguments.push_back("kovaimport://127.0.0.1/study");
        arguments.push_back(folder.string());
        VantorProcess process(vantor.root.path(), arguments);
        const std::string log = ExpectEnds(process, vantor, 2);
        EXPECT_NE(log.find("ERROR: Automatic import refused: no access to the VANTOR AE Title"), std::string::npos)
            << log;
        EXPECT_EQ(log.find("DEBUG: Starting Import Thread"), std::string::npos);
    }
}

TEST(VantorWindow, NoAccessScreenStartsNoRunOnEnterAndClosesByEscOrTheCloseBox)
{
    if (!HasDisplay())
        GTEST_SKIP() << "no X server (scripts/test starts one with scripts/services/xvfb)";
    // A plain start (no web API) and a start from a URI whose web API grants nothing.
    struct Case
    {
        std::string uri;
        std::string way;
    };
    for (const Case& c : {Case{"", "Escape"}, Case{"kovaimport://127.0.0.1/study", "close box"}})
    {
        const std::string& way = c.way;
        SCOPED_TRACE(c.uri + " " + way);
        VantorRoot vantor;
        const fs::path folder = vantor.root.path() / "data";
        testsupport::WriteFile(folder / "a.dcm", "x");
        std::vector<std::string> arguments = {folder.string()};
        if (!c.uri.empty())
            arguments.insert(arguments.begin(), c.uri);
        VantorProcess process(vantor.root.path(), arguments);
        const auto text = WaitShownControl(vantor.root.path() / "ui-model.json", 1047);
        ASSERT_TRUE(text) << "no no-access screen\n" << vantor.Log();
        // The keyboard follows the pointer (no window manager): put it on the window, away from any control.
        const std::string inside = std::to_string((text->left + text->right) / 2) + " " + std::to_string(text->top + 5);
        Shell("xdotool mousemove 0 0");
        ASSERT_EQ(Shell("xdotool mousemove --sync " + inside + " sleep 0.3 key Return"), 0);
        for (int attempt = 0; attempt < 50 && vantor.Log().find("INFO: Import refused") == std::string::npos; ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (way == "Escape")
            ASSERT_EQ(Shell("xdotool key Escape"), 0);
        else
            ASSERT_TRUE(ClickCloseBox("Vantor"));
        const std::string log = ExpectEnds(process, vantor, 0);
        EXPECT_NE(log.find("INFO: Import refused: no access to the VANTOR AE Title"), std::string::npos) << log;
        EXPECT_EQ(log.find("DEBUG: Starting Import Thread"), std::string::npos) << log;
        EXPECT_NE(log.find("DEBUG: Exit Button Clicked"), std::string::npos) << log;
    }
}

const fs::path CtSample = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";

// The arguments of a scheduled quiet run over a folder holding one sample: a window open all day, every day, so
// that the run starts at once, and its container goes to a port nobody serves (the send fails five times, 5 s apart).
std::vector<std::string> ScheduledRunWhoseSendFails(const VantorRoot& vantor, const fs::path& folder)
{
    fs::create_directories(folder);
    fs::copy_file(CtSample, folder / "CT_small.dcm");
    const fs::path schedule = testsupport::WriteFile(
        vantor.root.path() / "always.zqv",
        "<schedule><startdate value=\"2000-01-01\"/><endby value=\"0\"/><schedule_info><w startTime=\"00:00:00\" "
        "endTime=\"00:00:00\" days=\"Sunday,Monday,Tuesday,Wednesday,Thursday,Friday,Saturday\"/>"
        "</schedule_info></schedule>");
    // A scheduled start names what to import in a file list: the URI's path is only a document to download.
    const fs::path list = testsupport::WriteFile(vantor.root.path() / "scheduled.fti", folder.string() + "\n");
    return {"--auto", "--quiet", "--filelist", list.string(), "zqvimport://127.0.0.1:9/", schedule.string()};
}

TEST(VantorWindow, ScheduledQuietRunWhoseSendFailsEndsByItself)
{
    if (!HasDisplay())
        GTEST_SKIP() << "no X server (scripts/test starts one with scripts/services/xvfb)";
    if (!fs::exists(CtSample))
        GTEST_SKIP() << "python3-pydicom's samples are not installed";
    VantorRoot vantor;
    const fs::path folder = vantor.root.path() / "data";
    VantorProcess process(vantor.root.path(), ScheduledRunWhoseSendFails(vantor, folder));
    // An unattended run that listed a failure says so in its exit code.
    const std::string log = ExpectEnds(process, vantor, 3);
    EXPECT_NE(log.find("DEBUG: Starting Import Thread"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR: Scheduled quiet run ended: Importing 1 files Finished. 1 files failed to import"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("ERROR: The unattended run listed 1 failed paths; Vantor ends with exit code 3"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("INFO: User clicked close dialogue"), std::string::npos) << log;
}

// SIGINT (Ctrl-C) and SIGTERM stop the run as Stop stops it and end the program: the path it took is listed, the
// container it could not send is kept as ".unsent" (read back whole), the summary is in the log, nothing temporary
// is left behind, and the exit code names the signal.
TEST(VantorWindow, InterruptSignalsStopTheRunAsStopDoesAndEndTheProgram)
{
    if (!HasDisplay())
        GTEST_SKIP() << "no X server (scripts/test starts one with scripts/services/xvfb)";
    if (!fs::exists(CtSample))
        GTEST_SKIP() << "python3-pydicom's samples are not installed";
    for (const auto& [signal, name] : {std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"}})
    {
        SCOPED_TRACE(name);
        VantorRoot vantor;
        const fs::path folder = vantor.root.path() / "data";
        VantorProcess process(vantor.root.path(), ScheduledRunWhoseSendFails(vantor, folder));
        // Once the first send has failed, the run waits to try again.
        std::string log;
        for (int attempt = 0; attempt < 600 && log.find("EXCEPTION:") == std::string::npos; ++attempt)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            log = vantor.Log();
        }
        ASSERT_NE(log.find("EXCEPTION:"), std::string::npos) << "the run never tried to send\n" << log;
        process.Signal(signal);
        // A terminal's Ctrl-C reaches a script that starts Vantor and passes it on too: the repeat is the same request.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        process.Signal(signal);
        log = ExpectEnds(process, vantor, 128 + signal);
        EXPECT_NE(log.find(std::string("INFO: ") + name + " received"), std::string::npos) << log;
        EXPECT_NE(log.find("INFO: Run summary: 0 of 1 files imported, 1 failed; the run was stopped"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("ERROR: Failed to import [" + (folder / "CT_small.dcm").string() +
                           "]: the container holding it could not be sent"),
                  std::string::npos)
            << log;
        std::vector<fs::path> kept;
        for (const auto& entry : fs::recursive_directory_iterator(vantor.root.path() / "cache"))
        {
            EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
            EXPECT_NE(entry.path().filename().string().rfind("work-", 0), 0u) << entry.path();
            if (entry.path().extension() == ".unsent")
                kept.push_back(entry.path());
        }
        ASSERT_EQ(kept.size(), 1u);
        testpeers::ContainerView view;
        std::string problem;
        EXPECT_TRUE(testpeers::ParseContainer(testsupport::ReadFile(kept.front()), view, problem)) << problem;
        EXPECT_EQ(view.entries.size(), 1u);
    }
}

// A start that cannot go on (in a quiet run, where a box would wait for a click that never comes) logs why and ends
// the program with the start-up error code, before any run.
TEST(VantorWindow, StartThatCannotGoOnLogsWhyAndEndsWithAnError)
{
    if (!HasDisplay())
        GTEST_SKIP() << "no X server (scripts/test starts one with scripts/services/xvfb)";
    const std::string mounts = testsupport::ReadFile("/proc/self/mounts");
    if (mounts.find(" iso9660 ") != std::string::npos || mounts.find(" udf ") != std::string::npos)
        GTEST_SKIP() << "this machine has a CD mounted";
    struct Case
    {
        std::vector<std::string> options;
        bool configuration;
        std::string logged;
    };
    const Case cases[] = {
        {{"--auto", "--quiet"}, false, "ERROR: Unable to Open KovaConfiguration.xml; Vantor ends"},
        {{"--quiet"}, false, "ERROR: Unable to Open KovaConfiguration.xml; Vantor ends"},
        {{"--cd", "--auto", "--quiet"}, true, "ERROR: No CD Drive with Disk found; Vantor ends"},
        // A refused start URI starts no run (taken as a path, it would start one of its own).
        {{"--auto", "kovaimport://127.0.0.1/%2Fdata%00%2F..%2Fother"},
         true,
         "ERROR: start URI refused: its path holds a NUL character"},
        {{"vuximport://127.0.0.1:70000/x"}, true, "ERROR: start URI refused: the port is not a number up to 65535"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.logged + " with " + c.options.front());
        VantorRoot vantor;
        if (!c.configuration)
            fs::remove(vantor.root.path() / "cfg" / "KovaConfiguration.xml");
        std::vector<std::string> arguments = c.options;
        if (c.options.front() != "--cd")
        {
            const fs::path folder = vantor.root.path() / "data";
            testsupport::WriteFile(folder / "a.dcm", "x");
            arguments.push_back(folder.string());
        }
        VantorProcess process(vantor.root.path(), arguments);
        const std::string log = ExpectEnds(process, vantor, 1);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(log.find("DEBUG: Starting Import Thread"), std::string::npos) << log;
    }
}

namespace
{

// The number of items a list or combo of the model file holds; -1 when it has no item list.
int ItemCount(const fs::path& modelFile, int id)
{
    const std::string control = ControlText(modelFile, id);
    const auto items = control.find("\"items\":[");
    if (items == std::string::npos)
        return -1;
    int count = 0;
    bool inString = false;
    for (std::size_t i = items + 9; i < control.size(); ++i)
    {
        const char c = control[i];
        if (inString && c == '\\')
            ++i;
        else if (c == '"')
            count += (inString = !inString) ? 1 : 0;
        else if (!inString && c == ']')
            return count;
    }
    return -1;
}

// Waits (bounded) until the log holds the text.
bool WaitForLog(const VantorRoot& vantor, const std::string& text, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (vantor.Log().find(text) == std::string::npos)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// An AE-title reply of count receiving titles, each as a small archive would list it.
std::string AeTitlesXml(int count)
{
    std::string xml = "<response><body><ae_titles>";
    for (int i = 0; i < count; ++i)
    {
        const std::string n = std::to_string(i);
        xml += "<ae_title><ae_title_id>" + n + "</ae_title_id><ae_title>AE" + n +
               "</ae_title><ae_types><ae_type>RECEIVE</ae_type></ae_types><file_store_name>Store " + n +
               "</file_store_name></ae_title>";
    }
    return xml + "</ae_titles></body></response>";
}

// The test peers' web API over HTTPS for the program, which gets the service account in its environment and the
// certificate authority in its cfg/, as a site gives them. The reply of AE titles is the text given (no quote or
// backslash in it: it goes into the server's JSON settings as it is).
class VantorWebApi
{
public:
    VantorWebApi(const VantorRoot& vantor, const std::string& titlesXml, const std::string& moreSettings = "")
        : m_server(vantor.root.path() / "webapi-server",
                   R"({"account": {"user": "svc-import", "password": "Pw-7c1e"}, "ae_titles_xml": ")" + titlesXml +
                       "\"" + (moreSettings.empty() ? "" : ", " + moreSettings) + "}",
                   Pki().IssueLeaf({}))
    {
        testsupport::WriteFile(vantor.root.path() / "cfg" / "webapi-ca.pem", Pki().ca().CertPem());
    }
    std::vector<std::string> Arguments(const fs::path& folder) const
    {
        return {"vuximport://127.0.0.1_" + std::to_string(m_server.port()) + "/study", folder.string()};
    }
    static Environment Settings()
    {
        return {{"VANTOR_WEBAPI_USER", "svc-import"},
                {"VANTOR_WEBAPI_PASSWORD", "Pw-7c1e"},
                {"VANTOR_WEBAPI_CA_FILE", "webapi-ca.pem"}};
    }

private:
    static const testpeers::TestPki& Pki()
    {
        static const testpeers::TestPki pki;
        return pki;
    }

    testpeers::WebApiPeer m_server;
};

} // namespace

// Each sync of the window once compared and refilled the whole combo, one toolkit insert an item, and the toolkit's
// drop-down measured every item against every other whenever the window was laid out: 10,000 titles left the window
// deaf to Exit for 45 s, 20,000 for good.
TEST(VantorWindow, ThousandsOfAeTitlesOfferedLeaveTheWindowAnsweringExit)
{
    if (!HasDisplay())
        GTEST_SKIP() << "no X server (scripts/test starts one with scripts/services/xvfb)";
    constexpr int Titles = 20000;
    VantorRoot vantor;
    const fs::path folder = vantor.root.path() / "data";
    testsupport::WriteFile(folder / "a.dcm", "x");
    VantorWebApi webApi(vantor, AeTitlesXml(Titles));
    VantorProcess process(vantor.root.path(), webApi.Arguments(folder), VantorWebApi::Settings());

    // The combo lists every title, and the window shows what the model holds.
    const fs::path model = vantor.root.path() / "ui-model.json";
    int listed = -1;
    for (int attempt = 0; attempt < 600 && (listed = ItemCount(model, 1033)) != Titles; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(listed, Titles) << vantor.Log();
    EXPECT_NE(testsupport::ReadFile(model).find("\"differs\":[]"), std::string::npos);
    // Exit, where the window showed it before the titles came, is clicked in any case.
    const auto exit = FindControl(model, 2);
    ASSERT_TRUE(exit && exit->visible);

    const std::string centre =
        std::to_string((exit->left + exit->right) / 2) + " " + std::to_string((exit->top + exit->bottom) / 2);
    Shell("xdotool mousemove --sync 0 0");
    ASSERT_EQ(Shell("xdotool mousemove --sync " + centre + " click 1"), 0);
    const auto exitCode = process.WaitExit(std::chrono::seconds(30));
    ASSERT_TRUE(exitCode) << "the window did not answer Exit within 30 s\n" << vantor.Log();
    EXPECT_EQ(*exitCode, 0);
    EXPECT_NE(vantor.Log().find("DEBUG: Exit Button Clicked"), std::string::npos);
}

// A reply of empty rows once became libxml2's tree, a copy of it in our model and a record for every row: 16 MiB
// drove the process to 2 GB. It is read row by row and refused beyond 50,000 titles, within a small multiple of the
// reply cap.
TEST(VantorWindow, AReplyOfSixteenMiBOfEmptyRowsIsRefusedWithoutSwelling)
{
    if (!HasDisplay())
        GTEST_SKIP() << "no X server (scripts/test starts one with scripts/services/xvfb)";
    constexpr long ReplyCapKiB = 16 * 1024; // the largest reply the web-API client takes
    constexpr long Allowed = 6 * ReplyCapKiB * testsupport::SanitizerMemoryFactor;
    const std::string head = "<response><body><ae_titles>";
    const std::string tail = "</ae_titles></body></response>";
    std::string reply = head;
    const std::size_t rows = (std::size_t(ReplyCapKiB) * 1024 - head.size() - tail.size() - 64) / 11;
    reply.reserve(head.size() + rows * 11 + tail.size());
    for (std::size_t i = 0; i < rows; ++i)
        reply += "<ae_title/>";
    reply += tail;

    VantorRoot vantor;
    const fs::path folder = vantor.root.path() / "data";
    testsupport::WriteFile(folder / "a.dcm", "x");
    // The server holds the titles back 3 s: long enough to see what the window takes before they come.
    VantorWebApi webApi(vantor, reply, R"("delay": {"/api": 3})");
    VantorProcess process(vantor.root.path(), webApi.Arguments(folder), VantorWebApi::Settings());
    ASSERT_TRUE(WaitForLog(vantor, "INFO: Vux API 127.0.0.1 DOES use CSRF Tokens", std::chrono::seconds(30)))
        << vantor.Log();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long before = testsupport::PeakMemoryKiB(process.pid());

    ASSERT_TRUE(WaitShownControl(vantor.root.path() / "ui-model.json", 1047)) << "no no-access screen\n"
                                                                              << vantor.Log();
    const long peak = testsupport::PeakMemoryKiB(process.pid());
    EXPECT_NE(vantor.Log().find("ERROR: The AE-title reply of the web API at 127.0.0.1 is no AE-title "
                                "configuration: more than 50000 AE titles"),
              std::string::npos)
        << vantor.Log();
    EXPECT_GT(before, 0);
    EXPECT_LE(peak - before, Allowed) << "KiB taken for the reply; before it came: " << before << " KiB";
}
