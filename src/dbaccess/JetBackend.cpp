// Opens a Jet file, exposes each of its user tables as a virtual table of an in-memory SQLite
// connection, then restricts that connection like an SQLite file's.
#include "JetBackend.h"

#include "JetFile.h"
#include "JetModule.h"
#include "SqlConnection.h"
#include "SqlDatabase.h"

namespace dbaccess {

std::unique_ptr<Database> OpenJetDatabase(const QString& absolutePath, const std::shared_ptr<ReaderStarter>& starter)
{
    std::shared_ptr<JetFile> file = JetFile::Open(absolutePath, starter);
    auto connection = SqlConnection::OpenMemory();
    AddJetTables(*connection, file);
    connection->Restrict();
    return std::make_unique<SqlDatabase>(std::move(connection));
}

} // namespace dbaccess
