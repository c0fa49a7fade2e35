// Signature test for database files: SQLite's header string at offset 0, Jet's and ACE's
// format name at offset 4; for data files their name's extension and their first bytes.
#include "FileFormat.h"

#include "common/FileDescriptor.h"
#include "common/FileName.h"

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace dbaccess {

namespace {
    // The explicit length of 16 counts the NUL that ends each name, so that byte has to match as
    // well.
    constexpr QByteArrayView sqliteSignature("SQLite format 3\0", 16);
    constexpr QByteArrayView jetSignature("Standard Jet DB\0", 16);
    constexpr QByteArrayView aceSignature("Standard ACE DB\0", 16);
    constexpr qsizetype jetSignatureOffset = 4;
    constexpr qsizetype headLength = jetSignatureOffset + 16;
    constexpr qsizetype dataHeadLength = 4096; // what the data formats are told by
}

FileFormat DetectFileFormat(const QByteArray& head)
{
    if (head.startsWith(sqliteSignature))
        return FileFormat::Sqlite;
    // Both names end at byte 20, so a shorter head is skipped: sliced() must not reach beyond the
    // bytes at hand.
    if (head.size() >= headLength) {
        const QByteArrayView name = QByteArrayView(head).sliced(jetSignatureOffset, 16);
        if (name == jetSignature || name == aceSignature)
            return FileFormat::Jet;
    }
    return FileFormat::Unknown;
}

FileFormat DetectDataFormat(const QString& path, const QByteArray& head)
{
    const auto endsWith = [&path](const char* extension) {
        return path.endsWith(QLatin1String(extension), Qt::CaseInsensitive);
    };
    if (endsWith(".json")) {
        qsizetype i = head.startsWith("\xEF\xBB\xBF") ? 3 : 0;
        while (i < head.size()
            && (head[i] == ' ' || head[i] == '\t' || head[i] == '\n' || head[i] == '\r'))
            ++i;
        // A head that is empty or holds white space only has no character to judge and gives
        // Unknown, as does a file whose first bracket comes after the first 4096 bytes.
        return i < head.size() && (head[i] == '[' || head[i] == '{') ? FileFormat::Json
                                                                     : FileFormat::Unknown;
    }
    const bool csv = endsWith(".csv");
    if (!csv && !endsWith(".tsv"))
        return FileFormat::Unknown;
    // Text in UTF-16 fails here too, since its ASCII characters each carry a NUL byte.
    if (head.contains('\0'))
        return FileFormat::Unknown;
    return csv ? FileFormat::Csv : FileFormat::Tsv;
}

FileFormat DetectFileFormat(const QString& path)
{
    const std::optional<QByteArray> name = FileName::Encode(path);
    if (!name)
        return FileFormat::Unknown;
    const FileDescriptor file(::open(name->constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file.IsOpen())
        return FileFormat::Unknown;
    QByteArray head(dataHeadLength, Qt::Uninitialized);
    ssize_t got;
    do {
        // A signal can interrupt the read before any byte arrives, which is no failure of the
        // file, so it is tried again.
        got = ::pread(file.Get(), head.data(), static_cast<size_t>(dataHeadLength), 0);
    } while (got < 0 && errno == EINTR);
    // Cuts off the uninitialized rest of the buffer when the file is shorter than 4096 bytes; the
    // tests below would otherwise look at stray bytes.
    head.resize(got < 0 ? 0 : got);
    const FileFormat format = DetectFileFormat(head);
    // The signatures go first, so an SQLite file named "x.csv" is still opened as SQLite.
    return format == FileFormat::Unknown ? DetectDataFormat(path, head) : format;
}

} // namespace dbaccess
