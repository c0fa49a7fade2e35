// korvane-cli keeps what it is given: a text value or column name that begins with U+FEFF, a
// UTF-8 script with a damaged byte (read as UTF-8, with one message), and $outputfile$ as the
// caller wrote it.
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "ProgramRun.h"
#include "TestDatabase.h"
#include "TestFiles.h"

namespace {

const QString Cli = QStringLiteral(KORVANE_CLI);
const QByteArray S = "<!--\xC2\xA7"; // the start of every marker in a UTF-8 script
const QByteArray Bom = "\xEF\xBB\xBF"; // U+FEFF in UTF-8

ProgramRun Run(const QString& folder, const QStringList& args, const QStringList& env = {})
{
    ProgramOptions options;
    options.env = QStringList { "SOURCE_DATE_EPOCH" } + env;
    options.timeoutMs = 60000;
    return RunProgram(Cli, args, folder, options);
}

} // namespace

class TestFaithful : public QObject {
    Q_OBJECT
private slots:
    // A value made by the query and a column named with a leading U+FEFF keep it, in the page,
    // in a define and in an if; the same value without it is another value.
    void leadingFeff_data()
    {
        QTest::addColumn<QString>("database"); // empty: a SQLite database of the test's own
        QTest::newRow("SQLite") << QString();
        QTest::newRow("Jet") << QStringLiteral("emptyJet4.mdb");
    }
    void leadingFeff()
    {
        QFETCH(QString, database);
        DatabaseFolder dir;
        QString path;
        if (database.isEmpty()) {
            path = dir.Make(QStringLiteral("t.db"), "CREATE TABLE t(a TEXT); INSERT INTO t VALUES ('" + Bom + "x" + "');");
        } else {
            REQUIRE_JET();
            path = JetDir() + u'/' + database;
        }
        // A query of the table where there is one, and a value made in SQL everywhere.
        const QByteArray stored = database.isEmpty() ? S + "foreachrec SELECT a FROM t-->\n[$a$]\n" + S + "nextrec-->\n" : QByteArray();
        const QByteArray script = S + "opendb " + path.toUtf8() + "-->\n" + stored
            + S + "foreachrec SELECT char(65279) || 'x' AS v, 'y' AS \"" + Bom + "n\"-->\n"
            + "[$v$]\n" + S + "define $w$=$v$-->\n[$w$]\n"
            + S + "if $v$==x-->\nwithout\n" + S + "endif-->\n"
            + S + "if $v$==" + Bom + "x-->\nwith\n" + S + "endif-->\n"
            + "[$" + Bom + "n$]\n" + S + "nextrec-->\n";
        QVERIFY(WriteBytes(dir.filePath("s.htms"), script));
        const QByteArray value = "[" + Bom + "x]\n";
        // --warn takes every line through its text rather than its bytes.
        for (const QStringList& options : { QStringList(), QStringList { "--warn" } }) {
            const ProgramRun run = Run(dir.path(), options + QStringList { "s.htms", "out.html" });
            QCOMPARE(run.lines, QStringList());
            QCOMPARE(ReadBytes(dir.filePath("out.html")), (database.isEmpty() ? value : QByteArray()) + value + value + "with\n[y]\n");
        }
    }
};

QTEST_GUILESS_MAIN(TestFaithful)
#include "tst_faithful.moc"
