#pragma once

class QUrl;

// Opens an address with the user's default handler: web pages in the browser,
// mailto: addresses in the mail program. Whether that worked is not reported.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;

    virtual void openUrl(const QUrl& url);
};
