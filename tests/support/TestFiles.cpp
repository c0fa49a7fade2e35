/*
 * Reads and writes whole files, and captures output by pointing file descriptors 1 and 2 at a
 * temporary file while a callback runs.
 */
#include "TestFiles.h"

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
    // A write that stores fewer bytes than given counts as a failure.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray CaptureOutput(const std::function<void()>& work)
{
    QTemporaryFile sink;
    if (!sink.open())
        return "cannot capture";
    // Text buffered earlier would otherwise land in the capture.
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = ::dup(1);
    const int savedErr = ::dup(2);
    ::dup2(sink.handle(), 1);
    ::dup2(sink.handle(), 2);
    work();
    // Must come before the descriptors are restored, or buffered text would miss the file.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(savedOut, 1);
    ::dup2(savedErr, 2);
    ::close(savedOut);
    ::close(savedErr);
    return ReadBytes(sink.fileName());
}

QString JetDir()
{
    return QStringLiteral(KORVANE_SHARED_DATA_DIR "/jet");
}
