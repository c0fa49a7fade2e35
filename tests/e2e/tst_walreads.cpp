// WAL databases through korvane-cli: a writer that commits and checkpoints during a query, what
// a run leaves in the database's folder (with and without a -wal or -shm, in a folder the run
// may not write, on a read-only medium), and --watch seeing commits that are only in the -wal.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "ProgramRun.h"
#include "TestDatabase.h"
#include "TestFiles.h"

#include <sqlite3.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Cli = QStringLiteral(KORVANE_CLI);
const QByteArray S = "<!--\xC2\xA7"; // the start of every marker in a UTF-8 script

// A read-write connection of the test's own, the other program at the database.
class Writer {
public:
    explicit Writer(const QString& path)
    {
        if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
            QTest::qFail("cannot open the database for writing", __FILE__, __LINE__);
        sqlite3_busy_timeout(db, 10000);
    }
    ~Writer() { Close(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Runs sql; the error text, or empty on success.
    QString Exec(const char* sql)
    {
        char* message = nullptr;
        QString error;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK)
            error = QString::fromUtf8(message ? message : "error");
        sqlite3_free(message);
        return error;
    }
    void Close()
    {
        sqlite3_close(db);
        db = nullptr;
    }

private:
    sqlite3* db = nullptr;
};

// The entries of a folder, hidden ones too, with their bytes; a -shm file only by its name,
// since every reader may rebuild that index of the -wal.
QMap<QString, QByteArray> Contents(const QString& folder)
{
    QMap<QString, QByteArray> contents;
    for (const QFileInfo& info : QDir(folder).entryInfoList(
             QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        contents[info.fileName()] = !info.isFile() ? QByteArray("<not a file>")
            : info.fileName().endsWith("-shm")     ? QByteArray("<index>")
                                                   : ReadBytes(info.filePath());
    return contents;
}

ProgramRun RunShell(const QString& folder, const QString& command)
{
    ProgramOptions options;
    options.env = QStringList { "K=" + Cli };
    options.timeoutMs = 120000;
    return RunProgram("/bin/sh", { "-c", command }, folder, options);
}

// The states a database's folder is found in, all holding the numbers 1 to 4: two of them
// in the database file itself and two in commits that only the -wal holds where there is one.
enum class Leftover { WalClosed, WalOnly, WalAndShm, RollbackJournal };

// Makes x.db in folder as the state says; false when that fails.
bool MakeFixture(const QString& folder, Leftover state)
{
    if (state == Leftover::RollbackJournal)
        return MakeDatabase(
            folder + "/x.db", "CREATE TABLE t(n); INSERT INTO t VALUES (1), (2), (3), (4);")
            .isEmpty();
    QTemporaryDir work;
    const QString source = work.filePath("x.db");
    Writer writer(source);
    if (!writer
             .Exec("PRAGMA journal_mode=WAL; CREATE TABLE t(n); INSERT INTO t VALUES (1), (2);"
                   "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA wal_autocheckpoint=0;"
                   "INSERT INTO t VALUES (3); INSERT INTO t VALUES (4);")
             .isEmpty())
        return false;
    if (state == Leftover::WalClosed)
        writer.Close(); // the last connection checkpoints and removes its -wal and -shm
    bool copied = QFile::copy(source, folder + "/x.db");
    // A copy taken while the writer has the database open, or what a crash leaves.
    if (state == Leftover::WalOnly || state == Leftover::WalAndShm)
        copied = copied && QFile::copy(source + "-wal", folder + "/x.db-wal");
    if (state == Leftover::WalAndShm)
        copied = copied && QFile::copy(source + "-shm", folder + "/x.db-shm");
    return copied && (state == Leftover::WalClosed || QFileInfo(source + "-wal").size() > 0);
}

// Unmounts a file system mounted for a test when it ends.
struct Mounted {
    QByteArray path;
    ~Mounted()
    {
        if (!path.isEmpty())
            ::umount(path.constData());
    }
};

} // namespace

class TestWalReads : public QObject {
    Q_OBJECT
private slots:
    // A writer that commits new generations of every row and checkpoints them while a long
    // query is read: the page holds one committed version, every row of one generation.
    void writerDuringALongQuery()
    {
        constexpr int Rows = 200000;
        QTemporaryDir dir;
        const QString db = dir.filePath("g.db");
        QVERIFY(MakeDatabase(db,
            "PRAGMA journal_mode=WAL; CREATE TABLE g(id INTEGER PRIMARY KEY, gen INTEGER);"
            "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 200000) "
            "INSERT INTO g SELECT i, 0 FROM c;")
                    .isEmpty());
        QVERIFY(!QFile::exists(db + "-wal"));
        QVERIFY(WriteBytes(dir.filePath("s.htms"),
            S + "opendb g.db-->\n" + S + "foreachrec SELECT id, gen FROM g-->\n$id$ $gen$\n" + S
                + "nextrec-->\n"));
        // The page goes into a pipe that is read only once the writer is done, so the query is
        // held in the middle while the writer works.
        const QString fifo = dir.filePath("page.fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const int pipe
            = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(pipe >= 0);
        const auto closePipe = qScopeGuard([pipe] { ::close(pipe); });

        QProcess process;
        process.setWorkingDirectory(dir.path());
        process.start(Cli, { "s.htms", "page.fifo" });
        QVERIFY(process.waitForStarted());
        QByteArray page;
        // What has come within ms: 1 bytes, 0 the end of the page, -1 nothing yet.
        auto readSome = [&](int ms) {
            pollfd ready { pipe, POLLIN, 0 };
            if (::poll(&ready, 1, ms) <= 0)
                return -1;
            char chunk[65536];
            const ssize_t got = ::read(pipe, chunk, sizeof chunk);
            if (got > 0)
                page.append(chunk, got);
            // Before the run opens the pipe, poll sees no writer either: that is no end.
            return got > 0 ? 1 : got == 0 && !page.isEmpty() ? 0 : -1;
        };
        QElapsedTimer timer;
        timer.start();
        while (page.isEmpty() && timer.elapsed() < 60000) {
            if (readSome(100) < 0)
                QTest::qWait(1); // a closed pipe without a writer polls as ready at once
        }
        QVERIFY2(!page.isEmpty(), "the run wrote no part of its page");

        Writer writer(db);
        for (int generation = 1; generation <= 5; ++generation) {
            QCOMPARE(writer.Exec("UPDATE g SET gen = gen + 1"), QString());
            QCOMPARE(writer.Exec("PRAGMA wal_checkpoint(PASSIVE)"), QString());
        }
        timer.restart();
        while (timer.elapsed() < 120000 && readSome(100) != 0) { }
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.readAllStandardError(), QByteArray());
        QCOMPARE(process.exitCode(), 0);

        const QList<QByteArray> lines = page.split('\n');
        QCOMPARE(lines.size(), Rows + 1); // the last line end leaves one empty piece
        QMap<QByteArray, int> generations;
        int inOrder = 0;
        for (int i = 0; i < Rows; ++i) {
            const QList<QByteArray> fields = lines.at(i).split(' ');
            inOrder += fields.size() == 2 && fields.at(0).toInt() == i + 1;
            ++generations[fields.value(1)];
        }
        QCOMPARE(inOrder, Rows);
        QVERIFY2(generations.size() == 1,
            qPrintable(QStringLiteral("%1 generations on one page, from %2 to %3")
                           .arg(generations.size())
                           .arg(QString::fromLatin1(generations.firstKey()),
                               QString::fromLatin1(generations.lastKey()))));
        // The run made the -wal and -shm, but the writer uses them now: they stay until its
        // last close checkpoints and removes them.
        QVERIFY(QFile::exists(db + "-wal") && QFile::exists(db + "-shm"));
        writer.Close();
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden),
            QStringList({ "g.db", "page.fifo", "s.htms" }));
    }

    // A writer that has the database open, with commits in its -wal alone: the run reads them
    // and leaves the writer's files, which the writer goes on using and removes when it closes.
    void writerHoldsTheDatabase()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("h.db");
        QVERIFY(MakeDatabase(
            db, "PRAGMA journal_mode=WAL; CREATE TABLE t(n); INSERT INTO t VALUES (1);")
                    .isEmpty());
        QVERIFY(WriteBytes(dir.filePath("s.htms"),
            S + "opendb h.db-->\n" + S + "foreachrec SELECT count(*) AS c FROM t-->\n$c$\n" + S
                + "nextrec-->\n"));
        Writer writer(db);
        QCOMPARE(writer.Exec("PRAGMA wal_autocheckpoint=0; INSERT INTO t VALUES (2);"), QString());
        const QByteArray wal = ReadBytes(db + "-wal");
        QVERIFY(!wal.isEmpty());
        const ProgramRun run = RunShell(dir.path(), "exec \"$K\" s.htms out.html");
        QCOMPARE(run.lines, QStringList());
        QCOMPARE(ReadBytes(dir.filePath("out.html")), QByteArray("2\n"));
        QCOMPARE(ReadBytes(db + "-wal"), wal);
        QVERIFY(QFile::exists(db + "-shm"));
        QCOMPARE(writer.Exec("INSERT INTO t VALUES (3);"), QString());
        writer.Close();
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
            QStringList({ "h.db", "out.html", "s.htms" }));
        QCOMPARE(RunShell(dir.path(), "exec \"$K\" s.htms out.html").lines, QStringList());
        QCOMPARE(ReadBytes(dir.filePath("out.html")), QByteArray("3\n"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
            QStringList({ "h.db", "out.html", "s.htms" }));
    }

    // A run ended by a signal in the middle of a query removes the -wal and -shm that it made,
    // as a run that ends does.
    void signalInTheMiddleOfAQuery_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("others"); // further WAL databases read before, still open
        QTest::newRow("SIGINT") << int(SIGINT) << 0;
        QTest::newRow("SIGTERM") << int(SIGTERM) << 0;
        QTest::newRow("SIGHUP") << int(SIGHUP) << 0;
        QTest::newRow("SIGTERM, 40 databases open") << int(SIGTERM) << 40;
    }

    void signalInTheMiddleOfAQuery()
    {
        QFETCH(int, signal);
        QFETCH(int, others);
        QTemporaryDir dir;
        QByteArray script;
        for (int i = 0; i < others; ++i) {
            const QByteArray name = "o" + QByteArray::number(i);
            QVERIFY(MakeDatabase(dir.filePath(name + ".db"),
                "PRAGMA journal_mode=WAL; CREATE TABLE t(a); INSERT INTO t VALUES (1);")
                        .isEmpty());
            script += S + "opendb " + name + ".db as " + name + "-->\n" + S
                + "foreachrec SELECT a FROM t in " + name + "-->\n$a$\n" + S + "nextrec-->\n";
        }
        const QString db = dir.filePath("g.db");
        QVERIFY(MakeDatabase(db,
            "PRAGMA journal_mode=WAL; CREATE TABLE g(id INTEGER PRIMARY KEY);"
            "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 100000) "
            "INSERT INTO g SELECT i FROM c;")
                    .isEmpty());
        QVERIFY(WriteBytes(dir.filePath("s.htms"),
            S + "opendb g.db-->\n" + script + S + "foreachrec SELECT id FROM g-->\n$id$\n" + S
                + "nextrec-->\n"));
        const QString fifo = dir.filePath("page.fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QStringList before
            = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        const int pipe
            = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(pipe >= 0);
        const auto closePipe = qScopeGuard([pipe] { ::close(pipe); });
        QProcess process;
        process.setWorkingDirectory(dir.path());
        process.start(Cli, { "s.htms", "page.fifo" });
        QVERIFY(process.waitForStarted());
        // The page is not read: the run waits in the middle of its query, with the files made.
        QElapsedTimer timer;
        timer.start();
        while (
            !(QFile::exists(db + "-wal") && QFile::exists(db + "-shm")) && timer.elapsed() < 60000)
            QTest::qWait(10);
        QVERIFY(QFile::exists(db + "-wal") && QFile::exists(db + "-shm"));
        ::kill(static_cast<pid_t>(process.processId()), signal);
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 128 + signal);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), before);
    }

    // What a run leaves in the database's folder: everything as it was, and the commits that
    // only a -wal holds are read. A -shm for a -wal that has none cannot be made where the
    // run may not write the folder, and not be removed where it may not write the database
    // file: that is said, and the folder is left.
    void folderLeftAsItWas_data()
    {
        QTest::addColumn<Leftover>("state");
        QTest::addColumn<QString>("place");
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<bool>("fails");
        const QByteArray all = "4 10\n";
        for (const QString place :
            { "own folder", "read-only database", "read-only folder", "read-only medium" }) {
            const QByteArray p = place.toLatin1();
            QTest::newRow(p + ": WAL database closed, no -wal")
                << Leftover::WalClosed << place << all << false;
            QTest::newRow(p + ": -wal without -shm")
                << Leftover::WalOnly << place << all << (place != "own folder");
            QTest::newRow(p + ": -wal and -shm after a crash")
                << Leftover::WalAndShm << place << all << false;
            QTest::newRow(p + ": rollback journal")
                << Leftover::RollbackJournal << place << all << false;
        }
    }

    void folderLeftAsItWas()
    {
        QFETCH(Leftover, state);
        QFETCH(QString, place);
        QFETCH(QByteArray, page);
        QFETCH(bool, fails);
        QTemporaryDir dir;
        const QString data = dir.filePath("data");
        QVERIFY(QDir(dir.path()).mkdir("data"));
        Mounted medium;
        if (place == "read-only medium") {
            if (::geteuid() != 0
                || ::mount("tmpfs", QFile::encodeName(data).constData(), "tmpfs", 0, "size=1m")
                    != 0) {
                if (qEnvironmentVariable("CI") == "true" && ::geteuid() == 0)
                    QFAIL("root cannot mount a tmpfs");
                QSKIP("a read-only file system cannot be mounted here (needs root)");
            }
            medium.path = QFile::encodeName(data);
        }
        QVERIFY(MakeFixture(data, state));
        QVERIFY(WriteBytes(dir.filePath("s.htms"),
            S + "opendb data/x.db-->\n" + S
                + "foreachrec SELECT count(*) AS c, sum(n) AS s FROM t-->\n$c$ $s$\n" + S
                + "nextrec-->\n"));
        QString program = "exec \"$K\" ";
        QTemporaryDir programDir;
        if (place == "read-only medium") {
            QCOMPARE(
                ::mount("tmpfs", medium.path.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr),
                0);
        } else if (place != "own folder") {
            for (const QString& name : QDir(data).entryList(QDir::Files))
                QVERIFY(QFile::setPermissions(data + "/" + name, QFileDevice::Permissions(0x4444)));
            QVERIFY(QFile::setPermissions(
                data, QFileDevice::Permissions(place == "read-only folder" ? 0x5555 : 0x7777)));
            // root may write any file: nobody runs it then, and writes the page beside the script.
            if (::geteuid() == 0) {
                QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777)));
                program = AsNobody(Cli, programDir);
                QVERIFY(!program.isEmpty());
            }
        }
        const QMap<QString, QByteArray> before = Contents(data);
        const ProgramRun run = RunShell(dir.path(), program + "s.htms out.html");
        const QMap<QString, QByteArray> after = Contents(data);
        QFile::setPermissions(data, QFileDevice::Permissions(0x7755));
        QCOMPARE(after.keys(), before.keys());
        QVERIFY(after == before);
        if (fails) {
            QCOMPARE(run.exitCode, 1);
            QCOMPARE(run.lines.mid(0, 2),
                QStringList({ "s.htms(1): Error opening database: data/x.db",
                    "  The -wal file beside the database has no -shm file, which this run may not "
                    "make and remove again" }));
        } else {
            QCOMPARE(run.lines, QStringList());
            QCOMPARE(run.exitCode, 0);
            QCOMPARE(ReadBytes(dir.filePath("out.html")), page);
        }
    }

    // --watch runs again after a commit to a WAL database that no checkpoint has brought into
    // the database file: when its -wal appears, and when it grows.
    void watchSeesCommitsInTheWal()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("w.db");
        QVERIFY(MakeDatabase(
            db, "PRAGMA journal_mode=WAL; CREATE TABLE t(n); INSERT INTO t VALUES (1);")
                    .isEmpty());
        QVERIFY(WriteBytes(dir.filePath("s.htms"),
            S + "opendb w.db-->\n" + S + "foreachrec SELECT count(*) AS c FROM t-->\n$c$\n" + S
                + "nextrec-->\n"));
        const QByteArray file = ReadBytes(db);
        QProcess process;
        process.setWorkingDirectory(dir.path());
        process.start(Cli, { "--watch", "s.htms", "out.html" });
        QVERIFY(process.waitForStarted());
        const auto stop = qScopeGuard([&process] {
            ::kill(static_cast<pid_t>(process.processId()), SIGINT);
            process.waitForFinished(10000);
        });
        QByteArray seen;
        auto waitFor = [&](const QByteArray& text) {
            QElapsedTimer timer;
            timer.start();
            while (!seen.contains(text) && timer.elapsed() < 30000
                && process.state() == QProcess::Running) {
                process.waitForReadyRead(100);
                seen += process.readAllStandardError();
            }
            return seen.contains(text);
        };
        QVERIFY2(waitFor("run 1:"), seen.constData());
        QCOMPARE(ReadBytes(dir.filePath("out.html")), QByteArray("1\n"));
        QVERIFY(!QFile::exists(db + "-wal"));

        Writer writer(db);
        QCOMPARE(writer.Exec("PRAGMA wal_autocheckpoint=0; INSERT INTO t VALUES (2);"), QString());
        QVERIFY2(waitFor("run 2:"), seen.constData());
        QCOMPARE(ReadBytes(dir.filePath("out.html")), QByteArray("2\n"));
        QCOMPARE(writer.Exec("INSERT INTO t VALUES (3);"), QString());
        QVERIFY2(waitFor("run 3:"), seen.constData());
        QCOMPARE(ReadBytes(dir.filePath("out.html")), QByteArray("3\n"));
        // The commits are in the -wal alone.
        QCOMPARE(ReadBytes(db), file);
        QVERIFY(seen.contains("run 3: 0 messages"));
    }
};

QTEST_GUILESS_MAIN(TestWalReads)
#include "tst_walreads.moc"
