// What the window and the About box look like, headless, at the scale the test runs at (ctest
// runs it at QT_SCALE_FACTOR 1 and 2): status panels as tall as their text, panel widths and
// separators, a window whose size never changes, colours that follow a dark palette, captions
// that fit their buttons with the common fonts, and a help viewer within the screen.
#include "Fakes.h"
#include "FitText.h"
#include "FrameFakes.h"
#include "HelpViewer.h"
#include "InMemoryRegistry.h"
#include "StatusBar.h"
#include "Twips.h"
#include "frmAbout.h"
#include "ui/FFrame.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QTemporaryDir>
#include <QTest>

namespace {

// One main window over a temporary folder, with every modal part replaced.
struct Fixture : FrameFakes {
    Fixture()
        : frame(std::make_unique<FFrame>(Services(dir.path())))
    {
        frame->show();
    }
    QLabel* Panel(const char* name) const { return frame->findChild<QLabel*>(QLatin1String(name)); }
    QWidget* Bar() const { return frame->findChild<QWidget*>(QStringLiteral("CStatusBar")); }
    const QWidget& Client() const { return *frame->centralWidget(); }

    QTemporaryDir dir;
    std::unique_ptr<FFrame> frame;
};

// A dark theme's colours, as GTK's dark Adwaita gives them to Qt.
QPalette DarkPalette()
{
    QPalette dark(QColor(0x32, 0x32, 0x32));
    dark.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));
    dark.setColor(QPalette::Text, QColor(0xf0, 0xf0, 0xf0));
    dark.setColor(QPalette::ButtonText, QColor(0xf0, 0xf0, 0xf0));
    dark.setColor(QPalette::Base, QColor(0x24, 0x24, 0x24));
    return dark;
}

// The colour of the logical pixel at point in an image grabbed from a widget.
QColor PixelAt(const QImage& image, QPoint point)
{
    const qreal ratio = image.devicePixelRatio();
    return image.pixelColor(QPoint(qFloor(point.x() * ratio), qFloor(point.y() * ratio)));
}

// The lightness of the lightest and of the darkest pixel in area of image.
std::pair<int, int> LightnessRange(const QImage& image, QRect area)
{
    const qreal ratio = image.devicePixelRatio();
    const QRect pixels(QPoint(qFloor(area.left() * ratio), qFloor(area.top() * ratio)),
        QSize(qFloor(area.width() * ratio), qFloor(area.height() * ratio)));
    int lightest = 0;
    int darkest = 255;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            const int lightness = image.pixelColor(x, y).lightness();
            lightest = qMax(lightest, lightness);
            darkest = qMin(darkest, lightness);
        }
    }
    return { lightest, darkest };
}

} // namespace

class LookTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void panelsAsTallAsTheirText_data();
    void panelsAsTallAsTheirText();
    void panelWidthsAndSeparators();
    void windowSizeNeverChanges();
    void aboutFollowsADarkPalette();
    void captionsFitTheirButtons_data();
    void captionsFitTheirButtons();
    void helpViewerWithinTheScreen();
    void textFitsItsRoom_data();
    void textFitsItsRoom();

private:
    QFont startFont;
    QPalette startPalette;
};

void LookTest::initTestCase()
{
    startFont = QApplication::font();
    startPalette = QApplication::palette();
    // The run at scale 2 really is at scale 2.
    const int scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
        ? qEnvironmentVariableIntValue("QT_SCALE_FACTOR")
        : 1;
    QCOMPARE(qApp->devicePixelRatio(), qreal(scale));
}

void LookTest::cleanup()
{
    QApplication::setFont(startFont);
    QApplication::setPalette(startPalette);
}

void LookTest::panelsAsTallAsTheirText_data()
{
    QTest::addColumn<qreal>("points"); // 0: the application's own font

    QTest::newRow("application font") << qreal(0);
    QTest::newRow("9 pt") << qreal(9);
    QTest::newRow("10 pt, as the GTK theme gives it") << qreal(10);
    QTest::newRow("11 pt") << qreal(11);
    QTest::newRow("16 pt, too tall for the bar") << qreal(16);
}

void LookTest::panelsAsTallAsTheirText()
{
    QFETCH(qreal, points);
    if (points > 0) {
        QFont font = startFont;
        font.setPointSizeF(points);
        QApplication::setFont(font);
    }
    const Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(f.frame.get()));
    const QWidget* bar = f.Bar();
    QCOMPARE(bar->height(), Twips::Y(f.Client(), 240));
    const int barLine = QFontMetrics(QApplication::font(), bar).height();

    for (const char* name : { "Panel1", "Panel2", "Panel3" }) {
        const QLabel* panel = f.Panel(name);
        const QRect onBar(panel->mapTo(bar, QPoint()), panel->size());
        const int line = panel->fontMetrics().height();
        // Room for a whole line, descenders included, within the bar.
        QVERIFY2(panel->contentsRect().height() >= line,
            qPrintable(QStringLiteral("%1: %2 px for a line of %3")
                           .arg(name)
                           .arg(panel->contentsRect().height())
                           .arg(line)));
        QVERIFY2(bar->rect().contains(onBar), name);
        // The font is made smaller only when its line would not fit.
        if (barLine <= bar->height())
            QCOMPARE(panel->font(), QApplication::font());
        else
            QVERIFY(panel->font().pointSizeF() < QApplication::font().pointSizeF());
    }
}

void LookTest::panelWidthsAndSeparators()
{
    const Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(f.frame.get()));
    const QWidget& w = f.Client();
    QLabel* panel1 = f.Panel("Panel1");
    QLabel* panel2 = f.Panel("Panel2");
    QLabel* panel3 = f.Panel("Panel3");
    QCOMPARE(panel2->width(), Twips::X(w, 1440));
    QCOMPARE(panel3->width(), Twips::X(w, 1440));
    // Panel 1 keeps what panels 2 and 3 and two separators leave: about 2136 twips.
    QCOMPARE(panel1->width(), Twips::X(w, 5064) - 2 * Twips::X(w, 1440) - 2 * Twips::X(w, 30));
    QVERIFY2(qAbs(panel1->width() - Twips::X(w, 2136)) <= 1,
        qPrintable(QString::number(panel1->width())));

    // Each separator stands between two panels and is seen: it differs from the bar's ground.
    QWidget* bar = f.Bar();
    const QImage image = bar->grab().toImage();
    const QColor ground = bar->palette().color(QPalette::Window);
    const QList<QWidget*> separators = bar->findChildren<QWidget*>(QStringLiteral("Separator"));
    QCOMPARE(separators.size(), 2);
    const QList<std::pair<QLabel*, QLabel*>> between { { panel1, panel2 }, { panel2, panel3 } };
    for (int i = 0; i < 2; ++i) {
        const QRect area(separators[i]->mapTo(bar, QPoint()), separators[i]->size());
        QVERIFY(
            area.left() >= between[i].first->mapTo(bar, QPoint()).x() + between[i].first->width());
        QVERIFY(area.right() < between[i].second->mapTo(bar, QPoint()).x());
        bool seen = false;
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = PixelAt(image, QPoint(x, area.center().y()));
            seen = seen || qAbs(pixel.lightness() - ground.lightness()) > 16;
        }
        QVERIFY2(seen, qPrintable(QStringLiteral("separator %1").arg(i + 1)));
    }
}

void LookTest::windowSizeNeverChanges()
{
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(f.frame.get()));
    const QSize size = f.frame->size();
    const QLabel* date = f.Panel("Panel2");
    const int dateAt = date->mapTo(f.frame.get(), QPoint()).x();
    QStringList changes;
    auto check = [&](const QString& when) {
        QCoreApplication::processEvents();
        if (f.frame->size() != size || date->mapTo(f.frame.get(), QPoint()).x() != dateAt) {
            changes << QStringLiteral("%1: %2x%3, date at %4")
                           .arg(when)
                           .arg(f.frame->width())
                           .arg(f.frame->height())
                           .arg(date->mapTo(f.frame.get(), QPoint()).x());
        }
    };

    f.dialogs.answers << FakeDialogs::Cancel();
    f.frame->findChild<QPushButton*>(QStringLiteral("CButtonOutput"))->click();
    QCOMPARE(f.Panel("Panel1")->text(), QStringLiteral("No Output File chosen"));
    check(QStringLiteral("after a cancelled save dialog"));

    StatusTextPanel& panel = f.frame->findChild<StatusBar*>()->Panel1();
    panel.setText(QString(300, u'W'));
    check(QStringLiteral("with a long text"));
    for (qint64 line : { qint64(999999), qint64(1000000), qint64(1000001), qint64(12345678901) }) {
        panel.setProgress(line);
        panel.Flush();
        check(QStringLiteral("at line %1").arg(line));
    }

    // A whole run, and the window while its message box is up.
    const QString script = f.dir.path() + QStringLiteral("/script.htms");
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    for (int i = 0; i < 5000; ++i)
        file.write("<p>a line of the page</p>\r\n");
    file.write("<!--\xC2\xA7"
               "define broken-->\r\n");
    file.close();
    f.frame->findChild<QLineEdit*>(QStringLiteral("CTextScript"))->setText(script);
    f.frame->findChild<QLineEdit*>(QStringLiteral("CTextOutput"))
        ->setText(f.dir.path() + QStringLiteral("/page.html"));
    f.messages.onShow = [&] { check(QStringLiteral("under the run's message box")); };
    f.frame->findChild<QPushButton*>(QStringLiteral("CCommandStart"))->click();
    QCOMPARE(f.messages.messages.size(), 1);
    check(QStringLiteral("after the run"));

    QVERIFY2(changes.isEmpty(),
        qPrintable(QStringLiteral("%1x%2 at first; ").arg(size.width()).arg(size.height())
            + changes.join(QStringLiteral("; "))));
}

void LookTest::aboutFollowsADarkPalette()
{
    const QPalette dark = DarkPalette();
    QApplication::setPalette(dark);
    InMemoryRegistry registry;
    FakeStarter starter;
    frmAbout box(registry, starter);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    const QImage image = box.grab().toImage();

    // Light text on the dark ground: no label draws anything darker than the ground.
    const int ground = dark.color(QPalette::Window).lightness();
    for (const char* name : { "lblTitle", "lblVersion", "lblDescription", "lblDisclaimer" }) {
        const QLabel* label = box.findChild<QLabel*>(QLatin1String(name));
        const auto [lightest, darkest] = LightnessRange(image, label->geometry());
        QVERIFY2(darkest >= ground - 8 && lightest > ground + 100,
            qPrintable(QStringLiteral("%1: lightness %2 to %3 on a ground of %4")
                           .arg(name)
                           .arg(darkest)
                           .arg(lightest)
                           .arg(ground)));
    }

    // The etched separator: the grey line, then the line of the base colour below it.
    const int middle = Twips::X(box, 3000);
    QCOMPARE(PixelAt(image, QPoint(middle, Twips::Y(box, 2451))), QColor(128, 128, 128));
    for (int below = 0; below < 2; ++below)
        QCOMPARE(PixelAt(image, QPoint(middle, Twips::Y(box, 2466) + below)),
            dark.color(QPalette::Base));
}

void LookTest::captionsFitTheirButtons_data()
{
    QTest::addColumn<QString>("family"); // empty: the application's own font
    QTest::addColumn<qreal>("points");

    QTest::newRow("application font") << QString() << qreal(0);
    const QStringList common { "DejaVu Sans", "Liberation Sans", "Noto Sans", "Cantarell",
        "Nimbus Sans", "Ubuntu" };
    for (const QString& family : common) {
        if (!QFontDatabase::hasFamily(family))
            continue; // not installed here
        for (qreal points : { 9.0, 10.0, 11.0 })
            QTest::addRow("%s %g pt", qPrintable(family), points) << family << points;
    }
}

void LookTest::captionsFitTheirButtons()
{
    QFETCH(QString, family);
    QFETCH(qreal, points);
    if (!family.isEmpty())
        QApplication::setFont(QFont(family, qRound(points)));
    const Fixture f;
    InMemoryRegistry registry;
    FakeStarter starter;
    frmAbout box(registry, starter);
    box.show();

    QList<QPushButton*> buttons
        = f.frame->findChildren<QPushButton*>() + box.findChildren<QPushButton*>();
    QCOMPARE(buttons.size(), 5);
    for (const QPushButton* button : buttons) {
        // The caption's width in the button's font, and the margins the style keeps around it.
        const QFontMetrics metrics(button->font(), button);
        QStyleOptionButton option;
        option.initFrom(button);
        if (button->isDefault())
            option.features |= QStyleOptionButton::DefaultButton;
        const QSize caption = metrics.size(Qt::TextShowMnemonic, button->text());
        const int needed = button->style()
                               ->sizeFromContents(QStyle::CT_PushButton, &option, caption, button)
                               .width();
        QVERIFY2(needed <= button->width(),
            qPrintable(QStringLiteral("%1 needs %2 px of %3")
                           .arg(button->text())
                           .arg(needed)
                           .arg(button->width())));
        QVERIFY2(caption.height() <= button->height(), qPrintable(button->text()));
        // The common fonts fit without cutting the caption.
        QVERIFY2(!button->text().contains(QChar(0x2026)), qPrintable(button->text()));
        QVERIFY(button->font().pointSizeF() >= FitText::SmallestPointSize);
    }
    QCOMPARE(box.findChild<QPushButton*>(QStringLiteral("cmdSysInfo"))->text(),
        QStringLiteral("&System Info..."));
}

void LookTest::helpViewerWithinTheScreen()
{
    HelpViewer* viewer = HelpViewer::Open(QStringLiteral("KORVANE.hlp"), 3);
    QVERIFY(QTest::qWaitForWindowExposed(viewer));
    const QRect available = viewer->screen()->availableGeometry();
    QVERIFY2(available.contains(viewer->frameGeometry()),
        qPrintable(QStringLiteral("%1,%2 %3x%4 on %5x%6")
                       .arg(viewer->frameGeometry().x())
                       .arg(viewer->frameGeometry().y())
                       .arg(viewer->frameGeometry().width())
                       .arg(viewer->frameGeometry().height())
                       .arg(available.width())
                       .arg(available.height())));
    // As large as the screen lets it be, up to the size it asks for.
    QVERIFY(viewer->width() >= qMin(HelpViewer::PreferredSize.width(), available.width() / 2));
    QVERIFY(viewer->height() >= qMin(HelpViewer::PreferredSize.height(), available.height() / 2));
    QVERIFY(viewer->width() <= HelpViewer::PreferredSize.width());
    QVERIFY(viewer->height() <= HelpViewer::PreferredSize.height());
    viewer->close();
}

void LookTest::textFitsItsRoom_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<qreal>("points");
    for (const char* family : { "Cantarell", "DejaVu Sans", "Liberation Sans" }) {
        if (!QFontDatabase::hasFamily(QString::fromLatin1(family)))
            continue; // not installed here
        for (qreal points : { 9.0, 11.0, 14.0 })
            QTest::addRow("%s %g pt", family, points) << QString::fromLatin1(family) << points;
    }
    if (QTest::currentTestFunction() && !QFontDatabase::hasFamily(QStringLiteral("Cantarell")))
        qWarning("Cantarell is not installed: fonts-cantarell");
}

// With the desktop's font at any common size, every text of both windows has room for its whole
// width and height, descenders included: the layout grows with the font.
void LookTest::textFitsItsRoom()
{
    QFETCH(QString, family);
    QFETCH(qreal, points);
    QFont font(family);
    font.setPointSizeF(points);
    QApplication::setFont(font);
    const Fixture f;
    InMemoryRegistry registry;
    FakeStarter starter;
    frmAbout box(registry, starter);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(f.frame.get()));
    QStringList faults;
    auto fault = [&](const QString& what, QSize needed, QSize room) {
        faults << QStringLiteral("%1 needs %2x%3 in %4x%5")
                      .arg(what)
                      .arg(needed.width())
                      .arg(needed.height())
                      .arg(room.width())
                      .arg(room.height());
    };

    // The text boxes: a line of their font within the frame and the box's own margin of a pixel
    // above and below the text, where the box draws it.
    for (const QLineEdit* edit : f.frame->findChildren<QLineEdit*>()) {
        QStyleOptionFrame option;
        option.initFrom(edit);
        option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
        const QRect contents
            = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
        const QSize room(contents.width(), contents.height() - 2);
        const QSize needed(1, edit->fontMetrics().height());
        if (needed.height() > room.height())
            fault(edit->objectName(), needed, room);
    }
    // The buttons: the caption in the button's font within the style's margins, never shortened.
    for (const QPushButton* button :
        f.frame->findChildren<QPushButton*>() + box.findChildren<QPushButton*>()) {
        const QSize needed(FitText::CaptionWidth(*button, button->font()),
            QFontMetrics(button->font(), button).height());
        if (needed.width() > button->width() || needed.height() > button->height()
            || button->text().contains(QChar(0x2026)))
            fault(button->objectName(), needed, button->size());
        // Shrunk, if at all, by no more than the caption needs.
        if (button->font().pointSizeF() < points - 1.0)
            fault(
                button->objectName() + QStringLiteral(" at %1 pt").arg(button->font().pointSizeF()),
                needed, button->size());
    }
    // The About box's labels, wrapped where they wrap.
    for (const QLabel* label : box.findChildren<QLabel*>()) {
        if (label->text().isEmpty())
            continue;
        const QRect room = label->contentsRect();
        const int flags = Qt::TextShowMnemonic | (label->wordWrap() ? Qt::TextWordWrap : 0);
        const QSize needed
            = QFontMetrics(label->font(), label)
                  .boundingRect(QRect(0, 0, room.width(), 100000), flags, label->text())
                  .size();
        if (needed.width() > room.width() || needed.height() > room.height())
            fault(label->objectName(), needed, room.size());
    }
    // The status panels, with every text the window gives panel 1 and the longest progress.
    const QStringList texts { "Select Files", "No Script File chosen", "No Output File chosen",
        "Missing Script File", "Missing Output File", "Output File will be overwritten", "Running",
        "Starting...", "Finished", "Stopped", StatusPanel::ProgressText(930241),
        StatusPanel::ProgressText(99999999) };
    const QLabel* panel1 = f.Panel("Panel1");
    for (const QString& text : texts) {
        const QFont shown
            = FitText::FontForWidth(panel1->font(), text, panel1->contentsRect().width(), *panel1);
        const QFontMetrics metrics(shown, panel1);
        const QSize needed(metrics.horizontalAdvance(text), metrics.height());
        if (needed.width() > panel1->contentsRect().width()
            || needed.height() > panel1->contentsRect().height())
            fault(QStringLiteral("Panel1 \"%1\"").arg(text), needed, panel1->contentsRect().size());
    }
    for (const char* name : { "Panel2", "Panel3" }) {
        const QLabel* panel = f.Panel(name);
        const QFontMetrics metrics(panel->font(), panel);
        const QSize needed(metrics.horizontalAdvance(panel->text()), metrics.height());
        if (needed.width() > panel->contentsRect().width()
            || needed.height() > panel->contentsRect().height())
            fault(QLatin1String(name), needed, panel->contentsRect().size());
    }
    // The About box, grown with the font, stays on the screen where the screen is large enough.
    const QRect available = box.screen()->availableGeometry();
    if (box.width() <= available.width() && box.height() <= available.height()
        && !available.contains(box.geometry()))
        fault(QStringLiteral("the About box on the screen"), box.size(), available.size());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
}

QTEST_MAIN(LookTest)
#include "tst_look.moc"
