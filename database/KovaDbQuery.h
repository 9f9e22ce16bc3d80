#pragma once
// One kit command on the archive connection, and the calling thread's last database error.
//
//   CKovaDbQuery query(connection, "DELETE FROM IMAGES WHERE IMAGE_ID = ?");
//   query.Command().Param(1).setAsLong(id);
//   if (!query.Execute())
//       LogText(GetLastDbError());   // "Query Failed: [<command>] [<server's message>]"

#include <memory>
#include <string>

#include "platform/sqlkit/SqlKit.h"

namespace brelam::kova
{

class CKovaDbConnection;

class CKovaDbQuery
{
public:
    // With a text, the command takes it with the kit's unspecified kind (a bare name is a procedure).
    explicit CKovaDbQuery(CKovaDbConnection* connection, const char* commandText = nullptr);
    virtual ~CKovaDbQuery();
    CKovaDbQuery(const CKovaDbQuery&) = delete;
    CKovaDbQuery& operator=(const CKovaDbQuery&) = delete;

    // Runs the command. A kit failure sets and logs the thread's last database error and gives false; any
    // other exception passes on.
    virtual bool Execute();
    virtual bool FetchNext();
    void Close();

    SACommand& Command() { return *m_command; }
    CKovaDbConnection* Connection() const { return m_connection; }

private:
    CKovaDbConnection* m_connection;
    std::unique_ptr<SACommand> m_command;
};

// The calling thread's last database error: empty until a command of this thread fails; never cleared.
std::string& GetLastDbError();

} // namespace brelam::kova
