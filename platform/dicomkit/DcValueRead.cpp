// Reading values: value counts, text of one value, numbers, UIDs, dates, times and names.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/dicomkit/DcBytes.h"
#include "platform/dicomkit/DcDict.h"
#include "platform/dicomkit/DcElemSq.h"
#include "platform/dicomkit/DcTextNumbers.h"
#include "platform/dicomkit/DcVrInfo.h"

namespace
{

// n decimal digits at p into value.
bool digits(const std::string& s, std::size_t pos, std::size_t n, int& value)
{
    // Too few characters left is a plain failure, and value keeps its old content, so callers can
    // test optional parts with it.
    if (pos + n > s.size())
        return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i)
    {
        if (!std::isdigit(static_cast<unsigned char>(s[i])))
            return false;
        v = v * 10 + (s[i] - '0');
    }
    value = v;
    return true;
}

// The fraction after a '.', as microseconds.
bool fraction(const std::string& s, std::size_t pos, int& micro)
{
    // Digits count from the left: "5" gives 500000 and "1234567" gives 123456, because digits
    // after the sixth are passed over without rounding. A point with no digit after it fails.
    int value = 0, count = 0;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])))
    {
        if (count < 6)
        {
            value = value * 10 + (s[pos] - '0');
            ++count;
        }
        ++pos;
    }
    if (count == 0)
        return false;
    while (count++ < 6)
        value *= 10;
    micro = value;
    return true;
}

bool parseDate(std::string s, DcDate& date)
{
    // Both separators must be the same character: "2024.01.05" becomes "20240105", while
    // "2024.01-05" keeps its ten characters and fails the length test below.
    if (s.size() == 10 && (s[4] == '.' || s[4] == '-') && s[7] == s[4])
        s = s.substr(0, 4) + s.substr(5, 2) + s.substr(8, 2); // ACR-NEMA form
    // The fields go into a local record first, so a value that fails halfway leaves the caller's
    // date as it was.
    DcDate d;
    if (s.size() != 8 || !digits(s, 0, 4, d.year) || !digits(s, 4, 2, d.month) || !digits(s, 6, 2, d.day))
        return false;
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31)
        return false;
    date = d;
    return true;
}

// HH[MM[SS[.F]]] from position pos of s (colons between the parts are accepted).
bool parseTimeAt(const std::string& s, std::size_t pos, DcTime& time)
{
    // Parts that are absent stay 0: "0930" gives hour 9, minute 30, second 0. The caller's record
    // is assigned only at the end, after all checks.
    DcTime t;
    if (!digits(s, pos, 2, t.hour))
        return false;
    pos += 2;
    if (pos < s.size() && s[pos] == ':')
        ++pos;
    // Minutes are optional, so a failed digits call is no error yet. The position then stays where
    // it is and the end check below rejects what was left over, as in "09x".
    if (pos < s.size() && digits(s, pos, 2, t.minute))
    {
        pos += 2;
        if (pos < s.size() && s[pos] == ':')
            ++pos;
        if (pos < s.size() && digits(s, pos, 2, t.second))
        {
            pos += 2;
            if (pos < s.size() && s[pos] == '.')
            {
                if (!fraction(s, pos + 1, t.fraction))
                    return false;
                // fraction does not report how far it read, so the point and its digits are
                // skipped here again. Without this the end check would refuse every time with a
                // fraction.
                ++pos;
                while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])))
                    ++pos;
            }
        }
    }
    // A sign may follow because a zone offset can end the text. The offset itself is neither
    // checked nor applied.
    if (pos != s.size() && s[pos] != '+' && s[pos] != '-')
        return false;
    if (t.hour > 24 || t.minute > 59 || t.second > 60)
        return false;
    time = t;
    return true;
}

// The shortest text (from fewest to most digits) that reads back as the same value: 0.1, not 0.10000000000000001.
template <typename Narrow>
void shortestReal(char* buf, std::size_t size, double value, int fewest, int most, Narrow narrow)
{
    // Digits are added until the text converts back to the same value. NaN equals nothing, itself
    // included, so it needs its own exit. If no pass matches, the text with the most digits stays
    // in buf.
    for (int digits = fewest; digits <= most; ++digits)
    {
        std::snprintf(buf, size, "%.*g", digits, value);
        if (narrow(std::strtod(buf, nullptr)) == value || std::isnan(value))
            return;
    }
}

} // namespace

// Gives access to the whole value. A value in memory is returned as a pointer into the element's
// own buffer and scratch stays unused; otherwise the bytes are loaded into scratch, so data is
// valid only while scratch lives and is not resized.
bool DcElem::valueBytes(const std::uint8_t*& data, std::uint64_t& length, std::vector<std::uint8_t>& scratch) const
{
    length = m_value.getLength();
    if (m_value.isMemory())
    {
        data = m_value.getData();
        return true;
    }
    if (!m_value.load(scratch))
        return false;
    data = scratch.data();
    return true;
}

// Counts values without converting them: items for a sequence, separators plus one for text
// ("A\B\" has 3, the last one empty), whole units for binary numbers (7 bytes of US make 3). A
// byte VR counts as one value however long it is. Counting text may load the value from its
// storage.
int DcElem::getValueCount() const
{
    if (isSequence())
        return int(static_cast<const DcElemSq*>(this)->getItemCount());
    const DcVrInfo& info = dcVrInfo(m_vr);
    const std::uint64_t length = m_value.getLength();
    if (length == 0)
        return 0;
    if (info.text)
    {
        if (info.singleText)
            return 1;
        std::vector<std::uint8_t> scratch;
        const std::uint8_t* data = nullptr;
        std::uint64_t n = 0;
        if (!valueBytes(data, n, scratch))
            return 0;
        return int(1 + std::count(data, data + n, std::uint8_t('\\')));
    }
    if (info.size > 0)
        return int(length / info.size);
    return 1;
}

// Turns the caller's index into a real one and checks it before a read. DC_CURSOR is replaced by
// the element's running position, and fromCursor tells finishRead whether to advance that position
// afterwards.
int DcElem::resolveIndex(int& index, bool& fromCursor) const
{
    fromCursor = (index == DC_CURSOR);
    if (fromCursor)
        index = m_cursor;
    if (index < 0)
        return DC_ERR_BAD_INDEX;
    // On an empty element an explicit index 0 reports that there is no value, while a cursor read
    // reports the end, so a loop over the cursor ends the same way for empty and filled elements.
    if (m_value.getLength() == 0 && !isSequence())
        return index == 0 && !fromCursor ? DC_ERR_NO_VALUE : DC_ERR_NO_MORE_VALUES;
    if (index >= getValueCount())
        return DC_ERR_NO_MORE_VALUES;
    return DC_OK;
}

// The cursor moves only after a successful cursor read. A failed one can be repeated with another
// type or a larger buffer and meets the same value.
int DcElem::finishRead(int result, bool fromCursor)
{
    if (result == DC_OK && fromCursor)
        ++m_cursor;
    return result;
}

// Renders one value as text. The index must already have passed resolveIndex, since the binary
// branch computes an address from it unchecked. maxChars limits only the rendering of byte VRs;
// other values come back whole, and the caller compares their length.
bool DcElem::textValue(int index, std::string& text, std::size_t maxChars) const
{
    const DcVrInfo& info = dcVrInfo(m_vr);
    std::vector<std::uint8_t> scratch;
    const std::uint8_t* data = nullptr;
    std::uint64_t length = 0;
    if (!info.text && info.size == 0)
    {
        // Byte VRs as hexadecimal words: only as many bytes as the bound can show (pixel data may be large and
        // on disk), and one word more, so that a longer value is seen to be longer.
        const std::uint64_t unit = info.swap;
        // A word takes unit * 2 digits and a separator. With OW and maxChars 11 this gives 11 / 5
        // + 2 = 4 words, so 8 bytes are read and 19 characters result. Comparing words with length
        // / unit avoids a product that could overflow for an unbounded request.
        const std::uint64_t words = maxChars / (unit * 2 + 1) + 2;
        length = m_value.getLength();
        if (words < length / unit)
            length = words * unit;
        try
        {
            scratch.resize(std::size_t(length));
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
        if (!m_value.read(0, scratch.data(), length))
            return false;
        data = scratch.data();
    }
    else if (!valueBytes(data, length, scratch))
        return false;
    const char* p = reinterpret_cast<const char*>(data);
    if (info.text)
    {
        if (info.singleText)
        {
            // The index plays no part here: backslashes belong to the text, and getValueCount
            // reports one value for such VRs.
            text = dcTrimmed(p, std::size_t(length));
            return true;
        }
        std::size_t start = 0;
        // Each pass moves start behind one more backslash. For "A\B\C" and index 2 it goes 0, 2,
        // 4, and the value then runs to the next backslash or to the end.
        for (int i = 0; i < index; ++i)
        {
            const void* slash = std::memchr(p + start, '\\', std::size_t(length) - start);
            if (!slash)
                return false;
            start = std::size_t(static_cast<const char*>(slash) - p) + 1;
        }
        const void* slash = std::memchr(p + start, '\\', std::size_t(length) - start);
        const std::size_t end = slash ? std::size_t(static_cast<const char*>(slash) - p) : std::size_t(length);
        text = dcTrimmed(p + start, end - start);
        return true;
    }
    // Binary values are kept in the byte order of the element's own transfer syntax, so each load
    // below has to be told which one that is.
    const bool big = dcSyntaxOf(m_ts).bigEndian;
    char buf[64];
    if (info.size > 0)
    {
        const std::uint8_t* v = data + std::size_t(index) * info.size;
        switch (m_vr)
        {
        case DC_VR_US:
            std::snprintf(buf, sizeof buf, "%u", unsigned(dcLoad16(v, big)));
            break;
        case DC_VR_SS:
            std::snprintf(buf, sizeof buf, "%d", int(std::int16_t(dcLoad16(v, big))));
            break;
        case DC_VR_UL:
            std::snprintf(buf, sizeof buf, "%u", unsigned(dcLoad32(v, big)));
            break;
        case DC_VR_SL:
            std::snprintf(buf, sizeof buf, "%d", int(std::int32_t(dcLoad32(v, big))));
            break;
        case DC_VR_UV:
            std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(dcLoad64(v, big)));
            break;
        case DC_VR_SV:
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(dcLoad64(v, big)));
            break;
        case DC_VR_FL:
        {
            const std::uint32_t bits = dcLoad32(v, big);
            float f;
            std::memcpy(&f, &bits, 4);
            // The comparison narrows to float first. The float nearest 0.1 is 0.10000000149... as
            // a double, so "0.1" would never match it unnarrowed and the result would be
            // "0.100000001".
            shortestReal(buf, sizeof buf, double(f), 7, 9, [](double d) { return double(float(d)); });
            break;
        }
        case DC_VR_FD:
        {
            const std::uint64_t bits = dcLoad64(v, big);
            double d;
            std::memcpy(&d, &bits, 8);
            shortestReal(buf, sizeof buf, d, 15, 17, [](double x) { return x; });
            break;
        }
        case DC_VR_AT:
            // A tag is two 16-bit numbers, each in the value's byte order, so it is loaded in
            // halves. One 32-bit load would exchange group and element in little endian.
            std::snprintf(buf, sizeof buf, "%04X%04X", unsigned(dcLoad16(v, big)), unsigned(dcLoad16(v + 2, big)));
            break;
        // XS has a value size but no case of its own, so it ends here and the read fails.
        default:
            return false;
        }
        text = buf;
        return true;
    }
    // Byte VRs: hexadecimal words of the VR's unit, separated by "\".
    const unsigned unit = info.swap;
    text.clear();
    text.reserve(std::size_t(length) * 3);
    // A trailing piece shorter than one word is left out. The little-endian OW bytes 01 02 03 04
    // give "0201\0403".
    for (std::uint64_t i = 0; i + unit <= length; i += unit)
    {
        if (i)
            text += '\\';
        std::uint64_t word = unit == 1   ? data[i]
                             : unit == 2 ? dcLoad16(data + i, big)
                             : unit == 4 ? dcLoad32(data + i, big)
                                         : dcLoad64(data + i, big);
        std::snprintf(buf, sizeof buf, "%0*llx", int(unit * 2), static_cast<unsigned long long>(word));
        text += buf;
    }
    return true;
}

// One byte of size is kept for the terminator, so the text and its zero fit whenever the inner
// call succeeds. On failure that call clears the text, and buf becomes an empty string.
int DcElem::getValue(char* buf, std::size_t size, int index)
{
    if (!buf || size == 0)
        return DC_ERR_BUFFER_TOO_SHORT;
    std::string text;
    const int result = getValue(text, size - 1, index);
    std::memcpy(buf, text.c_str(), text.size() + 1); // empty on failure
    return result;
}

int DcElem::getValue(std::string& text, int index)
{
    return getValue(text, SIZE_MAX - 1, index); // unbounded (the bounded form asks textValue for one more)
}

// A value longer than maxChars is refused, not cut. Asking textValue for one character more makes
// a byte value that was only partly rendered still exceed the limit and be noticed.
int DcElem::getValue(std::string& text, std::size_t maxChars, int index)
{
    bool fromCursor = false;
    int result = resolveIndex(index, fromCursor);
    if (result == DC_OK && isSequence())
        result = DC_ERR_WRONG_VR;
    std::string value;
    if (result == DC_OK && !textValue(index, value, maxChars + 1))
        result = DC_ERR_READ;
    if (result == DC_OK && value.size() > maxChars)
        result = DC_ERR_BUFFER_TOO_SHORT;
    text = result == DC_OK ? value : std::string();
    return finishRead(result, fromCursor);
}

namespace
{

// One value as a double and whether it is an integer, from any numeric VR (text or binary).
int numberOf(int vr, const std::string& text, double& value)
{
    // Text VRs try an integer first and then a real number, so a value with a fraction in an
    // integer VR can still be read as a double. DS goes straight to the real form.
    const DcVrInfo& info = dcVrInfo(vr);
    if (info.text)
    {
        long long i = 0;
        if (vr != DC_VR_DS && dcParseInteger(text, i))
        {
            value = double(i);
            return DC_OK;
        }
        double d = 0;
        if (dcParseReal(text, d))
        {
            value = d;
            return DC_OK;
        }
        return DC_ERR_WRONG_VR;
    }
    // The text of an AT value is eight hexadecimal digits: "00100020" would pass for the decimal
    // number 100020.
    if (info.size == 0 || vr == DC_VR_AT)
        return DC_ERR_WRONG_VR;
    double d = 0;
    if (!dcParseReal(text, d))
        return DC_ERR_WRONG_VR;
    value = d;
    return DC_OK;
}

} // namespace

// Common path of the numeric reads: resolve the index, render the value as text, parse it, then
// check it against the limits, which are inclusive. The cursor advances only when all steps
// succeed, and value is written only then. A value that cannot be rendered is also reported as
// DC_ERR_WRONG_VR.
int DcElem::readNumber(int index, double lowest, double highest, bool integral, double& value)
{
    bool fromCursor = false;
    int result = resolveIndex(index, fromCursor);
    std::string text;
    double d = 0;
    const DcVrInfo& info = dcVrInfo(m_vr);
    // Byte VRs hold no numbers (and may be large): refused before any rendering.
    if (result == DC_OK && (isSequence() || (!info.text && info.size == 0) || !textValue(index, text)))
        result = DC_ERR_WRONG_VR;
    if (result == DC_OK)
        result = numberOf(m_vr, text, d);
    // With integral set, "3.0" passes and "3.5" is refused rather than rounded.
    if (result == DC_OK && ((integral && d != std::floor(d)) || d < lowest || d > highest))
        result = DC_ERR_WRONG_VR;
    if (result == DC_OK)
        value = d;
    return finishRead(result, fromCursor);
}

int DcElem::getValue(std::int32_t& value, int index)
{
    double d = 0;
    const int result = readNumber(index, INT32_MIN, INT32_MAX, true, d);
    // The range check in readNumber has to come before this cast, because converting a double
    // outside the target's range is undefined.
    if (result == DC_OK)
        value = std::int32_t(d);
    return result;
}

int DcElem::getValue(std::uint32_t& value, int index)
{
    double d = 0;
    const int result = readNumber(index, 0, 4294967295.0, true, d);
    if (result == DC_OK)
        value = std::uint32_t(d);
    return result;
}

int DcElem::getValue(std::uint16_t& value, int index)
{
    const DcVrInfo& info = dcVrInfo(m_vr);
    if (info.text || info.size > 0)
    {
        std::uint32_t wide = 0;
        // The inner read already advances the cursor on success. When its result then proves too
        // large, as 70000 does, the cursor is put back so that the same value can be read again as
        // a wider type.
        const int saved = m_cursor;
        int result = getValue(wide, index);
        if (result == DC_OK && wide > 0xFFFF)
        {
            m_cursor = saved;
            result = DC_ERR_WRONG_VR;
        }
        if (result == DC_OK)
            value = std::uint16_t(wide);
        return result;
    }
    // Byte VRs: the index-th 16-bit word of the value.
    bool fromCursor = (index == DC_CURSOR);
    // resolveIndex cannot serve here: getValueCount gives 1 for byte VRs, while this index counts
    // 16-bit words. The cursor counts words as well in this branch.
    if (fromCursor)
        index = m_cursor;
    if (index < 0)
        return DC_ERR_BAD_INDEX;
    if (isSequence())
        return DC_ERR_WRONG_VR;
    // Widened before the multiplication so that a large index cannot overflow. Index 3 covers
    // bytes 6 and 7, and a last odd byte is never returned: 5 bytes hold the words 0 and 1.
    const std::uint64_t offset = std::uint64_t(index) * 2;
    if (m_value.getLength() == 0)
        return DC_ERR_NO_VALUE;
    std::uint8_t b[2];
    if (offset + 2 > m_value.getLength())
        return DC_ERR_NO_MORE_VALUES;
    // Only the two bytes needed are read, so stepping through a large value does not load it
    // whole.
    if (!m_value.read(offset, b, 2))
        return DC_ERR_READ;
    value = dcLoad16(b, dcSyntaxOf(m_ts).bigEndian);
    return finishRead(DC_OK, fromCursor);
}

int DcElem::getValue(double& value, int index)
{
    // Infinite limits switch the range check off.
    return readNumber(index, -HUGE_VAL, HUGE_VAL, false, value);
}

int DcElem::getValue(float& value, int index)
{
    double d = 0;
    const int result = getValue(d, index);
    if (result == DC_OK)
        value = float(d);
    return result;
}

int DcElem::getValue(DICT_UID& uid, int index)
{
    std::string text;
    const int result = getValue(text, index);
    // The read counts as successful whatever number the dictionary returns for the text, and a
    // cursor read has then moved on.
    if (result == DC_OK)
        uid = DcDict::global().getUidNumber(text);
    return result;
}

// Shared by the date and time reads. The text read may already have advanced the cursor, so the
// old position is restored when the value is empty or parse refuses it. An empty value between
// separators, as at index 1 of "A\\B", gives DC_ERR_NO_VALUE.
int DcElem::parsedText(int index, const std::function<bool(const std::string&)>& parse)
{
    std::string text;
    const int saved = m_cursor;
    int result = getValue(text, index);
    if (result == DC_OK && text.empty())
        result = DC_ERR_NO_VALUE;
    if (result == DC_OK && !parse(text))
        result = DC_ERR_WRONG_VR;
    if (result != DC_OK)
        m_cursor = saved;
    return result;
}

namespace
{

// YYYY[MM[DD[HH[MM[SS[.F]]]]]][&ZZXX]
bool parseDateTime(const std::string& text, DcDateTime& dateTime)
{
    // The search starts behind the four year digits. "20240105103000.5+0100" is split before the
    // sign, and the offset is dropped without shifting the time.
    const std::size_t zone = text.find_first_of("+-", 4);
    const std::string body = text.substr(0, zone);
    DcDateTime dt;
    // A length of 5 or 7 would leave half a month or half a day.
    bool ok = digits(body, 0, 4, dt.year) && body.size() != 5 && body.size() != 7;
    // Missing parts take their lowest value: "2024" becomes 1 January 2024, 00:00:00.
    dt.month = dt.day = 1;
    if (ok && body.size() >= 6)
        ok = digits(body, 4, 2, dt.month);
    if (ok && body.size() >= 8)
        ok = digits(body, 6, 2, dt.day);
    if (ok && body.size() > 8)
    {
        DcTime t;
        ok = parseTimeAt(body, 8, t);
        dt.hour = t.hour;
        dt.minute = t.minute;
        dt.second = t.second;
        dt.fraction = t.fraction;
    }
    if (!ok || dt.month < 1 || dt.month > 12 || dt.day < 1 || dt.day > 31)
        return false;
    dateTime = dt;
    return true;
}

} // namespace

int DcElem::getValue(DcDate& date, int index)
{
    // A DT value is parsed in full and only its date part is handed over, so a faulty time makes
    // the date read fail too.
    const bool dateTimeVr = m_vr == DC_VR_DT;
    return parsedText(index,
                      [&](const std::string& text)
                      {
                          DcDateTime dt;
                          if (!dateTimeVr)
                              return parseDate(text, date);
                          if (!parseDateTime(text, dt))
                              return false;
                          date.year = dt.year;
                          date.month = dt.month;
                          date.day = dt.day;
                          return true;
                      });
}

int DcElem::getValue(DcTime& time, int index)
{
    return parsedText(index, [&](const std::string& text) { return parseTimeAt(text, 0, time); });
}

int DcElem::getValue(DcDateTime& dateTime, int index)
{
    return parsedText(index, [&](const std::string& text) { return parseDateTime(text, dateTime); });
}

// Any text VR is accepted, not just PN. The VR is checked after the text read, so the cursor has
// to be restored when a binary value is refused. Unlike the date reads, an empty value among
// several succeeds and gives empty components.
int DcElem::getValue(DcPersonName& name, int index)
{
    std::string text;
    const int saved = m_cursor;
    int result = getValue(text, index);
    if (result == DC_OK && m_vr != DC_VR_PN && !dcVrInfo(m_vr).text)
        result = DC_ERR_WRONG_VR;
    if (result != DC_OK)
    {
        m_cursor = saved;
        return result;
    }
    dcSplitPersonName(text, name);
    return DC_OK;
}

// Only the part before the first "=" is used. "A^B^^D" gives family A, given B, an empty middle,
// prefix D and an empty suffix; whatever follows a fifth caret is dropped.
void dcSplitPersonName(const std::string& value, DcPersonName& name, std::size_t maxBytes)
{
    const std::string group = value.substr(0, value.find('='));
    std::string parts[5];
    std::size_t start = 0;
    for (int i = 0; i < 5; ++i)
    {
        const std::size_t caret = group.find('^', start);
        parts[i] = dcTrimmed(group.c_str() + start, (caret == std::string::npos ? group.size() : caret) - start)
                       .substr(0, maxBytes);
        if (caret == std::string::npos)
            break;
        start = caret + 1;
    }
    name.family = parts[0];
    name.given = parts[1];
    name.middle = parts[2];
    name.prefix = parts[3];
    name.suffix = parts[4];
}
