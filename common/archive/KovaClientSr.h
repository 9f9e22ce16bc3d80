#pragma once
// Structured reports: the content tree of an SR data set read into typed content items, written as an XML
// document and kept in one StudySR row; the document goes back to the caller for the report transcription.
//
//   std::shared_ptr<CSRDocument> report = StoreSRXML(connection, list, studyId, imageId);
//   if (report)
//       report->Visit([](const CSRContentItemPtr& item) { ...item->conceptName...; return true; });
//
// Content nested deeper than SRMaxDepth levels is not read (one warning per document), so every walk over the
// tree stays within that depth.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "common/DicomCharset.h"

class DcElemList;

namespace xmlcc
{
class Element;
}

namespace brelam::kova
{

class CKovaDbConnection;
class CSRDocument;

constexpr int SRMaxDepth = 64;

// One coded entry of a code sequence item.
struct CODEVALUE
{
    std::string codeValue;              // (0008,0100)
    std::string codingSchemeDesignator; // (0008,0102)
    std::string codeMeaning;            // (0008,0104)
};
using CodeValuePtr = std::shared_ptr<CODEVALUE>;

struct SRReferencedSop
{
    std::string sopClassUid;    // (0008,1150)
    std::string sopInstanceUid; // (0008,1155)
};
using SRReferencedSopPtr = std::shared_ptr<SRReferencedSop>;

struct SRMeasuredValue
{
    std::string numericValue; // (0040,A30A)
    CodeValuePtr units;
    CodeValuePtr qualifier;
};

class CSRContentItem;
using CSRContentItemPtr = std::shared_ptr<CSRContentItem>;

class CSRContentItem : public std::enable_shared_from_this<CSRContentItem>
{
public:
    CSRContentItem(const std::shared_ptr<CSRDocument>& document, const CSRContentItemPtr& parent);
    virtual ~CSRContentItem() = default;
    CSRContentItem(const CSRContentItem&) = delete;
    CSRContentItem& operator=(const CSRContentItem&) = delete;

    // Reads concept name, relationship, observation date-time and the children; always true here, a value
    // type's own reading may fail (the item stays in the tree either way).
    virtual bool Parse(DcElemList& item);
    virtual void WriteValueXml(xmlcc::Element& concept) const;
    virtual const char* GetTypeName() const { return "GENERIC"; }
    // Adds this item's "concept" element, with its children's, to parent.
    void WriteXml(xmlcc::Element& parent) const;

    std::shared_ptr<CSRDocument> Document() const { return m_document.lock(); }
    CSRContentItemPtr Parent() const { return m_parent.lock(); }
    // 0 for the root.
    int Depth() const { return m_depth; }

    CodeValuePtr conceptName;
    std::list<CSRContentItemPtr> children;
    std::string relationshipType;
    std::string observationDateTime;

protected:
    // The item's texts in UTF-8: read in the item's own character set, else in its parent's.
    std::string Text(DcElemList& item, std::uint32_t tag, std::size_t maxChars, int index = 0) const
    {
        return m_charset.Text(item, tag, maxChars, index);
    }
    const DicomCharset& Charset() const { return m_charset; }

private:
    DicomCharset m_charset;
    std::weak_ptr<CSRDocument> m_document;
    std::weak_ptr<CSRContentItem> m_parent;
    int m_depth = 0;
};

class CSRContentItem_TEXT : public CSRContentItem
{
public:
    using CSRContentItem::CSRContentItem;
    bool Parse(DcElemList& item) override;
    void WriteValueXml(xmlcc::Element& concept) const override;
    const char* GetTypeName() const override { return "TEXT"; }
    const std::string& GetText() const { return text; }

    std::string text;
};

class CSRContentItem_NUM : public CSRContentItem
{
public:
    using CSRContentItem::CSRContentItem;
    bool Parse(DcElemList& item) override;
    void WriteValueXml(xmlcc::Element& concept) const override;
    const char* GetTypeName() const override { return "NUM"; }

    std::vector<SRMeasuredValue> measuredValues;
};

class CSRContentItem_CODE : public CSRContentItem
{
public:
    using CSRContentItem::CSRContentItem;
    bool Parse(DcElemList& item) override;
    void WriteValueXml(xmlcc::Element& concept) const override;
    const char* GetTypeName() const override { return "CODE"; }

    CodeValuePtr conceptCode;
};

// DATETIME, DATE, TIME, UIDREF and PNAME: one text value, kept as one attribute of the concept element.
class CSRContentItem_SingleText : public CSRContentItem
{
public:
    bool Parse(DcElemList& item) override;
    void WriteValueXml(xmlcc::Element& concept) const override;
    const char* GetTypeName() const override { return m_kind.typeName; }

    std::string value;

protected:
    struct Kind
    {
        const char* typeName;
        std::uint32_t tag;
        std::size_t maxChars;
        const char* attribute;
    };
    CSRContentItem_SingleText(const std::shared_ptr<CSRDocument>& document, const CSRContentItemPtr& parent,
                              const Kind& kind)
        : CSRContentItem(document, parent), m_kind(kind)
    {
    }

private:
    Kind m_kind;
};

class CSRContentItem_DATETIME : public CSRContentItem_SingleText
{
public:
    CSRContentItem_DATETIME(const std::shared_ptr<CSRDocument>& document, const CSRContentItemPtr& parent)
        : CSRContentItem_SingleText(document, parent, {"DATETIME", 0x0040A120, 26, "datetime"})
    {
    }
};

class CSRContentItem_DATE : public CSRContentItem_SingleText
{
public:
    CSRContentItem_DATE(const std::shared_ptr<CSRDocument>& document, const CSRContentItemPtr& parent)
        : CSRContentItem_SingleText(document, parent, {"DATE", 0x0040A121, 22, "date"})
    {
    }
};

class CSRContentItem_TIME : public CSRContentItem_SingleText
{
public:
    CSRContentItem_TIME(const std::shared_ptr<CSRDocument>& document, const CSRContentItemPtr& parent)
        : CSRContentItem_SingleText(document, parent, {"TIME", 0x0040A122, 34, "time"})
    {
    }
};

class CSRContentItem_UIDREF : public CSRContentItem_SingleText
{
public:
    CSRContentItem_UIDREF(const std::shared_ptr<CSRDocument>& document, const CSRContentItemPtr& parent)
        : CSRContentItem_SingleText(document, parent, {"UIDREF", 0x0040A124, 64, "uid"})
    {
    }
};

class CSRContentItem_PNAME : public CSRContentItem_SingleText
{
public:
    CSRContentItem_PNAME(const std::shared_ptr<CSRDocument>& document, const CSRContentItemPtr& parent)
        : CSRContentItem_SingleText(document, parent, {"PNAME", 0x0040A123, 324, "pname"})
    {
    }
};

class CSRContentItem_COMPOSITE : public CSRContentItem
{
public:
    using CSRContentItem::CSRContentItem;
    bool Parse(DcElemList& item) override;
    void WriteValueXml(xmlcc::Element& concept) const override;
    const char* GetTypeName() const override { return "COMPOSITE"; }

    SRReferencedSopPtr referencedSop;
};

class CSRContentItem_IMAGE : public CSRContentItem
{
public:
    using CSRContentItem::CSRContentItem;
    bool Parse(DcElemList& item) override;
    void WriteValueXml(xmlcc::Element& concept) const override;
    const char* GetTypeName() const override { return "IMAGE"; }

    std::vector<int> referencedFrames;
    std::string referencedSegment;
    SRReferencedSopPtr referencedSop;
    SRReferencedSopPtr realWorldValueMappingSop;
    bool iconPresent = false;
};

class CSRContentItem_WAVEFORM : public CSRContentItem
{
public:
    using CSRContentItem::CSRContentItem;
    bool Parse(DcElemList& item) override;
    void WriteValueXml(xmlcc::Element& concept) const override;
    const char* GetTypeName() const override { return "WAVEFORM"; }
};

class CSRContentItem_TCOORD : public CSRContentItem
{
public:
    using CSRContentItem::CSRContentItem;
    bool Parse(DcElemList& item) override;
    void WriteValueXml(xmlcc::Element& concept) const override;
    const char* GetTypeName() const override { return "TCOORD"; }

    std::string temporalRangeType;
    std::vector<std::string> referencedSamplePositions;
    std::vector<std::string> referencedTimeOffsets;
    std::string referencedDateTime;
};

class CSRContentItem_CONTAINER : public CSRContentItem
{
public:
    using CSRContentItem::CSRContentItem;
    bool Parse(DcElemList& item) override;
    void WriteValueXml(xmlcc::Element& concept) const override;
    const char* GetTypeName() const override { return "CONTAINER"; }

    std::string continuityOfContent;
    std::string mappingResource;
    std::string templateIdentifier;
};

class CSRDocument : public std::enable_shared_from_this<CSRDocument>
{
public:
    // Called with every item, depth first, parent before children; false ends the walk.
    using Visitor = std::function<bool(const CSRContentItemPtr& item)>;

    // Replaces the tree with the one read from the data set; true when a root item was made.
    bool Load(DcElemList& list);
    // False when the visitor ended the walk; a document without a root gives true.
    bool Visit(const Visitor& visitor) const;

    CSRContentItemPtr root;

    // For the reader: whether an item at that depth may be read; the first refusal logs the one warning.
    bool AdmitDepth(int depth);

private:
    bool m_depthWarned = false;
};
using CSRDocumentPtr = std::shared_ptr<CSRDocument>;

// A new item of the named value type (upper-cased, then compared exactly); any other name gives the GENERIC item.
CSRContentItemPtr CreateSRContentItem(const std::string& valueType, const std::shared_ptr<CSRDocument>& document,
                                      const CSRContentItemPtr& parent);

// Reads the report, writes its XML into a StudySR row (image id stored as its absolute value) and returns the
// document; empty on any failure (logged).
CSRDocumentPtr StoreSRXML(CKovaDbConnection* connection, DcElemList* list, long studyId, long imageId);

} // namespace brelam::kova
