// Tells the database formats apart by the first bytes of a file, never by its name.
#pragma once

#include <QString>

namespace dbaccess {

enum class FileFormat { Unknown, Sqlite, Jet, Csv, Tsv, Json };

// The format whose signature the file at path starts with; Unknown when the file cannot be
// read or carries neither signature. A file with neither is a data file when its name ends in
// .csv, .tsv or .json (in any case) and its first bytes fit (see DetectDataFormat).
FileFormat DetectFileFormat(const QString& path);

// The same test on the first bytes of a file (the database signatures only).
FileFormat DetectFileFormat(const QByteArray& head);

// The data format of a file named path whose first bytes are head: CSV or TSV when head is text
// (no NUL byte), JSON when its first character after any byte-order mark and white space is
// "[" or "{"; Unknown otherwise.
FileFormat DetectDataFormat(const QString& path, const QByteArray& head);

} // namespace dbaccess
