#include "common/archive/EntryPixels.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <boost/thread/exceptions.hpp>

#include "common/DicomElemHelpers.h"
#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "dicom/PixelDataCheck.h"
#include "dicom/dcm_recompress.h"
#include "dicom/ipp_helpers.h"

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

// The most bytes the object's recompressed pixel data may take: each frame's code stream at most its room (the
// channels taken as sampled alike), in an item of its own, after the empty offset table.
std::uint64_t MostRecompressedBytes(const dcm_pixdata_t& source)
{
    const dcm_image_info_t& info = source.imageInfo;
    const unsigned channels = unsigned(std::max(info.samplesPerPixel, 1));
    const unsigned sampleBytes = info.bitsAllocated > 8 ? 2 : 1; // the decoders' samples: 8 or 16 bits
    const std::uint64_t frame =
        Jpeg2000Room(std::uint64_t(std::max<std::int64_t>(info.columns, 1)),
                     std::uint64_t(std::max<std::int64_t>(info.rows, 1)), channels, sampleBytes * channels);
    return 8 + std::uint64_t(source.getFrameCount()) * (frame + 8);
}

void KeepUnencodable(EntryPixels& pixels, const std::string& reason, const std::string& transferSyntax)
{
    pixels.target.reset(); // deletes the partly written temporary file
    pixels.source.reset();
    pixels.memory.reset();
    pixels.outcome = EntryPixelsOutcome::KeptUnencodable;
    pixels.reason = reason;
    LogMessage("WARNING: Image Not Compressed: its pixel data cannot be recompressed (%s); it is stored in its own "
               "transfer syntax %s",
               reason.c_str(), transferSyntax.c_str());
}

} // namespace

struct PixelMemoryRoom::Space
{
    std::atomic<std::uint64_t> left;
};

PixelMemoryRoom::PixelMemoryRoom(std::uint64_t bytes) : m_space(std::make_shared<Space>())
{
    m_space->left = bytes;
}

std::shared_ptr<void> PixelMemoryRoom::Take(std::uint64_t bytes) const
{
    std::uint64_t left = m_space->left;
    do
    {
        if (bytes > left)
            return nullptr;
    } while (!m_space->left.compare_exchange_weak(left, left - bytes));
    // The share holds its room: it may outlive every copy of the room object.
    return std::shared_ptr<void>(m_space.get(), [space = m_space, bytes](void*) { space->left += bytes; });
}

std::uint64_t PixelMemoryRoom::left() const
{
    return m_space->left;
}

EntryPixels PrepareEntryPixels(DcElemList* list, DcDirMetaInfo* meta, bool compress, const std::string& temporaryPath,
                               unsigned codecThreads, const std::atomic<bool>* cancelled, const PixelMemoryRoom* room)
{
    // In memory the code streams cost no file to create, write, read back and delete. Declared first, they go
    // after the target that writes into them.
    std::vector<signed char> codeStreams;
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
        if (room)
            pixels.memory = room->Take(MostRecompressedBytes(*pixels.source));
        pixels.target = pixels.memory ? std::make_unique<dcm_pixdata_t>(UID_TS_JPEG2000_LOSSLESS, codeStreams)
                                      : std::make_unique<dcm_pixdata_t>(temporaryPath, UID_TS_JPEG2000_LOSSLESS);
        RecompressToJpeg2000Lossless(*pixels.source, *pixels.target, {}, dcm_pixdata_t::J2K_AUTO, codecThreads,
                                     cancelled);
        // Nothing in the data set changes before every frame is encoded.
        AddOverlayElements(list, overlays);
        pixels.target->add(list, meta);
        if (pixels.memory)
            pixels.target.reset(); // the data set holds its own copy of the code streams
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
