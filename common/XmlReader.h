#pragma once
// Reads an XML document into Elements straight from libxml2's SAX events: libxml2 builds no tree of its own, the
// text's size and the nodes kept are bounded, and whatever libxml2 has to say about the text becomes the reason
// of a failed read instead of a line on standard error.
//
//   std::string problem;
//   xmlcc::ElementPtr root = xmlcc::ReadDocument(text, "reply", "UTF-8", xmlcc::ReadLimits{}, {}, problem);
//   if (!root)
//       LogMessage("ERROR: ... cannot be read: %s", problem.c_str());
//
// A reader that needs only parts of a large document passes a filter, which sees every element as it ends and
// decides whether the tree keeps it; what it drops is freed at once, so a document of any length is read in the
// memory of what is kept.
//
// The reading rules: an element's value is the leading run of its text and CDATA
// (blank text nodes left out), text after its first child of another kind is not its own. A prefixed attribute
// keeps its prefix ("x:id"), so that two attributes never collapse into one name and an attribute never reads
// back as a namespace declaration. No DTD, external entity or network resource is ever loaded, and a document that
// declares entities is refused.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <libxml/xmlerror.h>

#include "common/XmlElement.h"

namespace xmlcc
{

struct ReadLimits
{
    std::size_t maxBytes = 16u << 20; // of the document's text, as it stands in the file or buffer
    std::size_t maxNodes = 100000;    // elements and attributes the tree holds at any time
};

// What becomes of an element once its end has been read.
enum class ElementVerdict
{
    Keep, // appended to its parent
    Drop, // forgotten, with everything below it
    Stop  // the read ends here, failed, with the reason the filter wrote
};

// Sees every element but the root as it ends, with its open ancestors (the root first) and before it joins its
// parent. On Stop it writes the reason into problem.
using ElementFilter = std::function<ElementVerdict(const std::vector<ElementPtr>& ancestors, const ElementPtr& element,
                                                   std::string& problem)>;

// The document's root element, or empty with the reason in problem. encoding null: the document's declaration
// (or UTF-8) decides; otherwise it overrides the declaration. url names the document in libxml2's messages.
ElementPtr ReadDocument(std::string_view text, const char* url, const char* encoding, const ReadLimits& limits,
                        const ElementFilter& filter, std::string& problem);
// The same for a regular file, read piece by piece.
ElementPtr ReadDocumentFile(const std::string& path, const ReadLimits& limits, const ElementFilter& filter,
                            std::string& problem);

// While it lives, whatever libxml2 reports on this thread goes to it instead of standard error; libxml2 keeps
// its error handlers per thread, so readers on other threads are not affected. The first error is kept.
class CaughtLibxml2Errors
{
public:
    CaughtLibxml2Errors();
    ~CaughtLibxml2Errors();
    CaughtLibxml2Errors(const CaughtLibxml2Errors&) = delete;
    CaughtLibxml2Errors& operator=(const CaughtLibxml2Errors&) = delete;

    // Takes one report (also the handler a parser context's own reports go to).
    void Take(const xmlError& error);
    // The first fatal error, else the first error; empty when there was none. It never quotes the document's
    // bytes.
    const std::string& First() const { return m_fatal.empty() ? m_error : m_fatal; }

private:
    xmlStructuredErrorFunc m_oldStructured;
    void* m_oldStructuredContext;
    xmlGenericErrorFunc m_oldGeneric;
    void* m_oldGenericContext;
    std::string m_fatal;
    std::string m_error;
};

} // namespace xmlcc
