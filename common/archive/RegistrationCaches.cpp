/*
 * Looks up ids in per-thread maps that have no lock, so only the owning thread may touch them; the
 * atomic stale flag alone crosses threads.
 */
#include "common/archive/RegistrationCaches.h"

namespace brelam::kova
{

PatientCacheEntry patient_tmp_store_t::Find(const Key& key) const
{
    const auto found = m_entries.find(key);
    return found == m_entries.end() ? PatientCacheEntry{} : found->second;
}

std::int32_t studyseries_tmp_store_t::Find(const Key& key) const
{
    const auto found = m_entries.find(key);
    return found == m_entries.end() ? 0 : found->second;
}

void RegistrationCaches::Clear()
{
    patients.Clear();
    studies.Clear();
    series.Clear();
    m_created = std::chrono::steady_clock::now();
}

RegistrationCaches& RegistrationCaches::ForThisThread()
{
    thread_local RegistrationCaches caches;
    // exchange reads and resets the flag in one step, so a mark set just afterwards survives until
    // the next call.
    if (caches.m_stale.exchange(false) || std::chrono::steady_clock::now() - caches.m_created > MaxAge)
        caches.Clear();
    return caches;
}

} // namespace brelam::kova
