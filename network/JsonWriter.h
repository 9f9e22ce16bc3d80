#pragma once
// The one JSON writer of the web-API requests: compact, ASCII-only output (\u escapes beyond ASCII). Private to
// network/. The writer refuses what it cannot encode and leaves its output unfinished: every step is checked, and
// a refusal raises kovaexception_t, so no half-written document is ever sent.

#include <string>

#include <rapidjson/encodings.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/KovaException.h"
#include "network/ElemListJson.h"

namespace brelam::kova
{

using json_writer_t = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::ASCII<>>;

inline void CheckWritten(bool written)
{
    if (!written)
        KOVA_THROW("The JSON writer refused a value");
}

inline void WriteJsonString(json_writer_t& writer, const std::string& value)
{
    const std::string utf8 = AsUtf8(value);
    CheckWritten(writer.String(utf8.c_str(), static_cast<rapidjson::SizeType>(utf8.size())));
}

inline void WriteJsonMember(json_writer_t& writer, const char* key, const std::string& value)
{
    CheckWritten(writer.Key(key));
    WriteJsonString(writer, value);
}

} // namespace brelam::kova
