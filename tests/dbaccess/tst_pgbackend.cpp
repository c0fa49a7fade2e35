// The PostgreSQL backend against a server of the test's own: value kinds, queries nested on one
// connection, batches, what the read-only session refuses, connection failures without the
// password; and, without a server, the masking of passwords in URIs and the text forms.
#include "DbTestSupport.h"
#include "PgTestServer.h"
#include "PgValues.h"
#include "dbaccess/ConnectionUri.h"
#include "dbaccess/DBEngine.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace dbaccess;
using namespace dbtest;

namespace {

constexpr const char* fixtureSql = R"(
CREATE TABLE kinds(id int PRIMARY KEY, i2 smallint, i4 integer, i8 bigint, f4 real,
  f8 double precision, n numeric(12,4), b boolean, d date, t time, ts timestamp, tz timestamptz,
  tx text, vc varchar(10), ch char(4), by bytea, ar integer[], js jsonb, iv interval, u uuid);
INSERT INTO kinds VALUES
  (1, -32768, 2147483647, 9223372036854775807, 1.5, 0.1::float8 + 0.2::float8, 1234.5000, true, '2024-02-29',
   '13:45:07.25', '2024-02-29 13:45:07', '2024-07-01 10:00:00+00', 'Grüße <b>', 'kurz', 'ab',
   '\x00ff', '{1,2,NULL}', '{"a": [1, "x"]}', '1 day 02:03:04', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'),
  (2, 0, -7, 0, 'NaN', '-Infinity', -0.0500, false, 'infinity', '00:00:00', '2024-03-01 00:00:00',
   '2024-01-01 00:00:00+00', '', '', '', '', '{}', 'null', '0', NULL),
  (3, NULL, NULL, NULL, NULL, 1e20, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
   NULL, NULL, NULL);
CREATE TABLE customers(id int PRIMARY KEY, name text);
INSERT INTO customers VALUES (1, 'A'), (2, 'B'), (3, 'C');
CREATE TABLE orders(customer int, item text);
INSERT INTO orders VALUES (1, 'a1'), (1, 'a2'), (2, 'b1');
CREATE TABLE counter(n int);
INSERT INTO counter VALUES (1), (2);
CREATE SEQUENCE tickets;
CREATE FUNCTION bump() RETURNS int LANGUAGE sql AS 'INSERT INTO counter VALUES (99) RETURNING n';
GRANT SELECT ON ALL TABLES IN SCHEMA public TO reader;
GRANT USAGE ON SEQUENCE tickets TO reader;
GRANT INSERT, DELETE ON counter TO reader;
)";

// A TCP port that accepts connections and never answers: a server that hangs.
class SilentListener {
public:
    SilentListener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0
            || ::listen(fd, 8) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
    }
    ~SilentListener()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int port = 0;

private:
    int fd = -1;
};

// The texts of the failure of opening uri; fails the test when it opens.
QStringList OpenFailure(const QString& uri)
{
    try {
        DBEngine().OpenDatabase(uri);
    } catch (const EngineError& error) {
        return { error.Description(), error.Reason() };
    }
    return { "opened", "opened" };
}

} // namespace

class TestPgBackend : public QObject {
    Q_OBJECT
    PgTestServer server;

private slots:
    void initTestCase()
    {
        if (server.Running())
            QVERIFY2(server.Exec(fixtureSql).isEmpty(), qPrintable(server.Exec(fixtureSql)));
    }

    void uriRecognised_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("uri");
        QTest::newRow("postgresql") << "postgresql://host/db" << true;
        QTest::newRow("postgres") << "postgres:///db?host=/run/postgresql" << true;
        QTest::newRow("capitals, as libpq") << "PostgreSQL://host/db" << false;
        QTest::newRow("file") << "shop.db" << false;
        QTest::newRow("key=value") << "host=localhost dbname=x" << false;
        QTest::newRow("blank first") << " postgresql://host/db" << false;
    }
    void uriRecognised()
    {
        QFETCH(QString, path);
        QFETCH(bool, uri);
        QCOMPARE(IsConnectionUri(path), uri);
    }

    void passwordsMasked_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("secrets");
        QTest::newRow("user part")
            << "postgresql://ann:pw1@db.example/shop"
            << "postgresql://ann:***@db.example/shop" << QStringList { "pw1" };
        QTest::newRow("encoded") << "postgresql://ann:a%40b%2F@/shop?host=/run"
                                 << "postgresql://ann:***@/shop?host=/run"
                                 << QStringList { "a%40b%2F", "a@b/" };
        QTest::newRow("raw @ in the password")
            << "postgresql://ann:p@ss@host/db"
            << "postgresql://ann:***@host/db" << QStringList { "p@ss" };
        QTest::newRow("parameter")
            << "postgres://host/db?sslmode=require&password=pw2&user=ann"
            << "postgres://host/db?sslmode=require&password=***&user=ann" << QStringList { "pw2" };
        QTest::newRow("encoded parameter name")
            << "postgres:///db?pass%77ord=pw3"
            << "postgres:///db?pass%77ord=***" << QStringList { "pw3" };
        QTest::newRow("both") << "postgresql://u:x1@h/db?password=y2"
                              << "postgresql://u:***@h/db?password=***"
                              << QStringList { "x1", "y2" };
        QTest::newRow("no password")
            << "postgresql://ann@host:5433,other/db?connect_timeout=3"
            << "postgresql://ann@host:5433,other/db?connect_timeout=3" << QStringList {};
        QTest::newRow("port, not a password") << "postgresql://host:5432/db"
                                              << "postgresql://host:5432/db" << QStringList {};
        QTest::newRow("empty password") << "postgresql://ann:@host/db"
                                        << "postgresql://ann:***@host/db" << QStringList {};
        QTest::newRow("sslpassword")
            << "postgresql://ann@h/db?sslmode=require&sslpassword=k3y&sslkey=/k"
            << "postgresql://ann@h/db?sslmode=require&sslpassword=***&sslkey=/k"
            << QStringList { "k3y" };
        QTest::newRow("parameter name in capitals")
            << "postgres:///db?SslPassword=k4&PASSWORD=pw4"
            << "postgres:///db?SslPassword=***&PASSWORD=***" << QStringList { "k4", "pw4" };
        QTest::newRow("oauth client secret")
            << "postgres://h/db?oauth_client_secret=c5"
            << "postgres://h/db?oauth_client_secret=***" << QStringList { "c5" };
        QTest::newRow("raw / in the password")
            << "postgresql://bob:B0bPass/w@rd@host/db"
            << "postgresql://bob:***@host/db" << QStringList { "B0bPass/w@rd" };
        QTest::newRow("raw / and @, an @ in a parameter")
            << "postgresql://bob:B0bPass/w@rd@host/db?user=x@y&password=p6"
            << "postgresql://bob:***@host/db?user=x@y&password=***"
            << QStringList { "B0bPass/w@rd", "p6" };
        QTest::newRow("raw @ then /")
            << "postgresql://reader:s3cr3t@pw/Q@/korvane?host=/run"
            << "postgresql://reader:***@/korvane?host=/run" << QStringList { "s3cr3t@pw/Q" };
        QTest::newRow("raw / after a port-like start")
            << "postgresql://bob:5432/w@rd@/shop?host=/run"
            << "postgresql://bob:***@/shop?host=/run" << QStringList { "5432/w@rd" };
        QTest::newRow("raw ? in the password")
            << "postgresql://bob:pa?ss@host/db?password=x9"
            << "postgresql://bob:***@host/db?password=***" << QStringList { "pa?ss", "x9" };
        QTest::newRow("raw / and ?") << "postgresql://bob:a/b?c@host/db"
                                     << "postgresql://bob:***@host/db" << QStringList { "a/b?c" };
        QTest::newRow("port, an @ in a parameter")
            << "postgresql://srv:5432/db?user=bob@srv"
            << "postgresql://srv:5432/db?user=bob@srv" << QStringList {};
        QTest::newRow("ports of two hosts, an @ in a parameter")
            << "postgresql://h1:5432,h2:5433/db?user=a@b"
            << "postgresql://h1:5432,h2:5433/db?user=a@b" << QStringList {};
        QTest::newRow("IPv6 host, an @ in a parameter")
            << "postgresql://[::1]:5432/db?user=a@b"
            << "postgresql://[::1]:5432/db?user=a@b" << QStringList {};
        QTest::newRow("mysql, encoded password and a socket")
            << "mysql://reader:s3cr%25t%40pw%2FQ@localhost/korvane?socket=/tmp/s"
            << "mysql://reader:***@localhost/korvane?socket=/tmp/s"
            << QStringList { "s3cr%25t%40pw%2FQ", "s3cr%t@pw/Q" };
        QTest::newRow("mariadb, password parameter")
            << "mariadb://web@db:3306/shop?password=m8&ssl_ca=/ca.pem"
            << "mariadb://web@db:3306/shop?password=***&ssl_ca=/ca.pem" << QStringList { "m8" };
    }
    void passwordsMasked()
    {
        QFETCH(QString, uri);
        QFETCH(QString, shown);
        QFETCH(QStringList, secrets);
        QCOMPARE(RedactConnectionUri(uri), shown);
        QStringList found = UriSecrets(uri);
        found.sort();
        secrets.sort();
        QCOMPARE(found, secrets);
        QCOMPARE(
            RedactSecrets("x " + uri + " y", UriSecrets(uri)).contains("***"), !secrets.isEmpty());
    }

    // Passwords made of the characters that end a URI's parts, unencoded, in the usual forms of
    // URI: each is masked whole, and the rest of the URI is kept as written. (A "?" after a "/"
    // in a password stays ambiguous with the parameters; the rows above hold such cases.)
    void generatedPasswordsMasked()
    {
        const QString alphabet = "aZ9/@:&=%,";
        const QStringList forms { "postgresql://u:%1@h/db", "postgresql://u:%1@/db?host=/run",
            "postgresql://u:%1@h:5432,k/db?sslmode=require&user=x@y", "postgres://u:%1@h" };
        QRandomGenerator random(4711);
        for (int i = 0; i < 20000; ++i) {
            QString password;
            for (int n = 1 + int(random.bounded(12)); n > 0; --n)
                password += alphabet.at(int(random.bounded(alphabet.size())));
            const QString form = forms.at(i % forms.size());
            const QString uri = form.arg(password);
            QCOMPARE(RedactConnectionUri(uri), form.arg("***"));
            QVERIFY2(UriSecrets(uri).contains(password), qPrintable(uri));
        }
    }

    // The parameters masked are those that libpq itself keeps secret (display character "*").
    void secretParametersAsLibpq()
    {
        PQconninfoOption* options = PQconndefaults();
        QVERIFY(options);
        QStringList secret;
        for (const PQconninfoOption* option = options; option->keyword; ++option) {
            const QString keyword = QString::fromLatin1(option->keyword);
            QCOMPARE(IsSecretParameter(keyword), option->dispchar[0] == '*');
            if (option->dispchar[0] == '*')
                secret.push_back(keyword);
        }
        PQconninfoFree(options);
        QVERIFY2(secret.contains("password") && secret.contains("sslpassword"),
            qPrintable(secret.join(' ')));
    }

    // libpq reads a password with an unencoded "/" or "@" in pieces, as a port, a host or part of
    // a database name, and echoes those pieces quoted; the server quotes what it echoes too.
    void echoedPiecesMasked_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("cleaned");
        const QString slash = "postgresql://bob:B0bPass/w@rd@host/db";
        QTest::newRow("piece as port")
            << slash << "invalid integer value \"B0bPass\" for connection option \"port\""
            << "invalid integer value \"***\" for connection option \"port\"";
        QTest::newRow("pieces in a database name")
            << slash << "database \"w@rd@host/db\" does not exist"
            << "database \"***@***@host/db\" does not exist";
        QTest::newRow("piece in a host name")
            << "postgresql://ann:p@ss@host/db"
            << "could not translate host name \"ss@host\" to address: Name or service not known"
            << "could not translate host name \"***@host\" to address: Name or service not known";
        QTest::newRow("whole, unquoted") << "postgresql://ann:pa%zzss@host/db"
                                         << "invalid percent-encoded token: pa%zzss"
                                         << "invalid percent-encoded token: ***";
        QTest::newRow("unquoted piece stays") << slash << "the word rd and w stay"
                                              << "the word rd and w stay";
        QTest::newRow("other quoted tokens stay")
            << "postgresql://reader:Wrong%40Pass@/k"
            << "password authentication failed for user \"reader\""
            << "password authentication failed for user \"reader\"";
        QTest::newRow("no closing quote") << slash << "at \"B0bPass"
                                          << "at \"B0bPass";
    }
    void echoedPiecesMasked()
    {
        QFETCH(QString, uri);
        QFETCH(QString, text);
        QFETCH(QString, cleaned);
        QCOMPARE(RedactSecrets(text, UriSecrets(uri)), cleaned);
    }

    // A URI inside a text (a line that looks like a directive) is redacted up to the next blank.
    void urisInText()
    {
        QCOMPARE(RedactUrisIn(QString::fromUtf8("<!--§connect:postgresql://bob:B0bPass/w@rd@host/"
                                                "db--> postgres://h/d?password=x7 postgres")),
            QString::fromUtf8("<!--§connect:postgresql://bob:***@host/db--> "
                              "postgres://h/d?password=*** postgres"));
        QCOMPARE(RedactUrisIn("no uri here"), QString("no uri here"));
        QCOMPARE(RedactUrisIn("a mysql://u:p1@h/d and mariadb://u:p2@h/d"),
            QString("a mysql://u:***@h/d and mariadb://u:***@h/d"));
    }

    // Connection strings inside a query (dblink's), as an error message echoes the query.
    void connectionTextRedacted_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("redacted");
        QTest::newRow("key=value in a literal")
            << "SELECT dblink_exec('host=/run user=web password=pw8 dbname=shop', 'INSERT')"
            << "SELECT dblink_exec('host=/run user=web password=*** dbname=shop', 'INSERT')";
        QTest::newRow("last in the literal, blanks around =")
            << "SELECT dblink('dbname=shop PassWord = pw9', 'SELECT 1')"
            << "SELECT dblink('dbname=shop PassWord = ***', 'SELECT 1')";
        QTest::newRow("quoted value inside a literal")
            << "SELECT dblink('sslpassword=''a b'' dbname=x', 'q')"
            << "SELECT dblink('sslpassword=''***'' dbname=x', 'q')";
        QTest::newRow("URI in a literal") << "SELECT dblink('postgresql://web:pw0@h/shop', 'q')"
                                          << "SELECT dblink('postgresql://web:***@h/shop', 'q')";
        QTest::newRow("other keywords stay") << "SELECT 'passwords=1 mypassword=2' AS x"
                                             << "SELECT 'passwords=1 mypassword=2' AS x";
        QTest::newRow("blank after =, as libpq reads it") << "SELECT 'password= x'"
                                                          << "SELECT 'password= ***'";
    }
    void connectionTextRedacted()
    {
        QFETCH(QString, text);
        QFETCH(QString, redacted);
        QCOMPARE(RedactConnectionText(text), redacted);
    }

    void textForms_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("value");
        const int n = int(PgColumn::Decimal);
        QTest::newRow("numeric trailing zeros") << n << "1234.5000"
                                                << "N:1234.5";
        QTest::newRow("numeric whole") << n << "12.000"
                                       << "N:12";
        QTest::newRow("numeric no point") << n << "120"
                                          << "N:120";
        QTest::newRow("numeric negative zero") << n << "-0.00"
                                               << "N:0";
        QTest::newRow("numeric negative") << n << "-0.0500"
                                          << "N:-0.05";
        QTest::newRow("numeric long") << n << "123456789012345678901234567890.123456789"
                                      << "N:123456789012345678901234567890.123456789";
        QTest::newRow("numeric NaN") << n << "NaN"
                                     << "T:NaN";
        QTest::newRow("numeric infinity") << n << "-Infinity"
                                          << "T:-Infinity";
        const int r = int(PgColumn::Real);
        QTest::newRow("real") << r << "0.30000000000000004"
                              << "R:0.30000000000000004";
        QTest::newRow("real exponent") << r << "1e+20"
                                       << "R:1e+20";
        QTest::newRow("real NaN") << r << "NaN"
                                  << "T:NaN";
        const int i = int(PgColumn::Integer);
        QTest::newRow("bigint") << i << "-9223372036854775808"
                                << "I:-9223372036854775808";
        QTest::newRow("oid beyond bigint") << i << "99999999999999999999"
                                           << "T:99999999999999999999";
        QTest::newRow("boolean") << int(PgColumn::Boolean) << "f"
                                 << "B:false";
        QTest::newRow("date") << int(PgColumn::Date) << "2024-02-29"
                              << "D:2024-02-29 00:00:00.000";
        QTest::newRow("date BC") << int(PgColumn::Date) << "0044-03-15 BC"
                                 << "T:0044-03-15 BC";
        QTest::newRow("date beyond 9999") << int(PgColumn::Date) << "10000-01-01"
                                          << "T:10000-01-01";
        QTest::newRow("time micro") << int(PgColumn::Time) << "13:45:07.123456"
                                    << "D:1899-12-30 13:45:07.123";
        QTest::newRow("time 24:00") << int(PgColumn::Time) << "24:00:00"
                                    << "T:24:00:00";
        const int z = int(PgColumn::TimestampTz);
        QTest::newRow("tz hours") << z << "2024-07-01 12:00:00+02"
                                  << "D:2024-07-01 12:00:00.000";
        QTest::newRow("tz minutes") << z << "2024-07-01 15:30:00.5+05:30"
                                    << "D:2024-07-01 15:30:00.500";
        QTest::newRow("tz west") << z << "2024-07-01 05:00:00-05"
                                 << "D:2024-07-01 05:00:00.000";
        QTest::newRow("tz infinity") << z << "-infinity"
                                     << "T:-infinity";
        QTest::newRow("bytea") << int(PgColumn::Bytes) << "\\x00ff41"
                               << "X:00ff41";
        const QString feff(QChar(0xFEFF));
        QTest::newRow("text that begins with U+FEFF") << int(PgColumn::Text) << feff + "x"
                                                      << "T:" + feff + "x";
        QTest::newRow("numeric NaN after U+FEFF stays text") << n << feff + "NaN"
                                                             << "T:" + feff + "NaN";
    }
    void textForms()
    {
        QFETCH(int, column);
        QFETCH(QString, text);
        QFETCH(QString, value);
        const QByteArray bytes = text.toUtf8();
        QCOMPARE(
            Describe(PgValue(PgColumn(column), std::string_view(bytes.constData(), bytes.size()))),
            value);
    }

    void valuesKeepTheirKinds()
    {
        REQUIRE_PG(server);
        auto db = DBEngine().OpenDatabase(server.ReaderUri());
        QCOMPARE(ColumnNames(*db, "SELECT * FROM kinds"),
            QStringList({ "id", "i2", "i4", "i8", "f4", "f8", "n", "b", "d", "t", "ts", "tz", "tx",
                "vc", "ch", "by", "ar", "js", "iv", "u" }));
        // timestamptz in the session's zone: the server's own, Europe/Berlin
        QCOMPARE(Rows(*db, "SELECT * FROM kinds ORDER BY id"),
            QStringList(
                { QString::fromUtf8(
                      "I:1 | I:-32768 | I:2147483647 | I:9223372036854775807 | R:1.5 | "
                      "R:0.30000000000000004 | N:1234.5 | B:true | D:2024-02-29 00:00:00.000 | "
                      "D:1899-12-30 13:45:07.250 | D:2024-02-29 13:45:07.000 | "
                      "D:2024-07-01 12:00:00.000 | T:Grüße <b> | T:kurz | T:ab   | X:00ff | "
                      "T:{1,2,NULL} | T:{\"a\": [1, \"x\"]} | T:1 day 02:03:04 | "
                      "T:a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"),
                    "I:2 | I:0 | I:-7 | I:0 | T:NaN | T:-Infinity | N:-0.05 | B:false | T:infinity "
                    "| "
                    "D:1899-12-30 00:00:00.000 | D:2024-03-01 00:00:00.000 | D:2024-01-01 "
                    "01:00:00.000 | T: | T: | "
                    "T:     | X: | T:{} | T:null | T:00:00:00 | NULL",
                    "I:3 | NULL | NULL | NULL | NULL | R:1e+20 | N:0 | NULL | NULL | NULL | NULL | "
                    "NULL | NULL | NULL | "
                    "NULL | NULL | NULL | NULL | NULL | NULL" }));
        // the session's zone as the URI sets it
        auto india
            = DBEngine().OpenDatabase(server.ReaderUri() + "&options=-c%20TimeZone%3DAsia/Kolkata");
        QCOMPARE(Rows(*india, "SELECT tz FROM kinds WHERE id = 1"),
            QStringList({ "D:2024-07-01 15:30:00.000" }));
    }

    // A view shows what Fields gives: text and integers raw, every other kind as its value.
    void viewMatchesFields()
    {
        REQUIRE_PG(server);
        auto db = DBEngine().OpenDatabase(server.ReaderUri());
        auto rs = db->OpenRecordset("SELECT i4, i8, tx, vc, ch, n, b FROM kinds ORDER BY id");
        rs->MoveFirst();
        int raw = 0;
        for (; !rs->Eof(); rs->MoveNext()) {
            const std::vector<Field> fields = rs->Fields();
            for (size_t c = 0; c < fields.size(); ++c) {
                const FieldView view = rs->View(c);
                const Variant& value = fields[c].Value();
                QCOMPARE(int(view.kind), int(value.ValueKind()));
                QCOMPARE(view.ToVariant(), value);
                if (!view.value && view.kind != Variant::Kind::Null)
                    ++raw;
                if (!view.value && view.kind == Variant::Kind::Integer)
                    QCOMPARE(view.integer, value.Integer());
                if (!view.value && view.kind == Variant::Kind::Text)
                    QCOMPARE(QString::fromUtf8(view.utf8), value.Text());
            }
        }
        QVERIFY(raw > 0);
    }

    // Batches of 1000: results that end inside a batch, exactly at its end, and with none.
    void recordsCrossBatches_data()
    {
        QTest::addColumn<int>("count");
        for (const int n : { 1, 999, 1000, 1001, 2000, 2500 })
            QTest::newRow(qPrintable(QString::number(n))) << n;
    }
    void recordsCrossBatches()
    {
        REQUIRE_PG(server);
        QFETCH(int, count);
        auto db = DBEngine().OpenDatabase(server.ReaderUri());
        auto rs = db->OpenRecordset(
            QStringLiteral("SELECT g FROM generate_series(1, %1) g").arg(count));
        rs->MoveFirst();
        qint64 expected = 1;
        for (; !rs->Eof(); rs->MoveNext()) {
            QCOMPARE(rs->Fields()[0].Value().Integer(), expected);
            ++expected;
        }
        QCOMPARE(expected - 1, qint64(count));
        QVERIFY_THROWS_EXCEPTION(EngineError, rs->MoveNext());
    }

    void noRecords()
    {
        REQUIRE_PG(server);
        auto db = DBEngine().OpenDatabase(server.ReaderUri());
        auto rs = db->OpenRecordset("SELECT * FROM customers WHERE id > 99");
        QVERIFY(rs->Eof());
        QVERIFY_THROWS_EXCEPTION(EngineError, rs->MoveFirst());
        QCOMPARE(ColumnNames(*db, "SELECT name AS \"The Name\", id FROM customers"),
            QStringList({ "The Name", "id" }));
    }

    // The names compared as they are, in column order, on any record and past the last one.
    void namesAreTheColumnNames()
    {
        REQUIRE_PG(server);
        auto db = DBEngine().OpenDatabase(server.ReaderUri());
        auto rs = db->OpenRecordset("SELECT name AS \"The Name\", id FROM customers WHERE id <= 2");
        rs->MoveFirst();
        for (; !rs->Eof(); rs->MoveNext()) {
            QVERIFY(rs->NamesAre({ "The Name", "id" }));
            for (const std::vector<QString>& other : OtherNamesThanAB("The Name", "id"))
                QVERIFY(!rs->NamesAre(other));
        }
        QVERIFY(rs->NamesAre({ "The Name", "id" }));
    }

    // Inner queries run while the outer one is open on the same connection; an inner query that
    // fails, at its start or midway, leaves the outer one reading on.
    void queriesNest()
    {
        REQUIRE_PG(server);
        auto db = DBEngine().OpenDatabase(server.ReaderUri());
        auto outer = db->OpenRecordset("SELECT id, name FROM customers ORDER BY id");
        outer->MoveFirst();
        QStringList seen;
        for (; !outer->Eof(); outer->MoveNext()) {
            const qint64 id = outer->Fields()[0].Value().Integer();
            QVERIFY_THROWS_EXCEPTION(EngineError, db->OpenRecordset("SELECT FROM nowhere"));
            QVERIFY_THROWS_EXCEPTION(
                EngineError, db->OpenRecordset("SELECT 1 / (g - 1) FROM generate_series(1, 3) g"));
            {
                auto midway
                    = db->OpenRecordset("SELECT 1 / (1500 - g) FROM generate_series(1, 3000) g");
                midway->MoveFirst();
                for (int i = 1; i < 1000; ++i)
                    midway->MoveNext();
                QVERIFY_THROWS_EXCEPTION(EngineError, midway->MoveNext());
                QVERIFY(midway->Eof());
            }
            QStringList items;
            try {
                auto inner = db->OpenRecordset(
                    QStringLiteral("SELECT item FROM orders WHERE customer = %1 ORDER BY item")
                        .arg(id));
                inner->MoveFirst();
                for (; !inner->Eof(); inner->MoveNext())
                    items << inner->Fields()[0].Value().Text();
            } catch (const EngineError&) {
                items << "-";
            }
            seen << outer->Fields()[1].Value().Text() + ":" + items.join(',');
        }
        QCOMPARE(seen, QStringList({ "A:a1,a2", "B:b1", "C:-" }));
    }

    // An outer query long enough to be read ahead while inner queries run, and whose third
    // batch fails: the inner queries all read, the outer one ends after its second batch, and
    // the connection reads on.
    void readAheadBesideInnerQueries()
    {
        REQUIRE_PG(server);
        auto db = DBEngine().OpenDatabase(server.ReaderUri());
        auto outer = db->OpenRecordset("SELECT g, 1 / (2200 - g) FROM generate_series(1, 3000) g");
        outer->MoveFirst();
        qint64 read = 0;
        int inner = 0;
        try {
            for (; !outer->Eof(); outer->MoveNext()) {
                read = outer->Fields()[0].Value().Integer();
                if (read % 250 == 0) {
                    auto rs = db->OpenRecordset(
                        QStringLiteral("SELECT %1 + g FROM generate_series(1, 3) g").arg(read));
                    rs->MoveFirst();
                    QCOMPARE(rs->Fields()[0].Value().Integer(), read + 1);
                    ++inner;
                }
            }
            QFAIL("the outer query did not fail");
        } catch (const EngineError& error) {
            QVERIFY2(error.Reason().contains("division by zero"), qPrintable(error.Reason()));
        }
        QCOMPARE(read, qint64(2000));
        QCOMPARE(inner, 8);
        QVERIFY(outer->Eof());
        QCOMPARE(Rows(*db, "SELECT count(*) FROM customers"), QStringList({ "I:3" }));
    }

    void writesRefused_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("reason");
        QTest::newRow("delete") << "DELETE FROM counter"
                                << "syntax error";
        QTest::newRow("insert returning") << "INSERT INTO counter VALUES (5) RETURNING n"
                                          << "syntax error";
        QTest::newRow("writing CTE")
            << "WITH d AS (DELETE FROM counter RETURNING n) SELECT * FROM d"
            << "data-modifying";
        QTest::newRow("writing function") << "SELECT bump()"
                                          << "read-only transaction";
        QTest::newRow("sequence") << "SELECT nextval('tickets')"
                                  << "read-only transaction";
        QTest::newRow("second statement") << "SELECT 1; DELETE FROM counter"
                                          << "multiple commands";
        QTest::newRow("end of transaction") << "SELECT 1; COMMIT; DELETE FROM counter"
                                            << "multiple commands";
        QTest::newRow("read-write again")
            << "SELECT set_config('transaction_read_only', 'off', false)"
            << "read-write";
    }
    void writesRefused()
    {
        REQUIRE_PG(server);
        QFETCH(QString, sql);
        QFETCH(QString, reason);
        auto db = DBEngine().OpenDatabase(server.ReaderUri());
        QString why;
        try {
            auto rs = db->OpenRecordset(sql);
            rs->MoveFirst();
            why = "ran";
        } catch (const EngineError& error) {
            why = error.Reason();
        }
        QVERIFY2(why.contains(reason), qPrintable(why));
        // the connection reads on, and nothing was written
        QCOMPARE(Rows(*db, "SELECT count(*), sum(n) FROM counter"), QStringList({ "I:2 | I:3" }));
        db->Close();
        QCOMPARE(server.Value("SELECT count(*) || ' ' || sum(n) FROM counter"), QString("2 3"));
        QCOMPARE(
            server.Value("SELECT last_value || ' ' || is_called FROM tickets"), QString("1 false"));
    }

    void recordsetOutlivesClose()
    {
        REQUIRE_PG(server);
        auto db = DBEngine().OpenDatabase(server.ReaderUri());
        auto rs = db->OpenRecordset("SELECT g FROM generate_series(1, 1500) g");
        db->Close();
        db->Close();
        QVERIFY_THROWS_EXCEPTION(EngineError, db->OpenRecordset("SELECT 1"));
        int n = 0;
        for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext())
            ++n;
        QCOMPARE(n, 1500);
    }

    // The server ends the session midway: errors, no hang.
    void connectionLost()
    {
        REQUIRE_PG(server);
        auto db = DBEngine().OpenDatabase(server.ReaderUri() + "&application_name=doomed");
        auto rs = db->OpenRecordset("SELECT g FROM generate_series(1, 5000) g");
        rs->MoveFirst();
        QCOMPARE(server.Value("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE "
                              "application_name = 'doomed'"),
            QString("1"));
        bool failed = false;
        try {
            while (!rs->Eof())
                rs->MoveNext();
        } catch (const EngineError& error) {
            failed = true;
            QVERIFY2(!error.Description().isEmpty(), qPrintable(error.Reason()));
        }
        QVERIFY(failed);
        QVERIFY_THROWS_EXCEPTION(EngineError, db->OpenRecordset("SELECT 1"));
    }

    void wrongPassword()
    {
        REQUIRE_PG(server);
        const QString secret = "wr%40ng-Secret";
        const QStringList texts = OpenFailure(server.ReaderUri().replace(
            QUrl::toPercentEncoding(PgTestServer::ReaderPassword), secret));
        QVERIFY2(texts[1].contains("password authentication failed"), qPrintable(texts[1]));
        for (const QString& text : texts) {
            QVERIFY2(!text.contains("wr%40ng") && !text.contains("wr@ng"), qPrintable(text));
            QVERIFY(!text.contains("Secret"));
        }
    }

    // libpq's own message on a malformed URI quotes the piece it could not read.
    void malformedUriHidesPassword()
    {
        const QStringList texts = OpenFailure("postgresql://ann:ab%zzSecret@host/db");
        QVERIFY2(texts[1].contains("percent"), qPrintable(texts[1]));
        for (const QString& text : texts)
            QVERIFY2(!text.contains("Secret"), qPrintable(text));
    }

    void unreachableServer()
    {
        QTemporaryDir empty;
        const QStringList texts = OpenFailure("postgresql://ann:Secret99@/db?host=" + empty.path());
        QVERIFY2(texts[1].contains("No such file"), qPrintable(texts[1]));
        for (const QString& text : texts)
            QVERIFY(!text.contains("Secret99"));
    }

    // A server that takes the connection and never answers: a failure after the default
    // 10 seconds, not a hang.
    void silentServerTimesOut()
    {
        SilentListener listener;
        QVERIFY(listener.port > 0);
        QElapsedTimer clock;
        clock.start();
        const QStringList texts = OpenFailure(
            QStringLiteral("postgresql://ann:Secret99@127.0.0.1:%1/db").arg(listener.port));
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(texts[1].contains("timeout"), qPrintable(texts[1]));
        QVERIFY2(elapsed >= 9000 && elapsed < 60000, qPrintable(QString::number(elapsed)));
        for (const QString& text : texts)
            QVERIFY(!text.contains("Secret99"));
    }
};

QTEST_GUILESS_MAIN(TestPgBackend)
#include "tst_pgbackend.moc"
