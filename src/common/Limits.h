// The bounds that keep one run's memory in proportion to its input. They are generous, far past
// any page a person writes, and are named in the help.
#pragma once

#include <QtGlobal>

namespace Limits {

// The longest script line, in bytes of the script, and the longest line once its variables
// are replaced or value a variable or field may hold, in characters: 256 MiB.
constexpr qsizetype TextSize = qsizetype(256) << 20;

} // namespace Limits
