// Fuzz target: whole runs. The input is a script, run by the interpreter in a temporary folder
// beside a small fixed SQLite database (shop.db) with a recording error sink. A run must end,
// write its page and leave the database and the script as they were.
#include "FuzzSupport.h"
#include "engine/CInterpreter.h"
#include "engine/ErrorSink.h"
#include "engine/StatusPanel.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

namespace {

struct Recorder : ErrorSink, StatusPanel {
    qsizetype messages = 0;
    using ErrorSink::ShowError;
    void ShowError(const QString&, const QString&) override { ++messages; }
    void setText(const QString&) override { }
};

const char* const ShopSql
    = "CREATE TABLE T(Id INTEGER, Name TEXT, Photo BLOB);"
      "INSERT INTO T VALUES (1, 'A', NULL), (2, 'B', x'00ff'), (3, 'C', NULL);"
      "CREATE TABLE c(id INTEGER, name TEXT);"
      "INSERT INTO c VALUES (1, 'Ann'), (2, 'Bob');"
      "CREATE TABLE o(cust INTEGER, item TEXT, qty REAL, d DATE, b BOOLEAN);"
      "INSERT INTO o VALUES (1, 'a1', 1.5, '2024-01-02', 1), (1, 'a2', NULL, "
      "'2024-01-02 10:11:12', 0), (2, 'b1', -3, 'x', NULL);";

QByteArray Digest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// The folder of the runs, made once for the fuzzer's life.
struct Fixture {
    QTemporaryDir dir;
    QString script = dir.filePath("script.htms");
    QString output = dir.filePath("out.html");
    QString database = dir.filePath("shop.db");
    QByteArray databaseDigest;

    Fixture()
    {
        sqlite3* db = nullptr;
        FUZZ_CHECK(sqlite3_open(QFile::encodeName(database).constData(), &db) == SQLITE_OK);
        FUZZ_CHECK(sqlite3_exec(db, ShopSql, nullptr, nullptr, nullptr) == SQLITE_OK);
        sqlite3_close(db);
        databaseDigest = Digest(database);
    }
};

Fixture& TheFixture()
{
    static Fixture fixture;
    return fixture;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fixture& fixture = TheFixture();
    const QByteArray bytes = InputBytes(data, size);
    {
        QFile file(fixture.script);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(bytes) == bytes.size());
    }
    Recorder recorder;
    {
        CInterpreter interpreter(recorder);
        interpreter.SetIO(fixture.script, fixture.output);
        interpreter.Start(recorder);
    }
    FUZZ_CHECK(QFile::exists(fixture.output));
    FUZZ_CHECK(Digest(fixture.database) == fixture.databaseDigest);
    QFile script(fixture.script);
    FUZZ_CHECK(script.open(QIODevice::ReadOnly) && script.readAll() == bytes);
    // Nothing but the script, the page and the database in the folder.
    FUZZ_CHECK(QDir(fixture.dir.path())
                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                   .size()
        == 3);
    return 0;
}
