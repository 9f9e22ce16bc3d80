// Building values: text split at "\" and checked against the VR, and numbers in the VR's form.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dicomkit/DcBytes.h"
#include "platform/dicomkit/DcElem.h"
#include "platform/dicomkit/DcTextNumbers.h"
#include "platform/dicomkit/DcVrInfo.h"

namespace
{

// Reads a tag from eight hex digits, skipping parentheses, commas and blanks wherever they stand:
// "(0010,0020)" and "00100020" both give 0x00100020. The tag is written only on success.
bool parseTagText(const std::string& text, std::uint32_t& tag)
{
    std::string digits;
    for (char c : dcTrimmed(text))
    {
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
        else if (c != '(' && c != ')' && c != ',' && c != ' ')
            return false;
    }
    if (digits.size() != 8)
        return false;
    tag = std::uint32_t(std::strtoul(digits.c_str(), nullptr, 16));
    return true;
}

// The bytes of one binary value from its text; false when the text is not a valid value of the VR.
bool binaryFromText(int vr, const std::string& text, bool bigEndian, std::vector<std::uint8_t>& out)
{
    // Scratch space for the widest binary value, 8 bytes. Each case appends to out only after its
    // checks have passed, so a refused piece leaves the bytes gathered so far unchanged.
    std::uint8_t b[8];
    long long i = 0;
    double d = 0;
    switch (vr)
    {
    case DC_VR_US:
        // The range is checked before narrowing, since 65536 cast to 16 bits would be stored as 0.
        if (!dcParseInteger(text, i) || i < 0 || i > 0xFFFF)
            return false;
        dcStore16(b, std::uint16_t(i), bigEndian);
        out.insert(out.end(), b, b + 2);
        return true;
    case DC_VR_SS:
        if (!dcParseInteger(text, i) || i < -32768 || i > 32767)
            return false;
        dcStore16(b, std::uint16_t(std::int16_t(i)), bigEndian);
        out.insert(out.end(), b, b + 2);
        return true;
    case DC_VR_UL:
        if (!dcParseInteger(text, i) || i < 0 || i > 0xFFFFFFFFll)
            return false;
        dcStore32(b, std::uint32_t(i), bigEndian);
        out.insert(out.end(), b, b + 4);
        return true;
    case DC_VR_SL:
        if (!dcParseInteger(text, i) || i < INT32_MIN || i > INT32_MAX)
            return false;
        dcStore32(b, std::uint32_t(std::int32_t(i)), bigEndian);
        out.insert(out.end(), b, b + 4);
        return true;
    case DC_VR_SV:
    case DC_VR_UV:
        if (!dcParseInteger(text, i) || (vr == DC_VR_UV && i < 0))
            return false;
        dcStore64(b, std::uint64_t(i), bigEndian);
        out.insert(out.end(), b, b + 8);
        return true;
    case DC_VR_FL:
    {
        if (!dcParseReal(text, d))
            return false;
        const float f = float(d);
        std::uint32_t bits;
        // Copying the bits is the defined way to see a float as an integer; a pointer cast would
        // break the aliasing rules.
        std::memcpy(&bits, &f, 4);
        dcStore32(b, bits, bigEndian);
        out.insert(out.end(), b, b + 4);
        return true;
    }
    case DC_VR_FD:
    {
        if (!dcParseReal(text, d))
            return false;
        std::uint64_t bits;
        std::memcpy(&bits, &d, 8);
        dcStore64(b, bits, bigEndian);
        out.insert(out.end(), b, b + 8);
        return true;
    }
    case DC_VR_AT:
    {
        std::uint32_t tag = 0;
        if (!parseTagText(text, tag))
            return false;
        // A tag is two 16-bit words with the group first, each in the byte order of the syntax. In
        // little endian 0x00100020 becomes 10 00 20 00, while one 32-bit store would put the
        // element first.
        dcStore16(b, std::uint16_t(tag >> 16), bigEndian);
        dcStore16(b + 2, std::uint16_t(tag), bigEndian);
        out.insert(out.end(), b, b + 4);
        return true;
    }
    default:
        return false;
    }
}

// A text value checked against its VR and cut to the VR's length; false when it is not valid.
bool textFromText(int vr, std::string text, std::string& out)
{
    const DcVrInfo& info = dcVrInfo(vr);
    if (vr == DC_VR_IS || vr == DC_VR_DS)
    {
        // The trimmed copy serves only the check: IS and DS keep their blanks in the stored text.
        // A blank value passes, as an empty place among several values is allowed.
        const std::string t = dcTrimmed(text);
        long long i = 0;
        double d = 0;
        if (!t.empty() && !(vr == DC_VR_IS ? dcParseInteger(t, i) : dcParseReal(t, d)))
            return false;
    }
    if (vr == DC_VR_UI)
    {
        // Here the trimmed text is what gets stored. Without trimming, a padding zero byte at the
        // end of a UID would fail the character check below.
        text = dcTrimmed(text);
        for (char c : text)
        {
            if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.'))
                return false;
        }
    }
    // A maxLength of 0 means that the VR sets no limit. Text that is too long is shortened without
    // an error.
    if (info.maxLength && text.size() > info.maxLength)
        text.resize(info.maxLength);
    out = text;
    return true;
}

// The values of a text: none for an empty text, else the pieces between "\" (the whole text for a single-value VR).
std::vector<std::string> splitValues(const std::string& input, bool single)
{
    // Without this, empty input would yield one empty piece instead of no value.
    if (input.empty())
        return {};
    if (single)
        return {input};
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t slash = input.find('\\', start);
        // Empty pieces are kept, so that later values hold their positions: "A\\B" gives "A", ""
        // and "B", and a backslash at the end adds a last empty piece.
        pieces.push_back(input.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            return pieces;
        start = slash + 1;
    }
}

} // namespace

// Rebuilds the whole value in bytes and then swaps it in, starting from the old bytes when
// appending. Pieces that do not fit the VR are dropped and the others kept: for US, "1\x\3" stores
// 1 and 3 and returns DC_OK. DC_ERR_NO_VALUE means that nothing of a non-empty text was kept;
// without append the element is then left empty. The text must not be null.
int DcElem::addValuesFromText(const char* text, bool append)
{
    // A sequence holds items, never text: such a value could not be written as anything a reader can follow.
    if (m_vr == DC_VR_SQ)
        return text[0] == '\0' ? DC_OK : DC_ERR_WRONG_VR;
    const DcVrInfo& info = dcVrInfo(m_vr);
    const bool bigEndian = dcSyntaxOf(m_ts).bigEndian;
    std::vector<std::uint8_t> bytes;
    if (append && !m_value.isEmpty())
    {
        // On a failed load the function returns before m_value is touched, so the old value
        // survives.
        if (!m_value.load(bytes))
            return DC_ERR_READ;
    }
    const std::string input(text);
    bool kept = false;
    if (info.text)
    {
        // Bytes already there count as one value, however many they hold, so that the first new
        // piece gets a separator: "A" with "B\C" appended becomes "A\B\C". A refused piece is not
        // counted and leaves no stray backslash.
        std::size_t values = bytes.empty() ? 0 : 1;
        for (const std::string& piece : splitValues(input, info.singleText))
        {
            std::string value;
            if (!textFromText(m_vr, piece, value))
                continue;
            if (values++ > 0)
                bytes.push_back('\\');
            bytes.insert(bytes.end(), value.begin(), value.end());
            kept = true;
        }
    }
    else if (info.size > 0)
    {
        // Binary values have a fixed width and stand side by side with no separator. An empty
        // piece is no number and is dropped, so later values move up, unlike in the text VRs.
        for (const std::string& piece : splitValues(input, false))
        {
            if (binaryFromText(m_vr, piece, bigEndian, bytes))
                kept = true;
        }
    }
    else
    {
        // OB, OW, UN and the other byte VRs take the text's bytes.
        bytes.insert(bytes.end(), input.begin(), input.end());
        kept = !input.empty();
    }
    m_value = DcBuf(std::move(bytes));
    // The old cursor could point past the new values, so reading with DC_CURSOR starts again at
    // the first one.
    m_cursor = 0;
    return (!kept && !input.empty()) ? DC_ERR_NO_VALUE : DC_OK;
}

// Replaces the value with one number. Text VRs and fixed-size binary VRs go through
// addValuesFromText, so its range checks hold here too: 70000 for US is refused with
// DC_ERR_NO_VALUE. VRs without a fixed value size are stored directly as one word.
int DcElem::setNumber(double value, bool integral)
{
    if (m_vr == DC_VR_SQ)
        return DC_ERR_WRONG_VR;
    const DcVrInfo& info = dcVrInfo(m_vr);
    char text[64];
    if (info.text)
    {
        if (m_vr == DC_VR_DS)
        {
            // The shortest form that fits the 16 characters of DS.
            for (int precision = 15; precision >= 1; --precision)
            {
                // Fewer digits are tried until the text fits, because textFromText would simply
                // cut a longer one and could lose an exponent. For 1/3, precision 15 gives 17
                // characters and precision 14 gives 0.33333333333333, which is 16.
                std::snprintf(text, sizeof text, "%.*g", precision, value);
                if (std::strlen(text) <= 16)
                    break;
            }
        }
        else if (integral || value == std::floor(value))
            std::snprintf(text, sizeof text, "%.0f", value);
        else
            std::snprintf(text, sizeof text, "%.17g", value);
        // A fraction cannot be an IS value; 2.5 is refused here, before the old value is cleared.
        if (m_vr == DC_VR_IS && value != std::floor(value))
            return DC_ERR_NO_VALUE;
        // Emptied first, so that the number replaces the old value and is not added to it.
        m_value = DcBuf();
        return addValuesFromText(text) == DC_OK && hasValue() ? DC_OK : DC_ERR_NO_VALUE;
    }
    if (info.size == 0)
    {
        // OB, OW, OL ...: the number as one word of the VR's unit (a byte for OB and UN).
        const unsigned unit = info.swap;
        std::uint8_t b[8] = {};
        // Going through a signed integer keeps negative numbers in two's complement, so -1 becomes
        // the byte FF for a one-byte unit.
        const std::uint64_t v = std::uint64_t(std::int64_t(value));
        const bool bigEndian = dcSyntaxOf(m_ts).bigEndian;
        if (unit == 1)
            b[0] = std::uint8_t(v);
        else if (unit == 2)
            dcStore16(b, std::uint16_t(v), bigEndian);
        else if (unit == 4)
            dcStore32(b, std::uint32_t(v), bigEndian);
        else
            dcStore64(b, v, bigEndian);
        m_value = DcBuf(b, unit);
        return DC_OK;
    }
    // Seventeen significant digits are enough for a double to come back from text unchanged.
    if (m_vr == DC_VR_FL || m_vr == DC_VR_FD)
        std::snprintf(text, sizeof text, "%.17g", value);
    else if (value != std::floor(value))
        return DC_ERR_NO_VALUE;
    else
        std::snprintf(text, sizeof text, "%.0f", value);
    m_value = DcBuf();
    return addValuesFromText(text);
}
