/*
 * Starts a child process with an adjusted environment, feeds it all its input at once, waits up to
 * a limit and gathers exit code and output into one value. A second function builds a shell prefix
 * that runs a copy of a program under another user id.
 */
#include "ProgramRun.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

ProgramRun RunProgram(const QString& program, const QStringList& args, const QString& folder,
    const ProgramOptions& options)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    for (const QString& entry : options.env) {
        // The split is at the first equals sign only, so A=b=c sets A to b=c.
        if (entry.contains(u'='))
            environment.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        else
            environment.remove(entry);
    }
    process.setProcessEnvironment(environment);
    process.start(program, args);
    process.write(options.input);
    process.closeWriteChannel();
    // A killed process counts as a crash exit, so a timeout ends up as exit code -1 below; the
    // second wait lets the kill take effect before the results are read.
    if (!process.waitForFinished(options.timeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
    ProgramRun run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.err = process.readAllStandardError();
    run.lines = QString::fromUtf8(run.err).split(u'\n', Qt::SkipEmptyParts);
    run.out = process.readAllStandardOutput();
    return run;
}

QString AsNobody(const QString& program, const QTemporaryDir& programDir)
{
    const QString copy = programDir.filePath(QFileInfo(program).fileName());
    // An existing copy skips the whole chain, permissions included; otherwise each step runs only
    // if the one before it succeeded.
    if (!QFile::exists(copy)
        && !(QFile::copy(program, copy)
            && QFile::setPermissions(programDir.path(), QFileDevice::Permissions(0x7755))
            && QFile::setPermissions(copy, QFileDevice::Permissions(0x7755))))
        return QString();
    return "exec setpriv --reuid=65534 --regid=65534 --clear-groups " + copy + " ";
}
