// The About box: its controls, its load steps and the start of the system information tool.
#include "frmAbout.h"

#include "FitText.h"
#include "MessageBoxSink.h"
#include "ProcessStarter.h"
#include "Registry.h"
#include "Twips.h"
#include "common/FileListing.h"
#include "engine/AppInfo.h"
#include "ui/AppIcon.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

namespace {

// Where the registry names the system information tool: a key, and the value in it.
struct RegistryLocation {
    const char* key;
    const char* value;
};
constexpr RegistryLocation SysInfoPath { "SOFTWARE\\Microsoft\\Shared Tools\\MSINFO", "PATH" };
constexpr RegistryLocation SysInfoFolder { "SOFTWARE\\Microsoft\\Shared Tools Location", "MSINFO" };
constexpr char SysInfoProgram[] = "/MSINFO32.EXE";

// The registry reads values into a buffer of this size; longer values count as missing.
constexpr quint32 ValueBufferSize = 1024;

// A 32-bit number value: its bytes, least significant first.
quint32 NumberValue(const QByteArray& bytes)
{
    quint32 number = 0;
    for (qsizetype i = qMin<qsizetype>(bytes.size(), 4) - 1; i >= 0; --i)
        number = (number << 8) | static_cast<quint8>(bytes[i]);
    return number;
}

// Closes an open registry key when it goes out of scope, so every path closes it.
class KeyCloser {
public:
    KeyCloser(Registry& registry, Registry::Key key)
        : registry(registry)
        , key(key)
    {
    }
    ~KeyCloser() { registry.CloseKey(key); }
    KeyCloser(const KeyCloser&) = delete;
    KeyCloser& operator=(const KeyCloser&) = delete;

private:
    Registry& registry;
    Registry::Key key;
};

QLabel* CreateLabel(QWidget* parent, const QString& name, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

} // namespace

frmAbout::frmAbout(Registry& registry, ProcessStarter& starter, ErrorSink* messages)
    : registry(registry)
    , starter(starter)
    , ownMessages(messages ? nullptr : std::make_unique<MessageBoxSink>(this))
    , messages(messages ? *messages : *ownMessages)
{
    CreateControls();
    PlaceControls();
    Load();
}

frmAbout::~frmAbout() = default;

void frmAbout::CreateControls()
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About ") + AppInfo::Title());
    // A fixed box of its own with a close box only and no task-bar entry; it keeps the program
    // running while it is open, also after the main window has closed.
    setWindowFlags(
        Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_QuitOnClose, true);
    setAttribute(Qt::WA_DeleteOnClose, true);

    picIcon = CreateLabel(this, QStringLiteral("picIcon"), QString());
    lblTitle = CreateLabel(this, QStringLiteral("lblTitle"), QString());
    lblVersion = CreateLabel(this, QStringLiteral("lblVersion"), QStringLiteral("Version"));
    lblDescription = CreateLabel(this, QStringLiteral("lblDescription"),
        QStringLiteral("Generates a HTML file based on a script template"));
    lblDisclaimer = CreateLabel(
        this, QStringLiteral("lblDisclaimer"), QStringLiteral("This is a early ALPHA release"));
    lblDescription->setWordWrap(true);
    lblDisclaimer->setWordWrap(true);
    // The labels' text takes the theme's text colour (black on a light theme), so that it
    // stays legible on a dark one.
    QFont titleFont = lblTitle->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    lblTitle->setFont(titleFont);

    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setDefault(true);
    cmdSysInfo = new QPushButton(QStringLiteral("&System Info..."), this);
    cmdSysInfo->setObjectName(QStringLiteral("cmdSysInfo"));
    cmdSysInfo->setAutoDefault(false);
    connect(cmdOK, &QPushButton::clicked, this, &frmAbout::Unload);
    connect(cmdSysInfo, &QPushButton::clicked, this, &frmAbout::StartSysInfo);
    cmdOK->setFocus();
}

void frmAbout::PlaceControls()
{
    const QWidget& w = *this;
    picIcon->setGeometry(Twips::Rect(w, 240, 240, 432, 432));
    picIcon->setPixmap(AppIcon::Icon().pixmap(picIcon->size()));
    lblTitle->setGeometry(Twips::Rect(w, 1050, 240, 3885, 480));
    lblVersion->setGeometry(Twips::Rect(w, 1050, 780, 3885, 225));
    lblDescription->setGeometry(Twips::Rect(w, 1050, 1125, 3885, 1170));
    lblDisclaimer->setGeometry(Twips::Rect(w, 255, 2625, 3870, 825));
    cmdOK->setGeometry(Twips::Rect(w, 4245, 2625, 1260, 345));
    cmdSysInfo->setGeometry(Twips::Rect(w, 4260, 3075, 1245, 345));
    FitText::FitCaption(*cmdOK);
    FitText::FitCaption(*cmdSysInfo);

    const QSize client(Twips::X(w, 5736), Twips::Y(w, 3564));
    // The client area's top left corner stands at a fixed place on the screen.
    QPoint origin = Twips::Point(w, 2340, 1932);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        origin += screen->geometry().topLeft();
        // A box grown with a large font is moved back onto a small screen, as far as it must.
        const QRect available = screen->availableGeometry();
        const QSize frame(16, 48); // room for the window manager's frame, not known before
        origin.setX(qMax(available.left(),
            qMin(origin.x(), available.right() + 1 - client.width() - frame.width())));
        origin.setY(qMax(available.top(),
            qMin(origin.y(), available.bottom() + 1 - client.height() - frame.height())));
    }
    setGeometry(QRect(origin, client));
    setFixedSize(client);
}

void frmAbout::Load()
{
    setWindowTitle(QStringLiteral("About ") + AppInfo::Title());
    lblVersion->setText(QStringLiteral("Version ") + AppInfo::Version());
    lblTitle->setText(AppInfo::Title());
}

void frmAbout::Unload() { close(); }

void frmAbout::reject() { cmdOK->click(); }

void frmAbout::closeEvent(QCloseEvent* event)
{
    // Closing unloads the box; the next showing loads a new one.
    event->accept();
}

void frmAbout::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    // The etched separator: a grey line of one pixel above a line of two in the theme's base
    // colour (white on a light theme).
    QPainter painter(this);
    const QWidget& w = *this;
    const QPoint greyStart = Twips::Point(w, 90, 2451);
    const QPoint whiteStart = Twips::Point(w, 105, 2466);
    const int right = Twips::X(w, 5660);
    painter.fillRect(QRect(greyStart, QPoint(right, greyStart.y())), QColor(128, 128, 128));
    painter.fillRect(
        QRect(whiteStart, QPoint(right, whiteStart.y() + 1)), palette().color(QPalette::Base));
}

void frmAbout::StartSysInfo()
{
    try {
        QString program;
        if (!GetKeyValue(Registry::HKEY_LOCAL_MACHINE, QLatin1String(SysInfoPath.key),
                QLatin1String(SysInfoPath.value), program)) {
            QString folder;
            if (!GetKeyValue(Registry::HKEY_LOCAL_MACHINE, QLatin1String(SysInfoFolder.key),
                    QLatin1String(SysInfoFolder.value), folder))
                program.clear();
            else if (FileListing::FirstOrdinaryFile(folder + QLatin1String(SysInfoProgram)))
                program = folder + QLatin1String(SysInfoProgram);
        }
        if (!program.isEmpty() && starter.StartDetached(program))
            return;
    } catch (...) {
        // Every failure ends in the one message below.
    }
    messages.ShowError(QStringLiteral("System Information Is Unavailable At This Time"));
    // The window manager need not give the focus back to a tool window once the message has
    // closed: the box takes it, so that Enter, Esc and the access key work again.
    if (isVisible()) {
        raise();
        activateWindow();
    }
}

bool frmAbout::GetKeyValue(
    quint32 KeyRoot, const QString& KeyName, const QString& SubKeyRef, QString& KeyVal)
{
    Registry::Key key = 0;
    if (registry.OpenKey(KeyRoot, KeyName.toLocal8Bit(), key) != Registry::ERROR_SUCCESS) {
        KeyVal.clear();
        return false;
    }
    const KeyCloser closer(registry, key);

    QByteArray buffer(ValueBufferSize, '\0');
    quint32 size = ValueBufferSize;
    quint32 type = 0;
    if (registry.QueryValue(key, SubKeyRef.toLocal8Bit(), type, buffer.data(), size)
        != Registry::ERROR_SUCCESS) {
        KeyVal.clear();
        return false;
    }
    const QByteArray bytes = buffer.left(qMin(size, ValueBufferSize));
    QByteArray text = bytes;
    if (text.endsWith('\0'))
        text.chop(1);

    switch (type) {
    case Registry::REG_SZ:
        KeyVal = QString::fromLocal8Bit(text);
        break;
    case Registry::REG_DWORD:
        KeyVal = QString::number(NumberValue(bytes));
        break;
    default:
        // An expandable string or raw bytes: KeyVal keeps the text it had.
        break;
    }
    return true;
}
