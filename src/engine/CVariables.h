// The variable store of a run: named text values, looked up without regard to letter case,
// plus the two clock names "$time$" and "$date$" that read the clock at every lookup.
#pragma once

#include "MemoryBudget.h"
#include "common/ShortCopy.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QHashFunctions>
#include <QString>

#include <array>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

class CVariables {
public:
    CVariables();

    // Stores content under name, replacing a value stored under any name equal to it without
    // regard to case.
    void SetVariable(const QString& name, const QString& content);
    // The clock for "$time$" and "$date$" (exact case), else the stored value, else name itself.
    QString GetVariable(const QString& name) const;
    // Whether name reads the clock or holds a value (without making a slot for it).
    bool HasValue(QStringView name) const;
    // The names that hold a value, case-folded, with their "$" marks (for a "did you mean").
    std::vector<QString> NamesWithValues() const;

    // The place where one name's value lives. A line or a record loop resolves its names to
    // slots once and then reads and writes them without a lookup. Slots stay where they are for
    // the store's whole life.
    struct Slot {
        bool set = false;
        // Whether the value is a field value that HTML escaping changes: page text then takes
        // PageText() / PageUtf8(), and everything else the value itself. Any Set clears it.
        bool escapes = false;
        // The value as text. A value given as UTF-8 bytes is decoded when it is first asked for.
        const QString& Text() const
        {
            if (utf8 && textState != TextState::Decoded)
                Decode();
            return text;
        }
        // Whether the value is held as UTF-8 bytes (then Utf8() is it, exactly).
        bool IsUtf8() const { return utf8; }
        // For a value held as text: its UTF-8, made at the first request after each SetText, or
        // null when the text would encode differently among neighbours (a lone surrogate at
        // either end) or is longer than KeptUtf8 characters (a long value's bytes are not kept
        // beside its text).
        static constexpr qsizetype KeptUtf8 = 4 * 1024;
        const QByteArray* TextUtf8() const
        {
            if (text.size() > KeptUtf8)
                return nullptr;
            if (!textUtf8Made)
                EncodeText();
            return textUtf8Exact ? &textUtf8 : nullptr;
        }
        // The value's UTF-8 where it has it at hand: its bytes, or a text's UTF-8 once TextUtf8
        // has made it; null data otherwise (and for a slot without a value).
        QByteArrayView KnownUtf8() const
        {
            return knownData ? QByteArrayView(knownData, knownSize) : QByteArrayView();
        }
        // The length of Text() in UTF-16 units, counted from the bytes when they are not decoded.
        qsizetype TextSize() const;
        // Charges the budget as Text() would for its first decode, without decoding: a value
        // written from its bytes costs the run what it costs when written from its text, so that
        // the budget ends a run at the same place either way. Past the budget the run ends
        // (MemoryExceeded).
        void ChargeText() const;
        QByteArrayView Utf8() const { return QByteArrayView(store.get(), size); }
        // Charges the text's two bytes a character to the budget, in place of what the text
        // before cost; past the budget the run ends (MemoryExceeded).
        void SetText(const QString& content)
        {
            const qint64 cost = 2 * qint64(content.size());
            budget->held += cost - textCost;
            textCost = cost;
            text = content;
            textUtf8Made = false;
            knownData = nullptr;
            utf8 = false;
            set = true;
            escapes = false;
            if (budget->held + budget->current > budget->limit)
                MemoryBudget::Exceed(0, "A variable's value");
        }
        // Takes valid UTF-8 without a byte-order mark, reusing the storage of the bytes before.
        void SetUtf8(QByteArrayView content)
        {
            if (content.size() > capacity)
                Reserve(content.size());
            ShortCopy::Copy(store.get(), content.data(), content.size());
            size = content.size();
            knownData = store.get();
            knownSize = size;
            utf8 = true;
            textState = TextState::None;
            set = true;
            escapes = false;
        }
        // Makes the value a field value that is written HTML-escaped (& < > " ' as character
        // references) where it becomes page text; it stays itself everywhere else.
        void MarkField();
        // The value as page text: escaped when escapes is set, else the value itself.
        const QString& PageText() const
        {
            if (!escapes)
                return Text();
            if (utf8 && !escapedDecoded)
                DecodeEscaped();
            return escapedText;
        }
        // The same in UTF-8, for a value held as UTF-8 bytes.
        QByteArrayView PageUtf8() const { return escapes ? QByteArrayView(escapedUtf8) : Utf8(); }

    private:
        friend class CVariables;
        void Decode() const;
        void EncodeText() const;
        void DecodeEscaped() const;
        // Charges what the escaped forms hold to the budget; past it the run ends, named what.
        void ChargeEscaped(const char* what) const;
        // Makes room for need bytes; what the storage held is dropped.
        void Reserve(qsizetype need);
        // The bytes of a value held as UTF-8, in storage that grows to the longest value the
        // slot has held: a loop's values take each record's bytes without an allocation.
        std::unique_ptr<char[]> store;
        qsizetype size = 0;
        qsizetype capacity = 0;
        mutable QString text;
        // Where the slot's storage is charged: the bytes' room, and the text's two bytes a
        // character (of the text as last set or decoded).
        MemoryBudget* budget = &MemoryBudget::Unbounded(); // a store's own, once in it
        mutable qint64 textCost = 0;
        bool utf8 = false;
        // For a value held as UTF-8: whether text holds the bytes decoded, or only its cost is
        // charged (ChargeText).
        enum class TextState : unsigned char { None, Charged, Decoded };
        mutable TextState textState = TextState::None;
        // The UTF-8 of a value held as text (TextUtf8).
        mutable QByteArray textUtf8;
        mutable bool textUtf8Made = false;
        mutable bool textUtf8Exact = false;
        // What KnownUtf8 gives.
        mutable const char* knownData = nullptr;
        mutable qsizetype knownSize = 0;
        // The escaped form, made by MarkField in the form the value is held in; the text of
        // escaped bytes is decoded when it is first asked for.
        QByteArray escapedUtf8;
        mutable QString escapedText;
        mutable bool escapedDecoded = false;
        mutable qint64 escapedCost = 0; // what the escaped forms are charged with
    };
    Slot& SlotFor(QStringView name);
    Slot& SlotFor(const QString& name) { return SlotFor(QStringView(name)); }
    // The same for a name spelled in UTF-8: the names last looked up so are kept by their bytes,
    // so that a line cut from its bytes finds the few names a script uses without decoding them.
    [[gnu::always_inline]] Slot& SlotForUtf8(QByteArrayView name)
    {
        quint64 head;
        quint64 tail;
        NameKey(name, head, tail);
        const qsizetype size = name.size();
        const quint64 h
            = (head ^ (tail * 0x9E3779B97F4A7C15ULL) ^ quint64(size)) * 0xBF58476D1CE4E5B9ULL;
        RecentUtf8& seen = recentUtf8[static_cast<size_t>(h >> 58)];
        if (seen.size == size && seen.head == head && seen.tail == tail
            && (size <= 16 || QByteArrayView(seen.name) == name))
            return *seen.slot;
        return Remember(seen, name, head, tail);
    }
    void Set(Slot& slot, const QString& content) { slot.SetText(content); }

    // Whether field values are written HTML-escaped where they become page text (see
    // Slot::MarkField): set before the first line is read.
    void SetEscaping(bool on) { escaping = on; }
    bool Escaping() const { return escaping; }

    enum class Clock { None, Time, Date };
    // The two names that read the clock, in exact case, with their dollars.
    static constexpr std::u16string_view TimeName = u"$time$";
    static constexpr std::u16string_view DateName = u"$date$";
    static Clock ClockName(QStringView name)
    {
        static_assert(TimeName.size() == DateName.size());
        if (name.size() != qsizetype(TimeName.size()))
            return Clock::None;
        if (name == QStringView(TimeName))
            return Clock::Time;
        if (name == QStringView(DateName))
            return Clock::Date;
        return Clock::None;
    }
    // The same for a name spelled in UTF-8 (the clock names are ASCII).
    static Clock ClockName(QByteArrayView name)
    {
        if (name.size() != qsizetype(TimeName.size()))
            return Clock::None;
        const auto equals = [name](std::u16string_view clock) {
            for (size_t k = 0; k < clock.size(); ++k) {
                if (char16_t(name[qsizetype(k)]) != clock[k])
                    return false;
            }
            return true;
        };
        if (equals(TimeName))
            return Clock::Time;
        if (equals(DateName))
            return Clock::Date;
        return Clock::None;
    }
    QString ClockText(Clock clock) const;
    // Makes "$time$" and "$date$" show this moment, read in UTC, instead of the clock's.
    void FixClock(const QDateTime& moment) { fixedClock = moment.toUTC(); }

    // The budget that the values and names are charged to; without a bound unless one is set.
    MemoryBudget& Budget() { return budget; }

private:
    // The key of a name spelled in UTF-8: words that together hold all of its bytes up to
    // sixteen (two loads that overlap where the size is not a power of two), reading nothing
    // outside it.
    [[gnu::always_inline]] static void NameKey(QByteArrayView name, quint64& head, quint64& tail)
    {
        const char* p = name.data();
        const qsizetype n = name.size();
        const auto load = [](const char* at, auto word) {
            std::memcpy(&word, at, sizeof word);
            return quint64(word);
        };
        tail = 0;
        if (n >= 8) {
            head = load(p, quint64());
            tail = load(p + n - 8, quint64());
        } else if (n >= 4) {
            head = load(p, quint32()) | (load(p + n - 4, quint32()) << 32);
        } else if (n >= 2) {
            head = load(p, quint16()) | (load(p + n - 2, quint16()) << 16);
        } else {
            head = n > 0 ? static_cast<unsigned char>(p[0]) : 0;
        }
    }
    struct RecentUtf8;
    // Looks name up by its text and keeps it in seen.
    Slot& Remember(RecentUtf8& seen, QByteArrayView name, quint64 head, quint64 tail);
    // The slot of name, found by its folded key, or made.
    Slot& LookUp(QStringView name);
    // A slot just made for a key of keySize characters, charged to the budget.
    Slot& Made(Slot& slot, qsizetype keySize);

    // The hash and the equality of keys, for lookups by a view as well as by a stored key.
    struct KeyHash {
        using is_transparent = void;
        // FNV-1a over the UTF-16 units: names are short, and this is cheaper than qHash there.
        size_t operator()(QStringView key) const noexcept
        {
            quint64 h = 14695981039346656037ULL;
            for (const QChar c : key)
                h = (h ^ c.unicode()) * 1099511628211ULL;
            return static_cast<size_t>(h);
        }
    };
    struct KeyEqual {
        using is_transparent = void;
        bool operator()(QStringView a, QStringView b) const noexcept { return a == b; }
    };
    // Keyed by the case-folded name. std::unordered_map keeps its nodes, and so the slots, in
    // place when it grows.
    std::unordered_map<QString, Slot, KeyHash, KeyEqual> items;
    // The names last looked up, as spelled, with their slots: a script names the same few
    // variables on line after line. A spelling always leads to the same slot.
    struct Recent {
        QString name;
        Slot* slot = nullptr;
    };
    std::array<Recent, 16> recent;
    // A name by its size and its first and last eight bytes (all of it up to sixteen bytes; a
    // longer one is told by its bytes as well).
    struct RecentUtf8 {
        qsizetype size = -1;
        quint64 head = 0;
        quint64 tail = 0;
        QByteArray name;
        Slot* slot = nullptr;
    };
    std::array<RecentUtf8, 64> recentUtf8;
    QString decodedName; // a name decoded for SlotFor, reused
    MemoryBudget budget; // the slots of items are charged to it
    QDateTime fixedClock; // invalid: the clock is read
    bool escaping = false;
    QString timeFormat; // the locale's time format with hours, minutes and seconds, no time zone
};
