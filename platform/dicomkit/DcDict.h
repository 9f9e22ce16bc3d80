#pragma once
// The data dictionary: VR, VM and keyword of every standard tag (and of tags added at start-up), and the UIDs the
// kit knows by number. One dictionary per process (DcDict::global()); add to it at start-up only, before threads
// read it. Lookups are thread-safe.
//
//   DcDict& dict = DcDict::global();
//   dict.getVrDef(0x00100010);                      // DC_VR_PN
//   dict.getUid(UID_TS_EXPLICIT_LE);                // "1.2.840.10008.1.2.1"
//   dict.getUidNumber("1.2.840.10008.1.2.4.90");    // UID_TS_JPEG2000_LOSSLESS
//
// Private tags may be added with wildcards: element FFxx (any private block, e.g. 2111FF10 matches 2111,1010 ...
// 2111,FF10), element 00FF (the private creator of any block: 2111,0010 ... 2111,00FF), and an element whose top
// nibble is F (any nibble there: 2111F200 matches 2111,1200 ... 2111,F200).

#include <cstddef>
#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dicomkit/DcTypes.h"

class DcDict
{
public:
    static DcDict& global();

    // Adds a tag row (VR 1-42 but not DC_VR_IM, VM 0 for any number, keyword cut to 60 characters).
    // DC_ERR_DICT_PRESENT when the tag (or its wildcard form) is already known, DC_ERR_DICT_FULL past the room.
    int add(DcTag tag, int vr, int vm, const char* keyword);
    // Adds a UID (kind DC_UID_SOP_CLASS or DC_UID_TRANSFER_SYNTAX); it gets the highest number plus one. With the
    // UID already known: DC_ERR_DICT_PRESENT, and number still gets its number.
    int add(const char* uid, const char* description, DICT_UID* number, int kind);

    // The dictionary VR of a tag (DC_VR_UN for an unknown tag). May be DC_VR_OX, DC_VR_XS or DC_VR_XL.
    int getVrDef(DcTag tag) const;
    // VM: the fixed number, 0 for any variable VM, -1 for an unknown tag.
    int getVm(DcTag tag) const;
    // Keyword into buf (at most 60 characters); an unknown tag gives "T_%04x_%04x" and DC_ERR_DICT_UNKNOWN.
    int getKeyword(DcTag tag, char* buf, std::size_t size) const;
    std::string getKeyword(DcTag tag) const;
    bool isKnown(DcTag tag) const;

    // UIDs: the text of a number (empty when unknown), its description (empty when unknown), its kind (0 unknown),
    // and the number of a text (UID_UNKNOWN when unknown; trailing blanks and NULs are ignored).
    std::string getUid(DICT_UID number) const;
    std::string getDesc(DICT_UID number) const;
    int getUidKind(DICT_UID number) const;
    DICT_UID getUidNumber(const std::string& uid) const;
    DICT_UID getHighestUidNumber() const;

    // A new UID, unique per call, at most 64 characters ("2.25." and a random 122-bit UUID as a decimal number),
    // into buf (65 bytes); thread-safe.
    static int genUid(char* buf, std::size_t size = 65);
    static std::string genUid();

    // Names of VRs: "PN" for DC_VR_PN (empty for 0 or out of range), and the number of a two-letter code (0 when
    // unknown).
    static const char* vrCode(int vr);
    static int vrFromCode(const char* code);

    // The largest number of tag rows that may be added.
    static constexpr std::size_t kMaxAddedTags = 65536;

    // Tag row of the dictionary.
    struct TagRow
    {
        int vr = DC_VR_UN;
        int vm = -1;
        std::string keyword;
    };

private:
    DcDict();
    bool findTag(DcTag tag, int& vr, int& vm, const char** keyword) const;

    mutable std::shared_mutex m_mutex;
    std::map<DcTag, TagRow> m_addedTags;                          // exact tags and wildcard forms
    std::vector<std::pair<std::string, std::string>> m_addedUids; // numbers 352..
    std::vector<int> m_addedUidKinds;
    std::unordered_map<std::string, int> m_uidNumbers; // every UID text -> number
};
