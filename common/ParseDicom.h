#pragma once
// Whole Part 10 images in memory: decode one into a data set and its file meta information, and encode a data set
// with its meta information into a buffer or a stream (for the image-server store and the ".kova" container).
//
//   DcElemList list;  DcDirMetaInfo meta;  dirInitMetaInfo(&meta);
//   if (ParseDicom(bytes, length, &list, &meta)) { ... }
//   unsigned char* image = nullptr;  std::uint64_t imageLength = 0;
//   if (ElemListToBuffer(&list, &meta, &image, &imageLength, nullptr)) { ...; free(image); }
//
// Pixel data whose value is a region of a file is read into its place in the image as it is encoded.

#include <cstdint>
#include <functional>
#include <iosfwd>

#include "platform/dicomkit/DcDirMetaInfo.h"
#include "platform/dicomkit/DcElemList.h"

namespace brelam::kova
{

// The implementation UID and version name every image Vantor writes carries.
extern const char* const VantorImplementationClassUid; // "1.3.6.1.4.1.11157"
extern const char* const VantorImplementationVersion;  // "VOZIDIV"

// Decodes a Part 10 image (or a bare data set) into list and meta; 1 on success, 0 on failure (logged).
int ParseDicom(const void* buffer, std::uint64_t length, DcElemList* list, DcDirMetaInfo* meta);

// Builds the group 0002 Vantor writes into group2 (or a list of its own), removes groups 0000, 0002 and 0004 from
// the data set, and returns the size of the Part 10 image: 132 + group 0002 + data set (pixel data that stays in a
// file counted in its place). The optional out-lengths get the data set length, the group 0002 length and the
// length of pixel data read from a file while encoding.
std::uint64_t ElemListEncodedSize(DcElemList* list, DcDirMetaInfo* meta, DcElemList* group2,
                                  std::uint64_t* dataSetLength = nullptr, std::uint64_t* group2Length = nullptr,
                                  std::uint64_t* onDiskPixelLength = nullptr);

// Encodes the Part 10 image; with buffer, into a new buffer from malloc that the caller frees (its length in
// length); with stream, into the stream (without buffer the image goes straight to the stream, pixel data copied
// from its file in 1 MiB chunks). 1 on success, 0 on failure (logged; the caller's pointers are left alone), also
// when the data set holds nothing beyond the groups 0000, 0002 and 0004 it drops.
int ElemListToBuffer(DcElemList* list, DcDirMetaInfo* meta, unsigned char** buffer, std::uint64_t* length,
                     std::ostream* stream);
// Encodes the Part 10 image into memory the caller keeps: place(n) gives room for the n bytes of the image (null
// when it has none), every one of which is written. 1 on success (the length in length), 0 on failure (logged).
int ElemListIntoMemory(DcElemList* list, DcDirMetaInfo* meta, const std::function<unsigned char*(std::uint64_t)>& place,
                       std::uint64_t* length);

} // namespace brelam::kova
