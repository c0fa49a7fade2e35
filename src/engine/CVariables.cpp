// The variable store.
#include "CVariables.h"

#include "HtmlEscape.h"
#include "RegionalText.h"
#include "common/TextCodec.h"

#include <QDateTime>
#include <QLocale>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>

namespace {

// Folds an ASCII name into folded (A-Z to a-z, as case folding does there); false for a name
// with any other character, which takes QString::toCaseFolded.
bool FoldAscii(QStringView name, QVarLengthArray<char16_t, 64>& folded)
{
    folded.resize(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (c >= 0x80)
            return false;
        folded[i] = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
    }
    return true;
}

} // namespace

void CVariables::Slot::Decode() const
{
    TextCodec::DecodeStrictUtf8(Utf8(), text);
    decoded = true;
}

void CVariables::Slot::SetText(const QString& content)
{
    text = content;
    utf8 = false;
    set = true;
    escapes = false;
}

void CVariables::Slot::DecodeEscaped() const
{
    TextCodec::DecodeStrictUtf8(escapedUtf8, escapedText);
    escapedDecoded = true;
}

void CVariables::Slot::MarkField()
{
    // Only ASCII characters are replaced, so the text of the escaped bytes is the escaped text:
    // both forms escape the same.
    if (utf8) {
        const QByteArrayView bytes = Utf8();
        escapes = HtmlEscape::Needed(bytes, capacity);
        if (escapes) {
            escapedUtf8.resize(0);
            HtmlEscape::Append(bytes, escapedUtf8);
            escapedDecoded = false;
        }
        return;
    }
    escapes = HtmlEscape::Needed(QStringView(text));
    if (escapes) {
        escapedText.resize(0);
        HtmlEscape::Append(QStringView(text), escapedText);
    }
}

void CVariables::Slot::Reserve(qsizetype need)
{
    // Some room to spare, so that values growing a little at a time do not allocate each time;
    // a long value takes little more than it needs.
    capacity = std::max<qsizetype>(need + std::min<qsizetype>(need / 2, 4096), 32);
    store = std::make_unique<char[]>(size_t(capacity));
    size = 0;
}

CVariables::CVariables()
    : timeFormat(RegionalText::TimeFormat(QLocale::system()))
{
}

CVariables::Slot& CVariables::SlotFor(QStringView name)
{
    Recent& seen = recent[static_cast<size_t>(name.size() * 7 + (name.size() > 1 ? name[1].unicode() : 0)) % recent.size()];
    if (seen.slot && QStringView(seen.name) == name)
        return *seen.slot;
    Slot& slot = LookUp(name);
    seen = { name.toString(), &slot };
    return slot;
}

CVariables::Slot& CVariables::LookUp(QStringView name)
{
    // An ASCII name is folded on the stack, so that a name already stored is found without a
    // string allocation; only a new name's key is stored as a string.
    QVarLengthArray<char16_t, 64> folded;
    if (FoldAscii(name, folded)) {
        const QStringView key(folded.constData(), folded.size());
        if (const auto it = items.find(key); it != items.end())
            return it->second;
        return items[key.toString()];
    }
    return items[name.toString().toCaseFolded()];
}

void CVariables::SetVariable(const QString& name, const QString& content)
{
    Set(SlotFor(name), content);
}

CVariables::Clock CVariables::ClockName(QStringView name)
{
    if (name.size() != 6)
        return Clock::None;
    if (name == u"$time$")
        return Clock::Time;
    if (name == u"$date$")
        return Clock::Date;
    return Clock::None;
}

QString CVariables::ClockText(Clock clock) const
{
    const QLocale locale = QLocale::system();
    const bool fixed = fixedClock.isValid();
    if (clock == Clock::Time)
        return locale.toString(fixed ? fixedClock.time() : QTime::currentTime(), timeFormat);
    return locale.toString(fixed ? fixedClock.date() : QDate::currentDate(), RegionalText::ShortDateFormat(locale));
}

QString CVariables::GetVariable(const QString& name) const
{
    if (const Clock clock = ClockName(name); clock != Clock::None)
        return ClockText(clock);
    QVarLengthArray<char16_t, 64> folded;
    const auto it = FoldAscii(name, folded) ? items.find(QStringView(folded.constData(), folded.size()))
                                            : items.find(name.toCaseFolded());
    if (it == items.end() || !it->second.set)
        return name;
    return it->second.Text();
}
