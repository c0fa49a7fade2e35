// Text forms under the user's regional settings: the clock of "$time$" and "$date$", and the
// general text form of field values.
#pragma once

#include "CVariables.h"
#include "dbaccess/DBEngine.h"

#include <QLocale>
#include <QString>

namespace RegionalText {

// The locale's time format with hours, minutes and seconds and without a time zone.
QString TimeFormat(const QLocale& locale);

// The locale's short date format, with the full year where the locale writes only two digits of
// it, so that no date loses its century.
QString ShortDateFormat(const QLocale& locale);

// A field value as text: null is empty, text is itself, a number has no group separators and
// only the decimals it needs, a date and time is the short date and the time (the date alone at
// midnight, the time alone for a time-only value). Binary data has no text form: EngineError.
QString FieldText(const dbaccess::Variant& value, const QLocale& locale);

// The same text for the value that view shows, stored in slot: as UTF-8 bytes for null, an
// integer and valid UTF-8 text (the bytes of the view, copied into the slot's storage), as text
// for every other value. EngineError as FieldText.
void AssignFieldText(const dbaccess::FieldView& view, const QLocale& locale, CVariables::Slot& slot);

} // namespace RegionalText
