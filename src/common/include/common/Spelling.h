// How close two words are, for the "did you mean" of a message about a misspelt name.
#pragma once

#include <QStringView>

#include <optional>
#include <span>

namespace Spelling {

// The edit distance of a and b: insertions, deletions, substitutions and swaps of two adjacent
// characters each count one.
qsizetype Distance(QStringView a, QStringView b, Qt::CaseSensitivity cs = Qt::CaseSensitive);

// The most edits a word of length characters may be from a name to be taken for a misspelling
// of it: one for up to four characters, else two.
constexpr qsizetype MostEdits(qsizetype length) { return length <= 4 ? 1 : 2; }

// The index of the candidate closest to word within MostEdits of word's length, the first of
// equally close ones; nothing when none is, or when word is one of them.
std::optional<size_t> Closest(QStringView word, std::span<const QStringView> candidates,
    Qt::CaseSensitivity cs = Qt::CaseSensitive);

} // namespace Spelling
