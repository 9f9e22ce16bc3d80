#pragma once
// The encoder: writes elements in a transfer syntax. Sequences and items are written with undefined length,
// encapsulated pixel data with its items and one sequence delimiter, values padded to even length, binary values in
// the syntax's byte order, group lengths (gggg,0000) recomputed, and stray item or delimiter elements (group FFFE)
// left out. A short-length VR whose value no longer fits 16 bits is written as UN.

#include <cstdint>

#include "platform/dicomkit/DcElemList.h"
#include "platform/dicomkit/DcSink.h"

class DcWriter
{
public:
    // ts must not be deflated (the caller deflates the explicit little endian encoding).
    DcWriter(DcSink& sink, DICT_UID ts);

    // Writes the elements of a list; with skipMetaGroups, groups 0000 and 0002 are left out at this level (they
    // never belong in a file's data set).
    int writeList(const DcElemList& list, bool skipMetaGroups = false);
    int writeElement(const DcElem& elem);

    static std::uint64_t listLength(const DcElemList& list, DICT_UID ts, bool skipMetaGroups = false);

    // Encodes a data set in any syntax the kit writes: a deflated one is encoded in explicit VR little endian,
    // compressed and padded to even length.
    static int encodeDataSet(const DcElemList& list, DICT_UID ts, DcSink& sink, bool skipMetaGroups = false);
    static std::uint64_t elementLength(const DcElem& elem, DICT_UID ts);

private:
    static std::uint64_t listLength(const DcElemList& list, const DcSyntax& syntax, bool skipMetaGroups);
    static std::uint64_t elementLength(const DcElem& elem, const DcSyntax& syntax);
    static std::uint64_t groupLength(const DcElemList& list, std::size_t first, const DcSyntax& syntax);
    int writeElementAt(const DcElemList* list, std::size_t position, const DcElem& elem);
    bool writeHeader(DcTag tag, int vr, std::uint32_t length);
    bool writeTag(DcTag tag, std::uint32_t length);
    int writeValue(const DcElem& elem, int vr, bool pad);

    DcSink& m_sink;
    DcSyntax m_syntax;
    bool m_known;
};
