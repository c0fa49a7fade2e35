// The messages between KORVANE and its Jet reader program over one stream socket: every
// message's write and read sit side by side here, and both programs use them. A frame is a
// 32-bit length and a payload; integers are little-endian. Free of Qt, so that the reader
// program starts quickly.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jetwire {

// The reader program's end of the socket.
constexpr int ChannelFd = 3;

// Column types of the Jet format, as far as values are delivered for them.
enum class ColumnType : std::uint8_t {
    Boolean,
    Byte,
    Integer,
    Long,
    BigInt,
    Currency,
    Single,
    Double,
    Numeric,
    DateTime,
    Text,
    Memo,
    Binary,
    Ole,
    Guid,
    Complex,
    Unknown
};

// ---- Payload building and parsing ------------------------------------------------------------

class Writer {
public:
    void U8(std::uint8_t v) { bytes.push_back(char(v)); }
    void I32(std::int32_t v) { Raw(&v, sizeof v); }
    void I64(std::int64_t v) { Raw(&v, sizeof v); }
    void F64(double v) { Raw(&v, sizeof v); }
    void Text(std::string_view v)
    {
        I32(std::int32_t(v.size()));
        bytes.append(v);
    }
    void Raw(const void* data, std::size_t size)
    {
        bytes.append(static_cast<const char*>(data), size);
    }
    std::string& Bytes() { return bytes; }

private:
    std::string bytes;
};

// Reads a payload; every read past its end or of a negative length marks it bad and yields 0.
class Reader {
public:
    explicit Reader(std::string_view payload)
        : p(payload.data())
        , end(payload.data() + payload.size())
    {
    }
    std::uint8_t U8();
    std::int32_t I32();
    std::int64_t I64();
    double F64();
    std::string_view Text();
    // What is not read yet.
    std::string_view Rest() const { return std::string_view(p, std::size_t(end - p)); }
    bool Ok() const { return ok; }
    bool AtEnd() const { return p == end; }
    void Fail() { ok = false; }

private:
    bool Take(void* out, std::size_t size);
    const char* p;
    const char* end;
    bool ok = true;
};

// ---- Frames ----------------------------------------------------------------------------------

// Above any Jet value: a memo holds at most 1 GiB.
constexpr std::uint32_t MaxFrame = std::uint32_t(1) << 31;

bool SendFrame(int fd, std::string_view payload);
// Appends payload as a frame to out, to be sent with others by SendAll.
void AppendFrame(std::string& out, std::string_view payload);
bool SendAll(int fd, std::string_view bytes);

// Reads frames from one socket, as many bytes at a time as have arrived, so that a small frame
// costs one system call. Waits as long as the socket's receive timeout (SO_RCVTIMEO) allows.
class FrameReceiver {
public:
    // The next frame into payload; false when the other side has gone, the receive timeout has
    // passed, or the frame is longer than MaxFrame.
    bool Receive(int fd, std::string& payload);
    // After Receive has returned false: whether the receive timeout passed (rather than the
    // other side closing or resetting its end, or sending a frame too long).
    bool TimedOut() const { return timedOut; }

private:
    // Its size is its room, kept from one frame to the next; the bytes from used to filled have
    // arrived and are not handed out yet.
    std::string buffer;
    std::size_t used = 0;
    std::size_t filled = 0;
    bool timedOut = false;
};

// ---- Messages --------------------------------------------------------------------------------

// Each reply starts with this status; a failure then carries its reason and nothing else.
enum class Status : std::uint8_t { Ok = 'K', Failed = 'E' };
void WriteFailure(Writer& out, std::string_view reason);
// The reason when the reply at in reports a failure (or is garbage); nothing when it is Ok.
std::optional<std::string> ReadFailure(Reader& in);

// Requests of KORVANE. Table readers are numbered by KORVANE, so that opening one needs no
// reply: a reader that cannot be opened answers its first Rewind with the reason.
enum class Request : std::uint8_t {
    Describe = 'D', // the columns of table; reply: Definition
    OpenReader = 'O', // reader becomes a reader of table; no reply
    Rewind = 'W', // reader to its first row; reply: Batch
    More = 'N', // reader's next rows; reply: Batch
    CloseReader = 'C', // no reply
    Adopt = 'A', // reader takes over the reader read ahead for table (see WriteAheadMark); no reply
    CloseFile = 'X', // one open of the file whose first table is table ends; no reply
};
struct RequestMessage {
    Request request;
    std::int32_t reader; // OpenReader, Rewind, More, CloseReader, Adopt
    std::int32_t table; // Describe, OpenReader, Adopt, CloseFile
};
void WriteRequest(Writer& out, const RequestMessage& message);
std::optional<RequestMessage> ReadRequest(Reader& in);

// One program serves every Jet file of a run: this message opens one more, by its path as
// bytes, and may come between any two requests. A file open already is not opened again.
void WriteOpenFile(Writer& out, std::string_view path);
// Whether frame is an OpenFile message (else it is a request).
bool IsOpenFile(std::string_view frame);
std::optional<std::string> ReadOpenFile(Reader& in);

// The reply to OpenFile, once the file is open: the user tables by name. Table numbers are the
// program's, over all its files: the file's tables are firstTable, firstTable + 1, ... in this
// order; requests name them so.
struct Greeting {
    std::int32_t firstTable = 0;
    std::vector<std::string> tables; // UTF-8
};
void WriteGreeting(Writer& out, const Greeting& message);
std::optional<Greeting> ReadGreeting(Reader& in); // after ReadFailure

struct Column {
    std::string name; // UTF-8
    ColumnType type;
};
struct Definition {
    std::int64_t rowCount; // as the table definition states it; a hint only
    std::vector<Column> columns;
};
void WriteDefinition(Writer& out, const Definition& message);
std::optional<Definition> ReadDefinition(Reader& in);

// A batch: a header, then for each row one cell per column.
enum class BatchEnd : std::uint8_t {
    More,
    AtEnd,
    Failed
}; // more rows follow; table at end; failed
struct BatchHeader {
    std::int32_t rows;
    BatchEnd end;
    std::string failure; // with BatchEnd::Failed: why reading stopped after these rows
    bool ahead
        = false; // with BatchEnd::AtEnd: rows read ahead for this table follow (WriteAheadMark)
};
void WriteBatchHeader(Writer& out, const BatchHeader& message);
std::optional<BatchHeader> ReadBatchHeader(Reader& in);

// Unasked: a table read from its start more than once is likely read so again (a query run once
// per record of an outer one, the inner table of a join). So when a reader of such a table sends
// its last rows, the program says that it reads ahead (BatchHeader::ahead), rewinds another
// reader of the table at once, while KORVANE uses those rows, and sends what it would reply to
// that reader's Rewind, marked with the table (nothing after the mark when it cannot). KORVANE
// takes it up at its next Rewind of a reader of the table, waiting for it if need be rather
// than asking, and tells the program so with Adopt. One table has one such reply under way or
// unadopted at a time.
void WriteAheadMark(Writer& out, std::int32_t table); // the reply to Rewind follows
bool IsAhead(std::string_view frame);
// The table; in is then at the reply to Rewind.
std::optional<std::int32_t> ReadAheadMark(Reader& in);

// One value. Text is UTF-8, dates travel as ISO text; Failed carries the reason the value cannot
// be read.
enum class Tag : std::uint8_t { Null, Integer, Real, Text, Bytes, Failed };
struct Cell {
    Tag tag = Tag::Null;
    std::int64_t integer = 0;
    double real = 0;
    std::string_view bytes; // Text, Bytes and Failed; points into the payload
    bool terminated = false; // Text: a NUL follows and none is inside (set by the receiver)
};
inline void WriteNull(Writer& out) { out.U8(std::uint8_t(Tag::Null)); }
inline void WriteInteger(Writer& out, std::int64_t v)
{
    out.U8(std::uint8_t(Tag::Integer));
    out.I64(v);
}
inline void WriteReal(Writer& out, double v)
{
    out.U8(std::uint8_t(Tag::Real));
    out.F64(v);
}
// Text, Bytes and Failed: the tag, then a length that EndSized fills in once the caller has
// appended the bytes (text is encoded straight into the payload).
inline std::size_t BeginSized(Writer& out, Tag tag)
{
    out.U8(std::uint8_t(tag));
    out.I32(0);
    return out.Bytes().size();
}
inline void EndSized(Writer& out, std::size_t start)
{
    const std::int32_t size = std::int32_t(out.Bytes().size() - start);
    std::memcpy(out.Bytes().data() + start - sizeof size, &size, sizeof size);
}
inline void WriteSizedBytes(Writer& out, Tag tag, std::string_view bytes)
{
    const std::size_t start = BeginSized(out, tag);
    out.Raw(bytes.data(), bytes.size());
    EndSized(out, start);
}
// Reads one cell; false on garbage.
bool ReadCell(Reader& in, Cell& cell);

} // namespace jetwire
