// Reads a CSV or TSV file record by record, as RFC 4180 describes it: fields in double quotes
// may hold the separator, line breaks and doubled quotes; a record ends at CR LF, LF or CR. Only
// one record is held at a time, so a file of any length is read in flat memory.
#pragma once

#include <QByteArray>

#include "common/FileDescriptor.h"

#include <string>
#include <vector>

namespace dbaccess {

class CsvReader {
public:
    // Opens the file (its name as the system spells it) for reading; EngineError when it cannot
    // be opened. separator is ',' for CSV, '\t' for TSV.
    CsvReader(const QByteArray& fileName, char separator);

    // Back to the first record (the header row), after a UTF-8 byte-order mark.
    void Rewind();
    // To the record that begins at offset of the file, on line.
    void Seek(qint64 offset, qint64 line);
    // Reads the next record; false at the end of the file. EngineError when the file cannot be
    // read or a quoted field is not closed.
    bool Next();

    // The fields of the record just read, as the bytes the file holds (quotes removed).
    size_t Count() const { return count; }
    const std::string& Field(size_t i) const { return fields[i]; }
    // The line of the file (from 1) on which the record just read begins.
    qint64 Line() const { return recordLine; }
    // Where in the file the record just read begins.
    qint64 Offset() const { return recordOffset; }
    // Whether the record is an empty line: one field, empty and not quoted.
    bool IsEmptyLine() const { return count == 1 && fields[0].empty() && !quotedFirst; }
    // Whether the file begins with a UTF-8 byte-order mark.
    bool HasByteOrderMark() const { return byteOrderMark; }

private:
    int Get()
    {
        if (pos == end && !Fill())
            return -1;
        return static_cast<unsigned char>(buffer[pos++]);
    }
    int Peek()
    {
        if (pos == end && !Fill())
            return -1;
        return static_cast<unsigned char>(buffer[pos]);
    }
    bool Fill();

    QByteArray name;
    FileDescriptor file;
    char separator;
    std::vector<char> buffer;
    size_t pos = 0;
    size_t end = 0;
    qint64 bufferOffset = 0; // where in the file buffer[0] is
    qint64 recordOffset = 0;
    bool byteOrderMark = false;
    qint64 line = 1; // the line the next byte is on
    qint64 recordLine = 0;
    std::vector<std::string> fields; // grows to the widest record; count are in use
    size_t count = 0;
    bool quotedFirst = false;
};

} // namespace dbaccess
