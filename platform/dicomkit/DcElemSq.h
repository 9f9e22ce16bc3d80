#pragma once
// A sequence element and its items; each item is a data set of its own.
//
//   DcElemSq* seq = new DcElemSq(0x00283010);          // VOI LUT Sequence
//   DcElemSqItem* item = seq->newItem();
//   item->add(new DcElem(0x00283003, "LINEAR"));
//   list.add(seq);

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dicomkit/DcElem.h"
#include "platform/dicomkit/DcElemList.h"

class DcElemSqItem : public DcElemList
{
public:
    DcElemSqItem() = default;
    // For an item read from a file: the offset of its item tag in the file (DICOMDIR records refer to it).
    std::uint64_t getFileOffset() const { return m_fileOffset; }
    void setFileOffset(std::uint64_t offset) { m_fileOffset = offset; }

private:
    std::uint64_t m_fileOffset = 0;
};

class DcElemSq : public DcElem
{
public:
    // VR SQ (vr DC_VR_IM: from the dictionary; getResult() is DC_ERR_NOT_SEQUENCE when the dictionary gives the tag
    // a VR other than SQ or UN, and a list refuses such an element). vr DC_VR_UN keeps a sequence read from a UN
    // element of undefined length.
    explicit DcElemSq(DcTag tag, DICT_UID ts = UID_TS_EXPLICIT_LE, int vr = DC_VR_IM);
    ~DcElemSq() override;
    DcElem* clone() const override;

    bool isSequence() const override { return true; }

    std::size_t getItemCount() const { return m_items.size(); }
    // The item at index, nullptr beyond.
    DcElemSqItem* getItem(std::size_t index) const;
    // Appends a new empty item and returns it (owned by the sequence).
    DcElemSqItem* newItem();
    // Appends an item, taking ownership.
    void addItem(DcElemSqItem* item);
    // Takes an item out (the caller deletes it); nullptr when the index is beyond the items.
    DcElemSqItem* removeItem(std::size_t index);

    void resetValueCursors() override;

private:
    std::vector<std::unique_ptr<DcElemSqItem>> m_items;
};
