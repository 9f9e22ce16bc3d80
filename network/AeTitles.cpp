/*
 * Keeps the web-API endpoint and the list of AE titles for the whole process, both behind one
 * mutex, and fills them from the server. SetupWebApi comes first: it stores the endpoint, connects
 * through VuxAPI and stores the endpoint again with the scheme and session id that came back.
 * FetchImportAeTitles then posts a JSON request built from a copy of that endpoint and swaps in
 * the parsed list. Readers get copies, so no reference to the shared state leaves the lock.
 */
#include "network/AeTitles.h"

#include <mutex>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "network/JsonWriter.h"
#include "network/VuxAPI.h"
#include "network/WebApiReplies.h"
#include "network/WebApiSettings.h"
#include "network/WebRequest.h"

namespace brelam::kova
{

std::string WebApiScheme = "https";
std::string WebApiHost = "localhost";
std::string WebApiHostSuffix;
std::string WebApiUserId;
std::string WebApiAddress = "localhost/api/";

namespace
{

// Not recursive: code that holds it must not call WebEndpointCopy, SetWebEndpoint, CopyWebAeTitles
// or FindWebAeTitle. FetchImportAeTitles therefore copies the endpoint and does its network work
// first, and locks only for the swap.
std::mutex WebStateMutex;
url_t WebEndpoint;
std::vector<ae_title_t> WebAeTitles;

} // namespace

void SetupWebApi(const std::string& uriText)
{
    try
    {
        url_t endpoint = parseUrl(uriText);
        // The deployment decides the scheme; nothing else may turn https into http.
        WebApiScheme = TheWebApiSettings().scheme;
        endpoint.scheme = WebApiScheme;
        endpoint.host = WebApiHost;
        endpoint.port = WebApiHostSuffix;
        endpoint.userId = WebApiUserId;
        SetWebEndpoint(endpoint);
        {
            // The block ends the life of api before the scheme and session id are read through the
            // static getters. If connecting throws, the catch below logs it and the second
            // SetWebEndpoint is not reached.
            VuxAPI api;
            VuxAPI::setApiEndpoint(endpoint);
            VuxAPI::connectApi();
        }
        endpoint.scheme = VuxAPI::GetApiScheme();
        endpoint.sessionId = VuxAPI::GetSessionId();
        SetWebEndpoint(endpoint);
    }
    catch (...)
    {
        LogCurrentException();
    }
}

std::string NewRequestId()
{
    boost::uuids::random_generator generator;
    return boost::uuids::to_string(generator());
}

std::string BuildAeConfigRequest(const url_t& endpoint)
{
    rapidjson::StringBuffer buffer;
    json_writer_t writer(buffer);
    CheckWritten(writer.StartObject());
    WriteJsonMember(writer, "sessionID", endpoint.sessionId);
    CheckWritten(writer.Key("pacs"));
    CheckWritten(writer.StartObject());
    CheckWritten(writer.Key("header"));
    CheckWritten(writer.StartObject());
    WriteJsonMember(writer, "requestid", NewRequestId());
    WriteJsonMember(writer, "apiversion", "3");
    WriteJsonMember(writer, "requestmode", "T");
    WriteJsonMember(writer, "command", "UD.BS.CONFIG");
    CheckWritten(writer.EndObject());
    CheckWritten(writer.Key("body"));
    CheckWritten(writer.StartObject());
    WriteJsonMember(writer, "configtype", "AE");
    WriteJsonMember(writer, "userid", endpoint.userId);
    CheckWritten(writer.EndObject());
    WriteJsonMember(writer, "apiVersion", "3");
    WriteJsonMember(writer, "sessionID", endpoint.sessionId);
    CheckWritten(writer.EndObject());
    CheckWritten(writer.EndObject());
    return std::string(buffer.GetString(), buffer.GetSize());
}

bool FetchImportAeTitles()
{
    try
    {
        url_t endpoint = WebEndpointCopy();
        endpoint.method = "POST";
        endpoint.path = "api";
        web_reply_t reply;
        if (!downloadToBuffer(endpoint, BuildAeConfigRequest(endpoint), &reply.block, reply.length, {}))
        {
            LogMessage("ERROR: Failed to retrieve the Kova Import AE titles from server: %s", endpoint.host.c_str());
            return false;
        }
        // Parsed into a local list first, so a reply that fails half way cannot leave WebAeTitles
        // partly filled.
        std::vector<ae_title_t> fetched;
        std::string problem;
        if (!ReadAeTitlesReply(std::string_view(reply.block ? reply.block : "", reply.length), fetched, &problem))
        {
            LogMessage("ERROR: The AE-title reply of the web API at %s is no AE-title configuration: %s (%zu bytes); "
                       "the AE titles stay as they were",
                       endpoint.host.c_str(), problem.c_str(), reply.length);
            return false;
        }
        std::lock_guard<std::mutex> lock(WebStateMutex);
        // After the swap, fetched holds the old records. A valid reply with no titles still
        // empties the list, and the result is then false, as it is for a failure that changed
        // nothing.
        WebAeTitles.swap(fetched);
        return !WebAeTitles.empty();
    }
    catch (...)
    {
        LogCurrentException();
        return false;
    }
}

void ResetWebApiSettings()
{
    WebApiScheme.clear();
}

std::string AeTitleComboText(const ae_title_t& title)
{
    return title.file_store_name + " - " + title.ae_title + " - " + title.ae_title_id;
}

std::vector<ae_title_t> CopyWebAeTitles()
{
    std::lock_guard<std::mutex> lock(WebStateMutex);
    return WebAeTitles;
}

bool FindWebAeTitle(const std::string& comboText, ae_title_t& title)
{
    std::lock_guard<std::mutex> lock(WebStateMutex);
    for (const ae_title_t& candidate : WebAeTitles)
        if (boost::iequals(AeTitleComboText(candidate), comboText))
        {
            // title is written only on a match; otherwise the caller's record keeps what it held.
            title = candidate;
            return true;
        }
    return false;
}

url_t WebEndpointCopy()
{
    std::lock_guard<std::mutex> lock(WebStateMutex);
    return WebEndpoint;
}

void SetWebEndpoint(const url_t& endpoint)
{
    std::lock_guard<std::mutex> lock(WebStateMutex);
    WebEndpoint = endpoint;
}

} // namespace brelam::kova
