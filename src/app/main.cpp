// The window program: shows the main window and runs until its last window has closed.
// `korvane [SCRIPT]`: a script named on the command line (as a file manager opens one) is chosen
// as in the open dialog, with its page proposed beside it.
#include "common/FileName.h"
#include "common/SignalCleanup.h"
#include "engine/AppInfo.h"
#include "ui/AppIcon.h"
#include "ui/FFrame.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>

#include <cstdio>

namespace {

void AddOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Generates a HTML file based on a script template."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("SCRIPT"),
        QStringLiteral("the script template (.htms) to choose"), QStringLiteral("[SCRIPT]"));
}

} // namespace

int main(int argc, char* argv[])
{
    // First, as in korvane-cli: SIGINT, SIGTERM and SIGHUP end a run and the program, the old
    // page kept; nothing is left behind when the program ends in any other way (a lost display).
    SignalCleanup::Install();
    QApplication::setApplicationName(QStringLiteral("korvane"));
    QApplication::setApplicationVersion(AppInfo::Version());
    {
        // --help and --version open no display, so that they answer where there is none. (The
        // window system's own options, such as -platform, are left to the parse below.)
        QCommandLineParser early;
        AddOptions(early);
        if (early.parse(FileName::Arguments(argc, argv))
            && (early.isSet(QStringLiteral("help")) || early.isSet(QStringLiteral("version")))) {
            QCoreApplication core(argc, argv);
            if (early.isSet(QStringLiteral("help")))
                early.showHelp(0);
            early.showVersion();
        }
    }
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QString::fromLatin1(KORVANE_DESKTOP_ID));
    QApplication::setWindowIcon(AppIcon::Icon());

    QCommandLineParser parser;
    AddOptions(parser);
    // The arguments as the bytes given, so that a script name that is not UTF-8 stays itself.
    if (!parser.parse(FileName::Arguments(argc, argv))) {
        std::fprintf(stderr, "korvane: %s\n", qPrintable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() > 1) {
        std::fprintf(
            stderr, "Usage: korvane [SCRIPT]\nTry 'korvane --help' for more information.\n");
        return 2;
    }

    FFrame frame;
    if (!arguments.isEmpty()) {
        // Taken from the caller's folder, before the choice changes into the script's.
        frame.ChooseScript(QDir::cleanPath(FileName::Absolute(arguments[0])));
    }
    frame.show();
    return app.exec();
}
