// The vantor program's command line, run as a process in a private root folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

#include "tests/support/TempDir.h"

namespace
{

struct Outcome
{
    int exitCode = -1;
    std::string log;
};

Outcome RunVantor(const testsupport::TempDir& root, const std::string& arguments)
{
    // No display: vantor answers the command line without opening a window.
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY TEST_KOVA_ROOT_DIR='" + root.path().string() +
                                "' timeout 60 '" VANTOR_PROGRAM "' " + arguments + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    Outcome outcome;
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.log = testsupport::ReadFile(root.path() / "log" / "vantor.log");
    return outcome;
}

} // namespace

TEST(VantorProgram, HelpWritesTheOptionsToTheLogAndExitsZero)
{
    testsupport::TempDir root;
    const Outcome outcome = RunVantor(root, "--help");
    EXPECT_EQ(outcome.exitCode, 0);
    for (const char* text : {"Vantor Version: 2.4.5.215", " Options:", "--auto", "automatically run import",
                             "--filelist", "open a file with list of files to import [1 per line]", "--aetitle"})
        EXPECT_NE(outcome.log.find(text), std::string::npos) << text;
}

// The log names Patient IDs (in cache paths): it and its folder are the user's alone, whatever the umask the
// program was started with.
TEST(VantorProgram, TheLogIsItsUsersAlone)
{
    testsupport::TempDir root;
    const mode_t saved = ::umask(022);
    const Outcome outcome = RunVantor(root, "--help");
    ::umask(saved);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(std::filesystem::status(root / "log").permissions(), std::filesystem::perms(0700));
    EXPECT_EQ(std::filesystem::status(root / "log/vantor.log").permissions(), std::filesystem::perms(0600));
}

TEST(VantorProgram, BadOptionsAreLoggedAndExitNonZero)
{
    for (const char* arguments : {"--no-such-option", "--aetitle"})
    {
        testsupport::TempDir root;
        const Outcome outcome = RunVantor(root, arguments);
        EXPECT_NE(outcome.exitCode, 0) << arguments;
        EXPECT_NE(outcome.log.find("ERROR: Exception: ["), std::string::npos) << arguments;
    }
}

TEST(VantorProgram, SecretsStayOutOfTheLog)
{
    testsupport::TempDir root;
    const Outcome outcome =
        RunVantor(root, "-d srv@kova -l 'kova:hunter2-secret' 'kovaimport://archive01/?userid=sessionvalue42'");
    EXPECT_NE(outcome.log.find("DEBUG: CLI Arguments ["), std::string::npos);
    EXPECT_EQ(outcome.log.find("hunter2-secret"), std::string::npos);
    EXPECT_EQ(outcome.log.find("sessionvalue42"), std::string::npos);
    EXPECT_EQ(outcome.log.find("7m8k9j2h4g"), std::string::npos);
    EXPECT_NE(outcome.exitCode, 0); // no display to run the dialog on
}
