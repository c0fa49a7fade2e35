// Runs a program of the build (or a shell) in a folder, as the tests run korvane-cli: under
// LC_ALL=C.UTF-8, with the test's own environment entries, input on standard input, and stopped
// after a time limit.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QTemporaryDir;

struct ProgramRun {
    int exitCode = -1; // -1 when the program crashed or was stopped at the time limit
    QByteArray out; // standard output
    QByteArray err; // standard error as it came
    QStringList lines; // standard error in lines, empty ones left out
};

struct ProgramOptions {
    QByteArray input; // written to standard input, which is closed then
    QStringList env; // NAME=VALUE is set, a NAME alone removed, in this order
    int timeoutMs = 120000;
};

ProgramRun RunProgram(const QString& program, const QStringList& args, const QString& folder,
    const ProgramOptions& options = {});

// The start of a shell command that runs program as the user nobody: another user may not reach
// the build folder, so that user runs a copy in programDir, a folder that everyone may enter
// (the copy is made once). Empty when the copy cannot be made.
QString AsNobody(const QString& program, const QTemporaryDir& programDir);
