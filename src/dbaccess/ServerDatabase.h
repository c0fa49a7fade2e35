// A server database as a module hands it out: it holds its link to the server (a connection, a
// pool) and opens record sets over it; closed, it lets go of the link, which record sets still
// open keep until they are released.
#pragma once

#include "dbaccess/Database.h"

#include <memory>

namespace dbaccess {

template <typename Link, typename Records> class ServerDatabase final : public Database {
public:
    explicit ServerDatabase(std::shared_ptr<Link> link)
        : link(std::move(link))
    {
    }

    std::unique_ptr<Recordset> OpenRecordset(const QString& sql) override
    {
        if (!link)
            throw EngineError(QStringLiteral("The database is closed"));
        return std::make_unique<Records>(link, sql);
    }

    void Close() override { link.reset(); }

private:
    std::shared_ptr<Link> link; // empty once closed
};

} // namespace dbaccess
