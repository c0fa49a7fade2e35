// The record reader of CSV and TSV files: a buffer of the file's bytes and one record's fields.
#include "CsvReader.h"

#include "dbaccess/Database.h"

#include <QString>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace dbaccess {

namespace {
    constexpr size_t BufferSize = 1 << 16;

    QString SystemReason() { return QString::fromLocal8Bit(std::strerror(errno)); }
}

CsvReader::CsvReader(const QByteArray& fileName, char separator)
    : name(fileName)
    , file(::open(fileName.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY))
    , separator(separator)
    , buffer(BufferSize)
{
    if (!file.IsOpen())
        throw EngineError(QStringLiteral("The file cannot be opened"), SystemReason());
    // Finds the byte-order mark before the first Next. It needs a file that can seek, so a pipe
    // fails here.
    Rewind();
}

bool CsvReader::Fill()
{
    // The old buffer's length moves the offset on to the bytes about to be read. Rewind and Seek
    // set end to 0 first, so their own offset stands.
    bufferOffset += qint64(end);
    ssize_t got;
    do {
        got = ::read(file.Get(), buffer.data(), buffer.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        throw EngineError(QStringLiteral("The file cannot be read"), SystemReason());
    pos = 0;
    end = size_t(got);
    return got > 0;
}

void CsvReader::Rewind()
{
    if (::lseek(file.Get(), 0, SEEK_SET) != 0)
        throw EngineError(QStringLiteral("The file cannot be read"), SystemReason());
    pos = end = 0;
    bufferOffset = 0;
    line = 1;
    count = 0;
    byteOrderMark = false;
    // The mark is at most three bytes, and the first read holds them when the file has them.
    if (Fill() && end >= 3 && std::memcmp(buffer.data(), "\xEF\xBB\xBF", 3) == 0) {
        byteOrderMark = true;
        pos = 3;
    }
}

// offset and line must come from Offset and Line of one earlier record: parsing starts outside
// quotes, and the line cannot be told from the offset.
void CsvReader::Seek(qint64 offset, qint64 toLine)
{
    if (::lseek(file.Get(), offset, SEEK_SET) != offset)
        throw EngineError(QStringLiteral("The file cannot be read"), SystemReason());
    pos = end = 0;
    bufferOffset = offset;
    line = toLine;
}

bool CsvReader::Next()
{
    // A line break at the end of the file therefore yields no extra empty record.
    if (Peek() < 0)
        return false;
    recordLine = line;
    recordOffset = bufferOffset + qint64(pos);
    count = 0;
    quotedFirst = false;
    for (;;) {
        if (count == fields.size())
            fields.emplace_back();
        std::string& field = fields[count];
        field.clear();
        int c = Get();
        if (c == '"') {
            // Lets IsEmptyLine tell a line holding just "" from an empty one.
            if (count == 0)
                quotedFirst = true;
            for (;;) {
                c = Get();
                if (c < 0)
                    throw EngineError(QStringLiteral("The file cannot be read as CSV"),
                        QStringLiteral("Line %1: a quoted field is not closed").arg(recordLine));
                if (c == '"') {
                    // Peek refills the buffer if needed, so a doubled quote may straddle two
                    // reads. The field "a""b" gives a"b.
                    if (Peek() != '"')
                        break;
                    Get();
                } else if (c == '\n') {
                    // CR LF inside quotes counts once, by its LF; both bytes stay in the field.
                    ++line;
                }
                field.push_back(char(c));
            }
            c = Get();
        }
        // Unquoted text, or what follows a closing quote up to the separator, kept as it is.
        while (c >= 0 && c != separator && c != '\n' && c != '\r') {
            field.push_back(char(c));
            c = Get();
        }
        ++count;
        // The next round adds a field even at the end of the file: "a," gives two fields, the
        // second empty.
        if (c == separator)
            continue;
        if (c == '\r' && Peek() == '\n')
            Get();
        // c is still the CR after a CR LF, so the pair counts as one line; the end of the file
        // counts none.
        if (c >= 0)
            ++line;
        return true;
    }
}

} // namespace dbaccess
