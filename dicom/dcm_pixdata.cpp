// Pixel data: reading the frame table of native and encapsulated values, reading frames, writing frames.
#include "dicom/dcm_pixdata.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "common/DicomElemHelpers.h"
#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "dicom/PixelStreams.h"
#include "platform/dicomkit/DcBytes.h"
#include "platform/dicomkit/DcDict.h"
#include "platform/dicomkit/DcDirMetaInfo.h"
#include "platform/dicomkit/DcElemList.h"
#include "platform/dicomkit/DcElemSq.h"

namespace brelam::kova
{
namespace
{

constexpr std::uint32_t UndefinedLength = 0xFFFFFFFF;
constexpr std::uint32_t ItemTag = 0xE000FFFE;              // (FFFE,E000) as two little-endian words
constexpr std::uint32_t SequenceDelimiterTag = 0xE0DDFFFE; // (FFFE,E0DD)

constexpr DcTag TagNumberOfFrames = 0x00280008;
constexpr DcTag TagRows = 0x00280010;
constexpr DcTag TagColumns = 0x00280011;
constexpr DcTag TagBitsAllocated = 0x00280100;
constexpr DcTag TagBitsStored = 0x00280101;
constexpr DcTag TagHighBit = 0x00280102;
constexpr DcTag TagPixelRepresentation = 0x00280103;
constexpr DcTag TagSamplesPerPixel = 0x00280002;
constexpr DcTag TagPhotometric = 0x00280004;
constexpr DcTag TagPlanarConfiguration = 0x00280006;
constexpr DcTag TagWindowCenter = 0x00281050;
constexpr DcTag TagWindowWidth = 0x00281051;
constexpr DcTag TagRescaleIntercept = 0x00281052;
constexpr DcTag TagRescaleSlope = 0x00281053;
constexpr DcTag TagVoiLutSequence = 0x00283010;
constexpr DcTag TagLutDescriptor = 0x00283002;
constexpr DcTag TagLutExplanation = 0x00283003;
constexpr DcTag TagLutData = 0x00283006;
constexpr DcTag TagRawJpegFlag = 0x11110001;
constexpr DcTag TagIconImageSequence = 0x00880200;

// On failure value keeps what it had, so readImageInfo can pass fields directly and leave their
// defaults in place.
bool ReadInt(DcElemList* list, DcTag tag, int& value)
{
    std::int32_t number = 0;
    if (list->getValue(tag, number) != DC_OK)
        return false;
    value = number;
    return true;
}

bool ReadText(DcElemList* list, DcTag tag, std::size_t maxChars, std::string& text)
{
    return list->getValue(tag, text, maxChars, 0) == DC_OK;
}

[[noreturn]] void ThrowBadEncapsulated()
{
    KOVA_THROW("bad encapsulated pixeldata file");
}

} // namespace

// The two writing constructors treat every syntax not listed here as encapsulated, which decides
// whether addFrame wraps frames in items.
bool IsNativeTransferSyntax(DICT_UID transferSyntax)
{
    // A deflated data set holds native little-endian pixel data once the kit has inflated it.
    return transferSyntax == UID_TS_IMPLICIT_LE || transferSyntax == UID_TS_EXPLICIT_LE ||
           transferSyntax == UID_TS_DEFLATED_LE || transferSyntax == UID_TS_EXPLICIT_BE;
}

// Opens an existing value for reading. Frames are not located here; parseFile does that.
dcm_pixdata_t::dcm_pixdata_t(DcDirMetaInfo* meta, DcElemList* list)
{
    m_transferSyntax = meta ? meta->transferSyntax : UID_UNKNOWN;
    DcElem* pixelData = list ? list->getElem(DC_TAG_PIXEL_DATA) : nullptr;
    if (pixelData)
    {
        // Kept as a member because the memory stream below reads the value's bytes directly and
        // doesn't own them.
        m_value = pixelData->getRawValue();
        if (m_value.isFile())
        {
            auto file = std::make_shared<std::fstream>(m_value.getPath(), std::ios::in | std::ios::binary);
            if (!*file)
                KOVA_THROW(boost::format("cannot open pixel data file [%s]") % m_value.getPath());
            m_stream = file;
            // The value may begin anywhere in its file, so frame offsets are absolute stream
            // positions that include this start.
            m_dataOffset = std::int64_t(m_value.getOffset());
        }
        else if (!m_value.isEmpty())
        {
            m_stream = std::make_shared<BufferedIOStream>(
                std::make_unique<MemoryStreamBuf>(m_value.getData(), std::size_t(m_value.getLength())));
        }
        m_dataLength = std::int64_t(m_value.getLength());
    }
    // An MPEG2 stream gets no image description: the constructor ends before readImageInfo.
    if (m_transferSyntax == UID_TS_MPEG2_MPML)
    {
        m_mpeg = true;
        return;
    }
    if (IsNativeTransferSyntax(m_transferSyntax))
        m_encapsulated = false;
    if (list)
        readImageInfo(meta, list);
}

// Creates an object for writing into a new file, emptying one that already exists. It is also
// opened for reading, so added frames can be read back. The destructor deletes it unless add has
// handed it on.
dcm_pixdata_t::dcm_pixdata_t(const std::string& path, DICT_UID transferSyntax)
    : m_dataLength(-1), m_encapsulated(!IsNativeTransferSyntax(transferSyntax)), m_transferSyntax(transferSyntax),
      m_mpeg(transferSyntax == UID_TS_MPEG2_MPML), m_tempFilePath(path), m_numberOfFrames(0)
{
    auto file = std::make_shared<std::fstream>(path, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
    if (!*file)
        KOVA_THROW(boost::format("cannot create pixel data file [%s]") % path);
    m_stream = file;
}

// Frames are written straight into the caller's vector, which must outlive this object, as both
// the stream and m_vector refer to it.
dcm_pixdata_t::dcm_pixdata_t(DICT_UID transferSyntax, std::vector<signed char>& bytes)
    : m_dataLength(0), m_encapsulated(!IsNativeTransferSyntax(transferSyntax)), m_transferSyntax(transferSyntax),
      m_mpeg(transferSyntax == UID_TS_MPEG2_MPML), m_vector(&bytes), m_numberOfFrames(0)
{
    m_stream = std::make_shared<BufferedIOStream>(std::make_unique<VectorStreamBuf>(bytes));
}

dcm_pixdata_t::~dcm_pixdata_t()
{
    // The stream is closed before the file is removed, because Windows refuses to delete a file
    // opened this way.
    m_stream.reset();
    if (!m_tempFilePath.empty())
    {
        // The overload with an error code is used so that a failed removal can't throw out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove(m_tempFilePath, ignored);
    }
}

// Missing attributes are not an error here: the size fields stay at -1, and checkNativeDescription
// refuses them once native frames are to be located.
void dcm_pixdata_t::readImageInfo(DcDirMetaInfo* meta, DcElemList* list)
{
    dcm_image_info_t& info = imageInfo;
    // A count of zero or less is raised to 1, so the later division by the frame count has a
    // usable divisor.
    if (ReadInt(list, TagNumberOfFrames, m_numberOfFrames) && m_numberOfFrames < 1)
        m_numberOfFrames = 1;
    ReadInt(list, TagRows, info.rows);
    ReadInt(list, TagColumns, info.columns);
    ReadInt(list, TagBitsAllocated, info.bitsAllocated);
    ReadInt(list, TagBitsStored, info.bitsStored);
    ReadInt(list, TagSamplesPerPixel, info.samplesPerPixel);
    int value = 0;
    // The two flags part ways later: planarConfiguration is what add writes out, while planarData
    // tells the decoder how the source bytes lie.
    if (ReadInt(list, TagPlanarConfiguration, value) && value == 1)
        info.planarConfiguration = info.planarData = true;
    info.bigEndian = meta && meta->transferSyntax == UID_TS_EXPLICIT_BE;

    std::string text;
    if (ReadText(list, TagRawJpegFlag, 64, text) && boost::algorithm::iequals(text, "TRUE") && m_stream)
    {
        // Zeroed so that a value of fewer than two bytes can't match the marker by chance.
        unsigned char marker[2] = {0, 0};
        m_stream->clear();
        m_stream->seekg(m_dataOffset);
        m_stream->read(reinterpret_cast<char*>(marker), 2);
        // A failed read would leave the stream in an error state and make later seeks fail, so the
        // state is reset.
        m_stream->clear();
        // FF D8 opens a JPEG stream; the swapped order is accepted too, as found when the bytes
        // were stored as 16-bit words.
        if ((marker[0] == 0xFF && marker[1] == 0xD8) || (marker[0] == 0xD8 && marker[1] == 0xFF))
        {
            // From here on parseFile records the whole value as a single frame instead of looking
            // for items or computing a native frame size.
            m_rawJpeg = true;
            m_encapsulated = false;
            m_transferSyntax = UID_TS_JPEG_LOSSLESS_SV1;
        }
    }
    if (ReadInt(list, TagPixelRepresentation, value) && value == 1)
        info.isSigned = true;
    if (ReadText(list, TagPhotometric, 16, text))
    {
        // The photometric comparisons in this code are exact and in upper case, so the text is
        // normalised once here.
        boost::algorithm::to_upper(text);
        boost::algorithm::trim(text);
        info.photometric = text;
    }
    if (ReadText(list, TagRescaleSlope, 16, text))
        info.rescaleSlope = std::strtod(text.c_str(), nullptr);
    if (ReadText(list, TagRescaleIntercept, 16, text))
        info.rescaleIntercept = std::strtod(text.c_str(), nullptr);
    list->getValue(TagWindowCenter, info.windowCenter, 0);
    list->getValue(TagWindowWidth, info.windowWidth, 0);
    readVoiLuts(list);
}

// Appends an entry for each sequence item and fills it in place. Each path that gives up removes
// that entry again, so voiLuts holds only tables that were read to the end.
void dcm_pixdata_t::readVoiLuts(DcElemList* list)
{
    DcElemSq* sequence = nullptr;
    if (list->getSeq(TagVoiLutSequence, &sequence) != DC_OK || !sequence)
        return;
    for (std::size_t i = 0; i < sequence->getItemCount(); ++i)
    {
        DcElemSqItem* item = sequence->getItem(i);
        imageInfo.voiLuts.emplace_back();
        try
        {
            dcm_voi_lut_t& lut = imageInfo.voiLuts.back();
            std::int32_t entries = 0, firstMapped = 0, bits = 0;
            // The descriptor holds three values under one tag, and the cursor steps through them:
            // entry count, first mapped value, bits per entry. The cursors are reset afterwards so
            // that another reader starts at the first value.
            item->getValue(TagLutDescriptor, entries, DC_CURSOR);
            item->getValue(TagLutDescriptor, firstMapped, DC_CURSOR);
            item->getValue(TagLutDescriptor, bits, DC_CURSOR);
            item->resetValueCursors();
            // A descriptor count of 0 means 65536 entries in DICOM; a negative one is damage.
            if (entries < 0 || entries > 65536)
                KOVA_THROW(boost::format("bad LUT descriptor entry count [%d]") % entries);
            lut.firstMapped = firstMapped;
            lut.bitsPerEntry = bits;
            item->getValue(TagLutExplanation, lut.explanation, 64, 0);
            DcElem* data = item->getElem(TagLutData);
            if (!data)
            {
                imageInfo.voiLuts.pop_back();
                continue;
            }
            const std::uint64_t framed = data->getFramedLength(UID_TS_IMPLICIT_LE);
            // If the data is too short for the declared width, the entries are taken to be 8 bits
            // wide. With 256 entries of 16 bits, 512 bytes are needed; a framed length of 264
            // falls short and sets 8.
            if (framed < std::uint64_t(lut.bitsPerEntry / 8) * std::uint64_t(entries))
                lut.bitsPerEntry = 8;
            lut.entries.assign(std::size_t(entries), 0);
            const int valueCount = data->getValueCount();
            // A very short element or one with several values is read value by value. A longer one
            // that reports 0 or 1 values is treated as a single block and unpacked by hand.
            if (framed < 13 || (valueCount != 0 && valueCount != 1))
            {
                for (int e = 0; e < entries; ++e)
                {
                    std::uint16_t entry = 0;
                    if (data->getValue(entry, e) == DC_OK)
                        lut.entries[std::size_t(e)] = entry;
                }
            }
            else
            {
                // The value as little-endian words after the 8-byte implicit header; entries the element does not
                // hold stay 0.
                std::vector<unsigned char> encoded(static_cast<std::size_t>(framed));
                std::uint64_t written = 0;
                if (data->frame(encoded.data(), encoded.size(), UID_TS_IMPLICIT_LE, &written) == DC_OK)
                {
                    // The header's 8 bytes are taken off before counting words: 520 bytes written
                    // give 256 entries. The loop stops at the smaller of this and the declared
                    // count.
                    const std::size_t words = written > 8 ? std::size_t((written - 8) / 2) : 0;
                    for (std::size_t e = 0; e < std::min(words, std::size_t(entries)); ++e)
                        lut.entries[e] = std::uint16_t(encoded[8 + 2 * e] | encoded[9 + 2 * e] << 8);
                }
            }
            // The range is derived from the stored entries. For an empty table it keeps its start
            // values, with the smallest above the largest.
            for (unsigned short entry : lut.entries)
            {
                lut.smallestEntry = std::min(lut.smallestEntry, int(entry));
                lut.largestEntry = std::max(lut.largestEntry, int(entry));
            }
        }
        catch (...)
        {
            // A damaged table is logged and dropped, so the remaining tables and the image itself
            // can still be used.
            LogCurrentException();
            imageInfo.voiLuts.pop_back();
        }
    }
}

// A stored length of 0 means not measured yet: the stream's end is then found, the data offset
// taken off and the result kept. The read position is restored. If measuring fails, 0 is returned
// but not stored, so the next call tries again.
std::int64_t dcm_pixdata_t::getDataLength()
{
    if (m_dataLength == 0 && m_stream)
    {
        const std::streamoff here = m_stream->tellg();
        m_stream->seekg(0, std::ios::end);
        const std::streamoff end = m_stream->tellg();
        m_stream->seekg(here);
        if (m_stream->fail() || end < 0)
        {
            m_stream->clear();
            return 0;
        }
        m_dataLength = std::int64_t(end) - m_dataOffset;
    }
    return m_dataLength;
}

// Fills m_frames with the position and length of each frame without reading any pixels. It appends
// and doesn't clear first, so it should run once per object. A value without data succeeds with no
// frames, and frameAt then throws on access.
bool dcm_pixdata_t::parseFile(bool firstOnly)
{
    if (getDataLength() <= 0)
        return true;
    if (m_rawJpeg)
    {
        dcm_frame_t frame;
        frame.offset = m_dataOffset;
        frame.length = m_dataLength;
        m_frames.push_back(frame);
        return true;
    }
    return m_encapsulated ? parseFileEncapsulated(firstOnly) : parseFileUncompressed(firstOnly);
}

// Must run before any frame size is computed. Its limits also keep that size well inside 64 bits:
// 65535 x 65535 pixels of 12 bytes are about 51.5 billion bytes.
void dcm_pixdata_t::checkNativeDescription() const
{
    // Missing or impossible attributes would enter the frame-size arithmetic as -1 or 0.
    const dcm_image_info_t& info = imageInfo;
    const bool sizeOk = info.rows >= 1 && info.columns >= 1 && info.rows <= 0xFFFF && info.columns <= 0xFFFF;
    const bool samplesOk = info.samplesPerPixel == 1 || info.samplesPerPixel == 3;
    const bool bitsOk = info.bitsAllocated == 8 || info.bitsAllocated == 16 || info.bitsAllocated == 32;
    const bool storedOk = info.bitsStored >= 1 && info.bitsStored <= info.bitsAllocated;
    if (!sizeOk || !samplesOk || !bitsOk || !storedOk)
        KOVA_THROW(boost::format("unsupported image attributes [rows %d, columns %d, samples %d, bits allocated %d, "
                                 "bits stored %d]") %
                   info.rows % info.columns % info.samplesPerPixel % info.bitsAllocated % info.bitsStored);
}

// Native frames have no markers between them, so their positions follow from the image description
// alone.
bool dcm_pixdata_t::parseFileUncompressed(bool firstOnly)
{
    checkNativeDescription();
    const dcm_image_info_t& info = imageInfo;
    std::int64_t rowSize = 0;
    // Subsampled colour stores two bytes per pixel: 512 columns make a row of 1024 bytes instead
    // of 1536.
    if (info.photometric == "YBR_FULL_422" && info.bitsAllocated == 8 && info.samplesPerPixel == 3)
        rowSize = std::int64_t(info.columns) * 2;
    else
        rowSize = std::int64_t(info.columns) * ((info.bitsAllocated + 7) / 8) * info.samplesPerPixel;
    const std::int64_t frameSize = rowSize * info.rows;
    const int count = firstOnly ? 1 : m_numberOfFrames;
    if (count < 1)
        return true;
    // Dividing instead of multiplying avoids an overflow with a huge frame count. Rounding down
    // also tolerates a pad byte: 16 bytes for 3 frames of 5 give 5, which is enough.
    if (getDataLength() / count < frameSize)
        KOVA_THROW("pixdata file short");
    for (int k = 0; k < count; ++k)
    {
        dcm_frame_t frame;
        frame.offset = m_dataOffset + std::int64_t(k) * frameSize;
        frame.length = frameSize;
        m_frames.push_back(frame);
    }
    return true;
}

// Walks the items of the value, collects the fragments and then assigns them to frames. Nothing is
// added to m_frames until the whole structure has been accepted, so a damaged value throws without
// leaving a partial table.
bool dcm_pixdata_t::parseFileEncapsulated(bool firstOnly)
{
    if (!m_stream)
        return false;
    std::istream& in = *m_stream;
    in.clear();
    in.seekg(m_dataOffset);
    const std::int64_t end = m_dataOffset + getDataLength();
    // Seeks to an absolute position and leaves the stream just after the 8-byte header, which the
    // offset table's read depends on.
    auto readHeader = [&](std::int64_t at, std::uint32_t& tag, std::uint32_t& length)
    {
        unsigned char header[8];
        in.clear();
        in.seekg(at);
        in.read(reinterpret_cast<char*>(header), 8);
        if (in.gcount() != 8)
            ThrowBadEncapsulated();
        tag = dcLoad32(header, false);
        length = dcLoad32(header + 4, false);
    };

    std::uint32_t tag = 0, length = 0;
    if (end - m_dataOffset < 8)
        ThrowBadEncapsulated();
    readHeader(m_dataOffset, tag, length);
    // With more than one frame there would be no way to tell where each begins, so only a
    // single-frame value is accepted without items.
    if (tag != ItemTag)
    {
        // A value that is not itemised at all: a single frame may still be the whole value.
        if (m_numberOfFrames != 1)
            ThrowBadEncapsulated();
        dcm_frame_t frame;
        frame.offset = m_dataOffset;
        frame.length = end - m_dataOffset;
        m_frames.push_back(frame);
        return true;
    }

    // The basic offset table: its entries group fragments into frames when there are more fragments than frames.
    if (length == UndefinedLength || length % 4 != 0 || std::int64_t(length) > end - m_dataOffset - 8)
        ThrowBadEncapsulated();
    std::vector<std::uint32_t> offsetTable(length / 4);
    if (length > 0)
    {
        std::vector<unsigned char> table(length);
        in.read(reinterpret_cast<char*>(table.data()), length);
        if (in.gcount() != std::streamsize(length))
            ThrowBadEncapsulated();
        for (std::size_t i = 0; i < offsetTable.size(); ++i)
            offsetTable[i] = dcLoad32(table.data() + 4 * i, false);
    }

    // Every fragment up to the end of the value or the sequence delimiter; each must lie inside the value.
    const std::int64_t firstFragmentItem = m_dataOffset + 8 + std::int64_t(length);
    std::vector<dcm_frame_t::fragment_t> fragments;
    std::vector<std::int64_t> itemOffsets; // from the first fragment's item, as the offset table counts
    for (std::int64_t at = firstFragmentItem; at < end;)
    {
        // A value may end without a sequence delimiter, but only exactly at an item boundary; a
        // remainder too small for a header is refused.
        if (end - at < 8)
            ThrowBadEncapsulated();
        readHeader(at, tag, length);
        if (tag == SequenceDelimiterTag)
            break;
        if (tag != ItemTag || length == UndefinedLength || std::int64_t(length) > end - at - 8)
            ThrowBadEncapsulated();
        fragments.push_back({at + 8, std::int64_t(length)});
        // Recorded at the item's header, not its data: fragments of 100 and 50 bytes get the
        // offsets 0 and 108.
        itemOffsets.push_back(at - firstFragmentItem);
        at += 8 + std::int64_t(length);
    }

    const std::size_t frameCount = std::size_t(m_numberOfFrames);
    std::vector<std::size_t> firstFragmentOfFrame; // index of each frame's first fragment
    // With as many fragments as frames each fragment is one frame, and the offset table isn't
    // consulted.
    if (fragments.size() == frameCount)
    {
        for (std::size_t f = 0; f < frameCount; ++f)
            firstFragmentOfFrame.push_back(f);
    }
    else if (frameCount == 1 && !fragments.empty())
    {
        firstFragmentOfFrame.push_back(0);
    }
    else if (fragments.size() > frameCount && offsetTable.size() == frameCount)
    {
        // Each entry must hit the start of an item and lie beyond the one before. With five
        // fragments of 100 bytes the items start at 0, 108, 216, 324 and 432; a table of 0 and 216
        // gives fragments 0 and 1 to the first frame and 2 to 4 to the second.
        for (std::uint32_t offset : offsetTable)
        {
            auto found = std::find(itemOffsets.begin(), itemOffsets.end(), std::int64_t(offset));
            const std::size_t index = std::size_t(found - itemOffsets.begin());
            if (found == itemOffsets.end() || (!firstFragmentOfFrame.empty() && index <= firstFragmentOfFrame.back()))
                ThrowBadEncapsulated();
            firstFragmentOfFrame.push_back(index);
        }
        // If the first frame began later, the fragments ahead of it would belong to no frame.
        if (firstFragmentOfFrame.front() != 0)
            ThrowBadEncapsulated();
    }
    else
    {
        // Fewer fragments than frames, or fragments that cannot be told apart: a frame would be lost or cut.
        ThrowBadEncapsulated();
    }

    const std::size_t framesToRecord = firstOnly ? 1 : firstFragmentOfFrame.size();
    for (std::size_t f = 0; f < framesToRecord; ++f)
    {
        const std::size_t first = firstFragmentOfFrame[f];
        // The end is taken from the full list even when only the first frame is wanted, so that
        // frame still gets all its fragments.
        const std::size_t last = f + 1 < firstFragmentOfFrame.size() ? firstFragmentOfFrame[f + 1] : fragments.size();
        dcm_frame_t frame;
        frame.offset = fragments[first].offset;
        frame.length = 0;
        for (std::size_t k = first; k < last; ++k)
            frame.length += fragments[k].length;
        // Fragments are separated by item headers, so a frame made of several must keep each
        // piece. With just one, the list stays empty and readFrameBytes uses offset and length.
        if (last - first > 1)
            frame.fragments.assign(fragments.begin() + std::ptrdiff_t(first), fragments.begin() + std::ptrdiff_t(last));
        m_frames.push_back(std::move(frame));
    }
    return true;
}

// Does nothing as long as no error text has been stored.
void dcm_pixdata_t::_throw()
{
    if (!m_errorText.empty())
        KOVA_THROW(m_errorText);
}

// Throws for an index outside the table, so callers can use the reference unchecked. It points
// into m_frames and becomes invalid when addFrame makes that vector grow.
const dcm_frame_t& dcm_pixdata_t::frameAt(int index) const
{
    if (index < 0 || std::size_t(index) > m_frames.size())
        KOVA_THROW(boost::format("asking for frame %d of %d") % index % int(m_frames.size()));
    if (std::size_t(index) == m_frames.size())
        KOVA_THROW(boost::format("asking for frame %d of %d [no frame] ") % index % int(m_frames.size()));
    return m_frames[std::size_t(index)];
}

// Joins a frame's fragments into one block and stops at maxBytes. With pieces of 100 and 50 bytes
// and a limit of 120, it reads 100 and then 20.
std::vector<signed char> dcm_pixdata_t::readFrameBytes(const dcm_frame_t& frame, int index, std::size_t maxBytes)
{
    std::vector<dcm_frame_t::fragment_t> pieces = frame.fragments;
    if (pieces.empty())
        pieces.push_back({frame.offset, frame.length});
    std::vector<signed char> bytes;
    // A negative length counts as zero here, since converted to an unsigned size it would be
    // enormous.
    bytes.reserve(std::min(std::size_t(std::max<std::int64_t>(frame.length, 0)), maxBytes));
    for (const auto& piece : pieces)
    {
        const std::size_t start = bytes.size();
        if (start >= maxBytes)
            break;
        const std::size_t length = std::min(std::size_t(piece.length), maxBytes - start);
        bytes.resize(start + length);
        // An earlier read may have left the stream at its end or failed, and seeking wouldn't work
        // in that state.
        m_stream->clear();
        m_stream->seekg(piece.offset);
        m_stream->read(reinterpret_cast<char*>(bytes.data() + start), std::streamsize(length));
        // A short read is a failure, never a frame with a zero-filled tail.
        if (m_stream->gcount() != std::streamsize(length))
        {
            m_stream->clear();
            KOVA_THROW(boost::format("pixdata file short: frame %d of %d") % index % int(m_frames.size()));
        }
    }
    return bytes;
}

// Returns a new vector that belongs to the caller, or a null pointer when the frame is known but
// there is no stream, as after add has handed over the file.
boost::shared_ptr<std::vector<signed char>> dcm_pixdata_t::getFrame(int index)
{
    const dcm_frame_t& frame = frameAt(index); // an object without pixel data has no frame 0 either
    if (!m_stream)
        return {};
    return boost::shared_ptr<std::vector<signed char>>(new std::vector<signed char>(readFrameBytes(frame, index)));
}

std::vector<signed char> dcm_pixdata_t::getFrameHead(int index, std::size_t maxBytes, std::int64_t& frameLength)
{
    const dcm_frame_t& frame = frameAt(index);
    // Reports the frame's whole length, not the number of bytes returned, so a caller can tell
    // that the head was cut.
    frameLength = frame.length;
    if (!m_stream)
        return {};
    return readFrameBytes(frame, index, maxBytes);
}

void dcm_pixdata_t::writeOrThrow(const void* bytes, std::size_t size)
{
    m_stream->write(static_cast<const char*>(bytes), std::streamsize(size));
    if (m_stream->fail() || m_stream->bad())
        KOVA_THROW("failed to write to stream");
}

// Writes one frame at the stream's position and records where its bytes went, so it can be read
// back with getFrame. In an encapsulated value the frame becomes an item with a single fragment.
void dcm_pixdata_t::addFrame(std::vector<signed char>& frame)
{
    if (!m_stream)
        KOVA_THROW("no stream");
    auto writeItemHeader = [this](std::uint32_t length)
    {
        std::uint8_t header[8];
        dcStore32(header, ItemTag, false);
        dcStore32(header + 4, length, false);
        writeOrThrow(header, sizeof header);
    };
    if (m_frames.empty() && !frame.empty() && m_encapsulated)
        writeItemHeader(0); // an empty basic offset table
    dcm_frame_t record;
    // Taken after the offset table has been written. For an encapsulated value this is the item
    // header's position, so 8 is added below to reach the data.
    record.offset = std::int64_t(m_stream->tellp());
    record.length = std::int64_t(frame.size());
    if (m_encapsulated)
    {
        // Rounds up to an even length: 101 becomes 102 and 100 stays. The record keeps the real
        // length, so the pad byte isn't returned with the frame. With 101 bytes the first frame's
        // data starts at 16 and the next item at 118.
        writeItemHeader(std::uint32_t((frame.size() + 1) & ~std::size_t(1)));
        record.offset += 8;
    }
    writeOrThrow(frame.data(), frame.size());
    // Items are padded to even length one by one; native frames follow each other unpadded and the value is
    // padded once, in add.
    if (m_encapsulated && frame.size() % 2 == 1)
        writeOrThrow("", 1);
    m_frames.push_back(record);
    ++m_numberOfFrames;
    // These streams begin at 0, so the write position is also the length of the value so far.
    const std::streamoff position = m_stream->tellp();
    m_dataLength = position < 0 ? -1 : std::int64_t(position);
}

// Completes the value and puts it into the data set with the attributes that describe it. Without
// frames it leaves the data set alone. When the frames are in a temporary file, this object gives
// up its stream and can't take further frames.
void dcm_pixdata_t::add(DcElemList* list, DcDirMetaInfo* meta)
{
    if (m_frames.empty())
        return;
    if (!list)
        KOVA_THROW("no DcElemList");
    if (!m_stream)
        KOVA_THROW("no stream");
    // DICOM values must have an even length. Only native data can be odd here, as each item was
    // padded when it was written.
    if (!m_encapsulated && m_dataLength > 0 && m_dataLength % 2 == 1)
    {
        m_stream->seekp(0, std::ios::end);
        writeOrThrow("", 1);
        m_dataLength += 1;
    }
    m_stream->flush();
    if (m_stream->fail() || m_stream->bad())
        KOVA_THROW("failed to write to stream");

    // Without meta information the old syntax is unknown, so it counts as changed. The comparison
    // must come before the syntax is overwritten.
    bool changed = true;
    if (meta)
    {
        changed = meta->transferSyntax != m_transferSyntax;
        dirMetaSetTransferSyntax(meta, DcDict::global().getUid(m_transferSyntax).c_str());
        meta->transferSyntax = m_transferSyntax;
    }
    dcm_image_info_t& info = imageInfo;
    // Tests for a prefix, so YBR_FULL and YBR_FULL_422 both match.
    if (changed && info.photometric.rfind("YBR", 0) == 0)
        info.photometric = "RGB";
    if (!info.photometric.empty())
        list->add(new DcElem(TagPhotometric, info.photometric));

    list->add(new DcElem(TagPlanarConfiguration, std::uint32_t(info.planarConfiguration ? 1 : 0)));
    // Counts the frames actually written, whatever number the copied description came with.
    list->add(new DcElem(TagNumberOfFrames, std::int32_t(m_frames.size())));
    list->add(new DcElem(TagBitsAllocated, std::uint32_t(info.bitsAllocated)));
    list->add(new DcElem(TagBitsStored, std::uint32_t(info.bitsStored)));
    // Bits are numbered from 0, so 12 stored bits give a high bit of 11.
    list->add(new DcElem(TagHighBit, std::uint32_t(info.bitsStored - 1)));
    list->add(new DcElem(TagPixelRepresentation, std::uint32_t(info.isSigned ? 1 : 0)));
    list->add(new DcElem(TagSamplesPerPixel, std::uint32_t(info.samplesPerPixel)));
    list->add(new DcElem(TagRescaleSlope, info.rescaleSlope));
    list->add(new DcElem(TagRescaleIntercept, info.rescaleIntercept));

    // Encapsulated data is written as bytes whatever its sample size; only native samples above 8
    // bits are written as words.
    const int vr = m_encapsulated || info.bitsAllocated <= 8 ? DC_VR_OB : DC_VR_OW;
    if (m_vector)
    {
        list->add(new DcElem(DC_TAG_PIXEL_DATA, m_vector->data(), std::uint64_t(m_dataLength), m_transferSyntax, vr));
    }
    else
    {
        if (m_tempFilePath.empty())
            KOVA_THROW("saving without conversion not supported");
        auto file = std::dynamic_pointer_cast<std::fstream>(m_stream);
        if (file)
        {
            // Closed explicitly because the last buffered bytes may fail to reach the disk only
            // now, and the destructor would hide that.
            file->close();
            if (file->fail())
                KOVA_THROW("failed to write to stream");
        }
        m_stream.reset();
        // The data set's element now owns the file: it is read when the data set is encoded and deleted with the
        // last element that refers to it, so it outlives this object.
        list->add(new DcElem(DC_TAG_PIXEL_DATA, DcBuf::temporaryFile(m_tempFilePath, 0, std::uint64_t(m_dataLength)),
                             m_transferSyntax, vr));
        // Clearing the path stops the destructor from deleting the file that the element now
        // refers to.
        m_tempFilePath.clear();
    }

    DcElemSq* icons = nullptr;
    if (list->getSeq(TagIconImageSequence, &icons) == DC_OK && icons && icons->getItemCount() > 0)
        SetBinaryElementSyntax(icons->getItem(0)); // the icon stays native whatever the new syntax
}

} // namespace brelam::kova
