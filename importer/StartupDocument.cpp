/*
 * Fetches the start-up document into memory, checks the reply's status, parses the bytes as XML
 * and logs which elements the document sets. DownloadStartupDocument drives the sequence and turns
 * each failure into a log line and false. ReplyStatus supplies the status it judges by, and
 * DocumentElementTags the list for the closing log line.
 */
#include "importer/StartupDocument.h"

#include <sstream>

#include <boost/algorithm/string/join.hpp>
#include <boost/make_shared.hpp>

#include "common/Downloader.h"
#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "common/Url.h"

namespace brelam::kova
{

int ReplyStatus(const std::string& headers)
{
    // A redirect or "100 Continue" leaves only the last reply's headers; its status line comes first.
    std::istringstream lines(headers);
    // For "HTTP/1.1 200 OK" protocol becomes "HTTP/1.1" and status 200; text that does not start
    // this way gives 0, which the caller rejects.
    std::string protocol;
    int status = 0;
    if (lines >> protocol >> status && protocol.rfind("HTTP/", 0) == 0)
        return status;
    return 0;
}

std::vector<std::string> DocumentElementTags(const xmlcc::XMLTree& document)
{
    std::vector<std::string> tags;
    if (!document.getRoot())
        return tags;
    // Only direct children of the root are looked at. Both <tag element="00100020"> and
    // <tag00100020> yield "00100020"; a tag or seq without the element attribute is left out.
    for (const xmlcc::ElementPtr& child : document.getRoot()->getChildren())
    {
        const std::string name = child->getName();
        if (name == "tag" || name == "seq")
        {
            if (const xmlcc::AttributePtr element = child->findAttribute("element"))
                tags.push_back(element->getValue());
        }
        else if (name.size() > 3 && name.rfind("tag", 0) == 0)
            tags.push_back(name.substr(3));
    }
    return tags;
}

bool DownloadStartupDocument(const std::string& url, xmlcc::XMLTree& document)
{
    const std::string shownUrl = UrlTextForLog(url);
    try
    {
        auto response = boost::make_shared<std::vector<signed char>>();
        std::string headers;
        const bool ftp = url.rfind("ftp://", 0) == 0;
        const bool sent = win32inet::DownloadToBuffer(url, "GET", win32inet::byte_buffer_t(), response, &headers);
        // Every attempt failing leaves no reply headers behind: that is no document either.
        const int status = ftp ? 200 : ReplyStatus(headers);
        if (!sent || status < 200 || status > 299)
        {
            LogMessage("ERROR: The start-up document %s was not received (HTTP status %d)", shownUrl.c_str(), status);
            return false;
        }
        if (response->empty() || !document.parse(std::string(response->begin(), response->end())))
        {
            // Clears the root, so that nothing of a failed parse stays in the caller's tree.
            document.setRoot(xmlcc::ElementPtr());
            LogMessage("ERROR: The start-up document %s is not an XML document", shownUrl.c_str());
            return false;
        }
        const std::string tags = boost::algorithm::join(DocumentElementTags(document), " ");
        LogMessage("INFO: The start-up document %s sets these elements of every imported object: %s", shownUrl.c_str(),
                   tags.c_str());
        return true;
    }
    catch (...)
    {
        LogMessage("WARN: The start-up document could not be read: %s", CurrentExceptionText().c_str());
        return false;
    }
}

} // namespace brelam::kova
