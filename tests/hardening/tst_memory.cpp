// The memory budget, end to end through korvane-cli: scripts that would hold more than the budget
// (defines that double a value, a line of references, values of a record, the lines a loop keeps,
// an endless standard input) end with "Out of memory", exit 1 and the old page, and the program's
// peak resident set (from wait4) stays near the budget; under an address-space limit (ulimit -v)
// the run ends the same way. A budget that is not reached changes nothing.
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "TestDatabase.h"
#include "TestFiles.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define KORVANE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVANE_ASAN 1
#endif
#endif

namespace {

const QString Cli = QStringLiteral(KORVANE_CLI);
const QByteArray S = "<!--\xC2\xA7"; // the start of every marker in a UTF-8 script
const QByteArray OldPage = "<p>the old page</p>\n";
constexpr qint64 MiB = 1 << 20;
// What the program holds beyond its budget: itself and its libraries, the page buffer, the
// small things that are not counted.
constexpr qint64 Overhead = 64 * MiB;

struct Run {
    int exitCode = -1; // -1 when it did not exit by itself
    QStringList messages;
    QStringList details; // the lines indented by two blanks, without them
    qint64 peakBytes = 0; // the maximum resident set
};

enum class Input { None, Endless };

// Runs korvane-cli with args in folder, standard input empty or fed without end, under an
// address-space limit when addressSpace > 0; its peak resident set from wait4.
Run RunCli(const QStringList& args, const QString& folder, Input input = Input::None,
    qint64 addressSpace = 0)
{
    Run result;
    QTemporaryDir errDir;
    const QByteArray errPath = QFile::encodeName(errDir.filePath("stderr"));
    const QByteArray program = QFile::encodeName(Cli);
    const QByteArray where = QFile::encodeName(folder);
    std::vector<QByteArray> argBytes { program };
    for (const QString& arg : args)
        argBytes.push_back(arg.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& arg : argBytes)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> envBytes;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "LC_ALL=", 7) != 0)
            envBytes.emplace_back(*e);
    }
    envBytes.emplace_back("LC_ALL=C.UTF-8");
    std::vector<char*> envp;
    for (QByteArray& entry : envBytes)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    int feed[2] = { -1, -1 };
    if (input == Input::Endless && ::pipe2(feed, O_CLOEXEC) != 0)
        return result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only calls that are safe after a fork.
        if (addressSpace > 0) {
            const struct rlimit limit {
                rlim_t(addressSpace), rlim_t(addressSpace)
            };
            ::setrlimit(RLIMIT_AS, &limit);
        }
        const int in = input == Input::Endless ? feed[0] : ::open("/dev/null", O_RDONLY);
        const int out = ::open("/dev/null", O_WRONLY);
        const int err = ::open(errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || ::chdir(where.constData()) != 0 || ::dup2(in, 0) < 0
            || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            ::_exit(127);
        ::execve(program.constData(), argv.data(), envp.data());
        ::_exit(127);
    }
    if (pid < 0)
        return result;
    std::atomic<bool> done { false };
    std::thread writer;
    if (input == Input::Endless) {
        ::close(feed[0]);
        // Lines without end, until the program stops reading (EPIPE: SIGPIPE is ignored).
        writer = std::thread([fd = feed[1], &done]() {
            QByteArray chunk;
            while (chunk.size() < 64 * 1024)
                chunk += "<p>a line of a script that never ends</p>\n";
            while (!done) {
                if (::write(fd, chunk.constData(), size_t(chunk.size())) < 0 && errno != EINTR)
                    break;
            }
            ::close(fd);
        });
    }
    // A run that does not end by itself is ended after two minutes.
    std::thread watchdog([pid, &done]() {
        for (int k = 0; k < 1200 && !done; ++k)
            ::usleep(100 * 1000);
        if (!done)
            ::kill(pid, SIGKILL);
    });
    int status = 0;
    struct rusage usage { };
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) { }
    done = true;
    watchdog.join();
    if (writer.joinable())
        writer.join();
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.peakBytes = qint64(usage.ru_maxrss) * 1024;
    if (qEnvironmentVariableIsSet("KORVANE_SHOW_PEAK")) // for a look at the figures by hand
        qInfo("peak resident set: %.1f MiB", double(result.peakBytes) / double(MiB));
    for (const QString& line :
        QString::fromUtf8(ReadBytes(QFile::decodeName(errPath))).split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith("  "))
            result.details << line.mid(2);
        else
            result.messages << line;
    }
    return result;
}

// 40 defines of a value of 128 Mi characters, made by doubling: a script of some 2.5 KB.
QByteArray DoublingDefines()
{
    QByteArray script = S + "define $v0$=" + QByteArray(1024, 'x') + "\n";
    for (int i = 1; i <= 17; ++i)
        script += S + "define $v" + QByteArray::number(i) + "$=$v" + QByteArray::number(i - 1)
            + "$$v" + QByteArray::number(i - 1) + "$\n";
    for (int i = 0; i < 40; ++i)
        script += S + "define $c" + QByteArray::number(i) + "$=$v17$\n";
    return script + "after\n";
}

// A line of references to $x$, of size bytes, after the define of $x$.
QByteArray ReferenceLine(qsizetype size, const QByteArray& value)
{
    QByteArray line;
    line.reserve(size);
    while (line.size() + 3 <= size)
        line += "$x$";
    return S + "define $x$=" + value + "\n" + line + "\nafter\n";
}

// The scripts that pass a budget of 64 MiB, made when they are run: a script held by the test
// when it forks would count in the program's peak resident set.
QByteArray PastTheBudget(int kind)
{
    switch (kind) {
    case 0:
        return DoublingDefines();
    case 1:
        return ReferenceLine(255 * MiB, "1");
    case 2:
        return ReferenceLine(12 * MiB, "1234567890");
    case 3:
        return S + "define $a$=" + QByteArray(3 * MiB, 'a') + "\n" + S
            + "define $b$=$a$$a$$a$\n<p>$b$$b$$b$</p>\n";
    case 4:
        return S + "opendb shop.db\n" + S
            + "foreachrec SELECT printf('%.*c', 30000000, 'y') AS t\n$t$$t$\n" + S + "nextrec\n";
    case 6:
        return S + "opendb shop.db\n" + S
            + "foreachrec SELECT printf('%.*c', 12000000, '&') AS t\n$t$\n" + S + "nextrec\n";
    default: {
        QByteArray kept = S + "opendb shop.db\n" + S + "foreachrec SELECT 1 AS n\n";
        for (int i = 0; i < 400000; ++i)
            kept += "<p>line " + QByteArray::number(i)
                + " of a loop that the script never closes</p>\n";
        return kept;
    }
    }
}

} // namespace

class TestMemory : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The endless writer learns of the program's end from EPIPE.
        std::signal(SIGPIPE, SIG_IGN);
    }

    // Each script would hold more than a budget of 64 MiB: the run ends with the message at the
    // line that passes it, the detail names what and the budget, and the old page stays.
    void pastTheBudget_data()
    {
        QTest::addColumn<int>("script"); // see PastTheBudget
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("what");
        QTest::addColumn<QStringList>("options");
        QTest::newRow("40 defines of 128 Mi characters")
            << 0 << 15 << "The line with its variables replaced" << QStringList();
        QTest::newRow("a 255 MiB line of references")
            << 1 << 2 << "The script line" << QStringList();
        QTest::newRow("a 12 MiB line of references to a longer value")
            << 2 << 2 << "The line with its variables replaced" << QStringList();
        QTest::newRow("a line of three references to a long value")
            << 3 << 3 << "The line with its variables replaced" << QStringList();
        QTest::newRow("a record's long value rendered as text")
            << 4 << 3 << "A variable's value as text" << QStringList();
        QTest::newRow("the lines of a loop without its nextrec")
            << 5 << -1 << "The lines kept for the record loop" << QStringList();
        // 12 MB of "&" fit; escaped, five times that does not, and is charged as it is made.
        QTest::newRow("a record's value escaped")
            << 6 << 2 << "A variable's value" << QStringList { "--escape-html" };
    }
    void pastTheBudget()
    {
        QFETCH(int, script);
        QFETCH(int, line);
        QFETCH(QString, what);
        QFETCH(QStringList, options);
        QTemporaryDir dir;
        QVERIFY(MakeDatabase(dir.filePath("shop.db"), "CREATE TABLE T(n INTEGER);").isEmpty());
        QVERIFY(WriteBytes(dir.filePath("script.htms"), PastTheBudget(script)));
        QVERIFY(WriteBytes(dir.filePath("out.html"), OldPage));
        const Run run = RunCli(
            options + QStringList { "--max-memory", "64M", "script.htms", "out.html" }, dir.path());
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.messages.size(), 1);
        if (line > 0)
            QCOMPARE(run.messages[0], "script.htms(" + QString::number(line) + "): Out of memory");
        else
            QVERIFY2(QRegularExpression("^script\\.htms\\(\\d+\\): Out of memory$")
                         .match(run.messages[0])
                         .hasMatch(),
                qPrintable(run.messages[0]));
        QCOMPARE(run.details.size(), 1);
        QVERIFY2(run.details[0].startsWith(what + " ") && run.details[0].endsWith("of 64.0 MiB"),
            qPrintable(run.details[0]));
        QCOMPARE(ReadBytes(dir.filePath("out.html")), OldPage);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(),
            3); // nothing left behind
#ifndef KORVANE_ASAN // whose shadow memory and quarantine are no part of the run
        QVERIFY2(run.peakBytes < 64 * MiB + Overhead, qPrintable(QString::number(run.peakBytes)));
#endif
    }

    // Standard input without end is held only up to the budget: the message, then the run
    // cannot start; the old page stays.
    void endlessStandardInput()
    {
        QTemporaryDir dir;
        QVERIFY(WriteBytes(dir.filePath("out.html"), OldPage));
        const Run run
            = RunCli({ "--max-memory", "64M", "-", "out.html" }, dir.path(), Input::Endless);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.messages, QStringList({ "Out of memory", "No script or output file open" }));
        QCOMPARE(run.details.size(), 1);
        QVERIFY2(run.details[0].startsWith("The script read from standard input needs "),
            qPrintable(run.details[0]));
        QCOMPARE(ReadBytes(dir.filePath("out.html")), OldPage);
#ifndef KORVANE_ASAN
        QVERIFY2(run.peakBytes < 64 * MiB + Overhead, qPrintable(QString::number(run.peakBytes)));
#endif
    }

    // At the default budget of 1 GiB the defines end as well, the resident set near the budget
    // (it reached 7.9 GB before there was one).
    void defaultBudget()
    {
#ifdef KORVANE_ASAN
        QSKIP("the resident set of a sanitized build is no measure of the run");
#endif
        QTemporaryDir dir;
        QVERIFY(WriteBytes(dir.filePath("script.htms"), DoublingDefines()));
        QVERIFY(WriteBytes(dir.filePath("out.html"), OldPage));
        const Run run = RunCli({ "script.htms", "out.html" }, dir.path());
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.messages.size(), 1);
        QVERIFY2(QRegularExpression("^script\\.htms\\(\\d+\\): Out of memory$")
                     .match(run.messages[0])
                     .hasMatch(),
            qPrintable(run.messages[0]));
        QVERIFY2(run.details.value(0).endsWith("of its memory budget of 1024.0 MiB"),
            qPrintable(run.details.value(0)));
        QCOMPARE(ReadBytes(dir.filePath("out.html")), OldPage);
        QVERIFY2(run.peakBytes < 1024 * MiB + Overhead, qPrintable(QString::number(run.peakBytes)));
    }

    // Under an address-space limit below the budget, memory runs out before the budget does: the
    // run ends with "Out of memory" (its own message for standard input) and the old page, and
    // does not crash. Under a limit above a small budget, the budget ends it.
    void underAddressSpaceLimit_data()
    {
        QTest::addColumn<int>("script"); // see PastTheBudget; -1: endless standard input
        QTest::addColumn<QString>("budget"); // empty: the default
        QTest::addColumn<QString>("message");
        const QString ofScript = "^script\\.htms\\(\\d+\\): Out of memory$";
        QTest::newRow("40 defines") << 0 << QString() << ofScript;
        QTest::newRow("a 255 MiB line of references") << 1 << QString() << ofScript;
        QTest::newRow("endless standard input")
            << -1 << QString() << "^Out of memory reading scriptfile: -$";
        QTest::newRow("40 defines, budget 64M") << 0 << "64M" << ofScript;
        QTest::newRow("endless standard input, budget 64M") << -1 << "64M"
                                                            << "^Out of memory$";
    }
    void underAddressSpaceLimit()
    {
#ifdef KORVANE_ASAN
        QSKIP("a sanitized build reserves more address space than any limit here allows");
#endif
        QFETCH(int, script);
        QFETCH(QString, budget);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QVERIFY(WriteBytes(dir.filePath("out.html"), OldPage));
        QStringList args;
        if (!budget.isEmpty())
            args << "--max-memory" << budget;
        if (script >= 0)
            QVERIFY(WriteBytes(dir.filePath("script.htms"), PastTheBudget(script)));
        args << (script < 0 ? "-" : "script.htms") << "out.html";
        const Run run
            = RunCli(args, dir.path(), script < 0 ? Input::Endless : Input::None, 768 * MiB);
        QCOMPARE(run.exitCode, 1);
        QVERIFY(!run.messages.isEmpty());
        QVERIFY2(QRegularExpression(message).match(run.messages[0]).hasMatch(),
            qPrintable(run.messages.join('\n')));
        QCOMPARE(ReadBytes(dir.filePath("out.html")), OldPage);
    }

    // A budget that is not reached changes nothing: the page, the messages and the exit status
    // are those of the run without the option. The sizes it takes, and those it refuses.
    void budgetNotReached_data()
    {
        QTest::addColumn<QString>("budget");
        for (const char* budget : { "1M", "1048576", "64m", "2G", "1g", "8589934592" })
            QTest::newRow(budget) << QString::fromLatin1(budget);
    }
    void budgetNotReached()
    {
        QFETCH(QString, budget);
        QTemporaryDir dir;
        QVERIFY(MakeDatabase(dir.filePath("shop.db"),
            "CREATE TABLE T(n INTEGER, t TEXT); INSERT INTO T VALUES (1, 'a&b'), (2, 'c');")
                    .isEmpty());
        QVERIFY(WriteBytes(dir.filePath("script.htms"),
            S + "opendb shop.db\n" + S + "define $v$=value\n<h1>$appname$ $v$</h1>\n" + S
                + "foreachrec SELECT n, t FROM T\n<li>$n$ $t$ $v$</li>\n" + S + "nextrec\n" + S
                + "foreachrec SELECT * FROM Missing\n" + S + "nextrec\n" + QByteArray(70000, 'l')
                + "$v$\n"
                // 50,000 passes that set values held as bytes (growing and shrinking) and as text:
                // what each pass charges is given back.
                + S
                + "foreachrec WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE "
                  "n < 50000) "
                  "SELECT n, printf('%.*c', n % 3000, 'w') AS w, n * 1.5 AS f, n / 7.0 AS g FROM "
                  "c\n"
                + S + "if $n$>49998\n<p>$n$ $w$ $f$</p>\n" + S + "endif\n" + S + "nextrec\nend\n"));
        const Run plain = RunCli({ "script.htms", "plain.html" }, dir.path());
        const Run budgeted
            = RunCli({ "--max-memory", budget, "script.htms", "budgeted.html" }, dir.path());
        QCOMPARE(plain.exitCode, 1); // the missing table
        QCOMPARE(budgeted.exitCode, plain.exitCode);
        QCOMPARE(budgeted.messages, plain.messages);
        QCOMPARE(ReadBytes(dir.filePath("budgeted.html")), ReadBytes(dir.filePath("plain.html")));
        const QByteArray page = ReadBytes(dir.filePath("plain.html"));
        QVERIFY(
            page.startsWith("<h1>KORVANE value</h1>\n<li>1 a&b value</li>\n<li>2 c value</li>\n"));
        QVERIFY(page.contains("<p>49999 " + QByteArray(49999 % 3000, 'w') + " 74998"));
        QVERIFY(page.contains("<p>50000 " + QByteArray(50000 % 3000, 'w') + " 75000"));
    }

    void refusedSizes_data()
    {
        QTest::addColumn<QString>("budget");
        for (const char* budget : { "0", "1023K", "1048575", "", "M", "12X", "1.5G", "-1G", "64 M",
                 "99999999999999999999", "9999999999G" })
            QTest::newRow(budget) << QString::fromLatin1(budget);
    }
    void refusedSizes()
    {
        QFETCH(QString, budget);
        QTemporaryDir dir;
        QVERIFY(WriteBytes(dir.filePath("script.htms"), "text\n"));
        QVERIFY(WriteBytes(dir.filePath("out.html"), OldPage));
        const Run run = RunCli({ "--max-memory", budget, "script.htms", "out.html" }, dir.path());
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.messages.value(0),
            "korvane-cli: --max-memory needs a size of at least 1M, such as 512M: " + budget);
        QCOMPARE(ReadBytes(dir.filePath("out.html")), OldPage);
    }
};

QTEST_GUILESS_MAIN(TestMemory)
#include "tst_memory.moc"
