/*
 * Keeps a data set as a vector of owned element pointers sorted by tag, with one element per tag.
 * Lookup, insertion and removal share one binary search, so all of them rely on that order. The
 * node cursor holds the index of the next element to return, and insertion and removal shift it so
 * that a walk in progress neither repeats nor skips an element.
 */
#include "platform/dicomkit/DcElemList.h"

#include <algorithm>

#include "platform/dicomkit/DcDict.h"
#include "platform/dicomkit/DcElemSq.h"
#include "platform/dicomkit/DcReader.h"

namespace
{

// Gives the first position whose tag is not below the one asked for: the match, or the place to
// insert. Callers must still compare the tag.
std::vector<DcElem*>::const_iterator findPosition(const std::vector<DcElem*>& elems, DcTag tag)
{
    return std::lower_bound(elems.begin(), elems.end(), tag, [](const DcElem* e, DcTag t) { return e->getTag() < t; });
}

} // namespace

DcElemList::DcElemList(const void* bytes, std::uint64_t length, DICT_UID ts) : m_ts(ts)
{
    if (bytes && length)
        m_result = decode(bytes, length, ts);
}

DcElemList::~DcElemList()
{
    clear();
}

int DcElemList::decode(const void* bytes, std::uint64_t length, DICT_UID ts)
{
    m_ts = ts;
    // Elements already in the list stay, unless a decoded one has the same tag.
    m_result = DcReader::decodeBuffer(bytes, length, ts, *this);
    return m_result;
}

DcElem* DcElemList::getFirst()
{
    m_cursor = 0;
    return getNext();
}

DcElem* DcElemList::getNext()
{
    if (m_cursor >= m_elems.size())
        return nullptr;
    return m_elems[m_cursor++];
}

DcElem* DcElemList::getElem(DcTag tag) const
{
    auto it = findPosition(m_elems, tag);
    return (it != m_elems.end() && (*it)->getTag() == tag) ? *it : nullptr;
}

int DcElemList::getSeq(DcTag tag, DcElemSq** sequence) const
{
    DcElem* elem = getElem(tag);
    if (!elem)
        return DC_ERR_ABSENT;
    if (!elem->isSequence())
        return DC_ERR_NOT_SEQUENCE;
    if (sequence)
        *sequence = elem->asSequence();
    return DC_OK;
}

int DcElemList::add(DcElem* elem)
{
    if (!elem)
        return DC_ERR_NO_VALUE;
    // Ownership passed with the call, so a refused sequence is deleted here and the caller's
    // pointer is dead afterwards.
    if (elem->isSequence() && elem->getResult() == DC_ERR_NOT_SEQUENCE)
    {
        delete elem;
        return DC_ERR_NOT_SEQUENCE;
    }
    auto it = findPosition(m_elems, elem->getTag());
    const std::size_t position = std::size_t(it - m_elems.begin());
    if (it != m_elems.end() && (*it)->getTag() == elem->getTag())
    {
        // Adding an element the list already holds must not delete it, since the same pointer is
        // stored back.
        if (*it != elem)
            delete *it;
        m_elems[position] = elem;
        return DC_OK;
    }
    m_elems.insert(m_elems.begin() + std::ptrdiff_t(position), elem);
    // With the cursor at 2, an insertion at 1 moves the upcoming element to index 3, and the
    // cursor follows. An insertion at 2 leaves the cursor, so getNext() returns the new element.
    if (position < m_cursor)
        ++m_cursor;
    return DC_OK;
}

void DcElemList::append(DcElem* elem)
{
    // An equal or lower tag goes through add(), which replaces or sorts it in.
    if (m_elems.empty() || m_elems.back()->getTag() < elem->getTag())
        m_elems.push_back(elem);
    else
        add(elem);
}

DcElem* DcElemList::remove(DcTag tag)
{
    auto it = findPosition(m_elems, tag);
    if (it == m_elems.end() || (*it)->getTag() != tag)
        return nullptr;
    const std::size_t position = std::size_t(it - m_elems.begin());
    DcElem* elem = *it;
    m_elems.erase(m_elems.begin() + std::ptrdiff_t(position));
    // Keep the node cursor on the element that followed.
    if (position < m_cursor)
        --m_cursor;
    return elem;
}

bool DcElemList::remove(DcElem* elem)
{
    // Another element with the same tag does not count. After true the caller owns elem.
    if (!elem || getElem(elem->getTag()) != elem)
        return false;
    remove(elem->getTag());
    return true;
}

void DcElemList::clear()
{
    for (DcElem* elem : m_elems)
        delete elem;
    m_elems.clear();
    m_cursor = 0;
}

int DcElemList::moveElem(const DcElemList& source)
{
    if (&source == this)
        return DC_OK;
    for (const DcElem* elem : source.m_elems)
        add(elem->clone());
    return DC_OK;
}

void DcElemList::resetValueCursors()
{
    for (DcElem* elem : m_elems)
        elem->resetValueCursors();
}
