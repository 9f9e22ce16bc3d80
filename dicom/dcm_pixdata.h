#pragma once
// The Pixel Data (7FE0,0010) of one DICOM object as a byte stream cut into frames, with the image description
// needed to decode a frame and to write pixel data back into a data set.
//
// Reading: built on an object the kit has read; the frame table is built by parseFile, frame bytes are read from
// the stream on demand (an on-disk value is never loaded whole).
//   dcm_pixdata_t source(&meta, &list);
//   source.parseFile(false);
//   source._throw();
//   CIppImage image;
//   source.getFrame(0, image, {}, dcm_pixdata_t::J2K_AUTO);
//
// Writing: built on an empty temporary file (or a caller's vector) with a target transfer syntax, it takes encoded
// frames one by one and finally replaces the pixel data and the image attributes of a data set.
//   dcm_pixdata_t target(tempPath, UID_TS_JPEG2000_LOSSLESS);
//   target.addFrame(codeStream);                       // per frame
//   target.imageInfo = source.imageInfo;
//   target.add(&list, &meta);                          // the temporary file now belongs to the data set

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "common/KovaException.h"
#include "dicom/CIppImage.h"
#include "dicom/dcm_image_info.h"
#include "platform/dicomkit/DcBuf.h"
#include "platform/dicomkit/DcTypes.h"

class DcElemList;
struct DcDirMetaInfo;

namespace brelam::kova
{

class CStdStreamInput;

// Pixel data in a coding the decoders here do not take (a transfer syntax without a decoder, 32-bit RLE, an
// arithmetic-coded or hierarchical JPEG): nothing says it is damaged; it cannot be decoded here.
struct pixdata_unsupported_t : kovaexception_t
{
    using kovaexception_t::kovaexception_t;
};

// A frame that does not decode in the transfer syntax its object names, with a decoder that takes that syntax:
// the pixel data is not what its object says.
struct pixdata_undecodable_t : kovaexception_t
{
    using kovaexception_t::kovaexception_t;
};

// Where one frame lies in the stream. A frame split over several fragments keeps each fragment's place; offset
// and length then describe the first fragment and the joined length.
struct dcm_frame_t
{
    std::int64_t offset = 0;
    std::int64_t length = -1;
    struct fragment_t
    {
        std::int64_t offset;
        std::int64_t length;
    };
    std::vector<fragment_t> fragments; // empty for a frame in one piece
};

class dcm_pixdata_t
{
public:
    using filter_t = dcm_pixdata_filter_t;

    enum J2KDECODER
    {
        J2K_AUTO = 0,     // the platform decoder, OpenJPEG when it fails (OpenJPEG is the platform decoder here)
        J2K_IPP = 1,      // the platform decoder only
        J2K_OPENJPEG = 2, // OpenJPEG only
    };

    // Read form: transfer syntax from the meta information, pixel data and image attributes from the list.
    dcm_pixdata_t(DcDirMetaInfo* meta, DcElemList* list);
    // Writing form on a temporary file created (truncated) at path; the object owns the file until add hands it
    // to the data set.
    dcm_pixdata_t(const std::string& path, DICT_UID transferSyntax);
    // Writing form into a caller's vector, which must outlive the object (add copies its bytes into the data set).
    dcm_pixdata_t(DICT_UID transferSyntax, std::vector<signed char>& bytes);
    virtual ~dcm_pixdata_t();
    dcm_pixdata_t(const dcm_pixdata_t&) = delete;
    dcm_pixdata_t& operator=(const dcm_pixdata_t&) = delete;

    // Fills the frame list (only the first frame when firstOnly is set); true unless it throws.
    bool parseFile(bool firstOnly);
    bool parseFileUncompressed(bool firstOnly);
    bool parseFileEncapsulated(bool firstOnly);
    // Throws the stored error text, if any.
    void _throw();

    // The bytes of one frame (fragments joined); an empty pointer when the object has no stream.
    boost::shared_ptr<std::vector<signed char>> getFrame(int index);
    // The first bytes of one frame, at most maxBytes (fragments joined), and the frame's whole length.
    std::vector<signed char> getFrameHead(int index, std::size_t maxBytes, std::int64_t& frameLength);
    // Decodes one frame into the image; may change the image description (bits, planar flag).
    void getFrame(int index, CIppImage& image, const filter_t& filter, J2KDECODER decoder);
    // The overlay planes hidden in the high bits of a single-frame native 16-bit object.
    std::list<boost::shared_ptr<dcm_pixdata_overlay_t>> getOverlays(DcElemList* list);

    // Appends one encoded frame to a writing object.
    void addFrame(std::vector<signed char>& frame);
    // Writes the pixel data and image attributes into the list and the transfer syntax into the meta (may be null).
    void add(DcElemList* list, DcDirMetaInfo* meta);

    // The image description: copied whole from a source object into a writing object before add.
    dcm_image_info_t imageInfo;

    DICT_UID getTransferSyntax() const { return m_transferSyntax; }
    bool isEncapsulated() const { return m_encapsulated; }
    bool isRawJpeg() const { return m_rawJpeg; }
    bool isMpeg() const { return m_mpeg; }
    bool hasStream() const { return m_stream != nullptr; }
    // Number of Frames as the data set gives it (at least 1), or the frames added to a writing object.
    int getNumberOfFrames() const { return m_numberOfFrames; }
    // Parses the value as holding this many frames instead (before parseFile): for an object whose further frames
    // arrive as objects of their own.
    void setNumberOfFrames(int frames) { m_numberOfFrames = frames < 1 ? 1 : frames; }
    // Frames found by parseFile (or added).
    int getFrameCount() const { return int(m_frames.size()); }
    // Bytes of the value (computed from the stream's end on first use when not known).
    std::int64_t getDataLength();

private:
    void readImageInfo(DcDirMetaInfo* meta, DcElemList* list);
    void readVoiLuts(DcElemList* list);
    void checkNativeDescription() const;
    const dcm_frame_t& frameAt(int index) const;
    std::vector<signed char> readFrameBytes(const dcm_frame_t& frame, int index,
                                            std::size_t maxBytes = std::size_t(-1));
    // Decoders behind getFrame by transfer syntax.
    void decodeEncapsulated(const dcm_frame_t& frame, CIppImage& image, J2KDECODER decoder);
    void decodeRle(CStdStreamInput& input, std::int64_t frameLength, CIppImage& image);
    void writeOrThrow(const void* bytes, std::size_t size);

    std::shared_ptr<std::iostream> m_stream;
    DcBuf m_value; // keeps a memory value (or the file region) of the read form alive
    std::int64_t m_dataOffset = 0;
    std::int64_t m_dataLength = 0;
    bool m_encapsulated = true;
    bool m_rawJpeg = false;
    DICT_UID m_transferSyntax = UID_UNKNOWN;
    bool m_mpeg = false;
    std::string m_tempFilePath;
    std::vector<signed char>* m_vector = nullptr;
    int m_numberOfFrames = 1;
    std::deque<dcm_frame_t> m_frames;
    std::string m_errorText;
};

// Decodes the JPEG 2000 frame at the input's position with OpenJPEG; true, or throws.
bool OPJDecodeJPEG2000(CStdStreamInput& input, dcm_image_info_t& info, CIppImage& image);

// The native transfer syntaxes: Implicit VR Little Endian, Explicit VR Little Endian, Explicit VR Big Endian, and
// Deflated Explicit VR Little Endian (its pixel data is native once inflated).
bool IsNativeTransferSyntax(DICT_UID transferSyntax);

} // namespace brelam::kova
