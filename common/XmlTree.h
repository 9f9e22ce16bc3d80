#pragma once
// An XML document as an Element tree: read from a file or from text, worked on through its root.
//
//   xmlcc::XMLTree reply;
//   if (reply.parse(body) && reply.getRoot()->findChild("body")) ...
//
// Reading never throws and never logs: the result says whether a document was read, and a failed read keeps
// the root that was there. No external entity, DTD or network resource is ever loaded.

#include <string>

#include "common/XmlElement.h"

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
    // Reads the file named by the file name; false when it cannot be read or is not well-formed XML.
    bool loadFile();
    // Reads a document from text (the web API's replies and downloaded documents), within libxml2's default
    // size and depth limits; false when the text is not well-formed XML.
    bool parse(const std::string& text);

private:
    bool takeRootOf(const std::string& bytes, const char* url, const char* encoding);

    std::string m_fileName;
    ElementPtr m_root;
};

} // namespace xmlcc
