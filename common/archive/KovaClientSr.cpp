/*
 * Reads a DICOM structured report into a tree of content items and stores the tree as XML in one
 * StudySR row. StoreSRXML drives it: Load reads the data set as the root item, CreateSRContentItem
 * picks the class for the value type, and Parse reads the common fields and recurses into the
 * Content Sequence before the type's own value is read. WriteXml then walks the finished tree in
 * the same order, with WriteValueXml adding what is special to a type. Each item derives its
 * character set from its parent's, so a parent's set must be in place before its children are
 * parsed. Documents and items must be owned by shared pointers, because both hand themselves on
 * through shared_from_this.
 */
#include "common/archive/KovaClientSr.h"

#include <cctype>
#include <cstdlib>
#include <locale>

#include <strings.h>

#include "common/DicomElemHelpers.h"
#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "common/XmlElement.h"
#include "database/KovaDbReportTables.h"
#include "platform/dicomkit/DcElemSq.h"

namespace brelam::kova
{

namespace
{

bool ReadText(DcElemList& list, const DicomCharset& charset, DcTag tag, std::size_t maxChars, std::string& text)
{
    if (list.getValue(tag, text, maxChars, 0) != DC_OK)
        return false;
    // Conversion waits until the element is found, because its VR decides how the character set
    // applies to the text. getValue has just succeeded on this tag, so the element is used without
    // a null check.
    text = charset.ToUtf8(text, DicomCharset::KindOfVr(list.getElem(tag)->getVr()));
    return true;
}

// Each item of the sequence in order; stops at the first for which take returns true.
template <typename Take> void ForFirstItem(DcElemList& list, DcTag sequenceTag, Take take)
{
    DcElemSq* sequence = nullptr;
    if (list.getSeq(sequenceTag, &sequence) != DC_OK)
        return;
    for (std::size_t i = 0; i < sequence->getItemCount(); ++i)
        if (take(*sequence->getItem(i)))
            return;
}

// A sequence that is present but has no items counts as absent.
bool HasItem(DcElemList& list, DcTag sequenceTag)
{
    DcElemSq* sequence = nullptr;
    return list.getSeq(sequenceTag, &sequence) == DC_OK && sequence->getItemCount() > 0;
}

// A code exists when at least one of its three elements could be read.
CodeValuePtr ReadCode(DcElemList& item, const DicomCharset& inherited)
{
    // A code item may name a character set of its own; without this step its meaning would be
    // converted with the set of the enclosing level.
    const DicomCharset charset = inherited.ForItem(item);
    auto code = std::make_shared<CODEVALUE>();
    // All three reads run before the test below. Joined directly with ||, the first success would
    // skip the others and leave their fields empty.
    const bool value = ReadText(item, charset, 0x00080100, 16, code->codeValue);
    const bool scheme = ReadText(item, charset, 0x00080102, 16, code->codingSchemeDesignator);
    const bool meaning = ReadText(item, charset, 0x00080104, 64, code->codeMeaning);
    return value || scheme || meaning ? code : nullptr;
}

CodeValuePtr FirstCode(DcElemList& list, const DicomCharset& charset, DcTag sequenceTag)
{
    CodeValuePtr code;
    // The lambda assigns and tests in one go: an item without a readable code sets code back to
    // null and the search moves on. With an empty first item and a second one holding 121071, the
    // second is returned; if no item has a code, the result is null.
    ForFirstItem(list, sequenceTag, [&](DcElemList& item) { return (code = ReadCode(item, charset)) != nullptr; });
    return code;
}

SRReferencedSopPtr FirstReferencedSop(DcElemList& list, const DicomCharset& charset, DcTag sequenceTag)
{
    SRReferencedSopPtr found;
    ForFirstItem(list, sequenceTag,
                 [&](DcElemList& item)
                 {
                     auto sop = std::make_shared<SRReferencedSop>();
                     // Both UIDs are required. An item with only a class UID is passed over and
                     // the next one tried, so a reference that is returned has both parts read.
                     if (ReadText(item, charset, 0x00081150, 64, sop->sopClassUid) &&
                         ReadText(item, charset, 0x00081155, 64, sop->sopInstanceUid))
                         found = sop;
                     return found != nullptr;
                 });
    return found;
}

// Every value of a multi-valued element as text of at most maxChars (empty where one cannot be read).
std::vector<std::string> AllTexts(DcElemList& list, const DicomCharset& charset, DcTag tag, std::size_t maxChars)
{
    // One entry is kept for each value, even an unreadable one, so that an index here is still the
    // value's index in the element. An absent element gives an empty list.
    std::vector<std::string> texts;
    if (DcElem* elem = list.getElem(tag))
        for (int i = 0; i < elem->getValueCount(); ++i)
            texts.push_back(charset.Text(list, tag, maxChars, i));
    return texts;
}

void AddCodeElement(xmlcc::Element& parent, const CODEVALUE& code)
{
    xmlcc::ElementPtr element = parent.addChild("code");
    element->addAttribute("meaning", code.codeMeaning);
    element->addAttribute("value", code.codeValue);
    element->addAttribute("schema", code.codingSchemeDesignator);
}

void AddReferencedSopElement(xmlcc::Element& parent, const SRReferencedSop& sop)
{
    xmlcc::ElementPtr element = parent.addChild("referencedsop");
    element->addAttribute("class", sop.sopClassUid);
    element->addAttribute("instance", sop.sopInstanceUid);
}

std::string UpperCase(const std::string& text)
{
    std::string upper = text;
    const std::locale locale;
    for (char& c : upper)
        c = std::toupper(c, locale);
    return upper;
}

// One content item (the root, or an item of a Content Sequence) with its children.
CSRContentItemPtr ReadContentItem(DcElemList& list, const std::shared_ptr<CSRDocument>& document,
                                  const CSRContentItemPtr& parent)
{
    std::string valueType = BoundedText(list, 0x0040A040, 16); // a code string: compared, never stored
    // The longer spelling is folded into NUM; otherwise such an item would fall through to the
    // plain base class and lose its measured values.
    if (strcasecmp(valueType.c_str(), "NUMERIC") == 0)
        valueType = "NUM";
    CSRContentItemPtr item = CreateSRContentItem(valueType, document, parent);
    // Parse needs the finished shared pointer, since it passes shared_from_this to the children,
    // so it cannot run in the constructor. Its result is ignored on purpose of the tree: an item
    // without a usable value still stays in it with its name and children.
    item->Parse(list);
    return item;
}

} // namespace

// Items -----------------------------------------------------------------------------------------------------------

CSRContentItem::CSRContentItem(const std::shared_ptr<CSRDocument>& document, const CSRContentItemPtr& parent)
    : m_document(document), m_parent(parent), m_depth(parent ? parent->Depth() + 1 : 0)
{
}

bool CSRContentItem::Parse(DcElemList& item)
{
    const CSRContentItemPtr parent = Parent();
    // Set before anything else is read, as the texts below and the children's own sets depend on
    // it. The root has no parent and takes the set from the data set itself.
    m_charset = parent ? parent->m_charset.ForItem(item) : DicomCharset::Of(item);
    conceptName = FirstCode(item, m_charset, 0x0040A043);
    relationshipType = Text(item, 0x0040A010, 16);
    observationDateTime = Text(item, 0x0040A032, 26);

    DcElemSq* content = nullptr;
    if (item.getSeq(0x0040A730, &content) != DC_OK || content->getItemCount() == 0)
        return true;
    const std::shared_ptr<CSRDocument> document = Document();
    // Tested once for all children, since siblings share one depth, and before any of them is
    // read, so the recursion stays bounded however deep the object nests. When refused, this item
    // itself is kept, without children.
    if (!document || !document->AdmitDepth(m_depth + 1))
        return true;
    // Depth first: each child is read with its whole subtree before the next, which keeps the
    // report's reading order in children.
    for (std::size_t i = 0; i < content->getItemCount(); ++i)
        children.push_back(ReadContentItem(*content->getItem(i), document, shared_from_this()));
    return true;
}

// Used by items of the base class itself: they still appear in the XML with name, relationship and
// children, but without a value.
void CSRContentItem::WriteValueXml(xmlcc::Element&) const {}

void CSRContentItem::WriteXml(xmlcc::Element& parent) const
{
    xmlcc::ElementPtr concept = parent.addChild("concept");
    concept->addAttribute("reltype", relationshipType);
    concept->addAttribute("name", conceptName ? conceptName->codeMeaning : std::string());
    concept->addAttribute("type", GetTypeName());
    if (!observationDateTime.empty())
        concept->addAttribute("observationdt", observationDateTime);
    if (conceptName)
        AddCodeElement(*concept, *conceptName);
    // The virtual call sits between the common part and the children, so in the XML an item's
    // value comes ahead of its content element.
    WriteValueXml(*concept);
    // A leaf gets no content element at all, rather than an empty one.
    if (children.empty())
        return;
    xmlcc::ElementPtr content = concept->addChild("content");
    for (const CSRContentItemPtr& child : children)
        child->WriteXml(*content);
}

bool CSRContentItem_TEXT::Parse(DcElemList& item)
{
    // Must come first: the base class sets the character set that Charset() gives for the
    // conversion below.
    CSRContentItem::Parse(item);
    const DcElem* elem = item.getElem(0x0040A160);
    std::vector<std::uint8_t> bytes;
    // The value is taken as raw bytes, so no character limit cuts a long report text as it would
    // in ReadText. False here means there was no value; the common fields and children have been
    // read all the same.
    if (!elem || elem->getRawValue(bytes) != DC_OK || bytes.empty())
        return false;
    text.assign(bytes.begin(), bytes.end());
    // Trailing NUL padding goes before the conversion and the trim; left in place, it would hide
    // the blanks in front of it from the trim.
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    text = Charset().ToUtf8(text, DicomTextKind::Text);
    const char* blanks = "\n\r\t ";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        text.clear();
    else
        text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
    return true;
}

void CSRContentItem_TEXT::WriteValueXml(xmlcc::Element& concept) const
{
    concept.addChild("text", text);
}

bool CSRContentItem_NUM::Parse(DcElemList& item)
{
    CSRContentItem::Parse(item);
    DcElemSq* values = nullptr;
    // A NUM item without measured values is accepted; the list stays empty and no measurement
    // element is written.
    if (item.getSeq(0x0040A300, &values) != DC_OK)
        return true;
    for (std::size_t i = 0; i < values->getItemCount(); ++i)
    {
        DcElemList& measured = *values->getItem(i);
        const DicomCharset charset = Charset().ForItem(measured);
        // The number stays text, so it reaches the XML with the digits the object wrote, without
        // rounding or reformatting. Units or qualifier are null when their sequence gives no code.
        measuredValues.push_back({charset.Text(measured, 0x0040A30A, 16), FirstCode(measured, charset, 0x004008EA),
                                  FirstCode(measured, charset, 0x0040A301)});
    }
    return true;
}

void CSRContentItem_NUM::WriteValueXml(xmlcc::Element& concept) const
{
    for (const SRMeasuredValue& measured : measuredValues)
    {
        xmlcc::ElementPtr measurement = concept.addChild("measurement");
        measurement->addAttribute("value", measured.numericValue);
        // Units and qualifier are both written as code elements, the units first.
        if (measured.units)
            AddCodeElement(*measurement, *measured.units);
        if (measured.qualifier)
            AddCodeElement(*measurement, *measured.qualifier);
    }
}

bool CSRContentItem_CODE::Parse(DcElemList& item)
{
    CSRContentItem::Parse(item);
    // This is the code that forms the item's value, separate from conceptName, which the base
    // class has read from another sequence.
    conceptCode = FirstCode(item, Charset(), 0x0040A168);
    return true;
}

void CSRContentItem_CODE::WriteValueXml(xmlcc::Element& concept) const
{
    if (conceptCode)
        AddCodeElement(concept, *conceptCode);
}

bool CSRContentItem_SingleText::Parse(DcElemList& item)
{
    CSRContentItem::Parse(item);
    // m_kind supplies the tag, the length limit and the XML attribute name, so one Parse and one
    // WriteValueXml serve every kind of item whose value is a single text.
    value = Text(item, m_kind.tag, m_kind.maxChars);
    return true;
}

void CSRContentItem_SingleText::WriteValueXml(xmlcc::Element& concept) const
{
    // The value becomes an attribute of the concept element itself, not a child, and is written
    // even when empty.
    concept.addAttribute(m_kind.attribute, value);
}

bool CSRContentItem_COMPOSITE::Parse(DcElemList& item)
{
    CSRContentItem::Parse(item);
    referencedSop = FirstReferencedSop(item, Charset(), 0x00081199);
    return true;
}

void CSRContentItem_COMPOSITE::WriteValueXml(xmlcc::Element& concept) const
{
    if (referencedSop)
        AddReferencedSopElement(concept, *referencedSop);
}

bool CSRContentItem_IMAGE::Parse(DcElemList& item)
{
    CSRContentItem::Parse(item);
    // No frame element means an empty list, which is written as an empty refframes element.
    if (DcElem* frames = item.getElem(0x00081160))
        for (int i = 0; i < frames->getValueCount(); ++i)
        {
            std::int32_t frame = 0;
            frames->getValue(frame, i);
            referencedFrames.push_back(frame);
        }
    referencedSegment = Text(item, 0x0062000B, 2);
    referencedSop = FirstReferencedSop(item, Charset(), 0x00081199);
    realWorldValueMappingSop = FirstReferencedSop(item, Charset(), 0x0008114B);
    // Only the presence of an icon is noted; its pixels are not read, and the XML gets a bare icon
    // element.
    iconPresent = HasItem(item, 0x00880200);
    return true;
}

void CSRContentItem_IMAGE::WriteValueXml(xmlcc::Element& concept) const
{
    xmlcc::ElementPtr frames = concept.addChild("refframes");
    for (int frame : referencedFrames)
        frames->addChild("frame", std::to_string(frame));
    concept.addChild("refsegment", referencedSegment);
    if (referencedSop)
        AddReferencedSopElement(concept, *referencedSop);
    if (realWorldValueMappingSop)
        AddReferencedSopElement(concept, *realWorldValueMappingSop);
    if (iconPresent)
        concept.addChild("icon");
}

bool CSRContentItem_WAVEFORM::Parse(DcElemList& item)
{
    CSRContentItem::Parse(item);
    LogMessage("SR Parse warning:  WAVEFORM content not supported");
    // The false does not drop the item: ReadContentItem ignores it, so the waveform stays in the
    // tree with its children and is written as unsupported.
    return false;
}

void CSRContentItem_WAVEFORM::WriteValueXml(xmlcc::Element& concept) const
{
    concept.addChild("waveform", "unsupported");
}

bool CSRContentItem_TCOORD::Parse(DcElemList& item)
{
    CSRContentItem::Parse(item);
    temporalRangeType = Text(item, 0x0040A130, 16);
    referencedSamplePositions = AllTexts(item, Charset(), 0x0040A132, 4);
    referencedTimeOffsets = AllTexts(item, Charset(), 0x0040A138, 16);
    referencedDateTime = Text(item, 0x0040A13A, 26);
    return true;
}

void CSRContentItem_TCOORD::WriteValueXml(xmlcc::Element& concept) const
{
    xmlcc::ElementPtr tcoord = concept.addChild("tcoord");
    tcoord->addAttribute("type", temporalRangeType);
    // Multi-valued fields become one child element per value, in the order of the element, while
    // single values are attributes.
    for (const std::string& position : referencedSamplePositions)
        tcoord->addChild("refsamplepos", position);
    for (const std::string& offset : referencedTimeOffsets)
        tcoord->addChild("reftimeoffset", offset);
    tcoord->addAttribute("refdatetime", referencedDateTime);
}

bool CSRContentItem_CONTAINER::Parse(DcElemList& item)
{
    CSRContentItem::Parse(item);
    continuityOfContent = Text(item, 0x0040A050, 16);
    if (HasItem(item, 0x0040A504))
        LogMessage("Content Template found.. ignoring...");
    mappingResource = Text(item, 0x00080105, 16);
    templateIdentifier = Text(item, 0x0040DB00, 16);
    return true;
}

void CSRContentItem_CONTAINER::WriteValueXml(xmlcc::Element& concept) const
{
    xmlcc::ElementPtr container = concept.addChild("container");
    container->addAttribute("continuity", continuityOfContent);
    container->addAttribute("mappingres", mappingResource);
    container->addAttribute("templateid", templateIdentifier);
}

CSRContentItemPtr CreateSRContentItem(const std::string& valueType, const std::shared_ptr<CSRDocument>& document,
                                      const CSRContentItemPtr& parent)
{
    // Upper-casing makes the comparisons below independent of the case in the object.
    const std::string type = UpperCase(valueType);
    if (type == "TEXT")
        return std::make_shared<CSRContentItem_TEXT>(document, parent);
    if (type == "NUM")
        return std::make_shared<CSRContentItem_NUM>(document, parent);
    if (type == "CODE")
        return std::make_shared<CSRContentItem_CODE>(document, parent);
    if (type == "DATETIME")
        return std::make_shared<CSRContentItem_DATETIME>(document, parent);
    if (type == "DATE")
        return std::make_shared<CSRContentItem_DATE>(document, parent);
    if (type == "TIME")
        return std::make_shared<CSRContentItem_TIME>(document, parent);
    if (type == "UIDREF")
        return std::make_shared<CSRContentItem_UIDREF>(document, parent);
    if (type == "PNAME")
        return std::make_shared<CSRContentItem_PNAME>(document, parent);
    if (type == "COMPOSITE")
        return std::make_shared<CSRContentItem_COMPOSITE>(document, parent);
    if (type == "IMAGE")
        return std::make_shared<CSRContentItem_IMAGE>(document, parent);
    if (type == "WAVEFORM")
        return std::make_shared<CSRContentItem_WAVEFORM>(document, parent);
    if (type == "TCOORD")
        return std::make_shared<CSRContentItem_TCOORD>(document, parent);
    if (type == "CONTAINER")
        return std::make_shared<CSRContentItem_CONTAINER>(document, parent);
    // An unknown or empty type, such as SCOORD, gets the base class instead of null, so its
    // children are still read and callers need no null check.
    return std::make_shared<CSRContentItem>(document, parent);
}

// Document --------------------------------------------------------------------------------------------------------

bool CSRDocument::Load(DcElemList& list)
{
    // Clearing the old tree and the warning flag lets the same document be loaded again. The new
    // root is assigned only once the whole tree has been read, so an exception on the way leaves
    // no half-read root.
    root.reset();
    m_depthWarned = false;
    root = ReadContentItem(list, shared_from_this(), nullptr);
    return root != nullptr;
}

bool CSRDocument::AdmitDepth(int depth)
{
    // The root has depth 0, so the deepest items kept are at SRMaxDepth - 1, and a tree has at
    // most SRMaxDepth levels.
    if (depth < SRMaxDepth)
        return true;
    // The flag limits the warning to one per load, however many branches go too deep.
    if (!m_depthWarned)
        LogMessage("WARNING: SR content nested deeper than %d levels: the deeper items are skipped", SRMaxDepth);
    m_depthWarned = true;
    return false;
}

namespace
{

// Visits an item before its children. A false from the visitor ends the whole walk, not just the
// current branch, because each level passes it upwards.
bool VisitItem(const CSRContentItemPtr& item, const CSRDocument::Visitor& visitor)
{
    if (visitor && !visitor(item))
        return false;
    for (const CSRContentItemPtr& child : item->children)
        if (!VisitItem(child, visitor))
            return false;
    return true;
}

} // namespace

bool CSRDocument::Visit(const Visitor& visitor) const
{
    // A document without a root counts as fully walked, so false means only that the visitor
    // stopped it.
    return !root || VisitItem(root, visitor);
}

CSRDocumentPtr StoreSRXML(CKovaDbConnection* connection, DcElemList* list, long studyId, long imageId)
{
    try
    {
        // Must be made as a shared pointer: Load calls shared_from_this, which throws on an object
        // that no shared pointer owns.
        auto document = std::make_shared<CSRDocument>();
        if (!list || !document->Load(*list))
            return nullptr;
        xmlcc::Element sr("sr");
        document->root->WriteXml(sr);

        CKovaDbTableQuery_StudySR row(connection);
        row.study_id.setAsLong(studyId);
        // Takes the id without its sign, since the image insert marks an already existing image
        // with a negative id: -57 is stored as 57.
        row.image_id.setAsLong(std::labs(imageId));
        // The texts are UTF-8 already; characters that XML cannot hold (controls, ISO 2022 escapes) are left out.
        row.xml.setAsString(XmlAllowedText(sr.toString()));
        if (!row.ExecInsertProc())
            KOVA_THROW("failed to insert StudySR");
        // Reached only after the row has been inserted, so RegisterImage stores a transcription
        // only for a report whose XML insert succeeded.
        return document;
    }
    catch (...)
    {
        // Failures, including the throw above, end here as a log entry and a null result.
        // RegisterImage then skips the transcription and goes on with the dose tracking.
        LogCurrentException();
    }
    return nullptr;
}

} // namespace brelam::kova
