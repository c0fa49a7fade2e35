// The script and output files: the script's encoding is found (UTF-8 with or without a byte-order
// mark, a damaged UTF-8 script, or Windows-1252), and its lines are served one by one, each decoded
// as it is taken (a line ends at CR or CR LF and a lone LF belongs to the line; in a script with an
// LF and no CR, a Linux text file, LF ends the line); the output is written in the script's
// encoding, streamed through a buffer, with a numeric character reference for any character the
// encoding cannot hold.
#pragma once

#include "MemoryBudget.h"
#include "common/FileDescriptor.h"
#include "common/TextCodec.h"

#include <QByteArray>
#include <QString>

#include <span>

#include <sys/types.h>

// A regular file is read twice: once through a small buffer, to find the encoding and the line
// ends and to check the line bound, then line by line as the run takes the lines, so that memory
// does not grow with the script. Anything else (standard input, a pipe, a device) can be read
// once only and is held whole.
class ScriptFile {
public:
    // Opens the file and finds its encoding and line ends. False with the system's reason in
    // error on failure.
    bool Open(const QString& path, QString& error);
    // Opens standard input, as Open opens a file.
    bool OpenStandardInput(QString& error);
    bool IsOpen() const { return file.IsOpen(); }
    void Close();
    // Charges the script held whole, a window widened for a long line and each line decoded to
    // budget; past it, Open, OpenStandardInput and ReadLine end the run (MemoryExceeded).
    void SetBudget(MemoryBudget& charged) { budget = &charged; }
    Encoding TextEncoding() const { return enc; }
    bool HasByteOrderMark() const { return bom; }
    // A UTF-8 script (marked so, or holding the directive marker in its UTF-8 form) that is not
    // valid UTF-8 throughout: the number of the first line with an invalid byte; each such byte
    // is served as U+FFFD. 0 for any other script.
    qint64 DamagedLine() const { return damagedLine; }
    // An LF and no CR: LF ends the lines, here and in the page. Any CR, or no line end at all,
    // keeps CR and CR LF as the line ends and a lone LF inside the line.
    bool HasLfLines() const { return lfLines; }
    // The next line without its line end, decoded over line's old content; false at the end of
    // the script, and after a failure to read it (see Failed).
    bool ReadLine(QString& line);
    // The next line's bytes in UTF-8 without its line end, valid until the next read: a
    // Windows-1252 line is decoded into UTF-8, a damaged line repaired; false as for ReadLine.
    // DecodeLine gives the text that ReadLine would have given for them.
    bool ReadLineBytes(QByteArrayView& line);
    static void DecodeLine(QByteArrayView bytes, QString& line)
    {
        TextCodec::DecodeInto(bytes, Encoding::Utf8, line);
    }
    // The size of the line last served as the script holds it (a damaged line's as repaired),
    // in bytes: the text's charge is twice that.
    qsizetype LineSize() const { return lineSize; }
    // Reading the file failed after it was opened; ErrorText tells why.
    bool Failed() const { return failed; }
    QString ErrorText() const { return readError; }
    // The identity of the open file, to refuse it as output.
    dev_t Device() const { return device; }
    ino_t Inode() const { return inode; }

private:
    bool Load(FileDescriptor fd, QString& error);
    // The first pass over a regular file from offset start: encoding, line ends, line bound.
    bool Scan(int fd, off_t start, QString& error);
    // The whole of fd from its current offset into bytes.
    bool ReadWhole(int fd, const struct stat& st, QString& error);
    // The next line's bytes as the file holds them; ReadLineBytes repairs those of a damaged
    // script.
    bool ReadRawLine(QByteArrayView& line);
    // The line end's byte, and the number of the line in which offset of the file lies, counted
    // over the file again from start; for the message about a damaged script.
    qint64 LineAt(int fd, off_t start, off_t offset, char endMark) const;
    // Moves the part of the line not yet served to the front of the window and reads more of the
    // file behind it; false at the end of the file or on a failure.
    bool Fill();

    FileDescriptor file;
    MemoryBudget* budget = &MemoryBudget::Unbounded();
    // The bytes being served: a window onto the file, or the whole of it when it is read at once.
    QByteArray bytes;
    // A line served in UTF-8 that the file does not hold so: a Windows-1252 line decoded, or a
    // line of a damaged script with its invalid bytes made U+FFFD.
    QByteArray decoded;
    qsizetype lineSize = 0;
    qsizetype pos = 0; // where the next line begins in bytes
    off_t next = 0; // where the window's next read begins in the file
    off_t end = 0; // the end of the file, as the first pass found it
    bool lfPending = false; // the last line ended at a CR at the window's end: an LF may follow
    Encoding enc = Encoding::Utf8;
    bool bom = false;
    bool lfLines = false;
    qint64 damagedLine = 0;
    bool failed = false;
    QString readError;
    dev_t device = 0;
    ino_t inode = 0;
};

// The page. An existing regular file (through a link, its target) is replaced only when the run
// ends: the page goes to a new file in the same folder, without a name until Commit gives it the
// old one's place with the old one's mode, owner and extended attributes; for a page with further
// hard links, or in a folder where no file can be made, it is gathered elsewhere and copied into
// the old file at Commit, once the room for it is sure. Anything else (a terminal, a pipe,
// /dev/null) is written as the run goes. Until Commit, the old page is as it was.
class OutputFile {
public:
    OutputFile() = default;
    // Drops a page not committed.
    ~OutputFile();
    // A page moves on to another object (the run's next page takes the place of one written);
    // the page assigned over is dropped unless committed.
    OutputFile(OutputFile&&) noexcept = default;
    OutputFile& operator=(OutputFile&& other) noexcept;
    // Prepares the page at path; refuses the file that script has open, a name that no file can
    // have, and, unless force, an existing file that is a script itself (see IsScriptFile in the
    // source). False with the reason.
    bool Open(const QString& path, const ScriptFile* script, Encoding encoding, bool bom,
        QString& error, bool force = false);
    // Writes to standard output as it is (nothing emptied first); refuses the script's file.
    bool OpenStandardOutput(const ScriptFile* script, Encoding encoding, bool bom, QString& error);
    // Lines end with LF instead of CR LF (a script with LF lines).
    void EndLinesWithLf(bool lf) { lfEnds = lf; }
    // A page written as the run goes to a reader that has gone (a pipe, standard output) ends
    // the program as SIGPIPE ends other programs, instead of failing the write (the command line).
    void EndOnBrokenPipe(bool end) { endOnBrokenPipe = end; }
    bool IsOpen() const { return file.IsOpen(); }
    // Whether the page is to be written over the file with this identity.
    bool Replaces(dev_t device, ino_t inode) const;
    // Buffers text and the line end (CR LF, or LF); false once a write has failed (see ErrorText).
    bool WriteLine(QStringView text);
    // The same for a line given in UTF-8.
    bool WriteUtf8Line(QByteArrayView bytes) { return WriteUtf8Line(std::span(&bytes, 1)); }
    // The same for a line given as pieces of UTF-8 in turn, each of whole characters: a long
    // line goes to the page without being made whole first.
    bool WriteUtf8Line(std::span<const QByteArrayView> pieces);

    // A line rendered in place: its UTF-8 bytes are appended to Bytes(), the page's own buffer,
    // and the line goes to the page when it is committed (a page in Windows-1252 takes its bytes
    // encoded from UTF-8 as the buffer is written out); a line that ends without a commit is
    // taken back.
    class Line {
    public:
        ~Line()
        {
            if (!done)
                Drop();
        }
        Line(const Line&) = delete;
        Line& operator=(const Line&) = delete;

        QByteArray& Bytes() { return page.buffer; }
        // Where the line begins in Bytes(), and the bytes appended so far.
        qsizetype Start() const { return start; }
        QByteArrayView Appended() const { return QByteArrayView(page.buffer).sliced(start); }
        // The page's line end, for a caller that appends it with the line's bytes and commits
        // with CommitEnded.
        QByteArrayView End() const
        {
            return page.lfEnds ? QByteArrayView("\n", 1) : QByteArrayView("\r\n", 2);
        }
        // The line with the page's line end, or with the end appended already; false once a
        // write has failed.
        bool Commit()
        {
            done = true;
            return page.EndUtf8Line();
        }
        bool CommitEnded()
        {
            done = true;
            return page.EndedUtf8Line();
        }
        // Takes back what has been appended, and ends the line.
        void TakeBack()
        {
            done = true;
            Drop();
        }

    private:
        friend class OutputFile;
        explicit Line(OutputFile& output)
            : page(output)
        {
            // The page's first line brings its byte-order mark, which goes back with the line.
            bomAt = page.buffer.size();
            if (page.bomPending)
                page.PutByteOrderMark();
            start = page.buffer.size();
        }
        void Drop()
        {
            if (start > bomAt && !page.bomPending) {
                page.bomPending = true;
                page.buffer.resize(bomAt);
            } else {
                page.buffer.resize(start);
            }
        }
        OutputFile& page;
        qsizetype bomAt = 0;
        qsizetype start = 0;
        bool done = false;
    };
    Line LendLine() { return Line(*this); }

    // Writes out what is buffered; false on failure.
    bool Flush();
    // Writes out the page, makes it durable and puts it in the old one's place; false on failure,
    // and the old page stays.
    bool Commit();
    // Drops the new page: the old one stays as it was, and no temporary file is left.
    void Discard();
    QString ErrorText() const { return error; }

private:
    // The page is written in pieces this large: fewer and larger writes cost the system less for
    // each byte.
    static constexpr qsizetype PageBufferSize = 1024 * 1024;

    // Ends the line that Line lent with the page's line end, or with the end it holds; false
    // once a write has failed.
    bool EndUtf8Line();
    bool EndedUtf8Line()
    {
        return !failed && file.IsOpen() && (buffer.size() < PageBufferSize || Flush());
    }
    // Puts the byte-order mark that the page begins with into the buffer, unless the page failed.
    void PutByteOrderMark();
    // Ends the buffered line with the page's line end, writing out a full buffer.
    bool AppendLineEnd();
    // Writes bytes to the file; false on failure.
    bool WriteOut(QByteArrayView bytes);
    enum class Mode { Direct, Replace, Copy };

    // The state of a page just opened, in encoding, with or without a byte-order mark.
    void BeginPage(Encoding encoding, bool withBom);
    bool Fail(int errorNumber);
    bool CopyInPlace();
    bool CopyAll();
    // Gives the old page's extended attributes to the new page; false, and the page failed, when
    // one that is the page's own (an ACL, a user attribute) cannot be kept.
    bool CopyAttributes();
    // The new page takes the old one's place: the unnamed file through a link, the named one
    // by its rename.
    bool GiveName();
    bool RenameTemporary();

    FileDescriptor file; // where the lines go
    FileDescriptor inPlace; // the old page, for Mode::Copy
    Mode mode = Mode::Direct;
    QByteArray finalPath; // the name the page takes
    QByteArray temporary; // the new file's name, until it takes the old one's place
    bool unnamed = false; // Mode::Replace with a file that has no name yet
    bool replacesExisting = false;
    dev_t device = 0; // the identity of the file the page goes over
    ino_t inode = 0;
    off_t written = 0; // bytes written to the file so far
    off_t handedOver = 0; // of those, the bytes whose writing to disk has been started
    QByteArray buffer; // the lines to be written, in UTF-8
    QByteArray encoded; // a Windows-1252 page's buffer encoded as it is written out, reused
    Encoding enc = Encoding::Utf8;
    bool bomPending = false;
    bool markInBuffer = false; // the buffer begins with the byte-order mark
    bool lfEnds = false;
    bool endOnBrokenPipe = false;
    bool failed = false;
    QString error;
};
