#pragma once
// The queue of paths between the file-list thread (producer) and the import thread (consumer). Every operation
// takes the list's own recursive lock for its whole duration, so a callback run under the lock may call the
// list again.
//
//   fileQueue.push_back("/cd/IMG0001");
//   std::string next = fileQueue.pop_front();   // "" when empty

#include <cstddef>
#include <functional>
#include <list>
#include <string>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/recursive_mutex.hpp>

namespace brelam::kova
{

template <typename Container> class lockablecontainer_t
{
public:
    using value_type = typename Container::value_type;
    using callback_t = std::function<void(const value_type&)>;

    virtual ~lockablecontainer_t() = default;
    virtual bool empty() = 0;
    virtual value_type pop_front(const callback_t& afterUnlock = {}, const callback_t& whileLocked = {}) = 0;
    virtual value_type pop_back(const callback_t& afterUnlock = {}, const callback_t& whileLocked = {}) = 0;
    virtual void push_back(const value_type& value) = 0;
    virtual void push_front(const value_type& value) = 0;
    virtual void wait() = 0;
    virtual void remove(const value_type& value) = 0;
};

class lockablestringlist_t : public lockablecontainer_t<std::list<std::string>>
{
public:
    lockablestringlist_t() = default;
    lockablestringlist_t(const lockablestringlist_t&) = delete;
    lockablestringlist_t& operator=(const lockablestringlist_t&) = delete;

    bool empty() override;
    std::string pop_front(const callback_t& afterUnlock = {}, const callback_t& whileLocked = {}) override;
    std::string pop_back(const callback_t& afterUnlock = {}, const callback_t& whileLocked = {}) override;
    void push_back(const std::string& value) override;
    void push_front(const std::string& value) override;
    // Waits up to 500 ms; nothing notifies, so it is a pause that thread interruption can cut short.
    void wait() override;
    // Removes the first element equal to value, if any.
    void remove(const std::string& value) override;

    std::size_t size();
    void clear();

private:
    template <typename Take> std::string Pop(Take take, const callback_t& afterUnlock, const callback_t& whileLocked);

    std::list<std::string> m_items;
    boost::recursive_mutex m_mutex;
    boost::condition_variable_any m_condition;
};

} // namespace brelam::kova
