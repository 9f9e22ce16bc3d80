#pragma once
// One data element: tag, VR, its values (as the bytes of the value and the transfer syntax they are recorded in),
// and a value cursor.
//
//   DcElem name(0x00100010, "DOE^JOHN");              // VR from the dictionary (PN)
//   DcElem rows(0x00280010, std::uint32_t(512));      // US
//   char text[65];
//   name.getValue(text, sizeof text, 0);              // "DOE^JOHN"
//
// Text values are kept as their bytes, values separated by "\" (LT, ST, UT and UR hold one value). Binary values
// are kept in the byte order of the transfer syntax they were read in (getTransferSyntax()); the kit converts when
// it encodes. Value reads: index 0.. or DC_CURSOR (the cursor's value, then the cursor advances).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/dicomkit/DcBuf.h"
#include "platform/dicomkit/DcTypes.h"
#include "platform/dicomkit/DcValueTypes.h"

class DcElemSq;
class DcSink;

class DcElem
{
public:
    // Bytes of a value recorded in transfer syntax ts; vr DC_VR_IM takes the dictionary's VR. For Pixel Data in an
    // encapsulated syntax the bytes are the items (offset table and fragments) without the sequence delimiter.
    DcElem(DcTag tag, const void* bytes, std::uint64_t length, DICT_UID ts = UID_TS_EXPLICIT_LE, int vr = DC_VR_IM);
    // Values from a text split at "\"; each is checked and cut to what the VR allows (getResult() tells whether a
    // value was kept: DC_ERR_NO_VALUE when a non-empty text gave none).
    DcElem(DcTag tag, const char* text, int vr = DC_VR_IM, DICT_UID ts = UID_TS_EXPLICIT_LE);
    DcElem(DcTag tag, const std::string& text, int vr = DC_VR_IM, DICT_UID ts = UID_TS_EXPLICIT_LE);
    // One number in the VR's form (US, UL, SS, SL, FL, FD, IS, DS ...; a text VR gets the number's text).
    DcElem(DcTag tag, std::int32_t value, int vr = DC_VR_IM);
    DcElem(DcTag tag, std::uint32_t value, int vr = DC_VR_IM);
    DcElem(DcTag tag, long value, int vr = DC_VR_IM);
    DcElem(DcTag tag, unsigned long value, int vr = DC_VR_IM);
    DcElem(DcTag tag, double value, int vr = DC_VR_IM);
    // A UID by its dictionary number (VR UI).
    DcElem(DcTag tag, DICT_UID uid);
    // A value held by a DcBuf (memory or a file region read when the element is encoded).
    DcElem(DcTag tag, const DcBuf& value, DICT_UID ts = UID_TS_EXPLICIT_LE, int vr = DC_VR_IM);
    // A region of a file, read when the element is encoded.
    DcElem(DcTag tag, const std::string& path, std::uint64_t offset, std::uint64_t length, DICT_UID ts,
           int vr = DC_VR_IM);
    virtual ~DcElem() = default;

    DcElem(const DcElem&) = default;
    DcElem& operator=(const DcElem&) = delete;
    // A deep copy (items of sequences included; values are shared, they never change in place).
    virtual DcElem* clone() const;

    DcTag getTag() const { return m_tag; }
    std::uint16_t getGroup() const { return DcTagGroup(m_tag); }
    std::uint16_t getElement() const { return DcTagElement(m_tag); }
    int getVr() const { return m_vr; }
    // The VR's two-letter code ("PN").
    const char* getVrCode() const;
    // The dictionary's VM for the tag (0 any number, -1 unknown tag).
    int getVm() const;
    // Construction result: DC_OK, or why no value was kept.
    int getResult() const { return m_result; }

    virtual bool isSequence() const { return false; }
    DcElemSq* asSequence();

    // Values.
    int getValueCount() const;
    bool hasValue() const { return m_value.getLength() != 0; }
    // Text of one value, trimmed of leading and trailing blanks (and NULs), into buf (size bytes, NUL included);
    // buf is emptied first. DC_ERR_BUFFER_TOO_SHORT when the text does not fit. Binary VRs are rendered as text
    // (numbers in decimal, AT as GGGGEEEE, OB/OW/UN bytes as hexadecimal words separated by "\").
    int getValue(char* buf, std::size_t size, int index = 0);
    // The same without a bound ("not cut short"), or with a bound in characters.
    int getValue(std::string& text, int index = 0);
    int getValue(std::string& text, std::size_t maxChars, int index);
    // Typed reads: from binary VRs and from text VRs (IS, DS ...); the target is unchanged on failure.
    int getValue(std::int32_t& value, int index = 0);
    int getValue(std::uint32_t& value, int index = 0);
    int getValue(std::uint16_t& value, int index = 0); // also the index-th 16-bit word of OB/OW/UN bytes
    int getValue(float& value, int index = 0);
    int getValue(double& value, int index = 0);
    int getValue(DICT_UID& uid, int index = 0); // a UI value as its dictionary number (0 when unknown)
    int getValue(DcDate& date, int index = 0);
    int getValue(DcTime& time, int index = 0);
    int getValue(DcDateTime& dateTime, int index = 0);
    int getValue(DcPersonName& name, int index = 0);
    // The raw value: its bytes (file regions shared, not loaded) and the syntax they are recorded in.
    const DcBuf& getRawValue() const { return m_value; }
    // The raw value loaded into memory (a file region is read); DC_ERR_READ when it cannot be read.
    int getRawValue(std::vector<std::uint8_t>& bytes) const;

    // Appends one value given as text (checked and cut like the text constructor); DC_ERR_NO_VALUE when nothing
    // valid was given.
    int addValue(const char* text);
    int addValue(const std::string& text) { return addValue(text.c_str()); }
    void clearValues();
    // Replaces the value.
    void setValue(const DcBuf& value, DICT_UID ts);

    // The value cursor.
    void resetValueCursor() { m_cursor = 0; }
    virtual void resetValueCursors() { m_cursor = 0; }

    // The transfer syntax the value's bytes are recorded in; it decides the byte order and, for Pixel Data,
    // whether the value is encapsulated (items) or native.
    DICT_UID getTransferSyntax() const { return m_ts; }
    void setTransferSyntax(DICT_UID ts);
    bool isEncapsulated() const { return m_encapsulated; }
    // True when the VR was taken from a dictionary entry that allows more than one (OB or OW, US or SS); the writer
    // then settles Pixel Data by the data set's Bits Allocated.
    bool isVrGuessed() const { return m_vrGuessed; }

    // Own encoding: length with the element header in a syntax, and the encoding itself.
    std::uint64_t getFramedLength(DICT_UID ts = UID_TS_EXPLICIT_LE) const;
    // Encodes the element (header and value) into buf; written gets the length. DC_ERR_WRITE when it does not fit.
    int frame(void* buf, std::uint64_t size, DICT_UID ts = UID_TS_EXPLICIT_LE, std::uint64_t* written = nullptr) const;

protected:
    DcElem(DcTag tag, int vr, DICT_UID ts);
    // Reader: takes a decoded value as it is.
    friend class DcReader;
    friend class DcWriter;
    void setDecoded(DcBuf&& value, DICT_UID ts, bool encapsulated);

    DcTag m_tag = 0;
    int m_vr = DC_VR_UN;
    DICT_UID m_ts = UID_TS_EXPLICIT_LE;
    bool m_encapsulated = false;
    int m_result = DC_OK;
    int m_cursor = 0;
    bool m_vrGuessed = false; // the dictionary left the VR open (OB or OW ...): the writer settles it
    DcBuf m_value;

private:
    // Values from text (split at "\" unless the VR holds one value), checked and cut; appended to the value when
    // append is set. DC_ERR_NO_VALUE when a non-empty text gave no value.
    int addValuesFromText(const char* text, bool append = false);
    // One number in the VR's form.
    int setNumber(double value, bool integral);
    // Index of the value a read names (DC_CURSOR: the cursor's); a result when there is none.
    int resolveIndex(int& index, bool& fromCursor) const;
    // The value's bytes in memory (a file region is loaded into scratch).
    bool valueBytes(const std::uint8_t*& data, std::uint64_t& length, std::vector<std::uint8_t>& scratch) const;
    // The text of one value; byte VRs are rendered only as far as maxChars needs.
    bool textValue(int index, std::string& text, std::size_t maxChars = SIZE_MAX) const;
    int finishRead(int result, bool fromCursor);
    // One value as a number within [lowest, highest] (a whole number when integral is set).
    int readNumber(int index, double lowest, double highest, bool integral, double& value);
    // The text of one value handed to parse; the cursor is left alone unless parse succeeds.
    int parsedText(int index, const std::function<bool(const std::string&)>& parse);
};
