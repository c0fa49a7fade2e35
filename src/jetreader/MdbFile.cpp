// Reading Jet files with libmdb. libmdb is used for what it does well (pages, catalog, table
// definitions, finding rows and splitting them into fields); the values themselves are decoded
// from the raw bytes (JetDecode), and page numbers taken from the file are checked before
// libmdb follows them. Standard error and libmdb's environment variables are the caller's
// business: the reader program points standard error at /dev/null and gets a clean
// environment once, at its start.
#include "jetreader/MdbFile.h"

#include "jetreader/JetDecode.h"

#include <mdbtools.h>

#include <cstdio>

#include <sys/stat.h>

#include <map>

namespace jetread {

namespace {

    using jetwire::ColumnType;
    using namespace jetdecode;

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

    ColumnType TypeOf(int columnType)
    {
        switch (columnType) {
        case MDB_BOOL:
            return ColumnType::Boolean;
        case MDB_BYTE:
            return ColumnType::Byte;
        case MDB_INT:
            return ColumnType::Integer;
        case MDB_LONGINT:
            return ColumnType::Long;
        case MDB_MONEY:
            return ColumnType::Currency;
        case MDB_FLOAT:
            return ColumnType::Single;
        case MDB_DOUBLE:
            return ColumnType::Double;
        case MDB_DATETIME:
            return ColumnType::DateTime;
        case MDB_BINARY:
            return ColumnType::Binary;
        case MDB_TEXT:
            return ColumnType::Text;
        case MDB_OLE:
            return ColumnType::Ole;
        case MDB_MEMO:
            return ColumnType::Memo;
        case MDB_REPID:
            return ColumnType::Guid;
        case MDB_NUMERIC:
            return ColumnType::Numeric;
        case MDB_COMPLEX:
            return ColumnType::Complex;
        case 0x13:
            return ColumnType::BigInt; // "Large Number" of ACE 16, unknown to libmdb 1.0
        default:
            return ColumnType::Unknown;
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

    Failure Damaged(const std::string& table)
    {
        return Failure("The Jet table " + table + " is damaged and cannot be read");
    }

    class LibmdbFile final : public MdbFile, public std::enable_shared_from_this<LibmdbFile> {
    public:
        const std::vector<std::string>& TableNames() const override { return names; }
        const jetwire::Definition& Describe(int table) override;
        std::unique_ptr<TableReader> OpenReader(int table) override;

        HandlePtr handle;
        unsigned long pageCount = 0;
        std::vector<std::string> names;
        std::vector<int> catalogIndex; // of each name's entry in libmdb's catalog
        std::map<int, jetwire::Definition> definitions; // read so far
    };

    const jetwire::Definition& LibmdbFile::Describe(int table)
    {
        if (table < 0 || table >= int(names.size()))
            throw Failure("no such Jet table");
        if (const auto known = definitions.find(table); known != definitions.end())
            return known->second;
        auto* entry = static_cast<MdbCatalogEntry*>(
            g_ptr_array_index(handle->catalog, guint(catalogIndex[std::size_t(table)])));
        const TablePtr definition = ReadTableDefinition(entry, pageCount);
        if (!definition)
            throw Damaged(names[std::size_t(table)]);
        jetwire::Definition described { std::int64_t(definition->num_rows), {} };
        for (guint c = 0; c < definition->num_cols; ++c) {
            auto* column = static_cast<MdbColumn*>(g_ptr_array_index(definition->columns, c));
            described.columns.push_back({ column->name, TypeOf(column->col_type) });
        }
        return definitions.emplace(table, std::move(described)).first->second;
    }

    // Reads one table on a cloned handle: libmdb keeps the page being read in the handle, so
    // two readers on one handle would overwrite each other's state.
    class LibmdbTableReader final : public TableReader {
    public:
        LibmdbTableReader(std::shared_ptr<LibmdbFile> file, int index)
            : file(std::move(file))
            , name(this->file->names[std::size_t(index)])
        {
            const jetwire::Definition& meta = this->file->Describe(index);
            handle.reset(mdb_clone_handle(this->file->handle.get()));
            const int catalogIndex = this->file->catalogIndex[std::size_t(index)];
            if (!handle || catalogIndex >= int(handle->catalog->len))
                throw Damaged(name);
            auto* entry = static_cast<MdbCatalogEntry*>(
                g_ptr_array_index(handle->catalog, guint(catalogIndex)));
            table = ReadTableDefinition(entry, this->file->pageCount);
            if (!table || table->num_cols != meta.columns.size())
                throw Damaged(name);
            for (guint c = 0; c < table->num_cols; ++c) {
                types.push_back(TypeOf(Column(int(c))->col_type));
                if (types.back() != meta.columns[c].type)
                    throw Damaged(name);
            }
            fields.resize(table->num_cols);
            unicode = !IS_JET3(handle.get());
        }

        ~LibmdbTableReader() override
        {
            table.reset();
            handle.reset();
        }

        void Rewind() override
        {
            mdb_rewind_table(table.get());
            atEnd = false;
            Next();
        }

        void Next() override
        {
            if (atEnd)
                return;
            if (!mdb_fetch_row(table.get())) {
                atEnd = true;
                return;
            }
            // mdb_fetch_row has found the row on the current page; split it again to get each
            // field's place and null flag.
            int start = 0;
            size_t length = 0;
            if (mdb_find_row(handle.get(), int(table->cur_row) - 1, &start, &length) != 0
                || mdb_crack_row(table.get(), start & offsetMask, length, fields.data()) < 0)
                throw Damaged(name);
        }

        bool AtEnd() const override { return atEnd; }
        int Columns() const override { return int(types.size()); }

        void WriteValue(int column, jetwire::Writer& out) override
        {
            const std::size_t mark = out.Bytes().size();
            try {
                Write(column, out);
            } catch (const Failure& e) {
                out.Bytes().resize(mark);
                jetwire::WriteSizedBytes(out, jetwire::Tag::Failed, e.what());
            }
        }

    private:
        void Write(int column, jetwire::Writer& out)
        {
            const MdbField& field = fields[std::size_t(column)];
            const ColumnType type = types[std::size_t(column)];
            if (type == ColumnType::Boolean) // stored in the null mask: set is true
                return jetwire::WriteInteger(out, field.is_null ? 0 : 1);
            if (field.is_null)
                return jetwire::WriteNull(out);
            if (field.start < 0 || field.siz < 0 || field.start + field.siz > PageSize())
                throw Damaged(name);
            const unsigned char* p = handle->pg_buf + field.start;
            const int size = field.siz;
            const auto need = [&](int bytes) {
                if (size < bytes)
                    throw Damaged(name);
            };
            switch (type) {
            case ColumnType::Byte:
                need(1);
                return jetwire::WriteInteger(out, p[0]);
            case ColumnType::Integer:
                need(2);
                return jetwire::WriteInteger(out, std::int16_t(p[0] | p[1] << 8));
            case ColumnType::Long:
                need(4);
                return jetwire::WriteInteger(out, std::int32_t(ReadLe32(p)));
            case ColumnType::BigInt:
                need(8);
                return jetwire::WriteInteger(out, ReadLe64(p));
            case ColumnType::Currency: {
                need(8);
                // A number where a double holds it exactly, else the exact decimal text.
                const std::int64_t raw = ReadLe64(p);
                double real = 0;
                if (CurrencyAsReal(raw, real))
                    return jetwire::WriteReal(out, real);
                const std::size_t start = jetwire::BeginSized(out, jetwire::Tag::Text);
                AppendCurrencyText(out.Bytes(), raw);
                return jetwire::EndSized(out, start);
            }
            case ColumnType::Single:
                need(4);
                return jetwire::WriteReal(out, SingleToReal(ReadLeFloat(p)));
            case ColumnType::Double:
                need(8);
                return jetwire::WriteReal(out, ReadLeDouble(p));
            case ColumnType::Numeric:
                need(17);
                return jetwire::WriteReal(out, NumericToReal(p, Column(column)->col_scale));
            case ColumnType::DateTime: {
                need(8);
                const double days = ReadLeDouble(p);
                const std::size_t start = jetwire::BeginSized(out, jetwire::Tag::Text);
                if (AppendDayNumberText(out.Bytes(), days))
                    return jetwire::EndSized(out, start);
                out.Bytes().resize(start - 5);
                return jetwire::WriteReal(
                    out, days); // beyond the years 1 to 9999: the day number itself
            }
            case ColumnType::Guid: {
                need(16);
                const std::size_t start = jetwire::BeginSized(out, jetwire::Tag::Text);
                AppendGuidText(out.Bytes(), p);
                return jetwire::EndSized(out, start);
            }
            case ColumnType::Text: {
                const std::size_t start = jetwire::BeginSized(out, jetwire::Tag::Text);
                AppendText(out.Bytes(), p, std::size_t(size));
                return jetwire::EndSized(out, start);
            }
            case ColumnType::Memo: {
                const std::string bytes = ReadLongValue(p, size);
                const std::size_t start = jetwire::BeginSized(out, jetwire::Tag::Text);
                AppendText(out.Bytes(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size());
                return jetwire::EndSized(out, start);
            }
            case ColumnType::Binary:
                return jetwire::WriteSizedBytes(out, jetwire::Tag::Bytes,
                    std::string_view(reinterpret_cast<const char*>(p), std::size_t(size)));
            case ColumnType::Ole:
                return jetwire::WriteSizedBytes(out, jetwire::Tag::Bytes, ReadLongValue(p, size));
            case ColumnType::Boolean:
            case ColumnType::Complex:
            case ColumnType::Unknown:
                break;
            }
            jetwire::WriteNull(out);
        }

        int PageSize() const { return int(handle->fmt->pg_size); }
        MdbColumn* Column(int c) const
        {
            return static_cast<MdbColumn*>(g_ptr_array_index(table->columns, guint(c)));
        }

        void AppendText(std::string& out, const unsigned char* p, std::size_t size) const
        {
            if (unicode)
                AppendJetUnicodeText(out, p, size);
            else
                AppendWindows1252Text(out, p, size);
        }

        // The bytes of the row at pageRow (page number times 256 plus row) of a long-value page.
        std::string LongValueRow(std::uint32_t pageRow)
        {
            const unsigned long page = pageRow >> 8;
            if (page == 0 || page >= file->pageCount)
                throw Damaged(name);
            void* buffer = nullptr;
            int offset = 0;
            size_t length = 0;
            if (mdb_find_pg_row(handle.get(), int(pageRow), &buffer, &offset, &length) != 0
                || offset < 0 || offset + std::int64_t(length) > PageSize())
                throw Damaged(name);
            return std::string(static_cast<const char*>(buffer) + offset, length);
        }

        // The contents of a memo or OLE field whose 12-byte header is at p: kept in the row
        // itself, in one row of a long-value page, or in a chain of such rows.
        std::string ReadLongValue(const unsigned char* p, int size)
        {
            if (size < longValueHeader)
                return {};
            const std::uint32_t header = ReadLe32(p);
            const std::size_t length = std::size_t(header & 0x3fffffff);
            std::uint32_t pageRow = ReadLe32(p + 4);
            if (header & 0x80000000)
                return std::string(reinterpret_cast<const char*>(p + longValueHeader),
                    std::min<std::size_t>(std::size_t(size - longValueHeader), length));
            if (header & 0x40000000)
                return LongValueRow(pageRow).substr(0, length);
            std::string value;
            // Each link adds at least one byte and no chain is longer than the file has pages.
            for (unsigned long links = 0; pageRow != 0 && value.size() < length; ++links) {
                if (links > file->pageCount)
                    throw Damaged(name);
                const std::string link = LongValueRow(pageRow);
                if (link.size() <= 4)
                    break;
                pageRow = ReadLe32(reinterpret_cast<const unsigned char*>(link.data()));
                value.append(link, 4, std::min(link.size() - 4, length - value.size()));
            }
            return value;
        }

        std::shared_ptr<LibmdbFile> file; // keeps the shared handle open
        std::string name;
        HandlePtr handle; // declared before table, which refers to it
        TablePtr table;
        std::vector<ColumnType> types;
        std::vector<MdbField> fields;
        bool unicode = true;
        bool atEnd = true;
    };

    std::unique_ptr<TableReader> LibmdbFile::OpenReader(int table)
    {
        if (table < 0 || table >= int(names.size()))
            throw Failure("no such Jet table");
        return std::make_unique<LibmdbTableReader>(shared_from_this(), table);
    }

} // namespace

std::shared_ptr<MdbFile> MdbFile::Open(const std::string& path)
{
    auto file = std::make_shared<LibmdbFile>();
    file->handle.reset(mdb_open(path.c_str(), MDB_NOFLAGS));
    if (!file->handle)
        throw Failure("The file is no Jet database that can be read");
    MdbHandle* mdb = file->handle.get();
    struct stat info { };
    if (::fstat(::fileno(mdb->f->stream), &info) != 0 || mdb->fmt->pg_size == 0)
        throw Failure("The file is no Jet database that can be read");
    file->pageCount = static_cast<unsigned long>(info.st_size / mdb->fmt->pg_size);

    // mdb_open accepts empty, truncated and encrypted files; only a catalog read tells.
    GPtrArray* catalog = mdb_read_catalog(mdb, MDB_TABLE);
    if (!catalog || catalog->len == 0)
        throw Failure("The catalog of the Jet database cannot be read; the file is damaged, "
                      "truncated or encrypted");
    for (guint i = 0; i < catalog->len; ++i) {
        auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(catalog, i));
        if (!mdb_is_user_table(entry))
            continue;
        file->names.emplace_back(entry->object_name);
        file->catalogIndex.push_back(int(i));
    }
    return file;
}

} // namespace jetread
