// The bounds that keep one run's memory in proportion to its input. They are generous, far past
// any page a person writes, and are named in the help.
#pragma once

#include <QtGlobal>

namespace Limits {

// The longest script line, in bytes of the script, and the longest line once its variables
// are replaced or value a variable or field may hold, in characters: 256 MiB.
constexpr qsizetype TextSize = qsizetype(256) << 20;

// The size from which a line counts as long: 64 Ki bytes of UTF-8, or 64 Ki characters of text.
// A shorter line is rendered into a buffer that is reused from line to line (the page's own, in
// place, or the caller's) and keeps its cut segments and its UTF-8 form; a long one is rendered
// through its text, sharing the storage of its one piece instead of copying it, and a buffer
// that grew past this size for it is given back after it. Not a bound: a long line is written
// all the same.
constexpr qsizetype LongLine = qsizetype(64) << 10;

// The deepest an include may nest: a file that includes itself ends there.
constexpr qsizetype IncludeDepth = 64;

} // namespace Limits
