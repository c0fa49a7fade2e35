// Finds the password parts of a connection URI as libpq reads them: the user part ends at an "@"
// before the first "/", its password follows its first ":"; parameters follow the first "?",
// separated by "&", names and values percent-encoded. Where libpq would end the user part at
// an earlier "@" (a password holding an unencoded "@"), the mask runs to the last one, so that
// no piece of the password shows.
#include "ConnectionUri.h"

#include <QByteArray>

#include <algorithm>
#include <vector>

namespace dbaccess {

namespace {

    const QString Mask = QStringLiteral("***");

    // A stretch [begin, end) of the URI that holds a password.
    struct Span {
        qsizetype begin;
        qsizetype end;
    };

    QString PercentDecoded(const QString& text)
    {
        return QString::fromUtf8(QByteArray::fromPercentEncoding(text.toUtf8()));
    }

    std::vector<Span> PasswordSpans(const QString& uri)
    {
        std::vector<Span> spans;
        const qsizetype scheme = uri.indexOf(QStringLiteral("://"));
        if (scheme < 0)
            return spans;
        const qsizetype start = scheme + 3;
        qsizetype slash = uri.indexOf(u'/', start);
        if (slash < 0)
            slash = uri.size();
        const qsizetype stop = slash > start ? uri.lastIndexOf(u'@', slash - 1) : -1;
        if (stop >= start) {
            const qsizetype colon = uri.indexOf(u':', start);
            if (colon >= 0 && colon < stop)
                spans.push_back({ colon + 1, stop });
        }
        const qsizetype query = uri.indexOf(u'?', start);
        if (query < 0)
            return spans;
        qsizetype pos = query + 1;
        while (pos <= uri.size()) {
            qsizetype next = uri.indexOf(u'&', pos);
            if (next < 0)
                next = uri.size();
            const qsizetype equals = uri.indexOf(u'=', pos);
            if (equals >= 0 && equals < next
                && PercentDecoded(uri.mid(pos, equals - pos)).trimmed() == QStringLiteral("password"))
                spans.push_back({ equals + 1, next });
            pos = next + 1;
        }
        return spans;
    }

} // namespace

bool IsConnectionUri(const QString& path)
{
    return path.startsWith(QStringLiteral("postgresql://")) || path.startsWith(QStringLiteral("postgres://"));
}

QString RedactConnectionUri(const QString& uri)
{
    std::vector<Span> spans = PasswordSpans(uri);
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin > b.begin; });
    QString result = uri;
    for (const Span& span : spans)
        result.replace(span.begin, span.end - span.begin, Mask);
    return result;
}

QStringList UriSecrets(const QString& uri)
{
    QStringList secrets;
    for (const Span& span : PasswordSpans(uri)) {
        const QString written = uri.mid(span.begin, span.end - span.begin);
        for (const QString& secret : { written, PercentDecoded(written) }) {
            if (!secret.isEmpty() && !secrets.contains(secret))
                secrets.push_back(secret);
        }
    }
    // The longest first, so that a secret inside another is not masked piecemeal.
    std::sort(secrets.begin(), secrets.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return secrets;
}

QString RedactSecrets(QString text, const QStringList& secrets)
{
    for (const QString& secret : secrets)
        text.replace(secret, Mask);
    return text;
}

} // namespace dbaccess
