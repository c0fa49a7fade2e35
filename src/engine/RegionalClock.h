// The clock of "$time$" and "$date$" under the user's regional settings.
#pragma once

#include <QLocale>
#include <QString>

namespace RegionalClock {

// The locale's time format with hours, minutes and seconds and without a time zone.
QString TimeFormat(const QLocale& locale);
// A time format without its time-zone fields, each with the brackets around it and the blank or
// comma that parts it from the rest.
QString WithoutZone(const QString& format);

// The locale's short date format, with the full year where the locale writes only two digits of
// it, so that no date loses its century.
QString ShortDateFormat(const QLocale& locale);

} // namespace RegionalClock
