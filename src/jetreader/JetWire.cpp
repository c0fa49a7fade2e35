// The frames and messages between KORVANE and its Jet reader program.
#include "jetreader/JetWire.h"

#include <algorithm>
#include <cerrno>

#include <sys/socket.h>
#include <sys/uio.h>

namespace jetwire {

// ---- Reader ----------------------------------------------------------------------------------

bool Reader::Take(void* out, std::size_t size)
{
    // A failure sticks: all later reads fail too, so a message can be read to its end and checked
    // once. Comparing the bytes left with size avoids forming a pointer beyond the buffer.
    if (!ok || std::size_t(end - p) < size) {
        ok = false;
        std::memset(out, 0, size);
        return false;
    }
    std::memcpy(out, p, size);
    p += size;
    return true;
}

std::uint8_t Reader::U8()
{
    // Needs no initial value, as Take fills it on both paths, with zero on failure.
    std::uint8_t v;
    Take(&v, sizeof v);
    return v;
}

// The bytes are copied as they lie in memory, so both ends must use the same byte order.
std::int32_t Reader::I32()
{
    std::int32_t v;
    Take(&v, sizeof v);
    return v;
}

std::int64_t Reader::I64()
{
    std::int64_t v;
    Take(&v, sizeof v);
    return v;
}

double Reader::F64()
{
    double v;
    Take(&v, sizeof v);
    return v;
}

// The result points into the bytes being read and is valid only as long as they are; callers that
// keep it make a string of it.
std::string_view Reader::Text()
{
    const std::int32_t size = I32();
    // ok has to be tested as well: a missing length reads as 0 and would otherwise pass for an
    // empty text.
    if (!ok || size < 0 || std::size_t(end - p) < std::size_t(size)) {
        ok = false;
        return {};
    }
    const std::string_view text(p, std::size_t(size));
    p += size;
    return text;
}

// ---- Frames ----------------------------------------------------------------------------------

void AppendFrame(std::string& out, std::string_view payload)
{
    // The prefix does not count itself, so a payload of 5 bytes adds 9. The payload must stay
    // within MaxFrame, beyond which Receive refuses the frame.
    const std::uint32_t length = std::uint32_t(payload.size());
    out.append(reinterpret_cast<const char*>(&length), sizeof length);
    out.append(payload);
}

// On false some of the bytes may already be out, so the stream can no longer be relied on to stand
// at a frame's start.
bool SendAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // With MSG_NOSIGNAL a closed other end shows up as an error here instead of a SIGPIPE,
        // which by default ends the process.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes.remove_prefix(std::size_t(sent));
    }
    return true;
}

// Hands prefix and payload to the system in one call, which spares copying the payload behind its
// prefix as AppendFrame does.
bool SendFrame(int fd, std::string_view payload)
{
    const std::uint32_t length = std::uint32_t(payload.size());
    // The casts are there because iovec has no const form; sendmsg only reads the bytes.
    iovec parts[2] = { { const_cast<std::uint32_t*>(&length), sizeof length },
        { const_cast<char*>(payload.data()), payload.size() } };
    msghdr message {};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    std::size_t left = sizeof length + payload.size();
    while (left > 0) {
        const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        left -= std::size_t(sent);
        // Skip what went out.
        std::size_t done = std::size_t(sent);
        // With a payload of 10 bytes and 6 sent, 4 use up the prefix, which is dropped from the
        // list, and 2 move the payload's start on; the next call sends the remaining 8.
        while (done > 0 && message.msg_iovlen > 0) {
            iovec& first = message.msg_iov[0];
            const std::size_t step = done < first.iov_len ? done : first.iov_len;
            first.iov_base = static_cast<char*>(first.iov_base) + step;
            first.iov_len -= step;
            done -= step;
            if (first.iov_len == 0) {
                ++message.msg_iov;
                --message.msg_iovlen;
            }
        }
    }
    return true;
}

// Delivers one payload per call. One recv may bring several frames, and the surplus stays in
// buffer for the next calls, so a receiver must stay with one socket. After a timeout the part of
// a frame already received is kept too, and a further call goes on from there.
bool FrameReceiver::Receive(int fd, std::string& payload)
{
    constexpr std::size_t Chunk = 64 * 1024;
    timedOut = false;
    while (true) {
        const std::size_t available = filled - used;
        std::uint32_t length = 0;
        if (available >= sizeof length) {
            std::memcpy(&length, buffer.data() + used, sizeof length);
            // Checked before length is used to size the buffer, so a wrong prefix cannot cause a
            // huge allocation.
            if (length > MaxFrame)
                return false;
            if (available >= sizeof length + length) {
                payload.assign(buffer.data() + used + sizeof length, length);
                used += sizeof length + length;
                if (used == filled)
                    used = filled = 0;
                return true;
            }
        }
        // The bytes at hand to the front, and room for the rest of the frame or at least a chunk.
        if (used > 0) {
            std::memmove(buffer.data(), buffer.data() + used, available);
            used = 0;
            filled = available;
        }
        // This is always more than the bytes at hand, so recv never gets a size of 0, whose result
        // 0 would look like a closed connection. The buffer only grows; filled, not its size,
        // tells where the data ends.
        const std::size_t room
            = std::max(available >= sizeof length ? sizeof length + length : 0, Chunk);
        if (buffer.size() < room)
            buffer.resize(room);
        ssize_t got;
        do {
            got = ::recv(fd, buffer.data() + filled, buffer.size() - filled, 0);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            // 0: the other side has closed its end; ECONNRESET: closed with a request unread
            timedOut = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            return false;
        }
        filled += std::size_t(got);
    }
}

// ---- Messages --------------------------------------------------------------------------------

void WriteFailure(Writer& out, std::string_view reason)
{
    out.U8(std::uint8_t(Status::Failed));
    out.Text(reason);
}

// Takes the status byte off the front of a reply, so it must run before ReadGreeting,
// ReadDefinition or ReadBatchHeader, which start behind that byte. No value means success. A
// cut-off frame or an unknown status counts as a failure with an empty reason.
std::optional<std::string> ReadFailure(Reader& in)
{
    const auto status = Status(in.U8());
    if (in.Ok() && status == Status::Ok)
        return std::nullopt;
    std::string reason(in.Ok() && status == Status::Failed ? in.Text() : std::string_view());
    return reason;
}

void WriteRequest(Writer& out, const RequestMessage& message)
{
    out.U8(std::uint8_t(message.request));
    out.I32(message.reader);
    out.I32(message.table);
}

std::optional<RequestMessage> ReadRequest(Reader& in)
{
    RequestMessage message { Request(in.U8()), 0, 0 };
    message.reader = in.I32();
    message.table = in.I32();
    // The cast accepts any byte, so the known requests are listed and the rest refused. The reader
    // and table numbers are not checked here.
    switch (message.request) {
    case Request::Describe:
    case Request::OpenReader:
    case Request::Rewind:
    case Request::More:
    case Request::CloseReader:
    case Request::Adopt:
    case Request::CloseFile:
        break;
    default:
        in.Fail();
    }
    if (!in.Ok())
        return std::nullopt;
    return message;
}

void WriteOpenFile(Writer& out, std::string_view path)
{
    out.U8('F');
    out.Text(path);
}

// Looks at the first byte only; ReadOpenFile checks the whole frame and also refuses bytes after
// the path.
bool IsOpenFile(std::string_view frame) { return !frame.empty() && frame[0] == 'F'; }

std::optional<std::string> ReadOpenFile(Reader& in)
{
    const std::uint8_t tag = in.U8();
    std::string path(in.Text());
    if (!in.Ok() || tag != 'F' || !in.AtEnd())
        return std::nullopt;
    return path;
}

void WriteGreeting(Writer& out, const Greeting& message)
{
    out.U8(std::uint8_t(Status::Ok));
    out.I32(message.firstTable);
    out.I32(std::int32_t(message.tables.size()));
    for (const std::string& name : message.tables)
        out.Text(name);
}

std::optional<Greeting> ReadGreeting(Reader& in)
{
    Greeting message;
    message.firstTable = in.I32();
    const std::int32_t count = in.I32();
    // Stopping at the first failed read keeps a wrong count from running on past the frame's end.
    // A negative count skips the loop and is refused below.
    for (std::int32_t i = 0; i < count && in.Ok(); ++i)
        message.tables.emplace_back(in.Text());
    if (!in.Ok() || count < 0 || message.firstTable < 0)
        return std::nullopt;
    return message;
}

void WriteDefinition(Writer& out, const Definition& message)
{
    out.U8(std::uint8_t(Status::Ok));
    out.I64(message.rowCount);
    out.I32(std::int32_t(message.columns.size()));
    for (const Column& column : message.columns) {
        out.Text(column.name);
        out.U8(std::uint8_t(column.type));
    }
}

std::optional<Definition> ReadDefinition(Reader& in)
{
    Definition message;
    message.rowCount = in.I64();
    const std::int32_t count = in.I32();
    for (std::int32_t i = 0; i < count && in.Ok(); ++i) {
        Column column;
        column.name = std::string(in.Text());
        const std::uint8_t type = in.U8();
        // A type number above the known ones becomes Unknown instead of failing the message, which
        // needs Unknown to stay the highest value of ColumnType.
        column.type
            = type <= std::uint8_t(ColumnType::Unknown) ? ColumnType(type) : ColumnType::Unknown;
        message.columns.push_back(std::move(column));
    }
    if (!in.Ok() || count < 0)
        return std::nullopt;
    return message;
}

void WriteBatchHeader(Writer& out, const BatchHeader& message)
{
    out.U8(std::uint8_t(Status::Ok));
    out.I32(message.rows);
    out.U8(std::uint8_t(message.end));
    out.Text(message.failure);
    out.U8(message.ahead);
}

std::optional<BatchHeader> ReadBatchHeader(Reader& in)
{
    BatchHeader message;
    message.rows = in.I32();
    message.end = BatchEnd(in.U8());
    message.failure = std::string(in.Text());
    message.ahead = in.U8() != 0;
    // Failed is taken as the highest BatchEnd; a value added behind it would be refused here.
    if (!in.Ok() || message.rows < 0 || std::uint8_t(message.end) > std::uint8_t(BatchEnd::Failed))
        return std::nullopt;
    return message;
}

constexpr std::uint8_t AheadMark = 'A'; // unlike either Status

void WriteAheadMark(Writer& out, std::int32_t table)
{
    out.U8(AheadMark);
    out.I32(table);
}

// Must be asked before ReadFailure, which would take the mark for an unknown status and report a
// failure without a reason.
bool IsAhead(std::string_view frame)
{
    return !frame.empty() && std::uint8_t(frame[0]) == AheadMark;
}

std::optional<std::int32_t> ReadAheadMark(Reader& in)
{
    const std::uint8_t mark = in.U8();
    const std::int32_t table = in.I32();
    if (!in.Ok() || mark != AheadMark)
        return std::nullopt;
    return table;
}

// Sets only the member that belongs to the tag and leaves the others as they were, so a reused
// cell must be read by its tag. A cell tagged Failed is still a successful read, with its bytes
// taken like a text's.
bool ReadCell(Reader& in, Cell& cell)
{
    cell.tag = Tag(in.U8());
    switch (cell.tag) {
    case Tag::Null:
        break;
    case Tag::Integer:
        cell.integer = in.I64();
        break;
    case Tag::Real:
        cell.real = in.F64();
        break;
    case Tag::Text:
    case Tag::Bytes:
    case Tag::Failed:
        cell.bytes = in.Text();
        break;
    // An unknown tag does not tell how many bytes follow, so the next cell cannot be found and the
    // reader is failed for good.
    default:
        in.Fail();
    }
    return in.Ok();
}

} // namespace jetwire
