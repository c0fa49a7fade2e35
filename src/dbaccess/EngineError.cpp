// The error every engine operation raises; the PostgreSQL module raises it too.
#include "dbaccess/Database.h"

namespace dbaccess {

EngineError::EngineError(const QString& description, const QString& reason)
    : std::runtime_error(description.toStdString())
    , why(reason)
{
}

EngineError EngineError::NoRecords()
{
    EngineError error(QStringLiteral("The query yields no records"));
    error.noRecords = true;
    return error;
}

EngineError EngineError::UnreadableRecord(const QString& description)
{
    EngineError error(description);
    error.unreadableRecord = true;
    return error;
}

QString EngineError::Description() const { return QString::fromStdString(what()); }

} // namespace dbaccess
