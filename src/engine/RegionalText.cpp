// Text forms under the regional settings.
#include "RegionalText.h"

#include "RegionalClock.h"

#include "common/TextCodec.h"

namespace RegionalText {

namespace {

    // Up to 15 significant digits, plain notation from 1E-4 up to below 1E15, else "1E+20".
    QString NumberText(double value, const QLocale& locale)
    {
        // QString::number ignores the locale, so the point is '.' here whatever the settings. With
        // 15 digits the noise of binary fractions drops out: 0.1 + 0.2 gives "0.3", and 'g' leaves
        // no trailing zeros.
        QString text = QString::number(value, 'g', 15);
        text.replace(u'e', u'E');
        const QString point = locale.decimalPoint();
        if (point != u".")
            text.replace(u'.', point);
        return text;
    }

    // The date and time rounded to the nearest second; half a second and more counts up, into
    // the next day at midnight.
    dbaccess::DateTime ToWholeSeconds(dbaccess::DateTime dt)
    {
        // A value without a valid time has nothing to round and keeps its date as it is.
        if (!dt.time.isValid() || dt.time.msec() == 0)
            return dt;
        // 23:59:59.500 is 86399500 ms; with 500 added and divided by 1000 it gives 86400, one more
        // than a QTime can hold, hence the carry into the date below.
        const int seconds = (dt.time.msecsSinceStartOfDay() + 500) / 1000;
        if (seconds >= 86400) {
            dt.date = dt.date.addDays(1);
            dt.time = QTime(0, 0);
        } else {
            dt.time = QTime::fromMSecsSinceStartOfDay(seconds * 1000);
        }
        return dt;
    }

} // namespace

// The text of a value that a view holds as itself.
static QString HeldText(const dbaccess::Variant& value, const QLocale& locale)
{
    using Kind = dbaccess::Variant::Kind;
    switch (value.ValueKind()) {
    case Kind::Null:
        return QString();
    case Kind::Text:
        return value.Text();
    case Kind::Integer:
        return QString::number(value.Integer());
    case Kind::Real:
        return NumberText(value.Real(), locale);
    case Kind::Boolean:
        return value.Boolean() ? QStringLiteral("True") : QStringLiteral("False");
    case Kind::DateTime: {
        // Rounded before the midnight test below, so 00:00:00.300 shows as the date alone and
        // 23:59:59.700 as the next day's date alone.
        const dbaccess::DateTime dt = ToWholeSeconds(value.DateTime());
        const QString time = locale.toString(dt.time, RegionalClock::TimeFormat(locale));
        // Tested ahead of midnight, so that a time-only value of 00:00:00 still shows its time.
        if (dt.IsTimeOnly())
            return time;
        const QString date = locale.toString(dt.date, RegionalClock::ShortDateFormat(locale));
        return (!dt.time.isValid() || dt.time == QTime(0, 0)) ? date : date + u' ' + time;
    }
    case Kind::Decimal: {
        // The digits are taken as text, never through a double, so those past the fifteenth
        // survive.
        QString text = value.Decimal().digits;
        const QString point = locale.decimalPoint();
        if (point != u".")
            text.replace(u'.', point);
        return text;
    }
    case Kind::Blob:
        break;
    }
    throw dbaccess::EngineError(QStringLiteral("binary data has no text form"));
}

QString FieldText(const dbaccess::Variant& value, const QLocale& locale)
{
    // Goes through the same path as a backend's view, so that both give one text.
    CVariables::Slot slot;
    AssignFieldText(dbaccess::FieldView::Of(value), locale, slot);
    return slot.Text();
}

void Detail::FinishFieldText(
    const dbaccess::FieldView& view, const QLocale& locale, CVariables::Slot& slot)
{
    using Kind = dbaccess::Variant::Kind;
    // A held value decides alone; kind, integer and utf8 are read only without one.
    if (view.value) {
        slot.SetText(HeldText(*view.value, locale));
        return;
    }
    switch (view.kind) {
    case Kind::Integer:
        AssignInteger(view.integer, slot);
        return;
    case Kind::Text:
        // Bytes that are not valid UTF-8 are decoded first and stored as text, so SetUtf8 gets
        // only valid bytes here.
        if (StoredAsBytes(view.utf8))
            slot.SetUtf8(view.utf8);
        else
            slot.SetText(dbaccess::TextFromUtf8(view.utf8));
        return;
    // Null ends here as empty text. Any other kind must come with view.value set, or its content
    // would be lost as empty too.
    default:
        slot.SetUtf8({});
        return;
    }
}

} // namespace RegionalText
