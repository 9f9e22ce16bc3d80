#pragma once
// File meta information (group 0002) of a Part 10 file.
//
//   DcDirMetaInfo meta;
//   dirInitMetaInfo(&meta);                 // zero preamble, no UIDs, no AE titles, version 1
//   ... dirReadFile(path, &meta, &list) ...
//   dirFreeMetaInfo(&meta);                 // releases the private information bytes
//
// SOP class and transfer syntax are kept as dictionary numbers and as text: a number that is not 0 wins when the
// meta is written, so callers may set the number alone; a UID the dictionary does not know keeps number 0 and its
// text, and is written from the text.

#include <cstdint>

#include "platform/dicomkit/DcTypes.h"

class DcElemList;

struct DcDirMetaInfo
{
    unsigned char preamble[128];
    std::uint16_t version; // (0002,0001): 1 for the bytes 00 01
    DICT_UID sopClass;     // (0002,0002)
    char sopClassUid[65];
    char sopInstanceUid[65]; // (0002,0003)
    DICT_UID transferSyntax; // (0002,0010)
    char transferSyntaxUid[65];
    char implementationClassUid[65];    // (0002,0012)
    char implementationVersionName[17]; // (0002,0013)
    char srcAeTitle[17];                // (0002,0016) source
    char sendingAeTitle[17];            // (0002,0017)
    char receivingAeTitle[17];          // (0002,0018)
    char privateCreatorUid[65];         // (0002,0100)
    unsigned char* privateInfo;         // (0002,0102), owned (dirFreeMetaInfo frees it)
    std::uint32_t privateInfoLength;
};

// Empties the record (it must not own private bytes yet, or they leak: call dirFreeMetaInfo first).
void dirInitMetaInfo(DcDirMetaInfo* meta);
// Frees the private information bytes and empties the record.
void dirFreeMetaInfo(DcDirMetaInfo* meta);
// Copies a record (private bytes duplicated); the target's own bytes are freed first.
void dirCopyMetaInfo(DcDirMetaInfo* target, const DcDirMetaInfo* source);
// Sets SOP class and SOP instance from (0008,0016) and (0008,0018) of the data set when they are there.
int dirUpdateMetaInfo(DcDirMetaInfo* meta, const DcElemList* list);

// The SOP class and transfer syntax UIDs as they will be written (number first, else the text).
const char* dirMetaSopClassUid(const DcDirMetaInfo* meta, char* buf65);
const char* dirMetaTransferSyntaxUid(const DcDirMetaInfo* meta, char* buf65);
// Sets a UID field from text, number and text together.
void dirMetaSetSopClass(DcDirMetaInfo* meta, const char* uid);
void dirMetaSetTransferSyntax(DcDirMetaInfo* meta, const char* uid);

// Fills meta from the group 0002 elements of a list (missing elements leave the fields as they were). The version
// accepts 00 01 (1), 01 00 (256) and 0.
int dirMetaFromElemList(DcDirMetaInfo* meta, const DcElemList* group2);
// Builds the group 0002 elements of meta into list: (0002,0000) computed, (0002,0001) 00 01, SOP class and
// instance, transfer syntax, implementation class UID and version name (defaults when empty), source, sending and
// receiving AE titles and private information when set.
int dirMetaToElemList(const DcDirMetaInfo* meta, DcElemList* list);

// The implementation UID and version name written when the meta's own are empty.
extern const char* const kDcImplementationClassUid;
extern const char* const kDcImplementationVersionName;
