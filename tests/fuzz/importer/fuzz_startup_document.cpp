// The document of element values a start-up URI names, as a hostile server could send it: read as XML, listed for
// the log and applied to a data set. Every element it adds carries a tag the document names (as a number of at
// most 32 bits, never truncated or negated), and the data set it makes is one the kit writes and reads back.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "common/DicomCharset.h"
#include "common/DicomElemXml.h"
#include "importer/StartupDocument.h"
#include "platform/dicomkit/DcFile.h"
#include "tests/fuzz/dicom/FuzzCheck.h"
#include "tests/fuzz/dicomkit/RoundTrip.h"

using namespace brelam::kova;

namespace
{

// A tag as a document may write it: hexadecimal digits (after blanks, a "+" and "0x"), at most 32 bits.
bool NamedTag(std::string text, std::uint32_t& tag)
{
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    if (at < text.size() && text[at] == '+')
        ++at;
    if (text.compare(at, 2, "0x") == 0 || text.compare(at, 2, "0X") == 0)
        at += 2;
    std::uint64_t value = 0;
    const std::size_t first = at;
    for (; at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at])); ++at)
    {
        value = value * 16 + std::stoul(text.substr(at, 1), nullptr, 16);
        if (value > 0xFFFFFFFFu)
            return false;
    }
    if (at == first || at != text.size())
        return false;
    tag = static_cast<std::uint32_t>(value);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 65536)
        return 0;
    xmlcc::XMLTree document;
    if (!document.parse(std::string(reinterpret_cast<const char*>(data), size)) || !document.getRoot())
        return 0;
    std::set<std::uint32_t> named;
    for (const std::string& text : DocumentElementTags(document))
    {
        std::uint32_t tag = 0;
        if (NamedTag(text, tag))
            named.insert(tag);
    }

    DcDirMetaInfo meta;
    dirInitMetaInfo(&meta);
    dirMetaSetSopClass(&meta, "1.2.840.10008.5.1.4.1.1.7");
    dirMetaSetTransferSyntax(&meta, "1.2.840.10008.1.2.1");
    // The object the document is applied to, as the import thread holds it.
    DcElemList list;
    list.add(new DcElem(0x00080016, "1.2.840.10008.5.1.4.1.1.7"));
    list.add(new DcElem(0x00080018, "1.2.3.4"));
    named.insert(0x00080016);
    named.insert(0x00080018);
    try
    {
        XmlToElemList(&list, document.getRoot());
    }
    catch (const DicomTextRefused&)
    {
        // a text the object's character set cannot hold: the import fails the object, whose state stays sound
    }
    for (DcElem* elem : list.elements())
        Check(named.count(elem->getTag()) == 1);
    roundTrip(meta, list);
    dirFreeMetaInfo(&meta);
    return 0;
}
