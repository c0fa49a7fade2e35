// Tells the database formats apart by the first bytes of a file, never by its name.
#pragma once

#include <QString>

namespace dbaccess {

enum class FileFormat { Unknown, Sqlite, Jet };

// The format whose signature the file at path starts with; Unknown when the file cannot be
// read or carries neither signature.
FileFormat DetectFileFormat(const QString& path);

// The same test on the first bytes of a file.
FileFormat DetectFileFormat(const QByteArray& head);

} // namespace dbaccess
