// What a run leaves behind, end to end through korvane-cli: the old page byte for byte or the
// complete new one, never a mix and no other file, whatever ends the run (a missing script, any
// signal, SIGKILL too, a full disk, running out of memory, a second run on the same page, a
// reader of standard error or output that has gone); never a page over a database or another
// script; the old page's extended attributes kept; a database's folder as it was; file names
// exactly as given.
#include <QDir>
#include <QElapsedTimer>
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
#include <sys/resource.h>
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
    for (const QFileInfo& info : QDir(folder).entryInfoList(
             QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        contents[info.fileName()]
            = info.isFile() ? ReadBytes(info.filePath()) : QByteArray("<not a file>");
    return contents;
}

// No new page left over from a run.
bool NoTemporary(const QString& folder)
{
    return QDir(folder)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
        .filter(".korvane-")
        .isEmpty();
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

// Every name in a folder, hidden ones too.
QStringList Entries(const QString& folder)
{
    QStringList names = QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// Whether the process holds a file open that has no name yet in folder (O_TMPFILE): the system
// shows it as "folder/#inode (deleted)".
bool HoldsUnnamedFileIn(pid_t pid, const QString& folder)
{
    const QString fds = "/proc/" + QString::number(pid) + "/fd";
    for (int fd = 0; fd < 256; ++fd) {
        char target[4096];
        const ssize_t n = ::readlink(
            QFile::encodeName(fds + '/' + QString::number(fd)).constData(), target, sizeof target);
        const QByteArray link(target, n > 0 ? n : 0);
        if (link.startsWith(QFile::encodeName(folder) + "/#") && link.endsWith(" (deleted)"))
            return true;
    }
    return false;
}

// A script whose query counts for long, so that a signal surely finds the run in its middle.
QByteArray EndlessScript()
{
    return "first line\r\n" + S + "opendb n.db\r\n" + S
        + "foreachrec WITH RECURSIVE c(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM c) SELECT "
          "max(k) FROM c\r\n$k$\r\n"
        + S + "nextrec\r\n";
}

// strace, or an empty string when it is missing (a failure in CI, where it is installed).
QString Strace()
{
    const QString strace = QStandardPaths::findExecutable("strace");
    if (strace.isEmpty() && qEnvironmentVariableIsSet("CI"))
        qFatal("strace is missing (scripts/install-deps.sh --test installs it)");
    return strace;
}

// The environment for a program under strace: the leak checker stops the world through ptrace,
// which a traced program cannot use.
QProcessEnvironment TracedEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
    return environment;
}

// The place, among the openat and the calls named in also (counted each on its own), of the
// program's open of its unnamed new page, for strace's "when=": the program runs p.htms into
// page.html in folder under strace until that open has been seen. 0 when it was not seen.
QMap<QString, int> PlacesUntilUnnamedOpen(
    const QString& strace, const QString& folder, const QStringList& also)
{
    const QString log
        = folder + "/../strace-" + QString::number(QRandomGenerator::global()->generate());
    QProcess counting;
    counting.setProcessEnvironment(TracedEnvironment());
    counting.setWorkingDirectory(folder);
    counting.start(strace,
        { "-o", log, "-e", "trace=" + (QStringList { "openat" } + also).join(','), Cli, "p.htms",
            "page.html" });
    if (!counting.waitForStarted())
        return {};
    QMap<QString, int> places;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000) {
        QThread::msleep(50);
        const QByteArray seen = ReadBytes(log);
        if (!seen.contains("O_TMPFILE") && counting.state() == QProcess::Running)
            continue;
        for (const QByteArray& line : seen.split('\n')) {
            const QString call = QString::fromLatin1(line.left(line.indexOf('(')));
            if (call == "openat" || also.contains(call))
                ++places[call];
            if (call == "openat" && line.contains("O_TMPFILE")) {
                places["unnamed"] = places["openat"];
                break;
            }
        }
        break;
    }
    if (const pid_t program = ChildOf(pid_t(counting.processId())))
        ::kill(program, SIGKILL);
    counting.waitForFinished(30000);
    QFile::remove(log);
    return places;
}

// A script of n numbered lines, each tagged, and the page it gives.
QByteArray LongScript(int n, const QByteArray& tag, QByteArray* page)
{
    QByteArray script;
    for (int i = 0; i < n; ++i) {
        const QByteArray line
            = tag + " line " + QByteArray::number(i) + " of a page long enough to take a while";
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
    // A signal that makes a core file would leave it in the script's folder.
    void initTestCase()
    {
        const struct rlimit none {
            0, 0
        };
        QCOMPARE(::setrlimit(RLIMIT_CORE, &none), 0);
    }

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
        QCOMPARE(MakeDatabase(
                     dir.filePath("shop.db"), "CREATE TABLE T(a); INSERT INTO T VALUES (1), (2);"),
            QString());
        QVERIFY(QFile::link("shop.db", dir.filePath("link.html")));
        QVERIFY(QFile::link("link.html", dir.filePath("link2.html")));
        QVERIFY(WriteBytes(dir.filePath("p.htms"),
            S + "opendb shop.db\r\n" + S + "foreachrec select a from T\r\n$a$\r\n" + S
                + "nextrec\r\n"));
        const auto before = Contents(dir.path());
        const Result result = Run(dir.path(), { "p.htms", output });
        QCOMPARE(result.messages,
            QStringList({ "Error opening outputfile: " + dir.filePath(output),
                "  The output is the database shop.db" }));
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
        QCOMPARE(result.messages,
            QStringList({ "Error opening scriptfile: nosuch.htms", Reason(ENOENT),
                "No script or output file open" }));
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(Contents(dir.path()), before);
    }

    // The page replaces the old one with its mode, and through a link the target: the link stays.
    void replacementKeepsModeAndLink()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("real"));
        QVERIFY(WriteBytes(dir.filePath("real/page.html"), "old"));
        QVERIFY(QFile::setPermissions(dir.filePath("real/page.html"),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
        QVERIFY(QFile::link("real/page.html", dir.filePath("page.html")));
        QVERIFY(WriteBytes(dir.filePath("p.htms"), "new\r\n"));
        const Result result = Run(dir.path(), { "p.htms", "page.html" });
        QCOMPARE(result.messages, QStringList());
        QVERIFY(QFileInfo(dir.filePath("page.html")).isSymLink());
        QCOMPARE(ReadBytes(dir.filePath("real/page.html")), QByteArray("new\r\n"));
        QCOMPARE(QFileInfo(dir.filePath("real/page.html")).permissions() & 0x0777,
            QFileDevice::Permissions(
                QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ReadGroup));
        QVERIFY(NoTemporary(dir.path()) && NoTemporary(dir.filePath("real")));
    }

    // A folder in which no new file can be made, around a page that may be written: the page is
    // written over the old one in place when the run ends; a run without its script leaves it.
    void folderWithoutRoomForANewFile()
    {
        if (::geteuid() != 0)
            QSKIP("a folder that the program cannot write needs another user to run it, which "
                  "needs root");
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
        const QString asNobody = AsNobody(Cli, programDir);
        QVERIFY(!asNobody.isEmpty());
        const Result missing = RunShell(dir.path(), asNobody + "nosuch.htms ro/page.html");
        QCOMPARE(missing.exitCode, 1);
        QCOMPARE(ReadBytes(folder + "/page.html"), QByteArray("old page"));
        const Result result = RunShell(dir.path(), asNobody + "p.htms ro/page.html");
        QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7755)));
        QCOMPARE(result.messages, QStringList());
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(ReadBytes(folder + "/page.html"), QByteArray("new\r\n"));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList({ "page.html" }));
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
            program = AsNobody(Cli, programDir);
            QVERIFY(!program.isEmpty());
        }
        const Result result = RunShell(dir.path(), program + "p.htms page.html");
        QCOMPARE(result.messages,
            QStringList({ "Error opening outputfile: " + dir.filePath("page.html"), Reason(EACCES),
                "No script or output file open" }));
        QCOMPARE(ReadBytes(dir.filePath("page.html")), QByteArray("old page"));
        QVERIFY(NoTemporary(dir.path()));
    }

    // A page with a second hard link is written over in place: both names show the new page.
    void hardLinkedPageKeepsItsLinks()
    {
        QTemporaryDir dir;
        QVERIFY(WriteBytes(dir.filePath("page.html"), "old page"));
        QCOMPARE(::link(QFile::encodeName(dir.filePath("page.html")).constData(),
                     QFile::encodeName(dir.filePath("copy.html")).constData()),
            0);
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
        const Result toFifo = RunShell(dir.path(),
            "mkfifo f && { cat f > got & \"$K\" p.htms f; status=$?; wait; exit $status; }");
        QCOMPARE(toFifo.messages, QStringList());
        QCOMPARE(toFifo.exitCode, 0);
        QCOMPARE(ReadBytes(dir.filePath("got")), QByteArray("a\r\nb\r\n"));
        QVERIFY(
            QFileInfo(dir.filePath("f")).isFile() == false && QFileInfo::exists(dir.filePath("f")));
        // /dev/stdout into a pipe, and into a file the shell opened.
        const Result toPipe = RunShell(dir.path(), "\"$K\" p.htms /dev/stdout | cat > piped");
        QCOMPARE(toPipe.messages, QStringList());
        QCOMPARE(ReadBytes(dir.filePath("piped")), QByteArray("a\r\nb\r\n"));
        const Result toFile = RunShell(dir.path(), "exec \"$K\" p.htms /dev/stdout > redirected");
        QCOMPARE(toFile.messages, QStringList());
        QCOMPARE(toFile.exitCode, 0);
        QCOMPARE(ReadBytes(dir.filePath("redirected")), QByteArray("a\r\nb\r\n"));
        // A file that the shell opened is the caller's choice, whatever its name.
        const Result toScriptName
            = RunShell(dir.path(), "exec \"$K\" p.htms /dev/stdout > redirected.htms");
        QCOMPARE(toScriptName.messages, QStringList());
        QCOMPARE(ReadBytes(dir.filePath("redirected.htms")), QByteArray("a\r\nb\r\n"));
        QVERIFY(NoTemporary(dir.path()));
    }

    // A signal at a random moment of the run, its start and its end included: the old page or
    // the complete new one, never a mix, and no other file. SIGKILL cannot be caught: the new
    // page, which has no name until it is complete, goes with the process.
    void signalAtARandomMoment_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("rounds");
        QTest::newRow("SIGTERM") << int(SIGTERM) << 6;
        QTest::newRow("SIGKILL") << int(SIGKILL) << 25;
    }
    void signalAtARandomMoment()
    {
        QFETCH(int, signal);
        QFETCH(int, rounds);
        QTemporaryDir dir;
        QByteArray page;
        QVERIFY(WriteBytes(dir.filePath("p.htms"), LongScript(300000, "new", &page)));
        const QByteArray old = LongScript(1000, "old", nullptr);
        // The moments are spread over a whole run, as long as one takes here.
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(Run(dir.path(), { "p.htms", "page.html" }).exitCode, 0);
        const int runMs = int(std::max<qint64>(timer.elapsed(), 50));
        int interrupted = 0;
        for (int round = 0; round < rounds; ++round) {
            QVERIFY(WriteBytes(dir.filePath("page.html"), old));
            QProcess process;
            process.setWorkingDirectory(dir.path());
            process.start(Cli, { "p.htms", "page.html" });
            QVERIFY(process.waitForStarted());
            QThread::msleep(QRandomGenerator::global()->bounded(runMs * 6 / 5));
            ::kill(pid_t(process.processId()), signal);
            QVERIFY(process.waitForFinished(60000));
            const QByteArray now = ReadBytes(dir.filePath("page.html"));
            QVERIFY2(now == old || now == page,
                qPrintable("round " + QString::number(round) + ": a mixed page"));
            if (process.exitStatus() == QProcess::CrashExit) {
                // SIGKILL; or SIGTERM before the program had set its handlers (a slow start under
                // load): it ended by the signal before it could open the page.
                QCOMPARE(process.exitCode(), signal);
                ++interrupted;
                if (signal != SIGKILL)
                    QCOMPARE(now, old);
            } else if (process.exitCode() == 143) {
                ++interrupted;
                QCOMPARE(Lines(process.readAllStandardError()),
                    QStringList({ "Interrupted by SIGTERM" }));
            } else {
                QCOMPARE(process.exitCode(), 0);
                QCOMPARE(now, page);
            }
            QCOMPARE(Entries(dir.path()), QStringList({ "p.htms", "page.html" }));
        }
        qInfo("%d of %d runs were interrupted", interrupted, rounds);
    }

    // A signal that comes while the new file is made, or while it gets its name, is taken as that
    // call returns; whatever the call made must be known by then. strace holds the call open at
    // its end (its place among the program's calls counted in a first run) and the signal comes
    // while it waits: on the unnamed road the open of the unnamed file and the link that gives
    // it a hidden name before it is renamed over the old page; on the named road (a file system
    // without unnamed files, which strace plays by failing that open with EOPNOTSUPP) the moment
    // the named file has been made.
    void signalWhileTheNewFileIsMade_data()
    {
        QTest::addColumn<QString>("held"); // the call held: openat, linkat, fchmod
        QTest::addColumn<bool>("named"); // the named road
        QTest::newRow("the unnamed file is made") << "openat" << false;
        QTest::newRow("the unnamed file gets a hidden name") << "linkat" << false;
        QTest::newRow("the named file is made") << "fchmod" << true;
    }
    void signalWhileTheNewFileIsMade()
    {
        QFETCH(QString, held);
        QFETCH(bool, named);
        const QString strace = Strace();
        if (strace.isEmpty())
            QSKIP("strace is not installed");
        QTemporaryDir dir;
        QVERIFY(WriteBytes(dir.filePath("p.htms"), "a\r\nb\r\n"));
        QVERIFY(WriteBytes(dir.filePath("page.html"), "old page"));
        const QMap<QString, int> places
            = PlacesUntilUnnamedOpen(strace, dir.path(), { "linkat", "fchmod" });
        if (places.value("unnamed") == 0)
            QSKIP("strace cannot trace here, or the folder's file system makes no unnamed files");
        QVERIFY(WriteBytes(dir.filePath("page.html"), "old page")); // the counting run replaced it
        // The held call's place: the open itself, or the first of its kind after it.
        const int place = held == "openat" ? places.value("unnamed") : places.value(held) + 1;
        QStringList trace { "-qq", "-o", "/dev/null", "-e", "trace=openat," + held };
        if (named)
            trace += { "-e",
                "inject=openat:error=EOPNOTSUPP:when=" + QString::number(places.value("unnamed")) };
        trace += { "-e", "inject=" + held + ":delay_exit=3000000:when=" + QString::number(place),
            Cli, "p.htms", "page.html" };
        QProcess traced;
        traced.setProcessEnvironment(TracedEnvironment());
        traced.setWorkingDirectory(dir.path());
        traced.start(strace, trace);
        QVERIFY(traced.waitForStarted());
        // The file exists from the moment the call has made it, while strace holds its return.
        pid_t program = 0;
        QTRY_VERIFY_WITH_TIMEOUT((program = ChildOf(pid_t(traced.processId()))) > 0
                && (held == "openat" ? HoldsUnnamedFileIn(program, dir.path())
                                     : !NoTemporary(dir.path())),
            20000);
        QVERIFY(program > 0);
        ::kill(program, SIGTERM);
        QVERIFY(traced.waitForFinished(60000));
        QCOMPARE(traced.exitCode(), 143);
        QCOMPARE(Lines(traced.readAllStandardError()), QStringList({ "Interrupted by SIGTERM" }));
        QCOMPARE(ReadBytes(dir.filePath("page.html")), QByteArray("old page"));
        QCOMPARE(Entries(dir.path()), QStringList({ "p.htms", "page.html" }));
    }

    // Each signal that ends a program, sent while the run is surely in its middle (a query that
    // counts for long): its exit status, the old page, no other file. INT, TERM and HUP end the
    // run with a message; every other one ends it as it ends any program (its status, no
    // message), once the named new page is removed. On the unnamed road, which SIGKILL shows,
    // the page simply goes; the named road runs under strace, which fails the unnamed open.
    void everySignalLeavesTheOldPage_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>(
            "status"); // 128 + n for a message and an exit; else ended by the signal
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("named");
        const QList<std::pair<const char*, int>> others { { "SIGQUIT", SIGQUIT },
            { "SIGABRT", SIGABRT }, { "SIGSEGV", SIGSEGV }, { "SIGBUS", SIGBUS },
            { "SIGXFSZ", SIGXFSZ }, { "SIGUSR1", SIGUSR1 }, { "SIGALRM", SIGALRM } };
        for (const bool named : { false, true }) {
            const QString road = named ? ", named road" : "";
            QTest::newRow(qPrintable("SIGINT" + road))
                << int(SIGINT) << 130 << "Interrupted by SIGINT" << named;
            QTest::newRow(qPrintable("SIGTERM" + road))
                << int(SIGTERM) << 143 << "Interrupted by SIGTERM" << named;
            QTest::newRow(qPrintable("SIGHUP" + road))
                << int(SIGHUP) << 129 << "Interrupted by SIGHUP" << named;
            for (const auto& [name, number] : others)
                QTest::newRow(qPrintable(name + road)) << number << 0 << QString() << named;
        }
        QTest::newRow("SIGKILL") << int(SIGKILL) << 0 << QString() << false;
    }
    void everySignalLeavesTheOldPage()
    {
        QFETCH(int, signal);
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(bool, named);
        QTemporaryDir dir;
        QCOMPARE(MakeDatabase(dir.filePath("n.db"), "CREATE TABLE T(a);"), QString());
        QVERIFY(WriteBytes(dir.filePath("p.htms"), EndlessScript()));
        QVERIFY(WriteBytes(dir.filePath("page.html"), "old page"));
        const QStringList before = Entries(dir.path());
        QProcess process;
        process.setWorkingDirectory(dir.path());
        if (named) {
            const QString strace = Strace();
            if (strace.isEmpty())
                QSKIP("strace is not installed");
            const int place = PlacesUntilUnnamedOpen(strace, dir.path(), {}).value("unnamed");
            if (place == 0)
                QSKIP(
                    "strace cannot trace here, or the folder's file system makes no unnamed files");
            process.setProcessEnvironment(TracedEnvironment());
            process.start(strace,
                { "-qq", "-o", "/dev/null", "-e", "trace=openat", "-e",
                    "inject=openat:error=EOPNOTSUPP:when=" + QString::number(place), Cli, "p.htms",
                    "page.html" });
        } else {
            process.start(Cli, { "p.htms", "page.html" });
        }
        QVERIFY(process.waitForStarted());
        // The new page exists once the run is under way.
        pid_t program = named ? 0 : pid_t(process.processId());
        QTRY_VERIFY_WITH_TIMEOUT(
            (program = named ? ChildOf(pid_t(process.processId())) : program) > 0
                && (named ? !NoTemporary(dir.path()) : HoldsUnnamedFileIn(program, dir.path())),
            20000);
        QThread::msleep(100);
        QVERIFY(program > 0);
        ::kill(program, signal);
        QVERIFY(process.waitForFinished(60000));
        const QStringList errors = Lines(process.readAllStandardError());
        if (status != 0) {
            QCOMPARE(process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(process.exitCode(), status);
            QCOMPARE(errors, QStringList({ message }));
        } else if (UnderAsan && (signal == SIGSEGV || signal == SIGBUS)) {
            // The sanitizer's handler, kept behind the program's, reports the signal and exits.
            QVERIFY(process.exitCode() != 0);
        } else {
            // strace ends itself by the signal that ended the program.
            QCOMPARE(process.exitStatus(), QProcess::CrashExit);
            QCOMPARE(process.exitCode(), signal);
            QCOMPARE(errors, QStringList());
        }
        QCOMPARE(ReadBytes(dir.filePath("page.html")), QByteArray("old page"));
        QCOMPARE(Entries(dir.path()), before);
    }

    // A full disk while the page is written: the old page stays, with the write's message, and
    // no other file. In place too (a page with a second hard link): the room for the new page
    // is made sure before anything of the old one is changed, and both names keep the old page.
    void fullDiskKeepsTheOldPage_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<bool>(
            "withoutFallocate"); // strace fails fallocate: the free room is checked
        QTest::newRow("a new file beside the page") << false << false;
        QTest::newRow("in place, a page with a second link") << true << false;
        QTest::newRow("in place, without fallocate") << true << true;
    }
    void fullDiskKeepsTheOldPage()
    {
        QFETCH(bool, inPlace);
        QFETCH(bool, withoutFallocate);
        const QString strace = withoutFallocate ? Strace() : QString();
        if (withoutFallocate && strace.isEmpty())
            QSKIP("strace is not installed");
        QTemporaryDir dir;
        const QString disk = dir.filePath("disk");
        QVERIFY(QDir(dir.path()).mkdir("disk"));
        if (::geteuid() != 0
            || ::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=256k")
                != 0) {
            if (qEnvironmentVariable("CI") == "true")
                QFAIL("a small tmpfs cannot be mounted in CI (the tests run as root there)");
            QSKIP("a small tmpfs cannot be mounted here (needs root); /dev/full is covered by the "
                  "interpreter's tests");
        }
        const QByteArray old = LongScript(100, "old", nullptr);
        bool written = WriteBytes(disk + "/page.html", old);
        if (inPlace)
            written = written
                && ::link(QFile::encodeName(disk + "/page.html").constData(),
                       QFile::encodeName(disk + "/link.html").constData())
                    == 0;
        QVERIFY(WriteBytes(dir.filePath("p.htms"), LongScript(20000, "new", nullptr)));
        const QString traced = "ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 exec " + strace
            + " -qq -o /dev/null -e trace=fallocate -e inject=fallocate:error=EOPNOTSUPP \"$K\" "
              "p.htms disk/page.html";
        const Result result = !written ? Result()
            : withoutFallocate         ? RunShell(dir.path(), traced)
                                       : Run(dir.path(), { "p.htms", "disk/page.html" });
        const QByteArray now = ReadBytes(disk + "/page.html");
        const QByteArray linked = ReadBytes(disk + "/link.html");
        const QStringList entries = Entries(disk);
        ::umount(QFile::encodeName(disk).constData());
        QVERIFY(written);
        QCOMPARE(result.messages,
            QStringList({ "Error writing outputfile: " + disk + "/page.html "
                + QString::fromLocal8Bit(std::strerror(ENOSPC)) }));
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(now, old);
        if (inPlace) {
            QCOMPARE(linked, old);
            QCOMPARE(entries, QStringList({ "link.html", "page.html" }));
        } else {
            QCOMPARE(entries, QStringList({ "page.html" }));
        }
    }

    // A reader of standard error that has gone (2>&1 | head -1), or a closed standard error:
    // the messages that cannot be written are dropped, and the page is still written.
    void standardErrorGone_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("a pipe to head -1")
            << "{ \"$K\" e.htms page.html 2>&1; echo $? > status; } | head -1 > first";
        // A FIFO opened for writing while a reader held it, the reader then closed: every write
        // fails.
        QTest::newRow("a pipe whose reader is gone at the start")
            << "mkfifo f && exec 3<>f 4>f 3<&- && rm f && \"$K\" e.htms page.html 2>&4; echo $? > "
               "status";
        QTest::newRow("closed") << "\"$K\" e.htms page.html 2>&-; echo $? > status";
    }
    void standardErrorGone()
    {
        QFETCH(QString, command);
        QTemporaryDir dir;
        // Many messages, so that most come after head has gone.
        QByteArray script, page;
        for (int i = 0; i < 3000; ++i) {
            script += S + "if nope\r\nline " + QByteArray::number(i) + "\r\n";
            page += "line " + QByteArray::number(i) + "\r\n";
        }
        QVERIFY(WriteBytes(dir.filePath("e.htms"), script));
        QVERIFY(WriteBytes(dir.filePath("page.html"), "old page"));
        RunShell(dir.path(), command);
        QCOMPARE(ReadBytes(dir.filePath("status")), QByteArray("1\n"));
        QCOMPARE(ReadBytes(dir.filePath("page.html")), page);
        QVERIFY(NoTemporary(dir.path()));
    }

    // A page on standard output whose reader has gone ends the run as SIGPIPE ends other
    // programs (141), at once and with nothing left behind; the old page beside it stays.
    void standardOutputGone_data()
    {
        QTest::addColumn<QString>("output");
        QTest::newRow("-") << "-";
        QTest::newRow("/dev/stdout") << "/dev/stdout";
    }
    void standardOutputGone()
    {
        QFETCH(QString, output);
        QTemporaryDir dir;
        QVERIFY(WriteBytes(dir.filePath("p.htms"), LongScript(300000, "new", nullptr)));
        const QStringList before = Entries(dir.path());
        // The program's exit status goes to the shell's own standard output, past the pipe.
        const ProgramRun status = RunProgram("/bin/sh",
            { "-c",
                "{ { \"$K\" p.htms " + output + "; echo $? >&3; } | head -1 > /dev/null; } 3>&1" },
            dir.path(), ProgramOptions { {}, { "K=" + Cli }, 120000 });
        QCOMPARE(status.out.trimmed(), QByteArray("141"));
        QCOMPARE(status.lines, QStringList());
        QCOMPARE(Entries(dir.path()), before);
    }

    // A closed standard output that is to take the page, or a closed standard input that is to
    // give the script, is an error, as for other programs: the page is not lost without a word.
    void closedStandardStream_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("message");
        QTest::newRow("the page to a closed standard output") << "\"$K\" p.htms - >&-"
                                                              << "Error opening outputfile:";
        QTest::newRow("the script from a closed standard input") << "\"$K\" - page.html <&-"
                                                                 << "Error opening scriptfile:";
    }
    void closedStandardStream()
    {
        QFETCH(QString, command);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QVERIFY(WriteBytes(dir.filePath("p.htms"), "a page\r\n"));
        QVERIFY(WriteBytes(dir.filePath("page.html"), "old page"));
        const Result result = RunShell(dir.path(), command);
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(!result.messages.isEmpty() && result.messages.first().startsWith(message),
            qPrintable(result.messages.join('|')));
        QVERIFY(result.messages.contains("  Bad file descriptor"));
        QCOMPARE(ReadBytes(dir.filePath("page.html")), QByteArray("old page"));
    }

    // An existing output that is a script is refused, untouched, unless --force: the arguments
    // swapped by mistake, a script by another name, one in Windows-1252; a page that merely
    // holds the marker elsewhere is replaced.
    void outputThatIsAScript_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("refused");
        QTest::newRow("a .htms name")
            << "page.htms" << QByteArray("<p>no directive</p>\r\n") << true;
        QTest::newRow("a .HTMS name") << "PAGE.HTMS" << QByteArray("text\r\n") << true;
        QTest::newRow("the marker on the first line") << "t.txt" << S + "define $a$=1\r\n" << true;
        QTest::newRow("the marker after a byte-order mark") << "t.txt"
                                                            << "\xEF\xBB\xBF" + S + "if a = a\n"
                                                            << true;
        QTest::newRow("the marker on a later LF line") << "t.txt"
                                                       << "one\ntwo\n" + S + "nextrec\n"
                                                       << true;
        QTest::newRow("the Windows-1252 marker after CR") << "t.html"
                                                          << QByteArray("a\r<!--\xA7"
                                                                        "endif\r")
                                                          << true;
        QTest::newRow("the marker inside a line") << "t.html"
                                                  << "<p>" + S + "if</p>\r\n"
                                                  << false;
        // A line the run copied into a page (an unknown keyword, a marker in another case) is no
        // directive: such a page is not taken for a script.
        QTest::newRow("a typo copied into a page") << "t.html"
                                                   << "<p>\r\n" + S + "defne $a$=1\r\n"
                                                   << false;
        QTest::newRow("a marker in capitals") << "t.html" << S + "IF a = a\r\n" << false;
        QTest::newRow("the marker alone") << "t.html" << S + "\r\n" << false;
        QTest::newRow("a keyword run on") << "t.html" << S + "ifx\r\n" << true;
        QTest::newRow("the marker past the first 64 KiB")
            << "t.html" << QByteArray(70000, 'x') + "\n" + S + "if a = a\n"
            << false;
        QTest::newRow("a page") << "t.html" << QByteArray("<p>a page</p>\r\n") << false;
    }
    void outputThatIsAScript()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, refused);
        QTemporaryDir dir;
        QVERIFY(WriteBytes(dir.filePath("p.htms"), "new\r\n"));
        QVERIFY(WriteBytes(dir.filePath(name), content));
        const Result result = Run(dir.path(), { "p.htms", name });
        if (refused) {
            QCOMPARE(result.messages,
                QStringList({ "Error opening outputfile: " + dir.filePath(name),
                    "  The output is a script; use --force to replace it",
                    "No script or output file open" }));
            QCOMPARE(result.exitCode, 1);
            QCOMPARE(ReadBytes(dir.filePath(name)), content);
        } else {
            QCOMPARE(result.messages, QStringList());
            QCOMPARE(ReadBytes(dir.filePath(name)), QByteArray("new\r\n"));
        }
        const Result forced = Run(dir.path(), { "--force", "p.htms", name });
        QCOMPARE(forced.messages, QStringList());
        QCOMPARE(forced.exitCode, 0);
        QCOMPARE(ReadBytes(dir.filePath(name)), QByteArray("new\r\n"));
        QStringList names { name, "p.htms" };
        names.sort();
        QCOMPARE(Entries(dir.path()), names);
    }

    // The arguments swapped after a first run: the script is kept, and --force replaces it.
    void swappedArguments()
    {
        QTemporaryDir dir;
        const QByteArray script = S + "define $a$=1\r\npage $a$\r\n";
        QVERIFY(WriteBytes(dir.filePath("page.htms"), script));
        QCOMPARE(Run(dir.path(), { "page.htms", "page.html" }).exitCode, 0);
        QCOMPARE(ReadBytes(dir.filePath("page.html")), QByteArray("page 1\r\n"));
        const Result swapped = Run(dir.path(), { "page.html", "page.htms" });
        QCOMPARE(swapped.messages,
            QStringList({ "Error opening outputfile: " + dir.filePath("page.htms"),
                "  The output is a script; use --force to replace it",
                "No script or output file open" }));
        QCOMPARE(swapped.exitCode, 1);
        QCOMPARE(ReadBytes(dir.filePath("page.htms")), script);
        QCOMPARE(Entries(dir.path()), QStringList({ "page.html", "page.htms" }));
        const Result forced = Run(dir.path(), { "--force", "page.html", "page.htms" });
        QCOMPARE(forced.exitCode, 0);
        QCOMPARE(ReadBytes(dir.filePath("page.htms")), QByteArray("page 1\r\n"));
    }

    // The old page's ACL and user attribute stay with the page that takes its place; one that
    // cannot be set on the new page (strace fails the call) keeps the old page instead, with a
    // message that names it.
    void extendedAttributesKept_data()
    {
        QTest::addColumn<bool>("failing");
        QTest::newRow("kept") << false;
        QTest::newRow("one cannot be set") << true;
    }
    void extendedAttributesKept()
    {
        QFETCH(bool, failing);
        const QString strace = failing ? Strace() : QString();
        if (failing && strace.isEmpty())
            QSKIP("strace is not installed");
        const QString setfattr = QStandardPaths::findExecutable("setfattr");
        const QString setfacl = QStandardPaths::findExecutable("setfacl");
        if (setfattr.isEmpty() || setfacl.isEmpty()) {
            if (qEnvironmentVariableIsSet("CI"))
                QFAIL("setfattr or setfacl is missing (scripts/install-deps.sh --test installs "
                      "attr and acl)");
            QSKIP("setfattr and setfacl (Debian's attr and acl) are not installed");
        }
        QTemporaryDir dir;
        QVERIFY(WriteBytes(dir.filePath("p.htms"), "new\r\n"));
        QVERIFY(WriteBytes(dir.filePath("page.html"), "old page"));
        const Result set = RunShell(dir.path(),
            "setfattr -n user.origin -v 'the shop' page.html && setfacl -m u:65534:rw page.html");
        if (set.exitCode != 0) {
            if (qEnvironmentVariableIsSet("CI"))
                QFAIL(qPrintable("the test folder's file system takes no extended attributes: "
                    + set.messages.join(' ')));
            QSKIP(qPrintable("the test folder's file system takes no extended attributes: "
                + set.messages.join(' ')));
        }
        const QString show = "getfattr --absolute-names -n user.origin --only-values page.html; "
                             "echo; getfacl -c page.html";
        const ProgramRun before = RunProgram("/bin/sh", { "-c", show }, dir.path());
        QVERIFY(before.out.contains("the shop") && before.out.contains("user:nobody:rw-"));
        if (failing) {
            const Result result = RunShell(dir.path(),
                "ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 exec " + strace
                    + " -qq -o /dev/null -e trace=fsetxattr -e inject=fsetxattr:error=ENOSPC "
                      "\"$K\" p.htms page.html");
            QCOMPARE(result.messages.size(), 1);
            QVERIFY2(result.messages[0].startsWith("Error writing outputfile: "
                         + dir.filePath("page.html") + " The old page's attribute "),
                qPrintable(result.messages[0]));
            QVERIFY(result.messages[0].endsWith(
                " cannot be kept: " + QString::fromLocal8Bit(std::strerror(ENOSPC))));
            QCOMPARE(result.exitCode, 1);
            QCOMPARE(ReadBytes(dir.filePath("page.html")), QByteArray("old page"));
        } else {
            const Result result = Run(dir.path(), { "p.htms", "page.html" });
            QCOMPARE(result.messages, QStringList());
            QCOMPARE(ReadBytes(dir.filePath("page.html")), QByteArray("new\r\n"));
        }
        const ProgramRun after = RunProgram("/bin/sh", { "-c", show }, dir.path());
        QCOMPARE(after.out, before.out);
        QCOMPARE(Entries(dir.path()), QStringList({ "p.htms", "page.html" }));
    }

    // The window program ends on SIGINT, SIGTERM and SIGHUP as korvane-cli does (a run under way
    // leaves the old page, as the handlers are the same): its status and message.
    void windowEndsOnASignal_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("SIGINT") << int(SIGINT) << 130 << "Interrupted by SIGINT";
        QTest::newRow("SIGTERM") << int(SIGTERM) << 143 << "Interrupted by SIGTERM";
        QTest::newRow("SIGHUP") << int(SIGHUP) << 129 << "Interrupted by SIGHUP";
    }
    void windowEndsOnASignal()
    {
        QFETCH(int, signal);
        QFETCH(int, status);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QProcess window;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        window.setProcessEnvironment(environment);
        window.setWorkingDirectory(dir.path());
        window.start(QStringLiteral(KORVANE_APP), {});
        QVERIFY(window.waitForStarted());
        // The handler is in place once the system lists the signal as caught.
        const QString statusFile = "/proc/" + QString::number(window.processId()) + "/status";
        const auto caught = [&] {
            for (const QByteArray& line : ReadBytes(statusFile).split('\n')) {
                if (line.startsWith("SigCgt:"))
                    return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
            }
            return 0ULL;
        };
        QTRY_VERIFY_WITH_TIMEOUT(caught() != 0, 20000);
        ::kill(pid_t(window.processId()), signal);
        QVERIFY(window.waitForFinished(60000));
        QCOMPARE(window.exitStatus(), QProcess::NormalExit);
        QCOMPARE(window.exitCode(), status);
        QVERIFY(Lines(window.readAllStandardError()).contains(message));
        QCOMPARE(Entries(dir.path()), QStringList());
    }

    // Two runs on one page at once: one of the two complete pages.
    void twoConcurrentRuns()
    {
        QTemporaryDir dir;
        QByteArray pageA, pageB;
        QVERIFY(WriteBytes(dir.filePath("a.htms"), LongScript(200000, "A", &pageA)));
        QVERIFY(WriteBytes(dir.filePath("b.htms"), LongScript(200000, "B", &pageB)));
        for (int round = 0; round < 3; ++round) {
            const Result result
                = RunShell(dir.path(), "\"$K\" a.htms page.html & \"$K\" b.htms page.html & wait");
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
        const QStringList tooLong(14,
            QString::fromUtf8("double.htms(5): Line longer than 268435456 characters with its "
                              "variables replaced"));
        QTest::newRow("/dev/zero as the script")
            << "/dev/zero" << qint64(1000000) << true
            << QStringList({ "Error opening scriptfile: /dev/zero",
                   "  Line 1 is longer than 268435456 bytes", "No script or output file open" })
            << QByteArray("old page");
        QTest::newRow("/dev/zero as the script, memory short")
            << "/dev/zero" << qint64(200000) << false
            << QStringList({ "Out of memory reading scriptfile: /dev/zero",
                   "No script or output file open" })
            << QByteArray("old page");
        QTest::newRow("a value doubled 40 times, past the bound")
            << "double.htms" << qint64(1500000) << true << tooLong << QByteArray("len\r\n");
        QTest::newRow("a value doubled 40 times, memory short")
            << "double.htms" << qint64(600000) << false
            << QStringList({ "double.htms(5): Out of memory" }) << QByteArray("old page");
        QTest::newRow("a field value past the bound")
            << "field.htms" << qint64(1000000) << true
            << QStringList(
                   { "field.htms(2): Error in sql statement: SELECT hex(zeroblob(150000000)) AS v",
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
                QSKIP("ulimit -v cannot be applied under AddressSanitizer, and without it memory "
                      "does not run short");
            limitKiB = 0; // the bound alone ends the case
        }
        QTemporaryDir dir;
        QCOMPARE(MakeDatabase(dir.filePath("n.db"),
                     "CREATE TABLE n(i); WITH RECURSIVE c(k) AS (SELECT 1 UNION ALL SELECT k + 1 "
                     "FROM c WHERE k < 40) INSERT INTO n SELECT k FROM c;"),
            QString());
        // $d$ is "$", so that the define line names $x$ after its references are replaced.
        QVERIFY(WriteBytes(dir.filePath("double.htms"),
            S + "opendb n.db\r\n" + S + "define $d$=$\r\n" + S + "define $x$=ab\r\n" + S
                + "foreachrec SELECT i FROM n\r\n" + S + "define $d$x$d$=$x$$x$\r\n" + S
                + "nextrec\r\nlen\r\n"));
        QVERIFY(WriteBytes(dir.filePath("field.htms"),
            S + "opendb n.db\r\n" + S + "foreachrec SELECT hex(zeroblob(150000000)) AS v\r\n$v$\r\n"
                + S + "nextrec\r\nend\r\n"));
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
            QSKIP("a folder that the program cannot write needs another user to run it, which "
                  "needs root");
        QTemporaryDir dir;
        QTemporaryDir out;
        QVERIFY(QFile::setPermissions(out.path(), QFileDevice::Permissions(0x7777)));
        const QString data = dir.filePath("data");
        QVERIFY(QDir(dir.path()).mkdir("data"));
        QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7755)));
        QCOMPARE(MakeDatabase(data + "/wal.db",
                     "PRAGMA journal_mode=WAL; CREATE TABLE T(a); INSERT INTO T VALUES (5), (6);"),
            QString());
        QVERIFY(WriteBytes(data + "/w.htms",
            S + "opendb wal.db\r\n" + S + "foreachrec SELECT a FROM T\r\n$a$\r\n" + S
                + "nextrec\r\n"));
        const QByteArray header = ReadBytes(data + "/wal.db").mid(18, 2);
        QCOMPARE(header, QByteArray("\x02\x02")); // the file is in WAL mode
        if (readOnly)
            QVERIFY(QFile::setPermissions(data, QFileDevice::Permissions(0x5555)));
        const auto before = Contents(data);
        QTemporaryDir programDir;
        const QString arguments = data + "/w.htms " + out.filePath("page.html");
        const Result result = RunShell(dir.path(),
            (readOnly ? AsNobody(Cli, programDir) : QString("exec \"$K\" ")) + arguments);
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
        QCOMPARE(sqlite3_exec(writer,
                     "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE T(a); "
                     "INSERT INTO T VALUES (5);",
                     nullptr, nullptr, nullptr),
            SQLITE_OK);
        QVERIFY(QFileInfo(path + "-wal").size() > 0); // the rows are in the -wal file only
        QVERIFY(WriteBytes(dir.filePath("w.htms"),
            S + "opendb wal.db\r\n" + S + "foreachrec SELECT a FROM T\r\n$a$\r\n" + S
                + "nextrec\r\n"));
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
        const Result result = RunShell(
            dir.path(), "exec \"$K\" \"$(printf 's\\377.htms')\" \"$(printf 'page\\376.html')\"");
        QCOMPARE(result.messages, QStringList());
        QCOMPARE(result.exitCode, 0);
        // Qt cannot name these files, so the shell looks and clears up.
        QCOMPARE(
            RunShell(dir.path(), "printf 'a page\\r\\n' | cmp -s - \"$(printf 'page\\376.html')\"")
                .exitCode,
            0);
        QCOMPARE(
            RunShell(dir.path(), "test $(ls -A | wc -l) = 3").exitCode, 0); // no other name made
        QCOMPARE(
            RunShell(dir.path(), "rm -- \"$(printf 'page\\376.html')\" \"$(printf 's\\377.htms')\"")
                .exitCode,
            0);
    }

    // A database name that no file name can hold (a NUL from the script) is refused, and never
    // opens the file named by the part before it.
    void unrepresentableDatabaseName()
    {
        QTemporaryDir dir;
        QCOMPARE(
            MakeDatabase(dir.filePath("shop.db"), "CREATE TABLE T(a); INSERT INTO T VALUES (1);"),
            QString());
        QVERIFY(WriteBytes(dir.filePath("p.htms"),
            S + "opendb shop.db" + QByteArray(1, '\0') + "x\r\n" + S
                + "foreachrec SELECT a FROM T\r\n$a$\r\n" + S + "nextrec\r\n"));
        const Result result = Run(dir.path(), { "p.htms", "page.html" });
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.messages.value(0).startsWith("p.htms(1): Database  not found: shop.db"),
            qPrintable(result.messages.join('|')));
        QVERIFY(!ReadBytes(dir.filePath("page.html")).contains("1\r\n"));
    }
};

QTEST_GUILESS_MAIN(TestSafeOutput)
#include "tst_safeoutput.moc"
