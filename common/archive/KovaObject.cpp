/*
 * Fills the fixed-width identity record, lays it out as wire bytes, checks it against its level
 * and renders it as a path for messages. Texts are cut to their field at construction, so
 * validity, wire bytes and path all work on the shortened texts. The byte layout is built in one
 * place, and the heap form is a copy of it.
 */
#include "common/archive/KovaObject.h"

#include <algorithm>
#include <cstring>

namespace brelam::kova
{

namespace
{

// Copying at most Width - 1 characters leaves the last byte NUL: a 70-character UID in a 65-byte
// field keeps its first 64.
template <std::size_t Width> void CopyText(char (&field)[Width], const char* text)
{
    std::memset(field, 0, Width);
    if (text)
        std::strncpy(field, text, Width - 1);
}

// The length is bounded by the width because the fields are public and can be filled without a
// closing NUL.
std::string FieldText(const char* field, std::size_t width)
{
    return std::string(field, strnlen(field, width));
}

// One path component that cannot leave its folder: the separators and reserved characters escaped, and a
// name of dots only ("." or "..") turned into ampersands.
std::string SafeComponent(const std::string& text)
{
    std::string safe = escapePathComponent(text);
    // So ".." becomes "&&", while "1.2" keeps its dot.
    if (!safe.empty() && safe.find_first_not_of('.') == std::string::npos)
        std::replace(safe.begin(), safe.end(), '.', '&');
    return safe;
}

void PutLittleEndian(std::int32_t value, unsigned char* out)
{
    // Shifting the unsigned value gives the same byte order on any host: level 4 becomes 04 00 00
    // 00.
    const auto bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(bits >> (8 * i));
}

} // namespace

KovaObject::KovaObject(std::int32_t level, const char* patient, const char* study, const char* series,
                       const char* sopInstance)
    : level(level)
{
    CopyText(patientId, patient);
    CopyText(studyUid, study);
    CopyText(seriesUid, series);
    CopyText(sopInstanceUid, sopInstance);
}

std::array<unsigned char, KovaObjectWireSize> KovaObject::wireBytes() const
{
    std::array<unsigned char, KovaObjectWireSize> bytes{};
    PutLittleEndian(level, bytes.data());
    // Each offset is the previous one plus that field's width: 4 + 65 = 69, then 134 and 199, and
    // 199 + 70 ends the record at 269.
    std::memcpy(bytes.data() + 4, patientId, sizeof patientId);
    std::memcpy(bytes.data() + 69, studyUid, sizeof studyUid);
    std::memcpy(bytes.data() + 134, seriesUid, sizeof seriesUid);
    std::memcpy(bytes.data() + 199, sopInstanceUid, sizeof sopInstanceUid);
    return bytes;
}

unsigned char* KovaObject::serialize() const
{
    auto* bytes = new unsigned char[KovaObjectWireSize];
    const auto record = wireBytes();
    std::memcpy(bytes, record.data(), KovaObjectWireSize);
    return bytes;
}

bool KovaObject::isValid() const
{
    const bool patient = patientId[0] != 0, study = studyUid[0] != 0, series = seriesUid[0] != 0,
               image = sopInstanceUid[0] != 0;
    switch (level)
    {
    case 1:
        return patient;
    case 2:
        return patient && study;
    case 3:
        return patient && study && series;
    case 4:
        return patient && study && series && image;
    default:
        return false;
    }
}

std::string KovaObject::storagePath() const
{
    std::string path;
    for (const std::string& text :
         {FieldText(patientId, sizeof patientId), FieldText(studyUid, sizeof studyUid),
          FieldText(seriesUid, sizeof seriesUid), FieldText(sopInstanceUid, sizeof sopInstanceUid)})
        if (!text.empty())
            path += "\\" + SafeComponent(text);
    return path;
}

std::string escapePathComponent(const std::string& text)
{
    std::string escaped = text;
    // strchr also matches the terminator of its list, so the second test keeps an embedded NUL
    // from becoming "&".
    for (char& c : escaped)
        if (std::strchr("\\/:*?\"<>|", c) && c != '\0')
            c = '&';
    return escaped;
}

} // namespace brelam::kova
