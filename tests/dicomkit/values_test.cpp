/*
 * Checks how elements, lists and sequences hold and convert values, all in memory. An element is
 * built from text, numbers or raw bytes, keeps the outcome for getResult, and is then read by
 * index or by a cursor as text, number, date, time or name. Failed number and date reads leave the
 * output as it was, while a text buffer that is too short is emptied. Lists own the elements they
 * accept and keep them in tag order; sequences hold items that are filled like lists.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/dicomkit/DcElemList.h"
#include "platform/dicomkit/DcElemSq.h"

namespace
{

// One text given to an element, the number of values it must split into, and the value to look at,
// counted from 0.
struct TextCase
{
    DcTag tag;
    const char* text;
    int count;
    int index;
    const char* value; // text of value index, trimmed
};

TEST(DcElem_Text, SplitsTrimsAndCutsPerVr)
{
    const TextCase cases[] = {
        {0x00100010, "DOE^JOHN", 1, 0, "DOE^JOHN"},
        {0x00080008, "ORIGINAL\\PRIMARY\\AXIAL", 3, 2, "AXIAL"},
        {0x00080008, "A\\\\B", 3, 1, ""}, // an empty value between two backslashes
        {0x00081030, "  padded study  ", 1, 0, "padded study"},
        {0x00104000, "a\\b stays one value", 1, 0, "a\\b stays one value"}, // LT holds one value
        {0x00080060, "MODALITYTOOLONGXYZ", 1, 0, "MODALITYTOOLONGX"},       // CS: 16
        {0x00200032, "1.5\\-2\\3e2", 3, 1, "-2"},
        {0x00200013, "12", 1, 0, "12"},
        {0x00280010, "512", 1, 0, "512"},                        // US from text
        {0x00189052, "1.25\\2", 2, 1, "2"},                      // FD from text
        {0x00209165, "00100010\\(0008,0020)", 2, 1, "00080020"}, // AT
    };
    for (const TextCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        DcElem elem(c.tag, c.text);
        // No VR is given, so it follows from the tag. Cutting a text that is too long still counts
        // as success: 18 characters of Modality become 16 and the result is DC_OK.
        EXPECT_EQ(elem.getResult(), DC_OK);
        EXPECT_EQ(elem.getValueCount(), c.count);
        char buf[128];
        ASSERT_EQ(elem.getValue(buf, sizeof buf, c.index), DC_OK);
        EXPECT_STREQ(buf, c.value);
    }
}

TEST(DcElem_Text, BlanksOfTheAnonymiserSurvive)
{
    for (DcTag tag : {0x00100030u, 0x00080030u, 0x00100020u, 0x00100010u, 0x00081030u, 0x00080060u, 0x00324000u})
    {
        // Blanks are a value, not an absence: the count is 1 and the raw bytes stay, even for
        // dates and times. Six is an even length, so no padding is added to it.
        DcElem elem(tag, "      ");
        EXPECT_EQ(elem.getResult(), DC_OK) << std::hex << tag;
        EXPECT_EQ(elem.getValueCount(), 1) << std::hex << tag;
        EXPECT_EQ(elem.getRawValue().getLength(), 6u) << std::hex << tag;
    }
}

TEST(DcElem_Text, InvalidValuesAreNotKept)
{
    const std::pair<DcTag, const char*> invalid[] = {
        {0x00280010, "abc"},   // US
        {0x00280010, "70000"}, // US out of range
        {0x00200013, "1A"},    // IS
        {0x00281050, "wide"},  // DS
        {0x00080018, "1.2.x"}, // UI
    };
    for (const auto& [tag, text] : invalid)
    {
        DcElem elem(tag, text);
        EXPECT_EQ(elem.getResult(), DC_ERR_NO_VALUE) << text;
        EXPECT_FALSE(elem.hasValue()) << text;
    }
    // An invalid part is dropped without failing the rest: x goes, 5 and 7 stay. Positions in the
    // text therefore need not match value indexes.
    DcElem mixed(0x00280010, "5\\x\\7");
    EXPECT_EQ(mixed.getResult(), DC_OK);
    EXPECT_EQ(mixed.getValueCount(), 2);
}

TEST(DcElem_Read, BoundedTextReadFailsWhenLonger)
{
    DcElem elem(0x00081030, "0123456789");
    char buf[11];
    std::strcpy(buf, "junk");
    // The size given includes the NUL, so ten characters do not fit in 10.
    EXPECT_EQ(elem.getValue(buf, 10, 0), DC_ERR_BUFFER_TOO_SHORT);
    EXPECT_STREQ(buf, "");                       // emptied first
    EXPECT_EQ(elem.getValue(buf, 11, 0), DC_OK); // 10 characters and the NUL
    EXPECT_STREQ(buf, "0123456789");
    std::string whole;
    EXPECT_EQ(elem.getValue(whole, 9, 0), DC_ERR_BUFFER_TOO_SHORT);
    EXPECT_EQ(elem.getValue(whole, 0), DC_OK);
    EXPECT_EQ(whole, "0123456789");
}

TEST(DcElem_Read, IndexAndCursorResults)
{
    DcElem elem(0x00283002, "4096\\0\\12", DC_VR_US);
    std::uint32_t v = 99;
    // DC_CURSOR in place of an index reads the next value and moves on, with the position kept in
    // the element.
    EXPECT_EQ(elem.getValue(v, DC_CURSOR), DC_OK);
    EXPECT_EQ(v, 4096u);
    EXPECT_EQ(elem.getValue(v, DC_CURSOR), DC_OK);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(elem.getValue(v, DC_CURSOR), DC_OK);
    EXPECT_EQ(v, 12u);
    EXPECT_EQ(elem.getValue(v, DC_CURSOR), DC_ERR_NO_MORE_VALUES);
    EXPECT_EQ(v, 12u); // unchanged on failure
    elem.resetValueCursor();
    EXPECT_EQ(elem.getValue(v, DC_CURSOR), DC_OK);
    EXPECT_EQ(v, 4096u);
    EXPECT_EQ(elem.getValue(v, 3), DC_ERR_NO_MORE_VALUES);
    // A negative index has its own error, apart from running past the end, and DC_CURSOR is not
    // mistaken for it.
    EXPECT_EQ(elem.getValue(v, -1), DC_ERR_BAD_INDEX);
    DcElem empty(0x00100010, "");
    char buf[8];
    EXPECT_EQ(empty.getValue(buf, sizeof buf, 0), DC_ERR_NO_VALUE);
}

// What one number must give through the integer, unsigned and floating point reads. asInt counts
// only when intOk is set, and the unsigned read is checked for success alone.
struct NumberCase
{
    DcTag tag;
    int vr;
    const char* text;
    bool intOk;
    std::int32_t asInt;
    bool uintOk;
    double asDouble;
};

TEST(DcElem_Read, NumbersFromEveryNumericVr)
{
    // Integer reads succeed only for whole numbers in range: 2.5 is refused, and 4000000000
    // exceeds the signed limit of 2147483647 but fits the unsigned one. The VR is passed
    // explicitly, so the same tag can serve for both FD and FL.
    const NumberCase cases[] = {
        {0x00200013, DC_VR_IS, " -42 ", true, -42, false, -42.0},
        {0x00281053, DC_VR_DS, "2.5", false, 0, false, 2.5},
        {0x00281052, DC_VR_DS, "-1024", true, -1024, false, -1024.0},
        {0x00280010, DC_VR_US, "65535", true, 65535, true, 65535.0},
        {0x00280106, DC_VR_SS, "-5", true, -5, false, -5.0},
        {0x00181150, DC_VR_SL, "-70000", true, -70000, false, -70000.0},
        {0x00080000, DC_VR_UL, "4000000000", false, 0, true, 4000000000.0},
        {0x00189219, DC_VR_FD, "0.125", false, 0, false, 0.125},
        {0x00189219, DC_VR_FL, "3", true, 3, true, 3.0},
    };
    for (const NumberCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        DcElem elem(c.tag, c.text, c.vr);
        ASSERT_EQ(elem.getResult(), DC_OK);
        // A marker value: when the read is refused, 7 must still be there.
        std::int32_t i = 7;
        EXPECT_EQ(elem.getValue(i, 0) == DC_OK, c.intOk);
        if (c.intOk)
            EXPECT_EQ(i, c.asInt);
        else
            EXPECT_EQ(i, 7);
        std::uint32_t u = 7;
        EXPECT_EQ(elem.getValue(u, 0) == DC_OK, c.uintOk);
        double d = 0;
        ASSERT_EQ(elem.getValue(d, 0), DC_OK);
        EXPECT_DOUBLE_EQ(d, c.asDouble);
        float f = 0;
        ASSERT_EQ(elem.getValue(f, 0), DC_OK);
        EXPECT_FLOAT_EQ(f, float(c.asDouble));
    }
    DcElem name(0x00100010, "DOE");
    std::int32_t i = 1;
    EXPECT_EQ(name.getValue(i, 0), DC_ERR_WRONG_VR);
}

TEST(DcElem_Build, NumberConstructorsUseTheVrsForm)
{
    // The VR decides the stored form, not the C++ type: a 32-bit 512 becomes a 2 byte US, and the
    // 3 below becomes the text of an IS.
    DcElem rows(0x00280010, std::uint32_t(512));
    EXPECT_EQ(rows.getVr(), DC_VR_US);
    EXPECT_EQ(rows.getRawValue().getLength(), 2u);
    DcElem frames(0x00280008, std::int32_t(3));
    EXPECT_EQ(frames.getVr(), DC_VR_IS);
    std::string text;
    frames.getValue(text, 0);
    EXPECT_EQ(text, "3");
    // DS allows 16 characters, so one third has to be rounded: "0." and 14 digits are off by less
    // than 1e-14, well inside the tolerance below.
    DcElem slope(0x00281053, 1.0 / 3.0);
    slope.getValue(text, 0);
    EXPECT_LE(text.size(), 16u);
    double back = 0;
    slope.getValue(back, 0);
    EXPECT_NEAR(back, 1.0 / 3.0, 1e-12);
    // US ends at 65535; the number is refused rather than wrapped to 70000 - 65536 = 4464.
    DcElem tooBig(0x00280010, std::uint32_t(70000));
    EXPECT_EQ(tooBig.getResult(), DC_ERR_NO_VALUE);
    DcElem ts(0x00020010, UID_TS_JPEG2000_LOSSLESS);
    DICT_UID number = UID_UNKNOWN;
    ASSERT_EQ(ts.getValue(number, 0), DC_OK);
    EXPECT_EQ(number, UID_TS_JPEG2000_LOSSLESS);
    // A number that is not in the dictionary has no UID text to store.
    EXPECT_EQ(DcElem(0x00020010, DICT_UID(99999)).getResult(), DC_ERR_NO_VALUE);
}

TEST(DcElem_Read, BinaryValuesAsText)
{
    std::string real;
    DcElem(0x00189052, "0.1\\1e-300\\3", DC_VR_FD).getValue(real, 0);
    EXPECT_EQ(real, "0.1");
    // The nearest float to 0.1 is about 0.1000000015 as a double, so the text must be made with
    // float precision to read 0.1.
    DcElem(0x0018605A, "0.1", DC_VR_FL).getValue(real, 0);
    EXPECT_EQ(real, "0.1");
    DcElem at(0x00209165, "00100010");
    std::string text;
    at.getValue(text, 0);
    EXPECT_EQ(text, "00100010");
    const std::uint8_t bytes[] = {0x01, 0x02, 0xFF, 0x10};
    DcElem ob(0x00091001, bytes, 4, UID_TS_EXPLICIT_LE, DC_VR_OB);
    ob.getValue(text, 0);
    EXPECT_EQ(text, "01\\02\\ff\\10");
    // A large value on disk is rendered only as far as the bound needs.
    std::vector<std::uint8_t> large(1 << 20, 0xAB);
    // In full this would be 3 * 1048576 - 1 characters, two hex digits a byte and a backslash
    // between, far more than the buffer holds.
    DcElem pixels(DC_TAG_PIXEL_DATA, large.data(), large.size(), UID_TS_EXPLICIT_LE, DC_VR_OB);
    char shown[1024];
    EXPECT_EQ(pixels.getValue(shown, sizeof shown, 0), DC_ERR_BUFFER_TOO_SHORT);
    DcElem small(0x00091001, bytes, 4, UID_TS_EXPLICIT_LE, DC_VR_OB);
    EXPECT_EQ(small.getValue(shown, 12, 0), DC_OK); // "01\02\ff\10": 11 characters
    EXPECT_EQ(small.getValue(shown, 11, 0), DC_ERR_BUFFER_TOO_SHORT);
    DcElem ow(0x00091002, bytes, 4, UID_TS_EXPLICIT_LE, DC_VR_OW);
    std::uint16_t word = 0;
    // Index 1 is the second 16-bit word, bytes FF 10, which is 0x10FF in little endian.
    ASSERT_EQ(ow.getValue(word, 1), DC_OK);
    EXPECT_EQ(word, 0x10FF);
    EXPECT_EQ(ow.getValue(word, 2), DC_ERR_NO_MORE_VALUES);
    // The syntax passed in states the byte order of the bytes given, so the same FF 10 now reads
    // as 0xFF10.
    DcElem big(0x00091002, bytes, 4, UID_TS_EXPLICIT_BE, DC_VR_OW);
    ASSERT_EQ(big.getValue(word, 1), DC_OK);
    EXPECT_EQ(word, 0xFF10);
}

TEST(DcElem_Read, DatesTimesAndNames)
{
    DcDate date;
    EXPECT_EQ(DcElem(0x00080020, "20240229").getValue(date, 0), DC_OK);
    EXPECT_EQ(date.year, 2024);
    EXPECT_EQ(date.month, 2);
    EXPECT_EQ(date.day, 29);
    // The old dotted form, as read from a file (the text constructor would cut it to the 8 characters of DA).
    EXPECT_EQ(DcElem(0x00080020, "2024.02.28", 10, UID_TS_EXPLICIT_LE, DC_VR_DA).getValue(date, 0), DC_OK);
    EXPECT_EQ(date.day, 28);
    // Month 13 fails only when read as a date, with DC_ERR_WRONG_VR. The text constructor does not
    // drop it as it drops bad numbers, which end in DC_ERR_NO_VALUE.
    EXPECT_EQ(DcElem(0x00080020, "20241301").getValue(date, 0), DC_ERR_WRONG_VR);
    EXPECT_EQ(date.day, 28); // unchanged on failure
    DcTime time;
    // The fraction is in millionths of a second, so .123 becomes 123000.
    EXPECT_EQ(DcElem(0x00080030, "235959.123").getValue(time, 0), DC_OK);
    EXPECT_EQ(time.hour, 23);
    EXPECT_EQ(time.second, 59);
    EXPECT_EQ(time.fraction, 123000);
    // Seconds missing from the text are set to 0; the 59 of the read before must not linger.
    EXPECT_EQ(DcElem(0x00080030, "07:30").getValue(time, 0), DC_OK);
    EXPECT_EQ(time.minute, 30);
    EXPECT_EQ(time.second, 0);
    EXPECT_EQ(DcElem(0x00080030, "      ").getValue(time, 0), DC_ERR_NO_VALUE);
    DcDateTime dt;
    // The zone offset is accepted but not applied: the hour stays 3.
    EXPECT_EQ(DcElem(0x0008002A, "20240102030405.5+0100").getValue(dt, 0), DC_OK);
    EXPECT_EQ(dt.year, 2024);
    EXPECT_EQ(dt.hour, 3);
    EXPECT_EQ(dt.second, 5);
    EXPECT_EQ(dt.fraction, 500000);
    DcPersonName name;
    // The components come in the order family, given, middle, prefix, suffix. The part after the
    // equals sign is another component group and must not run into the suffix.
    EXPECT_EQ(DcElem(0x00100010, "Doe^John^Q^Dr^Jr=ideo").getValue(name, 0), DC_OK);
    EXPECT_EQ(name.family, "Doe");
    EXPECT_EQ(name.given, "John");
    EXPECT_EQ(name.middle, "Q");
    EXPECT_EQ(name.prefix, "Dr");
    EXPECT_EQ(name.suffix, "Jr");
}

TEST(DcElem_Edit, AddValueAndClear)
{
    DcElem elem(0x00080008, "A");
    EXPECT_EQ(elem.addValue("B"), DC_OK);
    // A blank is added as a third value, not skipped.
    EXPECT_EQ(elem.addValue(" "), DC_OK);
    EXPECT_EQ(elem.getValueCount(), 3);
    std::string text;
    elem.getValue(text, 1);
    EXPECT_EQ(text, "B");
    elem.clearValues();
    EXPECT_EQ(elem.getValueCount(), 0);
    EXPECT_EQ(elem.addValue("C"), DC_OK);
    EXPECT_EQ(elem.getValueCount(), 1);
    DcElem rows(0x00280010, "1");
    // A refused value leaves those already there untouched.
    EXPECT_EQ(rows.addValue("x"), DC_ERR_NO_VALUE);
    EXPECT_EQ(rows.getValueCount(), 1);
}

TEST(DcElemList_Edit, AddReplacesRemoveHandsOverMoveElemCopies)
{
    DcElemList list;
    list.add(new DcElem(0x00100020, "B"));
    list.add(new DcElem(0x00080020, "20240101"));
    list.add(new DcElem(0x00100020, "C")); // replaces
    ASSERT_EQ(list.count(), 2u);
    EXPECT_EQ(list.at(0)->getTag(), 0x00080020u);
    char id[16];
    EXPECT_EQ(list.getValue(0x00100020, id, sizeof id, 0), DC_OK);
    EXPECT_STREQ(id, "C");
    EXPECT_EQ(list.getValue(0x00100010, id, sizeof id, 0), DC_ERR_ABSENT);
    EXPECT_EQ(list.getValue(0x0010, 0x0020, id, sizeof id, 0), DC_OK); // by group and element
    std::string date;
    EXPECT_EQ(list.getValue(0x0008, 0x0020, date, 0), DC_OK);
    EXPECT_EQ(date, "20240101");

    // Despite its name, moveElem copies: both lists end with 2 elements at different addresses, so
    // removing one from list later leaves backup whole.
    DcElemList backup;
    backup.moveElem(list);
    EXPECT_EQ(backup.count(), 2u);
    EXPECT_EQ(list.count(), 2u);
    EXPECT_NE(backup.getElem(0x00100020), list.getElem(0x00100020));

    DcElem* removed = list.remove(0x00100020);
    ASSERT_NE(removed, nullptr);
    delete removed;
    EXPECT_EQ(list.remove(0x00100020), nullptr);
    EXPECT_EQ(backup.count(), 2u);
}

TEST(DcElemList_Walk, RemovingTheCurrentElementWhileWalking)
{
    DcElemList list;
    for (DcTag tag : {0x00020010u, 0x00020012u, 0x00040001u, 0x00080020u, 0x00100010u})
        list.add(new DcElem(tag, "1"));
    std::vector<DcTag> seen;
    // The current element may be deleted inside the loop, so getNext must not depend on it or on a
    // plain position. With a bare index, removing (0002,0010) at 0 and going on to 1 would skip
    // (0002,0012); five tags seen proves that none is skipped.
    for (DcElem* e = list.getFirst(); e; e = list.getNext())
    {
        seen.push_back(e->getTag());
        if (e->getGroup() <= 0x0004)
            delete list.remove(e->getTag());
    }
    EXPECT_EQ(seen.size(), 5u);
    ASSERT_EQ(list.count(), 2u);
    EXPECT_EQ(list.at(0)->getTag(), 0x00080020u);
}

TEST(DcElemSq_Build, RefusesTagsThatAreNoSequence)
{
    DcElemList list;
    EXPECT_EQ(list.add(new DcElemSq(0x00100010)), DC_ERR_NOT_SEQUENCE);
    EXPECT_EQ(list.count(), 0u);
    auto* seq = new DcElemSq(0x00283010);
    seq->newItem()->add(new DcElem(0x00283003, "LINEAR"));
    // An item without elements still counts, hence 2 items below.
    seq->newItem();
    ASSERT_EQ(list.add(seq), DC_OK);
    DcElemSq* found = nullptr;
    ASSERT_EQ(list.getSeq(0x00283010, &found), DC_OK);
    EXPECT_EQ(found->getItemCount(), 2u);
    EXPECT_EQ(found->getValueCount(), 2);
    EXPECT_EQ(list.getSeq(0x00100010, &found), DC_ERR_ABSENT);
    list.add(new DcElem(0x00100010, "X"));
    EXPECT_EQ(list.getSeq(0x00100010, &found), DC_ERR_NOT_SEQUENCE);
}

TEST(DcElemList_Cursors, ResetReachesIntoItems)
{
    DcElemList list;
    auto* seq = new DcElemSq(0x00283010);
    seq->newItem()->add(new DcElem(0x00283002, "1\\2\\3", DC_VR_US));
    list.add(seq);
    DcElem* descriptor = seq->getItem(0)->getElem(0x00283002);
    std::uint32_t v = 0;
    // Two reads leave the cursor on the third value. If the reset stopped at the top level and did
    // not enter the item, the last read would give 3 instead of 1.
    descriptor->getValue(v, DC_CURSOR);
    descriptor->getValue(v, DC_CURSOR);
    list.resetValueCursors();
    descriptor->getValue(v, DC_CURSOR);
    EXPECT_EQ(v, 1u);
}

} // namespace
