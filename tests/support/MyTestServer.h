// A MariaDB server of the test's own: mariadb-install-db and mariadbd in a temporary folder,
// listening only on a Unix socket there. Run as root, the server runs as the mysql user (or
// nobody when there is none). The binaries come from Debian's mariadb-server package. Tests that
// need it start with REQUIRE_MY(server): they skip when the binaries are absent, and fail in CI.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <mysql.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Start runs in the constructor: it builds the data directory, launches the server, polls until a
// root login works, then creates the test database and a read-only account. It throws nothing
// itself; a failed step records a text in problem and returns, leaving running false, so callers
// look at Running before using the rest. Exec and Value each open a root connection of their own
// through Connect and close it again, so no session state carries over between calls. Connect
// depends on the started flag, which flips once the database exists. The destructor shuts the
// server down before the folder is removed.
class MyTestServer {
public:
    // The reader's password holds characters that a URI must percent-encode.
    static constexpr const char* Reader = "reader";
    static constexpr const char* ReaderPassword = "s3cr%t@pw/Q";
    // Goes unquoted into the setup SQL and unencoded into the URI, so it has to stay a plain
    // identifier.
    static constexpr const char* Database = "korvane";

    MyTestServer() { Start(); }
    ~MyTestServer() { Stop(); }
    MyTestServer(const MyTestServer&) = delete;
    MyTestServer& operator=(const MyTestServer&) = delete;

    bool Running() const { return running; }
    // Lets REQUIRE_MY tell a machine without MariaDB, where a skip is allowed, from a server that
    // is installed but failed, which fails the test even outside CI.
    bool BinariesMissing() const { return missing; }
    const QString& Problem() const { return problem; }
    // Linux limits a Unix socket path to about 107 bytes, so a very long temporary path would keep
    // the server from binding here.
    QString Socket() const { return dir.path() + QStringLiteral("/run/mysqld.sock"); }

    // A URI for the reader, with the password in the user part.
    QString ReaderUri(const QString& password = QString::fromLatin1(ReaderPassword),
        const char* scheme = "mysql") const
    {
        // The arg overload taking all the values replaces the markers in one pass. Chained arg
        // calls would rescan inserted text and could take an encoded "%25" or "%2F" from the
        // password for a place marker.
        return QStringLiteral("%1://%2:%3@localhost/%4?socket=%5")
            .arg(QLatin1String(scheme), QString::fromLatin1(Reader), Encoded(password),
                QString::fromLatin1(Database), Encoded(Socket()));
    }

    // Runs sql (statements separated by ";") as the server's root on the test database; the
    // error text, empty on success.
    QString Exec(const QByteArray& sql) const
    {
        MYSQL* mysql = Connect(true);
        if (!mysql)
            return QStringLiteral("cannot connect");
        QString error;
        if (mysql_real_query(mysql, sql.constData(), static_cast<unsigned long>(sql.size())) != 0)
            error = QString::fromUtf8(mysql_error(mysql));
        // With several statements, mysql_real_query reports only the first one's failure; later
        // errors surface through mysql_next_result. It returns 0 when another result follows, -1
        // at the end and a positive number on an error, so three good statements give 0, 0, -1.
        // Each result set is fetched and freed before moving on; a statement without one yields
        // null here.
        while (error.isEmpty()) {
            if (MYSQL_RES* result = mysql_store_result(mysql))
                mysql_free_result(result);
            const int next = mysql_next_result(mysql);
            if (next > 0)
                error = QString::fromUtf8(mysql_error(mysql));
            if (next != 0)
                break;
        }
        mysql_close(mysql);
        return error;
    }

    // The first value of the first row of a query, run as root; "ERROR: ..." when it fails.
    QString Value(const QByteArray& sql) const
    {
        MYSQL* mysql = Connect(false);
        if (!mysql)
            return QStringLiteral("ERROR: cannot connect");
        // Stays as it is when the query succeeds but returns no row, so an empty result also reads
        // as "ERROR: ", with nothing after it.
        QString value = QStringLiteral("ERROR: ");
        if (mysql_real_query(mysql, sql.constData(), static_cast<unsigned long>(sql.size())) != 0) {
            value += QString::fromUtf8(mysql_error(mysql));
        } else if (MYSQL_RES* result = mysql_store_result(mysql)) {
            // SQL NULL arrives as a null pointer and becomes a null QString, while empty text
            // becomes an empty one that is not null; isEmpty is true for both.
            if (MYSQL_ROW row = mysql_fetch_row(result))
                value = row[0] ? QString::fromUtf8(row[0]) : QString();
            mysql_free_result(result);
        }
        mysql_close(mysql);
        return value;
    }

private:
    static QString Encoded(const QString& text)
    {
        return QString::fromLatin1(QUrl::toPercentEncoding(text));
    }

    MYSQL* Connect(bool multi) const
    {
        MYSQL* mysql = mysql_init(nullptr);
        const QByteArray socket = QFile::encodeName(Socket());
        mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        // Until started is set the database may not exist yet, and naming it would make the login
        // fail, so the startup probe and the setup SQL connect without one. Root has no password,
        // as the install options below arrange.
        if (!mysql_real_connect(mysql, "localhost", "root", nullptr, started ? Database : nullptr,
                0, socket.constData(), multi ? CLIENT_MULTI_STATEMENTS : 0)) {
            // A handle from mysql_init has to be closed even when connecting failed; its error
            // text goes with it, so callers learn only that there is no connection.
            mysql_close(mysql);
            return nullptr;
        }
        return mysql;
    }

    QStringList AsServerUser(QStringList command) const
    {
        // As root, { mariadbd, --no-defaults } becomes { runuser, -u, mysql, --, mariadbd,
        // --no-defaults }; the "--" keeps runuser from reading the server's options as its own.
        // serverUser must be set before this is called.
        if (geteuid() == 0)
            command = QStringList {
                QStringLiteral("runuser"), QStringLiteral("-u"), serverUser, QStringLiteral("--")
            } + command;
        return command;
    }

    void Start()
    {
        const QString install = QStringLiteral("/usr/bin/mariadb-install-db");
        const QString daemon = QStringLiteral("/usr/sbin/mariadbd");
        if (!QFile::exists(install) || !QFile::exists(daemon)) {
            missing = true;
            problem = QStringLiteral(
                "the MariaDB server binaries are not installed (Debian package mariadb-server)");
            return;
        }
        if (!dir.isValid() || !QDir(dir.path()).mkdir(QStringLiteral("run"))) {
            problem = QStringLiteral("no temporary folder");
            return;
        }
        if (geteuid() == 0) {
            // The server refuses to run as root: the folder goes to its own user.
            serverUser = getpwnam("mysql") ? QStringLiteral("mysql") : QStringLiteral("nobody");
            // getpwnam may reuse a static buffer, so the entry is looked up again and used before
            // any further call. The run folder already exists and was made by root, so it needs
            // its own chown.
            const passwd* user = getpwnam(serverUser.toLatin1().constData());
            const QByteArray path = QFile::encodeName(dir.path());
            const QByteArray run = QFile::encodeName(dir.path() + QStringLiteral("/run"));
            if (!user || chmod(path.constData(), 0700) != 0
                || chown(path.constData(), user->pw_uid, user->pw_gid) != 0
                || chown(run.constData(), user->pw_uid, user->pw_gid) != 0) {
                problem = QStringLiteral("cannot hand the folder to the user ") + serverUser;
                return;
            }
        }
        const QString data = dir.path() + QStringLiteral("/data");
        QProcess setup;
        setup.setProcessChannelMode(QProcess::MergedChannels);
        setup.setWorkingDirectory(dir.path());
        // The MariaDB programs accept --no-defaults only as the first option; it keeps the
        // machine's own configuration files out of the test.
        const QStringList installCommand = AsServerUser(
            { install, QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + data,
                QStringLiteral("--auth-root-authentication-method=normal"),
                QStringLiteral("--skip-test-db") });
        setup.start(installCommand.first(), installCommand.mid(1));
        if (!setup.waitForFinished(120000) || setup.exitStatus() != QProcess::NormalExit
            || setup.exitCode() != 0) {
            problem = QStringLiteral("mariadb-install-db failed: ")
                + QString::fromLocal8Bit(setup.readAll());
            return;
        }
        const QStringList serverCommand = AsServerUser(
            { daemon, QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + data,
                QStringLiteral("--socket=") + Socket(), QStringLiteral("--skip-networking"),
                QStringLiteral("--pid-file=") + dir.path() + QStringLiteral("/run/mysqld.pid"),
                QStringLiteral("--log-error=") + dir.path() + QStringLiteral("/server.log"),
                QStringLiteral("--innodb-buffer-pool-size=64M"),
                QStringLiteral("--innodb-flush-log-at-trx-commit=0"),
                QStringLiteral("--default-time-zone=+00:00") });
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.setWorkingDirectory(dir.path());
        server.start(serverCommand.first(), serverCommand.mid(1));
        // This confirms only that the process was launched; the server accepts connections some
        // time later, hence the polling below.
        if (!server.waitForStarted(30000)) {
            problem = QStringLiteral("mariadbd did not start");
            return;
        }
        QElapsedTimer waited;
        waited.start();
        MYSQL* probe = nullptr;
        while (!(probe = Connect(false)) && waited.elapsed() < 120000
            && server.state() == QProcess::Running)
            QThread::msleep(100);
        if (!probe) {
            problem
                = QStringLiteral("mariadbd does not answer: ") + QString::fromLocal8Bit(ReadLog());
            return;
        }
        mysql_close(probe);
        // The password is placed in the SQL literal unescaped, so the constant must hold no quote
        // or backslash. The reader gets SELECT alone; tests change data through Exec.
        const QString error = Exec(QByteArray("CREATE DATABASE ") + Database
            + " CHARACTER SET utf8mb4; CREATE USER " + Reader + "@localhost IDENTIFIED BY '"
            + ReaderPassword + "'; GRANT SELECT ON " + Database + ".* TO " + Reader + "@localhost");
        if (!error.isEmpty()) {
            problem = QStringLiteral("setup failed: ") + error;
            return;
        }
        // Set only now because from here on Connect selects the test database.
        started = true;
        running = true;
    }

    QByteArray ReadLog() const
    {
        QFile log(dir.path() + QStringLiteral("/server.log"));
        // Only the last 2000 bytes, where the reason for a failed start is likeliest, to keep the
        // message short.
        return log.open(QIODevice::ReadOnly) ? log.readAll().right(2000) : QByteArray();
    }

    void Stop()
    {
        // Covers the early returns in Start that come before the launch.
        if (server.state() == QProcess::NotRunning)
            return;
        // An orderly SHUTDOWN is tried first; if it cannot be sent or takes over a minute, the
        // process is killed.
        if (MYSQL* mysql = Connect(false)) {
            mysql_real_query(mysql, "SHUTDOWN", 8);
            mysql_close(mysql);
        }
        if (!server.waitForFinished(60000)) {
            server.kill();
            server.waitForFinished();
        }
    }

    // Declared before server, so it is destroyed after it: the folder goes only once the QProcess
    // is gone.
    QTemporaryDir dir { QDir::tempPath() + QStringLiteral("/korvane-my-XXXXXX") };
    QProcess server;
    QString serverUser;
    QString problem;
    bool missing = false;
    bool started = false;
    bool running = false;
};

// Skips the test when the server cannot run here, or fails it under CI, where it must.
#define REQUIRE_MY(server)                                                                         \
    do {                                                                                           \
        if (!(server).Running()) {                                                                 \
            if (qEnvironmentVariable("CI") == "true" || !(server).BinariesMissing())               \
                QFAIL(qPrintable("the MariaDB test server did not start: " + (server).Problem())); \
            QSKIP(qPrintable("no MariaDB test server: " + (server).Problem()));                    \
        }                                                                                          \
    } while (false)
