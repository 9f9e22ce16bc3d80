#pragma once
// The web-API test server (webapi_server.py, Python's standard library) run as a child process on 127.0.0.1,
// with a certificate from the test CA, and what it recorded of every request.
//
//   testpeers::TestPki pki;
//   testpeers::WebApiPeer server(folder, R"({"account": {"user": "svc", "password": "pw"}})",
//                                pki.IssueLeaf({}));
//   ... requests to https://127.0.0.1:<server.port()> ...
//   for (const auto& request : server.Requests()) ... request.path, request.verdict ...

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "tests/peers/TestPki.h"

namespace testpeers
{

struct WebApiRequest
{
    std::string method; // empty for a failed TLS handshake
    std::string path;
    std::string query;
    std::vector<std::pair<std::string, std::string>> headers; // in the order received
    std::string body;
    std::string verdict; // the server's judgement ("cstore", "cstore: md5checksum ...", "scripted reset" ...)
    int concurrent = 0;  // requests served at once when it arrived, itself counted
    double started = 0;  // when it arrived and when it was answered, seconds on the server's own clock
    double answered = 0;

    std::string Header(const std::string& name) const; // first of that name (case-insensitive), or empty
};

class WebApiPeer
{
public:
    // HTTPS with identity's certificate, or plain HTTP when plain is set; with a keep folder every upload it
    // accepts leaves a copy there as <SOP instance UID>.dcm. Throws std::runtime_error when the server does not
    // come up within 10 s.
    WebApiPeer(const std::filesystem::path& folder, const std::string& configJson, const TestIdentity& identity,
               bool plain = false, const std::filesystem::path& keepFolder = {});
    ~WebApiPeer();
    WebApiPeer(const WebApiPeer&) = delete;
    WebApiPeer& operator=(const WebApiPeer&) = delete;

    int port() const { return m_port; }
    std::string BaseUrl() const;
    // Everything received so far (handshake failures included, with an empty method).
    std::vector<WebApiRequest> Requests() const;
    // The requests for one path.
    std::vector<WebApiRequest> RequestsFor(const std::string& path) const;

private:
    std::filesystem::path m_folder;
    pid_t m_pid = -1;
    int m_port = 0;
    bool m_plain = false;
};

} // namespace testpeers
