#pragma once
// Turns one ordinary queued file into a DICOM object ready for delivery: reads it with the kit (pixel data left
// on disk), inflates a deflated data set the kit could not read, repairs an over-long LO annotation element in
// memory, and gives a header file without pixel data the image of its paired JPEG 2000 file.
//
//   PrepareOptions options;  options.workingFolder = GetCacheFolderPath() + "vantor";
//   if (!PrepareDicom(options, path, &list, &meta)) ... the path failed (the reason is logged)
//
// The input file is only ever read.

#include <cstdint>
#include <string>

#include "platform/dicomkit/DcDirMetaInfo.h"
#include "platform/dicomkit/DcElemList.h"

namespace brelam::kova
{

class lockablestringlist_t;

struct PrepareOptions
{
    bool scImage = false;           // read the whole file; its pixel data is JPEG 2000
    bool strykerProduction = false; // pixel data of NAME.DICOMHEADER.bin lies in NAME.JPEG2000LOSSLESS.bin
    // A partner found here is taken off this queue so that it is not imported on its own (not in Stryker
    // Production mode, whose scan never queues one).
    lockablestringlist_t* queue = nullptr;
    std::string workingFolder; // where the re-encoded pixel data of a partner waits until delivery
};

// The meta information of one object, released however the object ends.
struct OwnedMetaInfo
{
    OwnedMetaInfo() { dirInitMetaInfo(&meta); }
    ~OwnedMetaInfo() { dirFreeMetaInfo(&meta); }
    OwnedMetaInfo(const OwnedMetaInfo&) = delete;
    OwnedMetaInfo& operator=(const OwnedMetaInfo&) = delete;
    DcDirMetaInfo meta;
};

// The largest file the readers accept.
constexpr std::uint64_t ImportMaxFileSize = 1073741824;

// True when the object is ready; false (logged) when the file is not a complete DICOM object with a SOP Instance
// UID, or its pixel data cannot be found or attached.
bool PrepareDicom(const PrepareOptions& options, const std::string& path, DcElemList* list, DcDirMetaInfo* meta);

// A data set the kit read completely (or with harmless padding) that carries a (0008,0018) value.
bool IsCompleteObject(int readResult, const DcElemList* list);
// Why it is not (dcResultText says it in words), or DC_OK.
int ObjectProblem(int readResult, const DcElemList* list);

// Changes (0029,1100) from LO to ST in the data set when its value is longer than LO allows; true when it did.
bool FixAgfaAnnotationVr(DcElemList* list, const std::string& path);

// Reads a deflated file: raw deflate after the file meta information (a zlib header accepted), capped at the
// kit's file size; true when the data set inflated and decoded completely.
bool ProcessDeflatedFile(const std::string& path, DcElemList* list, DcDirMetaInfo* meta);

// A new file for re-encoded pixel data under the working folder; the data set's element that takes it deletes it
// when the object is released.
std::string NewPixelFilePath(const std::string& workingFolder);

// Replaces the data set's pixel data by the image of the JPEG 2000 file at partner, re-encoded lossless; false
// (logged) when the partner does not decode or disagrees with Rows, Columns, Bits Allocated or Samples per Pixel.
bool AttachJpeg2000Partner(const std::string& path, const std::string& partner, const std::string& workingFolder,
                           DcElemList* list, DcDirMetaInfo* meta);

} // namespace brelam::kova
