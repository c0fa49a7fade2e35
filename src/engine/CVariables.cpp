// The variable store.
#include "CVariables.h"

#include "RegionalText.h"

#include <QDateTime>
#include <QLocale>


CVariables::CVariables()
    : timeFormat(RegionalText::TimeFormat(QLocale::system()))
{
}

CVariables::Slot& CVariables::SlotFor(const QString& name)
{
    return items[name.toCaseFolded()];
}

void CVariables::SetVariable(const QString& name, const QString& content)
{
    Set(SlotFor(name), content);
}

CVariables::Clock CVariables::ClockName(QStringView name)
{
    if (name == u"$time$")
        return Clock::Time;
    if (name == u"$date$")
        return Clock::Date;
    return Clock::None;
}

QString CVariables::ClockText(Clock clock) const
{
    const QLocale locale = QLocale::system();
    if (clock == Clock::Time)
        return locale.toString(QTime::currentTime(), timeFormat);
    return locale.toString(QDate::currentDate(), RegionalText::ShortDateFormat(locale));
}

QString CVariables::GetVariable(const QString& name) const
{
    if (const Clock clock = ClockName(name); clock != Clock::None)
        return ClockText(clock);
    const auto it = items.find(name.toCaseFolded());
    if (it == items.end() || !it->second.set)
        return name;
    return it->second.value;
}
