/*
 * Reads and writes whole files, redirects the process's own output into a temporary file while a
 * callback runs, and finds child processes by scanning /proc. The capture and the scan both get
 * their bytes through the same whole-file read.
 */
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#include <unistd.h>

#include <cstdio>

QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

QByteArray CaptureOutput(const std::function<void()>& work)
{
    QTemporaryFile sink;
    if (!sink.open())
        return "cannot capture";
    // Text buffered before the capture must go to the real output, or it would land in the sink.
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = ::dup(1);
    const int savedErr = ::dup(2);
    ::dup2(sink.handle(), 1);
    ::dup2(sink.handle(), 2);
    work();
    // Flushed while 1 and 2 still point at the sink; after the restore, buffered text of work
    // would miss it.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(savedOut, 1);
    ::dup2(savedErr, 2);
    ::close(savedOut);
    ::close(savedErr);
    return ReadBytes(sink.fileName());
}

QString JetDir() { return QStringLiteral(KORVANE_SHARED_DATA_DIR "/jet"); }

QList<std::pair<int, QString>> ChildrenOf(int parent)
{
    QList<std::pair<int, QString>> children;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number)
            continue;
        // "pid (name) state ppid ...": the name may hold spaces, so the fields are counted from
        // its closing parenthesis.
        const QByteArray stat = ReadBytes("/proc/" + entry + "/stat");
        // The last closing parenthesis counts, as a name may contain one itself. A process that
        // ended since the listing reads as empty and is skipped here.
        const qsizetype open = stat.indexOf('('), close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        // Skips the parenthesis and the space: "42 (my app) S 7 1" gives S, 7, 1, so the parent is
        // fields[1].
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == parent)
            children.append({ pid, QString::fromUtf8(stat.mid(open + 1, close - open - 1)) });
    }
    return children;
}
