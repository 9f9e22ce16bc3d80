#pragma once

#include <mutex>

namespace brelam::kova
{

// A recursive lock: the owning thread may take it again, as the code that uses it expects.
class CTarnelMutex
{
public:
    CTarnelMutex() = default;
    CTarnelMutex(const CTarnelMutex&) = delete;
    CTarnelMutex& operator=(const CTarnelMutex&) = delete;
    virtual ~CTarnelMutex() = default;

    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool try_lock() { return m_mutex.try_lock(); }

private:
    std::recursive_mutex m_mutex;
};

} // namespace brelam::kova
