/*
 * Creates SQLite files by running SQL text over a fresh connection, and reports errors as text
 * that a folder helper turns into a failure of the running test.
 */
#include "TestDatabase.h"

#include <QFile>
#include <QTest>

#include <sqlite3.h>

QString MakeDatabase(const QString& path, const QByteArray& sql)
{
    sqlite3* db = nullptr;
    QString error;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK) {
        error = QString::fromUtf8(sqlite3_errmsg(db));
    } else {
        char* message = nullptr;
        if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &message) != SQLITE_OK)
            error = QString::fromUtf8(message ? message : "error");
        // The message belongs to SQLite and is already copied into error; freeing null does
        // nothing.
        sqlite3_free(message);
    }
    // A failed open can still leave a handle, so both branches close it, after the error text has
    // been copied.
    sqlite3_close(db);
    return error;
}

QString DatabaseFolder::Make(const QString& name, const QByteArray& sql)
{
    const QString path = filePath(name);
    const QString error
        = isValid() ? MakeDatabase(path, sql) : QStringLiteral("no temporary folder");
    // qFail records the failure without leaving this function, so the caller gets the path even
    // then.
    if (!error.isEmpty())
        QTest::qFail(
            qPrintable(QStringLiteral("cannot make %1: %2").arg(name, error)), __FILE__, __LINE__);
    return path;
}
