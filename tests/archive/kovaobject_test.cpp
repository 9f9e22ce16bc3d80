// KovaObject: the 269-byte record, validity by level, and storage paths that stay one component each.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/archive/KovaObject.h"

using namespace brelam::kova;

namespace
{

// The offsets follow from a 4-byte level and four zero-terminated texts: three fields of 64 + 1
// bytes at 4, 69 and 134, and one of 69 + 1 at 199, so 199 + 70 gives the 269 bytes of the record.
TEST(KovaObject, KovaObject_RecordLayout)
{
    const std::string sop69(69, '9');
    // Two texts are longer than their fields on purpose: 70 characters for a field of 64, and 74
    // for one of 69.
    KovaObject object(4, std::string(70, 'P').c_str(), "1.2", nullptr, (sop69 + "extra").c_str());
    // The array belongs to the caller and is released with delete[], hence the array form of
    // unique_ptr.
    std::unique_ptr<unsigned char[]> bytes(object.serialize());
    EXPECT_EQ(bytes[0], 4);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[4])), std::string(64, 'P')); // cut to 64
    EXPECT_EQ(bytes[68], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[69])), "1.2");
    EXPECT_EQ(bytes[134], 0);                                            // a null text stays empty
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[199])), sop69); // 69 characters kept whole
    EXPECT_EQ(bytes[268], 0);
    const auto copy = KovaObject(object).wireBytes();
    EXPECT_EQ(std::string(copy.begin(), copy.end()), std::string(bytes.get(), bytes.get() + KovaObjectWireSize));
}

// A level n from 1 to 4 needs its first n identifiers to be non-empty, and null counts as empty. A
// later identifier does not make up for a gap: level 3 with an empty third text fails although the
// fourth is given.
TEST(KovaObject, KovaObject_ValidityByLevel)
{
    EXPECT_TRUE(KovaObject(4, "P", "S", "R", "I").isValid());
    EXPECT_FALSE(KovaObject(4, "P", "S", "R", "").isValid());
    EXPECT_FALSE(KovaObject(3, "P", "S", "", "I").isValid());
    EXPECT_TRUE(KovaObject(3, "P", "S", "R", nullptr).isValid());
    EXPECT_TRUE(KovaObject(2, "P", "S", nullptr, nullptr).isValid());
    EXPECT_TRUE(KovaObject(1, "P", nullptr, nullptr, nullptr).isValid());
    EXPECT_FALSE(KovaObject(1, "", "S", nullptr, nullptr).isValid());
    EXPECT_FALSE(KovaObject(0, "P", "S", "R", "I").isValid());
    EXPECT_FALSE(KovaObject(5, "P", "S", "R", "I").isValid());
}

// A reserved character becomes one &, so "1.2/../x" stays the single component "1.2&..&x". Dots
// are replaced when they are the whole component, which turns ".." into "&&".
TEST(KovaObject, KovaObject_StoragePathComponentsStaySingle)
{
    EXPECT_EQ(KovaObject(4, "A/B:C", "1.2", "1.2.3", "1.2.3.4").storagePath(), "\\A&B&C\\1.2\\1.2.3\\1.2.3.4");
    EXPECT_EQ(KovaObject(1, "P1", nullptr, nullptr, nullptr).storagePath(), "\\P1");
    EXPECT_EQ(KovaObject().storagePath(), "");
    // Identifiers from the file are escaped too, and "." or ".." never name a folder.
    EXPECT_EQ(KovaObject(4, "..", "1.2/../x", ".", "a\\b").storagePath(), "\\&&\\1.2&..&x\\&\\a&b");
    EXPECT_EQ(escapePathComponent("\\/:*?\"<>|x"), "&&&&&&&&&x");
}

} // namespace
