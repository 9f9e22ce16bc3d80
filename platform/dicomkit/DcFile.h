#pragma once
// Part 10 files: read, write, and the file meta information alone.
//
//   dirSetMaxFileSize(1 << 30);
//   std::uint64_t pixelOffset; std::uint32_t pixelLength;
//   int r = dirReadNonPixelElem(path, &meta, &list, &pixelOffset, &pixelLength);
//   if (pixelLength) list.add(new DcElem(DC_TAG_PIXEL_DATA, path, pixelOffset, pixelLength, meta.transferSyntax));
//   dirWriteFile(outPath, &meta, &list);
//
// Readers accept a Part 10 file ("DICM" at 128) and a bare data set (implicit or explicit VR, either byte order,
// found from its first element). On damage they return an error and leave the elements read so far in the list;
// a file that holds no element beyond group 0002 gives DC_ERR_NO_ELEMENTS.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/dicomkit/DcDirMetaInfo.h"
#include "platform/dicomkit/DcElemList.h"

// The largest file the readers accept (DC_ERR_TOO_LARGE above it); process-wide, thread-safe. Default 4 GiB - 1.
void dirSetMaxFileSize(std::uint64_t bytes);
std::uint64_t dirGetMaxFileSize();

// Reads the whole file, pixel data included, into meta and list.
int dirReadFile(const char* path, DcDirMetaInfo* meta, DcElemList* list);
// Reads the file without its top-level Pixel Data: pixelOffset gets the file offset of its value and pixelLength
// its length (0 when there is none, or when it cannot stay on disk, as in a deflated file: then it is in the list).
// For encapsulated pixel data the region holds the items without the sequence delimiter. Elements after the pixel
// data are read too. The meta's transfer syntax is filled even when the data set cannot be read.
int dirReadNonPixelElem(const char* path, DcDirMetaInfo* meta, DcElemList* list, std::uint64_t* pixelOffset,
                        std::uint32_t* pixelLength);
// Reads only the file meta information (DC_ERR_NO_DICM without "DICM" at 128).
int dirReadFileMetaInfo(const char* path, DcDirMetaInfo* meta);
// Reads the file meta information from a file image in memory ("DICM" at 128 needed); metaLength gets the length
// of preamble, "DICM" and group 0002, where the data set starts.
int dirReadFileMetaInfoFromBuffer(const void* bytes, std::uint64_t length, DcDirMetaInfo* meta,
                                  std::uint64_t* metaLength);
// Where the group 0002 elements of a file image in memory end ("DICM" at 128 assumed), read the way the decoder
// reads them; false when an element runs past the image (metaEnd then gets that element's offset).
bool dirFindMetaEnd(const void* bytes, std::uint64_t length, std::uint64_t* metaEnd);
// Decodes a whole file image in memory (Part 10 or a bare data set) into meta and list.
int dirReadBuffer(const void* bytes, std::uint64_t length, DcDirMetaInfo* meta, DcElemList* list);

// Whether a data set read by the functions above is an object that can be stored: DC_ERR_NO_ELEMENTS when it holds
// no element beyond group 0002, DC_ERR_NO_SOP_INSTANCE when (0008,0018) is missing or empty, else DC_OK. The
// readers already return DC_ERR_NO_ELEMENTS for a file without elements; a DICOMDIR or other file without a SOP
// Instance UID reads well and is told apart here.
int dirCheckObject(const DcElemList* list);

// Writes preamble, "DICM", group 0002 (from meta) and the data set in the meta's transfer syntax. Groups 0000 and
// 0002 of the data set are not written (group 0002 comes from meta). DC_ERR_UNKNOWN_SYNTAX for a syntax the kit
// cannot write, DC_ERR_ENCAPSULATED for encapsulated pixel data in a native syntax. The file is written beside the
// target and renamed over it, so values that are regions of the target itself are read whole first.
int dirWriteFile(const char* path, const DcDirMetaInfo* meta, const DcElemList* list);
// The same Part 10 image into memory or a stream.
int dirWriteBuffer(std::vector<std::uint8_t>& out, const DcDirMetaInfo* meta, const DcElemList* list);
int dirWriteStream(std::ostream& out, const DcDirMetaInfo* meta, const DcElemList* list);
// The same Part 10 image to an open file descriptor, from its current position; the descriptor stays open.
int dirWriteFd(int fd, const DcDirMetaInfo* meta, const DcElemList* list);
// A name for a file written beside its target before it replaces it: prefix, then that many random letters and
// digits (".dcwrite-" and 6 give ".dcwrite-a8Fk2Q").
std::string dirTempName(const std::string& prefix, int letters);
// Length of the Part 10 image dirWriteBuffer makes.
std::uint64_t dirGetFileLength(const DcDirMetaInfo* meta, const DcElemList* list);

// File offset of the element's tag found by reading the file's structure (top level of the data set and group
// 0002); DC_ERR_ABSENT when it is not there. The VR is at offset + 4 and a 16-bit length at offset + 6 in explicit
// VR files.
int utilGetElemOffset(const char* path, std::uint16_t group, std::uint16_t element, std::uint64_t* offset);
