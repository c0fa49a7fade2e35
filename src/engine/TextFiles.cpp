// Script and output files and their code pages.
#include "TextFiles.h"

#include <QFile>
#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Windows-1252 from 0x80 to 0x9F. The five bytes the code page leaves undefined map to the C1
// control of the same number, so that every byte passes through unchanged.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

constexpr int BufferSize = 64 * 1024;

// The word-at-a-time ASCII paths read units in memory order from a word's low end.
constexpr bool LittleEndian = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;

QString SystemError(int errorNumber)
{
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

// Appends bytes to a QByteArray through a raw pointer: room is made in advance, so that each
// byte costs a store and not a call. The encoders keep the pointer in a local variable (a store
// through a char pointer could change any member) and hand it back to make room or to end.
class ByteWriter {
public:
    // Makes room for need bytes after the array's current end.
    ByteWriter(QByteArray& out, qsizetype need)
        : out(out)
    {
        const qsizetype used = out.size();
        out.resize(used + need);
        start = out.data() + used;
    }
    ByteWriter(const ByteWriter&) = delete;
    ByteWriter& operator=(const ByteWriter&) = delete;

    char* Begin() const { return start; }
    // Makes sure that need more bytes fit after d; the pointer to go on with.
    char* Room(char* d, qsizetype need)
    {
        const qsizetype used = d - out.constData();
        if (out.size() - used < need) {
            out.resize(used + need);
            d = out.data() + used;
        }
        return d;
    }
    // The array ends at d.
    void End(const char* d) { out.resize(d - out.constData()); }

    // "&#", the decimal code, ";" at d: at most ReferenceBytes bytes, for which room must be made.
    static char* PutReference(char* d, char32_t code)
    {
        char digits[8];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + code % 10);
            code /= 10;
        } while (code != 0);
        *d++ = '&';
        *d++ = '#';
        while (n > 0)
            *d++ = digits[--n];
        *d++ = ';';
        return d;
    }
    static constexpr qsizetype ReferenceBytes = 10; // "&#1114111;"

private:
    QByteArray& out;
    char* start;
};

void EncodeUtf8(QStringView text, QByteArray& out)
{
    // A UTF-16 unit takes at most three bytes, a surrogate pair four for its two; only the
    // reference of a lone surrogate needs more room.
    const qsizetype n = text.size();
    const char16_t* s = text.utf16();
    ByteWriter w(out, 3 * n);
    char* d = w.Begin();
    qsizetype i = 0;
    while (i < n) {
        // ASCII four units at a time: each unit's low byte, packed.
        while (LittleEndian && i + 4 <= n) {
            quint64 units;
            std::memcpy(&units, s + i, 8);
            if (units & 0xFF80FF80FF80FF80ULL)
                break;
            const auto bytes = static_cast<quint32>((units & 0xFF) | ((units >> 8) & 0xFF00)
                | ((units >> 16) & 0xFF0000) | ((units >> 24) & 0xFF000000));
            std::memcpy(d, &bytes, 4);
            d += 4;
            i += 4;
        }
        if (i >= n)
            break;
        char32_t c = s[i];
        if (c < 0x80) {
            *d++ = static_cast<char>(c);
            ++i;
            continue;
        }
        ++i;
        if (c < 0x800) {
            *d++ = static_cast<char>(0xC0 | (c >> 6));
            *d++ = static_cast<char>(0x80 | (c & 0x3F));
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (c <= 0xDBFF && i < n && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
                *d++ = static_cast<char>(0xF0 | (c >> 18));
                *d++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                *d++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                *d++ = static_cast<char>(0x80 | (c & 0x3F));
            } else {
                d = w.Room(d, ByteWriter::ReferenceBytes + 3 * (n - i));
                d = ByteWriter::PutReference(d, c); // a lone surrogate has no UTF-8 form
            }
            continue;
        }
        *d++ = static_cast<char>(0xE0 | (c >> 12));
        *d++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *d++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    w.End(d);
}

void EncodeCp1252(QStringView text, QByteArray& out)
{
    // One byte a unit, except for the references of what the code page cannot hold.
    const qsizetype n = text.size();
    const char16_t* s = text.utf16();
    ByteWriter w(out, n);
    char* d = w.Begin();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i];
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            *d++ = static_cast<char>(c);
            continue;
        }
        int byte = -1;
        for (int k = 0; k < 32; ++k) {
            if (Cp1252High[k] == c) {
                byte = 0x80 + k;
                break;
            }
        }
        if (byte >= 0) {
            *d++ = static_cast<char>(byte);
            continue;
        }
        d = w.Room(d, ByteWriter::ReferenceBytes + (n - i - 1));
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1])) {
            d = ByteWriter::PutReference(d, QChar::surrogateToUcs4(c, s[i + 1]));
            ++i;
        } else {
            d = ByteWriter::PutReference(d, c);
        }
    }
    w.End(d);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(QByteArrayView bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        // Eight ASCII bytes at a time.
        while (i + 8 <= n) {
            quint64 word;
            std::memcpy(&word, s + i, 8);
            if (word & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int length;
        unsigned char low = 0x80, high = 0xBF; // the range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (i + length > n || s[i + 1] < low || s[i + 1] > high)
            return false;
        for (int k = 2; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}

} // namespace

namespace TextCodec {

Encoding Detect(const QByteArray& bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return Encoding::Utf8;
    return IsValidUtf8(bytes) ? Encoding::Utf8 : Encoding::Windows1252;
}

QString Decode(const QByteArray& bytes, Encoding encoding)
{
    if (encoding == Encoding::Utf8) {
        const QByteArrayView body = bytes.startsWith("\xEF\xBB\xBF") ? QByteArrayView(bytes).sliced(3) : QByteArrayView(bytes);
        return QString::fromUtf8(body);
    }
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out[i] = (b >= 0x80 && b < 0xA0) ? Cp1252High[b - 0x80] : b;
    }
    return text;
}

void DecodeInto(QByteArrayView bytes, Encoding encoding, QString& line)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    line.resize(n); // never more UTF-16 units than bytes
    char16_t* out = reinterpret_cast<char16_t*>(line.data());
    char16_t* const begin = out;
    if (encoding == Encoding::Windows1252) {
        for (qsizetype i = 0; i < n; ++i)
            *out++ = (b[i] >= 0x80 && b[i] < 0xA0) ? Cp1252High[b[i] - 0x80] : b[i];
        return;
    }
    // Valid UTF-8, so every sequence is whole; a sequence cut off at the end is dropped.
    qsizetype i = 0;
    while (i < n) {
        // ASCII eight bytes at a time.
        while (LittleEndian && i + 8 <= n) {
            quint64 word;
            std::memcpy(&word, b + i, 8);
            if (word & 0x8080808080808080ULL)
                break;
            for (int k = 0; k < 8; ++k)
                out[k] = static_cast<char16_t>((word >> (8 * k)) & 0xFF);
            out += 8;
            i += 8;
        }
        if (i >= n)
            break;
        const unsigned char c = b[i];
        if (c < 0x80) {
            *out++ = c;
            ++i;
        } else if (c < 0xE0 && i + 1 < n) {
            *out++ = static_cast<char16_t>(((c & 0x1F) << 6) | (b[i + 1] & 0x3F));
            i += 2;
        } else if (c < 0xF0 && i + 2 < n) {
            *out++ = static_cast<char16_t>(((c & 0x0F) << 12) | ((b[i + 1] & 0x3F) << 6) | (b[i + 2] & 0x3F));
            i += 3;
        } else if (i + 3 < n) {
            const char32_t u = ((c & 0x07) << 18) | ((b[i + 1] & 0x3F) << 12) | ((b[i + 2] & 0x3F) << 6) | (b[i + 3] & 0x3F);
            *out++ = QChar::highSurrogate(u);
            *out++ = QChar::lowSurrogate(u);
            i += 4;
        } else {
            break;
        }
    }
    line.resize(out - begin);
}

void Encode(QStringView text, Encoding encoding, QByteArray& out)
{
    if (encoding == Encoding::Utf8)
        EncodeUtf8(text, out);
    else
        EncodeCp1252(text, out);
}

} // namespace TextCodec

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) {
        Close();
        fd = other.Release();
    }
    return *this;
}

int FileDescriptor::Release()
{
    const int old = fd;
    fd = -1;
    return old;
}

int FileDescriptor::Close()
{
    if (fd < 0)
        return 0;
    const int result = ::close(Release());
    return result == 0 ? 0 : errno;
}

bool ScriptFile::Open(const QString& path, QString& error)
{
    FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat st;
    if (!fd.IsOpen() || ::fstat(fd.Get(), &st) != 0) {
        error = SystemError(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = SystemError(EISDIR);
        return false;
    }
    QByteArray bytes;
    if (S_ISREG(st.st_mode) && st.st_size > 0)
        bytes.reserve(static_cast<qsizetype>(st.st_size));
    char chunk[BufferSize];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = SystemError(errno);
            return false;
        }
        if (got == 0)
            break;
        bytes.append(chunk, got);
    }
    enc = TextCodec::Detect(bytes);
    bom = enc == Encoding::Utf8 && bytes.startsWith("\xEF\xBB\xBF");
    if (bom && !IsValidUtf8(bytes.sliced(3))) {
        // Invalid sequences take QString::fromUtf8's replacements, in the text as a whole.
        text = TextCodec::Decode(bytes, enc);
    } else {
        this->bytes = std::move(bytes);
        // The mark is dropped; so is a second one right behind it, as QString::fromUtf8 drops a
        // mark at the start of what it decodes.
        pos = !bom ? 0 : this->bytes.sliced(3).startsWith("\xEF\xBB\xBF") ? 6 : 3;
    }
    device = st.st_dev;
    inode = st.st_ino;
    file = std::move(fd);
    return true;
}

void ScriptFile::Close()
{
    file.Close();
    bytes.clear();
    text.clear();
    pos = 0;
    device = 0;
    inode = 0;
}

bool ScriptFile::ReadLine(QString& line)
{
    if (!text.isEmpty()) {
        if (pos >= text.size())
            return false;
        qsizetype end = text.indexOf(u'\r', pos);
        if (end < 0)
            end = text.size();
        line = text.mid(pos, end - pos);
        pos = end + 1;
        if (pos < text.size() && text[pos] == u'\n')
            ++pos;
        return true;
    }
    // A CR is the byte 0x0D in both encodings, and never part of a longer UTF-8 sequence.
    const qsizetype size = bytes.size();
    if (pos >= size)
        return false;
    const char* data = bytes.constData();
    const void* cr = std::memchr(data + pos, '\r', static_cast<size_t>(size - pos));
    const qsizetype end = cr ? static_cast<const char*>(cr) - data : size;
    TextCodec::DecodeInto(QByteArrayView(data + pos, end - pos), enc, line);
    pos = end + 1;
    if (pos < size && data[pos] == '\n')
        ++pos;
    return true;
}

OutputFile::~OutputFile()
{
    Close();
}

bool OutputFile::Fail(int errorNumber)
{
    failed = true;
    error = SystemError(errorNumber);
    buffer.clear();
    return false;
}

bool OutputFile::Open(const QString& path, const ScriptFile* script, Encoding encoding, bool withBom, QString& reason)
{
    // Opened without truncating first, so that the open script is recognised before anything
    // of it is lost.
    FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
    struct stat st;
    if (!fd.IsOpen() || ::fstat(fd.Get(), &st) != 0) {
        reason = SystemError(errno);
        return false;
    }
    if (script && script->IsOpen() && st.st_dev == script->Device() && st.st_ino == script->Inode()) {
        reason = QStringLiteral("the output is the script file");
        return false;
    }
    if (S_ISREG(st.st_mode) && ::ftruncate(fd.Get(), 0) != 0) {
        reason = SystemError(errno);
        return false;
    }
    file = std::move(fd);
    enc = encoding;
    bomPending = withBom;
    failed = false;
    buffer.clear();
    buffer.reserve(BufferSize + 4096);
    return true;
}

bool OutputFile::WriteLine(QStringView text)
{
    if (failed || !file.IsOpen())
        return false;
    if (bomPending) {
        buffer += "\xEF\xBB\xBF";
        bomPending = false;
    }
    TextCodec::Encode(text, enc, buffer);
    const qsizetype end = buffer.size();
    buffer.resize(end + 2);
    buffer.data()[end] = '\r';
    buffer.data()[end + 1] = '\n';
    return buffer.size() < BufferSize || Flush();
}

bool OutputFile::Flush()
{
    if (failed || !file.IsOpen())
        return !failed;
    const char* data = buffer.constData();
    qsizetype left = buffer.size();
    while (left > 0) {
        const ssize_t done = ::write(file.Get(), data, static_cast<size_t>(left));
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            return Fail(errno);
        data += done;
        left -= done;
    }
    buffer.resize(0);
    return true;
}

bool OutputFile::Close()
{
    if (!file.IsOpen())
        return !failed;
    const bool flushed = Flush();
    const int closeError = file.Close();
    if (flushed && closeError != 0)
        return Fail(closeError);
    return flushed;
}
