#include "common/archive/EntryPixels.h"

#include <algorithm>
#include <cstdint>

#include <boost/thread/exceptions.hpp>

#include "common/DicomElemHelpers.h"
#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "dicom/dcm_recompress.h"

namespace brelam::kova
{

namespace
{

// Transfer syntaxes that stay as they are: already JPEG (baseline, extended, full progression), JPEG 2000, MPEG2.
const char* const KeptTransferSyntaxes[] = {
    "1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.55",
    "1.2.840.10008.1.2.4.56", "1.2.840.10008.1.2.4.63", "1.2.840.10008.1.2.4.64",
    "1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91", "1.2.840.10008.1.2.4.100",
};

// Presentation states and structured reports: never recompressed.
const char* const KeptSopClasses[] = {
    "1.2.840.10008.5.1.4.1.1.11.1",  "1.2.840.10008.5.1.4.1.1.88.11", "1.2.840.10008.5.1.4.1.1.88.22",
    "1.2.840.10008.5.1.4.1.1.88.33", "1.2.840.10008.5.1.4.1.1.88.50", "1.2.840.10008.5.1.4.1.1.88.65",
    "1.2.840.10008.5.1.4.1.1.88.67",
};

template <std::size_t N> bool Contains(const char* const (&list)[N], const std::string& uid)
{
    for (const char* entry : list)
        if (uid == entry)
            return true;
    return false;
}

// Native pixel data shorter than its description needs is damaged, whether or not the codecs could decode it
// (1-bit samples are packed 8 to a byte). A description without a size says nothing to check.
void RefuseShortNativeValue(dcm_pixdata_t& source)
{
    const dcm_image_info_t& info = source.imageInfo;
    if (info.rows < 1 || info.columns < 1 || info.bitsAllocated < 1 || info.samplesPerPixel < 1)
        return;
    const bool ybr422 = info.photometric == "YBR_FULL_422" && info.bitsAllocated == 8 && info.samplesPerPixel == 3;
    const std::uint64_t bitsPerPixel = ybr422 ? 16 : std::uint64_t(info.bitsAllocated) * info.samplesPerPixel;
    const std::uint64_t bits = std::uint64_t(info.rows) * std::uint64_t(info.columns) * bitsPerPixel *
                               std::uint64_t(std::max(source.getNumberOfFrames(), 1));
    if (std::uint64_t(std::max<std::int64_t>(source.getDataLength(), 0)) < (bits + 7) / 8)
        KOVA_THROW("pixdata file short");
}

void KeepUnencodable(EntryPixels& pixels, const std::string& reason, const std::string& transferSyntax)
{
    pixels.target.reset(); // deletes the partly written temporary file
    pixels.source.reset();
    pixels.outcome = EntryPixelsOutcome::KeptUnencodable;
    pixels.reason = reason;
    LogMessage("WARNING: Image Not Compressed: its pixel data cannot be recompressed (%s); it is stored in its own "
               "transfer syntax %s",
               reason.c_str(), transferSyntax.c_str());
}

} // namespace

EntryPixels PrepareEntryPixels(DcElemList* list, DcDirMetaInfo* meta, bool compress, const std::string& temporaryPath,
                               unsigned codecThreads, const std::atomic<bool>* cancelled)
{
    EntryPixels pixels;
    char uidText[65];
    const std::string transferSyntax = dirMetaTransferSyntaxUid(meta, uidText);
    const std::string sopClass = dirMetaSopClassUid(meta, uidText);
    if (!compress || !list->getElem(DC_TAG_PIXEL_DATA) || Contains(KeptTransferSyntaxes, transferSyntax) ||
        Contains(KeptSopClasses, sopClass))
        return pixels;

    LogMessage("WARNING: Image Not Compressed Will Try To Compress It");
    // A value that does not hold the frames its description promises is damaged: no syntax makes it an image.
    // Items that do not follow each other are damage too; what the codecs cannot read is not.
    pixels.source = std::make_unique<dcm_pixdata_t>(meta, list);
    const bool encapsulated = pixels.source->isEncapsulated();
    if (encapsulated)
    {
        pixels.source->parseFile(false);
        pixels.source->_throw();
    }
    else
    {
        RefuseShortNativeValue(*pixels.source);
    }
    try
    {
        if (!encapsulated)
        {
            pixels.source->parseFile(false); // refuses descriptions the native reader cannot decode
            pixels.source->_throw();
        }
        const auto overlays = pixels.source->getOverlays(list);
        pixels.target = std::make_unique<dcm_pixdata_t>(temporaryPath, UID_TS_JPEG2000_LOSSLESS);
        RecompressToJpeg2000Lossless(*pixels.source, *pixels.target, {}, dcm_pixdata_t::J2K_AUTO, codecThreads,
                                     cancelled);
        // Nothing in the data set changes before every frame is encoded.
        AddOverlayElements(list, overlays);
        pixels.target->add(list, meta);
        pixels.outcome = EntryPixelsOutcome::Recompressed;
    }
    catch (const boost::thread_interrupted&)
    {
        throw;
    }
    catch (const std::exception& failure)
    {
        if (cancelled && *cancelled)
            throw; // not a verdict on the pixel data
        KeepUnencodable(pixels, failure.what(), transferSyntax);
    }
    catch (...)
    {
        KeepUnencodable(pixels, "an unknown error", transferSyntax);
    }
    return pixels;
}

} // namespace brelam::kova
