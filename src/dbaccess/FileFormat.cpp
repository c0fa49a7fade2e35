// Signature test for database files: SQLite's header string at offset 0, Jet's and ACE's
// format name at offset 4.
#include "FileFormat.h"

#include <QFile>

namespace dbaccess {

namespace {
constexpr QByteArrayView sqliteSignature("SQLite format 3\0", 16);
constexpr QByteArrayView jetSignature("Standard Jet DB\0", 16);
constexpr QByteArrayView aceSignature("Standard ACE DB\0", 16);
constexpr qsizetype jetSignatureOffset = 4;
constexpr qsizetype headLength = jetSignatureOffset + 16;
}

FileFormat DetectFileFormat(const QByteArray& head)
{
    if (head.startsWith(sqliteSignature))
        return FileFormat::Sqlite;
    if (head.size() >= headLength) {
        const QByteArrayView name = QByteArrayView(head).sliced(jetSignatureOffset, 16);
        if (name == jetSignature || name == aceSignature)
            return FileFormat::Jet;
    }
    return FileFormat::Unknown;
}

FileFormat DetectFileFormat(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return FileFormat::Unknown;
    return DetectFileFormat(file.read(headLength));
}

} // namespace dbaccess
