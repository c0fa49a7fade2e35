// File names between the system's bytes and QString, without loss.
#include "common/FileName.h"

#include "common/TextCodec.h"

#include <QChar>

#include <cerrno>
#include <climits>
#include <unistd.h>

namespace FileName {

namespace {

    constexpr char16_t EscapeBase = 0xDC00; // a byte b outside valid UTF-8 is U+DC00 + b

} // namespace

// A valid sequence becomes its character and a byte outside one becomes a lone low surrogate,
// which Encode() turns back into that byte: 0xFF becomes U+DCFF.
QString Decode(QByteArrayView bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    QString name;
    name.reserve(n);
    qsizetype i = 0;
    while (i < n) {
        if (s[i] < 0x80) {
            name += QChar(char16_t(s[i]));
            ++i;
            continue;
        }
        const int length = TextCodec::Utf8SequenceLength(s, i, n);
        if (length == 0) {
            // Only this one byte is escaped; decoding resumes at the next, which may start a valid
            // sequence.
            name += QChar(char16_t(EscapeBase + s[i]));
            ++i;
            continue;
        }
        // Decoded here: QString::fromUtf8 would drop a U+FEFF, taking it for a byte-order mark.
        char32_t code = s[i] & (0x7F >> length);
        // Each continuation byte adds six bits: for C3 A9 the lead leaves 3, and 3 << 6 | 0x29 is
        // U+00E9.
        for (int k = 1; k < length; ++k)
            code = (code << 6) | (s[i + k] & 0x3F);
        if (code >= 0x10000) {
            name += QChar(QChar::highSurrogate(code));
            name += QChar(QChar::lowSurrogate(code));
        } else {
            name += QChar(char16_t(code));
        }
        i += length;
    }
    return name;
}

// Gives nullopt for a null character, which would end the name early in a system call, and for
// surrogates that are neither a pair nor an escaped byte.
std::optional<QByteArray> Encode(QStringView name)
{
    QByteArray bytes;
    bytes.reserve(name.size());
    const qsizetype n = name.size();
    qsizetype runStart = 0; // the characters since the last escaped byte, encoded together
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = name[i].unicode();
        if (c == 0)
            return std::nullopt;
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 < n && QChar::isLowSurrogate(name[i + 1].unicode())) {
                // Steps over the low half of the pair, which would otherwise be taken for an
                // escaped byte.
                ++i;
                continue;
            }
            return std::nullopt;
        }
        if (QChar::isLowSurrogate(c)) {
            // Decode() escapes only bytes of 0x80 or more, so U+DC80 to U+DCFF are the only lone
            // surrogates with a byte to go back to.
            if (c < EscapeBase + 0x80 || c > EscapeBase + 0xFF)
                return std::nullopt;
            bytes += name.sliced(runStart, i - runStart).toUtf8();
            bytes += char(c - EscapeBase);
            runStart = i + 1;
        }
    }
    bytes += name.sliced(runStart).toUtf8();
    return bytes;
}

QString UnrepresentableReason()
{
    return QStringLiteral("The name holds a character that no file name can hold");
}

QString CurrentFolder()
{
    // A path may be longer than PATH_MAX; ERANGE then doubles the buffer, and any other failure
    // gives an empty string.
    QByteArray buffer(PATH_MAX, Qt::Uninitialized);
    while (::getcwd(buffer.data(), static_cast<size_t>(buffer.size())) == nullptr) {
        if (errno != ERANGE)
            return QString();
        buffer.resize(buffer.size() * 2);
    }
    // Built from the bare pointer, the view ends at the terminating null and not at the buffer's
    // size.
    return Decode(QByteArrayView(buffer.constData()));
}

QStringList Arguments(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(Decode(QByteArrayView(argv[i])));
    return arguments;
}

// Only puts the current folder in front: "." and ".." parts stay, and an empty path stays empty.
QString Absolute(const QString& path)
{
    if (path.isEmpty() || path.startsWith(u'/'))
        return path;
    return CurrentFolder() + u'/' + path;
}

} // namespace FileName
