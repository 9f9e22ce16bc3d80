#include "common/archive/EntryPixels.h"

#include <algorithm>
#include <cstdint>

#include <boost/thread/exceptions.hpp>

#include "common/DicomElemHelpers.h"
#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "dicom/PixelDataCheck.h"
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
    // Pixel data that cannot be what its description says is damaged: no syntax makes it an image.
    if (const std::string fault = PixelDataFault(meta, list); !fault.empty())
        KOVA_THROW(fault);
    pixels.source = std::make_unique<dcm_pixdata_t>(meta, list);
    try
    {
        pixels.source->parseFile(false); // refuses descriptions the native reader cannot decode
        pixels.source->_throw();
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
    catch (const pixdata_undecodable_t&)
    {
        throw; // sound in no syntax: the object fails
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
