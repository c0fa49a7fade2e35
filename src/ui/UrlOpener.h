// Opens a link in the desktop's own application for it: a written page in the browser.
#pragma once

#include <QString>

#include <functional>

class QUrl;

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Opens url; failed is called, now or later, with the reason when no application could show
    // it.
    virtual void OpenUrl(const QUrl& url, std::function<void(const QString& reason)> failed) = 0;
};

// Runs xdg-open and watches its exit status; where xdg-open is missing, Qt's desktop services
// open the link.
class DesktopUrlOpener : public UrlOpener {
public:
    void OpenUrl(const QUrl& url, std::function<void(const QString& reason)> failed) override;
};
