/*
 * Both ways of reading clear the last error, let the reader build a tree and pass it to takeRoot,
 * which replaces the root only when one was built.
 */
#include "common/XmlTree.h"

namespace xmlcc
{

bool XMLTree::load(const std::string& path, bool /*unused*/)
{
    m_fileName = path;
    return loadFile();
}

bool XMLTree::loadFile()
{
    m_error.clear();
    return takeRoot(ReadDocumentFile(m_fileName, m_limits, {}, m_error));
}

bool XMLTree::parse(const std::string& text)
{
    m_error.clear();
    return takeRoot(ReadDocument(text, "xml", "UTF-8", m_limits, {}, m_error));
}

bool XMLTree::takeRoot(ElementPtr root)
{
    if (!root)
        return false;
    m_root = std::move(root);
    return true;
}

} // namespace xmlcc
