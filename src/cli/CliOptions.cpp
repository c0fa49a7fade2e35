// Reading korvane-cli's command line.
#include "CliOptions.h"

#include "common/Limits.h"
#include "common/Spelling.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Ends with a line break, since UsageError puts nothing after it.
const QString Usage = QStringLiteral("Usage: korvane-cli [OPTIONS] SCRIPT OUTPUT\n"
                                     "Try 'korvane-cli --help' for more information.\n");

// Joined directly to the parser's own help text; the leading line break leaves a blank line
// between the two. The statuses for signals follow the shell's custom of 128 plus the signal's
// number: SIGINT is 2 and gives 130, SIGTERM 15 gives 143, SIGHUP 1 gives 129 and SIGPIPE 13 gives
// 141.
const QString Environment = QStringLiteral(
    "\nSCRIPT and OUTPUT may be \"-\": the script is then read from standard input (relative\n"
    "database paths start from the current folder, $scriptfile$ is \"-\"), the page written to\n"
    "standard output. A script whose lines end with LF alone gets a page whose lines end with LF;\n"
    "any other script keeps CR LF.\n"
    "\n"
    "Exit status: 0 when no message was shown, 1 when any was, 2 for a usage error; 130, 143\n"
    "or 129 when ended by SIGINT (Ctrl-C, which also ends --watch), SIGTERM or SIGHUP; 141 when\n"
    "the page goes to standard output or a pipe whose reader has gone.\n"
    "\n"
    "Environment:\n"
    "  LANG, LC_ALL        the regional settings: the forms of $date$, $time$, numbers and dates\n"
    "                      in field values, and the numeric test of if.\n"
    "  SOURCE_DATE_EPOCH   seconds since 1970-01-01 UTC: $date$ and $time$ show this moment, read\n"
    "                      in UTC, so that the same script gives the same page on every run.\n");

// Builds the exit for a command line that can't be used: status 2, nothing for standard output,
// and text between the program's name and the usage lines. text therefore carries neither a prefix
// nor a line break of its own.
CliExit UsageError(const QString& text)
{
    return { 2, QString(), QStringLiteral("korvane-cli: ") + text + u'\n' + Usage };
}

// A size in bytes: digits, with K, M or G (KiB, MiB, GiB) after them; nothing when it is no
// size or too large to count.
std::optional<qint64> ParseSize(const QString& text)
{
    // Only the digits 0 to 9 count here, so a sign, a blank or a decimal point lands in rest and
    // is refused as an unknown unit.
    qsizetype digits = 0;
    while (digits < text.size() && text[digits] >= u'0' && text[digits] <= u'9')
        ++digits;
    // Upper case makes "512m" the same as "512M"; a longer unit such as "KB" matches none of the
    // branches and is refused.
    const QString rest = text.mid(digits).toUpper();
    int shift = 0;
    if (rest == u"K")
        shift = 10;
    else if (rest == u"M")
        shift = 20;
    else if (rest == u"G")
        shift = 30;
    else if (!rest.isEmpty())
        return std::nullopt;
    // Stays false when there are no digits or more than 18, because the conversion is then
    // skipped; that is how "M" alone or an empty text is refused. Eighteen digits always fit in 63
    // bits.
    bool ok = false;
    const qint64 number = digits > 0 && digits <= 18 ? text.left(digits).toLongLong(&ok) : 0;
    // The bound is shifted down instead of the number up, so the test itself can't overflow: with
    // G the largest number let through is 8589934591.
    if (!ok || number > (std::numeric_limits<qint64>::max() >> shift))
        return std::nullopt;
    // "512M" arrives here as 512 with a shift of 20 and gives 536870912.
    return number << shift;
}

// The long option among names that unknown is most likely a typo of: the nearest within a small
// edit distance (at most 2, and less than half of unknown's length), else the one option that
// begins with unknown; nothing when none is that near.
std::optional<QString> NearestOption(const QString& unknown, const QStringList& names)
{
    // Works in two passes, the prefix pass running only when the distance pass found nothing.
    // unknown should have at least two characters, which ParseCommandLine checks before it calls.
    std::optional<QString> nearest;
    // The allowed distance grows with the length: 0 for two characters, 1 for three or four, 2
    // from five on. Without this a short typo would be near almost every short name.
    qsizetype best = std::min<qsizetype>(2, (unknown.size() - 1) / 2);
    for (const QString& name : names) {
        const qsizetype distance = Spelling::Distance(unknown, name);
        // The first name may lie right at the bound, while a later one must be strictly nearer to
        // take its place. On a tie the option listed first in the help wins.
        if (distance <= best && (!nearest || distance < best)) {
            nearest = name;
            best = distance;
        }
    }
    if (nearest)
        return nearest;
    // "max" has an allowed distance of 1 and no name that near, but only max-memory begins with
    // it, so that is suggested. "wa" begins both warn and watch and gets no suggestion.
    for (const QString& name : names) {
        if (name.size() > unknown.size() && name.startsWith(unknown)) {
            if (nearest)
                return std::nullopt; // more than one: no guess
            nearest = name;
        }
    }
    return nearest;
}

// The long options that the help lists, so that every option added to the parser is among them.
QStringList LongOptions(const QString& helpText)
{
    // The two dashes must stand at the start of a line or after a blank or comma, which keeps the
    // "<!--" markers quoted in the descriptions from being taken for options.
    static const QRegularExpression option(
        QStringLiteral("(?:^|[ ,])--([a-z][a-z-]+)"), QRegularExpression::MultilineOption);
    QStringList names;
    for (const QRegularExpressionMatch& match : option.globalMatch(helpText))
        names << match.captured(1);
    // Descriptions mention other options too ("The same as --help."), so a name can be found more
    // than once.
    names.removeDuplicates();
    return names;
}

} // namespace

// Prints nothing and doesn't end the program: the first value is set only when a run can go ahead,
// otherwise the second holds the texts and the status. The checks stop at the first failure, in
// the order parse, help and version, option values, file arguments; a bad --timeout is thus
// reported before a missing OUTPUT.
std::pair<std::optional<CliOptions>, CliExit> ParseCommandLine(
    const QStringList& arguments, const std::optional<QString>& sourceDateEpoch)
{
    QCommandLineParser parser;
    // The number comes from Limits::TextSize but "256 MiB" is typed into the text, so a change of
    // the limit has to be made in both places.
    parser.setApplicationDescription(QStringLiteral(
        "Generates a HTML file based on a script template, without a window.\n"
        "An existing page is replaced only when the run has ended; an interrupted or failed run "
        "leaves it as it was.\n"
        "A script line, a line with its variables replaced and a field value may hold up to %1 "
        "bytes or characters (256 MiB).")
                                         .arg(Limits::TextSize));
    // Help and version are plain options here: the parse only records them, and the branches after
    // it hand their text back to the caller.
    const QCommandLineOption help(
        QStringList { QStringLiteral("h"), QStringLiteral("?"), QStringLiteral("help") },
        QStringLiteral("Shows this help and ends."));
    const QCommandLineOption helpAll(
        QStringLiteral("help-all"), QStringLiteral("The same as --help."));
    const QCommandLineOption version(QStringList { QStringLiteral("v"), QStringLiteral("version") },
        QStringLiteral("Shows the version and ends."));
    const QCommandLineOption define(QStringList { QStringLiteral("D"), QStringLiteral("define") },
        QStringLiteral("Sets $NAME$ to VALUE before the first line of the script (repeatable)."),
        QStringLiteral("NAME=VALUE"));
    const QCommandLineOption warn(QStringLiteral("warn"),
        QStringLiteral(
            "Also reports likely mistakes that are no errors (a reference that no variable "
            "answers, with the name meant; a foreachrec clause taken from inside its SQL; a "
            "define name with blanks at an end; an endif with no if; a lone $ on a line with "
            "references; a blank in <!-- §; a line that starts like a "
            "directive with an unknown keyword, an if or foreachrec still open at the end, a "
            "SQLite that compiles every query anew since the reuse of compiled statements "
            "was not checked on its version) "
            "as SCRIPT(LINE:COLUMN): warning: ...; the page and the exit status stay as they "
            "are. korvane-script(5) describes each."));
    const QCommandLineOption watch(QStringLiteral("watch"),
        QStringLiteral("After the first run, runs again whenever the script or a database file it "
                       "opened changes, with one line per run; Ctrl-C ends it."));
    const QCommandLineOption escapeHtml(QStringLiteral("escape-html"),
        QStringLiteral("Writes field values from databases with & < > \" ' as HTML character "
                       "references where they become page text (lines written and define values), "
                       "for data that others typed; if, foreachrec and opendb lines see the values "
                       "themselves. The script's own text and -D values stay as written."));
    const QCommandLineOption timeout(QStringLiteral("timeout"),
        QStringLiteral(
            "Ends a run that takes longer than SECONDS (a decimal number above 0) with the message "
            "\"Run time limit reached\" and exit status 1, a query still running interrupted (a "
            "server's cancelled); the old page stays. With --watch, each run has the limit."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption force(QStringLiteral("force"),
        QStringLiteral(
            "Replaces an OUTPUT that is a script itself (its name ends in .htms, or a line of "
            "its first 64 KiB begins with a directive marker such as <!--§define), which is "
            "otherwise refused."));
    const QCommandLineOption classic(QStringLiteral("classic"),
        QStringLiteral("Runs the language as it was first made: include, else, output and != are "
                       "no directives, so their lines are copied as text, for a script that holds "
                       "such lines as text."));
    // An option has to be added before the parse, or it is reported as unknown. Adding it also
    // puts it into the help text, from which the suggestions are drawn.
    parser.addOptions({ help, helpAll, version, define, warn, watch, escapeHtml, force, classic });
    parser.addOption(timeout);
    const QCommandLineOption maxMemory(QStringLiteral("max-memory"),
        QStringLiteral(
            "The most the run may hold (variable values, the lines a record loop "
            "replays, the script read from standard input, a line with its variables "
            "replaced), in bytes or with K, M or G (e.g. 512M); at least 1M. Past it the "
            "run ends with Out of memory and the old page stays. Default 1G."),
        QStringLiteral("SIZE"));
    parser.addOption(maxMemory);
    parser.addPositionalArgument(QStringLiteral("SCRIPT"),
        QStringLiteral("the script template (.htms), or - for standard input"));
    parser.addPositionalArgument(
        QStringLiteral("OUTPUT"), QStringLiteral("the page to write, or - for standard output"));

    // parse() reports failure by its return value, where process() would print and end the program
    // itself.
    if (!parser.parse(arguments)) {
        QString text = parser.errorText();
        const QStringList unknown = parser.unknownOptionNames();
        // A suggestion is made only for a single unknown name of more than one letter. Other
        // errors, such as a missing value, leave the list empty and keep the parser's text as it
        // is.
        if (unknown.size() == 1 && unknown[0].size() > 1) {
            const std::optional<QString> nearest
                = NearestOption(unknown[0], LongOptions(parser.helpText()));
            if (nearest) {
                // The parser's sentence may end with a full stop, which would stand before the
                // semicolon.
                if (text.endsWith(u'.'))
                    text.chop(1);
                text += QStringLiteral("; did you mean --") + *nearest + u'?';
            }
        }
        return { std::nullopt, UsageError(text) };
    }
    // Comes before the file arguments are counted, so that --help works without any.
    if (parser.isSet(help) || parser.isSet(helpAll))
        return { std::nullopt, { 0, parser.helpText() + Environment, QString() } };
    if (parser.isSet(version)) {
        return { std::nullopt,
            { 0,
                QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion()
                    + u'\n',
                QString() } };
    }

    CliOptions options;
    for (const QString& entry : parser.values(define)) {
        const qsizetype equals = entry.indexOf(u'=');
        // The first "=" divides the entry, so "A=b=c" sets A to "b=c" and "A=" sets A to an empty
        // value.
        const QString name = entry.left(equals);
        // Zero means an empty name and -1 no "=" at all. A "$" is refused because it delimits a
        // name in a script.
        if (equals <= 0 || name.contains(u'$'))
            return { std::nullopt,
                UsageError(QStringLiteral("-D needs NAME=VALUE, a name without $: ") + entry) };
        options.defines.emplace_back(name, entry.mid(equals + 1));
    }
    // An empty variable counts as one that is not set, leaving the clock invalid.
    if (sourceDateEpoch && !sourceDateEpoch->isEmpty()) {
        bool ok = false;
        const qint64 seconds = sourceDateEpoch->toLongLong(&ok);
        const QDateTime moment = ok ? QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC) : QDateTime();
        if (!ok || seconds < 0 || !moment.isValid())
            return { std::nullopt,
                UsageError(QStringLiteral("SOURCE_DATE_EPOCH is no count of seconds: ")
                    + *sourceDateEpoch) };
        options.clock = moment;
    }
    options.warn = parser.isSet(warn);
    options.watch = parser.isSet(watch);
    options.escapeHtml = parser.isSet(escapeHtml);
    if (parser.isSet(timeout)) {
        bool ok = false;
        const QString text = parser.value(timeout);
        const double seconds = text.toDouble(&ok);
        // Up to about 30 years, so that the deadline stays far within the clock's range.
        if (!ok || !(seconds > 0) || seconds > 1e9 || std::llround(seconds * 1000) < 1)
            return { std::nullopt,
                UsageError(
                    QStringLiteral("--timeout needs a number of seconds above 0: ") + text) };
        options.timeout = std::chrono::milliseconds(std::llround(seconds * 1000));
    }
    options.force = parser.isSet(force);
    options.classic = parser.isSet(classic);
    if (parser.isSet(maxMemory)) {
        const QString value = parser.value(maxMemory);
        const std::optional<qint64> size = ParseSize(value);
        // 1M is 1048576 bytes, so "1024K" is just enough and "1023K" is refused.
        if (!size || *size < (qint64(1) << 20))
            return { std::nullopt,
                UsageError(
                    QStringLiteral("--max-memory needs a size of at least 1M, such as 512M: ")
                    + value) };
        options.memoryBudget = *size;
    }

    const QStringList files = parser.positionalArguments();
    if (files.isEmpty())
        return { std::nullopt, UsageError(QStringLiteral("missing SCRIPT and OUTPUT")) };
    if (files.size() == 1)
        return { std::nullopt, UsageError(QStringLiteral("missing OUTPUT")) };
    if (files.size() == 3)
        return { std::nullopt, UsageError(QStringLiteral("one argument too many: ") + files[2]) };
    // Two arguments are expected, so five give "3 arguments too many" followed by the last three.
    if (files.size() > 3)
        return { std::nullopt,
            UsageError(QString::number(files.size() - 2) + QStringLiteral(" arguments too many: ")
                + files.mid(2).join(u' ')) };
    options.script = files[0];
    options.output = files[1];
    // Standard input can't be read again from its start for a second run.
    if (options.watch && options.script == u"-")
        return { std::nullopt,
            UsageError(QStringLiteral("--watch needs a script file, not standard input")) };
    return { std::move(options), {} };
}
