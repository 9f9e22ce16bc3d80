#pragma once
// A data set: elements in tag order, owned by the list.
//
//   DcElemList list(bytes, length, UID_TS_IMPLICIT_LE);    // decode; list.getResult() tells how it went
//   list.add(new DcElem(0x00100020, "12345"));            // replaces (and deletes) an element of that tag
//   for (DcElem* e = list.getFirst(); e; e = list.getNext()) { ... }   // removing the current element is safe
//   std::vector<std::uint8_t> out(list.getFramedLength(UID_TS_EXPLICIT_LE));
//   list.frame(out.data(), out.size(), UID_TS_EXPLICIT_LE);

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/dicomkit/DcElem.h"

class DcElemSq;

class DcElemList
{
public:
    // An empty list, or the decoding of bytes in transfer syntax ts (see getResult()).
    DcElemList(const void* bytes = nullptr, std::uint64_t length = 0, DICT_UID ts = UID_TS_EXPLICIT_LE);
    virtual ~DcElemList();
    DcElemList(const DcElemList&) = delete;
    DcElemList& operator=(const DcElemList&) = delete;

    // Decodes bytes in ts and adds the elements. DC_OK, DC_WARN_TRAILING_PADDING or DC_WARN_STRAY_DELIMITER when the
    // data set is complete; an error otherwise, with the elements read before the damage kept.
    int decode(const void* bytes, std::uint64_t length, DICT_UID ts);
    // The result of the constructor's decoding (DC_OK without bytes).
    int getResult() const { return m_result; }
    // The transfer syntax given at construction (or the last decode).
    DICT_UID getTransferSyntax() const { return m_ts; }
    void setTransferSyntax(DICT_UID ts) { m_ts = ts; }

    std::size_t count() const { return m_elems.size(); }
    bool empty() const { return m_elems.empty(); }
    // The node cursor: first element (and the cursor set to it), the next one, nullptr at the end.
    DcElem* getFirst();
    DcElem* getNext();
    void resetNodeCursor() { m_cursor = 0; }
    // The element at a position (0..count()-1), nullptr beyond.
    DcElem* at(std::size_t position) const { return position < m_elems.size() ? m_elems[position] : nullptr; }

    DcElem* getElem(DcTag tag) const;
    DcElem* getElem(std::uint16_t group, std::uint16_t element) const { return getElem(DcMakeTag(group, element)); }
    // The sequence with that tag; DC_ERR_ABSENT or DC_ERR_NOT_SEQUENCE otherwise.
    int getSeq(DcTag tag, DcElemSq** sequence) const;

    // Value reads by tag, or by group and element (DC_ERR_ABSENT when there is no element); see DcElem::getValue.
    // Each form takes part only when DcElem has a getValue for the remaining arguments.
    template <typename... Args>
    auto getValue(DcTag tag, Args&&... args) const
        -> decltype(std::declval<DcElem&>().getValue(std::forward<Args>(args)...))
    {
        DcElem* elem = getElem(tag);
        return elem ? elem->getValue(std::forward<Args>(args)...) : DC_ERR_ABSENT;
    }
    template <typename... Args>
    auto getValue(std::uint16_t group, std::uint16_t element, Args&&... args) const
        -> decltype(std::declval<DcElem&>().getValue(std::forward<Args>(args)...))
    {
        return getValue(DcMakeTag(group, element), std::forward<Args>(args)...);
    }

    // Adds an element, taking ownership; an element with the same tag is deleted. A sequence built for a tag whose
    // dictionary VR is not SQ is refused (DC_ERR_NOT_SEQUENCE) and deleted. nullptr gives DC_ERR_NO_VALUE.
    int add(DcElem* elem);
    // Takes the element out of the list; the caller deletes it. nullptr when absent.
    DcElem* remove(DcTag tag);
    DcElem* remove(std::uint16_t group, std::uint16_t element) { return remove(DcMakeTag(group, element)); }
    bool remove(DcElem* elem);
    // Deletes every element.
    void clear();
    // Copies every element of source into this list (replacing same tags); the source is left as it was.
    int moveElem(const DcElemList& source);
    int moveElem(const DcElemList* source) { return source ? moveElem(*source) : DC_ERR_NO_VALUE; }

    // Resets the value cursors of every element, items of sequences included.
    void resetValueCursors();

    // Encoded length in a transfer syntax (no file meta information). For a deflated syntax, the length before
    // compression.
    std::uint64_t getFramedLength(DICT_UID ts) const;
    // Encodes the data set into buf (at most size bytes); written gets the length used.
    int frame(void* buf, std::uint64_t size, DICT_UID ts, std::uint64_t* written = nullptr) const;
    int frame(std::vector<std::uint8_t>& out, DICT_UID ts) const;
    // Encodes into a stream (file regions are copied in chunks, never loaded whole).
    int frame(std::ostream& out, DICT_UID ts) const;

    // Direct access for the kit's reader, writer and helpers: sorted by tag.
    const std::vector<DcElem*>& elements() const { return m_elems; }
    // Appends without the sorted search when the tag is above the last one (decoding).
    void append(DcElem* elem);

private:
    std::vector<DcElem*> m_elems;
    std::size_t m_cursor = 0; // index of the next element getNext() returns
    DICT_UID m_ts = UID_TS_EXPLICIT_LE;
    int m_result = DC_OK;
};
