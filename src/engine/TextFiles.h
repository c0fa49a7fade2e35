// The script and output files: the script is read whole, its encoding found (UTF-8 with or without
// a byte-order mark, or Windows-1252), and then served line by line, each line decoded as it is
// taken (a line ends at CR or CR LF and a lone LF belongs to the line; in a script with an LF and
// no CR, a Linux text file, LF ends the line); the output is written in the script's encoding, streamed through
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
    // Reads the whole of standard input, as Open reads a file.
    bool OpenStandardInput(QString& error);
    bool IsOpen() const { return file.IsOpen(); }
    void Close();
    Encoding encoding() const { return enc; }
    bool HasByteOrderMark() const { return bom; }
    // An LF and no CR: LF ends the lines, here and in the page. Any CR, or no line end at all,
    // keeps CR and CR LF as the line ends and a lone LF inside the line.
    bool HasLfLines() const { return lfLines; }
    // The next line without its line end; false at the end of the script.
    bool ReadLine(QString& line);
    // The identity of the open file, to refuse it as output.
    dev_t Device() const { return device; }
    ino_t Inode() const { return inode; }

private:
    bool Load(FileDescriptor fd, QString& error);

    FileDescriptor file;
    QByteArray bytes; // the whole file, when its lines are decoded one by one
    QString text; // the whole file decoded, for UTF-8 marked as such that is not valid throughout
    qsizetype pos = 0; // where the next line begins, in bytes or in text
    Encoding enc = Encoding::Utf8;
    bool bom = false;
    bool lfLines = false;
    dev_t device = 0;
    ino_t inode = 0;
};

// The page. An existing regular file (through a link, its target) is replaced only when the run
// ends: the page goes to a new file in the same folder that takes the old one's place at Commit,
// with the old one's mode; in a folder where no file can be made, it is gathered elsewhere and
// copied into the old file at Commit. Anything else (a terminal, a pipe, /dev/null) is written
// as the run goes. Until Commit, the old page is as it was.
class OutputFile {
public:
    // Drops a page not committed.
    ~OutputFile();
    // Prepares the page at path; refuses the file that script has open and a name that no file
    // can have. False with the reason.
    bool Open(const QString& path, const ScriptFile* script, Encoding encoding, bool bom, QString& error);
    // Writes to standard output as it is (nothing emptied first); refuses the script's file.
    bool OpenStandardOutput(const ScriptFile* script, Encoding encoding, bool bom, QString& error);
    // Lines end with LF instead of CR LF (a script with LF lines).
    void EndLinesWithLf(bool lf) { lfEnds = lf; }
    bool IsOpen() const { return file.IsOpen(); }
    // Whether the page is to be written over the file with this identity.
    bool Replaces(dev_t device, ino_t inode) const;
    // Buffers text and the line end (CR LF, or LF); false once a write has failed (see ErrorText).
    bool WriteLine(QStringView text);
    // Writes out what is buffered; false on failure.
    bool Flush();
    // Writes out the page, makes it durable and puts it in the old one's place; false on failure,
    // and the old page stays.
    bool Commit();
    // Drops the new page: the old one stays as it was, and no temporary file is left.
    void Discard();
    bool Failed() const { return failed; }
    QString ErrorText() const { return error; }

private:
    enum class Mode { Direct, Replace, Copy };

    bool Fail(int errorNumber);
    bool CopyInPlace();
    bool CopyAll();

    FileDescriptor file; // where the lines go
    FileDescriptor inPlace; // the old page, for Mode::Copy
    Mode mode = Mode::Direct;
    QByteArray finalPath; // the name the page takes
    QByteArray temporary; // the new file's name, until it takes the old one's place
    bool replacesExisting = false;
    dev_t device = 0; // the identity of the file the page goes over
    ino_t inode = 0;
    off_t written = 0; // bytes written to the file so far
    off_t handedOver = 0; // of those, the bytes whose writing to disk has been started
    QByteArray buffer;
    Encoding enc = Encoding::Utf8;
    bool bomPending = false;
    bool lfEnds = false;
    bool failed = false;
    QString error;
};
