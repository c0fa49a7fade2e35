// The program's name, author and version, as the built-in variables and the About box show them.
#pragma once

#include <QString>

namespace AppInfo {

inline QString Title() { return QStringLiteral("KORVANE"); }
inline QString Author() { return QStringLiteral("Brundaval"); }
// The project's version, handed over by the build.
inline constexpr int Major = KORVANE_VERSION_MAJOR;
inline constexpr int Minor = KORVANE_VERSION_MINOR;
inline constexpr int Revision = KORVANE_VERSION_PATCH;
// "0.2.1": each part in plain decimal.
inline QString Version()
{
    return QString::number(Major) + u'.' + QString::number(Minor) + u'.'
        + QString::number(Revision);
}

} // namespace AppInfo
