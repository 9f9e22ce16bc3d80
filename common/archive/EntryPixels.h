#pragma once
// The pixel data of one container entry. Uncompressed images (and those in a syntax other than JPEG, JPEG 2000 or
// MPEG2) are recompressed to JPEG 2000 lossless when compression is asked for; presentation states and structured
// reports never are. Recompression saves space but never costs the image: pixel data that is sound in its own
// transfer syntax but cannot be decoded or encoded here (1-bit or 32-bit samples, JPEG-LS, ...) stays in that
// syntax, and a warning says why. Pixel data that contradicts its own description (see PixelDataCheck.h) or whose
// frames do not decode in their syntax is damaged, and that is an error: it is never kept.
//
//   EntryPixels pixels = PrepareEntryPixels(&list, &meta, compress, container.path() + ".1.tmp");  // may throw
//   ... encode the data set while `pixels` lives: recompressed pixel data is read from its temporary file ...
//
// Objects recompressed several at a time may keep their new pixel data in memory instead, while a room they share
// has space for it (PixelMemoryRoom); the others use their temporary file. Calls for different objects may run on
// different threads.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "dicom/FrameEncoder.h"
#include "dicom/dcm_pixdata.h"
#include "platform/dicomkit/DcDirMetaInfo.h"
#include "platform/dicomkit/DcElemList.h"

namespace brelam::kova
{

enum class EntryPixelsOutcome
{
    AsTheyAre,       // not asked for, not an image, or already in a syntax that stays
    Recompressed,    // the data set now holds JPEG 2000 lossless pixel data
    KeptUnencodable, // recompression was asked for and failed; the data set is unchanged
};

// Memory shared by the objects of a run for their recompressed pixel data while they wait to be written: an
// object takes its share before its frames are encoded (the most its code streams may need) and gives it back when
// its EntryPixels goes. Copies of a room are the same room; it is safe to use from several threads.
class PixelMemoryRoom
{
public:
    explicit PixelMemoryRoom(std::uint64_t bytes);
    // A share of the room, given back when the last copy of the pointer goes; null when the room has less left.
    std::shared_ptr<void> Take(std::uint64_t bytes) const;
    std::uint64_t left() const;

private:
    struct Space;
    std::shared_ptr<Space> m_space;
};

struct EntryPixels
{
    EntryPixelsOutcome outcome = EntryPixelsOutcome::AsTheyAre;
    std::string reason; // why the pixel data could not be recompressed
    // The pixel objects behind a recompressed data set; the temporary file goes with them.
    std::unique_ptr<dcm_pixdata_t> source;
    std::unique_ptr<dcm_pixdata_t> target;
    // The share of a room held by pixel data kept in memory (the data set holds the bytes).
    std::shared_ptr<void> memory;
};

// Recompresses the data set's pixel data in place when compress is set and the object qualifies; the new pixel
// data waits in memory when a room is given and has space for it, else in a file at temporaryPath, until the
// returned object goes. Throws when the pixel data is damaged, and when cancelled turns true before the last frame
// is encoded. codecThreads: 1 when the caller runs several objects at once.
EntryPixels PrepareEntryPixels(DcElemList* list, DcDirMetaInfo* meta, bool compress, const std::string& temporaryPath,
                               unsigned codecThreads = DefaultEncoderThreads(),
                               const std::atomic<bool>* cancelled = nullptr, const PixelMemoryRoom* room = nullptr);

} // namespace brelam::kova
