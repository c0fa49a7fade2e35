// Edit distance (optimal string alignment) and the closest name.
#include "common/Spelling.h"

#include <algorithm>
#include <vector>

namespace Spelling {

// Fills the edit table row by row: cell j of row i is the cost of turning the first i characters
// of a into the first j of b.
qsizetype Distance(QStringView a, QStringView b, Qt::CaseSensitivity cs)
{
    const auto same = [cs](QChar x, QChar y) {
        return cs == Qt::CaseSensitive ? x == y : x.toCaseFolded() == y.toCaseFolded();
    };
    const qsizetype n = a.size();
    const qsizetype m = b.size();
    // Three rows of the table: two back (for a swap), one back, and the one being filled.
    std::vector<qsizetype> before(size_t(m + 1)), previous(size_t(m + 1)), row(size_t(m + 1));
    // Row 0: an empty prefix of a needs j insertions, so an empty a gives m.
    for (qsizetype j = 0; j <= m; ++j)
        previous[size_t(j)] = j;
    for (qsizetype i = 1; i <= n; ++i) {
        row[0] = i;
        for (qsizetype j = 1; j <= m; ++j) {
            const qsizetype cost = same(a[i - 1], b[j - 1]) ? 0 : 1;
            qsizetype best = std::min({ previous[size_t(j)] + 1, row[size_t(j - 1)] + 1,
                previous[size_t(j - 1)] + cost });
            // The bounds keep the indexes valid and before a filled row. "ab" to "ba" costs
            // before[0] + 1 = 1 here, not 2.
            if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1]))
                best = std::min(best, before[size_t(j - 2)] + 1);
            row[size_t(j)] = best;
        }
        // After both swaps previous holds the new row, and row the oldest buffer, to be
        // overwritten.
        std::swap(before, previous);
        std::swap(previous, row);
    }
    return previous[size_t(m)];
}

std::optional<size_t> Closest(
    QStringView word, std::span<const QStringView> candidates, Qt::CaseSensitivity cs)
{
    std::optional<size_t> closest;
    // One above the limit, so the strict comparison below accepts exactly MostEdits edits; on a
    // tie the earlier candidate stays.
    qsizetype best = MostEdits(word.size()) + 1;
    for (size_t k = 0; k < candidates.size(); ++k) {
        const qsizetype distance = Distance(word, candidates[k], cs);
        // An exact match drops even a candidate already found; without case sensitivity, distance
        // 0 can still be the result.
        if (distance == 0 && cs == Qt::CaseSensitive)
            return std::nullopt;
        if (distance < best) {
            best = distance;
            closest = k;
        }
    }
    return closest;
}

} // namespace Spelling
