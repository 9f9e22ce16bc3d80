// The XML columns: DICOM attributes without a column of their own, kept as one element's attributes in
// study_xml, series_xml and image_xml.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "common/DicomCharset.h"
#include "common/KovaLog.h"
#include "common/XmlElement.h"
#include "database/KovaDbImages.h"
#include "database/KovaDbStudySeries.h"
#include "platform/dicomkit/DcDict.h"
#include "platform/dicomkit/DcDirMetaInfo.h"
#include "platform/dicomkit/DcElemList.h"

namespace brelam::kova
{

namespace
{

constexpr std::size_t XmlTextLimit = 255;   // characters of a text attribute
constexpr std::size_t PhysicianLimit = 324; // characters of a physician column

// The first value as the toolkit gives text, at most limit characters; nothing when absent, unreadable or longer.
std::optional<std::string> FirstText(DcElemList& list, DcTag tag, std::size_t limit)
{
    // One byte more than the limit, for the terminating zero.
    std::string buffer(limit + 1, '\0');
    if (list.getValue(tag, buffer.data(), buffer.size(), 0) != DC_OK)
        return std::nullopt;
    // Built from c_str() so that the unused zero bytes of the buffer do not become part of the
    // string.
    return std::string(buffer.c_str());
}

// Collects the attributes of one XML element in the order of the calls, with the character set
// worked out once from the list. It holds the list by reference, so the list must outlive the
// writer.
class AttributeWriter
{
public:
    AttributeWriter(DcElemList& list, const char* elementName)
        : m_list(list), m_charset(DicomCharset::Of(list)), m_element(std::make_shared<xmlcc::Element>(elementName))
    {
    }

    void Text(const char* name, DcTag tag) { m_element->addAttribute(name, m_charset.Text(m_list, tag, XmlTextLimit)); }
    // Takes text that is ready for the XML: neither the character set nor XmlTextLimit is applied.
    void Text(const char* name, const std::string& value) { m_element->addAttribute(name, value); }

    // Writes the attribute in every case. A stored 0 counts as missing: with a fallback of 1, both
    // an absent value and a 0 give "1".
    void Integer(const char* name, DcTag tag, std::int32_t fallback)
    {
        std::int32_t value = 0;
        if (m_list.getValue(tag, value, 0) != DC_OK || value == 0)
            value = fallback;
        m_element->addAttribute(name, std::to_string(value));
    }

    // The index picks one value of a multi-valued attribute. As in Integer, a value of 0 is
    // replaced by the fallback.
    void Real(const char* name, DcTag tag, int index, double fallback)
    {
        double value = 0;
        if (m_list.getValue(tag, value, index) != DC_OK || value == 0)
            value = fallback;
        char text[64];
        // 17 significant digits let a double be read back exactly, at the price of longer text:
        // 0.5 stays "0.5", but 0.1 becomes "0.10000000000000001". Sign, point and exponent still
        // fit well within 64 characters.
        std::snprintf(text, sizeof text, "%.*g", 17, value);
        m_element->addAttribute(name, text);
    }

    xmlcc::Element& Element() { return *m_element; }
    const DicomCharset& Charset() const { return m_charset; }
    // The filter runs over the finished XML, so it covers each attribute and child added before.
    std::string ToString() const { return XmlAllowedText(m_element->toString()); }

private:
    DcElemList& m_list;
    DicomCharset m_charset;
    std::shared_ptr<xmlcc::Element> m_element;
};

std::string StudyXml(DcElemList& list)
{
    AttributeWriter study(list, "study");
    study.Text("addpathist", 0x001021B0);
    study.Text("manufacturer", 0x00080070);
    study.Text("station", 0x00081010);
    study.Text("operator", 0x00081070);
    study.Text("manufacturermodel", 0x00081090);
    return study.ToString();
}

std::string SeriesXml(DcElemList& list)
{
    AttributeWriter series(list, "series");
    series.Text("sequencename", 0x00180024);
    return series.ToString();
}

enum class ImageXmlForm
{
    Registration, // classuid is the UID; comment an attribute
    Plain,        // classuid is the UID's description; comment a child element
};

// Both forms share the attribute order and differ only in classuid and comment. Without meta,
// classuid is still written, as an empty attribute.
std::string ImageXml(DcElemList& list, const DcDirMetaInfo* meta, ImageXmlForm form)
{
    AttributeWriter image(list, "image");
    image.Integer("frames", 0x00280008, 1);
    std::string classUid;
    if (meta)
    {
        if (form == ImageXmlForm::Plain)
            classUid = DcDict::global().getDesc(meta->sopClass);
        else
            classUid = meta->sopClassUid[0] ? std::string(meta->sopClassUid) : DcDict::global().getUid(meta->sopClass);
    }
    image.Text("classuid", classUid);
    image.Integer("cinerate", 0x00180040, 0);
    image.Real("echotime", 0x00180081, 0, 0);
    image.Real("repetitiontime", 0x00180080, 0, 0);
    image.Real("slicethickness", 0x00180050, 0, 0);
    image.Text("fuid", 0x00200052);
    image.Text("ipos", 0x00200032);
    image.Text("iorient", 0x00200037);
    image.Text("intenttype", 0x00080068);
    image.Text("imagetype", 0x00080008);
    if (form == ImageXmlForm::Registration)
        image.Text("comment", 0x00204000);
    image.Integer("acquisitionnr", 0x00200012, 0);
    image.Integer("rows", 0x00280010, 0);
    image.Integer("columns", 0x00280011, 0);
    // Pixel Spacing gives the distance between rows first and between columns second, so 0.5\0.25
    // becomes psy 0.5 and psx 0.25. A missing or zero spacing becomes 1.
    image.Real("psy", 0x00280030, 0, 1.0);
    image.Real("psx", 0x00280030, 1, 1.0);
    image.Text("ppos", 0x00185100);
    image.Text("vpos", 0x00185101);
    image.Text("laterality", 0x00200062);
    // Added through Element() because the writer's own methods create attributes only.
    if (form == ImageXmlForm::Plain)
        image.Element().addChild("comment", image.Charset().Text(list, 0x00204000, XmlTextLimit));
    return image.ToString();
}

// Stores the image XML and checks that the column gives back as many characters as were built.
void StoreImageXml(CKovaDbString& column, const std::string& xml, bool checkSize)
{
    column.setAsString(xml);
    if (!checkSize)
        return;
    const std::size_t stored = column.asString().GetLength();
    // A mismatch is only logged; the column keeps what it has and the caller is not told.
    if (stored != xml.size())
        LogMessage("WERROR: XML not of a good size [%d : %d]", static_cast<int>(stored), static_cast<int>(xml.size()));
}

// An absent, unreadable or too long value leaves the column NULL.
void ReadPhysician(DcElemList& list, const DicomCharset& charset, DcTag tag, CKovaDbString& column)
{
    // The limit applies to the text before conversion, so the UTF-8 form in the column can be
    // longer. These are person names, a VR that the general column read skips, hence the separate
    // path.
    if (std::optional<std::string> text = FirstText(list, tag, PhysicianLimit))
        column.setAsString(charset.ToUtf8(*text, DicomTextKind::PersonName));
}

} // namespace

// The base class runs first, even for a null list, and its result is returned unchanged: an
// unreadable physician or XML source does not alter it.
int CKovaDbTable_Study_Dicom::FromDicom(DcElemList* list)
{
    const int result = CKovaDbTableBase::FromDicom(list);
    if (!list)
        return result;
    const DicomCharset charset = DicomCharset::Of(*list);
    ReadPhysician(*list, charset, 0x00081060, reading_physician);
    ReadPhysician(*list, charset, 0x00080090, referring_physician);
    study_xml.setAsString(StudyXml(*list));
    return result;
}

// Follows the study's pattern: base columns first, then the XML, with the base's result returned.
int CKovaDbTable_Series_Dicom::FromDicom(DcElemList* list)
{
    const int result = CKovaDbTableBase::FromDicom(list);
    if (list)
        series_xml.setAsString(SeriesXml(*list));
    return result;
}

// Does more than build XML: it also runs the base class's FromDicom, so the ordinary columns are
// filled by the same call.
bool CKovaDbTable_Images_Dicom::BuildImageXml(DcElemList* list, DcDirMetaInfo* meta)
{
    const int result = CKovaDbTableBase::FromDicom(list);
    if (list)
        StoreImageXml(image_xml, ImageXml(*list, meta, ImageXmlForm::Registration), true);
    return result;
}

// Uses the plain form and skips the length check after storing.
bool CKovaDbTable_Images::BuildImageXml(DcElemList* list, DcDirMetaInfo* meta)
{
    const int result = CKovaDbTableBase::FromDicom(list);
    if (list)
        StoreImageXml(image_xml, ImageXml(*list, meta, ImageXmlForm::Plain), false);
    return result;
}

} // namespace brelam::kova
