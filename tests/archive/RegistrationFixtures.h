#pragma once
// The registration test objects (tests/fixtures/archive/make_registration_fixtures.py, written once per test
// process by python3-pydicom) and loading one the way the import thread does: pixel data left in its file.

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/dicomkit/DcFile.h"
#include "tests/support/TempDir.h"

namespace registrationtest
{

inline const std::filesystem::path& FixtureFolder()
{
    static testsupport::TempDir* folder = []
    {
        auto* made = new testsupport::TempDir; // lives as long as the process reads from it
        const std::string command = "/usr/bin/python3 '" VANTOR_SOURCE_DIR
                                    "/tests/fixtures/archive/make_registration_fixtures.py' '" +
                                    made->path().string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return made;
    }();
    return folder->path();
}

inline std::string Fixture(const std::string& name)
{
    return (FixtureFolder() / name).string();
}

struct DicomObject
{
    DcElemList list;
    DcDirMetaInfo meta{};
    DicomObject() { dirInitMetaInfo(&meta); }
    ~DicomObject() { dirFreeMetaInfo(&meta); }
    DicomObject(const DicomObject&) = delete;
    DicomObject& operator=(const DicomObject&) = delete;
};

// The file's data set with its Pixel Data value left in the file as a region.
inline std::unique_ptr<DicomObject> LoadObject(const std::string& path)
{
    auto object = std::make_unique<DicomObject>();
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    EXPECT_EQ(dirReadNonPixelElem(path.c_str(), &object->meta, &object->list, &offset, &length), DC_OK) << path;
    if (length)
        object->list.add(new DcElem(DC_TAG_PIXEL_DATA, path, offset, length, object->meta.transferSyntax));
    return object;
}

} // namespace registrationtest
