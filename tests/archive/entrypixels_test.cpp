// PrepareEntryPixels with a room for the code streams: the object comes out byte for byte as through the temporary
// file, its share of the room is held only while its pixels live, and an object the room has no space for goes to
// its file.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/ParseDicom.h"
#include "common/archive/EntryPixels.h"
#include "platform/dicomkit/DcDirMetaInfo.h"
#include "platform/dicomkit/DcElemList.h"
#include "platform/dicomkit/DcFile.h"
#include "tests/archive/SampleObject.h"
#include "tests/support/TempDir.h"

using namespace brelam::kova;

namespace
{

using archivetest::DicomObject;
using archivetest::kSamples;
constexpr std::uint64_t RoomBytes = 16 * 1024 * 1024;

// The Part 10 bytes of the object as it stands.
std::string Encoded(DicomObject& object)
{
    unsigned char* buffer = nullptr;
    std::uint64_t length = 0;
    EXPECT_TRUE(ElemListToBuffer(&object.list, &object.meta, &buffer, &length, nullptr));
    const std::unique_ptr<unsigned char, decltype(&std::free)> owned(buffer, &std::free);
    return std::string(reinterpret_cast<const char*>(buffer), length);
}

} // namespace

TEST(EntryPixels, CodeStreamsInMemoryGiveTheSameObjectAsTheFileAndTheirRoomBack)
{
    testsupport::TempDir dir;
    const PixelMemoryRoom room(RoomBytes);
    // Grey 16-bit, and colour 16-bit of two frames in RLE.
    for (const char* sample : {"CT_small.dcm", "SC_rgb_rle_16bit_2frame.dcm"})
    {
        SCOPED_TRACE(sample);
        DicomObject throughFile(sample), inMemory(sample);
        ASSERT_TRUE(throughFile.ok && inMemory.ok);
        {
            const EntryPixels filed =
                PrepareEntryPixels(&throughFile.list, &throughFile.meta, true, (dir / "file.tmp").string());
            const EntryPixels kept = PrepareEntryPixels(&inMemory.list, &inMemory.meta, true,
                                                        (dir / "memory.tmp").string(), 1, nullptr, &room);
            ASSERT_EQ(filed.outcome, EntryPixelsOutcome::Recompressed);
            ASSERT_EQ(kept.outcome, EntryPixelsOutcome::Recompressed);
            EXPECT_TRUE(kept.memory);
            EXPECT_LT(room.left(), RoomBytes);
            EXPECT_FALSE(std::filesystem::exists(dir / "memory.tmp"));
            EXPECT_EQ(Encoded(inMemory), Encoded(throughFile));
        }
        EXPECT_EQ(room.left(), RoomBytes);
    }

    // A room with less left than the object may need: the object waits in its file, and the room is untouched.
    const PixelMemoryRoom small(1000);
    DicomObject object("CT_small.dcm");
    ASSERT_TRUE(object.ok);
    const EntryPixels pixels =
        PrepareEntryPixels(&object.list, &object.meta, true, (dir / "small.tmp").string(), 1, nullptr, &small);
    EXPECT_EQ(pixels.outcome, EntryPixelsOutcome::Recompressed);
    EXPECT_FALSE(pixels.memory);
    EXPECT_TRUE(std::filesystem::exists(dir / "small.tmp"));
    EXPECT_EQ(small.left(), 1000u);
}
