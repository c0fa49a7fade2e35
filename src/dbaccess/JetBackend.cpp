// Opens a Jet file, exposes each of its user tables as a virtual table of an in-memory SQLite
// connection, then restricts that connection like an SQLite file's.
#include "JetBackend.h"

#include "JetFile.h"
#include "JetModule.h"
#include "ReaderProcess.h"
#include "SqlConnection.h"
#include "SqlDatabase.h"

namespace dbaccess {

std::unique_ptr<Database> OpenJetDatabase(const QString& absolutePath,
    const std::shared_ptr<ReaderStarter>& starter, std::shared_ptr<RunControl> control)
{
    // Before the open, so that a stop also ends a catalog read that hangs.
    if (control)
        starter->StopWhen(control);
    std::shared_ptr<JetFile> file;
    try {
        file = JetFile::Open(absolutePath, starter);
    } catch (const EngineError& e) {
        // Shown as the reason behind the opendb's own message: the whole of it.
        if (e.Reason().isEmpty())
            throw;
        throw EngineError(e.Description() + QStringLiteral(": ") + e.Reason());
    }
    auto connection = SqlConnection::OpenMemory();
    AddJetTables(*connection, file);
    connection->Restrict();
    connection->StopWhen(std::move(control));
    return std::make_unique<SqlDatabase>(std::move(connection));
}

} // namespace dbaccess
