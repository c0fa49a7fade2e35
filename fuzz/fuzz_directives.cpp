// Fuzz target: the directive-text handling of define, if, opendb and foreachrec: the marker
// search, cutting a line down to its text (trim, closing "-->"), clause extraction, the
// operator search, the numeric test and the value rule.
#include "Directives.h"
#include "FuzzSupport.h"

#include <QLocale>

#include <cmath>

namespace {

// Feeds arbitrary text to the directive parser and checks properties that must hold for whatever
// input comes. The input is put behind each of four markers in turn, cut down to the directive's
// text, and passed to the clause checks or the comparison checks according to the kind. A broken
// property aborts through FUZZ_CHECK, which the fuzzer records as a finding.
qsizetype Length(Directive::Kind kind) { return Directive::MarkerText(kind).size(); }

// ExtractClause edits its argument, so it works on a copy and the original stays for comparison.
// Without the separator nothing may be extracted or changed.
void CheckClause(const QString& text, QStringView separator)
{
    QString rest = text;
    const QString name = Directive::ExtractClause(rest, separator);
    FUZZ_CHECK(!name.contains(u' '));
    if (!text.contains(separator)) {
        FUZZ_CHECK(name.isEmpty() && rest == text);
        return;
    }
    FUZZ_CHECK(rest.size() + name.size() <= text.size());
    // What precedes the first separator must survive: in "x as y" it is found at 1, so the first
    // two characters of rest, "x ", must still begin the text.
    FUZZ_CHECK(text.startsWith(rest.left(text.indexOf(separator) + 1)));
}

void CheckComparison(const QString& text, const QLocale& locale)
{
    const auto comparison = Directive::SplitComparison(text);
    if (!comparison) {
        // No comparison is a valid answer only if none of the operator symbols occurs in the text.
        for (const auto& op : Directive::Operators)
            FUZZ_CHECK(!text.contains(QStringView(op.symbol.data(), qsizetype(op.symbol.size()))));
        return;
    }
    const auto symbol = comparison->op.symbol;
    const QString op = QStringView(symbol.data(), qsizetype(symbol.size())).toString();
    FUZZ_CHECK(comparison->left + op + comparison->right == text);
    // The order of the table is the priority: no operator listed before the chosen one may occur
    // anywhere in the text.
    for (const auto& earlier : Directive::Operators) {
        if (earlier.symbol == symbol)
            break;
        FUZZ_CHECK(
            !text.contains(QStringView(earlier.symbol.data(), qsizetype(earlier.symbol.size()))));
    }
    // The five relations agree with one order.
    Directive::Comparison c = *comparison;
    // Swaps only the relation in the copy, so the same two operands are judged each time.
    const auto holds = [&](Directive::Relation relation) {
        c.op.relation = relation;
        return Directive::Holds(c, locale);
    };
    using enum Directive::Relation;
    FUZZ_CHECK(holds(Equal) == (holds(AtLeast) && holds(AtMost)));
    FUZZ_CHECK(holds(Greater) == (holds(AtLeast) && !holds(Equal)));
    FUZZ_CHECK(holds(Less) == (holds(AtMost) && !holds(Equal)));
    for (const QString& operand : { comparison->left, comparison->right }) {
        // A NaN compares false with everything, which would break the relations checked above.
        if (Directive::IsNumeric(operand, locale))
            FUZZ_CHECK(!std::isnan(Directive::NumericValue(operand)));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString input = QString::fromUtf8(InputBytes(data, size));
    // Static, so the locales are built once and not for each input. German writes the decimal mark
    // as a comma, the other two as a point.
    static const QLocale locales[] = { QLocale::c(), QLocale(QLocale::German, QLocale::Germany),
        QLocale(QLocale::English, QLocale::UnitedStates) };

    (void)Directive::Find(input);
    for (const Directive::Kind kind : { Directive::Kind::Define, Directive::Kind::If,
             Directive::Kind::Opendb, Directive::Kind::Foreachrec }) {
        const QString line = Directive::MarkerText(kind) + input;
        // The marker stands at the very start, so whatever follows, even another marker, must not
        // change the kind found.
        FUZZ_CHECK(Directive::Find(line) == kind);
        const QString text = Directive::Text(line, Length(kind));
        FUZZ_CHECK(!text.startsWith(u' ') && !text.endsWith(u' '));
        // Trimming text that is already trimmed must change nothing.
        FUZZ_CHECK(Directive::Trim(text) == text);
        if (kind == Directive::Kind::Opendb || kind == Directive::Kind::Foreachrec) {
            CheckClause(text, u" as ");
            CheckClause(text, u" in ");
        } else if (kind == Directive::Kind::If) {
            for (const QLocale& locale : locales)
                CheckComparison(text, locale);
        }
    }
    (void)Directive::NumericValue(input);
    return 0;
}
