// The Jet connection's collation and like(): UTF-8 decoded and case-folded a code point at a
// time, ASCII on a fast path, nothing allocated for a comparison.
#include "JetText.h"

#include "SqlConnection.h"
#include "dbaccess/Database.h"

#include <QChar>

#include <sqlite3.h>

#include <vector>

namespace dbaccess {

namespace {

    // The next code point of UTF-8 at p (before end), advancing p. A byte that starts no valid
    // sequence stands for itself beyond the Unicode range, so that different bytes stay
    // different and the order stays total.
    char32_t NextCodePoint(const unsigned char*& p, const unsigned char* end)
    {
        // p moves past this byte at once, so a broken sequence costs one byte and decoding resumes
        // at the byte after it. p must be below end on entry.
        const unsigned char c = *p++;
        if (c < 0x80)
            return c;
        int extra = 0;
        char32_t value = 0;
        // The bytes 80 to BF continue a sequence and C0 and C1 could start overlong forms alone,
        // so they fall to the last branch. For C3 A9 the value starts as 3 and ends as 3 << 6 |
        // 0x29 = 0xE9.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            value = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            value = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            value = c & 0x07;
        } else {
            return 0x110000 + c;
        }
        // Checked before the loop, so that a sequence cut off by the end of the text is not read
        // past it.
        if (end - p < extra)
            return 0x110000 + c;
        for (int i = 0; i < extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return 0x110000 + c;
            value = value << 6 | (p[i] & 0x3F);
        }
        p += extra;
        return value;
    }

    char32_t Folded(char32_t c)
    {
        if (c < 0x80)
            return (c >= 'A' && c <= 'Z') ? c + 32 : c;
        // Qt folds one code point to one, so "ß" does not become "ss". The values made for bad
        // bytes have no case and pass through.
        return c < 0x110000 ? QChar::toCaseFolded(c) : c;
    }

    // The folded code points of a UTF-8 text.
    std::vector<char32_t> FoldedCodePoints(QByteArrayView text)
    {
        std::vector<char32_t> result;
        // A code point takes at least one byte, so the byte count is room enough.
        result.reserve(size_t(text.size()));
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        const auto* end = p + text.size();
        while (p < end)
            result.push_back(Folded(NextCodePoint(p, end)));
        return result;
    }

    int Collate(void*, int sizeA, const void* a, int sizeB, const void* b)
    {
        return CompareWithoutCase(QByteArrayView(static_cast<const char*>(a), sizeA),
            QByteArrayView(static_cast<const char*>(b), sizeB));
    }

    QByteArrayView TextOf(sqlite3_value* value)
    {
        // The text is asked for before its size: the call may convert the value to UTF-8, and the
        // size has to be that of the converted form.
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
        return QByteArrayView(text, sqlite3_value_bytes(value));
    }

    // like(pattern, text [, escape]), as SQLite calls it for "text LIKE pattern [ESCAPE e]".
    void Like(sqlite3_context* context, int argc, sqlite3_value** argv)
    {
        for (int i = 0; i < argc; ++i) {
            if (sqlite3_value_type(argv[i]) == SQLITE_NULL)
                return sqlite3_result_null(context);
        }
        const QByteArrayView pattern = TextOf(argv[0]);
        const QByteArrayView text = TextOf(argv[1]);
        // The limit -1 asks for the current limit and leaves it as it is.
        if (pattern.size() > sqlite3_limit(
                sqlite3_context_db_handle(context), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1))
            return sqlite3_result_error(context, "LIKE or GLOB pattern too complex", -1);
        char32_t escape = 0;
        if (argc == 3) {
            // Folded as the pattern is, since the two are compared: ESCAPE 'X' makes an 'x' in the
            // pattern an escape as well. An empty text has no code point and is refused too.
            const std::vector<char32_t> e = FoldedCodePoints(TextOf(argv[2]));
            if (e.size() != 1)
                return sqlite3_result_error(
                    context, "ESCAPE expression must be a single character", -1);
            escape = e.front();
        }
        sqlite3_result_int(context, LikeWithoutCase(pattern, text, escape) ? 1 : 0);
    }

} // namespace

int CompareWithoutCase(QByteArrayView a, QByteArrayView b)
{
    const auto* p = reinterpret_cast<const unsigned char*>(a.data());
    const auto* pEnd = p + a.size();
    const auto* q = reinterpret_cast<const unsigned char*>(b.data());
    const auto* qEnd = q + b.size();
    while (p < pEnd && q < qEnd) {
        char32_t x, y;
        if (*p < 0x80 && *q < 0x80) {
            x = Folded(*p++);
            y = Folded(*q++);
        } else {
            x = Folded(NextCodePoint(p, pEnd));
            y = Folded(NextCodePoint(q, qEnd));
        }
        if (x != y)
            return x < y ? -1 : 1;
    }
    // One text is a prefix of the other here, or both are equal. "ab" against "ABC" leaves a byte
    // in b alone: 0 - 1 = -1, so the shorter text comes first.
    return (p < pEnd) - (q < qEnd);
}

bool LikeWithoutCase(QByteArrayView pattern, QByteArrayView text, char32_t escape)
{
    const std::vector<char32_t> pat = FoldedCodePoints(pattern);
    const std::vector<char32_t> str = FoldedCodePoints(text);
    // Wildcard matching with one back-track point: the last '%' seen and where the text stood.
    size_t p = 0, s = 0;
    // SIZE_MAX means that no '%' was met yet. For "%ab" on "aab", starP is 1 and starS 0; 'b'
    // fails on the second 'a', so p returns to 1 and s to 1, and the rest matches.
    size_t starP = SIZE_MAX, starS = 0;
    while (s < str.size()) {
        if (p < pat.size()) {
            const char32_t c = pat[p];
            // The pattern is folded by now, so escape has to be a folded code point. An escape
            // that ends the pattern has nothing to make literal and is compared as itself.
            if (escape != 0 && c == escape && p + 1 < pat.size()) {
                if (pat[p + 1] == str[s]) {
                    p += 2;
                    ++s;
                    continue;
                }
            } else if (c == U'%' && !(escape != 0 && c == escape)) {
                starP = ++p;
                starS = s;
                continue;
            } else if (c == U'_' || c == str[s]) {
                ++p;
                ++s;
                continue;
            }
        }
        if (starP == SIZE_MAX)
            return false;
        // The last '%' takes one more character and the pattern resumes behind it. Earlier '%'
        // need no second try: what stood between them already matched at its earliest place.
        p = starP;
        s = ++starS;
    }
    // The text is used up; what is left of the pattern matches if it is '%' alone, each standing
    // for an empty run.
    while (p < pat.size() && pat[p] == U'%')
        ++p;
    return p == pat.size();
}

void AddJetText(SqlConnection& connection)
{
    sqlite3* db = connection.Handle();
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    // SQLite turns the LIKE operator into a call of like(), so registering both argument counts
    // replaces the built-in operator on this connection.
    if (sqlite3_create_collation_v2(db, JetCollation, SQLITE_UTF8, nullptr, &Collate, nullptr)
            != SQLITE_OK
        || sqlite3_create_function_v2(
               db, "like", 2, flags, nullptr, &Like, nullptr, nullptr, nullptr)
            != SQLITE_OK
        || sqlite3_create_function_v2(
               db, "like", 3, flags, nullptr, &Like, nullptr, nullptr, nullptr)
            != SQLITE_OK)
        throw EngineError(connection.ErrorText());
}

} // namespace dbaccess
