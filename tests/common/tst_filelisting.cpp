// The listing by which existence is tested: ordinary files only, "*" and "?" wildcards.
#include "common/FileListing.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// Runs the listing functions against a real temporary folder and the wildcard matcher against
// plain strings. initTestCase fills the folder once, before the other slots run, with one entry of
// each kind, and the later slots only read it, so a new entry there can change what the patterns
// find. Each slot whose name ends in _data supplies the rows for the slot of the same name without
// that ending.
class TestFileListing : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

    QString path(const QString& name) const { return dir.filePath(name); }
    void touch(const QString& name)
    {
        // The file stays empty; it is closed when the object goes out of scope. A failing QVERIFY
        // returns from this helper only, not from the slot that called it.
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

private slots:
    void initTestCase()
    {
        touch("index.htms");
        touch(".hidden.htms");
        // The folder carries the ending of the script files, so a listing that went by the name
        // alone would return it for "*.htms".
        QVERIFY(QDir(dir.path()).mkdir("folder.htms"));
        QVERIFY(QFile::link(path("index.htms"), path("link.htms")));
        QVERIFY(QFile::link(path("folder.htms"), path("dirlink")));
        // The target is never created, so the link exists while what it points to does not.
        QVERIFY(QFile::link(path("missing"), path("dangling")));
        QCOMPARE(::mkfifo(QFile::encodeName(path("pipe")).constData(), 0600), 0);
    }

    void ordinaryFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ordinary");
        QTest::newRow("regular file") << "index.htms" << true;
        QTest::newRow("link to a regular file") << "link.htms" << true;
        QTest::newRow("hidden file") << ".hidden.htms" << false;
        QTest::newRow("folder") << "folder.htms" << false;
        QTest::newRow("link to a folder") << "dirlink" << false;
        QTest::newRow("dangling link") << "dangling" << false;
        QTest::newRow("fifo") << "pipe" << false;
        QTest::newRow("missing") << "nothing.htms" << false;
    }
    void ordinaryFile()
    {
        QFETCH(QString, name);
        QFETCH(bool, ordinary);
        QCOMPARE(FileListing::IsOrdinaryFile(path(name)), ordinary);
        // A name without wildcards is a pattern that matches only itself, so both functions must
        // give the same answer for each row.
        QCOMPARE(FileListing::FirstOrdinaryFile(path(name)).has_value(), ordinary);
    }

    void patterns()
    {
        const std::optional<QString> first = FileListing::FirstOrdinaryFile(path("*.htms"));
        QVERIFY(first);
        // Either name may come first, as no order is promised here. The result is the bare name
        // without its folder, and the hidden file and the folder, which also end in .htms, must
        // not appear.
        QVERIFY(*first == "index.htms" || *first == "link.htms");
        QVERIFY(FileListing::FirstOrdinaryFile(path("ind?x.*")));
        QVERIFY(!FileListing::FirstOrdinaryFile(path("*.html")));
        QVERIFY(FileListing::FirstOrdinaryFile(dir.path() + "/")); // empty name part: any file
        // The folder is empty, so even the empty name part finds nothing in it.
        QVERIFY(!FileListing::FirstOrdinaryFile(path("folder.htms") + "/"));
        QVERIFY(!FileListing::FirstOrdinaryFile(path("no-folder/*")));
    }

    void wildcardMatch_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("match");
        QTest::newRow("star matches any run") << "*.htms"
                                              << "a.b.htms" << true;
        QTest::newRow("star matches nothing") << "a*"
                                              << "a" << true;
        QTest::newRow("question mark is one character") << "a?c"
                                                        << "abc" << true;
        QTest::newRow("question mark is not zero characters") << "a?c"
                                                              << "ac" << false;
        QTest::newRow("case matters") << "*.HTMS"
                                      << "a.htms" << false;
        // The first star takes "x" and the second must take "yab". Stopping at the first "ab"
        // after "y" would leave "ab" unmatched, so the matcher has to try again further on.
        QTest::newRow("backtracking") << "*ab*ab"
                                      << "xabyabab" << true;
        // As a shell character class this pattern would match "a"; here it matches only the three
        // characters "[a]".
        QTest::newRow("brackets are literal") << "[a]"
                                              << "a" << false;
    }
    void wildcardMatch()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, name);
        QFETCH(bool, match);
        QCOMPARE(FileListing::WildcardMatch(pattern, name), match);
    }
};

QTEST_GUILESS_MAIN(TestFileListing)
#include "tst_filelisting.moc"
