// File helpers shared by the tests: whole-file reads and writes, and the shared Jet test files
// (needed under CI; elsewhere, in a user's own clone, their tests skip).
#pragma once

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTest>

inline QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QString JetDir()
{
    return QStringLiteral(KORVANE_SHARED_DATA_DIR "/jet");
}

#define REQUIRE_JET()                                                                              \
    do {                                                                                           \
        if (!QFileInfo(JetDir()).isDir()) {                                                        \
            if (qEnvironmentVariable("CI") == "true")                                              \
                QFAIL(qPrintable("the shared Jet test files are missing: " + JetDir()));           \
            QSKIP(qPrintable("the shared Jet test files are not here: " + JetDir()));              \
        }                                                                                          \
    } while (false)
