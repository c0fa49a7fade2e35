// Links opened through the desktop's services.
#include "UrlOpener.h"

#include <QDesktopServices>
#include <QUrl>

bool DesktopUrlOpener::OpenUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }
