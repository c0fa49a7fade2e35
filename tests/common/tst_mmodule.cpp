// Text and path helpers: line break, path splitting, folder change, shared-prefix count.
#include "common/MModule.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <system_error>

// Checks small helpers that do not depend on each other, mostly by rows of input and expected
// result. Only the folder test touches state outside itself: it moves the working folder of the
// whole process and has to put it back.
class TestMModule : public QObject {
    Q_OBJECT
private slots:
    void newLineIsCrLf()
    {
        const QString nl = MModule::NewLine();
        QCOMPARE(nl.size(), 2);
        QCOMPARE(nl[0].unicode(), 13);
        QCOMPARE(nl[1].unicode(), 10);
    }

    void splitPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("file");
        QTest::newRow("folder and file") << "/web/site/index.htms"
                                         << "/web/site/"
                                         << "index.htms";
        QTest::newRow("bare name has no folder") << "index.htms"
                                                 << ""
                                                 << "index.htms";
        QTest::newRow("trailing separator has no file") << "/web/"
                                                        << "/web/"
                                                        << "";
        QTest::newRow("relative folder") << "site/index.htms"
                                         << "site/"
                                         << "index.htms";
        QTest::newRow("colon is an ordinary character") << "a/b:c"
                                                        << "a/"
                                                        << "b:c";
        // Only "/" separates folders, so the whole text is the file name.
        QTest::newRow("backslash is an ordinary character") << "a\\b"
                                                            << ""
                                                            << "a\\b";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
    }
    void splitPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, folder);
        QFETCH(QString, file);
        // The flag picks the part: true gives the folder with its closing separator, false the
        // rest. In each row the two parts joined give the path again, as "/web/site/" and
        // "index.htms" do.
        QCOMPARE(MModule::SplitPath(path, true), folder);
        QCOMPARE(MModule::SplitPath(path, false), file);
    }

    void changeToFolder()
    {
        const QString before = QDir::currentPath();
        // An empty folder is no error: the call returns false and the working folder stays, unlike
        // a missing folder, which throws.
        QVERIFY(!MModule::ChangeToFolder(QString()));
        QCOMPARE(QDir::currentPath(), before);

        QTemporaryDir dir;
        QVERIFY(QDir().mkdir(dir.filePath("web")));
        QVERIFY(MModule::ChangeToFolder(dir.path() + "/"));
        // This relative path resolves only because the call before it moved into the temporary
        // folder.
        QVERIFY(MModule::ChangeToFolder("web/"));
        // The temporary folder may be reached through a symbolic link, while the current path
        // names the real folder, so the expected path is resolved too.
        QCOMPARE(QDir::currentPath(), QDir(dir.filePath("web")).canonicalPath());
        QVERIFY_THROWS_EXCEPTION(std::system_error, MModule::ChangeToFolder("no-such-folder/"));
        // Goes back before dir is destroyed at the end of the slot, which removes the folder that
        // the process would otherwise still be in.
        QVERIFY(MModule::ChangeToFolder(before));
    }

    void minOfReturnsFirstOnTie()
    {
        const int a = 4, b = 4;
        // The values are equal, so only the addresses show which argument came back; this needs
        // MinOf to return a reference.
        QCOMPARE(&MModule::MinOf(a, b), &a);
        QCOMPARE(MModule::MinOf(7, 3), 3);
    }

    void prefixLength_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("marker");
        QTest::addColumn<qsizetype>("length");
        // Lengths count QString characters, not bytes: four for "<!--", one for the section sign,
        // which takes two bytes in UTF-8, and five for "endif" make 10.
        const QString endif = QString::fromUtf8("<!--§endif");
        QTest::newRow("marker with itself") << endif << endif << qsizetype(10);
        QTest::newRow("marker followed by more") << endif + "-->" << endif << qsizetype(10);
        QTest::newRow("proper beginning of the marker") << endif.left(8) << endif << qsizetype(8);
        // The four characters of "<!--" and the section sign agree, then "I" differs from "i", so
        // the count stops at 5.
        QTest::newRow("capitals differ")
            << QString::fromUtf8("<!--§IF") << QString::fromUtf8("<!--§if") << qsizetype(5);
        QTest::newRow("empty line") << "" << endif << qsizetype(0);
        QTest::newRow("both empty") << ""
                                    << "" << qsizetype(0);
        // Counting starts at the very first character and skips no blanks, so an indented marker
        // shares nothing.
        QTest::newRow("blank before the marker") << " " + endif << endif << qsizetype(0);
    }
    void prefixLength()
    {
        QFETCH(QString, line);
        QFETCH(QString, marker);
        QFETCH(qsizetype, length);
        QCOMPARE(MModule::PrefixLength(line, marker), length);
    }
};

QTEST_GUILESS_MAIN(TestMModule)
#include "tst_mmodule.moc"
