// Script and output files and their code pages.
#include "TextFiles.h"

#include "Directives.h"
#include "MarkerStart.h"

#include "common/ByteOrderMark.h"
#include "common/FileName.h"
#include "common/Limits.h"
#include "common/PendingFile.h"
#include "common/SignalCleanup.h"

#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <optional>

namespace {

// The chunk in which files are read and a long line's text is encoded, and how much of a file
// is looked at for a marker. Of the size of Limits::LongLine, but a matter of reads and writes.
constexpr int BufferSize = 64 * 1024;
constexpr off_t WritebackStep = 1024 * 1024;
// A Windows-1252 page is encoded from the UTF-8 in its buffer this much at a time.
constexpr qsizetype EncodedPart = 256 * 1024;
// The length of the marker's start in UTF-8: a script that holds it is meant as UTF-8.
constexpr qsizetype Utf8MarkerSize = MarkerStart::Utf8.size();

// Whether bytes hold the marker in its UTF-8 form. Its last byte, A7, is rare in any text: the
// search goes from one to the next, many times faster than a search for the whole marker.
bool HoldsUtf8Marker(QByteArrayView bytes)
{
    const char* p = bytes.data();
    const qsizetype n = bytes.size();
    for (qsizetype i = Utf8MarkerSize - 1; i < n; ++i) {
        const void* hit = std::memchr(p + i, static_cast<unsigned char>(MarkerStart::Utf8.back()),
            static_cast<size_t>(n - i));
        if (!hit)
            return false;
        i = static_cast<const char*>(hit) - p;
        if (MarkerStart::BeginsWithUtf8(
                QByteArrayView(p + i - (Utf8MarkerSize - 1), n - i + (Utf8MarkerSize - 1))))
            return true;
    }
    return false;
}

QString SystemError(int errorNumber) { return QString::fromLocal8Bit(std::strerror(errorNumber)); }

} // namespace

bool ScriptFile::Open(const QString& path, QString& error)
{
    const std::optional<QByteArray> name = FileName::Encode(path);
    if (!name) {
        error = FileName::UnrepresentableReason();
        return false;
    }
    FileDescriptor fd(::open(name->constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.IsOpen()) {
        error = SystemError(errno);
        return false;
    }
    return Load(std::move(fd), error);
}

bool ScriptFile::OpenStandardInput(QString& error)
{
    if (SignalCleanup::WasClosed(STDIN_FILENO)) {
        error = SystemError(EBADF);
        return false;
    }
    // A copy of the descriptor, so that closing the script leaves standard input open.
    FileDescriptor fd(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0));
    if (!fd.IsOpen()) {
        error = SystemError(errno);
        return false;
    }
    return Load(std::move(fd), error);
}

bool ScriptFile::Load(FileDescriptor fd, QString& error)
{
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0) {
        error = SystemError(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = SystemError(EISDIR);
        return false;
    }
    failed = false;
    readError.clear();
    lfPending = false;
    const off_t start = S_ISREG(st.st_mode) ? ::lseek(fd.Get(), 0, SEEK_CUR) : -1;
    if (start >= 0) {
        if (!Scan(fd.Get(), start, error))
            return false;
    } else if (!ReadWhole(fd.Get(), st, error)) {
        return false;
    }
    device = st.st_dev;
    inode = st.st_ino;
    file = std::move(fd);
    return true;
}

namespace {

// Whether the text since the last CR and since the last LF, each counted on with chunk, is past
// the line bound: then some line is too long whichever rule the script follows.
bool PastLineBound(const char* chunk, qsizetype got, qsizetype& sinceCr, qsizetype& sinceLf)
{
    const auto* cr = static_cast<const char*>(::memrchr(chunk, '\r', static_cast<size_t>(got)));
    const auto* lf = static_cast<const char*>(::memrchr(chunk, '\n', static_cast<size_t>(got)));
    sinceCr = cr ? chunk + got - cr - 1 : sinceCr + got;
    sinceLf = lf ? chunk + got - lf - 1 : sinceLf + got;
    return sinceCr > Limits::TextSize && sinceLf > Limits::TextSize;
}

// One read, again after an interruption.
ssize_t ReadAt(int fd, char* into, size_t size, off_t offset)
{
    for (;;) {
        const ssize_t got = offset < 0 ? ::read(fd, into, size) : ::pread(fd, into, size, offset);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

// Where a sequence cut off at the end of data[0, n) begins (n when none is): a lead byte among
// the last three whose sequence runs past the end.
qsizetype UnfinishedTail(const unsigned char* data, qsizetype n)
{
    for (qsizetype k = 1; k <= 3 && k <= n; ++k) {
        const unsigned char c = data[n - k];
        if (c < 0x80)
            return n;
        if (c >= 0xC0) {
            const qsizetype length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            return length > k ? n - k : n;
        }
    }
    return n;
}

} // namespace

bool ScriptFile::ReadWhole(int fd, const struct stat& st, QString& error)
{
    QByteArray all;
    if (S_ISREG(st.st_mode) && st.st_size > 0)
        all.reserve(static_cast<qsizetype>(st.st_size));
    char chunk[BufferSize];
    qsizetype sinceCr = 0, sinceLf = 0;
    for (;;) {
        const ssize_t got = ReadAt(fd, chunk, sizeof chunk, -1);
        if (got < 0) {
            error = SystemError(errno);
            return false;
        }
        if (got == 0)
            break;
        if (PastLineBound(chunk, got, sinceCr, sinceLf)) {
            const char mark = all.contains('\r') ? '\r' : '\n';
            error = QStringLiteral("Line %1 is longer than %2 bytes")
                        .arg(all.count(mark) + 1)
                        .arg(Limits::TextSize);
            return false;
        }
        budget->Need(got, "The script read from standard input");
        budget->held += got;
        all.append(chunk, got);
    }
    lfLines = !all.contains('\r') && all.contains('\n');
    bom = ByteOrderMark::BeginsWith(all);
    const QByteArrayView body = QByteArrayView(all).sliced(bom ? ByteOrderMark::Utf8.size() : 0);
    const qsizetype bad = TextCodec::FirstInvalidUtf8(body);
    const bool valid = bad == body.size();
    const bool damaged = !valid && (bom || HoldsUtf8Marker(all));
    enc = valid || damaged ? Encoding::Utf8 : Encoding::Windows1252;
    damagedLine = damaged ? body.first(bad).count(lfLines ? '\n' : '\r') + 1 : 0;
    next = end = 0; // nothing more to read
    bytes = std::move(all);
    // The mark is dropped; so is a second one right behind it, as QString::fromUtf8 drops a mark
    // at the start of what it decodes.
    pos = ByteOrderMark::DroppedSize(bytes);
    return true;
}

bool ScriptFile::Scan(int fd, off_t start, QString& error)
{
    // The window's storage, with room for a sequence cut off at the end of one chunk in front of
    // the next.
    bytes.clear();
    bytes.resize(BufferSize + 4);
    char* const chunk = bytes.data();
    qsizetype carried = 0;
    char head[6] = {};
    qsizetype headSize = 0;
    bool valid = true, anyCr = false, anyLf = false;
    off_t invalidAt = -1; // the file's first byte that begins no UTF-8 sequence
    bool marker = false; // the marker in its UTF-8 form, searched for until found
    char markerTail[Utf8MarkerSize
        - 1]; // the previous chunk's last bytes, for a marker across chunks
    qsizetype markerTailSize = 0;
    qsizetype sinceCr = 0, sinceLf = 0;
    off_t offset = start;
    for (;;) {
        const ssize_t got = ReadAt(fd, chunk + carried, BufferSize, offset);
        if (got < 0) {
            error = SystemError(errno);
            return false;
        }
        if (got == 0)
            break;
        const char* fresh = chunk + carried;
        if (PastLineBound(fresh, got, sinceCr, sinceLf)) {
            // The line's number, counted in what came before this chunk.
            qint64 crs = 0, lfs = 0;
            char again[BufferSize];
            for (off_t at = start; at < offset;) {
                const ssize_t n = ReadAt(
                    fd, again, static_cast<size_t>(std::min<off_t>(BufferSize, offset - at)), at);
                if (n <= 0)
                    break;
                crs += std::count(again, again + n, '\r');
                lfs += std::count(again, again + n, '\n');
                at += n;
            }
            error = QStringLiteral("Line %1 is longer than %2 bytes")
                        .arg((crs > 0 ? crs : lfs) + 1)
                        .arg(Limits::TextSize);
            return false;
        }
        for (ssize_t i = 0; i < got && headSize < 6; ++i)
            head[headSize++] = fresh[i];
        anyCr = anyCr || std::memchr(fresh, '\r', static_cast<size_t>(got));
        anyLf = anyLf || std::memchr(fresh, '\n', static_cast<size_t>(got));
        if (!marker) {
            char joint[2 * (Utf8MarkerSize - 1)];
            const qsizetype lead = std::min<qsizetype>(got, Utf8MarkerSize - 1);
            std::memcpy(joint, markerTail, static_cast<size_t>(markerTailSize));
            std::memcpy(joint + markerTailSize, fresh, static_cast<size_t>(lead));
            marker = HoldsUtf8Marker(QByteArrayView(fresh, got))
                || HoldsUtf8Marker(QByteArrayView(joint, markerTailSize + lead));
            // The last bytes of what has been read, for the next chunk.
            const qsizetype keep = std::min<qsizetype>(markerTailSize + got, Utf8MarkerSize - 1);
            if (got >= keep) {
                std::memcpy(markerTail, fresh + got - keep, static_cast<size_t>(keep));
            } else {
                std::memmove(markerTail, markerTail + markerTailSize - (keep - got),
                    static_cast<size_t>(keep - got));
                std::memcpy(markerTail + keep - got, fresh, static_cast<size_t>(got));
            }
            markerTailSize = keep;
        }
        if (valid) {
            // The byte-order mark is left out of the check, as it is when the file is held whole.
            const qsizetype skip
                = offset == start && ByteOrderMark::BeginsWith(QByteArrayView(fresh, got))
                ? ByteOrderMark::Utf8.size()
                : 0;
            const auto* data = reinterpret_cast<const unsigned char*>(chunk) + skip;
            const qsizetype n = carried + got - skip;
            const qsizetype cut = UnfinishedTail(data, n);
            valid = TextCodec::IsValidUtf8(QByteArrayView(data, cut));
            if (!valid) {
                // data begins where the bytes carried from the last chunk began in the file.
                const off_t dataAt = offset - static_cast<off_t>(carried) + skip;
                invalidAt = dataAt + TextCodec::FirstInvalidUtf8(QByteArrayView(data, cut));
            }
            carried = n - cut;
            std::memmove(chunk, data + cut, static_cast<size_t>(carried));
        }
        offset += got;
    }
    if (valid && carried > 0) {
        valid = false; // a sequence cut off by the end of the file
        invalidAt = offset - static_cast<off_t>(carried);
    }
    const QByteArrayView first(head, headSize);
    bom = ByteOrderMark::BeginsWith(first);
    lfLines = !anyCr && anyLf;
    // A script meant as UTF-8 that is not valid throughout is read as UTF-8 all the same, its
    // invalid bytes as U+FFFD: read as Windows-1252, no UTF-8 marker in it would match.
    const bool damaged = !valid && (bom || marker);
    enc = valid || damaged ? Encoding::Utf8 : Encoding::Windows1252;
    damagedLine = damaged ? LineAt(fd, start, invalidAt, lfLines ? '\n' : '\r') : 0;
    // The mark is dropped; so is a second one right behind it, as QString::fromUtf8 drops a mark
    // at the start of what it decodes.
    next = start + ByteOrderMark::DroppedSize(first);
    end = offset;
    bytes.resize(0); // the storage stays, for the window
    pos = 0;
    return true;
}

qint64 ScriptFile::LineAt(int fd, off_t start, off_t offset, char endMark) const
{
    qint64 ends = 0;
    char again[BufferSize];
    for (off_t at = start; at < offset;) {
        const ssize_t n
            = ReadAt(fd, again, static_cast<size_t>(std::min<off_t>(BufferSize, offset - at)), at);
        if (n <= 0)
            break;
        ends += std::count(again, again + n, endMark);
        at += n;
    }
    return ends + 1;
}

bool ScriptFile::Fill()
{
    if (next >= end || failed)
        return false;
    qsizetype size = bytes.size();
    if (pos > 0) {
        // What has been served goes; the line begun stays.
        size -= pos;
        std::memmove(bytes.data(), bytes.constData() + pos, static_cast<size_t>(size));
        bytes.resize(size);
        pos = 0;
    }
    const qsizetype left = static_cast<qsizetype>(end - next);
    if (bytes.capacity() - size < BufferSize / 2) {
        // A long line: the window grows, never past what is left of the file.
        const qsizetype grown = size + std::min(std::max<qsizetype>(size, BufferSize), left);
        budget->Need(grown - bytes.capacity(), "The script line");
        budget->held += grown - bytes.capacity();
        bytes.reserve(grown);
    }
    const qsizetype want = std::min(bytes.capacity() - size, left);
    bytes.resize(size + want);
    const ssize_t got = ReadAt(file.Get(), bytes.data() + size, static_cast<size_t>(want), next);
    if (got <= 0) {
        bytes.resize(size);
        failed = true;
        readError = got < 0 ? SystemError(errno) : QStringLiteral("The file has become shorter");
        return false;
    }
    bytes.resize(size + got);
    next += got;
    return true;
}

void ScriptFile::Close()
{
    file.Close();
    bytes.clear();
    decoded.clear();
    damagedLine = 0;
    pos = 0;
    next = 0;
    end = 0;
    lfPending = false;
    lfLines = false;
    failed = false;
    readError.clear();
    device = 0;
    inode = 0;
}

bool ScriptFile::ReadLine(QString& line)
{
    QByteArrayView served;
    if (!ReadLineBytes(served))
        return false;
    budget->Need(2 * LineSize(), "The script line as text");
    TextCodec::DecodeInto(served, Encoding::Utf8, line);
    return true;
}

bool ScriptFile::ReadLineBytes(QByteArrayView& line)
{
    if (!ReadRawLine(line))
        return false;
    lineSize = line.size();
    if (enc == Encoding::Windows1252) {
        // Decoded into UTF-8 here, once (a line of ASCII is the same in both), in the room of
        // the line's text, which a Windows-1252 line has always been charged for as it is read.
        budget->Need(2 * qint64(line.size()), "The script line as text");
        if (!TextCodec::IsAscii(line)) {
            // Into room kept from line to line, not sized again for each.
            const qsizetype room = TextCodec::Cp1252AsUtf8Room(line.size());
            if (decoded.size() < room)
                decoded.resize(room);
            const qsizetype size = TextCodec::WriteCp1252AsUtf8(line, decoded.data());
            line = QByteArrayView(decoded.constData(), size);
        }
    } else if (damagedLine > 0 && !TextCodec::IsValidUtf8(line)) {
        // Each invalid byte becomes U+FFFD, three bytes.
        budget->Need(3 * qint64(line.size()), "The script line");
        TextCodec::RepairUtf8(line, decoded);
        line = decoded;
        lineSize = line.size();
    }
    return true;
}

bool ScriptFile::ReadRawLine(QByteArrayView& line)
{
    // CR and LF are the bytes 0x0D and 0x0A in both encodings, and never part of a longer UTF-8
    // sequence.
    const char endMark = lfLines ? '\n' : '\r';
    if (lfPending) {
        lfPending = false;
        if (pos >= bytes.size() && !Fill())
            return false;
        if (bytes[pos] == '\n')
            ++pos;
    }
    qsizetype from = pos; // where the search for the line end goes on
    for (;;) {
        const qsizetype size = bytes.size();
        const char* data = bytes.constData();
        const void* mark = std::memchr(data + from, endMark, static_cast<size_t>(size - from));
        if (mark) {
            const qsizetype at = static_cast<const char*>(mark) - data;
            line = QByteArrayView(data + pos, at - pos);
            pos = at + 1;
            if (!lfLines) {
                if (pos < size) {
                    if (data[pos] == '\n')
                        ++pos;
                } else {
                    lfPending = next < end; // the LF, if any, is still in the file
                }
            }
            return true;
        }
        from = size - pos; // Fill moves the line begun to the front
        if (!Fill()) {
            if (failed || pos >= bytes.size())
                return false;
            line = QByteArrayView(bytes).sliced(pos);
            pos = bytes.size();
            return true;
        }
    }
}

OutputFile::~OutputFile() { Discard(); }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept
{
    if (this != &other) {
        std::destroy_at(this); // drops a page not committed
        std::construct_at(this, std::move(other));
    }
    return *this;
}

bool OutputFile::Fail(int errorNumber)
{
    failed = true;
    error = SystemError(errorNumber);
    buffer.clear();
    return false;
}

namespace {

// The file a path names, through any links: its path, and whether it exists.
struct Target {
    QByteArray path;
    bool exists = false;
    bool throughProcess = false; // reached through a link of /proc, such as /dev/stdout
    struct stat st { };
};

// Resolves links by hand, so that a link whose target does not exist yet still leads to the
// name that the page is to take. False with errno set.
bool Resolve(const QByteArray& path, Target& target)
{
    QByteArray current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(current.constData(), &st) != 0) {
            if (errno != ENOENT)
                return false;
            target.path = current;
            target.exists = false;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            target.path = current;
            target.exists = true;
            target.st = st;
            return true;
        }
        if (current.startsWith("/proc/"))
            target.throughProcess = true; // its target names no file that could be replaced
        QByteArray link(
            static_cast<qsizetype>(st.st_size > 0 ? st.st_size : 256) + 1, Qt::Uninitialized);
        const ssize_t n
            = ::readlink(current.constData(), link.data(), static_cast<size_t>(link.size()));
        if (n < 0)
            return false;
        link.resize(n);
        if (link.startsWith('/')) {
            current = link;
        } else {
            const qsizetype slash = current.lastIndexOf('/');
            current = (slash < 0 ? QByteArray() : current.left(slash + 1)) + link;
        }
    }
    errno = ELOOP;
    return false;
}

// The folder part of path, for a new file beside it.
QByteArray FolderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral("./");
    return path.left(slash + 1);
}

// Whether an open with O_TMPFILE failed because the file system (or the kernel) makes no
// unnamed files, rather than for a reason that a named file would meet too.
bool WithoutUnnamedFiles(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

mode_t NewFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

namespace {

// Whether bytes begin with one of the directive markers (the marker's start and a keyword, as the
// run loop tests a line), in UTF-8 or in Windows-1252. A page this program wrote never holds such
// a line, since the run takes every one as a directive; a line like "<!--§defne" (a typo that
// the run copies into the page) is no marker, so such a page is not taken for a script.
bool BeginsWithDirective(QByteArrayView bytes)
{
    qsizetype start = 0;
    if (MarkerStart::BeginsWithUtf8(bytes))
        start = MarkerStart::Utf8.size();
    else if (bytes.startsWith(MarkerStart::Windows1252))
        start = MarkerStart::Windows1252.size();
    else
        return false;
    const QByteArrayView keyword = bytes.sliced(start);
    return std::any_of(Directive::Markers.begin(), Directive::Markers.end(),
        [keyword](const Directive::Marker& marker) {
            const std::u16string_view word = marker.text.substr(MarkerStart::Text.size());
            if (keyword.size() < qsizetype(word.size()))
                return false;
            return std::equal(word.begin(), word.end(), keyword.begin(),
                [](char16_t a, char b) { return a == char16_t(uchar(b)); });
        });
}

// Whether the file at path is a script, by its name (.htms) or by a line in its first 64 KiB that
// begins with a directive marker, in UTF-8 or in Windows-1252.
bool IsScriptFile(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (path.sliced(slash + 1).toLower().endsWith(".htms"))
        return true;
    FileDescriptor fd(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.IsOpen())
        return false; // unreadable: nothing of it is known
    QByteArray head(BufferSize, Qt::Uninitialized);
    const ssize_t got = ReadAt(fd.Get(), head.data(), static_cast<size_t>(head.size()), 0);
    head.resize(std::max<ssize_t>(got, 0));
    const auto markerAt
        = [&head](qsizetype at) { return BeginsWithDirective(QByteArrayView(head).sliced(at)); };
    if (markerAt(0) || (ByteOrderMark::BeginsWith(head) && markerAt(ByteOrderMark::Utf8.size())))
        return true;
    for (qsizetype at = 0; at < head.size(); ++at) {
        if ((head[at] == '\n' || head[at] == '\r') && markerAt(at + 1))
            return true;
    }
    return false;
}

} // namespace

bool OutputFile::Open(const QString& path, const ScriptFile* script, Encoding encoding,
    bool withBom, QString& reason, bool force)
{
    Discard();
    failed = false;
    error.clear();
    const std::optional<QByteArray> name = FileName::Encode(path);
    if (!name || name->isEmpty()) {
        reason = name ? SystemError(ENOENT) : FileName::UnrepresentableReason();
        return false;
    }
    Target target;
    if (!Resolve(*name, target)) {
        reason = SystemError(errno);
        return false;
    }
    const auto isScript = [script](const struct stat& st) {
        return script && script->IsOpen() && st.st_dev == script->Device()
            && st.st_ino == script->Inode();
    };
    if (target.exists && isScript(target.st)) {
        reason = QStringLiteral("The output is the script file");
        return false;
    }
    // Another script, such as the one meant as the script when the two names were swapped. A file
    // handed over open (/dev/stdout into a file) is the caller's choice, made before the run.
    if (target.exists && S_ISREG(target.st.st_mode) && !target.throughProcess && !force
        && (IsScriptFile(*name) || IsScriptFile(target.path))) {
        reason = QStringLiteral("The output is a script; use --force to replace it");
        return false;
    }
    if (target.throughProcess || (target.exists && !S_ISREG(target.st.st_mode))) {
        // A terminal, a pipe, a device, or a file the caller handed over open (/dev/stdout):
        // written as the run goes. Opened without truncating first, so that the open script
        // is recognised before anything of it is lost.
        FileDescriptor fd(::open(name->constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
        struct stat st;
        if (!fd.IsOpen() || ::fstat(fd.Get(), &st) != 0) {
            reason = SystemError(errno);
            return false;
        }
        if (isScript(st)) {
            reason = QStringLiteral("The output is the script file");
            return false;
        }
        if (S_ISREG(st.st_mode) && ::ftruncate(fd.Get(), 0) != 0) {
            reason = SystemError(errno);
            return false;
        }
        mode = Mode::Direct;
        device = st.st_dev;
        inode = st.st_ino;
        file = std::move(fd);
    } else {
        // A page that may not be written is refused, as an open for writing would be, even
        // where its folder would let a new file take its place.
        if (target.exists
            && ::faccessat(AT_FDCWD, target.path.constData(), W_OK, AT_EACCESS) != 0) {
            reason = SystemError(errno);
            return false;
        }
        // A new file beside the old one, without a name until the page is complete, that takes
        // the old one's place when the run ends: a run ended in any way, even by SIGKILL, leaves
        // nothing behind. Where the file system has no unnamed files, a hidden one with a name
        // no other file has (O_EXCL), which the signal handlers remove. A page with further hard
        // links keeps them: it is written over in place instead.
        const bool linkedElsewhere = target.exists && target.st.st_nlink > 1;
        const QByteArray folder = FolderOf(target.path);
        FileDescriptor fd(linkedElsewhere
                ? -1
                : ::open(folder.constData(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600));
        int made = errno;
        unnamed = fd.IsOpen();
        if (!linkedElsewhere && !fd.IsOpen() && WithoutUnnamedFiles(made)) {
            QByteArray temporaryPath = folder + ".korvane-XXXXXX";
            std::optional<SignalCleanup::Held> held(std::in_place);
            fd = FileDescriptor(::mkostemp(temporaryPath.data(), O_CLOEXEC));
            made = errno;
            if (fd.IsOpen()) {
                temporary = std::move(temporaryPath);
                PendingFile::Set(temporary.constData());
            }
            held.reset();
        }
        errno = made;
        if (fd.IsOpen()) {
            const mode_t wanted = target.exists ? (target.st.st_mode & 07777) : NewFileMode();
            if (target.exists
                && (target.st.st_uid != ::geteuid() || target.st.st_gid != ::getegid())) {
                // Keeps the owner where the system allows it; the mode follows only then, so
                // that set-id bits never land on a file of another owner.
                if (::fchown(fd.Get(), target.st.st_uid, target.st.st_gid) == 0)
                    ::fchmod(fd.Get(), wanted);
                else
                    ::fchmod(fd.Get(), wanted & 0777);
            } else {
                ::fchmod(fd.Get(), wanted);
            }
            mode = Mode::Replace;
        } else if (linkedElsewhere || errno == EACCES || errno == EPERM) {
            // A folder in which no new file can be made: the page is gathered in a file of
            // its own elsewhere and copied into the old one at the end, so that an
            // interrupted or failed run still leaves the old page.
            const int keep = linkedElsewhere ? 0 : errno;
            FileDescriptor out(::open(target.path.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
            if (!out.IsOpen()) {
                reason = SystemError(target.exists ? errno : keep);
                return false;
            }
            const QByteArray spoolFolder = qEnvironmentVariableIsEmpty("TMPDIR")
                ? QByteArrayLiteral("/tmp")
                : qgetenv("TMPDIR");
            fd = FileDescriptor(
                ::open(spoolFolder.constData(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600));
            if (!fd.IsOpen()) {
                // A file system without unnamed files: a named one, removed at once.
                QByteArray spool = spoolFolder + "/.korvane-XXXXXX";
                const SignalCleanup::Held whileNamed;
                fd = FileDescriptor(::mkostemp(spool.data(), O_CLOEXEC));
                if (fd.IsOpen())
                    ::unlink(spool.constData());
            }
            if (!fd.IsOpen()) {
                reason = SystemError(errno);
                return false;
            }
            inPlace = std::move(out);
            mode = Mode::Copy;
        } else {
            reason = SystemError(errno);
            return false;
        }
        finalPath = target.path;
        replacesExisting = target.exists;
        device = target.exists ? target.st.st_dev : 0;
        inode = target.exists ? target.st.st_ino : 0;
        file = std::move(fd);
    }
    BeginPage(encoding, withBom);
    return true;
}

void OutputFile::BeginPage(Encoding encoding, bool withBom)
{
    enc = encoding;
    bomPending = withBom;
    markInBuffer = false;
    written = 0;
    handedOver = 0;
    buffer.clear();
    buffer.reserve(PageBufferSize + 4096);
}

bool OutputFile::Replaces(dev_t otherDevice, ino_t otherInode) const
{
    return IsOpen() && (mode == Mode::Direct || replacesExisting) && device == otherDevice
        && inode == otherInode;
}

bool OutputFile::OpenStandardOutput(
    const ScriptFile* script, Encoding encoding, bool withBom, QString& reason)
{
    Discard();
    failed = false;
    error.clear();
    if (SignalCleanup::WasClosed(STDOUT_FILENO)) {
        reason = SystemError(EBADF);
        return false;
    }
    // A copy of the descriptor: the page goes where standard output goes, as the run goes, and
    // closing it leaves standard output open.
    FileDescriptor fd(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
    struct stat st;
    if (!fd.IsOpen() || ::fstat(fd.Get(), &st) != 0) {
        reason = SystemError(errno);
        return false;
    }
    // A terminal or pipe may well be standard input too; only a file can be the script itself.
    if (S_ISREG(st.st_mode) && script && script->IsOpen() && st.st_dev == script->Device()
        && st.st_ino == script->Inode()) {
        reason = QStringLiteral("The output is the script file");
        return false;
    }
    mode = Mode::Direct;
    finalPath.clear();
    replacesExisting = false;
    device = st.st_dev;
    inode = st.st_ino;
    file = std::move(fd);
    BeginPage(encoding, withBom);
    return true;
}

bool OutputFile::WriteLine(QStringView text)
{
    if (failed || !file.IsOpen())
        return false;
    PutByteOrderMark();
    // A long line is encoded and written a piece at a time, so that its bytes are never held
    // whole beside its text (a surrogate pair stays within one piece).
    while (text.size() > BufferSize) {
        qsizetype piece = BufferSize;
        if (text[piece - 1].isHighSurrogate())
            --piece;
        TextCodec::Encode(text.first(piece), Encoding::Utf8, buffer);
        text = text.sliced(piece);
        if (!Flush())
            return false;
    }
    TextCodec::Encode(text, Encoding::Utf8, buffer);
    return AppendLineEnd();
}

bool OutputFile::WriteUtf8Line(std::span<const QByteArrayView> pieces)
{
    if (failed || !file.IsOpen())
        return false;
    PutByteOrderMark();
    // A long line fills the buffer a part at a time, each ending where a character ends (a
    // Windows-1252 page is encoded from the buffer's UTF-8 as it is written out).
    for (QByteArrayView bytes : pieces) {
        while (buffer.size() + bytes.size() > PageBufferSize) {
            qsizetype part = std::max<qsizetype>(PageBufferSize - buffer.size(), 0);
            for (int k = 0;
                 k < 3 && part > 0 && (static_cast<unsigned char>(bytes[part]) & 0xC0) == 0x80; ++k)
                --part;
            buffer.append(bytes.first(part));
            bytes = bytes.sliced(part);
            if (!Flush())
                return false;
        }
        buffer.append(bytes);
    }
    return EndUtf8Line();
}

void OutputFile::PutByteOrderMark()
{
    if (bomPending && !failed && file.IsOpen()) {
        buffer.append(ByteOrderMark::Utf8);
        bomPending = false;
        markInBuffer = true;
    }
}

bool OutputFile::AppendLineEnd()
{
    const qsizetype end = buffer.size();
    if (lfEnds) {
        buffer.resize(end + 1);
        buffer.data()[end] = '\n';
    } else {
        buffer.resize(end + 2);
        buffer.data()[end] = '\r';
        buffer.data()[end + 1] = '\n';
    }
    return buffer.size() < PageBufferSize || Flush();
}

bool OutputFile::EndUtf8Line()
{
    if (failed || !file.IsOpen())
        return false;
    return AppendLineEnd();
}

bool OutputFile::Flush()
{
    if (failed || !file.IsOpen())
        return !failed;
    if (enc == Encoding::Utf8) {
        if (!WriteOut(buffer))
            return false;
    } else {
        // The buffer's UTF-8 is encoded a part at a time, each ending where a character ends
        // (the byte-order mark, if any, goes as it is): one call for many lines, and little
        // room beside the buffer.
        QByteArrayView rest = buffer;
        if (markInBuffer) {
            if (!WriteOut(rest.first(ByteOrderMark::Utf8.size())))
                return false;
            rest = rest.sliced(ByteOrderMark::Utf8.size());
        }
        while (!rest.isEmpty()) {
            qsizetype part = std::min(rest.size(), EncodedPart);
            for (int k = 0; k < 3 && part < rest.size()
                 && (static_cast<unsigned char>(rest[part]) & 0xC0) == 0x80;
                 ++k)
                --part;
            encoded.resize(0);
            TextCodec::AppendUtf8AsCp1252(rest.first(part), encoded);
            if (!WriteOut(encoded))
                return false;
            rest = rest.sliced(part);
        }
    }
    markInBuffer = false;
    buffer.resize(0);
    if (mode == Mode::Replace && written - handedOver >= WritebackStep) {
        // The system starts writing the page to disk while the run goes on, so that the sync
        // before the page takes the old one's place has little left to wait for.
        ::sync_file_range(file.Get(), handedOver, written - handedOver, SYNC_FILE_RANGE_WRITE);
        handedOver = written;
    }
    return true;
}

bool OutputFile::WriteOut(QByteArrayView bytes)
{
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t done = ::write(file.Get(), data, static_cast<size_t>(left));
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0 && errno == EPIPE && mode == Mode::Direct && endOnBrokenPipe)
            SignalCleanup::EndByBrokenPipe();
        if (done < 0)
            return Fail(errno);
        data += done;
        left -= done;
        written += done;
    }
    return true;
}

bool OutputFile::Commit()
{
    if (!file.IsOpen())
        return !failed;
    if (!Flush()) {
        Discard();
        return false;
    }
    if (mode == Mode::Direct) {
        const int closeError = file.Close();
        return closeError == 0 || Fail(closeError);
    }
    if (mode == Mode::Copy && !CopyInPlace()) {
        Discard();
        return false;
    }
    if (mode == Mode::Replace) {
        // The old page's extended attributes (its ACL, user attributes, security labels), then
        // durable before it takes the old page's place, so that a crash leaves one of the two.
        if ((replacesExisting && !CopyAttributes()) || ::fsync(file.Get()) != 0) {
            if (!failed)
                Fail(errno);
            Discard();
            return false;
        }
        if (unnamed ? !GiveName() : !RenameTemporary()) {
            Discard();
            return false;
        }
        // The new name, made durable with its folder.
        FileDescriptor folder(
            ::open(FolderOf(finalPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.IsOpen())
            ::fsync(folder.Get());
    }
    file.Close();
    return true;
}

bool OutputFile::RenameTemporary()
{
    const int closeError = file.Close();
    if (closeError != 0)
        return Fail(closeError);
    if (::rename(temporary.constData(), finalPath.constData()) != 0)
        return Fail(errno);
    PendingFile::Set(nullptr);
    temporary.clear();
    return true;
}

namespace {

// Links the open unnamed file to name; 0, or the error number. Through /proc, which needs no
// privilege, and where /proc is missing through the descriptor itself (AT_EMPTY_PATH, which
// older kernels allow only with CAP_DAC_READ_SEARCH).
int LinkUnnamed(int fd, const char* name)
{
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, proc, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0)
        return 0;
    const int error = errno;
    if (error == ENOENT && ::linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0)
        return 0;
    return error;
}

// A name for the new page beside path that no file has yet: ".korvane-" and random letters.
QByteArray HiddenName(const QByteArray& folder)
{
    static constexpr char Letters[]
        = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[12] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        // Without the system's random bytes, the time and the process make the name.
        const quint64 mix = static_cast<quint64>(::getpid()) * 0x9E3779B97F4A7C15ULL
            ^ static_cast<quint64>(::clock());
        std::memcpy(random, &mix, sizeof mix);
    }
    QByteArray name = folder + ".korvane-";
    for (const unsigned char c : random)
        name += Letters[c % (sizeof Letters - 1)];
    return name;
}

} // namespace

bool OutputFile::GiveName()
{
    // A page that did not exist takes its own name at once; if one has come meanwhile (another
    // run), the new page takes its place as it would take an old page's.
    if (!replacesExisting) {
        const int code = LinkUnnamed(file.Get(), finalPath.constData());
        if (code == 0) {
            file.Close();
            return true;
        }
        if (code != EEXIST)
            return Fail(code);
    }
    // No name can be linked over a file: the page gets a hidden name first, which the signal
    // handlers know from the moment it exists, and the hidden name is renamed over the old page.
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray hidden = HiddenName(FolderOf(finalPath));
        int code;
        {
            const SignalCleanup::Held held;
            code = LinkUnnamed(file.Get(), hidden.constData());
            if (code == 0) {
                temporary = std::move(hidden);
                PendingFile::Set(temporary.constData());
            }
        }
        if (code == EEXIST)
            continue;
        if (code != 0)
            return Fail(code);
        file.Close();
        const SignalCleanup::Held held;
        if (::rename(temporary.constData(), finalPath.constData()) != 0)
            return Fail(errno);
        PendingFile::Set(nullptr);
        temporary.clear();
        return true;
    }
    return Fail(EEXIST);
}

bool OutputFile::CopyAttributes()
{
    // Read by the name of the old page: its extended attributes need no access to its data.
    ssize_t size = ::llistxattr(finalPath.constData(), nullptr, 0);
    QByteArray names;
    while (size > 0) {
        names.resize(size);
        size = ::llistxattr(finalPath.constData(), names.data(), static_cast<size_t>(names.size()));
        if (size >= 0 || errno != ERANGE)
            break;
        size = ::llistxattr(finalPath.constData(), nullptr, 0);
    }
    if (size < 0) {
        // A file system without them, or an old page gone meanwhile: nothing to keep.
        if (errno == ENOTSUP || errno == ENOENT)
            return true;
        return Fail(errno);
    }
    names.resize(size);
    QByteArray value;
    for (const QByteArray& name : names.split('\0')) {
        if (name.isEmpty())
            continue;
        ssize_t length = ::lgetxattr(finalPath.constData(), name.constData(), nullptr, 0);
        while (length >= 0) {
            value.resize(length);
            length = ::lgetxattr(finalPath.constData(), name.constData(), value.data(),
                static_cast<size_t>(value.size()));
            if (length >= 0 || errno != ERANGE)
                break;
            length = ::lgetxattr(finalPath.constData(), name.constData(), nullptr, 0);
        }
        int code = length < 0 ? errno : 0;
        if (code == 0
            && ::fsetxattr(
                   file.Get(), name.constData(), value.constData(), static_cast<size_t>(length), 0)
                != 0)
            code = errno;
        if (code == 0 || code == ENODATA)
            continue; // kept, or gone from the old page meanwhile
        // A security label or a trusted attribute that this user may not set is the system's
        // to give; the page's own (its ACL, user attributes) are not to be lost without a word.
        if (name.startsWith("security.") || name.startsWith("trusted."))
            continue;
        Fail(code);
        error = QStringLiteral("The old page's attribute %1 cannot be kept: %2")
                    .arg(QString::fromUtf8(name), SystemError(code));
        return false;
    }
    return true;
}

bool OutputFile::CopyInPlace()
{
    // The signals that end a run wait until the copy is whole, so that it is never cut short.
    const SignalCleanup::Held held;
    return CopyAll();
}

namespace {

// Makes sure that size bytes can be written over the start of the open file without running out
// of room, before anything of it is changed. Where the file system can, the blocks are taken
// for the file first (fallocate, the size kept): writing into blocks the file holds needs no
// more of the disk, so the copy cannot then fail for room on a file system that writes in place.
// Elsewhere the free room and the file's own blocks must hold the page. False with errno set.
bool MakeRoom(int fd, off_t size)
{
    struct stat st;
    if (size == 0 || ::fstat(fd, &st) != 0)
        return true;
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0)
        return true;
    const int error = errno;
    if (error != EOPNOTSUPP && error != ENOSYS) {
        // Blocks taken past the end before the failure are given back; the data stays.
        struct stat now;
        if (::fstat(fd, &now) == 0 && now.st_size == st.st_size)
            ::ftruncate(fd, st.st_size);
        errno = error;
        return false;
    }
    struct statvfs fs;
    if (::fstatvfs(fd, &fs) != 0)
        return true; // nothing known: the copy finds out
    const unsigned long long room = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize
        + static_cast<unsigned long long>(st.st_blocks) * 512;
    if (room < static_cast<unsigned long long>(size)) {
        errno = ENOSPC;
        return false;
    }
    return true;
}

} // namespace

bool OutputFile::CopyAll()
{
    // The new page is written over the old one from its start and the rest cut off at the end,
    // rather than the old one emptied first: the room is the old page's own and what MakeRoom
    // took, which nothing else can take meanwhile.
    if (!MakeRoom(inPlace.Get(), written))
        return Fail(errno);
    off_t offset = 0;
    for (;;) {
        char chunk[BufferSize];
        const ssize_t got = ::pread(file.Get(), chunk, sizeof chunk, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Fail(errno);
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t n = ::pwrite(
                inPlace.Get(), chunk + done, static_cast<size_t>(got - done), offset + done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return Fail(errno);
            done += n;
        }
        offset += got;
    }
    if (::ftruncate(inPlace.Get(), offset) != 0)
        return Fail(errno);
    if (::fsync(inPlace.Get()) != 0)
        return Fail(errno);
    const int closeError = inPlace.Close();
    return closeError == 0 || Fail(closeError);
}

void OutputFile::Discard()
{
    file.Close(); // an unnamed new page goes with its descriptor
    inPlace.Close();
    if (!temporary.isEmpty()) {
        ::unlink(temporary.constData());
        PendingFile::Set(nullptr);
        temporary.clear();
    }
    buffer.clear();
    encoded.clear();
}
