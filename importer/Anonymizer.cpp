/*
 * Rewrites a data set in place through fixed tag lists and one UID map shared by the whole run.
 * AnonymizeDataSet first hashes the patient ID, then overwrites values, swaps UIDs through
 * RemapUid and MapUid, deletes elements and at last calls itself for the items of the sequences
 * that remain. Nested data thus goes through the same steps with the same map, so a reference
 * inside an item still matches the object it names. A data set should pass through once: a second
 * pass would hash the pseudonym and replace the new UIDs again.
 */
#include "importer/Anonymizer.h"

#include <array>
#include <cstring>

#include "common/Md5.h"
#include "platform/dicomkit/DcDict.h"
#include "platform/dicomkit/DcElemSq.h"

namespace brelam::kova
{

namespace
{

const char* const InstitutionText = "BRELAM";
const char* const BirthDateText = "00010101";
const char* const BlankText = "      ";

// These elements stay in the data set with only spaces as their value; those in RemovedTags vanish
// altogether.
const std::array<DcTag, 16> BlankedTags = {
    0x00080020, 0x00080023, 0x00080030, 0x00080033, 0x00080050, 0x00080081, 0x00080090, 0x00081010,
    0x00081030, 0x0008103E, 0x00100040, 0x00180010, 0x00200010, 0x00402016, 0x00402017, 0x00700084,
};

const std::array<DcTag, 24> RemappedUidTags = {
    0x00080014, 0x00080018, 0x0008010D, 0x00081155, 0x00081195, 0x00083010, 0x00089123, 0x00181002,
    0x0020000D, 0x0020000E, 0x00200052, 0x00200200, 0x00209161, 0x00209164, 0x00281199, 0x0040A124,
    0x00404023, 0x0040DB0C, 0x0040DB0D, 0x0070031A, 0x00880140, 0x30060024, 0x300600C2, 0x300A0013,
};

const std::array<DcTag, 167> RemovedTags = {
    0x00080014, 0x00080021, 0x00080022, 0x00080024, 0x00080025, 0x0008002A, 0x00080031, 0x00080032, 0x00080034,
    0x00080035, 0x00080092, 0x00080094, 0x00080096, 0x00081040, 0x00081048, 0x00081049, 0x00081050, 0x00081052,
    0x00081060, 0x00081062, 0x00081070, 0x00081080, 0x00082111, 0x00084000, 0x00100032, 0x00101000, 0x00101001,
    0x00101010, 0x00101020, 0x00101030, 0x00101040, 0x00101050, 0x00101060, 0x00101080, 0x00101081, 0x00101090,
    0x00102000, 0x00102110, 0x00102150, 0x00102152, 0x00102154, 0x00102160, 0x00102180, 0x001021A0, 0x001021B0,
    0x001021C0, 0x001021D0, 0x001021F0, 0x00102297, 0x00102298, 0x00104000, 0x00181000, 0x00181004, 0x00181005,
    0x00181007, 0x00181008, 0x00181030, 0x00181400, 0x00184000, 0x0018700A, 0x00189424, 0x0018A003, 0x00204000,
    0x00209158, 0x00284000, 0x00320012, 0x00321020, 0x00321021, 0x00321030, 0x00321032, 0x00321033, 0x00321060,
    0x00321070, 0x00324000, 0x00380004, 0x00380010, 0x00380011, 0x0038001E, 0x00380020, 0x00380021, 0x00380040,
    0x00380050, 0x00380060, 0x00380061, 0x00380300, 0x00380400, 0x00380500, 0x00384000, 0x00400001, 0x00400002,
    0x00400003, 0x00400004, 0x00400005, 0x00400006, 0x00400007, 0x0040000B, 0x00400010, 0x00400011, 0x00400012,
    0x00400241, 0x00400242, 0x00400243, 0x00400244, 0x00400245, 0x00400250, 0x00400251, 0x00400253, 0x00400254,
    0x00400275, 0x00400280, 0x00400555, 0x00401001, 0x00401004, 0x00401005, 0x00401010, 0x00401011, 0x00401101,
    0x00401102, 0x00401103, 0x00401400, 0x00402001, 0x00402008, 0x00402009, 0x00402010, 0x00402400, 0x00403001,
    0x00404025, 0x00404027, 0x00404030, 0x00404034, 0x00404035, 0x00404036, 0x00404037, 0x0040A027, 0x0040A078,
    0x0040A07A, 0x0040A07C, 0x0040A730, 0x00700086, 0x00880200, 0x00880904, 0x00880906, 0x00880910, 0x00880912,
    0x04000100, 0x04000402, 0x04000403, 0x04000404, 0x04000550, 0x04000561, 0x20300020, 0x300E0008, 0x40000010,
    0x40004000, 0x40080102, 0x4008010A, 0x4008010B, 0x4008010C, 0x40080111, 0x40080114, 0x40080115, 0x40080118,
    0x40080119, 0x4008011A, 0x40080202, 0x40080300, 0x40084000,
};

// Replaces the value of an element that is there; an absent element is never created.
void ReplaceIfPresent(DcElemList* list, DcTag tag, const std::string& text)
{
    // The bytes as they stand (the text constructor would trim a blank value away); the dictionary gives the VR.
    if (list->getElem(tag))
        list->add(new DcElem(tag, text.data(), text.size(), UID_TS_EXPLICIT_LE, DC_VR_IM));
}

std::string Md5Hex(const std::string& text)
{
    MD5 digest;
    // An ID padded with NUL bytes hashes like the bare one: "12" followed by a NUL gives the
    // digest of "12".
    digest.update(text.data(), std::strlen(text.c_str())); // up to the first NUL
    digest.finalize();
    return digest.hex_digest_string();
}

} // namespace

std::string MapUid(const std::string& uid, UidMap& uids)
{
    // operator[] adds an empty string for a UID not seen before, so an empty value means that no
    // replacement exists yet; the reference writes the new one straight into the map.
    std::string& mapped = uids[uid];
    if (mapped.empty())
        mapped = DcDict::genUid();
    return mapped;
}

void RemapUid(DcTag tag, DcElemList* list, UidMap& uids)
{
    DcElem* elem = list->getElem(tag);
    if (!elem || elem->getVr() != DC_VR_UI)
        return;
    // The whole UID is the key: two long UIDs that differ only late must not share a replacement.
    std::string uid;
    if (elem->getValue(uid, 0) != DC_OK)
        return;
    // A UI value holds at most 64 characters, so the replacement is cut to that length; the map
    // keeps the uncut text.
    std::string mapped = MapUid(uid, uids).substr(0, 64);
    list->add(new DcElem(tag, mapped, DC_VR_UI));
}

void AnonymizeDataSet(DcElemList* list, UidMap& uids)
{
    // Also ends the recursion quietly for an item that getItem returns as null.
    if (!list)
        return;
    // The whole ID: one too long to read bounded must not escape the pseudonym.
    std::string patientId;
    if (list->getValue(0x00100020, patientId, 0) == DC_OK)
    {
        // Must be computed before the ID is overwritten below: the new name and the new ID both
        // come from the old ID.
        const std::string pseudonym = Md5Hex(patientId);
        ReplaceIfPresent(list, 0x00100010, pseudonym);
        ReplaceIfPresent(list, 0x00100020, pseudonym);
    }
    else
    {
        // Without an ID there is no pseudonym; the real name must still go.
        ReplaceIfPresent(list, 0x00100010, BlankText);
    }
    ReplaceIfPresent(list, 0x00080080, InstitutionText);
    ReplaceIfPresent(list, 0x00100030, BirthDateText);
    for (DcTag tag : BlankedTags)
        ReplaceIfPresent(list, tag, BlankText);
    for (DcTag tag : RemappedUidTags)
        RemapUid(tag, list, uids);
    // remove hands the element over to the caller, so it is deleted here; deleting a null pointer
    // does nothing.
    for (DcTag tag : RemovedTags)
        delete list->remove(tag);
    // The walk comes after the removals so that deleted sequences are not visited. No element of
    // this list is added or removed during it: the nested calls change only the items' own lists.
    for (DcElem* elem : list->elements())
    {
        DcElemSq* sequence = elem->isSequence() ? elem->asSequence() : nullptr;
        if (!sequence)
            continue;
        for (std::size_t i = 0; i < sequence->getItemCount(); ++i)
            AnonymizeDataSet(sequence->getItem(i), uids);
    }
}

} // namespace brelam::kova
