/*
 * Opens a set of extra database connections at the start and lends each to one holder at a time. A
 * Lease takes a free connection, waiting while there is none, and its destructor puts it back and
 * wakes one waiter. m_connections owns the connections; m_free only points to those not lent out.
 */
#include "importer/DatabaseLanes.h"

#include "common/KovaLog.h"
#include "platform/sqlkit/SAException.h"

namespace brelam::kova
{

DatabaseLanes::DatabaseLanes(const CKovaDbConnection& like, unsigned count)
{
    for (unsigned n = 0; n < count; ++n)
    {
        auto connection = std::make_unique<CKovaDbConnection>();
        bool opened = false;
        try
        {
            opened = connection->OpenLike(like) && connection->SetAutoCommit(true);
        }
        catch (const SAException&)
        {
            // A link that drops while it is set up counts as one that could not be opened.
        }
        if (!opened)
        {
            // Stopping at the first failure keeps n equal to the number opened: if the third of 8
            // fails, n is 2.
            LogMessage("WARNING: Only %u of %u further database connections could be opened; the run registers "
                       "fewer objects at once",
                       n, count);
            break;
        }
        m_free.push_back(connection.get());
        m_connections.push_back(std::move(connection));
    }
}

DatabaseLanes::Lease::Lease(DatabaseLanes& lanes) : m_lanes(lanes)
{
    std::unique_lock<std::mutex> lock(lanes.m_mutex);
    lanes.m_returned.wait(lock, [&lanes] { return !lanes.m_free.empty(); });
    m_connection = lanes.m_free.back();
    lanes.m_free.pop_back();
}

DatabaseLanes::Lease::~Lease()
{
    {
        std::lock_guard<std::mutex> lock(m_lanes.m_mutex);
        m_lanes.m_free.push_back(m_connection);
    }
    m_lanes.m_returned.notify_one();
}

} // namespace brelam::kova
