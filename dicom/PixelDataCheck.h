#pragma once
// The check every route makes of an object's pixel data before it delivers the object: pixel data that cannot be
// what the object's description says is damaged, and no route delivers it.
//
// Cheap enough for every object of a run. Native pixel data is checked by its length: the value must hold every
// frame the description promises (rows x columns x samples x bits allocated, times the frames). Encapsulated pixel
// data is checked by one pass over its item headers and the first bytes of each frame, which must begin as a code
// stream of the transfer syntax does and describe the image the object describes: JPEG and JPEG-LS their start of
// image and frame header, JPEG 2000 its SOC and SIZ, RLE its segment table. A value that (1111,0001) marks as one
// raw JPEG is checked as a JPEG frame. The entropy-coded data behind the headers is read only by a route that
// decodes the frames anyway (recompression), where a frame that does not decode fails the object too.
//
//   const std::string fault = PixelDataFault(&meta, &list);
//   if (!fault.empty()) ... the object fails, and fault says why
//
// One object per call and no shared state: calls for different objects may run on different threads.

#include <string>

#include "dicom/dcm_pixdata.h"
#include "platform/dicomkit/DcDirMetaInfo.h"
#include "platform/dicomkit/DcElemList.h"

namespace brelam::kova
{

// Why the object's pixel data cannot be what its description says ("pixdata file short", "bad encapsulated
// pixeldata file", a frame that is not a code stream of its syntax or describes another image), or empty when
// nothing shows it: no pixel data, a description without a size, or a syntax whose frames are not checked here.
std::string PixelDataFault(DcDirMetaInfo* meta, DcElemList* list);

// How a message names one frame of the object: "frame 3", or, for a value marked as one raw JPEG, that JPEG.
std::string FrameName(const dcm_pixdata_t& pixels, int index);

} // namespace brelam::kova
