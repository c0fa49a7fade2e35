// The program's icon, from the PNG sizes built into the program.
#include "ui/AppIcon.h"

namespace AppIcon {

QIcon Icon()
{
    QIcon icon;
    for (const int size : { 16, 32, 48, 64, 128, 256 })
        icon.addFile(QStringLiteral(":/icons/korvane-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace AppIcon
