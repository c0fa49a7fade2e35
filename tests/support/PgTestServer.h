// A PostgreSQL server of the test's own: initdb and pg_ctl in a temporary folder, listening only
// on a Unix socket there, with password logins. Run as root, the server runs as the postgres
// user (or nobody when there is none). The server binaries come from Debian's postgresql
// package (/usr/lib/postgresql/N/bin, or PG_BINDIR). Tests that need it start with
// REQUIRE_PG(server): they skip when the binaries are absent, and fail in CI.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <libpq-fe.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

class PgTestServer {
public:
    static constexpr const char* AdminUser = "korvane_admin";
    static constexpr const char* AdminPassword = "admin-Pw-4711";
    // The reader's password holds characters that a URI must percent-encode.
    static constexpr const char* Reader = "reader";
    static constexpr const char* ReaderPassword = "s3cr%t@pw/Q";
    static constexpr const char* Database = "korvane";

    PgTestServer() { Start(); }
    ~PgTestServer() { Stop(); }
    PgTestServer(const PgTestServer&) = delete;
    PgTestServer& operator=(const PgTestServer&) = delete;

    bool Running() const { return running; }
    bool BinariesMissing() const { return binDir.isEmpty(); }
    // Why the server is not running.
    const QString& Problem() const { return problem; }
    // The folder that holds the server's socket.
    QString SocketDir() const { return dir.path() + QStringLiteral("/run"); }

    // A URI for the reader, with the password in the user part.
    QString ReaderUri(const QString& password = QString::fromLatin1(ReaderPassword)) const
    {
        return QStringLiteral("postgresql://%1:%2@/%3?host=%4")
            .arg(QString::fromLatin1(Reader), Encoded(password), QString::fromLatin1(Database),
                Encoded(SocketDir()));
    }

    // Runs sql (any number of statements) as the admin on the test database, or on the
    // database given; the error text, empty on success.
    QString Exec(const QByteArray& sql, const char* database = Database) const
    {
        PgConn connection = Connect(database);
        if (PQstatus(connection.get()) != CONNECTION_OK)
            return QString::fromUtf8(PQerrorMessage(connection.get()));
        PGresult* result = PQexec(connection.get(), sql.constData());
        const ExecStatusType status = PQresultStatus(result);
        const QString error = (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
            ? QString()
            : QString::fromUtf8(PQresultErrorMessage(result));
        PQclear(result);
        return error;
    }

    // The first value of the first row of a query, run as the admin; an error marked "ERROR: ".
    QString Value(const QByteArray& sql) const
    {
        PgConn connection = Connect(Database);
        PGresult* result = PQexec(connection.get(), sql.constData());
        const QString value = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0
            ? QString::fromUtf8(PQgetvalue(result, 0, 0))
            : QStringLiteral("ERROR: ") + QString::fromUtf8(PQresultErrorMessage(result));
        PQclear(result);
        return value;
    }

    // The psql client beside the server binaries.
    QString Psql() const { return binDir + QStringLiteral("/psql"); }

private:
    struct Finish {
        void operator()(PGconn* c) const { PQfinish(c); }
    };
    using PgConn = std::unique_ptr<PGconn, Finish>;

    static QString Encoded(const QString& text)
    {
        return QString::fromLatin1(QUrl::toPercentEncoding(text));
    }

    PgConn Connect(const char* database) const
    {
        const QByteArray host = QFile::encodeName(SocketDir());
        const char* keys[] = { "host", "port", "user", "password", "dbname", nullptr };
        const char* values[]
            = { host.constData(), "5432", AdminUser, AdminPassword, database, nullptr };
        return PgConn(PQconnectdbParams(keys, values, 0));
    }

    static QString FindBinDir()
    {
        const QString fromEnv = qEnvironmentVariable("PG_BINDIR");
        if (!fromEnv.isEmpty())
            return QFile::exists(fromEnv + QStringLiteral("/initdb")) ? fromEnv : QString();
        QDir versions(QStringLiteral("/usr/lib/postgresql"));
        QStringList found = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        std::sort(found.begin(), found.end(),
            [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
        for (const QString& version : found) {
            const QString bin = versions.filePath(version + QStringLiteral("/bin"));
            if (QFile::exists(bin + QStringLiteral("/initdb"))
                && QFile::exists(bin + QStringLiteral("/pg_ctl")))
                return bin;
        }
        return QString();
    }

    // Runs a server program, as the server's user when we are root; false with problem set.
    bool RunTool(const QString& tool, const QStringList& arguments)
    {
        QProcess process;
        QStringList command { binDir + u'/' + tool };
        command += arguments;
        if (geteuid() == 0)
            command = QStringList {
                QStringLiteral("runuser"), QStringLiteral("-u"), serverUser, QStringLiteral("--")
            } + command;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setWorkingDirectory(dir.path());
        process.start(command.first(), command.mid(1));
        const bool done = process.waitForFinished(120000);
        if (done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
            return true;
        problem = tool + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAll());
        return false;
    }

    void Start()
    {
        binDir = FindBinDir();
        if (binDir.isEmpty()) {
            problem = QStringLiteral(
                "the PostgreSQL server binaries are not installed (Debian package postgresql)");
            return;
        }
        if (!dir.isValid()) {
            problem = QStringLiteral("no temporary folder");
            return;
        }
        QDir(dir.path()).mkdir(QStringLiteral("run"));
        const QByteArray passwordFile = QFile::encodeName(dir.path() + QStringLiteral("/pw"));
        QFile pw(QString::fromLocal8Bit(passwordFile));
        if (!pw.open(QIODevice::WriteOnly) || pw.write(AdminPassword) < 0) {
            problem = QStringLiteral("cannot write the password file");
            return;
        }
        pw.close();
        if (geteuid() == 0) {
            // The server refuses to run as root: the folder goes to its own user.
            serverUser
                = getpwnam("postgres") ? QStringLiteral("postgres") : QStringLiteral("nobody");
            const passwd* user = getpwnam(serverUser.toLatin1().constData());
            const QByteArray path = QFile::encodeName(dir.path());
            if (!user || chmod(path.constData(), 0700) != 0
                || chown(path.constData(), user->pw_uid, user->pw_gid) != 0
                || chown(QFile::encodeName(SocketDir()).constData(), user->pw_uid, user->pw_gid)
                    != 0
                || chown(passwordFile.constData(), user->pw_uid, user->pw_gid) != 0) {
                problem = QStringLiteral("cannot hand the folder to the user ") + serverUser;
                return;
            }
        }
        const QString data = dir.path() + QStringLiteral("/data");
        if (!RunTool(QStringLiteral("initdb"),
                { QStringLiteral("-D"), data, QStringLiteral("-U"), QString::fromLatin1(AdminUser),
                    QStringLiteral("--pwfile=") + QString::fromLocal8Bit(passwordFile),
                    QStringLiteral("--auth=scram-sha-256"), QStringLiteral("-E"),
                    QStringLiteral("UTF8"), QStringLiteral("--locale=C"),
                    QStringLiteral("--no-sync") }))
            return;
        const QString options = QStringLiteral("-k %1 -c listen_addresses= -p 5432 -c fsync=off -c "
                                               "full_page_writes=off -c TimeZone=Europe/Berlin")
                                    .arg(SocketDir());
        if (!RunTool(QStringLiteral("pg_ctl"),
                { QStringLiteral("-D"), data, QStringLiteral("-w"), QStringLiteral("-t"),
                    QStringLiteral("120"), QStringLiteral("-l"),
                    dir.path() + QStringLiteral("/server.log"), QStringLiteral("-o"), options,
                    QStringLiteral("start") }))
            return;
        started = true;
        QString error = Exec(QByteArray("CREATE DATABASE ") + Database, "postgres");
        if (error.isEmpty())
            error = Exec(
                QByteArray("CREATE ROLE ") + Reader + " LOGIN PASSWORD '" + ReaderPassword + "'",
                "postgres");
        if (!error.isEmpty()) {
            problem = QStringLiteral("setup failed: ") + error;
            return;
        }
        running = true;
    }

    void Stop()
    {
        if (started)
            RunTool(QStringLiteral("pg_ctl"),
                { QStringLiteral("-D"), dir.path() + QStringLiteral("/data"), QStringLiteral("-m"),
                    QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop") });
    }

    QTemporaryDir dir { QDir::tempPath() + QStringLiteral("/korvane-pg-XXXXXX") };
    QString binDir;
    QString serverUser;
    QString problem;
    bool started = false;
    bool running = false;
};

// Skips the test when the server cannot run here, or fails it under CI, where it must.
#define REQUIRE_PG(server)                                                                         \
    do {                                                                                           \
        if (!(server).Running()) {                                                                 \
            if (qEnvironmentVariable("CI") == "true" || !(server).BinariesMissing())               \
                QFAIL(qPrintable(                                                                  \
                    "the PostgreSQL test server did not start: " + (server).Problem()));           \
            QSKIP(qPrintable("no PostgreSQL test server: " + (server).Problem()));                 \
        }                                                                                          \
    } while (false)
