/*
 * Keeps the queued paths in a std::list behind one recursive mutex, which each operation locks for
 * itself. Both pops go through Pop and differ only in the lambda that takes the element off one
 * end. Callers on several threads need no lock of their own, but an answer from empty or size may
 * be out of date once it is returned.
 */
#include "importer/LockableStringList.h"

#include <algorithm>

#include <boost/thread/lock_types.hpp>

namespace brelam::kova
{

using Lock = boost::unique_lock<boost::recursive_mutex>;

bool lockablestringlist_t::empty()
{
    Lock lock(m_mutex);
    return m_items.empty();
}

std::size_t lockablestringlist_t::size()
{
    Lock lock(m_mutex);
    return m_items.size();
}

void lockablestringlist_t::clear()
{
    Lock lock(m_mutex);
    m_items.clear();
}

void lockablestringlist_t::push_back(const std::string& value)
{
    Lock lock(m_mutex);
    m_items.push_back(value);
}

void lockablestringlist_t::push_front(const std::string& value)
{
    Lock lock(m_mutex);
    m_items.push_front(value);
}

// Runs in a fixed order: take the element, whileLocked, unlock, afterUnlock. An empty list gives
// "" and runs neither callback, so a queued "" looks the same to a caller without callbacks.
template <typename Take>
std::string lockablestringlist_t::Pop(Take take, const callback_t& afterUnlock, const callback_t& whileLocked)
{
    Lock lock(m_mutex);
    if (m_items.empty())
        return {};
    std::string value = take(m_items);
    if (whileLocked)
        whileLocked(value);
    lock.unlock();
    if (afterUnlock)
        afterUnlock(value);
    return value;
}

std::string lockablestringlist_t::pop_front(const callback_t& afterUnlock, const callback_t& whileLocked)
{
    return Pop(
        [](std::list<std::string>& items)
        {
            std::string value = std::move(items.front());
            items.pop_front();
            return value;
        },
        afterUnlock, whileLocked);
}

std::string lockablestringlist_t::pop_back(const callback_t& afterUnlock, const callback_t& whileLocked)
{
    return Pop(
        [](std::list<std::string>& items)
        {
            std::string value = std::move(items.back());
            items.pop_back();
            return value;
        },
        afterUnlock, whileLocked);
}

void lockablestringlist_t::wait()
{
    Lock lock(m_mutex);
    // wait_for gives the mutex up while it sleeps, so another thread can push during the pause.
    m_condition.wait_for(lock, boost::chrono::milliseconds(500));
}

void lockablestringlist_t::remove(const std::string& value)
{
    Lock lock(m_mutex);
    auto found = std::find(m_items.begin(), m_items.end(), value);
    if (found != m_items.end())
        m_items.erase(found);
}

} // namespace brelam::kova
