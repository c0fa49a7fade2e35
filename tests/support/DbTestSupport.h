// Helpers shared by the backend tests: reading a whole result as text.
#pragma once

#include "dbaccess/DBEngine.h"

#include <QStringList>

#include <vector>

namespace dbtest {

// A value as "kind:value", e.g. "I:42", "T:abc", "D:1974-09-21 10:00:00.000", "N:1.05", "NULL".
inline QString Describe(const dbaccess::Variant& v)
{
    using Kind = dbaccess::Variant::Kind;
    switch (v.ValueKind()) {
    case Kind::Null:
        return QStringLiteral("NULL");
    case Kind::Integer:
        return QStringLiteral("I:%1").arg(v.Integer());
    case Kind::Real:
        return QStringLiteral("R:%1").arg(v.Real(), 0, 'g', 17);
    case Kind::Boolean:
        return v.Boolean() ? QStringLiteral("B:true") : QStringLiteral("B:false");
    case Kind::DateTime:
        return QStringLiteral("D:%1 %2").arg(v.DateTime().date.toString(Qt::ISODate),
            v.DateTime().time.toString(QStringLiteral("HH:mm:ss.zzz")));
    case Kind::Text:
        return QStringLiteral("T:") + v.Text();
    case Kind::Blob:
        return QStringLiteral("X:") + QString::fromLatin1(v.Blob().toHex());
    case Kind::Decimal:
        return QStringLiteral("N:") + v.Decimal().digits;
    }
    return {};
}

// All records of sql, walked as the interpreter walks them (MoveFirst, then MoveNext to the
// end), one line per record with the described values joined by " | ".
inline QStringList Rows(dbaccess::Database& db, const QString& sql)
{
    auto rs = db.OpenRecordset(sql);
    QStringList rows;
    rs->MoveFirst();
    while (!rs->Eof()) {
        QStringList values;
        for (const auto& field : rs->Fields())
            values << Describe(field.Value());
        rows << values.join(QStringLiteral(" | "));
        rs->MoveNext();
    }
    return rows;
}

// Name lists that are not those of the columns a, b (in this order), for Recordset::NamesAre:
// another order, fewer, more, another case, none.
inline std::vector<std::vector<QString>> OtherNamesThanAB(const QString& a, const QString& b)
{
    return { { b, a }, { a }, { a, b, a }, { a, b.toUpper() }, {} };
}

inline QStringList ColumnNames(dbaccess::Database& db, const QString& sql)
{
    auto rs = db.OpenRecordset(sql);
    rs->MoveFirst();
    QStringList names;
    for (const auto& field : rs->Fields())
        names << field.Name();
    return names;
}

} // namespace dbtest
