/*
 * Builds, copies and edits a sequence whose items are data sets owned through unique_ptr. Cloning
 * and cursor resets recurse through the items' own lists into nested sequences.
 */
#include "platform/dicomkit/DcElemSq.h"

#include "platform/dicomkit/DcDict.h"

DcElemSq::DcElemSq(DcTag tag, DICT_UID ts, int vr) : DcElem(tag, DC_VR_SQ, ts)
{
    if (vr == DC_VR_UN)
        m_vr = DC_VR_UN;
    else if (vr == DC_VR_IM)
    {
        const int dictVr = DcDict::global().getVrDef(tag);
        // The mismatch is only recorded here; DcElemList::add() later refuses the element because
        // of it.
        if (dictVr != DC_VR_SQ && dictVr != DC_VR_UN)
            m_result = DC_ERR_NOT_SEQUENCE;
    }
}

DcElemSq::~DcElemSq() = default;

DcElem* DcElemSq::clone() const
{
    // Passing SQ or UN rather than DC_VR_IM skips the dictionary check, so the original's result
    // is copied instead.
    auto* copy = new DcElemSq(m_tag, m_ts, m_vr == DC_VR_UN ? DC_VR_UN : DC_VR_SQ);
    copy->m_result = m_result;
    for (const auto& item : m_items)
    {
        DcElemSqItem* itemCopy = copy->newItem();
        // newItem() gave the sequence's syntax, but an item may carry its own.
        itemCopy->setTransferSyntax(item->getTransferSyntax());
        itemCopy->moveElem(*item);
    }
    return copy;
}

DcElemSqItem* DcElemSq::getItem(std::size_t index) const
{
    return index < m_items.size() ? m_items[index].get() : nullptr;
}

DcElemSqItem* DcElemSq::newItem()
{
    m_items.push_back(std::make_unique<DcElemSqItem>());
    m_items.back()->setTransferSyntax(m_ts);
    return m_items.back().get();
}

void DcElemSq::addItem(DcElemSqItem* item)
{
    if (item)
        m_items.emplace_back(item);
}

DcElemSqItem* DcElemSq::removeItem(std::size_t index)
{
    if (index >= m_items.size())
        return nullptr;
    // Releasing first keeps erase() from deleting the item handed to the caller.
    DcElemSqItem* item = m_items[index].release();
    m_items.erase(m_items.begin() + std::ptrdiff_t(index));
    return item;
}

void DcElemSq::resetValueCursors()
{
    m_cursor = 0;
    for (auto& item : m_items)
        item->resetValueCursors();
}
