// The language reference: the man page korvane-script(5) and the window's help, both made from
// one source, name every directive that the interpreter knows, and the man page renders without
// a warning.
#include "Directives.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

namespace {

QString Read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

const QString ManPage = QStringLiteral(KORVANE_DOC_DIR "/korvane-script.5");
const QString Help = QStringLiteral(KORVANE_DOC_DIR "/KORVANE.hlp");

// A marker as the man page's source writes it: hyphens and the section sign escaped.
QString InRoff(QString marker)
{
    return marker.replace(u'-', QStringLiteral("\\-")).replace(u'\u00A7', QStringLiteral("\\(sc"));
}

// A marker as the help's HTML writes it.
QString InHtml(QString marker) { return marker.replace(u'<', QStringLiteral("&lt;")); }

} // namespace

class ReferenceTest : public QObject {
    Q_OBJECT

private slots:
    void everyDirectiveIsDescribed()
    {
        const QString man = Read(ManPage);
        const QString help = Read(Help);
        QVERIFY2(!man.isEmpty(), qPrintable(ManPage));
        QVERIFY2(!help.isEmpty(), qPrintable(Help));
        for (const Directive::Marker& marker : Directive::Markers) {
            const QString text = Directive::MarkerText(marker.kind);
            QVERIFY2(man.contains(InRoff(text)),
                qPrintable(QStringLiteral("the man page lacks ") + text));
            QVERIFY2(
                help.contains(InHtml(text)), qPrintable(QStringLiteral("the help lacks ") + text));
            // Each directive has an example line of its own: the marker, blank or closing.
            const QString example = u'\n' + InRoff(text);
            QVERIFY2(
                man.contains(example + u' ') || man.contains(example + QStringLiteral("\\-\\->")),
                qPrintable(QStringLiteral("the man page shows no line of ") + text));
        }
    }

    void theGeneratedFilesHoldNoMarks()
    {
        // The generator's marks are its own: neither the help nor the man page keeps one.
        static const QRegularExpression mark(
            QStringLiteral(R"(<!--\s*(/?man|if\s+\w+|if\s+not\s+\w+|endif)\s*-->)"));
        QVERIFY(!Read(Help).contains(mark));
        QVERIFY(!Read(ManPage).contains(mark));
        QVERIFY(!Read(Help).contains(QStringLiteral("korvane-script - the script language")));
        QVERIFY(!Read(ManPage).contains(QStringLiteral("Missing Script File")));
    }

    void theManPageRendersWithoutWarnings()
    {
        const QString man = QStandardPaths::findExecutable(QStringLiteral("man"));
        const QString lexgrog = QStandardPaths::findExecutable(QStringLiteral("lexgrog"));
        if (man.isEmpty() || lexgrog.isEmpty()) {
            if (qEnvironmentVariable("CI") == u"true")
                QFAIL("man and lexgrog (package man-db) are needed");
            QSKIP("man and lexgrog (package man-db) are not installed");
        }
        QProcess render;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        render.setProcessEnvironment(env);
        render.start(man, { QStringLiteral("--warnings"), QStringLiteral("-l"), ManPage });
        QVERIFY(render.waitForFinished(60000));
        const QString warnings = QString::fromUtf8(render.readAllStandardError());
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings));
        QCOMPARE(render.exitCode(), 0);
        const QString text = QString::fromUtf8(render.readAllStandardOutput());
        QVERIFY(text.contains(QStringLiteral("KORVANE-SCRIPT(5)")));
        QVERIFY(text.contains(QStringLiteral("<!--\u00A7foreachrec SELECT")));

        QProcess names;
        names.start(lexgrog, { ManPage });
        QVERIFY(names.waitForFinished(60000));
        const QString line = QString::fromUtf8(names.readAllStandardOutput());
        QCOMPARE(names.exitCode(), 0);
        QVERIFY2(line.contains(QStringLiteral("\"korvane-script - the script language")),
            qPrintable(line));
    }
};

QTEST_MAIN(ReferenceTest)
#include "tst_reference.moc"
