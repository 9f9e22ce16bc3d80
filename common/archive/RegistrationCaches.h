#pragma once
// What the image registration remembers within one import run, per thread: the patient, study and series ids
// it already resolved, so that later images of the same patient, study or series skip their lookups and inserts.
//
//   RegistrationCaches& caches = RegistrationCaches::ForThisThread();
//   PatientCacheEntry patient = caches.patients.Find({patientId, patientName});   // id 0: not cached

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace brelam::kova
{

struct PatientCacheEntry
{
    // Negative: the database resolved the patient to the existing patient -id under another Patient ID.
    std::int32_t id = 0;
    std::string patientIdToUse;
};

// (Patient ID, Patient's Name) as read from the data set -> the patient.
class patient_tmp_store_t
{
public:
    using Key = std::pair<std::string, std::string>;
    PatientCacheEntry Find(const Key& key) const;
    void Put(const Key& key, const PatientCacheEntry& entry) { m_entries[key] = entry; }
    void Clear() { m_entries.clear(); }

private:
    std::map<Key, PatientCacheEntry> m_entries;
};

// (UID, owning DB id) -> DB id: studies under a patient, series under a study.
class studyseries_tmp_store_t
{
public:
    using Key = std::pair<std::string, std::int32_t>;
    // 0 when absent.
    std::int32_t Find(const Key& key) const;
    void Put(const Key& key, std::int32_t id) { m_entries[key] = id; }
    void Clear() { m_entries.clear(); }

private:
    std::map<Key, std::int32_t> m_entries;
};

struct RegistrationCaches
{
    // Entries older than this are dropped, so that rows changed in the archive meanwhile are looked up again.
    static constexpr std::chrono::seconds MaxAge{600};

    patient_tmp_store_t patients;
    studyseries_tmp_store_t studies;
    studyseries_tmp_store_t series;

    void Clear();
    // From any thread: a registration that used these ids failed, so any of them may be stale (a row changed or
    // gone in the archive). Their thread's next ForThisThread empties them.
    void MarkStale() { m_stale = true; }
    // The calling thread's caches, made on its first call, emptied when older than MaxAge or marked stale.
    static RegistrationCaches& ForThisThread();

private:
    std::chrono::steady_clock::time_point m_created = std::chrono::steady_clock::now();
    std::atomic<bool> m_stale{false};
};

} // namespace brelam::kova
