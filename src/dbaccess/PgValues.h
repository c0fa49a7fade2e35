// Field values from PostgreSQL's text forms. Types with a value kind of their own become it;
// every other type (arrays, JSON, intervals, ...) keeps the text that PostgreSQL gives it.
#pragma once

#include "dbaccess/Database.h"

#include <string_view>

namespace dbaccess {

// What a column's type makes of its values.
enum class PgColumn {
    Integer,
    Real,
    Decimal,
    Boolean,
    Date,
    Time,
    Timestamp,
    TimestampTz,
    Bytes,
    Text
};

// The column kind of a type, by its oid; Text for any type not named above.
PgColumn PgColumnOf(unsigned int typeOid);

// The value of a column of that kind whose text form (UTF-8; DateStyle ISO) is text. A text that
// the kind cannot hold (an infinite date, a NaN, a year beyond 9999) stays text.
Variant PgValue(PgColumn column, std::string_view text);

} // namespace dbaccess
