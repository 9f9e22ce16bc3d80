#pragma once
// A small XML object model over libxml2: a document becomes a tree of Elements (name, text, CDATA flag,
// children, attributes, all in document order) that callers walk and build with find and add operations;
// it goes back into libxml2 only to produce text.
//
//   auto study = std::make_shared<xmlcc::Element>("study");
//   study->addAttribute("uid", "1.2.3");
//   study->addChild("comment", "R&L knee");
//   study->toString();   // <?xml version="1.0" encoding="UTF-8"?>\n<study uid="1.2.3"><comment>R&amp;L knee...
//
// An Element with an empty name stands for a text node inside its parent. Nodes are held by std::shared_ptr,
// so a caller that keeps one keeps that node alive after its tree is gone. Nothing here locks: one thread
// works on one tree at a time.

#include <exception>
#include <list>
#include <memory>
#include <string>

#include <libxml/tree.h>

namespace xmlcc
{

class Element;
class Attribute;

using ElementPtr = std::shared_ptr<Element>;
using AttributePtr = std::shared_ptr<Attribute>;
using ElementList = std::list<ElementPtr>;
using AttributeList = std::list<AttributePtr>;

// Declared with the model for callers that want to report XML trouble by exception; the model itself never
// throws it.
class Exception : public std::exception
{
public:
    explicit Exception(std::string message) : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

class Attribute
{
public:
    Attribute(std::string name, std::string value) : m_name(std::move(name)), m_value(std::move(value)) {}

    std::string getName() const { return m_name; }
    std::string getValue() const { return m_value; }
    std::string setValue(const std::string& value)
    {
        m_value = value;
        return m_value;
    }

private:
    std::string m_name;
    std::string m_value;
};

class Element
{
public:
    explicit Element(std::string name) : m_name(std::move(name)) {}
    Element(std::string name, std::string value, int cdata)
        : m_name(std::move(name)), m_value(std::move(value)), m_cdata(cdata)
    {
    }
    virtual ~Element() = default;

    std::string getName() const { return m_name; }
    std::string& getValue() { return m_value; }
    const std::string& getValue() const { return m_value; }
    // Set: the value is written as one CDATA section.
    int getCDATA() const { return m_cdata; }
    void setCDATA(int cdata) { m_cdata = cdata; }

    // Appends a non-empty child; returns it (empty in, empty out).
    ElementPtr appendChild(const ElementPtr& child);
    ElementPtr addChild(const std::string& name, const std::string& value = std::string());
    // A text node: an Element with an empty name whose value is text inside this element.
    ElementPtr addTextChild(const std::string& value);
    // Duplicate names are kept in order; when written, the last value of a name wins (XML allows one).
    AttributePtr addAttribute(const std::string& name, const std::string& value);

    // Names compare byte for byte, case included.
    ElementPtr findChild(const std::string& name) const;
    // The children of that name in order; an empty name gives every child, text nodes included.
    ElementList getChildren(const std::string& name = std::string()) const;
    AttributePtr findAttribute(const std::string& name) const;
    AttributeList getAttributes() const { return m_attributes; }

    // A new libxml2 node tree (made inside doc when one is given, which then owns it once attached);
    // null when libxml2 fails. The caller frees a node it does not attach.
    xmlNodePtr toXmlNode(xmlDocPtr doc = nullptr) const;
    // A version "1.0" document with this element as its root, freed when the last holder lets go;
    // empty when the conversion fails.
    std::shared_ptr<xmlDoc> toXmlDoc() const;
    // The whole document as UTF-8 text with the XML declaration; indented when format is set. Empty when
    // nothing could be produced.
    std::string toXmlString(bool format) const;
    std::string toString() const { return toXmlString(false); }

private:
    std::string m_name;
    std::string m_value;
    int m_cdata = 0;
    ElementList m_children;
    AttributeList m_attributes;
};

} // namespace xmlcc
