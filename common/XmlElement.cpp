/*
 * Builds Element trees in memory, searches their direct children and attributes by name, and turns
 * them into XML text through libxml2. toXmlString asks toXmlDoc for a document, toXmlDoc asks
 * toXmlNode for the root, and toXmlNode calls itself for the children. A null from one step makes
 * the step above it return null or empty.
 */
#include "common/XmlElement.h"

#include <climits>

#include <libxml/parser.h>
#include <libxml/xmlmemory.h>

#include "common/XmlReader.h"

namespace xmlcc
{

namespace
{

// Borrows the string's buffer: the pointer lasts only while the string lives unchanged, which is
// enough because libxml2 copies the text.
const xmlChar* XmlText(const std::string& text)
{
    return reinterpret_cast<const xmlChar*>(text.c_str());
}

// Frees a half-built node with all that is attached to it when toXmlNode returns early.
struct NodeFree
{
    void operator()(xmlNode* node) const { xmlFreeNode(node); }
};
using NodeHolder = std::unique_ptr<xmlNode, NodeFree>;

} // namespace

ElementPtr Element::appendChild(const ElementPtr& child)
{
    if (child)
        m_children.push_back(child);
    return child;
}

ElementPtr Element::addChild(const std::string& name, const std::string& value)
{
    return appendChild(std::make_shared<Element>(name, value, 0));
}

ElementPtr Element::addTextChild(const std::string& value)
{
    return addChild(std::string(), value);
}

AttributePtr Element::addAttribute(const std::string& name, const std::string& value)
{
    auto attribute = std::make_shared<Attribute>(name, value);
    m_attributes.push_back(attribute);
    return attribute;
}

ElementPtr Element::findChild(const std::string& name) const
{
    for (const auto& child : m_children)
        if (child->m_name == name)
            return child;
    return {};
}

ElementList Element::getChildren(const std::string& name) const
{
    if (name.empty())
        return m_children;
    ElementList named;
    for (const auto& child : m_children)
        if (child->m_name == name)
            named.push_back(child);
    return named;
}

// The first match wins here: after adding a="1" and a="2" this finds "1", while the written text
// carries "2".
AttributePtr Element::findAttribute(const std::string& name) const
{
    for (const auto& attribute : m_attributes)
        if (attribute->getName() == name)
            return attribute;
    return {};
}

xmlNodePtr Element::toXmlNode(xmlDocPtr doc) const
{
    // Attributes, children and the CDATA flag of a nameless element are not written.
    if (m_name.empty())
        return xmlNewDocText(doc, XmlText(m_value));

    NodeHolder node(xmlNewDocNode(doc, nullptr, XmlText(m_name), nullptr));
    if (!node)
        return nullptr;
    // xmlNewCDataBlock takes its length as an int, so a longer value would be cut or turn negative
    // in the cast.
    if (m_value.size() > static_cast<std::size_t>(INT_MAX))
        return nullptr;
    if (!m_value.empty())
    {
        // A literal text node, never content: libxml2 would read "&" in content as the start of an entity
        // reference and lose "R&L knee".
        xmlNodePtr text = m_cdata ? xmlNewCDataBlock(doc, XmlText(m_value), static_cast<int>(m_value.size()))
                                  : xmlNewDocText(doc, XmlText(m_value));
        if (!text)
            return nullptr;
        if (!xmlAddChild(node.get(), text))
        {
            xmlFreeNode(text);
            return nullptr;
        }
    }
    for (const auto& attribute : m_attributes)
        if (!xmlSetProp(node.get(), XmlText(attribute->getName()), XmlText(attribute->getValue())))
            return nullptr;
    for (const auto& child : m_children)
    {
        // Built without a document; xmlAddChild moves the subtree into the parent's. The pointer
        // needs no null test, since appendChild keeps empty children out.
        xmlNodePtr childNode = child->toXmlNode(nullptr);
        if (!childNode)
            return nullptr;
        // On success childNode may already be gone: libxml2 merges adjacent text, so value "a" and
        // text child "b" become one node "ab" and the second is freed.
        if (!xmlAddChild(node.get(), childNode))
        {
            xmlFreeNode(childNode);
            return nullptr;
        }
    }
    return node.release();
}

std::shared_ptr<xmlDoc> Element::toXmlDoc() const
{
    std::shared_ptr<xmlDoc> doc(xmlNewDoc(XmlText("1.0")), xmlFreeDoc);
    if (!doc)
        return {};
    xmlNodePtr root = toXmlNode(doc.get());
    if (!root)
        return {};
    if (root->type != XML_ELEMENT_NODE)
    {
        // A text node cannot be a document's root.
        xmlFreeNode(root);
        return {};
    }
    // Until this call the document does not own root, hence the separate xmlFreeNode above.
    xmlDocSetRootElement(doc.get(), root);
    return doc;
}

std::string Element::toXmlString(bool format) const
{
    // A value that is not UTF-8 makes libxml2 complain while it writes; the text it writes is still whole.
    const CaughtLibxml2Errors quiet;
    auto doc = toXmlDoc();
    if (!doc)
        return {};
    xmlChar* bytes = nullptr;
    int length = 0;
    xmlDocDumpFormatMemoryEnc(doc.get(), &bytes, &length, "UTF-8", format ? 1 : 0);
    std::string text;
    if (bytes && length > 0)
        text.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    // The buffer comes from libxml2's allocator, so xmlFree must release it; null is accepted.
    xmlFree(bytes);
    return text;
}

} // namespace xmlcc
