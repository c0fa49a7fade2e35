// A query is a cursor of the transaction, declared inside a savepoint and fetched in batches,
// each inside a savepoint too: a query that fails, at its start or midway, ends alone, and the
// queries of the enclosing loops read on. The next batch is asked for as soon as one arrives, so
// that the server prepares it while the records of this one are written.
#include "PgBackend.h"

#include "PgConnection.h"
#include "PgValues.h"
#include "ServerDatabase.h"
#include "common/Limits.h"

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>

namespace dbaccess {

namespace {

    // Records per fetch: few enough that memory stays small for wide rows, enough that the
    // trips to the server cost little beside the work on each record.
    constexpr int BatchRows = 1000;

    class PgRecordset final : public Recordset {
    public:
        PgRecordset(std::shared_ptr<PgConnection> connection, const QString& sql);
        ~PgRecordset() override;

        void MoveFirst() override;
        void MoveNext() override;
        bool Eof() const override { return eof; }
        const std::vector<Field>& Fields() override;
        bool NamesAre(const std::vector<QString>& names) override;
        FieldView View(size_t column) override;

    private:
        QByteArray FetchCommand() const;
        void SendFetch();
        void ReceiveFetch();
        void Receive(std::vector<PgResult> results);
        void CheckRecord();
        std::string_view Text(int column) const;

        std::shared_ptr<PgConnection> connection;
        QByteArray cursor;
        bool open = false; // the cursor exists and has more records on the server
        bool asked = false; // the next batch is asked for
        PgResult batch;
        int rows = 0;
        int row = 0;
        bool eof = false;
        qint64 position = 0; // 0 for the first record
        qint64 fieldsPosition = -1; // the record whose values fields hold
        std::vector<Field> fields;
        std::vector<PgColumn> columns;
        std::vector<Variant> held; // the values of the current record that a view cannot show raw
    };

    PgRecordset::PgRecordset(std::shared_ptr<PgConnection> connection, const QString& sql)
        : connection(std::move(connection))
        , cursor(this->connection->NewCursorName())
    {
        // The declaration and the first batch in one exchange.
        std::vector<PgResult> results;
        try {
            results = this->connection->RunEach({ "SAVEPOINT korvane_query",
                "DECLARE " + cursor + " NO SCROLL CURSOR FOR " + sql.toUtf8(), FetchCommand(),
                "RELEASE SAVEPOINT korvane_query" });
        } catch (const EngineError&) {
            try {
                this->connection->Run(
                    "ROLLBACK TO SAVEPOINT korvane_query; RELEASE SAVEPOINT korvane_query");
            } catch (const EngineError&) {
                // The connection itself is gone; the error says so.
            }
            throw;
        }
        open = true;
        try {
            Receive(std::move(results));
            const int count = PQnfields(batch.get());
            fields.reserve(count);
            columns.reserve(count);
            for (int i = 0; i < count; ++i) {
                fields.emplace_back(TextFromUtf8(PQfname(batch.get(), i)), Variant());
                columns.push_back(PgColumnOf(PQftype(batch.get(), i)));
            }
            held.resize(size_t(count));
            CheckRecord();
        } catch (const EngineError&) {
            // Nothing is left of the query: neither the batch asked for nor the cursor.
            if (asked)
                this->connection->DropAhead(this);
            if (open)
                this->connection->CloseLater(cursor);
            throw;
        }
    }

    PgRecordset::~PgRecordset()
    {
        if (asked)
            connection->DropAhead(this);
        if (open)
            connection->CloseLater(cursor);
    }

    QByteArray PgRecordset::FetchCommand() const
    {
        return "FETCH FORWARD " + QByteArray::number(BatchRows) + " FROM " + cursor;
    }

    // Asks for the next batch, which the server then prepares while this one is read.
    void PgRecordset::SendFetch()
    {
        connection->SendAhead(
            "SAVEPOINT korvane_fetch; " + FetchCommand() + "; RELEASE SAVEPOINT korvane_fetch",
            "ROLLBACK TO SAVEPOINT korvane_fetch; RELEASE SAVEPOINT korvane_fetch", this);
        asked = true;
    }

    void PgRecordset::ReceiveFetch()
    {
        asked = false;
        std::vector<PgResult> results;
        try {
            results = connection->TakeAhead(this);
        } catch (const EngineError&) {
            // The cursor failed with its savepoint; the transaction reads on without it.
            batch.reset();
            open = false;
            eof = true;
            throw;
        }
        Receive(std::move(results));
    }

    // Takes the batch among results. A full one asks for the next at once; a short one is the
    // last, and the cursor is closed.
    void PgRecordset::Receive(std::vector<PgResult> results)
    {
        batch.reset();
        row = rows = 0;
        for (PgResult& result : results) {
            if (PQresultStatus(result.get()) == PGRES_TUPLES_OK)
                batch = std::move(result);
        }
        if (!batch) {
            eof = true;
            throw EngineError(QStringLiteral("The server sent no records"));
        }
        rows = PQntuples(batch.get());
        eof = rows == 0;
        if (rows < BatchRows) {
            connection->CloseLater(cursor);
            open = false;
        } else {
            SendFetch();
        }
    }

    void PgRecordset::MoveFirst()
    {
        if (position != 0)
            throw EngineError(QStringLiteral("The records of a query are read once"));
        if (eof)
            throw EngineError::NoRecords();
    }

    void PgRecordset::MoveNext()
    {
        if (eof)
            throw EngineError(QStringLiteral("No current record"));
        ++position;
        if (++row < rows) {
            CheckRecord();
            return;
        }
        if (!open) {
            batch.reset();
            eof = true;
            return;
        }
        ReceiveFetch();
        CheckRecord();
    }

    // A value past the bound that every database's values keep ends the query, with the words
    // SQLite gives where its length limit refuses one; the bytes counted as SQLite counts them
    // (the text's UTF-8, the binary data that bytea's hex form holds).
    void PgRecordset::CheckRecord()
    {
        if (eof)
            return;
        for (size_t column = 0; column < columns.size(); ++column) {
            qint64 size = PQgetlength(batch.get(), row, int(column));
            if (columns[column] == PgColumn::Bytes)
                size = (size - 2) / 2;
            if (size > Limits::TextSize) {
                batch.reset();
                eof = true;
                throw EngineError(QStringLiteral("string or blob too big"));
            }
        }
    }

    std::string_view PgRecordset::Text(int column) const
    {
        return std::string_view(
            PQgetvalue(batch.get(), row, column), size_t(PQgetlength(batch.get(), row, column)));
    }

    const std::vector<Field>& PgRecordset::Fields()
    {
        if (eof)
            throw EngineError(QStringLiteral("No current record"));
        if (fieldsPosition != position) {
            for (size_t i = 0; i < fields.size(); ++i)
                fields[i].SetValue(View(i).ToVariant());
            fieldsPosition = position;
        }
        return fields;
    }

    // The names, made with the fields when the first batch came.
    bool PgRecordset::NamesAre(const std::vector<QString>& names)
    {
        return std::equal(fields.begin(), fields.end(), names.begin(), names.end(),
            [](const Field& field, const QString& name) { return field.Name() == name; });
    }

    // Text and integers as the server sent them; every other kind made by the column's type.
    FieldView PgRecordset::View(size_t column)
    {
        if (eof)
            throw EngineError(QStringLiteral("No current record"));
        if (column >= fields.size())
            throw EngineError(QStringLiteral("No such field"));
        const int i = int(column);
        FieldView view;
        if (PQgetisnull(batch.get(), row, i)) {
            view.ShowNull();
            return view;
        }
        const std::string_view text = Text(i);
        switch (columns[column]) {
        case PgColumn::Text:
            view.ShowText(QByteArrayView(text.data(), qsizetype(text.size())));
            return view;
        case PgColumn::Integer: {
            qint64 value = 0;
            const auto [end, error]
                = std::from_chars(text.data(), text.data() + text.size(), value);
            if (error == std::errc() && end == text.data() + text.size()) {
                view.ShowInteger(value);
                return view;
            }
            break;
        }
        default:
            break;
        }
        held[column] = PgValue(columns[column], text);
        return FieldView::Of(held[column]);
    }

} // namespace

std::unique_ptr<Database> OpenPgDatabase(const QString& uri, std::shared_ptr<RunControl> control)
{
    return std::make_unique<ServerDatabase<PgConnection, PgRecordset>>(
        PgConnection::Connect(uri, std::move(control)));
}

} // namespace dbaccess
