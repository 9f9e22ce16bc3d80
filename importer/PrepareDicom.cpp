/*
 * Reads one DICOM file into an element list and its meta info and decides whether the object may
 * go on to import. PrepareDicom drives the rest: it reads the file, falls back to
 * ProcessDeflatedFile for a deflated data set, turns away incomplete objects and mends a few
 * attributes. An image header without pixel data then gets it from a partner file through
 * AttachJpeg2000Partner. The caller's list and meta are changed in place and may be half filled
 * when the answer is false. The size cap is process-wide state: PrepareDicom sets it before the
 * first read, and the inflating code asks for it again.
 */
#include "importer/PrepareDicom.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <istream>
#include <iterator>
#include <vector>

#include <unistd.h>
#include <zlib.h>

#include "common/DicomElemHelpers.h"
#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "common/KovaPaths.h"
#include "common/SharedFile.h"
#include "common/TemporaryFiles.h"
#include "dicom/dcm_pixdata.h"
#include "dicom/ipp_helpers.h"
#include "dicom/openjpeg_helpers.h"
#include "importer/LockableStringList.h"
#include "importer/PairedPixelPaths.h"
#include "platform/dicomkit/DcFile.h"
#include "platform/dicomkit/DcResultText.h"
#include "platform/os/RegularFile.h"

namespace brelam::kova
{

namespace
{

constexpr DcTag TagRows = 0x00280010;
constexpr DcTag TagColumns = 0x00280011;
constexpr DcTag TagBitsAllocated = 0x00280100;
constexpr DcTag TagSamplesPerPixel = 0x00280002;
constexpr DcTag TagAgfaAnnotation = 0x00291100;
constexpr DcTag TagSequenceDelimiter = 0xFFFEE0DD;

// The result of getValue is ignored: value starts as the fallback, and this relies on a failed
// read leaving it alone.
std::uint32_t NumberOr(const DcElemList* list, DcTag tag, std::uint32_t fallback)
{
    std::uint32_t value = fallback;
    list->getValue(tag, value, 0);
    return value;
}

// With strykerProduction only the ".DICOMHEADER.bin" rule counts. Otherwise the ".rst.jp2" partner
// wins over the plain ".jp2" one: for IMDICOM5.dcm, IM5.rst.jp2 is tried first, then IMDICOM5.jp2.
std::string PartnerOf(const PrepareOptions& options, const std::string& path)
{
    if (options.strykerProduction)
        return GetJpeg2000LosslessPartner(path);
    std::string partner = GetRstJp2Partner(path);
    if (partner.empty())
        partner = GetJp2Partner(path);
    // The partner is pixel data for this header, so it leaves the queue before the import thread
    // can take it up as an object of its own.
    if (!partner.empty() && options.queue)
        options.queue->remove(partner);
    return partner;
}

// Inflates the whole stream: raw deflate as the transfer syntax says, or with a zlib header when one is there. Only
// a stream that reaches its end counts; anything past the size cap, a damaged or a cut-off stream is an error.
bool InflateWhole(const std::uint8_t* bytes, std::uint64_t length, std::vector<std::uint8_t>& out)
{
    // A zlib header has 8 (deflate) in the low half of its first byte, and its two bytes, read
    // big-endian, divide by 31: 0x78 0x9C is 30876 = 31 * 996.
    const bool zlibHeader = length >= 2 && (bytes[0] & 0x0F) == 8 && ((bytes[0] << 8) | bytes[1]) % 31 == 0;
    z_stream stream{};
    // 15 makes zlib expect its own header and trailer; the negative value means raw deflate with
    // the same 32 KB window.
    if (inflateInit2(&stream, zlibHeader ? 15 : -15) != Z_OK)
        return false;
    const std::uint64_t limit = dirGetMaxFileSize();
    std::uint64_t consumed = 0;
    int status = Z_OK;
    out.clear();
    std::vector<std::uint8_t> chunk(1 << 16);
    while (status == Z_OK)
    {
        if (stream.avail_in == 0)
        {
            const std::uint64_t left = length - consumed;
            if (left == 0)
                break;
            stream.next_in = const_cast<Bytef*>(bytes + consumed);
            // avail_in is narrower than the 64-bit length, so the input goes in as pieces of at
            // most 1 GiB: 2.5 GiB is fed as 1, 1 and 0.5.
            stream.avail_in = static_cast<uInt>(std::min<std::uint64_t>(left, 1u << 30));
            consumed += stream.avail_in;
        }
        stream.next_out = chunk.data();
        stream.avail_out = static_cast<uInt>(chunk.size());
        status = inflate(&stream, Z_NO_FLUSH);
        const std::size_t produced = chunk.size() - stream.avail_out;
        // Checked before the chunk is appended, so out never grows past the limit however far a
        // small input expands. The error status ends the loop and makes the result false.
        if (out.size() + produced > limit)
            status = Z_MEM_ERROR;
        else
            out.insert(out.end(), chunk.data(), chunk.data() + produced);
    }
    inflateEnd(&stream);
    // Bytes that follow the end of the deflate stream are not looked at and do not make it fail.
    return status == Z_STREAM_END;
}

} // namespace

std::string NewPixelFilePath(const std::string& workingFolder)
{
    return NewTemporaryFilePath(workingFolder, "pixel");
}

// A failed read is reported before the list is looked at, so the log names the first cause. A null
// list counts as having no elements.
int ObjectProblem(int readResult, const DcElemList* list)
{
    if (!dcDecodedWell(readResult))
        return readResult;
    return list ? dirCheckObject(list) : DC_ERR_NO_ELEMENTS;
}

bool IsCompleteObject(int readResult, const DcElemList* list)
{
    return ObjectProblem(readResult, list) == DC_OK;
}

// LO holds at most 64 characters, ST up to 1024. A value of 64 bytes stays as it is, one of 65
// becomes ST. True means the list was changed.
bool FixAgfaAnnotationVr(DcElemList* list, const std::string& path)
{
    DcElem* annotation = list ? list->getElem(TagAgfaAnnotation) : nullptr;
    if (!annotation || annotation->getVr() != DC_VR_LO)
        return false;
    const std::uint64_t length = annotation->getRawValue().getLength();
    if (length <= 64)
        return false;
    LogMessage("INFO: AFGA annotation tag too large [%u] for a VR of LO.  Changing to ST for file [%s]",
               unsigned(length), path.c_str());
    // Only the VR differs: the raw value and its transfer syntax are taken over from the old
    // element.
    list->add(new DcElem(TagAgfaAnnotation, annotation->getRawValue(), annotation->getTransferSyntax(), DC_VR_ST));
    return true;
}

// Reads the whole file into memory, takes the meta info off its front, inflates what follows and
// decodes that as explicit little endian, the form a deflated data set has once inflated.
// Exceptions are logged and become false.
bool ProcessDeflatedFile(const std::string& path, DcElemList* list, DcDirMetaInfo* meta)
{
    try
    {
        const auto opened = OpenRegularFileStream(path);
        if (!opened)
        {
            LogMessage("ERROR: ProcessDeflatedFile: Failed to stat %s", path.c_str());
            return false;
        }
        std::istream& file = *opened;
        file.seekg(0, std::ios::end);
        const std::uint64_t size = static_cast<std::uint64_t>(file.tellg());
        // Tested before the buffer is allocated, so an oversized file costs no memory.
        if (size > dirGetMaxFileSize())
        {
            LogMessage("ERROR: ProcessDeflatedFile: %s is larger than the reader accepts", path.c_str());
            return false;
        }
        file.seekg(0);
        std::vector<std::uint8_t> bytes(size);
        if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
            return false;
        std::uint64_t metaLength = 0;
        if (dirReadFileMetaInfoFromBuffer(bytes.data(), size, meta, &metaLength) != DC_OK)
        {
            LogMessage("ERROR: ProcessDeflatedFile: Failed to read File Meta Info for %s", path.c_str());
            return false;
        }
        std::vector<std::uint8_t> inflated;
        if (!InflateWhole(bytes.data() + metaLength, size - metaLength, inflated))
        {
            LogMessage("ERROR: ProcessDeflatedFile: %s does not inflate completely", path.c_str());
            return false;
        }
        // The first read may have left elements behind; they must not mix with those of the
        // inflated data set.
        list->clear();
        const int decodeResult = list->decode(inflated.data(), inflated.size(), UID_TS_EXPLICIT_LE);
        if (!IsCompleteObject(decodeResult, list))
        {
            LogMessage("ERROR: ProcessDeflatedFile: the inflated data set of %s is not complete: %s", path.c_str(),
                       dcResultText(ObjectProblem(decodeResult, list)));
            return false;
        }
        // The list now holds inflated data, so the meta info must stop calling it deflated.
        dirMetaSetTransferSyntax(meta, "1.2.840.10008.1.2.1");
        dirUpdateMetaInfo(meta, list);
        return true;
    }
    catch (...)
    {
        LogCurrentException();
        return false;
    }
}

// Decodes the partner, compares it with the header and adds it to the list as one newly encoded
// JPEG 2000 frame. Each problem is thrown, then logged and turned into false by the outer catch;
// the list is not touched before the last step.
bool AttachJpeg2000Partner(const std::string& path, const std::string& partner, const std::string& workingFolder,
                           DcElemList* list, DcDirMetaInfo* meta)
{
    LogMessage("INFO: Adding Pixeldata [%s] to Dicom Header [%s]", partner.c_str(), path.c_str());
    try
    {
        // Rows, columns or bits missing from the header read as 0 and so fail the comparison with
        // the decoded image; missing samples count as 1.
        const int rows = int(NumberOr(list, TagRows, 0));
        const int columns = int(NumberOr(list, TagColumns, 0));
        const int bitsAllocated = int(NumberOr(list, TagBitsAllocated, 0));
        const int samples = int(NumberOr(list, TagSamplesPerPixel, 1));
        dcm_pixdata_t header(meta, list);

        const auto opened = OpenRegularFileStream(partner);
        if (!opened)
            KOVA_THROW("failed to open jpeg2000 image file [" + partner + "]");
        std::istream& file = *opened;
        char signature[12] = {};
        file.read(signature, sizeof signature);
        // A file shorter than 12 bytes leaves the stream in a failed state, in which seekg would
        // do nothing.
        file.clear();
        file.seekg(0);
        // A JP2 file starts with a four-byte box length and then "jP  "; anything else is decoded
        // as a bare code stream. The zeroed buffer makes a very short file compare as no JP2.
        const bool jp2 = std::memcmp(signature + 4, "jP  ", 4) == 0;
        auto stream = CreateOpjInputStream(&file);
        CIppImage image;
        try
        {
            opj_decode_image(jp2 ? CODEC_JP2 : CODEC_J2K, stream, image, FrameGeometry{columns, rows});
        }
        catch (...)
        {
            KOVA_THROW("failed to uncompress jpeg2000 image file [" + partner + "]: " + CurrentExceptionText());
        }
        // Whole bytes per sample are compared with Bits Allocated, not Bits Stored: a 12-bit image
        // held in two bytes counts as 16.
        const int bitsOfImage = image.BytesPerSample() * 8;
        if (image.Width() != columns || image.Height() != rows || image.NChannels() != samples ||
            bitsOfImage != bitsAllocated)
        {
            KOVA_THROW(str(boost::format("jpeg2000 image file [%1%] is %2%x%3% with %4% samples of %5% bits; the "
                                         "header says %6%x%7% with %8% of %9%") %
                           partner % image.Width() % image.Height() % image.NChannels() % bitsOfImage % columns % rows %
                           samples % bitsAllocated));
        }
        std::vector<signed char> codeStream;
        // The image is encoded anew instead of copying the partner's bytes, so the frame comes out
        // the same way for a JP2 file and a bare code stream.
        imageToJpeg2000(codeStream, image, true, 25);
        dcm_pixdata_t target(NewPixelFilePath(workingFolder), UID_TS_JPEG2000_LOSSLESS);
        target.addFrame(codeStream);
        target.imageInfo = header.imageInfo;
        target.add(list, meta);
        return true;
    }
    catch (...)
    {
        LogCurrentException();
        return false;
    }
}

// The order matters: read errors are settled first, then completeness, then the mending of
// attributes, and only then the search for missing pixel data. True means the list and meta are
// ready to be delivered.
bool PrepareDicom(const PrepareOptions& options, const std::string& path, DcElemList* list, DcDirMetaInfo* meta)
{
    dirSetMaxFileSize(ImportMaxFileSize);
    int result = DC_OK;
    std::uint64_t pixelOffset = 0;
    std::uint32_t pixelLength = 0;
    // Only the second reader reports where the pixel data lies. With scImage pixelLength stays 0,
    // which skips the range check and the file-backed element below.
    if (options.scImage)
        result = dirReadFile(path.c_str(), meta, list);
    else
        result = dirReadNonPixelElem(path.c_str(), meta, list, &pixelOffset, &pixelLength);

    if (result == DC_ERR_CANNOT_OPEN)
    {
        // A FIFO, a device or a file gone since the scan: each wants something else done about it.
        const platform::os::RegularFile file(path);
        LogMessage("ERROR: [%s] %s", path.c_str(), file.IsOpen() ? "could not be read" : file.Problem().c_str());
        return false;
    }
    // A deflated data set read as if it were plain fails or yields next to nothing; only then is
    // it inflated.
    if ((!dcDecodedWell(result) || list->count() <= 1) && meta->transferSyntax == UID_TS_DEFLATED_LE)
    {
        // An offset and length from the first read would point into compressed bytes, so they must
        // not reach the pixel element below.
        pixelLength = 0;
        if (!ProcessDeflatedFile(path, list, meta))
            return false;
        // ProcessDeflatedFile has already checked the new list, so the old read error no longer
        // counts.
        result = DC_OK;
    }
    // Handled ahead of the completeness check, which would turn the file away too but without
    // naming the two sizes.
    if (result == DC_ERR_TOO_LARGE)
    {
        std::error_code ignored;
        LogMessage("ERROR: [%s] is too large to import (%llu bytes; a file may have at most %llu)", path.c_str(),
                   static_cast<unsigned long long>(std::filesystem::file_size(path, ignored)),
                   static_cast<unsigned long long>(ImportMaxFileSize));
        return false;
    }
    // A truncated or foreign file must not travel as an empty or partial object.
    if (!IsCompleteObject(result, list))
    {
        LogMessage("ERROR: [%s] is not a complete DICOM object: %s", path.c_str(),
                   dcResultText(ObjectProblem(result, list)));
        return false;
    }
    // Pixel data left on disk must lie wholly inside the file: a cut-off image is no image.
    std::error_code sizeError;
    const std::uint64_t fileSize = std::filesystem::file_size(path, sizeError);
    // Pixel data at offset 1000 with length 524288 needs a file of at least 525288 bytes; one byte
    // less is refused. A size that cannot be read counts as cut off.
    if (pixelLength > 0 && (sizeError || pixelOffset + pixelLength > fileSize))
    {
        LogMessage("ERROR: [%s] is cut off inside its pixel data", path.c_str());
        return false;
    }
    FixAgfaAnnotationVr(list, path);
    // 256 is 1 with its two bytes swapped (0x0100 against 0x0001).
    if (meta->version == 256)
        meta->version = 1;
    // Explicit little endian is assumed only when the file names no transfer syntax; a UID that is
    // present but unknown is kept. This comes before the pixel element is built, which takes the
    // syntax from meta.
    if (meta->transferSyntax == UID_UNKNOWN && !meta->transferSyntaxUid[0])
        dirMetaSetTransferSyntax(meta, "1.2.840.10008.1.2.1");
    // The element is given the path and the range checked above, not the bytes themselves.
    if (pixelLength > 0)
        list->add(new DcElem(DC_TAG_PIXEL_DATA, path, pixelOffset, pixelLength, meta->transferSyntax));
    // A sequence delimiter at the top level closes no sequence. remove hands the element over, so
    // it is deleted here.
    delete list->remove(TagSequenceDelimiter);

    if (list->getElem(DC_TAG_PIXEL_DATA))
    {
        if (options.scImage)
            dirMetaSetTransferSyntax(meta, "1.2.840.10008.1.2.4.90");
        return true;
    }
    // Without rows the object is no image and needs no pixel data. MR spectroscopy has rows but
    // keeps its data in another element, so it passes as well.
    if (NumberOr(list, TagRows, 0) == 0 || meta->sopClass == UID_SOP_MR_SPECTROSCOPY)
        return true;
    const std::string partner = PartnerOf(options, path);
    if (partner.empty())
    {
        LogMessage("ERROR: file [%s] is missing pixeldata [%s]", path.c_str(), partner.c_str());
        return false;
    }
    // The partner has the last word: if it cannot be decoded or does not fit the header, the whole
    // object is refused.
    return AttachJpeg2000Partner(path, partner, options.workingFolder, list, meta);
}

} // namespace brelam::kova
