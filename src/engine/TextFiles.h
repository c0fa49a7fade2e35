// The script and output files: the script is read whole, its encoding found (UTF-8 with or without
// a byte-order mark, or Windows-1252), and then served line by line, each line decoded as it is
// taken (a line ends at CR or CR LF; a
// lone LF belongs to the line); the output is written in the script's encoding, streamed through
// a buffer, with a numeric character reference for any character the encoding cannot hold.
#pragma once

#include "FileDescriptor.h"
#include "TextCodec.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

class ScriptFile {
public:
    // Opens and reads the whole file. False with the system's reason in error on failure.
    bool Open(const QString& path, QString& error);
    bool IsOpen() const { return file.IsOpen(); }
    void Close();
    Encoding encoding() const { return enc; }
    bool HasByteOrderMark() const { return bom; }
    // The next line without its line end; false at the end of the script.
    bool ReadLine(QString& line);
    // The identity of the open file, to refuse it as output.
    dev_t Device() const { return device; }
    ino_t Inode() const { return inode; }

private:
    FileDescriptor file;
    QByteArray bytes; // the whole file, when its lines are decoded one by one
    QString text; // the whole file decoded, for UTF-8 marked as such that is not valid throughout
    qsizetype pos = 0; // where the next line begins, in bytes or in text
    Encoding enc = Encoding::Utf8;
    bool bom = false;
    dev_t device = 0;
    ino_t inode = 0;
};

class OutputFile {
public:
    ~OutputFile();
    // Creates or empties the file; refuses the file that script has open. False with the reason.
    bool Open(const QString& path, const ScriptFile* script, Encoding encoding, bool bom, QString& error);
    bool IsOpen() const { return file.IsOpen(); }
    // Buffers text and a CR LF; false once a write has failed (see ErrorText).
    bool WriteLine(QStringView text);
    // Writes out what is buffered; false on failure.
    bool Flush();
    // Flushes and closes; false on failure.
    bool Close();
    bool Failed() const { return failed; }
    QString ErrorText() const { return error; }

private:
    bool Fail(int errorNumber);

    FileDescriptor file;
    QByteArray buffer;
    Encoding enc = Encoding::Utf8;
    bool bomPending = false;
    bool failed = false;
    QString error;
};
