// Fuzz target: the Jet backend on damaged files, the whole way through the reader program. The
// input (seeded with the shared Jet test files) is written to a temporary file, opened through
// the engine and every table read to its end, every value of every row. Each failure must be
// an EngineError. (fuzz_jetread fuzzes the reader's own code in process.)
#include "FuzzSupport.h"
#include "dbaccess/DBEngine.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

struct Fixture {
    QTemporaryDir dir;
    QString path = dir.filePath("input.mdb");
};

void ReadTable(dbaccess::Database& database, const QString& table)
{
    QString quoted = table;
    quoted.replace(u'"', QStringLiteral("\"\""));
    try {
        auto records = database.OpenRecordset("SELECT * FROM \"" + quoted + '"');
        records->MoveFirst();
        for (int row = 0; row < 100000 && !records->Eof(); ++row) {
            for (const dbaccess::Field& field : records->Fields())
                (void)field.Value();
            records->MoveNext();
        }
    } catch (const dbaccess::EngineError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture fixture;
    {
        QFile file(fixture.path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size));
    }
    std::unique_ptr<dbaccess::Database> database;
    try {
        database = dbaccess::DBEngine().OpenDatabase(fixture.path);
    } catch (const dbaccess::EngineError&) {
        return 0;
    }
    QStringList tables;
    try {
        // The Jet tables are modules of the connection (declared when first named), listed
        // here among SQLite's own, which read as no table or as empty.
        auto names = database->OpenRecordset("SELECT name FROM pragma_module_list");
        names->MoveFirst();
        for (; !names->Eof(); names->MoveNext())
            tables << names->Fields().front().Value().Text();
    } catch (const dbaccess::EngineError&) {
    }
    for (const QString& table : tables)
        ReadTable(*database, table);
    database->Close();
    return 0;
}
