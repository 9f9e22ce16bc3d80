#include "platform/dicomkit/DcElem.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/dicomkit/DcBytes.h"
#include "platform/dicomkit/DcDict.h"
#include "platform/dicomkit/DcElemSq.h"
#include "platform/dicomkit/DcVrInfo.h"

namespace
{

// The VR the caller gave, or the dictionary's when the caller left it open (DC_VR_IM or out of range).
int givenOrDictionaryVr(DcTag tag, int vr)
{
    return (vr == DC_VR_IM || vr <= 0 || vr > DC_VR_PU) ? DcDict::global().getVrDef(tag) : vr;
}

// A VR a value can hold: a dictionary-only one (OX, XS, XL, ...) is settled, the others stay as they are.
int resolveVr(DcTag tag, int vr, DICT_UID ts)
{
    return dcConcreteVr(givenOrDictionaryVr(tag, vr), tag, dcSyntaxOf(ts).encapsulated);
}

bool guessedVr(DcTag tag, int vr)
{
    const int candidate = givenOrDictionaryVr(tag, vr);
    return candidate == DC_VR_OX || candidate == DC_VR_XS || candidate == DC_VR_XL;
}

} // namespace

DcElem::DcElem(DcTag tag, int vr, DICT_UID ts) : m_tag(tag), m_vr(vr), m_ts(ts) {}

DcElem::DcElem(DcTag tag, const void* bytes, std::uint64_t length, DICT_UID ts, int vr)
    : m_tag(tag), m_vr(resolveVr(tag, vr, ts)), m_ts(ts), m_vrGuessed(guessedVr(tag, vr)), m_value(bytes, length)
{
    m_encapsulated = (tag == DC_TAG_PIXEL_DATA) && dcSyntaxOf(ts).encapsulated;
}

DcElem::DcElem(DcTag tag, const char* text, int vr, DICT_UID ts) : m_tag(tag), m_vr(resolveVr(tag, vr, ts)), m_ts(ts)
{
    m_result = addValuesFromText(text ? text : "");
}

DcElem::DcElem(DcTag tag, const std::string& text, int vr, DICT_UID ts) : DcElem(tag, text.c_str(), vr, ts) {}

DcElem::DcElem(DcTag tag, std::int32_t value, int vr) : m_tag(tag), m_vr(resolveVr(tag, vr, UID_TS_EXPLICIT_LE))
{
    m_result = setNumber(double(value), true);
}

DcElem::DcElem(DcTag tag, std::uint32_t value, int vr) : m_tag(tag), m_vr(resolveVr(tag, vr, UID_TS_EXPLICIT_LE))
{
    m_result = setNumber(double(value), true);
}

DcElem::DcElem(DcTag tag, long value, int vr) : m_tag(tag), m_vr(resolveVr(tag, vr, UID_TS_EXPLICIT_LE))
{
    m_result = setNumber(double(value), true);
}

DcElem::DcElem(DcTag tag, unsigned long value, int vr) : m_tag(tag), m_vr(resolveVr(tag, vr, UID_TS_EXPLICIT_LE))
{
    m_result = setNumber(double(value), true);
}

DcElem::DcElem(DcTag tag, double value, int vr) : m_tag(tag), m_vr(resolveVr(tag, vr, UID_TS_EXPLICIT_LE))
{
    m_result = setNumber(value, false);
}

DcElem::DcElem(DcTag tag, DICT_UID uid) : m_tag(tag), m_vr(DC_VR_UI)
{
    const std::string text = DcDict::global().getUid(uid);
    if (text.empty())
        m_result = DC_ERR_NO_VALUE;
    else
        m_result = addValuesFromText(text.c_str());
}

DcElem::DcElem(DcTag tag, const DcBuf& value, DICT_UID ts, int vr)
    : m_tag(tag), m_vr(resolveVr(tag, vr, ts)), m_ts(ts), m_vrGuessed(guessedVr(tag, vr)), m_value(value)
{
    m_encapsulated = (tag == DC_TAG_PIXEL_DATA) && dcSyntaxOf(ts).encapsulated;
}

DcElem::DcElem(DcTag tag, const std::string& path, std::uint64_t offset, std::uint64_t length, DICT_UID ts, int vr)
    : DcElem(tag, DcBuf(path, offset, length), ts, vr)
{
}

DcElem* DcElem::clone() const
{
    return new DcElem(*this);
}

const char* DcElem::getVrCode() const
{
    return dcVrInfo(m_vr).code;
}

int DcElem::getVm() const
{
    return DcDict::global().getVm(m_tag);
}

DcElemSq* DcElem::asSequence()
{
    return isSequence() ? static_cast<DcElemSq*>(this) : nullptr;
}

void DcElem::setTransferSyntax(DICT_UID ts)
{
    if (ts == m_ts)
        return;
    // Binary values keep their meaning: convert the bytes when the byte order changes.
    const bool fromBig = dcSyntaxOf(m_ts).bigEndian;
    const bool toBig = dcSyntaxOf(ts).bigEndian;
    const unsigned unit = dcVrInfo(m_vr).swap;
    if (fromBig != toBig && unit > 1 && !m_value.isEmpty() && m_value.isMemory())
    {
        std::vector<std::uint8_t> bytes(m_value.getData(), m_value.getData() + m_value.getLength());
        dcSwapBytes(bytes.data(), bytes.size(), unit);
        m_value = DcBuf(std::move(bytes));
        m_ts = ts;
    }
    else if (fromBig == toBig || unit <= 1 || m_value.isEmpty())
    {
        m_ts = ts;
    }
    // A file region in the other byte order keeps its syntax: the writer converts it as it copies.
    m_encapsulated = (m_tag == DC_TAG_PIXEL_DATA) && dcSyntaxOf(m_ts).encapsulated;
    if (!dcSyntaxOf(ts).encapsulated)
        m_encapsulated = false;
}

void DcElem::setValue(const DcBuf& value, DICT_UID ts)
{
    m_value = value;
    m_ts = ts;
    m_encapsulated = (m_tag == DC_TAG_PIXEL_DATA) && dcSyntaxOf(ts).encapsulated;
    m_cursor = 0;
}

void DcElem::setDecoded(DcBuf&& value, DICT_UID ts, bool encapsulated)
{
    m_value = std::move(value);
    m_ts = ts;
    m_encapsulated = encapsulated;
}

void DcElem::clearValues()
{
    m_value = DcBuf();
    m_cursor = 0;
}

int DcElem::addValue(const char* text)
{
    const bool hadValue = hasValue();
    const int before = getValueCount();
    if (!text)
        return DC_ERR_NO_VALUE;
    // One value: for multi-valued VRs the text is taken as it is, with its backslashes, as one value only when the
    // VR holds single values; otherwise each piece becomes a value.
    int result = addValuesFromText(text, hadValue);
    if (result == DC_OK && getValueCount() == before && text[0] != '\0')
        result = DC_ERR_NO_VALUE;
    return result;
}

int DcElem::getRawValue(std::vector<std::uint8_t>& bytes) const
{
    return m_value.load(bytes) ? DC_OK : DC_ERR_READ;
}
