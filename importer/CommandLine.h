#pragma once
// Vantor's command line and start-up URI, read into the values the main dialog starts from.
//
//   vantor --auto --quiet /media/cdrom
//   vantor "kovaimport://archive01:4000/%2Fdata%2Fstudy"        (started by the archive platform)

#include <string>
#include <vector>

namespace brelam::kova
{

// 0 = plain command line, 1 = "kovaimport", 2 = "zqvimport", 3 = "vuximport".
enum StartModeValue
{
    StartModeCommandLine = 0,
    StartModeKova = 1,
    StartModeSchedule = 2,
    StartModeVux = 3
};

struct StartValues
{
    bool help = false;
    std::string helpText; // the visible option description

    bool autoImport = false;
    bool quiet = false;
    bool cd = false; // import from the first CD drive with a disc
    std::string aeTitle;

    // Every positional argument, the first possibly a URI.
    std::vector<std::string> arguments;
    std::string commandUri;

    // Why the start URI was refused (empty: it was not): the program then ends without a run.
    std::string startRefusal;
    int startMode = StartModeCommandLine;
    bool uriMatched = false;
    bool uriHasPath = false; // decides whether the marker file may show the web-API controls
    std::string webHost;
    std::string webHostSuffix;
    std::string webPort;
    std::string webApiPath;
    std::string webUserId;
    std::string documentUrl;
    std::string scheduleFile;
    bool clearModifyDemographics = false;

    // Paths handed one by one to the dialog's selection (DICOMDIR picks open the browser there).
    std::vector<std::string> startPaths;
    std::string fileList;

    std::string database;
    std::string login;
};

// Parses the options and the positional arguments. Throws boost::program_options errors for unknown options and
// malformed values.
StartValues ParseCommandLine(int argc, const char* const* argv);

// The argument as it may go to the log: percent-decoded, the user information of a URL inside it and every query
// value replaced by "***" (a query may carry a session or a password).
std::string ArgumentForLog(const std::string& argument);

// The user id of a start URI as it may go to the log: the text after "?userid=" up to the next parameter.
std::string UserIdForLog(const std::string& userId);

// "user:password" split into exactly two parts (empty parts kept); false for any other shape.
bool SplitLogin(const std::string& login, std::string& user, std::string& password);

} // namespace brelam::kova
