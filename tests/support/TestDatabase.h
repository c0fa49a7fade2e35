// Makes the small SQLite databases that tests run scripts and queries against.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// Runs sql into a new SQLite database at path; the error text, or empty on success.
QString MakeDatabase(const QString& path, const QByteArray& sql);

// A temporary folder that holds a test's SQLite databases (and whatever else the test puts there).
class DatabaseFolder : public QTemporaryDir {
public:
    // Makes the database name in the folder from sql and gives its path; when the folder or the
    // database cannot be made, the current test fails (from initTestCase, the whole test case).
    QString Make(const QString& name, const QByteArray& sql);
};
