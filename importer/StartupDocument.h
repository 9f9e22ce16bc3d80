#pragma once
// The XML document of element values that a start-up URI names: fetched once at start-up, then applied to every
// imported object. A reply counts only when the server answered with a status of 200 to 299.
//
//   xmlcc::XMLTree document;
//   if (DownloadStartupDocument("https://host1/values.xml", document)) ... document.getRoot() ...

#include <string>
#include <vector>

#include "common/XmlTree.h"

namespace brelam::kova
{

// False, with a log line, when the document cannot be fetched or read; document is then left empty.
bool DownloadStartupDocument(const std::string& url, xmlcc::XMLTree& document);

// The status of the last reply in raw response headers ("HTTP/1.1 200 OK" ...), 0 when there is none.
int ReplyStatus(const std::string& headers);

// The elements the document sets ("00100020" ...), in document order.
std::vector<std::string> DocumentElementTags(const xmlcc::XMLTree& document);

} // namespace brelam::kova
