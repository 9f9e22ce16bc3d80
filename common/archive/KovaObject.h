#pragma once
// The identity of an archive object (patient, study, series or image) with its fixed 269-byte record, the same
// in memory and on the wire:
//
//   offset 0 int32 level (1 patient, 2 study, 3 series, 4 image) | 4 Patient ID[65] | 69 Study UID[65] |
//   134 Series UID[65] | 199 SOP Instance UID[70]        (texts NUL-padded; integers little-endian)
//
//   KovaObject object(4, "P1", "1.2", "1.2.3", "1.2.3.4");
//   object.isValid();       // true
//   object.storagePath();   // "\P1\1.2\1.2.3\1.2.3.4"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace brelam::kova
{

constexpr std::size_t KovaObjectWireSize = 269;

#pragma pack(push, 1)
struct KovaObject
{
    std::int32_t level = 0;
    char patientId[65] = {};
    char studyUid[65] = {};
    char seriesUid[65] = {};
    char sopInstanceUid[70] = {};

    KovaObject() = default;
    // Null texts leave their field empty; at most 64, 64, 64 and 69 characters are kept.
    KovaObject(std::int32_t level, const char* patientId, const char* studyUid, const char* seriesUid,
               const char* sopInstanceUid);
    KovaObject(const KovaObject&) = default;
    KovaObject& operator=(const KovaObject&) = default;

    // A new zero-filled array of KovaObjectWireSize bytes holding the record; the caller frees it with delete[].
    unsigned char* serialize() const;
    // The record by value.
    std::array<unsigned char, KovaObjectWireSize> wireBytes() const;
    // Level 4 needs all four identifiers, level 3 the first three, level 2 two, level 1 the Patient ID.
    bool isValid() const;
    // "\" and the identifier for each non-empty one, each made one safe path component (for messages).
    std::string storagePath() const;
};
#pragma pack(pop)

static_assert(sizeof(KovaObject) == KovaObjectWireSize, "the record has no padding");

// The text with each of \ / : * ? " < > | replaced by "&".
std::string escapePathComponent(const std::string& text);

} // namespace brelam::kova
