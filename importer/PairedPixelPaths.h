#pragma once
// Where a vendor header file keeps its pixel data: the partner file that lies beside it.

#include <string>

namespace brelam::kova
{

// The rules apply to the file name; the partner lies in the same folder.
// NAME.DICOMHEADER.bin -> NAME.JPEG2000LOSSLESS.bin in the same folder, when that file exists; else "".
std::string GetJpeg2000LosslessPartner(const std::string& path);

// The last "DICOM" of the path removed and the final ".dcm" made ".rst.jp2" (IMDICOM5.dcm -> IM5.rst.jp2),
// when that file exists; else "".
std::string GetRstJp2Partner(const std::string& path);

// The path up to its last "." plus ".jp2", when that file exists; else "".
std::string GetJp2Partner(const std::string& path);

} // namespace brelam::kova
