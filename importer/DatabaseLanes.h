#pragma once
// Links to the archive database beside the run's own, so that several objects of a database-route run are
// registered and stored at once: each object's image row, image-server store and commit go on one of them, one
// object per link at a time. The patient, study and series stay on the run's link, in the run's order.
//
//   DatabaseLanes lanes(*runConnection, 4);    // opens up to 4 more links of the same login
//   DatabaseLanes::Lease lane(lanes);          // a free one, for as long as the lease lives
//   registration.Complete(lane.connection());

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "database/KovaDbConnection.h"

namespace brelam::kova
{

class DatabaseLanes
{
public:
    // A link that cannot be opened is left out (logged): the run goes on with fewer, or none.
    DatabaseLanes(const CKovaDbConnection& like, unsigned count);
    DatabaseLanes(const DatabaseLanes&) = delete;
    DatabaseLanes& operator=(const DatabaseLanes&) = delete;

    unsigned size() const { return unsigned(m_connections.size()); }

    // One link for one object; waits while every link is leased.
    class Lease
    {
    public:
        explicit Lease(DatabaseLanes& lanes);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        CKovaDbConnection* connection() const { return m_connection; }

    private:
        DatabaseLanes& m_lanes;
        CKovaDbConnection* m_connection;
    };

private:
    std::vector<std::unique_ptr<CKovaDbConnection>> m_connections;
    std::mutex m_mutex;
    std::condition_variable m_returned;
    std::vector<CKovaDbConnection*> m_free;
};

} // namespace brelam::kova
