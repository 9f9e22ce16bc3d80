/*
 * Looks up DICOM tags and UIDs in fixed built-in tables and in rows added at run time. A tag is
 * sought in the standard table, then among the added rows, then by repeater mask, so an added row
 * cannot displace a standard tag but does win over a repeater. UIDs are numbered with the built-in
 * rows first and the added ones after them, and m_uidNumbers leads from the text back to the
 * number. m_mutex guards what is added, shared for lookups and exclusive for adding.
 */
#include "platform/dicomkit/DcDict.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/dicomkit/DcDictTables.h"
#include "platform/dicomkit/DcMessage.h"
#include "platform/dicomkit/DcVrInfo.h"

using namespace dicomkit_tables;

namespace
{

// Binary search, so kTagRows must stay sorted by ascending tag.
const DcDictTagRow* findStandard(DcTag tag)
{
    const DcDictTagRow* end = kTagRows + kTagRowCount;
    const DcDictTagRow* row =
        std::lower_bound(kTagRows, end, tag, [](const DcDictTagRow& r, DcTag t) { return r.tag < t; });
    return (row != end && row->tag == tag) ? row : nullptr;
}

// Compares only the bits in a row's mask; the first matching row wins, so the order of overlapping
// rows matters.
const DcDictRepeaterRow* findRepeater(DcTag tag)
{
    for (unsigned i = 0; i < kRepeaterRowCount; ++i)
    {
        if ((tag & kRepeaterRows[i].mask) == kRepeaterRows[i].value)
            return &kRepeaterRows[i];
    }
    return nullptr;
}

// Drops trailing spaces and NULs, such as the NUL that pads a UID to even length, but only spaces
// at the front.
std::string trimUid(const std::string& uid)
{
    std::size_t end = uid.size();
    while (end > 0 && (uid[end - 1] == ' ' || uid[end - 1] == '\0'))
        --end;
    std::size_t begin = 0;
    while (begin < end && uid[begin] == ' ')
        ++begin;
    return uid.substr(begin, end - begin);
}

} // namespace

DcDict& DcDict::global()
{
    static DcDict dict;
    return dict;
}

DcDict::DcDict()
{
    m_uidNumbers.reserve(kUidRowCount * 2);
    // Numbers start at 1, so row i has number i + 1.
    for (unsigned i = 0; i < kUidRowCount; ++i)
        m_uidNumbers.emplace(kUidRows[i].uid, int(i + 1));
}

bool DcDict::findTag(DcTag tag, int& vr, int& vm, const char** keyword) const
{
    if (const DcDictTagRow* row = findStandard(tag))
    {
        vr = row->vr;
        vm = row->vm;
        *keyword = row->keyword;
        return true;
    }
    const std::uint16_t group = DcTagGroup(tag);
    const std::uint16_t element = DcTagElement(tag);
    {
        // Needed for the added rows only; a standard tag has returned above without locking.
        std::shared_lock<std::shared_mutex> lock(m_mutex);
        if (!m_addedTags.empty())
        {
            // The exact tag, then the wildcard forms of a private tag: any block, the creator of any block, any
            // top nibble.
            DcTag candidates[4] = {tag, 0, 0, 0};
            int count = 1;
            // Odd groups are private. For (0029,1234) the candidates after the tag itself are
            // (0029,FF34) and (0029,F234), in that order; a creator such as (0029,0010) tries
            // (0029,00FF).
            if (group & 1)
            {
                if (element >= 0x1000)
                    candidates[count++] = DcMakeTag(group, std::uint16_t(0xFF00 | (element & 0xFF)));
                if (element >= 0x0010 && element <= 0x00FF)
                    candidates[count++] = DcMakeTag(group, 0x00FF);
                if (element >= 0x1000)
                    candidates[count++] = DcMakeTag(group, std::uint16_t(0xF000 | (element & 0x0FFF)));
            }
            for (int i = 0; i < count; ++i)
            {
                auto found = m_addedTags.find(candidates[i]);
                if (found != m_addedTags.end())
                {
                    vr = found->second.vr;
                    vm = found->second.vm;
                    *keyword = found->second.keyword.c_str(); // rows are never removed
                    return true;
                }
            }
        }
    }
    if (const DcDictRepeaterRow* row = findRepeater(tag))
    {
        vr = row->vr;
        vm = row->vm;
        *keyword = row->keyword;
        return true;
    }
    return false;
}

int DcDict::add(DcTag tag, int vr, int vm, const char* keyword)
{
    if (vr < DC_VR_AE || vr > DC_VR_PU || vr == DC_VR_IM)
    {
        dcMessage(1, "DcDict: ", "refused tag (%04x,%04x): VR %d", DcTagGroup(tag), DcTagElement(tag), vr);
        return DC_ERR_WRONG_VR;
    }
    int oldVr = 0, oldVm = 0;
    const char* oldKeyword = nullptr;
    // findTag takes the shared lock itself, so it must run before the exclusive lock below; one
    // thread may not hold both. A tag that only a repeater row covers may still be added, and its
    // own row then wins in findTag.
    if (findStandard(tag) || (findTag(tag, oldVr, oldVm, &oldKeyword) && !findRepeater(tag)))
    {
        // Programs register fixed lists at every start, and the standard dictionary keeps taking in their rows:
        // the result code tells a caller that cares, a message would only repeat itself at every start.
        return DC_ERR_DICT_PRESENT;
    }
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    // Another thread may have added the tag since the check above, which ran without this lock.
    if (m_addedTags.count(tag))
        return DC_ERR_DICT_PRESENT;
    if (m_addedTags.size() >= kMaxAddedTags)
    {
        dcMessage(1, "DcDict: ", "no room for tag (%04x,%04x)", DcTagGroup(tag), DcTagElement(tag));
        return DC_ERR_DICT_FULL;
    }
    TagRow row;
    row.vr = vr;
    // A negative VM becomes 0, which keeps it apart from the -1 that getVm returns for an unknown
    // tag.
    row.vm = vm < 0 ? 0 : vm;
    row.keyword = keyword ? std::string(keyword).substr(0, 60) : std::string();
    m_addedTags.emplace(tag, std::move(row));
    return DC_OK;
}

int DcDict::add(const char* uid, const char* description, DICT_UID* number, int kind)
{
    if (!uid || !*uid)
        return DC_ERR_NO_VALUE;
    const std::string text = trimUid(uid);
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    auto found = m_uidNumbers.find(text);
    if (found != m_uidNumbers.end())
    {
        // The caller gets the existing number even though the result is an error code.
        if (number)
            *number = DICT_UID(found->second);
        return DC_ERR_DICT_PRESENT;
    }
    if (m_addedUids.size() >= 65536)
        return DC_ERR_DICT_FULL;
    m_addedUids.emplace_back(text, description ? description : "");
    // getUidKind finds the kind by the UID's index in m_addedUids, so both lists must grow
    // together.
    m_addedUidKinds.push_back(kind);
    // Counted after the append: with 400 built-in rows the first added UID becomes 401, which
    // getUid turns back into index 401 - 400 - 1 = 0.
    const int assigned = int(kUidRowCount + m_addedUids.size());
    m_uidNumbers.emplace(text, assigned);
    if (number)
        *number = DICT_UID(assigned);
    return DC_OK;
}

int DcDict::getVrDef(DcTag tag) const
{
    int vr = DC_VR_UN, vm = -1;
    const char* keyword = nullptr;
    if (findTag(tag, vr, vm, &keyword))
        return vr;
    const std::uint16_t element = DcTagElement(tag);
    if (element == 0x0000)
        return DC_VR_UL; // group length
    if ((DcTagGroup(tag) & 1) && element >= 0x0010 && element <= 0x00FF)
        return DC_VR_LO; // private creator
    return DC_VR_UN;
}

int DcDict::getVm(DcTag tag) const
{
    int vr = DC_VR_UN, vm = -1;
    const char* keyword = nullptr;
    if (findTag(tag, vr, vm, &keyword))
        return vm;
    return -1;
}

bool DcDict::isKnown(DcTag tag) const
{
    int vr = DC_VR_UN, vm = -1;
    const char* keyword = nullptr;
    return findTag(tag, vr, vm, &keyword);
}

int DcDict::getKeyword(DcTag tag, char* buf, std::size_t size) const
{
    if (!buf || size == 0)
        return DC_ERR_BUFFER_TOO_SHORT;
    int vr = DC_VR_UN, vm = -1;
    const char* keyword = nullptr;
    if (findTag(tag, vr, vm, &keyword))
    {
        std::snprintf(buf, size, "%.60s", keyword);
        // Only a cut made by the buffer counts: a size of 8 turns PatientName into Patient and
        // returns the error, while a size above 60 holds all 60 characters that are kept.
        return std::strlen(keyword) >= size && size <= 60 ? DC_ERR_BUFFER_TOO_SHORT : DC_OK;
    }
    // The buffer is filled for an unknown tag too, so the string overload below can ignore the
    // result code.
    std::snprintf(buf, size, "T_%04x_%04x", DcTagGroup(tag), DcTagElement(tag));
    return DC_ERR_DICT_UNKNOWN;
}

std::string DcDict::getKeyword(DcTag tag) const
{
    char buf[64];
    getKeyword(tag, buf, sizeof buf);
    return buf;
}

std::string DcDict::getUid(DICT_UID number) const
{
    if (number >= 1 && unsigned(number) <= kUidRowCount)
        return kUidRows[number - 1].uid;
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    // For a number below 1 this wraps to a huge value, which the signed test of number on the next
    // line rules out.
    const std::size_t index = std::size_t(number) - kUidRowCount - 1;
    if (number > int(kUidRowCount) && index < m_addedUids.size())
        return m_addedUids[index].first;
    return std::string();
}

std::string DcDict::getDesc(DICT_UID number) const
{
    if (number >= 1 && unsigned(number) <= kUidRowCount)
        return kUidRows[number - 1].description;
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    const std::size_t index = std::size_t(number) - kUidRowCount - 1;
    if (number > int(kUidRowCount) && index < m_addedUids.size())
        return m_addedUids[index].second;
    return std::string();
}

int DcDict::getUidKind(DICT_UID number) const
{
    if (number >= 1 && unsigned(number) <= kUidRowCount)
        return kUidRows[number - 1].kind;
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    const std::size_t index = std::size_t(number) - kUidRowCount - 1;
    if (number > int(kUidRowCount) && index < m_addedUidKinds.size())
        return m_addedUidKinds[index];
    return 0;
}

DICT_UID DcDict::getUidNumber(const std::string& uid) const
{
    // Trimmed as in add, so a padded UID still finds its number.
    const std::string text = trimUid(uid);
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    auto found = m_uidNumbers.find(text);
    return found == m_uidNumbers.end() ? UID_UNKNOWN : DICT_UID(found->second);
}

// Numbers are given out without gaps, so those from 1 up to this one are in use at the time of the
// call.
DICT_UID DcDict::getHighestUidNumber() const
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    return DICT_UID(kUidRowCount + m_addedUids.size());
}

const char* DcDict::vrCode(int vr)
{
    if (vr < DC_VR_AE || vr > DC_VR_PU)
        return "";
    return dcVrInfo(vr).code;
}

int DcDict::vrFromCode(const char* code)
{
    // The tests stop at the first NUL, so a shorter code is not read past its end; only exactly
    // two characters pass.
    if (!code || !code[0] || !code[1] || code[2])
        return 0;
    for (int vr = DC_VR_AE; vr <= DC_VR_PU; ++vr)
    {
        if (std::strcmp(dcVrInfo(vr).code, code) == 0)
            return vr;
    }
    return 0;
}
