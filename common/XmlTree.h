#pragma once
// An XML document as an Element tree: read from a file or from text, worked on through its root.
//
//   xmlcc::XMLTree reply;
//   if (reply.parse(body) && reply.getRoot()->findChild("body")) ...
//   else LogMessage("... cannot be read: %s", reply.getError().c_str());
//
// Reading never throws and never logs, and nothing of libxml2's reaches standard error: the result says whether a
// document was read, getError why not, and a failed read keeps the root that was there. No external entity, DTD or
// network resource is ever loaded. A document larger than its limits allow (ReadLimits: 16 MiB of text, 100,000
// elements and attributes) is refused as soon as it goes beyond them, so no file or reply can swell the process.

#include <string>

#include "common/XmlElement.h"
#include "common/XmlReader.h"

namespace xmlcc
{

class XMLTree
{
public:
    XMLTree() = default;
    ~XMLTree() = default;

    ElementPtr getRoot() const { return m_root; }
    ElementPtr setRoot(const ElementPtr& root)
    {
        m_root = root;
        return m_root;
    }
    const std::string& getFileName() const { return m_fileName; }

    // Remembers the path as the file name and reads it (loadFile); the flag is not used.
    bool load(const std::string& path, bool unused = false);
    // Reads the file named by the file name; false when it cannot be read, is not well-formed XML or goes beyond
    // the limits.
    bool loadFile();
    // Reads a document from text (the web API's replies and downloaded documents), read as UTF-8 whatever it
    // declares; false when the text is not well-formed XML or goes beyond the limits.
    bool parse(const std::string& text);

    // Why the last read failed (libxml2's complaint with its line, or the limit the document broke); empty after a
    // read that succeeded.
    const std::string& getError() const { return m_error; }
    void setLimits(const ReadLimits& limits) { m_limits = limits; }

private:
    bool takeRoot(ElementPtr root);

    std::string m_fileName;
    ElementPtr m_root;
    ReadLimits m_limits;
    std::string m_error;
};

} // namespace xmlcc
