// The general text form of field values under the user's regional settings (the clock's forms
// are in RegionalClock.h).
#pragma once

#include "CVariables.h"
#include "common/ShortUtf8.h"
#include "common/TextCodec.h"
#include "dbaccess/DBEngine.h"

#include <QLocale>
#include <QString>

namespace RegionalText {

// The text of a field value, the one place that decides it, for the view of any backend:
// null is empty, text is itself, an integer is plain decimal (as QString::number gives it), a
// number has no group separators and only the decimals it needs, a date and time is the short
// date and the time (the date alone at midnight, the time alone for a time-only value). Binary
// data has no text form: EngineError. Stored in slot as UTF-8 bytes for null, an integer and
// valid UTF-8 text (the bytes of the view, copied into the slot's storage; a U+FEFF at the start
// is part of the value), as text for every other value. The most common values, valid UTF-8
// text and integers, are stored by the guard in front of the general finish without a call.
inline void AssignFieldText(
    const dbaccess::FieldView& view, const QLocale& locale, CVariables::Slot& slot);

// The same text as a string, for the value itself.
QString FieldText(const dbaccess::Variant& value, const QLocale& locale);

namespace Detail {

    // AssignFieldText for every value its guard leaves.
    void FinishFieldText(
        const dbaccess::FieldView& view, const QLocale& locale, CVariables::Slot& slot);

    // Whether a text view's bytes are stored as they are: valid UTF-8 (anything else takes
    // QString::fromUtf8's own replacements).
    inline bool StoredAsBytes(QByteArrayView bytes) { return TextCodec::IsValidUtf8(bytes); }

    // An integer's decimal text stored in slot.
    inline void AssignInteger(qint64 value, CVariables::Slot& slot)
    {
        // Two digits at a time.
        static constexpr char pairs[]
            = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
              "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
              "8081828384858687888990919293949596979899";
        const bool negative = value < 0;
        quint64 magnitude
            = negative ? 0 - static_cast<quint64>(value) : static_cast<quint64>(value);
        char digits[21];
        char* d = digits + sizeof digits;
        while (magnitude >= 100) {
            const char* pair = pairs + 2 * (magnitude % 100);
            magnitude /= 100;
            d -= 2;
            d[0] = pair[0];
            d[1] = pair[1];
        }
        if (magnitude >= 10) {
            d -= 2;
            d[0] = pairs[2 * magnitude];
            d[1] = pairs[2 * magnitude + 1];
        } else {
            *--d = static_cast<char>('0' + magnitude);
        }
        if (negative)
            *--d = '-';
        slot.SetUtf8(QByteArrayView(d, digits + sizeof digits - d));
    }

} // namespace Detail

inline void AssignFieldText(
    const dbaccess::FieldView& view, const QLocale& locale, CVariables::Slot& slot)
{
    // The guard: text that is valid UTF-8 (short text by the quick check) and integers.
    if (!view.value && view.kind == dbaccess::Variant::Kind::Text
        && (ShortUtf8::IsTwoByteText(view.utf8) || TextCodec::IsValidUtf8(view.utf8)))
        slot.SetUtf8(view.utf8);
    else if (!view.value && view.kind == dbaccess::Variant::Kind::Integer)
        Detail::AssignInteger(view.integer, slot);
    else
        Detail::FinishFieldText(view, locale, slot);
}

} // namespace RegionalText
