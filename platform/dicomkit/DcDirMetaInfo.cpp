/*
 * Fills, copies and releases DcDirMetaInfo records and converts them from and to group 0002
 * elements. Text goes through copyText, which cuts it to its fixed field, and SOP class and
 * transfer syntax go through the two setters so that number and text agree. Writing goes the other
 * way through dirMetaSopClassUid and dirMetaTransferSyntaxUid. A record must be initialised before
 * anything else, since the copy, free and fill functions pass its privateInfo pointer to free.
 */
#include "platform/dicomkit/DcDirMetaInfo.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dicomkit/DcDict.h"
#include "platform/dicomkit/DcElemList.h"

const char* const kDcImplementationClassUid = "1.3.6.1.4.1.11157";
const char* const kDcImplementationVersionName = "VOZIDIV";

namespace
{

// The size must be at least 1, since size - 1 would wrap at 0. Longer text is cut: a 65-byte field
// takes 64 characters and the closing NUL.
void copyText(char* field, std::size_t size, const std::string& text)
{
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

void readText(const DcElemList* list, DcTag tag, char* field, std::size_t size)
{
    DcElem* elem = list->getElem(tag);
    std::string text;
    if (elem && elem->getValue(text, 0) == DC_OK)
        copyText(field, size, text);
}

// Meta texts are written as they are: a UID read from a file is kept even when it breaks the UID rules.
void addText(DcElemList* list, DcTag tag, const char* text, int vr)
{
    // Passing a length selects DcElem's byte constructor, which does not go through
    // addValuesFromText as the text constructor does. Empty text adds no element.
    if (text && *text)
        list->add(new DcElem(tag, text, std::strlen(text), UID_TS_EXPLICIT_LE, vr));
}

} // namespace

void dirInitMetaInfo(DcDirMetaInfo* meta)
{
    if (!meta)
        return;
    std::memset(meta, 0, sizeof *meta);
    meta->version = 1;
    meta->sopClass = UID_UNKNOWN;
    meta->transferSyntax = UID_UNKNOWN;
    meta->privateInfo = nullptr;
}

void dirFreeMetaInfo(DcDirMetaInfo* meta)
{
    if (!meta)
        return;
    // free accepts nullptr, and the pointer is cleared afterwards, so a second call does no harm.
    std::free(meta->privateInfo);
    meta->privateInfo = nullptr;
    dirInitMetaInfo(meta);
}

void dirCopyMetaInfo(DcDirMetaInfo* target, const DcDirMetaInfo* source)
{
    if (!target || !source || target == source)
        return;
    std::free(target->privateInfo);
    std::memcpy(target, source, sizeof *target);
    // The memcpy has just copied the source's pointer; it is dropped at once, or two records would
    // free the same block. If malloc then fails, the target ends with no private bytes and length
    // 0, and the caller is not told.
    target->privateInfo = nullptr;
    target->privateInfoLength = 0;
    if (source->privateInfo && source->privateInfoLength)
    {
        target->privateInfo = static_cast<unsigned char*>(std::malloc(source->privateInfoLength));
        if (target->privateInfo)
        {
            std::memcpy(target->privateInfo, source->privateInfo, source->privateInfoLength);
            target->privateInfoLength = source->privateInfoLength;
        }
    }
}

void dirMetaSetSopClass(DcDirMetaInfo* meta, const char* uid)
{
    copyText(meta->sopClassUid, sizeof meta->sopClassUid, uid ? uid : "");
    // Looks up the stored text, after any cut, so the number describes what the field holds; a
    // null uid empties the text.
    meta->sopClass = DcDict::global().getUidNumber(meta->sopClassUid);
}

void dirMetaSetTransferSyntax(DcDirMetaInfo* meta, const char* uid)
{
    copyText(meta->transferSyntaxUid, sizeof meta->transferSyntaxUid, uid ? uid : "");
    meta->transferSyntax = DcDict::global().getUidNumber(meta->transferSyntaxUid);
}

const char* dirMetaSopClassUid(const DcDirMetaInfo* meta, char* buf65)
{
    const std::string uid = meta->sopClass != UID_UNKNOWN ? DcDict::global().getUid(meta->sopClass) : "";
    // Falls back to the record's own text when the number is UID_UNKNOWN or the dictionary has no
    // text for it. buf65 must hold 65 bytes.
    copyText(buf65, 65, uid.empty() ? std::string(meta->sopClassUid) : uid);
    return buf65;
}

const char* dirMetaTransferSyntaxUid(const DcDirMetaInfo* meta, char* buf65)
{
    const std::string uid = meta->transferSyntax != UID_UNKNOWN ? DcDict::global().getUid(meta->transferSyntax) : "";
    copyText(buf65, 65, uid.empty() ? std::string(meta->transferSyntaxUid) : uid);
    return buf65;
}

int dirUpdateMetaInfo(DcDirMetaInfo* meta, const DcElemList* list)
{
    if (!meta || !list)
        return DC_ERR_NO_VALUE;
    std::string text;
    DcElem* sopClass = list->getElem(0x00080016);
    // An empty value is skipped, so it cannot wipe a UID set earlier. The transfer syntax is left
    // alone.
    if (sopClass && sopClass->getValue(text, 0) == DC_OK && !text.empty())
        dirMetaSetSopClass(meta, text.c_str());
    DcElem* sopInstance = list->getElem(0x00080018);
    if (sopInstance && sopInstance->getValue(text, 0) == DC_OK && !text.empty())
        copyText(meta->sopInstanceUid, sizeof meta->sopInstanceUid, text);
    return DC_OK;
}

int dirMetaFromElemList(DcDirMetaInfo* meta, const DcElemList* group2)
{
    if (!meta || !group2)
        return DC_ERR_NO_VALUE;
    if (DcElem* version = group2->getElem(0x00020001))
    {
        std::uint8_t bytes[2] = {0, 0};
        if (version->getRawValue().read(0, bytes, 2))
            meta->version = std::uint16_t((bytes[0] << 8) | bytes[1]);
    }
    std::string text;
    if (DcElem* elem = group2->getElem(0x00020002); elem && elem->getValue(text, 0) == DC_OK)
        dirMetaSetSopClass(meta, text.c_str());
    readText(group2, 0x00020003, meta->sopInstanceUid, sizeof meta->sopInstanceUid);
    if (DcElem* elem = group2->getElem(0x00020010); elem && elem->getValue(text, 0) == DC_OK)
        dirMetaSetTransferSyntax(meta, text.c_str());
    readText(group2, 0x00020012, meta->implementationClassUid, sizeof meta->implementationClassUid);
    readText(group2, 0x00020013, meta->implementationVersionName, sizeof meta->implementationVersionName);
    readText(group2, 0x00020016, meta->srcAeTitle, sizeof meta->srcAeTitle);
    readText(group2, 0x00020017, meta->sendingAeTitle, sizeof meta->sendingAeTitle);
    readText(group2, 0x00020018, meta->receivingAeTitle, sizeof meta->receivingAeTitle);
    readText(group2, 0x00020100, meta->privateCreatorUid, sizeof meta->privateCreatorUid);
    if (DcElem* info = group2->getElem(0x00020102))
    {
        std::vector<std::uint8_t> bytes;
        if (info->getRawValue(bytes) == DC_OK && !bytes.empty() && bytes.size() <= 0xFFFFFFFFu)
        {
            // Uses malloc because dirFreeMetaInfo releases with free. The old block goes only once
            // the new one exists, so a failed allocation leaves the earlier bytes and length in
            // place.
            auto* copy = static_cast<unsigned char*>(std::malloc(bytes.size()));
            if (copy)
            {
                std::memcpy(copy, bytes.data(), bytes.size());
                std::free(meta->privateInfo);
                meta->privateInfo = copy;
                meta->privateInfoLength = std::uint32_t(bytes.size());
            }
        }
    }
    return DC_OK;
}

// Neither meta->version nor the preamble plays a part: the version bytes are fixed, and the
// preamble is not an element, so whoever writes the file has to take it from meta.
int dirMetaToElemList(const DcDirMetaInfo* meta, DcElemList* list)
{
    if (!meta || !list)
        return DC_ERR_NO_VALUE;
    char uid[65];
    list->add(new DcElem(0x00020000, std::uint32_t(0), DC_VR_UL)); // recomputed when written
    const std::uint8_t version[2] = {0x00, 0x01};
    list->add(new DcElem(0x00020001, version, 2, UID_TS_EXPLICIT_LE, DC_VR_OB));
    addText(list, 0x00020002, dirMetaSopClassUid(meta, uid), DC_VR_UI);
    addText(list, 0x00020003, meta->sopInstanceUid, DC_VR_UI);
    dirMetaTransferSyntaxUid(meta, uid);
    // A record with no transfer syntax at all is given explicit little endian, so (0002,0010) is
    // not left out by addText.
    if (!uid[0])
        std::strcpy(uid, DcDict::global().getUid(UID_TS_EXPLICIT_LE).c_str());
    addText(list, 0x00020010, uid, DC_VR_UI);
    addText(list, 0x00020012,
            meta->implementationClassUid[0] ? meta->implementationClassUid : kDcImplementationClassUid, DC_VR_UI);
    addText(list, 0x00020013,
            meta->implementationVersionName[0] ? meta->implementationVersionName : kDcImplementationVersionName,
            DC_VR_SH);
    addText(list, 0x00020016, meta->srcAeTitle, DC_VR_AE);
    addText(list, 0x00020017, meta->sendingAeTitle, DC_VR_AE);
    addText(list, 0x00020018, meta->receivingAeTitle, DC_VR_AE);
    addText(list, 0x00020100, meta->privateCreatorUid, DC_VR_UI);
    if (meta->privateInfo && meta->privateInfoLength)
        list->add(new DcElem(0x00020102, meta->privateInfo, meta->privateInfoLength, UID_TS_EXPLICIT_LE, DC_VR_OB));
    return DC_OK;
}
