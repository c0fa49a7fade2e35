// The variable store.
#include "CVariables.h"

#include "HtmlEscape.h"
#include "RegionalClock.h"
#include "common/ShortUtf8.h"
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

qsizetype CVariables::Slot::TextSize() const
{
    if (!utf8 || textState == TextState::Decoded)
        return text.size();
    return ShortUtf8::Utf16Length(Utf8());
}

void CVariables::Slot::ChargeText() const
{
    if (!utf8 || textState != TextState::None)
        return;
    // As Decode charges it.
    budget->Need(2 * qint64(size) - textCost, "A variable's value as text");
    const qint64 cost = 2 * qint64(TextSize());
    budget->held += cost - textCost;
    textCost = cost;
    textState = TextState::Charged;
}

void CVariables::Slot::EncodeText() const
{
    textUtf8Made = true;
    textUtf8Exact
        = text.isEmpty() || (!text.front().isLowSurrogate() && !text.back().isHighSurrogate());
    textUtf8.resize(0);
    TextCodec::Encode(text, Encoding::Utf8, textUtf8);
    if (textUtf8Exact) {
        knownData = textUtf8.constData();
        knownSize = textUtf8.size();
    }
}

void CVariables::Slot::Decode() const
{
    // At most two bytes of text for each byte; the text before goes. A text charged already
    // (ChargeText) is not charged again.
    if (textState != TextState::Charged)
        budget->Need(2 * qint64(size) - textCost, "A variable's value as text");
    TextCodec::DecodeStrictUtf8(Utf8(), text);
    const qint64 cost = 2 * qint64(text.size());
    budget->held += cost - textCost;
    textCost = cost;
    textState = TextState::Decoded;
}

void CVariables::Slot::DecodeEscaped() const
{
    budget->Need(2 * qint64(escapedUtf8.size()), "A variable's value as text");
    TextCodec::DecodeStrictUtf8(escapedUtf8, escapedText);
    escapedDecoded = true;
    ChargeEscaped("A variable's value as text");
}

void CVariables::Slot::ChargeEscaped(const char* what) const
{
    // What the escaped forms' storage holds, in place of what it held before.
    const qint64 cost = qint64(escapedUtf8.capacity()) + 2 * qint64(escapedText.capacity());
    budget->held += cost - escapedCost;
    escapedCost = cost;
    if (budget->Room() < 0)
        MemoryBudget::Exceed(0, what);
}

void CVariables::Slot::MarkField()
{
    // Only ASCII characters are replaced, so the text of the escaped bytes is the escaped text:
    // both forms escape the same, through the one escaping loop. The escaped form is at least as
    // long as the value.
    if (utf8) {
        const QByteArrayView bytes = Utf8();
        escapes = HtmlEscape::Needed(bytes, capacity);
        if (escapes) {
            budget->Need(qint64(bytes.size()) - escapedUtf8.capacity(), "A variable's value");
            HtmlEscape::Escape(bytes, escapedUtf8);
            escapedDecoded = false;
            ChargeEscaped("A variable's value");
        }
        return;
    }
    escapes = HtmlEscape::Needed(QStringView(text));
    if (escapes) {
        budget->Need(
            2 * (qint64(text.size()) - escapedText.capacity()), "A variable's value as text");
        HtmlEscape::Escape(QStringView(text), escapedText);
        ChargeEscaped("A variable's value as text");
    }
}

void CVariables::Slot::Reserve(qsizetype need)
{
    // Some room to spare, so that values growing a little at a time do not allocate each time;
    // a long value takes little more than it needs.
    const qsizetype grown = std::max<qsizetype>(need + std::min<qsizetype>(need / 2, 4096), 32);
    budget->Need(grown, "A variable's value");
    store.reset();
    knownData = nullptr;
    budget->held -= capacity;
    capacity = grown;
    store = std::make_unique<char[]>(size_t(capacity));
    budget->held += capacity;
    size = 0;
}

CVariables::CVariables()
    : timeFormat(RegionalClock::TimeFormat(QLocale::system()))
{
}

CVariables::Slot& CVariables::SlotFor(QStringView name)
{
    Recent& seen
        = recent[static_cast<size_t>(name.size() * 7 + (name.size() > 1 ? name[1].unicode() : 0))
            % recent.size()];
    if (seen.slot && QStringView(seen.name) == name)
        return *seen.slot;
    Slot& slot = LookUp(name);
    seen = { name.toString(), &slot };
    return slot;
}

CVariables::Slot& CVariables::Remember(
    RecentUtf8& seen, QByteArrayView name, quint64 head, quint64 tail)
{
    TextCodec::DecodeInto(name, Encoding::Utf8, decodedName);
    Slot& slot = SlotFor(QStringView(decodedName));
    seen.size = name.size();
    seen.head = head;
    seen.tail = tail;
    seen.name = name.size() > 16 ? name.toByteArray() : QByteArray();
    seen.slot = &slot;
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
        return Made(items[key.toString()], key.size());
    }
    const QString key = name.toString().toCaseFolded();
    if (const auto it = items.find(key); it != items.end())
        return it->second;
    return Made(items[key], key.size());
}

CVariables::Slot& CVariables::Made(Slot& slot, qsizetype keySize)
{
    // The node, its key and the store's share of its table, charged once: a name stays.
    slot.budget = &budget;
    budget.held += qint64(sizeof(decltype(items)::value_type)) + 2 * qint64(keySize) + 64;
    if (budget.Room() < 0)
        MemoryBudget::Exceed(0, "The variables' names");
    return slot;
}

void CVariables::SetVariable(const QString& name, const QString& content)
{
    Set(SlotFor(name), content);
}

QString CVariables::ClockText(Clock clock) const
{
    const QLocale locale = QLocale::system();
    const bool fixed = fixedClock.isValid();
    if (clock == Clock::Time)
        return locale.toString(fixed ? fixedClock.time() : QTime::currentTime(), timeFormat);
    return locale.toString(
        fixed ? fixedClock.date() : QDate::currentDate(), RegionalClock::ShortDateFormat(locale));
}

QString CVariables::GetVariable(const QString& name) const
{
    if (const Clock clock = ClockName(name); clock != Clock::None)
        return ClockText(clock);
    QVarLengthArray<char16_t, 64> folded;
    const auto it = FoldAscii(name, folded)
        ? items.find(QStringView(folded.constData(), folded.size()))
        : items.find(name.toCaseFolded());
    if (it == items.end() || !it->second.set)
        return name;
    return it->second.Text();
}

bool CVariables::HasValue(QStringView name) const
{
    if (ClockName(name) != Clock::None)
        return true;
    QVarLengthArray<char16_t, 64> folded;
    const auto it = FoldAscii(name, folded)
        ? items.find(QStringView(folded.constData(), folded.size()))
        : items.find(name.toString().toCaseFolded());
    return it != items.end() && it->second.set;
}

std::vector<QString> CVariables::NamesWithValues() const
{
    std::vector<QString> names;
    for (const auto& [key, slot] : items) {
        if (slot.set)
            names.push_back(key);
    }
    std::sort(names.begin(), names.end());
    return names;
}
