#pragma once
// The sample files of python3-pydicom as outside inputs: pydicom_frames.py reads one with pydicom and writes its
// attributes, its Pixel Data value and (encapsulated) its frames, which the tests compare our decoders against.

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/KovaException.h"
#include "dicom/CIppImage.h"
#include "dicom/dcm_image_info.h"
#include "tests/support/TempDir.h"

namespace pixeltest
{

inline std::string SamplePath(const std::string& name)
{
    return "/usr/lib/python3/dist-packages/pydicom/data/test_files/" + name;
}

inline std::string FixturePath(const std::string& name)
{
    return std::string(VANTOR_SOURCE_DIR) + "/tests/fixtures/dicom/" + name;
}

struct PydicomSample
{
    std::map<std::string, std::string> info;
    std::string value;               // the Pixel Data value as stored
    std::vector<std::string> frames; // encapsulated frames, fragments joined
    std::vector<long> pixels;        // pydicom's decode: frame, row, column, sample order, signedness applied

    int Int(const std::string& key) const { return std::stoi(info.at(key)); }

    brelam::kova::dcm_image_info_t ImageInfo() const
    {
        brelam::kova::dcm_image_info_t image;
        image.rows = Int("rows");
        image.columns = Int("columns");
        image.bitsAllocated = Int("bits_allocated");
        image.bitsStored = Int("bits_stored");
        image.samplesPerPixel = Int("samples_per_pixel");
        image.planarConfiguration = image.planarData = Int("planar_configuration") == 1;
        image.isSigned = Int("pixel_representation") == 1;
        image.bigEndian = Int("big_endian") == 1;
        image.photometric = info.at("photometric");
        return image;
    }
};

// Reads a DICOM file with pydicom (/usr/bin/python3: the Debian interpreter that has python3-pydicom).
inline PydicomSample ReadWithPydicom(const std::string& path)
{
    testsupport::TempDir out;
    const std::string command = "/usr/bin/python3 '" + std::string(VANTOR_SOURCE_DIR) +
                                "/tests/dicom/pydicom_frames.py' '" + path + "' '" + out.path().string() + "'";
    PydicomSample sample;
    if (std::system(command.c_str()) != 0)
    {
        ADD_FAILURE() << "pydicom could not read " << path;
        return sample;
    }
    std::ifstream info(out / "info.txt");
    for (std::string line; std::getline(info, line);)
        if (auto equals = line.find('='); equals != std::string::npos)
            sample.info[line.substr(0, equals)] = line.substr(equals + 1);
    sample.value = testsupport::ReadFile(out / "value.bin");
    std::ifstream pixels(out / "pixels.txt");
    for (long value; pixels >> value;)
        sample.pixels.push_back(value);
    for (int n = 0; std::filesystem::exists(out / ("frame_" + std::to_string(n) + ".bin")); ++n)
        sample.frames.push_back(testsupport::ReadFile(out / ("frame_" + std::to_string(n) + ".bin")));
    return sample;
}

// The message of the kovaexception_t the action throws, or "no error".
inline std::string ErrorOf(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const brelam::kova::kovaexception_t& e)
    {
        return e.what();
    }
    return "no error";
}

inline std::vector<signed char> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

// The MD5 of some bytes, as md5sum prints it.
inline std::string Md5Of(const std::string& bytes)
{
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "bytes", bytes);
    const std::string command = "md5sum < '" + (dir / "bytes").string() + "' > '" + (dir / "md5").string() + "'";
    if (std::system(command.c_str()) != 0)
        return "md5sum failed";
    return testsupport::ReadFile(dir / "md5").substr(0, 32);
}

// The pixel rows of an image without any row alignment, for byte-exact comparisons.
inline std::string PixelBytes(const CIppImage& image)
{
    std::string bytes;
    for (int y = 0; y < image.Height(); ++y)
        bytes.append(reinterpret_cast<const char*>(image.Row8(y)), image.RowBytes());
    return bytes;
}

} // namespace pixeltest
