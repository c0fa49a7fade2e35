// Signature test for database files: SQLite's header string at offset 0, Jet's and ACE's
// format name at offset 4.
#include "FileFormat.h"

#include "common/FileDescriptor.h"
#include "common/FileName.h"

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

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
    const std::optional<QByteArray> name = FileName::Encode(path);
    if (!name)
        return FileFormat::Unknown;
    const FileDescriptor file(::open(name->constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file.IsOpen())
        return FileFormat::Unknown;
    QByteArray head(headLength, Qt::Uninitialized);
    ssize_t got;
    do {
        got = ::pread(file.Get(), head.data(), static_cast<size_t>(headLength), 0);
    } while (got < 0 && errno == EINTR);
    head.resize(got < 0 ? 0 : got);
    return DetectFileFormat(head);
}

} // namespace dbaccess
