#include "common/ParseDicom.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "common/DicomElemHelpers.h"
#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "platform/dicomkit/DcFile.h"
#include "platform/dicomkit/DcResultText.h"

namespace brelam::kova
{

const char* const VantorImplementationClassUid = "1.3.6.1.4.1.11157";
const char* const VantorImplementationVersion = "VOZIDIV";

namespace
{

// Logs a missing or unknown meta version; false when (0002,0001) is missing.
bool logMetaVersion(const DcElemList& group2)
{
    std::uint8_t version[2] = {0, 1};
    if (const DcElem* elem = group2.getElem(0x00020001))
    {
        elem->getRawValue().read(0, version, 2);
        const unsigned number = unsigned(version[0] << 8 | version[1]);
        if (number != 0 && number != 1 && number != 256)
            LogMessage("ERROR: Invalid or unsupported version 0x%04x", number);
        return true;
    }
    LogMessage("WARNING: Missing or Invalid T_0002_0001_fileMetaInformationVersion");
    return false;
}

// What Vantor assumes where the meta leaves a field open.
void completeMeta(const DcElemList& list, bool hasVersion, DcDirMetaInfo* meta)
{
    if (!hasVersion)
        meta->version = 1;
    if (meta->srcAeTitle[0] == '\0')
        std::strcpy(meta->srcAeTitle, VantorImplementationVersion);
    // A syntax the dictionary does not know: the one the data set was read in, its UID text kept.
    if (meta->transferSyntax == UID_UNKNOWN)
        meta->transferSyntax = list.getTransferSyntax();
}

// Written as they are: a UID read from a file is kept even when it breaks the UID rules.
void addText(DcElemList& group2, DcTag tag, const std::string& text, int vr)
{
    group2.add(new DcElem(tag, text.data(), text.size(), UID_TS_EXPLICIT_LE, vr));
}

} // namespace

int ParseDicom(const void* buffer, std::uint64_t length, DcElemList* list, DcDirMetaInfo* meta)
{
    if (!buffer || !list || !meta)
        return 0;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    std::uint64_t end = length;
    bool hasVersion = false;
    if (length < 132 || std::memcmp(bytes + 128, "DICM", 4) != 0)
        LogMessage("ERROR: File Meta Information Missing");
    else
    {
        std::uint64_t metaEnd = 132;
        if (!dirFindMetaEnd(bytes, length, &metaEnd))
        {
            LogMessage("WARNING: DirReadFileMetaInfo Element Length Exceeds buffer length");
            return 0;
        }
        hasVersion = logMetaVersion(DcElemList(bytes + 132, metaEnd - 132, UID_TS_EXPLICIT_LE));
        // A doubled sequence delimiter at the very end is a known writer fault: the second one is left out.
        static const unsigned char kDelimiter[8] = {0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0};
        if (length >= 16 && end - metaEnd >= 16 && std::memcmp(bytes + length - 8, kDelimiter, 8) == 0 &&
            std::memcmp(bytes + length - 16, kDelimiter, 4) == 0)
            end -= 8;
    }
    // The kit's own file reader decides, so a file is accepted from an archive exactly when it is from a folder.
    const int result = dirReadBuffer(bytes, end, meta, list);
    if (result == DC_ERR_NO_ELEMENTS)
        LogMessage("ERROR: No data elements after the File Meta Information [%d]", int(length));
    if (!dcDecodedWell(result))
    {
        LogMessage("ERROR: DcElemList.parse() [%x][%d]: %s", unsigned(result), int(length), dcResultText(result));
        return 0;
    }
    completeMeta(*list, hasVersion, meta);
    return 1;
}

std::uint64_t ElemListEncodedSize(DcElemList* list, DcDirMetaInfo* meta, DcElemList* group2,
                                  std::uint64_t* dataSetLength, std::uint64_t* group2Length,
                                  std::uint64_t* onDiskPixelLength)
{
    if (!list || !meta)
        return 0;
    DcElemList ownGroup2;
    DcElemList& g2 = group2 ? *group2 : ownGroup2;
    char uid[65];
    g2.add(new DcElem(0x00020000, std::uint32_t(0), DC_VR_UL)); // filled in when encoded
    const std::uint8_t version[2] = {0x00, 0x01};
    g2.add(new DcElem(0x00020001, version, 2, UID_TS_EXPLICIT_LE, DC_VR_OB));
    addText(g2, 0x00020002, dirMetaSopClassUid(meta, uid), DC_VR_UI);
    addText(g2, 0x00020003, meta->sopInstanceUid, DC_VR_UI);
    addText(g2, 0x00020010, dirMetaTransferSyntaxUid(meta, uid), DC_VR_UI);
    addText(g2, 0x00020012, VantorImplementationClassUid, DC_VR_UI);
    addText(g2, 0x00020013, VantorImplementationVersion, DC_VR_SH);
    addText(g2, 0x00020016, meta->srcAeTitle, DC_VR_AE);

    for (std::uint16_t group : {0x0000, 0x0002, 0x0004})
        RemoveGroup(list, group);

    std::uint64_t onDisk = 0;
    if (DcElem* pixels = list->getElem(DC_TAG_PIXEL_DATA); pixels && pixels->getRawValue().isFile())
        onDisk = pixels->getRawValue().getLength();
    const DICT_UID ts = meta->transferSyntax;
    std::uint64_t dataLength = list->getFramedLength(ts);
    if (dcSyntaxOf(ts).deflated)
    {
        std::vector<std::uint8_t> packed;
        list->frame(packed, ts);
        dataLength = packed.size();
    }
    const std::uint64_t metaLength = g2.getFramedLength(UID_TS_EXPLICIT_LE);
    if (dataSetLength)
        *dataSetLength = dataLength;
    if (group2Length)
        *group2Length = metaLength;
    if (onDiskPixelLength)
        *onDiskPixelLength = onDisk;
    return dataLength + metaLength + 132;
}

namespace
{

// The encoding of ElemListToBuffer and ElemListIntoMemory: into the stream alone when no memory is wanted, else
// into the memory that place gives for the image's length (and from there into the stream when there is one).
int EncodeImage(DcElemList* list, DcDirMetaInfo* meta, const std::function<unsigned char*(std::uint64_t)>& place,
                std::uint64_t* length, std::ostream* stream)
{
    try
    {
        if (!list || !meta)
            KOVA_THROW("no data set to encode");
        DcElemList group2;
        const std::uint64_t total = ElemListEncodedSize(list, meta, &group2);
        // Without its groups 0000, 0002 and 0004 nothing may be left: an image of no element is no object.
        if (dirCheckObject(list) == DC_ERR_NO_ELEMENTS)
            KOVA_THROW("no data elements to encode");
        const DICT_UID ts = meta->transferSyntax;
        static const unsigned char kPreamble[132] = {};
        if (!place && stream)
        {
            // Straight to the stream: file regions are copied in chunks, never held whole.
            stream->write(reinterpret_cast<const char*>(kPreamble), 128);
            stream->write("DICM", 4);
            int result = group2.frame(*stream, UID_TS_EXPLICIT_LE);
            if (result == DC_OK)
                result = list->frame(*stream, ts);
            stream->flush();
            if (result != DC_OK || !*stream)
                KOVA_THROW(boost::format("failed to encode the data set: %s") % dcResultText(result));
            if (length)
                *length = total;
            return 1;
        }
        unsigned char* image = place ? place(total) : nullptr;
        if (!image)
            KOVA_THROW("Unable to Allocate Memory for Dicom Buffer");
        std::memcpy(image, kPreamble, 128);
        std::memcpy(image + 128, "DICM", 4);
        std::uint64_t metaWritten = 0, dataWritten = 0;
        int result = group2.frame(image + 132, total - 132, UID_TS_EXPLICIT_LE, &metaWritten);
        if (result == DC_OK)
            result = list->frame(image + 132 + metaWritten, total - 132 - metaWritten, ts, &dataWritten);
        // Every byte must be there: a region that could not be read is a failure, not a hole (and in memory that
        // is used again, a hole would still hold the bytes of an earlier object).
        if (result != DC_OK || 132 + metaWritten + dataWritten != total)
            KOVA_THROW(boost::format("failed to encode the data set: %s") % dcResultText(result));
        if (stream)
        {
            stream->write(reinterpret_cast<const char*>(image), std::streamsize(total));
            stream->flush();
            if (!*stream)
                KOVA_THROW("failed to write the data set to the stream");
        }
        if (length)
            *length = total;
        return 1;
    }
    catch (...)
    {
        LogCurrentException();
        return 0;
    }
}

} // namespace

int ElemListToBuffer(DcElemList* list, DcDirMetaInfo* meta, unsigned char** buffer, std::uint64_t* length,
                     std::ostream* stream)
{
    std::unique_ptr<unsigned char, decltype(&std::free)> image(nullptr, &std::free);
    std::function<unsigned char*(std::uint64_t)> place;
    if (buffer || !stream)
        place = [&image](std::uint64_t total)
        {
            image.reset(static_cast<unsigned char*>(total ? std::malloc(std::size_t(total)) : nullptr));
            return image.get();
        };
    if (!EncodeImage(list, meta, place, length, stream))
        return 0;
    if (buffer)
        *buffer = image.release();
    return 1;
}

int ElemListIntoMemory(DcElemList* list, DcDirMetaInfo* meta, const std::function<unsigned char*(std::uint64_t)>& place,
                       std::uint64_t* length)
{
    return place ? EncodeImage(list, meta, place, length, nullptr) : 0;
}

} // namespace brelam::kova
