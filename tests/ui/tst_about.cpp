// The About box: its load, closing by OK, Enter and Esc, reading registry values, and the two
// ways of finding the system information tool.
#include "Fakes.h"
#include "InMemoryRegistry.h"
#include "frmAbout.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// PathKey is expected to be opened first, and FolderKey only when the first lookup fails.
const QByteArray PathKey = "SOFTWARE\\Microsoft\\Shared Tools\\MSINFO";
const QByteArray FolderKey = "SOFTWARE\\Microsoft\\Shared Tools Location";

// The name is the object name of a QLabel below box; findChild gives null for any other.
QString LabelText(const QWidget& box, const char* name)
{
    return box.findChild<QLabel*>(QLatin1String(name))->text();
}

} // namespace

// Qt Test runs the private slots in the order declared here, and calls a slot once for each row
// that the slot of the same name with _data adds. Each test builds its own registry, starter and
// box, so no state passes from one to the next.
class AboutTest : public QObject {
    Q_OBJECT

private slots:
    void loadSetsTitleAndVersion();
    void closedBy_data();
    void closedBy();
    void getKeyValue_data();
    void getKeyValue();
    void startSysInfo_data();
    void startSysInfo();
    void systemRegistryHasNoTool();
    void focusBackAfterItsMessage();
};

void AboutTest::loadSetsTitleAndVersion()
{
    InMemoryRegistry registry;
    FakeStarter starter;
    for (int showing = 0; showing < 2; ++showing) {
        QPointer<frmAbout> box = new frmAbout(registry, starter);
        box->show();
        QCOMPARE(box->windowTitle(), QStringLiteral("About KORVANE"));
        QCOMPARE(LabelText(*box, "lblTitle"), QStringLiteral("KORVANE"));
        QCOMPARE(LabelText(*box, "lblVersion"), QStringLiteral("Version " KORVANE_VERSION));
        QCOMPARE(LabelText(*box, "lblDescription"),
            QStringLiteral("Generates a HTML file based on a script template"));
        QCOMPARE(LabelText(*box, "lblDisclaimer"), QStringLiteral("This is a early ALPHA release"));
        QCOMPARE(box->findChild<QPushButton*>(QStringLiteral("cmdSysInfo"))->text(),
            QStringLiteral("&System Info..."));
        QCOMPARE(box->minimumSize(), box->maximumSize());
        box->close();
        QTRY_VERIFY(!box);
    }
}

void AboutTest::closedBy_data()
{
    QTest::addColumn<int>("key"); // 0: a click on OK
    QTest::newRow("OK") << 0;
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("Esc") << int(Qt::Key_Escape);
}

void AboutTest::closedBy()
{
    QFETCH(int, key);
    InMemoryRegistry registry;
    FakeStarter starter;
    QPointer<frmAbout> box = new frmAbout(registry, starter);
    box->show();
    // Until the window is active, focusWidget cannot be relied on to give the button checked
    // below.
    QVERIFY(QTest::qWaitForWindowActive(box));
    auto* ok = box->findChild<QPushButton*>(QStringLiteral("cmdOK"));
    QCOMPARE(QApplication::focusWidget(), ok);
    // A key is sent to the box itself, not to the focused button, so this tests the box's own
    // handling of Enter and Esc.
    if (key == 0)
        QTest::mouseClick(ok, Qt::LeftButton);
    else
        QTest::keyClick(box, Qt::Key(key));
    QTRY_VERIFY(!box);
}

void AboutTest::getKeyValue_data()
{
    QTest::addColumn<bool>("present"); // whether the value exists (its key always does)
    QTest::addColumn<uint>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("value"); // KeyVal afterwards; it held "before"

    QTest::newRow("string with its closing zero")
        << true << uint(Registry::REG_SZ) << QByteArray("/opt/tool\0", 10) << true << "/opt/tool";
    QTest::newRow("string without a closing zero")
        << true << uint(Registry::REG_SZ) << QByteArray("/opt/tool") << true << "/opt/tool";
    QTest::newRow("empty string") << true << uint(Registry::REG_SZ) << QByteArray() << true << "";
    QTest::newRow("number") << true << uint(Registry::REG_DWORD)
                            << QByteArray("\x00\x01\x00\x00", 4) << true << "256";
    QTest::newRow("largest number") << true << uint(Registry::REG_DWORD)
                                    << QByteArray("\xff\xff\xff\xff", 4) << true << "4294967295";
    QTest::newRow("expandable string keeps the text")
        << true << uint(Registry::REG_EXPAND_SZ) << QByteArray("%x%\0", 4) << true << "before";
    QTest::newRow("string of 1024 bytes")
        << true << uint(Registry::REG_SZ) << QByteArray(1024, 'a') << true << QString(1024, u'a');
    QTest::newRow("string of 1025 bytes counts as missing")
        << true << uint(Registry::REG_SZ) << QByteArray(1025, 'a') << false << "";
    QTest::newRow("missing value")
        << false << uint(Registry::REG_SZ) << QByteArray() << false << "";
}

void AboutTest::getKeyValue()
{
    QFETCH(bool, present);
    QFETCH(uint, type);
    QFETCH(QByteArray, data);
    QFETCH(bool, result);
    QFETCH(QString, value);
    InMemoryRegistry registry;
    registry.Set("Key", present ? "Value" : "Other", type, data);
    FakeStarter starter;
    frmAbout box(registry, starter);

    QString keyVal = QStringLiteral("before");
    QCOMPARE(box.GetKeyValue(Registry::HKEY_LOCAL_MACHINE, QStringLiteral("KEY"),
                 QStringLiteral("value"), keyVal),
        result);
    QCOMPARE(keyVal, value);
    QCOMPARE(registry.OpenCount(), 0); // the key was closed

    keyVal = QStringLiteral("before");
    QVERIFY(!box.GetKeyValue(Registry::HKEY_LOCAL_MACHINE, QStringLiteral("No Such Key"),
        QStringLiteral("Value"), keyVal));
    QCOMPARE(keyVal, QString());
}

void AboutTest::startSysInfo_data()
{
    QTest::addColumn<QByteArray>("pathValue"); // empty: no such key; "@" stands for the tool folder
    QTest::addColumn<uint>("pathType");
    QTest::addColumn<QByteArray>("folderValue"); // empty: no such key
    QTest::addColumn<bool>("toolInFolder");
    QTest::addColumn<QString>("started"); // empty: nothing started, the message is shown
    QTest::addColumn<QByteArrayList>("opened");

    const QByteArray tool = "@/bin/sysinfo";
    QTest::newRow("PATH starts its program, the second key is not read")
        << tool << uint(Registry::REG_SZ) << QByteArray("@") << true << "@/bin/sysinfo"
        << QByteArrayList { PathKey };
    QTest::newRow("only the folder, with the program in it")
        << QByteArray() << uint(Registry::REG_SZ) << QByteArray("@") << true << "@/MSINFO32.EXE"
        << QByteArrayList { PathKey, FolderKey };
    QTest::newRow("only the folder, without the program")
        << QByteArray() << uint(Registry::REG_SZ) << QByteArray("@") << false << ""
        << QByteArrayList { PathKey, FolderKey };
    QTest::newRow("PATH names no program, the second key is not tried")
        << QByteArray("@/bin/none") << uint(Registry::REG_SZ) << QByteArray("@") << true << ""
        << QByteArrayList { PathKey };
    QTest::newRow("PATH of another type leaves the path empty")
        << tool << uint(Registry::REG_EXPAND_SZ) << QByteArray("@") << true << ""
        << QByteArrayList { PathKey };
    QTest::newRow("neither key") << QByteArray() << uint(Registry::REG_SZ) << QByteArray() << false
                                 << "" << QByteArrayList { PathKey, FolderKey };
}

void AboutTest::startSysInfo()
{
    QFETCH(QByteArray, pathValue);
    QFETCH(uint, pathType);
    QFETCH(QByteArray, folderValue);
    QFETCH(bool, toolInFolder);
    QFETCH(QString, started);
    QFETCH(QByteArrayList, opened);
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    QDir().mkpath(dir.path() + QStringLiteral("/bin"));
    QFile(dir.path() + QStringLiteral("/bin/sysinfo")).open(QIODevice::WriteOnly);
    if (toolInFolder)
        QFile(dir.path() + QStringLiteral("/MSINFO32.EXE")).open(QIODevice::WriteOnly);

    InMemoryRegistry registry;
    if (!pathValue.isEmpty())
        registry.Set(PathKey, "PATH", pathType, pathValue.replace('@', folder) + '\0');
    if (!folderValue.isEmpty())
        registry.Set(
            FolderKey, "MSINFO", Registry::REG_SZ, folderValue.replace('@', folder) + '\0');
    FakeStarter starter;
    RecordingSink messages;
    frmAbout box(registry, starter, &messages);
    box.show();

    QTest::mouseClick(box.findChild<QPushButton*>(QStringLiteral("cmdSysInfo")), Qt::LeftButton);
    started.replace(u'@', dir.path());
    QCOMPARE(starter.started, started.isEmpty() ? QStringList() : QStringList { started });
    QCOMPARE(messages.messages,
        started.isEmpty() ? QStringList { "System Information Is Unavailable At This Time" }
                          : QStringList());
    QCOMPARE(registry.opened, opened);
    QCOMPARE(registry.OpenCount(), 0);
}

// Uses SystemRegistry instead of the in-memory one and calls StartSysInfo directly, without
// showing the box; the search is expected to end in the message with nothing started.
void AboutTest::systemRegistryHasNoTool()
{
    SystemRegistry registry;
    FakeStarter starter;
    RecordingSink messages;
    frmAbout box(registry, starter, &messages);
    box.StartSysInfo();
    QCOMPARE(messages.messages, QStringList { "System Information Is Unavailable At This Time" });
    QVERIFY(starter.started.isEmpty());
}

// The registry is empty, so the click leads to the message, and the box has to take the focus back
// once that is done.
void AboutTest::focusBackAfterItsMessage()
{
    InMemoryRegistry registry;
    FakeStarter starter;
    RecordingSink messages;
    // The message box takes the focus, and the window manager gives it to another window.
    QWidget other;
    other.setObjectName(QStringLiteral("other"));
    // Runs inside ShowError, while the click is still being handled. A failing QVERIFY in here
    // leaves only the lambda; the test is marked as failed but goes on.
    messages.onShow = [&] {
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
    };
    QPointer<frmAbout> box = new frmAbout(registry, starter, &messages);
    box->show();
    QVERIFY(QTest::qWaitForWindowActive(box));

    QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("cmdSysInfo")), Qt::LeftButton);
    QCOMPARE(messages.messages.size(), 1);
    // The window system may activate a window some time after it is asked to, so this waits for
    // the box.
    QTRY_COMPARE(QApplication::activeWindow(), box.data());
    // The keys reach the box again: Esc closes it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!box);
}

// The test class is declared in a source file, so its moc output has to be included here, after
// the class.
QTEST_MAIN(AboutTest)
#include "tst_about.moc"
