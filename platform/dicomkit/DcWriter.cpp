/*
 * Encodes element lists into a sink in a chosen transfer syntax and computes in advance how many
 * bytes that takes. writeList passes each element to writeElementAt, which writes header and value
 * and calls writeList again for the items of a sequence. The length functions follow the same
 * layout without writing, and group lengths are filled from them, so a change to what is written
 * must be made in both. Deflated syntaxes are handled only by encodeDataSet, which writes to
 * memory first and then compresses.
 */
#include "platform/dicomkit/DcWriter.h"

#include <vector>

#include "platform/dicomkit/DcBytes.h"
#include "platform/dicomkit/DcElemSq.h"
#include "platform/dicomkit/DcInflate.h"
#include "platform/dicomkit/DcVrInfo.h"

namespace
{

// Written as the length of sequences, items and encapsulated values, which end with a delimiter
// instead. No ordinary value may have this length.
constexpr std::uint32_t kUndefined = 0xFFFFFFFF;
// Upper limit of the buffer in writeValue. It must stay a multiple of 8, or a number could be
// split between two chunks and swapped wrongly.
constexpr std::uint64_t kChunk = 1 << 20;

// The VR written for an element in explicit VR, and whether it uses the 32-bit length form.
int writtenVr(const DcElem& elem, std::uint64_t paddedLength, int vr)
{
    if (elem.isSequence())
        return DC_VR_SQ;
    if (vr < DC_VR_AE || vr > DC_VR_SQ)
        vr = DC_VR_UN;
    // The short header has 16 bits for the length. A DS value of 70000 bytes is therefore labelled
    // UN, which has the 32-bit form.
    if (!dcVrInfo(vr).longLength && paddedLength > 0xFFFF)
        vr = DC_VR_UN;
    return vr;
}

bool isMetaGroup(const DcElem* elem)
{
    return elem->getGroup() == 0x0000 || elem->getGroup() == 0x0002;
}

// Pixel Data built without a VR: OB for 8-bit samples, OW otherwise.
int settledVr(const DcElemList* list, const DcElem& elem)
{
    if (!elem.isVrGuessed() || elem.getTag() != DC_TAG_PIXEL_DATA || !list)
        return elem.getVr();
    // Starting from 16 leads to OW unless the list supplies a smaller number: 8 gives OB, 12 gives
    // OW.
    std::uint32_t bits = 16;
    list->getValue(0x00280100, bits, 0);
    return bits <= 8 ? DC_VR_OB : DC_VR_OW;
}

// Encapsulated Pixel Data begins with an item (the offset table); a value flagged so by its syntax alone may hold
// native samples instead, which written as items would make a file no reader can follow.
bool holdsItems(const DcElem& elem)
{
    const DcBuf& value = elem.getRawValue();
    if (value.getLength() == 0)
        return true;
    std::uint8_t h[4];
    // An item needs 8 bytes for its tag and length, so anything shorter cannot be one. An empty
    // value was accepted above, as it holds no native samples.
    if (value.getLength() < 8 || !value.read(0, h, 4))
        return false;
    const bool big = dcSyntaxOf(elem.getTransferSyntax()).bigEndian;
    return DcMakeTag(dcLoad16(h, big), dcLoad16(h + 2, big)) == DC_TAG_ITEM;
}

std::uint64_t padded(std::uint64_t length)
{
    return length + (length & 1);
}

} // namespace

// m_known is false for deflated syntaxes too, so writeElement and writeList refuse them instead of
// sending uncompressed data under that name.
DcWriter::DcWriter(DcSink& sink, DICT_UID ts)
    : m_sink(sink), m_syntax(dcSyntaxOf(ts)), m_known(m_syntax.known && !m_syntax.deflated)
{
}

std::uint64_t DcWriter::elementLength(const DcElem& elem, const DcSyntax& syntax)
{
    // Item and delimiter tags are produced by the writer itself. Stored ones count 0 here because
    // writeElementAt skips them as well.
    if (elem.getGroup() == 0xFFFE)
        return 0;
    if (elem.getElement() == 0x0000 && elem.getGroup() != 0x0000 && elem.getVr() == DC_VR_UL)
        return 12; // a group length is always written as one UL
    if (elem.isSequence())
    {
        const auto& seq = static_cast<const DcElemSq&>(elem);
        // Header plus the 8-byte sequence delimiter. Each item adds 16 for its own tag and
        // delimiter: in explicit VR, one item with 10 bytes of content makes 12 + 8 + 16 + 10 =
        // 46.
        std::uint64_t length = (syntax.explicitVr ? 12 : 8) + 8;
        for (std::size_t i = 0; i < seq.getItemCount(); ++i)
            length += 16 + listLength(*seq.getItem(i), syntax, false);
        return length;
    }
    if (elem.isEncapsulated())
        return (syntax.explicitVr ? 12 : 8) + elem.getRawValue().getLength() + 8;
    const std::uint64_t value = padded(elem.getRawValue().getLength());
    if (!syntax.explicitVr)
        return 8 + value;
    return (dcVrInfo(writtenVr(elem, value, elem.getVr())).longLength ? 12 : 8) + value;
}

// Adds up what follows the group length element at first, which itself is not counted. The sum
// stops at the first element of another group, so the elements of a group must stand together in
// the list.
std::uint64_t DcWriter::groupLength(const DcElemList& list, std::size_t first, const DcSyntax& syntax)
{
    const auto& elems = list.elements();
    const std::uint16_t group = elems[first]->getGroup();
    std::uint64_t length = 0;
    for (std::size_t i = first + 1; i < elems.size() && elems[i]->getGroup() == group; ++i)
        length += elementLength(*elems[i], syntax);
    return length;
}

std::uint64_t DcWriter::listLength(const DcElemList& list, const DcSyntax& syntax, bool skipMetaGroups)
{
    std::uint64_t length = 0;
    for (const DcElem* elem : list.elements())
    {
        if (!skipMetaGroups || !isMetaGroup(elem))
            length += elementLength(*elem, syntax);
    }
    return length;
}

std::uint64_t DcWriter::listLength(const DcElemList& list, DICT_UID ts, bool skipMetaGroups)
{
    return listLength(list, dcSyntaxOf(ts), skipMetaGroups);
}

std::uint64_t DcWriter::elementLength(const DcElem& elem, DICT_UID ts)
{
    return elementLength(elem, dcSyntaxOf(ts));
}

bool DcWriter::writeTag(DcTag tag, std::uint32_t length)
{
    std::uint8_t h[8];
    // Group and element are stored as separate 16-bit numbers, so the group comes first in either
    // byte order.
    dcStore16(h, DcTagGroup(tag), m_syntax.bigEndian);
    dcStore16(h + 2, DcTagElement(tag), m_syntax.bigEndian);
    dcStore32(h + 4, length, m_syntax.bigEndian);
    return m_sink.write(h, 8);
}

bool DcWriter::writeHeader(DcTag tag, int vr, std::uint32_t length)
{
    if (!m_syntax.explicitVr)
        return writeTag(tag, length);
    std::uint8_t h[12];
    dcStore16(h, DcTagGroup(tag), m_syntax.bigEndian);
    dcStore16(h + 2, DcTagElement(tag), m_syntax.bigEndian);
    const DcVrInfo& info = dcVrInfo(vr);
    h[4] = std::uint8_t(info.code[0]);
    h[5] = std::uint8_t(info.code[1]);
    if (info.longLength)
    {
        h[6] = h[7] = 0;
        dcStore32(h + 8, length, m_syntax.bigEndian);
        return m_sink.write(h, 12);
    }
    // The cast loses nothing, because writtenVr has already moved values longer than 0xFFFF to a
    // VR with the long form.
    dcStore16(h + 6, std::uint16_t(length), m_syntax.bigEndian);
    return m_sink.write(h, 8);
}

// Copies the value to the sink, from the element's byte order to the writer's. Bytes in memory
// that need no swapping go out in one call; all others pass through a buffer of at most kChunk
// bytes, so 2.5 MiB take three rounds.
int DcWriter::writeValue(const DcElem& elem, int vr, bool pad)
{
    const DcBuf& value = elem.getRawValue();
    const std::uint64_t length = value.getLength();
    const bool swap = dcSyntaxOf(elem.getTransferSyntax()).bigEndian != m_syntax.bigEndian;
    const unsigned unit = swap ? dcVrInfo(vr).swap : 1;
    if (value.isMemory() && unit <= 1)
    {
        if (length && !m_sink.write(value.getData(), std::size_t(length)))
            return DC_ERR_WRITE;
    }
    else
    {
        std::vector<std::uint8_t> chunk(std::size_t(length < kChunk ? length : kChunk));
        for (std::uint64_t pos = 0; pos < length; pos += chunk.size())
        {
            const std::size_t n = std::size_t(length - pos < chunk.size() ? length - pos : chunk.size());
            if (!value.read(pos, chunk.data(), n))
                return DC_ERR_READ;
            dcSwapBytes(chunk.data(), n, unit);
            if (!m_sink.write(chunk.data(), n))
                return DC_ERR_WRITE;
        }
    }
    if ((length & 1) && pad)
    {
        // Spaces for text and zero for UI and binary VRs, as the table says. The header already
        // counts this byte.
        const char pad = dcVrInfo(vr).pad;
        if (!m_sink.write(&pad, 1))
            return DC_ERR_WRITE;
    }
    return DC_OK;
}

// position is the element's index in list and serves only to find the rest of its group. Without a
// list, a group length element is written with its stored value like any other.
int DcWriter::writeElementAt(const DcElemList* list, std::size_t position, const DcElem& elem)
{
    if (elem.getGroup() == 0xFFFE)
        return DC_OK;
    if (elem.isSequence())
    {
        const auto& seq = static_cast<const DcElemSq&>(elem);
        // With undefined lengths, nothing has to be measured before the items are written.
        if (!writeHeader(elem.getTag(), DC_VR_SQ, kUndefined))
            return DC_ERR_WRITE;
        for (std::size_t i = 0; i < seq.getItemCount(); ++i)
        {
            if (!writeTag(DC_TAG_ITEM, kUndefined))
                return DC_ERR_WRITE;
            const int result = writeList(*seq.getItem(i));
            if (result != DC_OK)
                return result;
            if (!writeTag(DC_TAG_ITEM_DELIMITER, 0))
                return DC_ERR_WRITE;
        }
        return writeTag(DC_TAG_SEQUENCE_DELIMITER, 0) ? DC_OK : DC_ERR_WRITE;
    }
    if (elem.isEncapsulated())
    {
        // Compressed items cannot become native pixels here, and native samples cannot pass for items. Other
        // values of items read from a native data set (a writer's fault) are written back as they came.
        const bool refused = elem.getTag() == DC_TAG_PIXEL_DATA
                                 ? !m_syntax.encapsulated || !holdsItems(elem)
                                 : !m_syntax.encapsulated && dcSyntaxOf(elem.getTransferSyntax()).encapsulated;
        if (refused)
            return DC_ERR_ENCAPSULATED;
        // UN is kept and every other VR becomes OB. Neither has a swap unit above 1, so the items
        // keep their bytes.
        if (!writeHeader(elem.getTag(), elem.getVr() == DC_VR_UN ? DC_VR_UN : DC_VR_OB, kUndefined))
            return DC_ERR_WRITE;
        // Items are written as they are: a padding byte would stand where the delimiter belongs.
        const int result = writeValue(elem, DC_VR_OB, false);
        if (result != DC_OK)
            return result;
        return writeTag(DC_TAG_SEQUENCE_DELIMITER, 0) ? DC_OK : DC_ERR_WRITE;
    }
    if (list && elem.getElement() == 0x0000 && elem.getGroup() != 0x0000 && elem.getVr() == DC_VR_UL)
    {
        // Group length: recomputed from what is written now.
        const std::uint64_t length = groupLength(*list, position, m_syntax);
        if (length > 0xFFFFFFFFu)
            return DC_ERR_VALUE_TOO_LONG;
        std::uint8_t v[4];
        dcStore32(v, std::uint32_t(length), m_syntax.bigEndian);
        return writeHeader(elem.getTag(), DC_VR_UL, 4) && m_sink.write(v, 4) ? DC_OK : DC_ERR_WRITE;
    }
    // An SQ element that is no sequence holds text or numbers: written, no reader could go past it.
    if (elem.getVr() == DC_VR_SQ && elem.hasValue())
        return DC_ERR_WRONG_VR;
    const std::uint64_t length = padded(elem.getRawValue().getLength());
    // Padded lengths are even, so the largest that fits is 0xFFFFFFFE; the next number is the mark
    // for undefined length.
    if (length > 0xFFFFFFFEu)
        return DC_ERR_VALUE_TOO_LONG;
    const int vr = settledVr(list, elem);
    if (!writeHeader(elem.getTag(), writtenVr(elem, length, vr), std::uint32_t(length)))
        return DC_ERR_WRITE;
    // Takes vr and not the UN that the header may carry: an overlong US value is still swapped in
    // units of 2.
    return writeValue(elem, vr, true);
}

int DcWriter::writeElement(const DcElem& elem)
{
    if (!m_known)
        return DC_ERR_UNKNOWN_SYNTAX;
    return writeElementAt(nullptr, 0, elem);
}

// Stops at the first element that fails, and what was written before it stays in the sink. The
// index passed on counts skipped elements too, since groupLength looks into the full list.
int DcWriter::writeList(const DcElemList& list, bool skipMetaGroups)
{
    if (!m_known)
        return DC_ERR_UNKNOWN_SYNTAX;
    const auto& elems = list.elements();
    for (std::size_t i = 0; i < elems.size(); ++i)
    {
        if (skipMetaGroups && isMetaGroup(elems[i]))
            continue;
        const int result = writeElementAt(&list, i, *elems[i]);
        if (result != DC_OK)
            return result;
    }
    return DC_OK;
}

int DcWriter::encodeDataSet(const DcElemList& list, DICT_UID ts, DcSink& sink, bool skipMetaGroups)
{
    if (!dcSyntaxOf(ts).deflated)
    {
        DcWriter writer(sink, ts);
        return writer.writeList(list, skipMetaGroups);
    }
    // The data set is written as explicit little endian into memory and compressed as a whole.
    // Unlike the direct path, an encoding error here leaves the caller's sink untouched.
    std::vector<std::uint8_t> plain;
    DcVectorSink plainSink(plain);
    DcWriter writer(plainSink, UID_TS_EXPLICIT_LE);
    int result = writer.writeList(list, skipMetaGroups);
    if (result != DC_OK)
        return result;
    std::vector<std::uint8_t> packed;
    result = dcDeflate(plain.data(), plain.size(), packed);
    if (result != DC_OK)
        return result;
    // An odd result gets one zero byte behind the compressed data to make its length even.
    if (packed.size() & 1)
        packed.push_back(0);
    return sink.write(packed.data(), packed.size()) ? DC_OK : DC_ERR_WRITE;
}
