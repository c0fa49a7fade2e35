// Opens a link in the desktop's own application for it: a written page in the browser.
#pragma once

class QUrl;

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when no application could be started for url.
    virtual bool OpenUrl(const QUrl& url) = 0;
};

class DesktopUrlOpener : public UrlOpener {
public:
    bool OpenUrl(const QUrl& url) override;
};
