#include "common/XmlElement.h"

#include <climits>

#include <libxml/parser.h>
#include <libxml/xmlmemory.h>

#include "common/XmlReader.h"

namespace xmlcc
{

namespace
{

const xmlChar* XmlText(const std::string& text)
{
    return reinterpret_cast<const xmlChar*>(text.c_str());
}

std::string Text(const xmlChar* text)
{
    return text ? reinterpret_cast<const char*>(text) : std::string();
}

// An attribute's value is the whole of its text: libxml2 splits it at entity references, which
// xmlNodeGetContent resolves.
std::string AttributeText(const xmlAttr* attribute)
{
    xmlChar* content = xmlNodeGetContent(reinterpret_cast<const xmlNode*>(attribute));
    std::string text = Text(content);
    xmlFree(content);
    return text;
}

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

AttributePtr Element::findAttribute(const std::string& name) const
{
    for (const auto& attribute : m_attributes)
        if (attribute->getName() == name)
            return attribute;
    return {};
}

ElementPtr Element::fromXmlNode(const xmlNode* node)
{
    if (!node || node->type != XML_ELEMENT_NODE)
        return {};

    // The value is the leading run of text and CDATA; text after the first child of another kind is not
    // the element's own.
    std::string value;
    int cdata = 0;
    for (const xmlNode* child = node->children;
         child && (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE); child = child->next)
    {
        if (child->type == XML_CDATA_SECTION_NODE)
            cdata = 1;
        if (!xmlIsBlankNode(child))
            value += Text(child->content);
    }

    auto element = std::make_shared<Element>(Text(node->name), std::move(value), cdata);
    for (const xmlAttr* attribute = node->properties; attribute; attribute = attribute->next)
        element->addAttribute(Text(attribute->name), AttributeText(attribute));
    for (const xmlNode* child = node->children; child; child = child->next)
        element->appendChild(fromXmlNode(child));
    return element;
}

xmlNodePtr Element::toXmlNode(xmlDocPtr doc) const
{
    if (m_name.empty())
        return xmlNewDocText(doc, XmlText(m_value));

    NodeHolder node(xmlNewDocNode(doc, nullptr, XmlText(m_name), nullptr));
    if (!node)
        return nullptr;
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
        xmlNodePtr childNode = child->toXmlNode(nullptr);
        if (!childNode)
            return nullptr;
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
    xmlFree(bytes);
    return text;
}

} // namespace xmlcc
