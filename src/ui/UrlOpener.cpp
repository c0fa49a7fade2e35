// Links opened through the desktop's opener, whose failure is reported.
#include "UrlOpener.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

namespace {

// What xdg-open's exit status says.
QString ExitReason(int status)
{
    switch (status) {
    case 1:
        return QStringLiteral("xdg-open: error in its command line");
    case 2:
        return QStringLiteral("xdg-open: the file does not exist");
    case 3:
        return QStringLiteral("xdg-open: no program to open it was found");
    case 4:
        return QStringLiteral("xdg-open: the program failed");
    // Reached by a status outside 1 to 4: 127, for instance, gives "xdg-open ended with status
    // 127".
    default:
        return QStringLiteral("xdg-open ended with status %1").arg(status);
    }
}

} // namespace

// The outcome arrives through the process's signals, possibly after this call has returned, so
// whatever failed refers to must still exist then.
void DesktopUrlOpener::OpenUrl(const QUrl& url, std::function<void(const QString&)> failed)
{
    // It has no parent: whichever handler below ends the attempt deletes it.
    auto* opener = new QProcess;
    opener->setProgram(QStringLiteral("xdg-open"));
    // Percent-encoded, so a space in a path travels as %20.
    opener->setArguments({ url.toString(QUrl::FullyEncoded) });
    opener->setProcessChannelMode(QProcess::SeparateChannels);
    opener->setStandardOutputFile(QProcess::nullDevice());
    QObject::connect(opener, &QProcess::errorOccurred, opener,
        [opener, url, failed](QProcess::ProcessError error) {
            // A crash also emits finished, whose handler reports it; going on here would report it
            // twice.
            if (error != QProcess::FailedToStart)
                return;
            // No xdg-open here: the desktop services may still know a way.
            if (!QDesktopServices::openUrl(url))
                failed(QStringLiteral("xdg-open could not be started: ") + opener->errorString());
            // A process that never started emits no finished, so it is released here, deferred
            // because its own signal is still being delivered.
            opener->deleteLater();
        });
    QObject::connect(opener, &QProcess::finished, opener,
        [opener, failed](int status, QProcess::ExitStatus exit) {
            // Tested first, since the status means nothing after a crash.
            if (exit != QProcess::NormalExit) {
                failed(QStringLiteral("xdg-open ended by a signal"));
            } else if (status != 0) {
                // Its own words, when it said any, then what the status means.
                const QString said
                    = QString::fromLocal8Bit(opener->readAllStandardError()).trimmed();
                failed(said.isEmpty() ? ExitReason(status)
                                      : said + QStringLiteral("\n") + ExitReason(status));
            }
            opener->deleteLater();
        });
    // Started last, so that even an immediate failure finds its handler connected.
    opener->start();
}
