// File helpers shared by the tests: whole-file reads and writes, what a piece of code writes to
// standard output and standard error, and the shared Jet test files (needed under CI; elsewhere,
// in a user's own clone, their tests skip).
#pragma once

#include <QByteArray>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QTest>

#include <functional>
#include <utility>

// The whole file, or empty when it cannot be read.
QByteArray ReadBytes(const QString& path);
// Writes bytes as the whole file; false when that fails.
bool WriteBytes(const QString& path, const QByteArray& bytes);

// What work writes to file descriptors 1 and 2.
QByteArray CaptureOutput(const std::function<void()>& work);

// The processes whose parent is parent, found in /proc, each with the name of its program (the
// name in its status, at most fifteen bytes).
QList<std::pair<int, QString>> ChildrenOf(int parent);

// The folder of the shared Jet test files.
QString JetDir();

// Skips the test (or the whole test case, from initTestCase) without the shared Jet files, or
// fails it under CI, where they must be.
#define REQUIRE_JET()                                                                              \
    do {                                                                                           \
        if (!QFileInfo(JetDir()).isDir()) {                                                        \
            if (qEnvironmentVariable("CI") == "true")                                              \
                QFAIL(qPrintable("the shared Jet test files are missing: " + JetDir()));           \
            QSKIP(qPrintable("the shared Jet test files are not here: " + JetDir()));              \
        }                                                                                          \
    } while (false)
