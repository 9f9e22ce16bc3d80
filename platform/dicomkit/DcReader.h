#pragma once
// The decoder: turns the bytes of a data set in one transfer syntax into elements.
//
// Limits (every length and count comes from outside input): each length is checked against the bytes of its
// enclosing value or of the source before anything is read or allocated; values are slices of the source (memory)
// or copies of at most the source's size (files); sequences nest at most kDcMaxNestingDepth deep. On damage the
// elements read so far stay in the list (a sequence keeps the items read before the damage) and the result says
// what went wrong.

#include <cstdint>

#include "platform/dicomkit/DcByteSource.h"
#include "platform/dicomkit/DcElemList.h"
#include "platform/dicomkit/DcElemSq.h"

class DcReader
{
public:
    DcReader(DcByteSource& source, DICT_UID ts);

    // Leave the top-level Pixel Data out of the list and note where its value lies.
    void setSkipPixelData(bool skip) { m_skipPixelData = skip; }
    bool pixelDataFound() const { return m_pixelFound; }
    std::uint64_t pixelOffset() const { return m_pixelOffset; }
    std::uint64_t pixelLength() const { return m_pixelLength; }

    // Stop at the top-level element with this tag and note the offset of its tag (utilGetElemOffset).
    void setFindTag(DcTag tag)
    {
        m_findTag = tag;
        m_findActive = true;
    }
    bool tagFound() const { return m_tagFound; }
    std::uint64_t tagOffset() const { return m_tagOffset; }

    // Decodes the bytes [begin, end) of the source into list.
    int readDataSet(DcElemList& list, std::uint64_t begin, std::uint64_t end);

    // Decodes a buffer (copied once; inflated first for a deflated syntax) into list.
    static int decodeBuffer(const void* bytes, std::uint64_t length, DICT_UID ts, DcElemList& list);

    // The transfer syntax a bare data set is in, judged from its first element (explicit or implicit VR, either
    // byte order); UID_TS_IMPLICIT_LE when it cannot be told.
    static DICT_UID guessSyntax(const std::uint8_t* bytes, std::uint64_t length);

private:
    struct Syntax
    {
        DICT_UID ts;
        bool explicitVr;
        bool bigEndian;
    };
    struct Header
    {
        DcTag tag = 0;
        int vr = DC_VR_UN;
        std::uint32_t length = 0;
        bool explicitVr = true; // how this element's header was laid out
    };

    int parseElements(DcElemList& list, std::uint64_t& pos, std::uint64_t end, bool untilItemEnd, const Syntax& syntax,
                      int depth);
    int readHeader(std::uint64_t& pos, std::uint64_t end, const Syntax& syntax, Header& header);
    int parseSequence(DcElemSq& seq, std::uint64_t& pos, std::uint64_t end, bool undefinedLength, const Syntax& syntax,
                      int depth);
    int walkEncapsulated(std::uint64_t& pos, std::uint64_t end, bool bigEndian, std::uint64_t& valueEnd);
    bool onlyPadding(std::uint64_t pos, std::uint64_t end);
    int implicitVr(DcTag tag) const;

    DcByteSource& m_source;
    Syntax m_syntax;
    bool m_skipPixelData = false;
    bool m_pixelFound = false;
    std::uint64_t m_pixelOffset = 0;
    std::uint64_t m_pixelLength = 0;
    int m_pixelRepresentation = 0;
    bool m_strayDelimiter = false;
    bool m_findActive = false;
    DcTag m_findTag = 0;
    bool m_tagFound = false;
    std::uint64_t m_tagOffset = 0;
};
