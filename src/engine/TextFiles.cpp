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

constexpr int BufferSize = 64 * 1024;

QString SystemError(int errorNumber)
{
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

} // namespace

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
    if (bom && !TextCodec::IsValidUtf8(bytes.sliced(3))) {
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
