/*
 * Runs data sets through the kit's reader and writer and compares values, bytes and result codes.
 * The first test builds one sample list through the API, writes it in a transfer syntax, reads the
 * bytes back and writes them again. The other tests mostly start from byte strings assembled with
 * the fixture helpers, so that a wrong header or value order shows up against an independent
 * encoding. Reading happens in the DcElemList constructor, which returns no code, so its outcome
 * is asked for with getResult(). An element count covers the top level only, not what lies inside
 * sequences.
 */
#include <gtest/gtest.h>

#include "platform/dicomkit/DcElemList.h"
#include "platform/dicomkit/DcElemSq.h"
#include "tests/dicomkit/DcFixtures.h"

using namespace dcfixtures;

namespace
{

// A data set with text, numbers, a nested sequence and native pixel data, built through the API.
void fillSample(DcElemList& list)
{
    list.add(new DcElem(0x00080060, "MR"));
    list.add(new DcElem(0x00100010, "DOE^JANE"));
    list.add(new DcElem(0x00280010, std::uint32_t(2)));
    list.add(new DcElem(0x00280011, std::uint32_t(2)));
    list.add(new DcElem(0x00280100, std::uint32_t(16)));
    list.add(new DcElem(0x00280103, std::uint32_t(1))); // signed: implicit VR reads (0028,0106) as SS
    list.add(new DcElem(0x00280106, "-3", DC_VR_SS));
    auto* seq = new DcElemSq(0x00081140);
    DcElemSqItem* item = seq->newItem();
    item->add(new DcElem(0x00081150, "1.2.840.10008.5.1.4.1.1.4"));
    auto* inner = new DcElemSq(0x00089215);
    inner->newItem()->add(new DcElem(0x00080100, "CODE"));
    item->add(inner);
    // This second item stays empty. expectSample wants two items, so an item without elements must
    // survive writing and reading.
    seq->newItem();
    list.add(seq);
    // The bytes are given as little endian words: 01 02 is 0x0201 and 03 04 is 0x0403. Writing big
    // endian has to swap each pair, and reading has to give the same words again.
    const std::uint8_t pixels[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    list.add(new DcElem(DC_TAG_PIXEL_DATA, pixels, sizeof pixels, UID_TS_EXPLICIT_LE, DC_VR_OW));
}

// A failed ASSERT returns from this helper only. The calling test is marked as failed but carries
// on with its next statement.
void expectSample(DcElemList& list)
{
    std::string text;
    ASSERT_EQ(list.getValue(0x00100010, text, 0), DC_OK);
    EXPECT_EQ(text, "DOE^JANE");
    std::int32_t smallest = 0;
    ASSERT_EQ(list.getValue(0x00280106, smallest, 0), DC_OK);
    EXPECT_EQ(smallest, -3);
    DcElemSq* seq = nullptr;
    ASSERT_EQ(list.getSeq(0x00081140, &seq), DC_OK);
    ASSERT_EQ(seq->getItemCount(), 2u);
    DcElemSq* inner = nullptr;
    ASSERT_EQ(seq->getItem(0)->getSeq(0x00089215, &inner), DC_OK);
    ASSERT_EQ(inner->getItem(0)->getValue(0x00080100, text, 0), DC_OK);
    EXPECT_EQ(text, "CODE");
    std::uint16_t word = 0;
    // Index 1 is the second 16-bit word, not the second byte: bytes 03 04 of the sample, hence
    // 0x0403 whatever byte order the data set was stored in.
    ASSERT_EQ(list.getElem(DC_TAG_PIXEL_DATA)->getValue(word, 1), DC_OK);
    EXPECT_EQ(word, 0x0403);
}

// The parameter is the transfer syntax to write and read; the fixture holds no state of its own.
class DcCodec_RoundTrip : public ::testing::TestWithParam<DICT_UID>
{
};

TEST_P(DcCodec_RoundTrip, EveryNativeSyntaxReadsBackItsOwnEncoding)
{
    DcElemList list;
    fillSample(list);
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(list.frame(bytes, GetParam()), DC_OK);
    // The size of a deflated stream is known only after compression, so the predicted length is
    // compared for the uncompressed syntaxes alone.
    if (!dcSyntaxOf(GetParam()).deflated)
    {
        EXPECT_EQ(bytes.size(), list.getFramedLength(GetParam()));
    }
    DcElemList back(bytes.data(), bytes.size(), GetParam());
    ASSERT_EQ(back.getResult(), DC_OK);
    EXPECT_EQ(back.count(), list.count());
    expectSample(back);
    // And once more: the second encoding equals the first.
    std::vector<std::uint8_t> again;
    ASSERT_EQ(back.frame(again, GetParam()), DC_OK);
    EXPECT_EQ(again, bytes);
}

INSTANTIATE_TEST_SUITE_P(Syntaxes, DcCodec_RoundTrip,
                         ::testing::Values(UID_TS_IMPLICIT_LE, UID_TS_EXPLICIT_LE, UID_TS_EXPLICIT_BE,
                                           UID_TS_DEFLATED_LE));

TEST(DcCodec_ByteOrder, BigEndianValuesAreSwappedWhenWrittenLittleEndian)
{
    // US 0x0102 and OW words 0x0A0B 0x0C0D, big endian.
    const Bytes be = cat({explicitElem(0x0028, 0x0010, "US", "\x01\x02", true),
                          explicitElem(0x7FE0, 0x0010, "OW", "\x0A\x0B\x0C\x0D", true)});
    // The fixture's big flag turns only the header fields. Values are copied as given, so the test
    // spells them out in the byte order it needs.
    DcElemList list(be.data(), be.size(), UID_TS_EXPLICIT_BE);
    ASSERT_EQ(list.getResult(), DC_OK);
    std::uint32_t rows = 0;
    ASSERT_EQ(list.getValue(0x00280010, rows, 0), DC_OK);
    EXPECT_EQ(rows, 0x0102u);
    std::vector<std::uint8_t> le;
    ASSERT_EQ(list.frame(le, UID_TS_EXPLICIT_LE), DC_OK);
    // The swap goes word by word: 0A 0B 0C 0D becomes 0B 0A 0D 0C. Treating the OW value as one
    // 32-bit number would give 0D 0C 0B 0A instead.
    const Bytes expected =
        cat({explicitElem(0x0028, 0x0010, "US", "\x02\x01"), explicitElem(0x7FE0, 0x0010, "OW", "\x0B\x0A\x0D\x0C")});
    EXPECT_EQ(le, expected);
}

TEST(DcCodec_Encapsulated, ItemsKeptAndOneDelimiterWritten)
{
    const std::string fragment = "\xFF\xD8\xFF\xD9";
    // An empty offset table item (8 bytes) followed by a fragment item (8 + 4 bytes), 20 bytes in
    // all. The raw value of the pixel element must have just this length.
    const Bytes items = cat(
        {tagAndLength(0xFFFE, 0xE000, 0), tagAndLength(0xFFFE, 0xE000, 4), Bytes(fragment.begin(), fragment.end())});
    const Bytes dataSet = cat({explicitElem(0x0028, 0x0010, "US", u16le(1)), undefinedExplicit(0x7FE0, 0x0010, "OB"),
                               items, tagAndLength(0xFFFE, 0xE0DD, 0)});
    DcElemList list(dataSet.data(), dataSet.size(), UID_TS_JPEG_BASELINE);
    ASSERT_EQ(list.getResult(), DC_OK);
    DcElem* pixels = list.getElem(DC_TAG_PIXEL_DATA);
    ASSERT_NE(pixels, nullptr);
    EXPECT_TRUE(pixels->isEncapsulated());
    EXPECT_EQ(pixels->getRawValue().getLength(), items.size()); // without the delimiter
    std::vector<std::uint8_t> out;
    // The sequence delimiter was dropped on reading, so the writer has to add it again, exactly
    // once, for the output to equal the input.
    ASSERT_EQ(list.frame(out, UID_TS_JPEG_BASELINE), DC_OK);
    EXPECT_EQ(out, dataSet);
    // Writing does not decompress: encapsulated pixels cannot go into a native syntax, and the
    // caller gets an error instead of a data set with mislabelled samples.
    EXPECT_EQ(list.frame(out, UID_TS_EXPLICIT_LE), DC_ERR_ENCAPSULATED);
    // Items in a native data set (a writer's fault) would be taken for samples: refused when read.
    DcElemList native(dataSet.data(), dataSet.size(), UID_TS_EXPLICIT_LE);
    EXPECT_EQ(native.getResult(), DC_ERR_ENCAPSULATED);
    EXPECT_EQ(native.getElem(DC_TAG_PIXEL_DATA), nullptr);
    // An icon marked native stays native in an encapsulated syntax.
    pixels->setTransferSyntax(UID_TS_EXPLICIT_LE);
    EXPECT_FALSE(pixels->isEncapsulated());
}

TEST(DcCodec_Implicit, UnknownAndAmbiguousTagsGetSensibleVrs)
{
    // Implicit VR carries no type, so each VR has to come from the tag. (0028,0103) = 1 comes
    // first and decides how (0028,0106) is read: 0xFFFB is -5 as SS but would be 65531 as US.
    const Bytes dataSet = cat({implicitElem(0x0028, 0x0103, u16le(1)), implicitElem(0x0028, 0x0106, u16le(0xFFFB)),
                               implicitElem(0x0009, 0x0010, "ACME"), implicitElem(0x0009, 0x1001, "abcd")});
    DcElemList list(dataSet.data(), dataSet.size(), UID_TS_IMPLICIT_LE);
    ASSERT_EQ(list.getResult(), DC_OK);
    EXPECT_EQ(list.getElem(0x00280106)->getVr(), DC_VR_SS); // signed pixels: US or SS becomes SS
    std::int32_t smallest = 0;
    list.getValue(0x00280106, smallest, 0);
    EXPECT_EQ(smallest, -5);
    EXPECT_EQ(list.getElem(0x00090010)->getVr(), DC_VR_LO);
    EXPECT_EQ(list.getElem(0x00091001)->getVr(), DC_VR_UN);
}

TEST(DcCodec_Explicit, UnOfAKnownTagReadsAsItsVr)
{
    // The writer of these bytes marked known tags as UN. The tag's own VR is used instead, which
    // lets bytes 00 02 be read as the number 512; the private tag is not known and stays UN.
    const Bytes dataSet =
        cat({explicitElem(0x0010, 0x0010, "UN", "DOE^JOHN"), explicitElem(0x0028, 0x0010, "UN", u16le(512)),
             explicitElem(0x0009, 0x1001, "UN", "ab")});
    DcElemList list(dataSet.data(), dataSet.size(), UID_TS_EXPLICIT_LE);
    ASSERT_EQ(list.getResult(), DC_OK);
    EXPECT_EQ(list.getElem(0x00100010)->getVr(), DC_VR_PN);
    std::uint32_t rows = 0;
    ASSERT_EQ(list.getValue(0x00280010, rows, 0), DC_OK);
    EXPECT_EQ(rows, 512u);
    EXPECT_EQ(list.getElem(0x00091001)->getVr(), DC_VR_UN);
}

TEST(DcCodec_Sequences, UndefinedLengthUnHoldsImplicitItems)
{
    // The item content is implicit VR although the data set around it is explicit. After the tag
    // come the length bytes 04 00 00 00; an explicit VR reader would look for two VR letters
    // there.
    const Bytes item = implicitElem(0x0008, 0x0100, "CODE");
    const Bytes dataSet = cat({undefinedExplicit(0x0009, 0x1010, "UN"), tagAndLength(0xFFFE, 0xE000, 0xFFFFFFFF), item,
                               tagAndLength(0xFFFE, 0xE00D, 0), tagAndLength(0xFFFE, 0xE0DD, 0)});
    DcElemList list(dataSet.data(), dataSet.size(), UID_TS_EXPLICIT_LE);
    ASSERT_EQ(list.getResult(), DC_OK);
    DcElemSq* seq = nullptr;
    ASSERT_EQ(list.getSeq(0x00091010, &seq), DC_OK);
    ASSERT_EQ(seq->getItemCount(), 1u);
    std::string code;
    ASSERT_EQ(seq->getItem(0)->getValue(0x00080100, code, 0), DC_OK);
    EXPECT_EQ(code, "CODE");
}

TEST(DcCodec_GroupLength, RecomputedWhenWritten)
{
    DcElemList list;
    list.add(new DcElem(0x00080000, std::uint32_t(9999)));
    list.add(new DcElem(0x00080060, "CT"));
    // This element belongs to another group and must stay out of the sum. Counting its 8 + 2 bytes
    // as well would give 20 instead of 10.
    list.add(new DcElem(0x00100010, "X"));
    std::vector<std::uint8_t> out;
    ASSERT_EQ(list.frame(out, UID_TS_EXPLICIT_LE), DC_OK);
    DcElemList back(out.data(), out.size(), UID_TS_EXPLICIT_LE);
    std::uint32_t length = 0;
    ASSERT_EQ(back.getValue(0x00080000, length, 0), DC_OK);
    EXPECT_EQ(length, 10u); // (0008,0060) CS "CT": 8 + 2
}

// A sequence of 8 bytes whose one item claims 256.
Bytes itemPastSequence()
{
    const Bytes item = tagAndLength(0xFFFE, 0xE000, 0x100);
    return explicitElem(0x0008, 0x1140, "SQ", std::string(item.begin(), item.end()));
}

// One damaged input, the code the reader must report for it and the number of top-level elements
// that must still be in the list.
struct DamageCase
{
    const char* name;
    Bytes bytes;
    int result;
    std::size_t kept;
};

TEST(DcCodec_Damage, ErrorsKeepWhatCameBefore)
{
    const Bytes good = explicitElem(0x0008, 0x0060, "CS", "MR");
    Bytes longLength = explicitElem(0x0010, 0x0010, "PN", "DOE");
    // Byte 6, after four tag bytes and two VR bytes, is the low byte of the 16-bit length. It
    // changes from 3 to 64 while only three value bytes follow.
    longLength[6] = 0x40; // claims 64 bytes
    // Each pass opens one more sequence and item and closes neither. The depth limit has to stop
    // the reader before it reaches the end of the bytes, or the result would be a truncation.
    Bytes nested;
    for (int i = 0; i < 200; ++i)
        nested = cat({nested, undefinedExplicit(0x0040, 0x0275, "SQ"), tagAndLength(0xFFFE, 0xE000, 0xFFFFFFFF)});
    // A plain element whose value is cut off is dropped, while a sequence that breaks off inside
    // stays in the list, hence one kept element against two. Leftover bytes too few for a header
    // count as padding if they are all zero and as truncation otherwise. A stray delimiter is only
    // a warning, and reading goes on behind it.
    const DamageCase cases[] = {
        {"value past the end", cat({good, longLength}), DC_ERR_TRUNCATED, 1},
        {"trailing zero padding", cat({good, Bytes(16, 0)}), DC_WARN_TRAILING_PADDING, 1},
        {"three stray bytes", cat({good, Bytes{1, 2, 3}}), DC_ERR_TRUNCATED, 1},
        {"three zero bytes", cat({good, Bytes{0, 0, 0}}), DC_WARN_TRAILING_PADDING, 1},
        {"header cut after seven bytes", cat({good, Bytes(good.begin(), good.begin() + 7)}), DC_ERR_TRUNCATED, 1},
        {"stray sequence delimiter",
         cat({good, tagAndLength(0xFFFE, 0xE0DD, 0), explicitElem(0x0010, 0x0020, "LO", "ID")}),
         DC_WARN_STRAY_DELIMITER, 3},
        {"sequence without end",
         cat({good, undefinedExplicit(0x0008, 0x1140, "SQ"), tagAndLength(0xFFFE, 0xE000, 0xFFFFFFFF),
              explicitElem(0x0008, 0x1150, "UI", "1.2")}),
         DC_ERR_TRUNCATED, 2},
        {"non-item in sequence", cat({good, undefinedExplicit(0x0008, 0x1140, "SQ"), good}), DC_ERR_MALFORMED, 2},
        {"nesting too deep", cat({good, nested}), DC_ERR_TOO_DEEP, 2},
        {"item length past sequence", itemPastSequence(), DC_ERR_TRUNCATED, 1},
    };
    for (const DamageCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        DcElemList list(c.bytes.data(), c.bytes.size(), UID_TS_EXPLICIT_LE);
        EXPECT_EQ(list.getResult(), c.result);
        EXPECT_EQ(list.count(), c.kept);
    }
}

TEST(DcCodec_Elem, OwnEncodingAndFramedLength)
{
    // The text is split at the backslashes into three 16-bit values: 8 header bytes plus 3 * 2
    // make 14. The values therefore start at offsets 8, 10 and 12.
    DcElem lutData(0x00283006, "1\\2\\3", DC_VR_US);
    EXPECT_EQ(lutData.getFramedLength(UID_TS_IMPLICIT_LE), 8u + 6u);
    std::uint8_t buf[14];
    std::uint64_t written = 0;
    ASSERT_EQ(lutData.frame(buf, sizeof buf, UID_TS_IMPLICIT_LE, &written), DC_OK);
    EXPECT_EQ(written, 14u);
    EXPECT_EQ(buf[8], 1);
    EXPECT_EQ(buf[10], 2);
    // Ten bytes would hold the header and the first value, but an element that does not fit as a
    // whole is an error.
    EXPECT_EQ(lutData.frame(buf, 10, UID_TS_IMPLICIT_LE), DC_ERR_WRITE);
    DcElem odd(0x00100010, "ABC");
    EXPECT_EQ(odd.getFramedLength(UID_TS_EXPLICIT_LE), 12u); // padded to 4
}

} // namespace
