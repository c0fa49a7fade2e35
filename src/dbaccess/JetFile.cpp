// Reading Jet files with libmdb. libmdb is used for what it does well (pages, catalog, table
// definitions, finding rows and splitting them into fields); the values themselves are decoded
// from the raw bytes here. Around every libmdb call its standard error output is silenced and
// its environment variables are out of play, and page numbers taken from the file are checked
// before libmdb follows them.
#include "JetFile.h"

#include "DBEngine.h"
#include "IsoDateTime.h"
#include "JetValues.h"

#include <mdbtools.h>

#include <QFileInfo>
#include <QtGlobal>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <optional>

namespace dbaccess {

namespace {

// A file descriptor that closes itself.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1)
        : fd(fd)
    {
    }
    ~UniqueFd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd; }

private:
    int fd;
};

// Points standard error at nullFd for its lifetime: libmdb prints warnings about damaged
// pages there, which belong neither on the user's terminal nor among the messages of the
// command-line runner. The program is single-threaded, so nothing else writes meanwhile.
class QuietStderr {
public:
    explicit QuietStderr(int nullFd)
    {
        std::fflush(stderr);
        saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        if (saved >= 0 && nullFd >= 0)
            ::dup2(nullFd, STDERR_FILENO);
    }
    ~QuietStderr()
    {
        std::fflush(stderr);
        if (saved >= 0) {
            ::dup2(saved, STDERR_FILENO);
            ::close(saved);
        }
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved = -1;
};

// Removes the variables libmdb reads while it opens a handle or first loads its options
// (character sets, debug output, a search path for file names) and puts them back afterwards,
// so the same file reads the same whatever the user's environment holds.
class NeutralEnvironment {
public:
    NeutralEnvironment()
    {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (qEnvironmentVariableIsSet(names[i])) {
                saved[i] = qgetenv(names[i]);
                qunsetenv(names[i]);
            }
        }
        // libmdb reads MDBOPTS once per thread, at its first option query: make that now.
        mdb_get_option(MDB_DEBUG_ROW);
    }
    ~NeutralEnvironment()
    {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (saved[i])
                qputenv(names[i], *saved[i]);
        }
    }
    NeutralEnvironment(const NeutralEnvironment&) = delete;
    NeutralEnvironment& operator=(const NeutralEnvironment&) = delete;

private:
    static constexpr std::array names { "MDBOPTS", "MDBICONV", "MDB_ICONV", "MDB_JET3_CHARSET",
        "MDBPATH" };
    std::array<std::optional<QByteArray>, names.size()> saved;
};

struct HandleCloser {
    void operator()(MdbHandle* handle) const { mdb_close(handle); }
};
using HandlePtr = std::unique_ptr<MdbHandle, HandleCloser>;

struct TableFreer {
    void operator()(MdbTableDef* table) const { mdb_free_tabledef(table); }
};
using TablePtr = std::unique_ptr<MdbTableDef, TableFreer>;

constexpr int offsetMask = 0x1fff; // row offsets carry flags in their top bits
constexpr int longValueHeader = 12; // memo and OLE fields: length, flags, page/row, spare

JetType TypeOf(int columnType)
{
    switch (columnType) {
    case MDB_BOOL: return JetType::Boolean;
    case MDB_BYTE: return JetType::Byte;
    case MDB_INT: return JetType::Integer;
    case MDB_LONGINT: return JetType::Long;
    case MDB_MONEY: return JetType::Currency;
    case MDB_FLOAT: return JetType::Single;
    case MDB_DOUBLE: return JetType::Double;
    case MDB_DATETIME: return JetType::DateTime;
    case MDB_BINARY: return JetType::Binary;
    case MDB_TEXT: return JetType::Text;
    case MDB_OLE: return JetType::Ole;
    case MDB_MEMO: return JetType::Memo;
    case MDB_REPID: return JetType::Guid;
    case MDB_NUMERIC: return JetType::Numeric;
    case MDB_COMPLEX: return JetType::Complex;
    case 0x13: return JetType::BigInt; // "Large Number" of ACE 16, unknown to libmdb 1.0
    default: return JetType::Unknown;
    }
}

// Reads the definition and columns of the table behind entry; nothing when they are damaged.
TablePtr ReadTableDefinition(MdbCatalogEntry* entry, unsigned long pageCount)
{
    if (entry->table_pg == 0 || entry->table_pg >= pageCount)
        return nullptr;
    TablePtr table(mdb_read_table(entry));
    if (!table || !mdb_read_columns(table.get()) || table->columns->len != table->num_cols)
        return nullptr;
    return table;
}

} // namespace

// The libmdb handle of an open file and its tables.
class MdbJetFile final : public JetFile, public std::enable_shared_from_this<MdbJetFile> {
public:
    MdbJetFile();
    ~MdbJetFile() override;
    const std::vector<JetTable>& Tables() const override { return tables; }
    std::unique_ptr<JetTableReader> OpenReader(int table) override;

    struct Library;
    std::unique_ptr<Library> library; // the libmdb handle and what guards its calls
    std::vector<JetTable> tables;
};

struct MdbJetFile::Library {
    UniqueFd nullFd { ::open("/dev/null", O_WRONLY | O_CLOEXEC) };
    HandlePtr handle;
    unsigned long pageCount = 0;
};

MdbJetFile::MdbJetFile()
    : library(std::make_unique<Library>())
{
}

MdbJetFile::~MdbJetFile()
{
    QuietStderr quiet(library->nullFd.get());
    library->handle.reset();
}

std::shared_ptr<JetFile> JetFile::OpenInProcess(const QString& absolutePath)
{
    auto file = std::make_shared<MdbJetFile>();
    MdbJetFile::Library& lib = *file->library;
    QuietStderr quiet(lib.nullFd.get());
    NeutralEnvironment neutral;

    lib.handle.reset(mdb_open(QFile::encodeName(absolutePath).constData(), MDB_NOFLAGS));
    if (!lib.handle)
        throw EngineError(QStringLiteral("The file is no Jet database that can be read"));
    MdbHandle* mdb = lib.handle.get();
    lib.pageCount = static_cast<unsigned long>(QFileInfo(absolutePath).size() / mdb->fmt->pg_size);

    // mdb_open accepts empty, truncated and encrypted files; only a catalog read tells.
    GPtrArray* catalog = mdb_read_catalog(mdb, MDB_TABLE);
    if (!catalog || catalog->len == 0)
        throw EngineError(QStringLiteral("The catalog of the Jet database cannot be read; the "
                                         "file is damaged, truncated or encrypted"));
    for (guint i = 0; i < catalog->len; ++i) {
        auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(catalog, i));
        if (!mdb_is_user_table(entry))
            continue;
        const TablePtr definition = ReadTableDefinition(entry, lib.pageCount);
        if (!definition)
            continue;
        JetTable table { QString::fromUtf8(entry->object_name), int(i), definition->num_rows, {} };
        for (guint c = 0; c < definition->num_cols; ++c) {
            auto* column = static_cast<MdbColumn*>(g_ptr_array_index(definition->columns, c));
            table.columns.push_back({ QString::fromUtf8(column->name), TypeOf(column->col_type) });
        }
        file->tables.push_back(std::move(table));
    }
    return file;
}

// Reads one table on a cloned handle: libmdb keeps the page being read in the handle, so two
// readers on one handle would overwrite each other's state.
class MdbTableReader final : public JetTableReader {
public:
    MdbTableReader(std::shared_ptr<MdbJetFile> file, const JetTable& meta)
        : file(std::move(file))
        , meta(meta)
    {
        MdbJetFile::Library& lib = *this->file->library;
        QuietStderr quiet(lib.nullFd.get());
        NeutralEnvironment neutral;
        handle.reset(mdb_clone_handle(lib.handle.get()));
        if (!handle || meta.catalogIndex >= int(handle->catalog->len))
            throw Damaged();
        auto* entry = static_cast<MdbCatalogEntry*>(
            g_ptr_array_index(handle->catalog, guint(meta.catalogIndex)));
        table = ReadTableDefinition(entry, lib.pageCount);
        if (!table || table->num_cols != meta.columns.size())
            throw Damaged();
        for (guint c = 0; c < table->num_cols; ++c) {
            if (TypeOf(Column(int(c))->col_type) != meta.columns[c].type)
                throw Damaged();
        }
        fields.resize(table->num_cols);
        unicode = !IS_JET3(handle.get());
    }

    ~MdbTableReader() override
    {
        QuietStderr quiet(file->library->nullFd.get());
        table.reset();
        handle.reset();
    }

    void Rewind() override
    {
        mdb_rewind_table(table.get());
        row = -1;
        atEnd = false;
        Next();
    }

    void Next() override
    {
        QuietStderr quiet(file->library->nullFd.get());
        if (atEnd)
            return;
        if (!mdb_fetch_row(table.get())) {
            atEnd = true;
            return;
        }
        ++row;
        // mdb_fetch_row has found the row on the current page; split it again to get each
        // field's place and null flag.
        int start = 0;
        size_t length = 0;
        if (mdb_find_row(handle.get(), int(table->cur_row) - 1, &start, &length) != 0
            || mdb_crack_row(table.get(), start & offsetMask, length, fields.data()) < 0)
            throw Damaged();
    }

    bool AtEnd() const override { return atEnd; }
    qint64 RowNumber() const override { return row; }

    JetValue Value(int column) override
    {
        QuietStderr quiet(file->library->nullFd.get());
        const MdbField& field = fields[column];
        const JetType type = meta.columns[column].type;
        if (type == JetType::Boolean) // stored in the null mask: set is true
            return qint64(field.is_null ? 0 : 1);
        if (field.is_null)
            return {};
        if (field.start < 0 || field.siz < 0 || field.start + field.siz > PageSize())
            throw Damaged();
        const unsigned char* p = handle->pg_buf + field.start;
        const int size = field.siz;
        const auto need = [&](int bytes) {
            if (size < bytes)
                throw Damaged();
        };
        switch (type) {
        case JetType::Byte: need(1); return qint64(p[0]);
        case JetType::Integer: need(2); return qint64(std::int16_t(p[0] | p[1] << 8));
        case JetType::Long: need(4); return qint64(std::int32_t(ReadLe32(p)));
        case JetType::BigInt: need(8); return qint64(ReadLe64(p));
        case JetType::Currency: need(8); return JetCurrencyToReal(ReadLe64(p));
        case JetType::Single: need(4); return JetSingleToReal(ReadLeFloat(p));
        case JetType::Double: need(8); return ReadLeDouble(p);
        case JetType::Numeric: need(17); return JetNumericToReal(p, Column(column)->col_scale);
        case JetType::DateTime: {
            need(8);
            const double days = ReadLeDouble(p);
            if (const auto date = JetDayNumberToDateTime(days))
                return FormatIsoDateTime(*date);
            return days; // beyond the years 1 to 9999: the day number itself
        }
        case JetType::Guid: need(16); return JetGuidToText(p);
        case JetType::Text: return DecodeText(p, size);
        case JetType::Memo: {
            const QByteArray bytes = ReadLongValue(p, size);
            return DecodeText(reinterpret_cast<const unsigned char*>(bytes.constData()),
                bytes.size());
        }
        case JetType::Binary:
            return QByteArray(reinterpret_cast<const char*>(p), size);
        case JetType::Ole: return ReadLongValue(p, size);
        case JetType::Boolean:
        case JetType::Complex:
        case JetType::Unknown:
            break;
        }
        return {};
    }

private:
    EngineError Damaged() const
    {
        return EngineError(QStringLiteral("The Jet table %1 is damaged and cannot be read")
                               .arg(meta.name));
    }

    int PageSize() const { return int(handle->fmt->pg_size); }
    MdbColumn* Column(int c) const
    {
        return static_cast<MdbColumn*>(g_ptr_array_index(table->columns, guint(c)));
    }

    QString DecodeText(const unsigned char* p, qsizetype size) const
    {
        return unicode ? DecodeJetUnicodeText(p, size) : DecodeWindows1252(p, size);
    }

    // The bytes of the row at pageRow (page number times 256 plus row) of a long-value page.
    QByteArray LongValueRow(std::uint32_t pageRow)
    {
        const unsigned long page = pageRow >> 8;
        if (page == 0 || page >= file->library->pageCount)
            throw Damaged();
        void* buffer = nullptr;
        int offset = 0;
        size_t length = 0;
        if (mdb_find_pg_row(handle.get(), int(pageRow), &buffer, &offset, &length) != 0
            || offset < 0 || offset + qsizetype(length) > PageSize())
            throw Damaged();
        return QByteArray(static_cast<const char*>(buffer) + offset, qsizetype(length));
    }

    // The contents of a memo or OLE field whose 12-byte header is at p: kept in the row
    // itself, in one row of a long-value page, or in a chain of such rows.
    QByteArray ReadLongValue(const unsigned char* p, int size)
    {
        if (size < longValueHeader)
            return {};
        const std::uint32_t header = ReadLe32(p);
        const qsizetype length = qsizetype(header & 0x3fffffff);
        std::uint32_t pageRow = ReadLe32(p + 4);
        if (header & 0x80000000)
            return QByteArray(reinterpret_cast<const char*>(p + longValueHeader),
                qMin<qsizetype>(size - longValueHeader, length));
        if (header & 0x40000000)
            return LongValueRow(pageRow).left(length);
        QByteArray value;
        // Each link adds at least one byte and no chain is longer than the file has pages.
        for (unsigned long links = 0; pageRow != 0 && value.size() < length; ++links) {
            if (links > file->library->pageCount)
                throw Damaged();
            const QByteArray link = LongValueRow(pageRow);
            if (link.size() <= 4)
                break;
            pageRow = ReadLe32(reinterpret_cast<const unsigned char*>(link.constData()));
            value.append(link.constData() + 4, qMin(link.size() - 4, length - value.size()));
        }
        return value;
    }

    std::shared_ptr<MdbJetFile> file; // keeps the shared handle open
    const JetTable& meta;
    HandlePtr handle; // declared before table, which refers to it
    TablePtr table;
    std::vector<MdbField> fields;
    bool unicode = true;
    bool atEnd = true;
    qint64 row = -1;
};

std::unique_ptr<JetTableReader> MdbJetFile::OpenReader(int table)
{
    return std::make_unique<MdbTableReader>(shared_from_this(), tables.at(std::size_t(table)));
}

} // namespace dbaccess
