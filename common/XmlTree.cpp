#include "common/XmlTree.h"

#include <climits>
#include <memory>

#include <libxml/parser.h>

#include "common/SharedFile.h"

namespace xmlcc
{

namespace
{

// Well-formedness only: no network, no DTD, no entity substitution (so no external entity is ever read), no
// XML_PARSE_HUGE (so libxml2's limits on depth, text size and entity expansion hold), and libxml2 writes no
// error text of its own: the caller reports.
constexpr int ParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

void InitLibxml2Once()
{
    static const bool initialised = (xmlInitParser(), true);
    (void)initialised;
}

} // namespace

bool XMLTree::load(const std::string& path, bool /*unused*/)
{
    m_fileName = path;
    return loadFile();
}

bool XMLTree::loadFile()
{
    std::string bytes;
    if (!brelam::kova::ReadWholeFile(m_fileName, bytes))
        return false;
    // No encoding given: the document's declaration (or UTF-8) decides.
    return takeRootOf(bytes, m_fileName.c_str(), nullptr);
}

bool XMLTree::parse(const std::string& text)
{
    return takeRootOf(text, "xml", "UTF-8");
}

bool XMLTree::takeRootOf(const std::string& bytes, const char* url, const char* encoding)
{
    if (bytes.size() > static_cast<std::size_t>(INT_MAX))
        return false;
    InitLibxml2Once();
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), url, encoding, ParseOptions), xmlFreeDoc);
    if (!doc)
        return false;
    // No document here needs a DTD, and the text of an attribute expands its entity references outside libxml2's
    // limits (one entity used ten thousand times makes a 100 MB value): a document that declares entities is
    // refused.
    if (const xmlDtd* dtd = doc->intSubset; dtd && (dtd->entities || dtd->pentities))
        return false;
    m_root = Element::fromXmlNode(xmlDocGetRootElement(doc.get()));
    return true;
}

} // namespace xmlcc
