// The interfaces of the database engine: an open database, the records of a query, a field value,
// and the error every engine operation raises. The backends implement them; DBEngine.h opens
// databases.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QString>
#include <QTime>

#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <variant>
#include <vector>

namespace dbaccess {

struct QueryShape;

// Raised by every engine operation that fails; the description is meant for the user. reason,
// when given, is the engine's own error text behind it (SQLite's message, say), shown as a detail.
class EngineError : public std::runtime_error {
public:
    explicit EngineError(const QString& description, const QString& reason = QString());
    // The error of a query that ran and gave no record.
    static EngineError NoRecords();
    // The error of a record that the database cannot read (a data file's record of the wrong
    // width), as against one of the query.
    static EngineError UnreadableRecord(const QString& description);
    QString Description() const;
    const QString& Reason() const { return why; }
    bool IsNoRecords() const { return noRecords; }
    bool IsUnreadableRecord() const { return unreadableRecord; }

private:
    QString why;
    bool noRecords = false;
    bool unreadableRecord = false;
};

// A date and time of day. A value that holds only a time has the date 1899-12-30, day 0 of the
// Jet calendar, as Jet stores it.
struct DateTime {
    QDate date;
    QTime time;
    static QDate TimeOnlyDate() { return QDate(1899, 12, 30); }
    bool IsTimeOnly() const { return date == TimeOnlyDate(); }
    friend bool operator==(const DateTime&, const DateTime&) = default;
};

// An exact decimal number as digits, with "." before any decimals and "-" before a negative
// one, e.g. "-1234.05": no exponent, no trailing zeros among the decimals.
struct DecimalText {
    QString digits;
    friend bool operator==(const DecimalText&, const DecimalText&) = default;
};

// A field value: null, or a value of one kind. Currency arrives as Decimal.
class Variant {
public:
    enum class Kind { Null, Integer, Real, Boolean, DateTime, Text, Blob, Decimal };

    Variant() = default; // null
    static Variant FromInteger(qint64 v) { return Variant(v); }
    static Variant FromReal(double v) { return Variant(v); }
    static Variant FromBoolean(bool v) { return Variant(v); }
    static Variant FromDateTime(const DateTime& v) { return Variant(v); }
    static Variant FromText(const QString& v) { return Variant(v); }
    static Variant FromBlob(const QByteArray& v) { return Variant(v); }
    static Variant FromDecimal(const DecimalText& v) { return Variant(v); }

    Kind ValueKind() const { return static_cast<Kind>(value.index()); }
    qint64 Integer() const { return std::get<qint64>(value); }
    double Real() const { return std::get<double>(value); }
    bool Boolean() const { return std::get<bool>(value); }
    const dbaccess::DateTime& DateTime() const { return std::get<dbaccess::DateTime>(value); }
    const QString& Text() const { return std::get<QString>(value); }
    const QByteArray& Blob() const { return std::get<QByteArray>(value); }
    const DecimalText& Decimal() const { return std::get<DecimalText>(value); }

    friend bool operator==(const Variant&, const Variant&) = default;

private:
    // The order of the alternatives is the order of Kind.
    using Storage = std::variant<std::monostate, qint64, double, bool, dbaccess::DateTime, QString,
        QByteArray, DecimalText>;
    template <typename T>
    explicit Variant(T v)
        : value(std::move(v))
    {
    }
    Storage value;
};

// One field of the current record.
class Field {
public:
    Field(QString name, Variant value)
        : name(std::move(name))
        , value(std::move(value))
    {
    }
    const QString& Name() const { return name; }
    const Variant& Value() const { return value; }
    void SetValue(Variant v) { value = std::move(v); }

private:
    QString name;
    Variant value;
};

// A field value of the current record as the backend reads it: null, an integer or text as
// UTF-8 bytes (which stay valid until the record set moves), read without building a Variant;
// any other kind as the value itself. A backend reads each value through its column's reader
// into a view, and Fields() is made of the same views.
struct FieldView {
    Variant::Kind kind = Variant::Kind::Null;
    qint64 integer = 0; // Integer, when value is null
    QByteArrayView utf8; // Text, when value is null
    const Variant* value
        = nullptr; // the value itself, for every other kind and any text not in utf8

    // What a backend fills a view with: the bytes of text or an integer as read, null, or a
    // value of any kind held as itself. The text of each is decided in one place by the engine,
    // not by the backend. Member by member: a view built aside and then copied is written in
    // small pieces and read back in large ones, which the processor cannot forward and waits for.
    void ShowText(QByteArrayView bytes)
    {
        kind = Variant::Kind::Text;
        integer = 0;
        utf8 = bytes;
        value = nullptr;
    }
    void ShowInteger(qint64 v)
    {
        kind = Variant::Kind::Integer;
        integer = v;
        utf8 = {};
        value = nullptr;
    }
    void ShowNull()
    {
        kind = Variant::Kind::Null;
        integer = 0;
        utf8 = {};
        value = nullptr;
    }
    static FieldView Of(const Variant& v) { return FieldView { v.ValueKind(), 0, {}, &v }; }
    // The value the view shows.
    Variant ToVariant() const;
};

// Text or a name in UTF-8 as it is: a U+FEFF at the start is kept (QString::fromUtf8 drops a
// byte-order mark there); an invalid byte becomes U+FFFD.
QString TextFromUtf8(QByteArrayView utf8);

// The records of one query, walked forward once. Releasing it closes it. It stays safe to
// release after its database has been closed.
class Recordset {
public:
    virtual ~Recordset() = default;
    // Makes the first record current; EngineError when the result has no records.
    virtual void MoveFirst() = 0;
    // Makes the next record current; after the last one Eof() turns true.
    virtual void MoveNext() = 0;
    // True when the cursor stands past the last record.
    virtual bool Eof() const = 0;
    // The fields of the current record in column order; EngineError when a value cannot be read.
    virtual const std::vector<Field>& Fields() = 0;
    // The fields' names in column order, without reading any value.
    virtual std::vector<QString> FieldNames()
    {
        std::vector<QString> names;
        for (const Field& field : Fields())
            names.push_back(field.Name());
        return names;
    }
    // Whether the fields' names in column order are names, without reading any value.
    virtual bool NamesAre(const std::vector<QString>& names) { return FieldNames() == names; }
    // The value of the current record's column (from 0), valid until the record set moves;
    // EngineError past the last record or when the value cannot be read. The same value as
    // Fields() holds: by default a view of it.
    virtual FieldView View(size_t column) { return FieldView::Of(Fields().at(column).Value()); }
    // The views of the current record's first views.size() columns, each as View gives it.
    virtual void ViewRecord(std::span<FieldView> views)
    {
        for (size_t i = 0; i < views.size(); ++i)
            views[i] = View(i);
    }
};

// An open database file, read-only.
class Database {
public:
    virtual ~Database() = default;
    // Runs one SQL statement; EngineError when the text is no valid query, holds more than one
    // statement, or would change the database.
    virtual std::unique_ptr<Recordset> OpenRecordset(const QString& sql) = 0;
    // The records of a query of shape (see QueryShape.h) when the database holds a statement
    // that has proved to run such queries as their texts run: the records OpenRecordset gives
    // for a text of that shape, with the same errors. Null when it holds none; nothing has run
    // then, and the caller runs the text.
    virtual std::unique_ptr<Recordset> OpenShaped(const QueryShape& /*shape*/) { return nullptr; }
    // Closes the database; a second call does nothing.
    virtual void Close() = 0;
};

} // namespace dbaccess
