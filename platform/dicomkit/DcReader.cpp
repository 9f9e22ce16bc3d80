/*
 * Decodes a data set from a byte source into a list of elements, recursing through sequences.
 * readDataSet starts parseElements at depth 0; it reads a header, then hands a sequence to
 * parseSequence, which calls parseElements again for the items, or steps over encapsulated
 * fragments, or stores the value. A position passed by reference carries progress through these
 * calls. The reader also keeps state from earlier elements, such as the pixel representation, so
 * elements have to be read in file order.
 */
#include "platform/dicomkit/DcReader.h"

#include <cstring>

#include "platform/dicomkit/DcBytes.h"
#include "platform/dicomkit/DcDict.h"
#include "platform/dicomkit/DcInflate.h"
#include "platform/dicomkit/DcVrInfo.h"

namespace
{

// The length field's marker for a value that runs up to a delimiter instead of having a stated
// size.
constexpr std::uint32_t kUndefined = 0xFFFFFFFF;

bool isUpper(std::uint8_t c)
{
    return c >= 'A' && c <= 'Z';
}

// Reads a value of defined length with parse(valueEnd) and moves pos past it. A length past the end: what is there
// is read, then the damage is reported.
template <class Parse> int readDefinedLength(std::uint64_t& pos, std::uint64_t end, std::uint32_t length, Parse parse)
{
    // With pos 100, end 150 and length 80, parse gets 150 as its limit and the result becomes
    // DC_ERR_TRUNCATED even if parse itself succeeds.
    const bool overrun = end - pos < length;
    const std::uint64_t valueEnd = overrun ? end : pos + length;
    const int result = parse(valueEnd);
    if (!dcDecodedWell(result))
        return result;
    // The stated length wins over where parse stopped, so the next element is looked for at the
    // right place even when a delimiter ended the value early.
    pos = valueEnd;
    return overrun ? DC_ERR_TRUNCATED : result;
}

} // namespace

DcReader::DcReader(DcByteSource& source, DICT_UID ts) : m_source(source)
{
    const DcSyntax layout = dcSyntaxOf(ts);
    m_syntax = Syntax{ts, layout.explicitVr, layout.bigEndian};
}

// The dictionary's XS stands for "US or SS". The choice rests on the Pixel Representation that
// parseElements noted earlier: 1 gives SS, any other value US.
int DcReader::implicitVr(DcTag tag) const
{
    const int dictVr = DcDict::global().getVrDef(tag);
    if (dictVr == DC_VR_XS)
        return m_pixelRepresentation == 1 ? DC_VR_SS : DC_VR_US;
    return dcConcreteVr(dictVr, tag, false);
}

bool DcReader::onlyPadding(std::uint64_t pos, std::uint64_t end)
{
    // Most calls meet a tag at once: look at 8 bytes before scanning further.
    std::uint8_t buf[4096];
    std::size_t step = 8;
    while (pos < end)
    {
        const std::size_t n = end - pos < step ? std::size_t(end - pos) : step;
        step = sizeof buf;
        // A failed read counts as "not padding", so the caller goes on to readHeader, which
        // reports the error.
        if (!m_source.read(pos, buf, n))
            return false;
        for (std::size_t i = 0; i < n; ++i)
        {
            if (buf[i] != 0)
                return false;
        }
        pos += n;
    }
    return true;
}

// Reads tag, VR and length in one of three layouts: 8 bytes without a VR, 8 bytes with a VR and
// 16-bit length, or 12 bytes with a VR and 32-bit length. pos moves to the value only on DC_OK.
int DcReader::readHeader(std::uint64_t& pos, std::uint64_t end, const Syntax& syntax, Header& header)
{
    std::uint8_t h[12];
    if (end - pos < 8 || !m_source.read(pos, h, 8))
        return DC_ERR_TRUNCATED;
    const bool big = syntax.bigEndian;
    header.tag = DcMakeTag(dcLoad16(h, big), dcLoad16(h + 2, big));
    header.explicitVr = syntax.explicitVr;
    // Items and delimiters carry no VR even in explicit syntaxes, so they must be caught before
    // bytes 4 and 5 are taken for VR letters.
    if (DcTagGroup(header.tag) == 0xFFFE)
    {
        header.vr = DC_VR_UN;
        header.length = dcLoad32(h + 4, big);
        pos += 8;
        return DC_OK;
    }
    if (!syntax.explicitVr)
    {
        header.vr = implicitVr(header.tag);
        header.length = dcLoad32(h + 4, big);
        pos += 8;
        return DC_OK;
    }
    // A zero here is split in two below: without two capitals, bytes 4 to 7 are a length (0A 00 00
    // 00 is 10 in little endian); with two capitals it is a VR code the kit does not know.
    int vr = dcVrFromCode(char(h[4]), char(h[5]));
    if (vr == 0 && !(isUpper(h[4]) && isUpper(h[5])))
    {
        // Not a VR at all: an element written in implicit VR inside an explicit data set (a known writer fault).
        header.explicitVr = false;
        header.vr = implicitVr(header.tag);
        header.length = dcLoad32(h + 4, big);
        pos += 8;
        return DC_OK;
    }
    if (vr == 0 || dcVrInfo(vr).longLength)
    {
        // An unknown VR code is read the way the standard lays out future VRs: reserved bytes and 32-bit length.
        if (end - pos < 12 || !m_source.read(pos + 8, h + 8, 4))
            return DC_ERR_TRUNCATED;
        header.vr = vr == 0 ? DC_VR_UN : vr;
        header.length = dcLoad32(h + 8, big);
        pos += 12;
        return DC_OK;
    }
    header.vr = vr;
    header.length = dcLoad16(h + 6, big);
    pos += 8;
    return DC_OK;
}

// On success valueEnd is the start of the sequence delimiter and pos is just behind it. An empty
// offset table and one fragment of 100 bytes give a value of 8 + 108 = 116 bytes, while pos
// advances by 124.
int DcReader::walkEncapsulated(std::uint64_t& pos, std::uint64_t end, bool bigEndian, std::uint64_t& valueEnd)
{
    // Items (offset table and fragments) up to the sequence delimiter.
    while (true)
    {
        std::uint8_t h[8];
        if (end - pos < 8 || !m_source.read(pos, h, 8))
            return DC_ERR_TRUNCATED;
        const DcTag tag = DcMakeTag(dcLoad16(h, bigEndian), dcLoad16(h + 2, bigEndian));
        const std::uint32_t length = dcLoad32(h + 4, bigEndian);
        if (tag == DC_TAG_SEQUENCE_DELIMITER)
        {
            valueEnd = pos;
            pos += 8;
            return DC_OK;
        }
        if (tag != DC_TAG_ITEM || length == kUndefined)
            return DC_ERR_MALFORMED;
        // The subtraction cannot wrap, because at least 8 bytes were found above.
        if (end - pos - 8 < length)
            return DC_ERR_TRUNCATED;
        pos += 8 + std::uint64_t(length);
    }
}

// Reads items into seq. With undefined length only the sequence delimiter ends it well, and
// running out of bytes is DC_ERR_TRUNCATED; with defined length it ends at end, though a delimiter
// is accepted there too. Sequence and item each add one to depth, so a first-level item's elements
// are parsed at depth 2.
int DcReader::parseSequence(DcElemSq& seq, std::uint64_t& pos, std::uint64_t end, bool undefinedLength,
                            const Syntax& syntax, int depth)
{
    if (depth > kDcMaxNestingDepth)
        return DC_ERR_TOO_DEEP;
    while (undefinedLength || pos < end)
    {
        std::uint8_t h[8];
        if (end - pos < 8 || !m_source.read(pos, h, 8))
            return DC_ERR_TRUNCATED;
        const DcTag tag = DcMakeTag(dcLoad16(h, syntax.bigEndian), dcLoad16(h + 2, syntax.bigEndian));
        const std::uint32_t length = dcLoad32(h + 4, syntax.bigEndian);
        const std::uint64_t itemStart = pos;
        pos += 8;
        if (tag == DC_TAG_SEQUENCE_DELIMITER)
            return DC_OK;
        if (tag != DC_TAG_ITEM)
            return DC_ERR_MALFORMED;
        // The item joins the sequence before it is parsed, so the elements read ahead of any
        // damage stay reachable.
        DcElemSqItem* item = seq.newItem();
        item->setTransferSyntax(syntax.ts);
        item->setFileOffset(itemStart);
        int result;
        if (length == kUndefined)
            result = parseElements(*item, pos, end, true, syntax, depth + 1);
        else
            result = readDefinedLength(pos, end, length,
                                       [&](std::uint64_t itemEnd)
                                       { return parseElements(*item, pos, itemEnd, false, syntax, depth + 1); });
        if (!dcDecodedWell(result))
            return result;
    }
    return DC_OK;
}

// Reads elements until end, or until an item delimiter when untilItemEnd is set. depth 0 is the
// data set itself; padding, stray delimiters, the tag search and pixel data skipping are handled
// only there.
int DcReader::parseElements(DcElemList& list, std::uint64_t& pos, std::uint64_t end, bool untilItemEnd,
                            const Syntax& syntax, int depth)
{
    if (depth > kDcMaxNestingDepth)
        return DC_ERR_TOO_DEEP;
    const bool topLevel = depth == 0;
    while (pos < end)
    {
        // Zero bytes after the last element are padding; anything else there, even a few bytes, is an element
        // cut short.
        if (topLevel && onlyPadding(pos, end))
            return DC_WARN_TRAILING_PADDING;
        const std::uint64_t elementStart = pos;
        Header header;
        int result = readHeader(pos, end, syntax, header);
        if (result != DC_OK)
            return result;
        const DcTag tag = header.tag;
        const std::uint32_t length = header.length;
        // Tested before the value is touched, so the search succeeds even when the value is
        // damaged. The walk stops here and the element is not added to the list.
        if (m_findActive && topLevel && tag == m_findTag)
        {
            m_tagFound = true;
            m_tagOffset = elementStart;
            return DC_OK;
        }

        if (DcTagGroup(tag) == 0xFFFE)
        {
            if (tag == DC_TAG_ITEM_DELIMITER && untilItemEnd)
                return DC_OK;
            // Inside an item, an item or delimiter that does not close it means the structure is
            // lost, so decoding cannot go on.
            if (!topLevel || length == kUndefined)
                return DC_ERR_MALFORMED;
            // A stray item or delimiter at the top level: kept as an element, decoding goes on after it.
            const std::uint64_t valueLength = (tag == DC_TAG_ITEM) ? length : 0;
            if (end - pos < valueLength)
                return DC_ERR_TRUNCATED;
            DcBuf value;
            if (valueLength && !m_source.value(pos, valueLength, value))
                return DC_ERR_TRUNCATED;
            auto* elem = new DcElem(tag, DC_VR_UN, syntax.ts);
            elem->setDecoded(std::move(value), syntax.ts, false);
            list.append(elem);
            pos += valueLength;
            // readDataSet turns an otherwise clean result into a warning because of this flag.
            m_strayDelimiter = true;
            continue;
        }

        // A UN element (of defined length, in little endian) whose tag the dictionary knows gets the dictionary's
        // VR, so its value reads as text or numbers: UN values are little endian whatever they hold.
        if (header.explicitVr && header.vr == DC_VR_UN && length != kUndefined && !syntax.bigEndian)
        {
            const int known = DcDict::global().getVrDef(tag);
            const int vr = known == DC_VR_XS ? implicitVr(tag) : dcConcreteVr(known, tag, false);
            // The length must be a whole number of values: a VR with 2-byte values and a length of
            // 5 stays UN. A tag the dictionary lists as SQ stays UN as well, and its bytes are
            // kept undecoded.
            const unsigned size = dcVrInfo(vr).size;
            if (known != DC_VR_UN && known != DC_VR_SQ && (size == 0 || length % size == 0))
                header.vr = vr;
        }
        const int dictVr = header.explicitVr ? header.vr : DcDict::global().getVrDef(tag);
        // Three cases make a sequence: the header says SQ, the dictionary says so for an implicit
        // element, or the length is undefined on a UN or implicit element. The last leaves out
        // Pixel Data and tags the dictionary lists as OB, OW or OX, whose undefined length means
        // encapsulated fragments.
        const bool sequence =
            header.vr == DC_VR_SQ || (!header.explicitVr && dictVr == DC_VR_SQ) ||
            (length == kUndefined && tag != DC_TAG_PIXEL_DATA && (header.vr == DC_VR_UN || !header.explicitVr) &&
             dictVr != DC_VR_OB && dictVr != DC_VR_OW && dictVr != DC_VR_OX);
        if (sequence)
        {
            // A UN of undefined length holds a sequence in implicit VR little endian.
            Syntax items = syntax;
            if (header.explicitVr && header.vr == DC_VR_UN)
                items = Syntax{UID_TS_IMPLICIT_LE, false, false};
            auto* seq = new DcElemSq(tag, syntax.ts, DC_VR_SQ);
            // Appended before parsing, so a damaged sequence still leaves its readable items in
            // the list, which owns it from here.
            list.append(seq);
            if (length == kUndefined)
                result = parseSequence(*seq, pos, end, true, items, depth + 1);
            else
                result = readDefinedLength(pos, end, length,
                                           [&](std::uint64_t seqEnd)
                                           { return parseSequence(*seq, pos, seqEnd, false, items, depth + 1); });
            if (!dcDecodedWell(result))
                return result;
            continue;
        }

        // Pixel Data nested in a sequence, such as an icon image, is loaded like any other value;
        // only the top-level one can be left on disk.
        const bool skip = m_skipPixelData && topLevel && tag == DC_TAG_PIXEL_DATA;
        if (length == kUndefined)
        {
            // Encapsulated items (Pixel Data in a compressed syntax; any other such value is kept the same way).
            // Items in a native syntax would be taken for samples further on: refused.
            if (tag == DC_TAG_PIXEL_DATA && !dcSyntaxOf(syntax.ts).encapsulated)
            {
                pos = elementStart;
                return DC_ERR_ENCAPSULATED;
            }
            const std::uint64_t valueStart = pos;
            std::uint64_t valueEnd = 0;
            result = walkEncapsulated(pos, end, syntax.bigEndian, valueEnd);
            if (result != DC_OK)
            {
                pos = elementStart;
                return result;
            }
            // The region's length has to stay below 0xFFFFFFFF, the undefined marker; a longer one
            // is loaded into the list instead.
            if (skip && valueEnd - valueStart <= 0xFFFFFFFEu)
            {
                m_pixelFound = true;
                m_pixelOffset = valueStart;
                m_pixelLength = valueEnd - valueStart;
                continue;
            }
            DcBuf value;
            if (valueEnd > valueStart && !m_source.value(valueStart, valueEnd - valueStart, value))
                return DC_ERR_TRUNCATED;
            // Encapsulated fragments are byte streams, so OW is recorded as OB.
            auto* elem = new DcElem(tag, header.vr == DC_VR_OW ? DC_VR_OB : header.vr, syntax.ts);
            elem->setDecoded(std::move(value), syntax.ts, true);
            list.append(elem);
            continue;
        }

        // Checked before the value is requested, so a corrupt length never reaches the source. pos
        // returns to the element's start.
        if (end - pos < length)
        {
            pos = elementStart;
            return DC_ERR_TRUNCATED;
        }
        if (skip)
        {
            m_pixelFound = true;
            m_pixelOffset = pos;
            m_pixelLength = length;
            pos += length;
            continue;
        }
        DcBuf value;
        if (length && !m_source.value(pos, length, value))
            return DC_ERR_TRUNCATED;
        // Pixel Representation (0028,0103) is noted for implicitVr, which needs it for the
        // US-or-SS elements that follow.
        if (tag == 0x00280103 && length >= 2 && header.vr == DC_VR_US && value.isMemory())
            m_pixelRepresentation = dcLoad16(value.getData(), syntax.bigEndian);
        auto* elem = new DcElem(tag, header.vr, syntax.ts);
        elem->setDecoded(std::move(value), syntax.ts, false);
        list.append(elem);
        pos += length;
    }
    // Reaching end is normal for a defined length, but with untilItemEnd it means the item
    // delimiter never came.
    return untilItemEnd ? DC_ERR_TRUNCATED : DC_OK;
}

// Decodes the bytes from begin to end, with end cut back to the size of the source. The warning
// about stray delimiters replaces only DC_OK, so errors and the padding warning take precedence.
int DcReader::readDataSet(DcElemList& list, std::uint64_t begin, std::uint64_t end)
{
    if (end > m_source.size())
        end = m_source.size();
    std::uint64_t pos = begin;
    if (!dcSyntaxOf(m_syntax.ts).known && dcSyntaxOf(m_syntax.ts).deflated)
        return DC_ERR_UNKNOWN_SYNTAX;
    const int result = parseElements(list, pos, end, false, m_syntax, 0);
    if (result == DC_OK && m_strayDelimiter)
        return DC_WARN_STRAY_DELIMITER;
    return result;
}

// Decodes from a block of its own, either the inflated data or a copy of the input, and not from
// the caller's memory. Positions, including the items' file offsets, therefore count from the
// start of that block. Empty input gives DC_OK and adds nothing.
int DcReader::decodeBuffer(const void* bytes, std::uint64_t length, DICT_UID ts, DcElemList& list)
{
    if (!bytes || length == 0)
        return DC_OK;
    std::shared_ptr<const std::vector<std::uint8_t>> block;
    const auto* begin = static_cast<const std::uint8_t*>(bytes);
    if (dcSyntaxOf(ts).deflated)
    {
        auto inflated = std::make_shared<std::vector<std::uint8_t>>();
        const int result = dcInflate(begin, length, *inflated);
        if (result != DC_OK)
            return result;
        block = std::move(inflated);
    }
    else
    {
        try
        {
            block = std::make_shared<const std::vector<std::uint8_t>>(begin, begin + length);
        }
        catch (const std::bad_alloc&)
        {
            // A copy that does not fit in memory is reported as a size error instead of letting
            // the exception out.
            return DC_ERR_TOO_LARGE;
        }
    }
    DcMemorySource source(block, 0, block->size());
    DcReader reader(source, ts);
    return reader.readDataSet(list, 0, block->size());
}

// Guesses the syntax of a bare data set from its first 8 bytes; anything shorter is taken as
// implicit little endian. Bytes 08 00 read as group 0x0008 in little endian and 0x0800 in big
// endian, so little endian is chosen; 00 08 gives the opposite.
DICT_UID DcReader::guessSyntax(const std::uint8_t* bytes, std::uint64_t length)
{
    if (length < 8)
        return UID_TS_IMPLICIT_LE;
    const bool vrLetters = isUpper(bytes[4]) && isUpper(bytes[5]) && dcVrFromCode(char(bytes[4]), char(bytes[5]));
    const std::uint16_t groupLe = dcLoad16(bytes, false);
    const std::uint16_t groupBe = dcLoad16(bytes, true);
    // A data set starts with a low group: compare what each byte order makes of the first group.
    const bool bigEndian = groupBe < groupLe && groupBe != 0 && groupBe <= 0x0100;
    if (vrLetters)
        return bigEndian ? UID_TS_EXPLICIT_BE : UID_TS_EXPLICIT_LE;
    // DICOM defines no implicit big endian syntax, so big endian without VR letters still maps to
    // the explicit one; readHeader then treats each element lacking a VR as implicit.
    return bigEndian ? UID_TS_EXPLICIT_BE : UID_TS_IMPLICIT_LE;
}
