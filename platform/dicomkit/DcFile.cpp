// Reading Part 10 files and file images: preamble, "DICM", group 0002, then the data set in its syntax.
#include "platform/dicomkit/DcFile.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "platform/dicomkit/DcByteSource.h"
#include "platform/dicomkit/DcBytes.h"
#include "platform/dicomkit/DcDict.h"
#include "platform/dicomkit/DcInflate.h"
#include "platform/dicomkit/DcReader.h"
#include "platform/dicomkit/DcVrInfo.h"

namespace
{

std::atomic<std::uint64_t> g_maxFileSize{0xFFFFFFFFull};

enum class Mode
{
    Whole,
    NonPixel,
    MetaOnly,
};

bool hasDicm(DcByteSource& source)
{
    char magic[4];
    return source.size() >= 132 && source.read(128, magic, 4) && std::memcmp(magic, "DICM", 4) == 0;
}

bool isBigEndianUid(const std::uint8_t* text, std::uint64_t length)
{
    static const char kUid[] = "1.2.840.10008.1.2.2";
    while (length && (text[length - 1] == '\0' || text[length - 1] == ' '))
        --length;
    return length == sizeof kUid - 1 && std::memcmp(text, kUid, length) == 0;
}

// The end of the group 0002 elements that start at offset 132 (explicit VR little endian; an element in implicit
// VR is stepped over the same way the reader reads it). The walk goes on while the tags are of group 0002, past
// the end (0002,0000) declares, since writers leave a stale group length behind. Only when the declared group
// holds a big endian transfer syntax does its end hold, for such a data set may begin with bytes that read as
// group 0002 here (its group 0200). false when an element runs past the end.
bool walkGroup2(DcByteSource& source, std::uint64_t& end)
{
    std::uint64_t pos = 132;
    const std::uint64_t size = source.size();
    std::uint64_t declaredEnd = 0;
    std::uint8_t first[12];
    if (size >= 144 && source.read(132, first, 12) && dcLoad32(first, false) == 0x00000002 && first[4] == 'U' &&
        first[5] == 'L' && dcLoad16(first + 6, false) == 4)
        declaredEnd = 144 + std::uint64_t(dcLoad32(first + 8, false));
    bool declaredEndHolds = false;
    while (size - pos >= 8 && !(declaredEndHolds && pos >= declaredEnd))
    {
        std::uint8_t h[12];
        if (!source.read(pos, h, 8) || dcLoad16(h, false) != 0x0002)
            break;
        std::uint64_t length;
        std::uint64_t header = 8;
        const int vr = dcVrFromCode(char(h[4]), char(h[5]));
        if (vr == 0 && !(h[4] >= 'A' && h[4] <= 'Z' && h[5] >= 'A' && h[5] <= 'Z'))
            length = dcLoad32(h + 4, false);
        else if (vr == 0 || dcVrInfo(vr).longLength)
        {
            if (size - pos < 12 || !source.read(pos + 8, h + 8, 4))
                return false;
            length = dcLoad32(h + 8, false);
            header = 12;
        }
        else
            length = dcLoad16(h + 6, false);
        if (length == 0xFFFFFFFF || size - pos - header < length)
        {
            end = pos;
            return false;
        }
        std::uint8_t uid[64];
        if (dcLoad16(h + 2, false) == 0x0010 && length <= sizeof uid && source.read(pos + header, uid, length))
            declaredEndHolds = isBigEndianUid(uid, length) && pos + header + length <= declaredEnd;
        pos += header + length;
    }
    end = pos;
    return true;
}

// The syntax a data set is read in: the meta's, or a guess from the first element when the meta names none or
// one the kit does not know.
DICT_UID readingSyntax(DcByteSource& source, std::uint64_t start, const DcDirMetaInfo* meta)
{
    if (meta->transferSyntax != UID_UNKNOWN && dcSyntaxOf(meta->transferSyntax).known)
        return meta->transferSyntax;
    std::uint8_t first[8];
    if (source.size() - start < 8 || !source.read(start, first, 8))
        return UID_TS_EXPLICIT_LE;
    return DcReader::guessSyntax(first, 8);
}

// Any element outside the meta groups 0000 and 0002 (a stray group 0001 element counts); stray items and
// delimiters kept as elements are not content, and are never written.
bool holdsElementsBeyondGroup2(const DcElemList& list)
{
    for (const DcElem* elem : list.elements())
    {
        const std::uint16_t group = elem->getGroup();
        if (group != 0x0000 && group != 0x0002 && group != 0xFFFE)
            return true;
    }
    return false;
}

// A decode without damage that found nothing beyond group 0002 read no object.
int objectResult(int result, const DcElemList& list, bool pixelsLeftOnDisk)
{
    if (!dcDecodedWell(result) || pixelsLeftOnDisk || holdsElementsBeyondGroup2(list))
        return result;
    return DC_ERR_NO_ELEMENTS;
}

int readImage(DcByteSource& source, DcDirMetaInfo* meta, DcElemList* list, Mode mode,
              std::unique_ptr<DcReader>* pixelReader, std::uint64_t* metaLength)
{
    std::uint64_t start = 0;
    if (hasDicm(source))
    {
        source.read(0, meta->preamble, 128);
        std::uint64_t end = 132;
        const bool whole = walkGroup2(source, end);
        DcElemList group2;
        DcReader metaReader(source, UID_TS_EXPLICIT_LE);
        const int result = metaReader.readDataSet(group2, 132, end);
        dirMetaFromElemList(meta, &group2);
        if (metaLength)
            *metaLength = end;
        if (result != DC_OK && result != DC_WARN_TRAILING_PADDING)
            return result;
        if (!whole)
            return DC_ERR_TRUNCATED;
        start = end;
        if (meta->transferSyntax == UID_UNKNOWN && meta->transferSyntaxUid[0] == '\0')
        {
            // No (0002,0010): record the syntax the data set turns out to be in.
            dirMetaSetTransferSyntax(meta, DcDict::global().getUid(readingSyntax(source, start, meta)).c_str());
        }
    }
    else
    {
        // Without "DICM" a data set must at least hold one element header.
        if (mode == Mode::MetaOnly || source.size() < 8)
            return DC_ERR_NO_DICM;
        dirMetaSetTransferSyntax(meta, DcDict::global().getUid(readingSyntax(source, 0, meta)).c_str());
    }
    if (mode == Mode::MetaOnly || !list)
        return DC_OK;

    const DICT_UID ts = readingSyntax(source, start, meta);
    list->setTransferSyntax(ts);
    if (dcSyntaxOf(ts).deflated)
    {
        // The data set is compressed: inflate it and read it from memory (pixel data cannot stay on disk).
        std::vector<std::uint8_t> packed(std::size_t(source.size() - start));
        if (!packed.empty() && !source.read(start, packed.data(), packed.size()))
            return DC_ERR_CANNOT_OPEN;
        auto inflated = std::make_shared<std::vector<std::uint8_t>>();
        const int result = dcInflate(packed.data(), packed.size(), *inflated);
        if (result != DC_OK)
            return result;
        const std::uint64_t length = inflated->size();
        DcMemorySource memory(std::move(inflated), 0, length);
        DcReader reader(memory, ts);
        return objectResult(reader.readDataSet(*list, 0, length), *list, false);
    }
    auto reader = std::make_unique<DcReader>(source, ts);
    reader->setSkipPixelData(mode == Mode::NonPixel);
    const int result = objectResult(reader->readDataSet(*list, start, source.size()), *list, reader->pixelDataFound());
    if (pixelReader)
        *pixelReader = std::move(reader);
    return result;
}

} // namespace

void dirSetMaxFileSize(std::uint64_t bytes)
{
    g_maxFileSize.store(bytes);
}

std::uint64_t dirGetMaxFileSize()
{
    return g_maxFileSize.load();
}

int dirReadFile(const char* path, DcDirMetaInfo* meta, DcElemList* list)
{
    if (!path || !meta || !list)
        return DC_ERR_CANNOT_OPEN;
    DcFileSource file;
    int result = file.open(path, dirGetMaxFileSize());
    if (result != DC_OK)
        return result;
    std::shared_ptr<const std::vector<std::uint8_t>> block;
    if (!file.readAll(block))
        return DC_ERR_CANNOT_OPEN;
    DcMemorySource memory(block, 0, block->size());
    return readImage(memory, meta, list, Mode::Whole, nullptr, nullptr);
}

int dirReadNonPixelElem(const char* path, DcDirMetaInfo* meta, DcElemList* list, std::uint64_t* pixelOffset,
                        std::uint32_t* pixelLength)
{
    if (pixelOffset)
        *pixelOffset = 0;
    if (pixelLength)
        *pixelLength = 0;
    if (!path || !meta || !list)
        return DC_ERR_CANNOT_OPEN;
    DcFileSource file;
    int result = file.open(path, dirGetMaxFileSize());
    if (result != DC_OK)
        return result;
    std::unique_ptr<DcReader> reader;
    result = readImage(file, meta, list, Mode::NonPixel, &reader, nullptr);
    if (reader && reader->pixelDataFound())
    {
        if (pixelOffset)
            *pixelOffset = reader->pixelOffset();
        if (pixelLength)
            *pixelLength = std::uint32_t(reader->pixelLength());
    }
    return result;
}

int dirReadFileMetaInfo(const char* path, DcDirMetaInfo* meta)
{
    if (!path || !meta)
        return DC_ERR_CANNOT_OPEN;
    DcFileSource file;
    const int result = file.open(path, dirGetMaxFileSize());
    if (result != DC_OK)
        return result;
    return readImage(file, meta, nullptr, Mode::MetaOnly, nullptr, nullptr);
}

int dirReadFileMetaInfoFromBuffer(const void* bytes, std::uint64_t length, DcDirMetaInfo* meta,
                                  std::uint64_t* metaLength)
{
    if (!bytes || !meta)
        return DC_ERR_NO_DICM;
    // Read in place: only the meta elements' values are copied, never the (possibly large) data set.
    DcMemorySource memory(bytes, length);
    return readImage(memory, meta, nullptr, Mode::MetaOnly, nullptr, metaLength);
}

bool dirFindMetaEnd(const void* bytes, std::uint64_t length, std::uint64_t* metaEnd)
{
    std::uint64_t end = 132;
    DcMemorySource memory(bytes, length);
    const bool whole = bytes && length >= 132 && walkGroup2(memory, end);
    if (metaEnd)
        *metaEnd = end;
    return whole;
}

int dirReadBuffer(const void* bytes, std::uint64_t length, DcDirMetaInfo* meta, DcElemList* list)
{
    if (!bytes || !meta || !list)
        return DC_ERR_NO_VALUE;
    if (length > dirGetMaxFileSize())
        return DC_ERR_TOO_LARGE;
    auto block = std::make_shared<std::vector<std::uint8_t>>(static_cast<const std::uint8_t*>(bytes),
                                                             static_cast<const std::uint8_t*>(bytes) + length);
    DcMemorySource memory(std::move(block), 0, length);
    return readImage(memory, meta, list, Mode::Whole, nullptr, nullptr);
}

int utilGetElemOffset(const char* path, std::uint16_t group, std::uint16_t element, std::uint64_t* offset)
{
    if (offset)
        *offset = 0;
    if (!path)
        return DC_ERR_CANNOT_OPEN;
    DcFileSource file;
    int result = file.open(path, dirGetMaxFileSize());
    if (result != DC_OK)
        return result;
    const DcTag tag = DcMakeTag(group, element);
    std::uint64_t start = 0;
    DcDirMetaInfo meta;
    dirInitMetaInfo(&meta);
    if (hasDicm(file))
    {
        std::uint64_t end = 132;
        walkGroup2(file, end);
        DcElemList group2;
        DcReader metaReader(file, UID_TS_EXPLICIT_LE);
        metaReader.setFindTag(tag);
        metaReader.readDataSet(group2, 132, end);
        if (metaReader.tagFound())
        {
            if (offset)
                *offset = metaReader.tagOffset();
            dirFreeMetaInfo(&meta);
            return DC_OK;
        }
        dirMetaFromElemList(&meta, &group2);
        start = end;
    }
    const DICT_UID ts = readingSyntax(file, start, &meta);
    dirFreeMetaInfo(&meta);
    if (dcSyntaxOf(ts).deflated)
        return DC_ERR_ABSENT;
    DcElemList list;
    DcReader reader(file, ts);
    reader.setSkipPixelData(true);
    reader.setFindTag(tag);
    result = reader.readDataSet(list, start, file.size());
    if (!reader.tagFound())
        return dcDecodedWell(result) ? DC_ERR_ABSENT : result;
    if (offset)
        *offset = reader.tagOffset();
    return DC_OK;
}

int dirCheckObject(const DcElemList* list)
{
    if (!list || !holdsElementsBeyondGroup2(*list))
        return DC_ERR_NO_ELEMENTS;
    std::string uid;
    if (list->getValue(0x00080018, uid, 0) != DC_OK || uid.empty())
        return DC_ERR_NO_SOP_INSTANCE;
    return DC_OK;
}
