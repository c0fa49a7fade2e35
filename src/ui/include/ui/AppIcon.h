// The program's icon in every size it ships.
#pragma once

#include <QIcon>

namespace AppIcon {

QIcon Icon();

} // namespace AppIcon
