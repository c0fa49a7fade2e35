// The window program: shows the main window and runs until its last window has closed.
// `korvane [SCRIPT]`: a script named on the command line (as a file manager opens one, also as a
// file:// URL) is chosen as in the open dialog, with its page proposed beside it.
#include "common/FileName.h"
#include "common/SignalCleanup.h"
#include "engine/AppInfo.h"
#include "ui/AppIcon.h"
#include "ui/FFrame.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <optional>

namespace {

// The options of Qt's window system that QApplication takes from the command line itself, so
// that the check of the arguments before it lets them pass: those with a value, then the others.
const char* const QtValueOptions[] = { "platform", "platformpluginpath", "platformtheme", "plugin",
    "qwindowgeometry", "qwindowicon", "qwindowtitle", "display", "geometry", "style", "stylesheet",
    "session", "qmljsdebugger", "title", "name", "visual", "fontengine" };
const char* const QtFlagOptions[]
    = { "reverse", "widgetcount", "nograb", "dograb", "sync", "ncols", "cmap" };

// Reads the arguments before any window-system connection is made, so that help, version and
// usage errors work without a display. The script argument, or nullopt when the program ends
// here with *status.
std::optional<QStringList> ReadArguments(int argc, char* argv[], int* status)
{
    QCoreApplication probe(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvane"));
    QCoreApplication::setApplicationVersion(AppInfo::Version());

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Generates a HTML file based on a script template."));
    // Qt's own options are written with one dash: -platform offscreen.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    for (const char* name : QtValueOptions) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setValueName(QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : QtFlagOptions) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    parser.addPositionalArgument(QStringLiteral("SCRIPT"),
        QStringLiteral("the script template (.htms) to choose, a path or a file:// URL"),
        QStringLiteral("[SCRIPT]"));
    // The arguments as the bytes given, so that a script name that is not UTF-8 stays itself.
    if (!parser.parse(FileName::Arguments(argc, argv))) {
        std::fprintf(stderr, "korvane: %s\n", qPrintable(parser.errorText()));
        *status = 2;
        return std::nullopt;
    }
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        QString text = parser.helpText();
        if (parser.isSet(QStringLiteral("help-all"))) {
            text += QStringLiteral(
                "\nQt's window-system options, among them:\n"
                "  -platform <name>     the platform plugin (xcb, wayland, offscreen)\n"
                "  -platformtheme <name> the platform theme (gtk3, xdgdesktopportal)\n"
                "  -style <name>        the widget style (Fusion, Windows)\n"
                "  -display <display>   the X display\n"
                "  -reverse             lays the windows out from right to left\n");
        }
        std::fputs(qPrintable(text), stdout);
        *status = 0;
        return std::nullopt;
    }
    if (parser.isSet(version)) {
        std::printf("korvane %s\n", qPrintable(AppInfo::Version()));
        *status = 0;
        return std::nullopt;
    }
    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() > 1) {
        std::fprintf(
            stderr, "Usage: korvane [SCRIPT]\nTry 'korvane --help' for more information.\n");
        *status = 2;
        return std::nullopt;
    }
    return arguments;
}

} // namespace

int main(int argc, char* argv[])
{
    // First, as in korvane-cli: SIGINT, SIGTERM and SIGHUP end a run and the program, the old
    // page kept; nothing is left behind when the program ends in any other way (a lost display).
    SignalCleanup::Install();
    int status = 0;
    const std::optional<QStringList> arguments = ReadArguments(argc, argv, &status);
    if (!arguments)
        return status;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("korvane"));
    QApplication::setApplicationVersion(AppInfo::Version());
    QGuiApplication::setDesktopFileName(QString::fromLatin1(KORVANE_DESKTOP_ID));
    QApplication::setWindowIcon(AppIcon::Icon());

    FFrame frame;
    if (!arguments->isEmpty()) {
        // Taken from the caller's folder, before the choice changes into the script's.
        frame.ChooseScript(FFrame::ScriptFromArgument(arguments->first()));
    }
    frame.show();
    return app.exec();
}
