/*
 * Walks a data set recursively and streams it into a JSON writer, one member per element that is
 * not bulk data. The character set is settled at the top and again for each sequence item, and
 * passed down so that a value is decoded with the set that governs it. A refused write raises an
 * exception that unwinds the whole recursion to ElemListToJson, which logs it and returns false.
 * AsUtf8 is also what WriteJsonString runs on each text before writing it.
 */
#include "network/ElemListJson.h"

#include <cstdio>

#include "common/DicomCharset.h"
#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "network/JsonWriter.h"
#include "platform/dicomkit/DcElemList.h"
#include "platform/dicomkit/DcElemSq.h"

namespace brelam::kova
{

namespace
{

constexpr std::size_t MaxValueChars = 8191;

bool IsBulkData(int vr)
{
    return vr == DC_VR_OB || vr == DC_VR_OW || vr == DC_VR_UN || vr == DC_VR_OX || vr == DC_VR_PU;
}

// One value as UTF-8, read in the data set's character set as the database route reads it.
std::string ValueText(DcElem& element, int index, const DicomCharset& charset)
{
    std::string text;
    // An index past the last value and a failed read both give an empty text, so the caller still
    // gets one entry per position.
    if (index < element.getValueCount() && element.getValue(text, MaxValueChars, index) != DC_OK)
        text.clear();
    return charset.ToUtf8(text, DicomCharset::KindOfVr(element.getVr()));
}

void WriteDataSet(json_writer_t& writer, DcElemList& dataSet, const DicomCharset& charset)
{
    CheckWritten(writer.StartObject());
    for (DcElem* element : dataSet.elements())
    {
        if (IsBulkData(element->getVr()))
            continue;
        // Four digits, a comma, four digits and the terminating zero fill the ten characters
        // exactly.
        char key[10];
        std::snprintf(key, sizeof key, "%04x,%04x", element->getGroup(), element->getElement());
        CheckWritten(writer.Key(key));
        if (DcElemSq* sequence = element->asSequence())
        {
            CheckWritten(writer.StartArray());
            for (std::size_t i = 0; i < sequence->getItemCount(); ++i)
            {
                DcElemList& item = *sequence->getItem(i);
                WriteDataSet(writer, item, charset.ForItem(item));
            }
            CheckWritten(writer.EndArray());
            continue;
        }
        const int multiplicity = element->getVm();
        if (multiplicity >= 2)
        {
            std::string joined;
            // Runs to the dictionary's count, not the element's own: a lone 0.5 with multiplicity
            // 2 becomes 0.5 followed by the separator and an empty second value.
            for (int i = 0; i < multiplicity; ++i)
                joined += (i ? "\\\\" : "") + ValueText(*element, i, charset);
            WriteJsonString(writer, joined);
        }
        else
            WriteJsonString(writer, ValueText(*element, 0, charset));
    }
    CheckWritten(writer.EndObject());
}

// Well-formed UTF-8 as the JSON writer accepts it: shortest forms only, no surrogates, nothing above U+10FFFF.
bool IsUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();)
    {
        char32_t codePoint = 0;
        const std::size_t length = Utf8CharacterAt(text.substr(i), codePoint);
        // Zero marks a malformed sequence; stopping here also keeps the loop from standing still.
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

} // namespace

std::string AsUtf8(const std::string& text)
{
    if (IsUtf8(text))
        return text;
    std::string utf8;
    // A Latin-1 character takes at most two bytes in UTF-8 (E9 becomes C3 A9), so the text never
    // outgrows this.
    utf8.reserve(text.size() * 2);
    AppendLatin1AsUtf8(text, utf8);
    return utf8;
}

bool ElemListToJson(DcElemList* dataSet, std::string& json)
{
    try
    {
        if (!dataSet)
            return false;
        rapidjson::StringBuffer buffer;
        json_writer_t writer(buffer);
        WriteDataSet(writer, *dataSet, DicomCharset::Of(*dataSet));
        // Reached only once the document is whole, so on failure json keeps what it held before.
        json.assign(buffer.GetString(), buffer.GetSize());
        return true;
    }
    catch (...)
    {
        LogCurrentException();
        return false;
    }
}

} // namespace brelam::kova
