/*
 * Runs a Python web server as a child process and reads back what it logged about the requests it
 * got. The two sides share nothing but files in one folder: the constructor writes configuration,
 * certificate and key, starts the child and polls for the port file, which gives the port BaseUrl
 * puts into its address. Requests parses the record file afresh on each call, so a result is a
 * snapshot and later traffic needs another call. RequestsFor filters such a snapshot by path. The
 * child lives as long as the object, and the destructor kills it.
 */
#include "tests/peers/WebApiPeer.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <rapidjson/document.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>

extern char** environ;

namespace testpeers
{

namespace
{

void WriteText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

std::string Member(const rapidjson::Value& object, const char* name)
{
    const auto found = object.FindMember(name);
    // The explicit length keeps text that holds NUL characters whole; a missing or non-string
    // member gives an empty string.
    return found != object.MemberEnd() && found->value.IsString()
               ? std::string(found->value.GetString(), found->value.GetStringLength())
               : std::string();
}

} // namespace

std::string WebApiRequest::Header(const std::string& name) const
{
    for (const auto& header : headers)
        if (strcasecmp(header.first.c_str(), name.c_str()) == 0)
            return header.second;
    return {};
}

WebApiPeer::WebApiPeer(const std::filesystem::path& folder, const std::string& configJson, const TestIdentity& identity,
                       bool plain, const std::filesystem::path& keepFolder)
    : m_folder(folder), m_plain(plain)
{
    std::filesystem::create_directories(folder);
    WriteText(folder / "server-config.json", configJson);
    WriteText(folder / "server-cert.pem", identity.CertPem());
    WriteText(folder / "server-key.pem", identity.KeyPem());
    const std::filesystem::path portFile = folder / "server-port";
    // A port file left by an earlier run in the same folder would end the wait below at once, with
    // the old port.
    std::filesystem::remove(portFile);
    // Emptied so that Requests cannot return entries of an earlier run.
    WriteText(folder / "server-record.jsonl", "");

    std::vector<std::string> arguments = {"python3",     WEBAPI_SERVER_SCRIPT,
                                          "--config",    (folder / "server-config.json").string(),
                                          "--port-file", portFile.string(),
                                          "--record",    (folder / "server-record.jsonl").string(),
                                          "--lifetime",  "300"};
    if (plain)
        arguments.push_back("--plain");
    else
        arguments.insert(arguments.end(), {"--cert", (folder / "server-cert.pem").string(), "--key",
                                           (folder / "server-key.pem").string()});
    if (!keepFolder.empty())
        arguments.insert(arguments.end(), {"--keep", keepFolder.string()});
    // These pointers lead into the strings of arguments, so that vector must stay unchanged from
    // here until the spawn; the closing null marks the end of the list.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&m_pid, "python3", nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start the web-API test server");

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline)
    {
        std::ifstream file(portFile);
        // A missing or still empty file fails the extraction and a port of 0 is refused, so both
        // lead to another try 20 ms later.
        if (file >> m_port && m_port > 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The destructor does not run when a constructor throws, so the child is ended and reaped
    // here.
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    throw std::runtime_error("the web-API test server did not come up");
}

WebApiPeer::~WebApiPeer()
{
    // A pid of -1 would make kill signal every process the user may signal.
    if (m_pid > 0)
    {
        kill(m_pid, SIGKILL);
        // Collects the exit status, without which the killed child would stay a zombie.
        waitpid(m_pid, nullptr, 0);
    }
}

std::string WebApiPeer::BaseUrl() const
{
    return std::string(m_plain ? "http" : "https") + "://127.0.0.1:" + std::to_string(m_port);
}

std::vector<WebApiRequest> WebApiPeer::Requests() const
{
    std::vector<WebApiRequest> requests;
    std::ifstream file(m_folder / "server-record.jsonl");
    std::string line;
    while (std::getline(file, line))
    {
        rapidjson::Document entry;
        entry.Parse(line.c_str(), line.size());
        // A line that is not a whole JSON object, such as one only partly written at this moment,
        // is left out and reading goes on.
        if (entry.HasParseError() || !entry.IsObject())
            continue;
        WebApiRequest request;
        request.method = Member(entry, "method");
        request.path = Member(entry, "path");
        request.query = Member(entry, "query");
        request.body = Member(entry, "body");
        // The mere presence of "tls" decides: an entry with it and the error "bad cert" gets the
        // verdict "tls: bad cert".
        request.verdict = entry.HasMember("tls") ? "tls: " + Member(entry, "error") : Member(entry, "verdict");
        // Membership is tested first because RapidJSON's operator[] asserts when the name is
        // absent; the field then keeps its default.
        if (entry.HasMember("concurrent") && entry["concurrent"].IsInt())
            request.concurrent = entry["concurrent"].GetInt();
        if (entry.HasMember("started") && entry["started"].IsNumber())
            request.started = entry["started"].GetDouble();
        if (entry.HasMember("answered") && entry["answered"].IsNumber())
            request.answered = entry["answered"].GetDouble();
        if (entry.HasMember("headers") && entry["headers"].IsArray())
            for (const auto& pair : entry["headers"].GetArray())
                if (pair.IsArray() && pair.Size() == 2 && pair[0].IsString() && pair[1].IsString())
                    request.headers.emplace_back(pair[0].GetString(), pair[1].GetString());
        requests.push_back(std::move(request));
    }
    return requests;
}

std::vector<WebApiRequest> WebApiPeer::RequestsFor(const std::string& path) const
{
    std::vector<WebApiRequest> matching;
    // The loop keeps the returned vector alive to its end, so matching entries can be moved out of
    // it.
    for (auto& request : Requests())
        if (request.path == path)
            matching.push_back(std::move(request));
    return matching;
}

} // namespace testpeers
