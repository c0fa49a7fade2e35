// The ISO text form in which dates travel through SQL: "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS"
// (optionally with ".fff" milliseconds) and, for a time of day alone, "HH:MM:SS".
#pragma once

#include "dbaccess/Database.h"

#include <optional>
#include <string_view>

namespace dbaccess {

// The date and time that text spells out, or nothing when it is no such form or names no
// real date or time. A time of day alone gets the date DateTime::TimeOnlyDate(). A "T" in
// place of the blank and a time without seconds are accepted.
std::optional<DateTime> ParseIsoDateTime(std::string_view text);

// The ISO text of value: the date alone when the time is midnight, else date and time, with
// milliseconds only when there are any. The year is written with four digits.
QString FormatIsoDateTime(const DateTime& value);

} // namespace dbaccess
