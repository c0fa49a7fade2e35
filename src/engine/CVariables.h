// The variable store of a run: named text values, looked up without regard to letter case,
// plus the two clock names "$time$" and "$date$" that read the clock at every lookup.
#pragma once

#include <QHashFunctions>
#include <QString>

#include <memory>
#include <unordered_map>

class CVariables {
public:
    CVariables();

    // Stores content under name, replacing a value stored under any name equal to it without
    // regard to case.
    void SetVariable(const QString& name, const QString& content);
    // The clock for "$time$" and "$date$" (exact case), else the stored value, else name itself.
    QString GetVariable(const QString& name) const;

    // The place where one name's value lives. A line or a record loop resolves its names to
    // slots once and then reads and writes them without a lookup. Slots stay where they are for
    // the store's whole life.
    struct Slot {
        QString value;
        bool set = false;
    };
    Slot& SlotFor(const QString& name);
    void Set(Slot& slot, const QString& content)
    {
        slot.value = content;
        slot.set = true;
    }

    enum class Clock { None, Time, Date };
    static Clock ClockName(QStringView name);
    QString ClockText(Clock clock) const;

private:
    struct KeyHash {
        size_t operator()(const QString& key) const noexcept { return qHash(key); }
    };
    // Keyed by the case-folded name. std::unordered_map keeps its nodes, and so the slots, in
    // place when it grows.
    std::unordered_map<QString, Slot, KeyHash> items;
    QString timeFormat; // the locale's time format with hours, minutes and seconds, no time zone
};
