// What a run leaves behind, end to end through korvane-cli: the old page byte for byte or the
// complete new one, never a mix, whatever ends the run (a missing script, a signal, a full
// disk, running out of memory, a second run on the same page); never a page over a database;
// a database's folder as it was; file names exactly as given.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "ProgramRun.h"
#include "TestDatabase.h"
#include "TestFiles.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

const QString Cli = QStringLiteral(KORVANE_CLI);
const QByteArray S = "<!--\xC2\xA7"; // the start of every marker in a UTF-8 script

#ifdef KORVANE_UNDER_ASAN
constexpr bool UnderAsan = true; // ASan reserves terabytes of address space: no ulimit -v
#else
constexpr bool UnderAsan = false;
#endif

struct Result {
    int exitCode = -1;
    QStringList messages; // the lines of standard error
};

QStringList Lines(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes).split('\n', Qt::SkipEmptyParts);
}

QString Reason(int errorNumber)
{
    return "  " + QString::fromLocal8Bit(std::strerror(errorNumber));
}

// Runs a shell command line in folder, with $K the program.
Result RunShell(const QString& folder, const QString& command)
{
    ProgramOptions options;
    options.env = QStringList { "K=" + Cli };
    options.timeoutMs = 300000;
    const ProgramRun run = RunProgram("/bin/sh", { "-c", command }, folder, options);
    return { run.exitCode, run.lines };
}

Result Run(const QString& folder, const QStringList& args)
{
    QString command = "exec \"$K\"";
    for (const QString& arg : args)
        command += " '" + arg + "'";
    return RunShell(folder, command);
}

// The entries of a folder, hidden ones too, with their bytes.
QMap<QString, QByteArray> Contents(const QString& folder)
{
    QMap<QString, QByteArray> contents;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        contents[info.fileName()] = info.isFile() ? ReadBytes(info.filePath()) : QByteArray("<not a file>");
    return contents;
}

// The command that runs the program as the user nobody: another user may not reach the build
// folder, so that user runs a copy from a folder that everyone may enter.
QString AsNobody(const QTemporaryDir& programDir)
{
    const QString program = programDir.filePath("korvane-cli");
    if (!QFile::exists(program)
        && !(QFile::copy(Cli, program) && QFile::setPermissions(programDir.path(), QFileDevice::Permissions(0x7755))
            && QFile::setPermissions(program, QFileDevice::Permissions(0x7755))))
        return QString();
    return "exec setpriv --reuid=65534 --regid=65534 --clear-groups " + program + " ";
}

// No new page left over from a run.
bool NoTemporary(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).filter(".korvane-").isEmpty();
}

// The one process whose parent is parent, found in /proc; 0 when there is none or more than one.
pid_t ChildOf(pid_t parent)
{
    pid_t found = 0;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number)
            continue;
        // "pid (name) state ppid ...": the name may hold spaces, so the fields are counted from
        // its closing parenthesis.
        const QByteArray stat = ReadBytes("/proc/" + entry + "/stat");
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == parent) {
            if (found != 0)
                return 0;
            found = pid;
        }
    }
    return found;
}

// A script of n numbered lines, each tagged, and the page it gives.
QByteArray LongScript(int n, const QByteArray& tag, QByteArray* page)
{
    QByteArray script;
    for (int i = 0; i < n; ++i) {
        const QByteArray line = tag + " line " + QByteArray::number(i) + " of a page long enough to take a while";
        script += line + "\r\n";
        if (page)
            *page += line + "\r\n";
    }
    return script;
}

} // namespace

class TestSafeOutput : public QObject {
    Q_OBJECT
private slots:
    // The database stays byte for byte and the run stops with the output's message.
    void outputNamingADatabase_data()
    {
        QTest::addColumn<QString>("output");
        QTest::newRow("the database itself") << "shop.db";
        QTest::newRow("a link to it") << "link.html";
        QTest::newRow("a link to a link to it") << "link2.html";
    }
    void outputNamingADatabase()
    {
        QFETCH(QString, output);
        QTemporaryDir dir;
        QCOMPARE(MakeDatabase(dir.filePath("shop.db"), "CREATE TABLE T(a); INSERT INTO T VALUES (1), (2);"), QString());
        QVERIFY(QFile::link("shop.db", dir.filePath("link.html")));
        QVERIFY(QFile::link("link.html", dir.filePath("link2.html")));
        QVERIFY(WriteBytes(dir.filePath("p.htms"), S + "opendb shop.db\r\n" + S + "foreachrec select a from T\r\n$a$\r\n" + S + "nextrec\r\n"));
        const auto before = Contents(dir.path());
        const Result result = Run(dir.path(), { "p.htms", output });
        QCOMPARE(result.messages, QStringList({ "Error opening outputfile: " + dir.filePath(output), "  The output is the database shop.db" }));
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(Contents(dir.path()), before);
    }

    // A mistyped script name leaves the page as it was, and no temporary behind.
    void missingScriptKeepsThePage()
    {
        QTemporaryDir dir;
        QVERIFY(WriteBytes(dir.filePath("page.html"), "the good page\r\n"));
        const auto before = Contents(dir.path());
        const Result result = Run(dir.path(), { "nosuch.htms", "page.html" });
        QCOMPARE(result.messages, QStringList({ "Error opening scriptfile: nosuch.htms", Reason(ENOENT), "No script or output file open" }));
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(Contents(dir.path()), before);
    }

    // The page replaces the old one with its mode, and through a link the target: the link stays.
    void replacementKeepsModeAndLink()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("real"));
        QVERIFY(WriteBytes(dir.filePath("real/page.html"), "old"));
        QVERIFY(QFile::setPermissions(dir.filePath("real/page.html"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
        QVERIFY(QFile::link("real/page.html", dir.filePath("page.html")));
        QVERIFY(WriteBytes(dir.filePath("p.htms"), "new\r\n"));
        const Result result = Run(dir.path(), { "p.htms", "page.html" });
        QCOMPARE(result.messages, QStringList());
        QVERIFY(QFileInfo(dir.filePath("page.html")).isSymLink());
        QCOMPARE(ReadBytes(dir.filePath("real/page.html")), QByteArray("new\r\n"));
        QCOMPARE(QFileInfo(dir.filePath("real/page.html")).permissions() & 0x0777,
            QFileDevice::Permissions(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ReadGroup));
        QVERIFY(NoTemporary(dir.path()) && NoTemporary(dir.filePath("real")));
    }

    // A folder in which no new file can be made, around a page that may be written: the page is
    // written over the old one in place when the run ends; a run without its script leaves it.
    void folderWithoutRoomForANewFile()
    {
        if (::geteuid() != 0)
            QSKIP("a folder that the program cannot write needs another user to run it, which needs root");
        QTemporaryDir dir;
        QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7755)));
        const QString folder = dir.filePath("ro");
        QVERIFY(QDir(dir.path()).mkdir("ro"));
        QVERIFY(WriteBytes(folder + "/page.html", "old page"));
        QVERIFY(QFile::setPermissions(folder + "/page.html", QFileDevice::Permissions(0x6666)));
        QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x5555)));
        QVERIFY(WriteBytes(dir.filePath("p.htms"), "new\r\n"));
        QVERIFY(QFile::setPermissions(dir.filePath("p.htms"), QFileDevice::Permissions(0x4444)));
        QTemporaryDir programDir;
        const QString asNobody = AsNobody(programDir);
        QVERIFY(!asNobody.isEmpty());
        const Result missing = RunShell(dir.path(), asNobody + "nosuch.htms ro/page.html");
        QCOMPARE(missing.exitCode, 1);
        QCOMPARE(ReadBytes(folder + "/page.html"), QByteArray("old page"));
        const Result result = RunShell(dir.path(), asNobody + "p.htms ro/page.html");
        QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7755)));
        QCOMPARE(result.messages, QStringList());
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(ReadBytes(folder + "/page.html"), QByteArray("new\r\n"));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList({ "page.html" }));
    }

    // A page that may not be written stays, though its folder would take a new file.
    void readOnlyPageIsRefused()
    {
        QTemporaryDir dir;
        QVERIFY(WriteBytes(dir.filePath("page.html"), "old page"));
        QVERIFY(QFile::setPermissions(dir.filePath("page.html"), QFileDevice::Permissions(0x4444)));
        QVERIFY(WriteBytes(dir.filePath("p.htms"), "new\r\n"));
        QVERIFY(QFile::setPermissions(dir.filePath("p.htms"), QFileDevice::Permissions(0x4444)));
        // root may write any file: nobody runs it then, in a folder that everyone may write.
        QTemporaryDir programDir;
        QString program = "exec \"$K\" ";
        if (::geteuid() == 0) {
            QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777)));
            program = AsNobody(programDir);
            QVERIFY(!program.isEmpty());
        }
        const Result result = RunShell(dir.path(), program + "p.htms page.html");
        QCOMPARE(result.messages, QStringList({ "Error opening outputfile: " + dir.filePath("page.html"), Reason(EACCES), "No script or output file open" }));
        QCOMPARE(ReadBytes(dir.filePath("page.html")), QByteArray("old page"));
        QVERIFY(NoTemporary(dir.path()));
    }

    // A page with a second hard link is written over in place: both names show the new page.
    void hardLinkedPageKeepsItsLinks()
    {
        QTemporaryDir dir;
        QVERIFY(WriteBytes(dir.filePath("page.html"), "old page"));
        QCOMPARE(::link(QFile::encodeName(dir.filePath("page.html")).constData(), QFile::encodeName(dir.filePath("copy.html")).constData()), 0);
        QVERIFY(WriteBytes(dir.filePath("p.htms"), "new\r\n"));
        const Result result = Run(dir.path(), { "p.htms", "page.html" });
        QCOMPARE(result.messages, QStringList());
        QCOMPARE(ReadBytes(dir.filePath("page.html")), QByteArray("new\r\n"));
        QCOMPARE(ReadBytes(dir.filePath("copy.html")), QByteArray("new\r\n"));
        QVERIFY(NoTemporary(dir.path()));
    }

    // Outputs that are no regular files are written as the run goes, and stay what they are.
    void outputsThatAreNoFiles()
    {
        QTemporaryDir dir;
        QVERIFY(WriteBytes(dir.filePath("p.htms"), "a\r\nb\r\n"));
        const Result toNull = Run(dir.path(), { "p.htms", "/dev/null" });
        QCOMPARE(toNull.messages, QStringList());
        QCOMPARE(toNull.exitCode, 0);
        const Result toFifo = RunShell(dir.path(), "mkfifo f && { cat f > got & \"$K\" p.htms f; status=$?; wait; exit $status; }");
        QCOMPARE(toFifo.messages, QStringList());
        QCOMPARE(toFifo.exitCode, 0);
        QCOMPARE(ReadBytes(dir.filePath("got")), QByteArray("a\r\nb\r\n"));
        QVERIFY(QFileInfo(dir.filePath("f")).isFile() == false && QFileInfo::exists(dir.filePath("f")));
        // /dev/stdout into a pipe, and into a file the shell opened.
        const Result toPipe = RunShell(dir.path(), "\"$K\" p.htms /dev/stdout | cat > piped");
        QCOMPARE(toPipe.messages, QStringList());
        QCOMPARE(ReadBytes(dir.filePath("piped")), QByteArray("a\r\nb\r\n"));
        const Result toFile = RunShell(dir.path(), "exec \"$K\" p.htms /dev/stdout > redirected");
        QCOMPARE(toFile.messages, QStringList());
        QCOMPARE(toFile.exitCode, 0);
        QCOMPARE(ReadBytes(dir.filePath("redirected")), QByteArray("a\r\nb\r\n"));
        QVERIFY(NoTemporary(dir.path()));
    }

    // SIGTERM at a random moment: the old page or the complete new one, never a mix.
    void signalAtARandomMoment()
    {
        QTemporaryDir dir;
        QByteArray page;
        QVERIFY(WriteBytes(dir.filePath("p.htms"), LongScript(300000, "new", &page)));
        const QByteArray old = LongScript(1000, "old", nullptr);
        int interrupted = 0;
        for (int round = 0; round < 6; ++round) {
            QVERIFY(WriteBytes(dir.filePath("page.html"), old));
            QProcess process;
            process.setWorkingDirectory(dir.path());
            process.start(Cli, { "p.htms", "page.html" });
            QVERIFY(process.waitForStarted());
            QThread::msleep(QRandomGenerator::global()->bounded(20, 400));
            ::kill(pid_t(process.processId()), SIGTERM);
            QVERIFY(process.waitForFinished(60000));
            const QByteArray now = ReadBytes(dir.filePath("page.html"));
            QVERIFY2(now == old || now == page, qPrintable("round " + QString::number(round) + ": a mixed page"));
            if (process.exitStatus() == QProcess::CrashExit) {
                // The signal came before the program had set its handlers (a slow start under
                // load): it ended by the signal before it could open the page.
                QCOMPARE(process.exitCode(), SIGTERM);
                QCOMPARE(now, old);
            } else if (process.exitCode() == 143) {
                ++interrupted;
                QCOMPARE(Lines(process.readAllStandardError()), QStringList({ "Interrupted by SIGTERM" }));
            } else {
                QCOMPARE(process.exitCode(), 0);
                QCOMPARE(now, page);
            }
            QVERIFY(NoTemporary(dir.path()));
        }
        qInfo("%d of 6 runs were interrupted", interrupted);
    }

    // A signal that comes while the new file is being made is taken as that call returns; the
    // file must be known by then. strace holds the call open at its end (its place among the
    // program's opens counted in a first run) and the signal comes while it waits.
    void signalWhileTheNewFileIsMade()
    {
        const QString strace = QStandardPaths::findExecutable("strace");
        if (strace.isEmpty()) {
            if (qEnvironmentVariableIsSet("CI"))
                QFAIL("strace is missing (scripts/install-deps.sh --test installs it)");
            QSKIP("strace is not installed");
        }
        QTemporaryDir dir;
        QVERIFY(WriteBytes(dir.filePath("p.htms"), "a\r\nb\r\n"));
        QVERIFY(WriteBytes(dir.filePath("page.html"), "old page"));
        // The leak checker stops the world through ptrace, which a traced program cannot use.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
        QProcess counting;
        counting.setProcessEnvironment(environment);
        counting.setWorkingDirectory(dir.path());
        counting.start(strace, { "-o", dir.filePath("opens"), "-e", "trace=openat", Cli, "p.htms", "page.html" });
        QVERIFY(counting.waitForFinished(60000));
        if (counting.exitCode() != 0)
            QSKIP(qPrintable("strace cannot trace here: " + QString::fromLocal8Bit(counting.readAllStandardError()).trimmed()));
        const QList<QByteArray> opens = ReadBytes(dir.filePath("opens")).split('\n');
        int place = 0;
        for (const QByteArray& line : opens) {
            if (line.startsWith("openat(") && ++place && line.contains("/.korvane-"))
                break;
        }
        QVERIFY2(place > 0 && place <= opens.size(), "the new file's open was not seen");
        QVERIFY(QFile::remove(dir.filePath("opens")));

        QVERIFY(WriteBytes(dir.filePath("page.html"), "old page"));
        QProcess held;
        held.setProcessEnvironment(environment);
        held.setWorkingDirectory(dir.path());
        held.start(strace, { "-qq", "-o", "/dev/null", "-e", "trace=openat",
                               "-e", "inject=openat:delay_exit=3000000:when=" + QString::number(place), Cli, "p.htms", "page.html" });
        QVERIFY(held.waitForStarted());
        // The file exists from the moment the call has made it, while strace holds its return.
        QTRY_VERIFY_WITH_TIMEOUT(!NoTemporary(dir.path()), 20000);
        const pid_t program = ChildOf(pid_t(held.processId()));
        QVERIFY2(program > 0, "the program under strace was not found");
        ::kill(program, SIGTERM);
        QVERIFY(held.waitForFinished(60000));
        QCOMPARE(held.exitCode(), 143);
        QCOMPARE(Lines(held.readAllStandardError()), QStringList({ "Interrupted by SIGTERM" }));
        QCOMPARE(ReadBytes(dir.filePath("page.html")), QByteArray("old page"));
        QVERIFY(NoTemporary(dir.path()));
    }

    // Each signal, sent while the run is surely in its middle (a query that counts for long):
    // its exit status, the old page, no temporary.
    void everySignalLeavesTheOldPage_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("SIGINT") << int(SIGINT) << 130 << "Interrupted by SIGINT";
        QTest::newRow("SIGTERM") << int(SIGTERM) << 143 << "Interrupted by SIGTERM";
        QTest::newRow("SIGHUP") << int(SIGHUP) << 129 << "Interrupted by SIGHUP";
    }
    void everySignalLeavesTheOldPage()
    {
        QFETCH(int, signal);
        QFETCH(int, status);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QCOMPARE(MakeDatabase(dir.filePath("n.db"), "CREATE TABLE T(a);"), QString());
        QVERIFY(WriteBytes(dir.filePath("p.htms"), "first line\r\n" + S + "opendb n.db\r\n" + S
                + "foreachrec WITH RECURSIVE c(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM c) SELECT max(k) FROM c\r\n$k$\r\n" + S + "nextrec\r\n"));
        QVERIFY(WriteBytes(dir.filePath("page.html"), "old page"));
        QProcess process;
        process.setWorkingDirectory(dir.path());
        process.start(Cli, { "p.htms", "page.html" });
        QVERIFY(process.waitForStarted());
        // The new page exists once the run is under way.
        QTRY_VERIFY_WITH_TIMEOUT(!NoTemporary(dir.path()), 20000);
        QThread::msleep(100);
        ::kill(pid_t(process.processId()), signal);
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), status);
        QCOMPARE(Lines(process.readAllStandardError()), QStringList({ message }));
        QCOMPARE(ReadBytes(dir.filePath("page.html")), QByteArray("old page"));
        QVERIFY(NoTemporary(dir.path()));
    }

    // A full disk while the page is written: the old page stays, with the write's message.
    void fullDiskKeepsTheOldPage()
    {
        QTemporaryDir dir;
        const QString disk = dir.filePath("disk");
        QVERIFY(QDir(dir.path()).mkdir("disk"));
        if (::geteuid() != 0 || ::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=256k") != 0) {
            if (qEnvironmentVariable("CI") == "true" && ::geteuid() == 0)
                QFAIL("root cannot mount a small tmpfs");
            QSKIP("a small tmpfs cannot be mounted here (needs root); /dev/full is covered by the interpreter's tests");
        }
        const QByteArray old = LongScript(100, "old", nullptr);
        const bool written = WriteBytes(disk + "/page.html", old);
        QVERIFY(WriteBytes(dir.filePath("p.htms"), LongScript(20000, "new", nullptr)));
        const Result result = written ? Run(dir.path(), { "p.htms", "disk/page.html" }) : Result();
        const QByteArray now = ReadBytes(disk + "/page.html");
        const bool clean = NoTemporary(disk);
        ::umount(QFile::encodeName(disk).constData());
        QVERIFY(written);
        QCOMPARE(result.messages, QStringList({ "Error writing outputfile: " + disk + "/page.html " + QString::fromLocal8Bit(std::strerror(ENOSPC)) }));
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(now, old);
        QVERIFY(clean);
    }

    // Two runs on one page at once: one of the two complete pages.
    void twoConcurrentRuns()
    {
        QTemporaryDir dir;
        QByteArray pageA, pageB;
        QVERIFY(WriteBytes(dir.filePath("a.htms"), LongScript(200000, "A", &pageA)));
        QVERIFY(WriteBytes(dir.filePath("b.htms"), LongScript(200000, "B", &pageB)));
        for (int round = 0; round < 3; ++round) {
            const Result result = RunShell(dir.path(), "\"$K\" a.htms page.html & \"$K\" b.htms page.html & wait");
            QCOMPARE(result.messages, QStringList());
            const QByteArray page = ReadBytes(dir.filePath("page.html"));
            QVERIFY2(page == pageA || page == pageB, "the two runs mixed their lines");
            QVERIFY(NoTemporary(dir.path()));
        }
    }

    // Running out of memory, or past the bounds of a line or value: a message and exit 1, never
    // an abort. The memory limit (ulimit -v) cannot be applied under ASan, which reserves
    // terabytes of address space; those cases run only in builds without it.
    void memoryCases_data()
    {
        QTest::addColumn<QString>("script"); // file name in the folder
        QTest::addColumn<qint64>("limitKiB"); // ulimit -v; 0: none
        QTest::addColumn<bool>("boundCase"); // the bound ends it, so the limit only adds a ceiling
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QByteArray>("page"); // what the page holds afterwards
        const QStringList tooLong(14, QString::fromUtf8("double.htms(5): Line longer than 268435456 characters with its variables replaced"));
        QTest::newRow("/dev/zero as the script") << "/dev/zero" << qint64(1000000) << true
                                                << QStringList({ "Error opening scriptfile: /dev/zero", "  Line 1 is longer than 268435456 bytes", "No script or output file open" })
                                                << QByteArray("old page");
        QTest::newRow("/dev/zero as the script, memory short") << "/dev/zero" << qint64(200000) << false
                                                             << QStringList({ "Out of memory reading scriptfile: /dev/zero", "No script or output file open" })
                                                             << QByteArray("old page");
        QTest::newRow("a value doubled 40 times, past the bound") << "double.htms" << qint64(1500000) << true << tooLong << QByteArray("len\r\n");
        QTest::newRow("a value doubled 40 times, memory short") << "double.htms" << qint64(600000) << false
                                                               << QStringList({ "double.htms(5): Out of memory" }) << QByteArray("old page");
        QTest::newRow("a field value past the bound") << "field.htms" << qint64(1000000) << true
                                                     << QStringList({ "field.htms(2): Error in sql statement: SELECT hex(zeroblob(150000000)) AS v",
                                                            "  string or blob too big",
                                                            QString::fromUtf8("field.htms(4): Unexpected <!--§nextrec") })
                                                     << QByteArray("$v$\r\nend\r\n");
    }
    void memoryCases()
    {
        QFETCH(QString, script);
        QFETCH(qint64, limitKiB);
        QFETCH(bool, boundCase);
        QFETCH(QStringList, messages);
        QFETCH(QByteArray, page);
        if (UnderAsan) {
            if (!boundCase)
                QSKIP("ulimit -v cannot be applied under AddressSanitizer, and without it memory does not run short");
            limitKiB = 0; // the bound alone ends the case
        }
        QTemporaryDir dir;
        QCOMPARE(MakeDatabase(dir.filePath("n.db"), "CREATE TABLE n(i); WITH RECURSIVE c(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM c WHERE k < 40) INSERT INTO n SELECT k FROM c;"), QString());
        // $d$ is "$", so that the define line names $x$ after its references are replaced.
        QVERIFY(WriteBytes(dir.filePath("double.htms"), S + "opendb n.db\r\n" + S + "define $d$=$\r\n" + S + "define $x$=ab\r\n" + S
                + "foreachrec SELECT i FROM n\r\n" + S + "define $d$x$d$=$x$$x$\r\n" + S + "nextrec\r\nlen\r\n"));
        QVERIFY(WriteBytes(dir.filePath("field.htms"), S + "opendb n.db\r\n" + S + "foreachrec SELECT hex(zeroblob(150000000)) AS v\r\n$v$\r\n" + S + "nextrec\r\nend\r\n"));
        QVERIFY(WriteBytes(dir.filePath("page.html"), "old page"));
        QString command = "exec \"$K\" '" + script + "' page.html";
        if (limitKiB > 0)
            command = "ulimit -v " + QString::number(limitKiB) + " && " + command;
        const Result result = RunShell(dir.path(), command);
        QCOMPARE(result.messages, messages);
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(ReadBytes(dir.filePath("page.html")), page);
        QVERIFY(NoTemporary(dir.path()));
    }

    // A WAL database: its folder as it was after the run, and readable from a read-only folder.
    void walDatabaseLeavesItsFolder_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("writable folder") << false;
        QTest::newRow("read-only folder") << true;
    }
    void walDatabaseLeavesItsFolder()
    {
        QFETCH(bool, readOnly);
        if (readOnly && ::geteuid() != 0)
            QSKIP("a folder that the program cannot write needs another user to run it, which needs root");
        QTemporaryDir dir;
        QTemporaryDir out;
        QVERIFY(QFile::setPermissions(out.path(), QFileDevice::Permissions(0x7777)));
        const QString data = dir.filePath("data");
        QVERIFY(QDir(dir.path()).mkdir("data"));
        QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7755)));
        QCOMPARE(MakeDatabase(data + "/wal.db", "PRAGMA journal_mode=WAL; CREATE TABLE T(a); INSERT INTO T VALUES (5), (6);"), QString());
        QVERIFY(WriteBytes(data + "/w.htms", S + "opendb wal.db\r\n" + S + "foreachrec SELECT a FROM T\r\n$a$\r\n" + S + "nextrec\r\n"));
        const QByteArray header = ReadBytes(data + "/wal.db").mid(18, 2);
        QCOMPARE(header, QByteArray("\x02\x02")); // the file is in WAL mode
        if (readOnly)
            QVERIFY(QFile::setPermissions(data, QFileDevice::Permissions(0x5555)));
        const auto before = Contents(data);
        QTemporaryDir programDir;
        const QString arguments = data + "/w.htms " + out.filePath("page.html");
        const Result result = RunShell(dir.path(), (readOnly ? AsNobody(programDir) : QString("exec \"$K\" ")) + arguments);
        QVERIFY(QFile::setPermissions(data, QFileDevice::Permissions(0x7755)));
        QCOMPARE(result.messages, QStringList());
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(ReadBytes(out.filePath("page.html")), QByteArray("5\r\n6\r\n"));
        QCOMPARE(Contents(data), before);
    }

    // A WAL database that a writer holds open: the rows it committed to its -wal file are read.
    void walDatabaseWithAWriter()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("wal.db");
        sqlite3* writer = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &writer), SQLITE_OK);
        QCOMPARE(sqlite3_exec(writer, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE T(a); INSERT INTO T VALUES (5);", nullptr, nullptr, nullptr), SQLITE_OK);
        QVERIFY(QFileInfo(path + "-wal").size() > 0); // the rows are in the -wal file only
        QVERIFY(WriteBytes(dir.filePath("w.htms"), S + "opendb wal.db\r\n" + S + "foreachrec SELECT a FROM T\r\n$a$\r\n" + S + "nextrec\r\n"));
        const Result result = Run(dir.path(), { "w.htms", "page.html" });
        sqlite3_close(writer);
        QCOMPARE(result.messages, QStringList());
        QCOMPARE(ReadBytes(dir.filePath("page.html")), QByteArray("5\r\n"));
    }

    // A name that is not UTF-8 goes to the system as given: the page, and the script too.
    void nonUtf8Names()
    {
        QTemporaryDir dir;
        QVERIFY(WriteBytes(dir.filePath("s.htms"), "a page\r\n"));
        QVERIFY(RunShell(dir.path(), "cp s.htms \"$(printf 's\\377.htms')\"").exitCode == 0);
        const Result result = RunShell(dir.path(), "exec \"$K\" \"$(printf 's\\377.htms')\" \"$(printf 'page\\376.html')\"");
        QCOMPARE(result.messages, QStringList());
        QCOMPARE(result.exitCode, 0);
        // Qt cannot name these files, so the shell looks and clears up.
        QCOMPARE(RunShell(dir.path(), "printf 'a page\\r\\n' | cmp -s - \"$(printf 'page\\376.html')\"").exitCode, 0);
        QCOMPARE(RunShell(dir.path(), "test $(ls -A | wc -l) = 3").exitCode, 0); // no other name made
        QCOMPARE(RunShell(dir.path(), "rm -- \"$(printf 'page\\376.html')\" \"$(printf 's\\377.htms')\"").exitCode, 0);
    }

    // A database name that no file name can hold (a NUL from the script) is refused, and never
    // opens the file named by the part before it.
    void unrepresentableDatabaseName()
    {
        QTemporaryDir dir;
        QCOMPARE(MakeDatabase(dir.filePath("shop.db"), "CREATE TABLE T(a); INSERT INTO T VALUES (1);"), QString());
        QVERIFY(WriteBytes(dir.filePath("p.htms"), S + "opendb shop.db" + QByteArray(1, '\0') + "x\r\n" + S + "foreachrec SELECT a FROM T\r\n$a$\r\n" + S + "nextrec\r\n"));
        const Result result = Run(dir.path(), { "p.htms", "page.html" });
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.messages.value(0).startsWith("p.htms(1): Database  not found: shop.db"), qPrintable(result.messages.join('|')));
        QVERIFY(!ReadBytes(dir.filePath("page.html")).contains("1\r\n"));
    }
};

QTEST_GUILESS_MAIN(TestSafeOutput)
#include "tst_safeoutput.moc"
