// Opens a Jet file, exposes each of its user tables as a virtual table of an in-memory SQLite
// connection, then restricts that connection like an SQLite file's.
#include "JetBackend.h"

#include "JetFile.h"
#include "JetModule.h"
#include "SqlConnection.h"
#include "SqlDatabase.h"

namespace dbaccess {

std::unique_ptr<Database> OpenJetDatabase(const QString& absolutePath, ReaderStarter& starter,
    std::shared_ptr<RunControl> control)
{
    std::shared_ptr<JetFile> file = JetFile::Open(absolutePath, starter);
    if (control)
        file->StopWhen(control);
    auto connection = SqlConnection::OpenMemory();
    AddJetTables(*connection, file);
    connection->Restrict();
    connection->StopWhen(std::move(control));
    return std::make_unique<SqlDatabase>(std::move(connection));
}

} // namespace dbaccess
