#pragma once
// Basic types of the DICOM kit: results, tags, value representations and UID numbers.
//
//   DcElemList list;                                   // an empty data set (explicit VR little endian)
//   DcDirMetaInfo meta;
//   dirInitMetaInfo(&meta);
//   if (dirReadFile("/cd/IMG0001", &meta, &list) == DC_OK) { char name[65]; list.getValue(0x00100010, name, 65, 0); }
//   dirFreeMetaInfo(&meta);
//
// Every kit function returns an int result: 0 (DC_OK) or one of the codes below.

#include <cstdint>

// Results.
enum DcResult : int
{
    DC_OK = 0,
    DC_ERR_ABSENT = 6146,           // no element with that tag
    DC_ERR_NOT_SEQUENCE = 5669,     // the element (or the dictionary VR of its tag) is not a sequence
    DC_ERR_BUFFER_TOO_SHORT = 5645, // the value is longer than the caller's bound
    DC_ERR_NO_MORE_VALUES = 5646,   // the index (or the value cursor) is past the last value
    DC_ERR_BAD_INDEX = 5668,        // an index that cannot name a value (negative, or an item that is not there)
    DC_ERR_WRONG_VR = 5637,         // the value cannot be read or built in the form asked for
    DC_ERR_NO_VALUE = 5642,         // the element holds no value (or no valid one was given)
    DC_ERR_NO_DICM = 22531,         // no "DICM" at offset 128
    DC_ERR_CANNOT_OPEN = 22534,     // the file cannot be opened or read
    DC_ERR_TOO_LARGE = 22536,       // the file is larger than dirSetMaxFileSize allows
    DC_ERR_NO_DICOMDIR = 22539,     // no DICOMDIR in the folder, or not a DICOMDIR
    DC_ERR_DICT_PRESENT = 5122,     // dictionary: the tag or UID is already there
    DC_ERR_DICT_UNKNOWN = 5123,     // dictionary: the tag is not known
    DC_ERR_DICT_FULL = 5124,        // dictionary: no room for more rows
    // Decoding ended cleanly before the end of the bytes: what follows the last whole element is zero bytes only.
    // The elements are complete. (Any other bytes there, even fewer than an element header, are a truncation.)
    DC_WARN_TRAILING_PADDING = 5634,
    // Decoding stopped at a sequence delimitation item at the top level of the data set; it is kept in the list
    // as an element (FFFE,E0DD) and the elements before it are complete.
    DC_WARN_STRAY_DELIMITER = 17418,
    // Damaged data: a length or an item runs past the end of its bytes, or the structure is not DICOM.
    // The elements read before the damage stay in the list.
    DC_ERR_TRUNCATED = 5633,
    DC_ERR_MALFORMED = 5635,
    DC_ERR_TOO_DEEP = 5636,       // sequences nested deeper than the kit follows (kDcMaxNestingDepth)
    DC_ERR_UNKNOWN_SYNTAX = 5638, // a transfer syntax the kit cannot read or write
    // Pixel Data whose form does not fit the transfer syntax: items (undefined length) in a native syntax, or
    // native bytes where an encapsulated syntax needs items. Refused when read and when written.
    DC_ERR_ENCAPSULATED = 5639,
    DC_ERR_VALUE_TOO_LONG = 5640, // a value longer than 4 GiB - 2 cannot be encoded
    // The file or buffer decoded without damage but its data set holds no element beyond group 0002 (a file cut
    // right after "DICM" or after group 0002, or an empty data set): there is no object to use.
    DC_ERR_NO_ELEMENTS = 5641,
    // The data set has no SOP Instance UID (0008,0018) value: it cannot be stored as an object (dirCheckObject).
    DC_ERR_NO_SOP_INSTANCE = 5643,
    DC_ERR_WRITE = 22530,   // the file or the buffer could not be written (or is too small)
    DC_ERR_READ = 22532,    // a file region (DcBuf) could not be read when it was encoded
    DC_ERR_INFLATE = 22533, // a deflated data set does not inflate
};

// A decode that read every element: DC_OK or one of the two warnings that leave the elements complete.
constexpr bool dcDecodedWell(int result)
{
    return result == DC_OK || result == DC_WARN_TRAILING_PADDING || result == DC_WARN_STRAY_DELIMITER;
}

// Sequences nested deeper than this are refused as damage.
constexpr int kDcMaxNestingDepth = 64;

// Tags: group << 16 | element.
typedef std::uint32_t DcTag;
constexpr DcTag DcMakeTag(std::uint16_t group, std::uint16_t element)
{
    return (DcTag(group) << 16) | element;
}
constexpr std::uint16_t DcTagGroup(DcTag tag)
{
    return std::uint16_t(tag >> 16);
}
constexpr std::uint16_t DcTagElement(DcTag tag)
{
    return std::uint16_t(tag & 0xFFFF);
}

constexpr DcTag DC_TAG_ITEM = 0xFFFEE000;
constexpr DcTag DC_TAG_ITEM_DELIMITER = 0xFFFEE00D;
constexpr DcTag DC_TAG_SEQUENCE_DELIMITER = 0xFFFEE0DD;
constexpr DcTag DC_TAG_PIXEL_DATA = 0x7FE00010;

// Value index that means "the value at the element's cursor", after which the cursor advances.
constexpr int DC_CURSOR = 0xFEFE;

// Value representations, 1-42. DC_VR_IM (39) in a constructor means "the VR the dictionary gives the tag".
// DC_VR_OX (OB or OW), DC_VR_XS (US or SS) and DC_VR_XL (US, SS or OW) appear only as dictionary VRs; an element
// always holds a definite VR. RT, EX, SI and PU are kept for their numbers only.
enum DcVr : int
{
    DC_VR_NONE = 0,
    DC_VR_AE = 1,
    DC_VR_AS,
    DC_VR_CS,
    DC_VR_DA,
    DC_VR_DS,
    DC_VR_DT,
    DC_VR_IS,
    DC_VR_LO,
    DC_VR_LT,
    DC_VR_OB,
    DC_VR_PN,
    DC_VR_SH,
    DC_VR_ST,
    DC_VR_TM,
    DC_VR_UC,
    DC_VR_UI,
    DC_VR_UR,
    DC_VR_UT,
    DC_VR_AT,
    DC_VR_SS,
    DC_VR_US,
    DC_VR_OW,
    DC_VR_SL,
    DC_VR_UL,
    DC_VR_OL,
    DC_VR_FL,
    DC_VR_OF,
    DC_VR_SV,
    DC_VR_UV,
    DC_VR_OV,
    DC_VR_FD,
    DC_VR_OD,
    DC_VR_UN,
    DC_VR_SQ,
    DC_VR_OX,
    DC_VR_XL,
    DC_VR_XS,
    DC_VR_RT,
    DC_VR_IM,
    DC_VR_EX,
    DC_VR_SI,
    DC_VR_PU,
    DC_VR_FROM_DICT = DC_VR_IM,
};

// UID numbers of the dictionary. Numbers 1-351 are built in (their order is fixed: see gen/gen_dictionary.py);
// UIDs added at start-up get the next numbers. 0 is "unknown".
enum DICT_UID : int
{
    UID_UNKNOWN = 0,
    UID_SOP_MR_SPECTROSCOPY = 71,
    UID_TS_IMPLICIT_LE = 302,
    UID_TS_EXPLICIT_LE = 303,
    UID_TS_ENCAPSULATED_UNCOMPRESSED_LE = 304,
    UID_TS_DEFLATED_LE = 305,
    UID_TS_EXPLICIT_BE = 306,
    UID_TS_JPEG_BASELINE = 307,
    UID_TS_JPEG_EXTENDED = 308,
    UID_TS_JPEG_LOSSLESS = 319,
    UID_TS_JPEG_LOSSLESS_SV1 = 324,
    UID_TS_JPEG_LS_LOSSLESS = 325,
    UID_TS_JPEG_LS_NEAR_LOSSLESS = 326,
    UID_TS_JPEG2000_LOSSLESS = 327,
    UID_TS_JPEG2000 = 328,
    UID_TS_MPEG2_MPML = 333,
    UID_TS_RLE = 342,
    UID_BUILTIN_COUNT = 351,
};

// Kinds of UIDs for DcDict::add.
enum DcUidKind : int
{
    DC_UID_SOP_CLASS = 1,
    DC_UID_TRANSFER_SYNTAX = 2,
};

// How a transfer syntax lays out a data set.
struct DcSyntax
{
    bool known = false;
    bool explicitVr = true;
    bool bigEndian = false;
    bool deflated = false;
    bool encapsulated = false; // pixel data as items (compressed syntaxes)
};
// The layout of a transfer syntax number; unknown numbers (and numbers whose UID does not start with
// 1.2.840.10008.1.2) are read as explicit VR little endian with encapsulated pixel data, which is what every
// compressed syntax uses, and reported with known = false.
DcSyntax dcSyntaxOf(DICT_UID ts);
