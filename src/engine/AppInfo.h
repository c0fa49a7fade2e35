// The program's name, author and version, as the built-in variables and the About box show them.
#pragma once

#include <QString>

namespace AppInfo {

inline QString Title() { return QStringLiteral("KORVANE"); }
inline QString Author() { return QStringLiteral("Brundaval"); }
inline constexpr int Major = 0;
inline constexpr int Minor = 2;
inline constexpr int Revision = 1;
// "0.2.1": each part in plain decimal.
inline QString Version()
{
    return QString::number(Major) + u'.' + QString::number(Minor) + u'.' + QString::number(Revision);
}

} // namespace AppInfo
