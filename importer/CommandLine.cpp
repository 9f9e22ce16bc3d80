/*
 * Turns the program's arguments into a StartValues in two stages. ParseCommandLine first lets
 * Boost read the options, then hands the first positional argument to ApplyStartUri, which fills
 * the web, schedule and path fields from a start URI, refuses it, or reports no match, whereupon
 * the positional arguments are taken as paths. The URI stage has to come after the options, since
 * it overwrites flags that they set. The remaining functions prepare arguments and user ids for
 * the log and split a database login; they keep no state.
 */
#include "importer/CommandLine.h"

#include <sstream>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/program_options.hpp>
#include <boost/regex.hpp>

#include "common/KovaLog.h"
#include "common/Url.h"

namespace brelam::kova
{

namespace po = boost::program_options;

namespace
{

const char* const DefaultWebPort = "33336";
const std::string UserIdPrefix = "?userid=";

po::options_description VisibleOptions(const std::string& programPath)
{
    po::options_description visible(programPath + " Options", 80, 40);
    visible.add_options()                                                                                 //
        ("help,h", "this help message")                                                                   //
        ("auto,a", "automatically run import")                                                            //
        ("quiet,q", "run quietly - used with auto")                                                       //
        ("cd,c", "import from CD Drive")                                                                  //
        ("filelist,f", po::value<std::string>(), "open a file with list of files to import [1 per line]") //
        ("database,d", po::value<std::string>(), "address and name of KOVA PACS DB")                      //
        ("login,l", po::value<std::string>(), "DB login information")                                     //
        ("aetitle,t", po::value<std::string>(), "AETitle to Use When Importing Studies")                  //
        ("schedule,s", "Session to Use When Importing Studies")                                           //
        ("vuxtest", "debug testing");
    return visible;
}

// Applies the URI rules to the first positional argument. True when it matched with a host (and was taken, or
// refused: startRefusal says why).
bool ApplyStartUri(StartValues& values)
{
    const std::string& argument = values.arguments.front();
    static const boost::regex uri(
        R"((?:kova|vux|zqv)import://(?:(?:(?:(cd)|(url))|:)+?@)?([-\w\d\.]+?)(?:(?::(\d*))|)(?:/(.*)|$))");
    boost::smatch match;
    if (!boost::regex_match(argument, match, uri) || !match[3].matched)
        return false;
    std::string problem = HostPortProblem(match[3].str(), match[4].matched ? match[4].str() : "");
    // Cut at a NUL, the path would name another file or folder than the one the URI spells out.
    if (problem.empty() && match[5].matched && UrlDecode(match[5].str()).find('\0') != std::string::npos)
        problem = "its path holds a NUL character";
    if (!problem.empty())
    {
        // The URI names what to import and where to: taken as a plain path, it would start a run of its own.
        LogMessage("ERROR: start URI refused: %s", problem.c_str());
        values.startRefusal = problem;
        // True stops ParseCommandLine from taking the arguments as paths; uriMatched stays false
        // and startRefusal is the only field filled.
        return true;
    }

    values.uriMatched = true;
    if (boost::istarts_with(argument, "vux"))
        values.startMode = StartModeVux;
    else if (boost::istarts_with(argument, "kova"))
        values.startMode = StartModeKova;
    else if (boost::istarts_with(argument, "zqv"))
        values.startMode = StartModeSchedule;

    const bool cdFlag = match[1].matched;
    const bool urlFlag = match[2].matched;
    // The URI overrides the option here: without its cd marker a --cd given on the command line is
    // switched off, while auto and quiet keep what the options set.
    values.cd = cdFlag;
    if (cdFlag)
        values.autoImport = values.quiet = true;

    const std::string host = match[3].str();
    // Only the first two parts of the host count: "archive01_east_2" has underscores at 9 and 14,
    // so webHost is "archive01", webHostSuffix the 14 - 9 - 1 = 4 characters "east", and "_2" is
    // dropped.
    const auto firstUnderscore = host.find('_');
    values.webHost = host.substr(0, firstUnderscore);
    if (firstUnderscore != std::string::npos)
    {
        const auto second = host.find('_', firstUnderscore + 1);
        values.webHostSuffix = host.substr(
            firstUnderscore + 1, second == std::string::npos ? std::string::npos : second - firstUnderscore - 1);
    }
    LogMessage("INFO: Importing into WebServer %s", values.webHost.c_str());
    values.webPort = match[4].matched ? match[4].str() : DefaultWebPort;

    // Only in this mode does a second positional argument count, as the schedule file; after
    // another URI the further arguments just stay in arguments.
    if (values.startMode == StartModeSchedule && values.arguments.size() >= 2)
    {
        values.scheduleFile = values.arguments[1];
        values.clearModifyDemographics = true;
    }

    values.startPaths.clear();
    if (match[5].matched)
    {
        values.uriHasPath = true;
        const std::string decoded = UrlDecode(match[5].str());
        const bool isUserId = boost::istarts_with(decoded, UserIdPrefix);
        // A zqv start's path is the document to download (credentials and all), never a path to import.
        if (!cdFlag && !urlFlag && !decoded.empty() && !isUserId && values.startMode != StartModeSchedule)
            values.startPaths.push_back(decoded);
        // A vux path can be in startPaths and webApiPath at once; a zqv path goes to documentUrl
        // alone.
        if (values.startMode == StartModeVux)
            values.webApiPath = decoded;
        else if (values.startMode == StartModeKova)
        {
            // Everything after the prefix is kept: "?userid=7&x=1" stores "7&x=1", which
            // UserIdForLog cuts to "7".
            if (isUserId)
                values.webUserId = decoded.substr(UserIdPrefix.size());
        }
        else
            values.documentUrl = decoded;
    }
    return true;
}

} // namespace

StartValues ParseCommandLine(int argc, const char* const* argv)
{
    StartValues values;
    const std::string programPath = argc > 0 && argv[0] ? argv[0] : "vantor";
    po::options_description visible = VisibleOptions(programPath);
    po::options_description hidden("Hidden Options");
    hidden.add_options()("files", po::value<std::vector<std::string>>(), "files/folders");
    po::options_description all;
    all.add(visible).add(hidden);
    po::positional_options_description positional;
    // -1 lets "files" take any number of positional arguments; it sits among the hidden options so
    // that the help text leaves it out.
    positional.add("files", -1);

    po::variables_map options;
    po::store(po::command_line_parser(argc, argv).options(all).positional(positional).run(), options);
    po::notify(options);

    // Help ends the parse here, so the other fields keep their defaults.
    if (options.count("help"))
    {
        std::ostringstream text;
        text << visible;
        values.help = true;
        values.helpText = text.str();
        return values;
    }
    if (options.count("aetitle"))
        values.aeTitle = options["aetitle"].as<std::string>();
    values.autoImport = options.count("auto") != 0;
    values.quiet = options.count("quiet") != 0;
    values.cd = options.count("cd") != 0;
    if (options.count("files"))
        values.arguments = options["files"].as<std::vector<std::string>>();
    if (options.count("filelist"))
        values.fileList = options["filelist"].as<std::string>();
    if (options.count("database"))
        values.database = options["database"].as<std::string>();
    if (options.count("login"))
        values.login = options["login"].as<std::string>();

    if (!values.arguments.empty())
    {
        const std::string& first = values.arguments.front();
        LogMessage("DEBUG: CLI Arguments [%s]", ArgumentForLog(first).c_str());
        values.commandUri = first;
        if (!ApplyStartUri(values))
            values.startPaths = values.arguments;
    }
    return values;
}

std::string ArgumentForLog(const std::string& argument)
{
    // A start URI's path is percent-decoded before use, so secrets may hide behind escapes: mask the decoded text.
    // A malformed escape leaves the path unused; the raw text is masked then. Plain paths are logged as given.
    const bool startUri = boost::starts_with(argument, "kovaimport://") ||
                          boost::starts_with(argument, "vuximport://") || boost::starts_with(argument, "zqvimport://");
    std::string text = startUri ? UrlDecode(argument) : argument;
    if (text.empty())
        text = argument;
    // Whoever made the argument (a link on a web page) cannot end the log line and begin one of their own.
    text = PrintableText(text);
    // A URL inside the argument (the document URL) shows no user information.
    for (std::size_t schemeMark = text.find("://", text.find("://") + 1); schemeMark != std::string::npos;
         schemeMark = text.find("://", schemeMark + 1))
    {
        const std::size_t schemeStart = text.find_last_of("/?&=", schemeMark - 1) + 1;
        text = text.substr(0, schemeStart) + UrlTextForLog(text.substr(schemeStart));
    }
    const auto query = text.find('?');
    if (query == std::string::npos)
        return text;
    // Keeps parameter names and masks their values: "?a=1&b&c=2" becomes "?a=***&b&c=***". A
    // parameter without an equals sign is copied whole.
    std::string result = text.substr(0, query + 1);
    std::size_t pos = query + 1;
    // pos may equal the length after a trailing "&": the last pair is then empty and the break
    // ends the loop.
    while (pos <= text.size())
    {
        const auto end = std::min(text.find('&', pos), text.size());
        const std::string pair = text.substr(pos, end - pos);
        const auto equals = pair.find('=');
        result += equals == std::string::npos ? pair : pair.substr(0, equals + 1) + "***";
        if (end == text.size())
            break;
        result += '&';
        pos = end + 1;
    }
    return result;
}

std::string UserIdForLog(const std::string& userId)
{
    // Without either character find_first_of gives npos and the whole id is returned.
    return userId.substr(0, userId.find_first_of("&#"));
}

bool SplitLogin(const std::string& login, std::string& user, std::string& password)
{
    const auto colon = login.find(':');
    // Exactly one colon is accepted, so neither part can contain one: "a:b" and "a:" pass, while
    // "a:b:c" fails and leaves both outputs as they were.
    if (colon == std::string::npos || login.find(':', colon + 1) != std::string::npos)
        return false;
    user = login.substr(0, colon);
    password = login.substr(colon + 1);
    return true;
}

} // namespace brelam::kova
