// korvane-cli SCRIPT OUTPUT: runs a script without a window. Every message goes to standard
// error as one line; a progress line is drawn only on a terminal.
#include "AppInfo.h"
#include "CInterpreter.h"
#include "ConsoleReporter.h"
#include "FileName.h"
#include "Limits.h"
#include "SignalCleanup.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvane-cli"));
    QCoreApplication::setApplicationVersion(AppInfo::Version());

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Generates a HTML file based on a script template, without a window.\n"
                       "An existing page is replaced only when the run has ended; an interrupted or failed run "
                       "leaves it as it was.\n"
                       "A script line, a line with its variables replaced and a field value may hold up to %1 "
                       "bytes or characters (256 MiB).")
            .arg(Limits::TextSize));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("SCRIPT"), QStringLiteral("the script template (.htms)"));
    parser.addPositionalArgument(QStringLiteral("OUTPUT"), QStringLiteral("the page to write"));
    // The arguments as the bytes given, so that a file name that is not UTF-8 stays itself.
    if (!parser.parse(FileName::Arguments(argc, argv))) {
        std::fprintf(stderr, "korvane-cli: %s\n", qPrintable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "Usage: korvane-cli SCRIPT OUTPUT\nTry 'korvane-cli --help' for more information.\n");
        return 2;
    }

    // The output is taken from the caller's folder; the run itself changes into the script's.
    QString output = arguments[1];
    if (!output.isEmpty() && !output.startsWith(u'/'))
        output = FileName::CurrentFolder() + u'/' + output;

    SignalCleanup::Install();
    ConsoleReporter reporter;
    {
        CInterpreter interpreter(reporter);
        interpreter.SetIO(arguments[0], output);
        interpreter.Start(reporter);
    }
    reporter.Finish();
    return reporter.MessageCount() == 0 ? 0 : 1;
}
