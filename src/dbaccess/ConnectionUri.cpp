// Finds the secret parts of a connection URI as libpq reads them: the user part ends at an "@",
// its password follows its first ":"; parameters follow the first "?" after it, separated by
// "&", names and values percent-encoded. Where libpq would end the user part at an earlier "@"
// (a password holding an unencoded "@"), or would find none because an unencoded "/" in the
// password comes first, the mask runs from after "user:" to the last "@" before the
// parameters, so that no piece of the password shows.
#include "dbaccess/ConnectionUri.h"

#include <QByteArray>
#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace dbaccess {

namespace {

    const QString Mask = QStringLiteral("***");

    // A stretch [begin, end) of the URI that holds a secret.
    struct Span {
        qsizetype begin;
        qsizetype end;
    };

    QString PercentDecoded(const QString& text)
    {
        return QString::fromUtf8(QByteArray::fromPercentEncoding(text.toUtf8()));
    }

    // True when text (what follows the first ":" of the part before the first "/") is a port,
    // or ports of several hosts: "5432", "5432,other:5433".
    bool IsPortList(QStringView text)
    {
        const qsizetype comma = text.indexOf(u',');
        const QStringView port = comma < 0 ? text : text.first(comma);
        return !port.isEmpty() && std::all_of(port.begin(), port.end(), [](QChar c) {
            return c >= u'0' && c <= u'9';
        });
    }

    // Where the user part ends: its "@", or -1 when the URI has none. libpq ends it at the
    // first "@" or "/"; a password may hold either, unencoded, and so a user part runs to the
    // last "@" before the parameters, which begin at the first "?" after the first "/". Where no
    // "@" comes before them, only an "@" after an unencoded "?" of a password can end the user
    // part: when what follows the first ":" is no port.
    qsizetype UserPartEnd(const QString& uri, qsizetype start)
    {
        qsizetype slash = uri.indexOf(u'/', start);
        if (slash < 0)
            slash = uri.size();
        qsizetype query = uri.indexOf(u'?', slash);
        if (query < 0)
            query = uri.size();
        const qsizetype at = query > start ? uri.lastIndexOf(u'@', query - 1) : -1;
        if (at >= start)
            return at;
        const qsizetype colon = uri.indexOf(u':', start);
        if (colon < 0 || colon >= slash || uri.at(start) == u'['
            || IsPortList(QStringView(uri).sliced(colon + 1, slash - colon - 1)))
            return -1;
        const qsizetype last = uri.lastIndexOf(u'@');
        return last > query ? last : -1;
    }

    std::vector<Span> SecretSpans(const QString& uri)
    {
        std::vector<Span> spans;
        const qsizetype scheme = uri.indexOf(QStringLiteral("://"));
        if (scheme < 0)
            return spans;
        const qsizetype start = scheme + 3;
        const qsizetype stop = UserPartEnd(uri, start);
        if (stop >= start) {
            const qsizetype colon = uri.indexOf(u':', start);
            if (colon >= 0 && colon < stop)
                spans.push_back({ colon + 1, stop });
        }
        const qsizetype query = uri.indexOf(u'?', std::max(start, stop + 1));
        if (query < 0)
            return spans;
        qsizetype pos = query + 1;
        while (pos <= uri.size()) {
            qsizetype next = uri.indexOf(u'&', pos);
            if (next < 0)
                next = uri.size();
            const qsizetype equals = uri.indexOf(u'=', pos);
            if (equals >= 0 && equals < next
                && IsSecretParameter(PercentDecoded(uri.mid(pos, equals - pos)).trimmed()))
                spans.push_back({ equals + 1, next });
            pos = next + 1;
        }
        return spans;
    }

    bool IsTokenEnd(QChar c)
    {
        return c == u'/' || c == u'@' || c == u':' || c == u',' || c == u'?' || c == u'&'
            || c == u'=' || c == u'[' || c == u']';
    }

    // The non-empty pieces of text between those characters.
    QStringList Tokens(const QString& text)
    {
        QStringList tokens;
        qsizetype piece = 0;
        for (qsizetype i = 0; i <= text.size(); ++i) {
            if (i == text.size() || IsTokenEnd(text.at(i))) {
                if (i > piece)
                    tokens.push_back(text.mid(piece, i - piece));
                piece = i + 1;
            }
        }
        return tokens;
    }

    void AddSecret(QStringList& secrets, const QString& secret)
    {
        if (!secret.isEmpty() && !secrets.contains(secret))
            secrets.push_back(secret);
    }

} // namespace

bool IsSecretParameter(const QString& name)
{
    // libpq's options shown with "*": password and sslpassword (libpq 15 and 16), and
    // oauth_client_secret from libpq 18 on. A test compares this list with the installed libpq's.
    for (const char* secret : { "password", "sslpassword", "oauth_client_secret" }) {
        if (name.compare(QLatin1StringView(secret), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool IsConnectionUri(const QString& path)
{
    return path.startsWith(QStringLiteral("postgresql://"))
        || path.startsWith(QStringLiteral("postgres://")) || IsMariaDbUri(path);
}

bool IsMariaDbUri(const QString& path)
{
    return path.startsWith(QStringLiteral("mysql://"))
        || path.startsWith(QStringLiteral("mariadb://"));
}

QString RedactConnectionUri(const QString& uri)
{
    std::vector<Span> spans = SecretSpans(uri);
    std::sort(
        spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin > b.begin; });
    QString result = uri;
    for (const Span& span : spans)
        result.replace(span.begin, span.end - span.begin, Mask);
    return result;
}

QString RedactUrisIn(QString text)
{
    qsizetype from = 0;
    while (from < text.size()) {
        // The earliest scheme from here on.
        qsizetype begin = -1;
        for (const char* scheme : { "postgres", "mysql://", "mariadb://" }) {
            const qsizetype at = text.indexOf(QLatin1StringView(scheme), from);
            if (at >= 0 && (begin < 0 || at < begin))
                begin = at;
        }
        if (begin < 0)
            break;
        if (!IsConnectionUri(text.mid(begin, 13))) {
            from = begin + 1;
            continue;
        }
        qsizetype end = begin;
        while (end < text.size() && !text.at(end).isSpace())
            ++end;
        const QString redacted = RedactConnectionUri(text.mid(begin, end - begin));
        text.replace(begin, end - begin, redacted);
        from = begin + redacted.size();
    }
    return text;
}

QString RedactConnectionText(QString text)
{
    text = RedactUrisIn(std::move(text));
    static const QRegularExpression keyword(
        QStringLiteral("(?<![A-Za-z0-9_])(password|sslpassword|oauth_client_secret)\\s*=\\s*"),
        QRegularExpression::CaseInsensitiveOption);
    qsizetype from = 0;
    for (QRegularExpressionMatch match = keyword.match(text, from); match.hasMatch();
         match = keyword.match(text, from)) {
        qsizetype begin = match.capturedEnd();
        qsizetype end = begin;
        // A value in quotes ('...', or '' ... '' inside an SQL literal) keeps them.
        const qsizetype quotes = text.mid(begin, 2) == QStringLiteral("''") ? 2
            : text.mid(begin, 1) == QStringLiteral("'")                     ? 1
                                                                            : 0;
        if (quotes > 0) {
            begin += quotes;
            end = text.indexOf(QString(quotes, u'\''), begin);
            if (end < 0)
                end = text.size();
        } else {
            while (end < text.size() && !text.at(end).isSpace() && text.at(end) != u'\'')
                ++end;
        }
        if (end > begin) {
            text.replace(begin, end - begin, Mask);
            end = begin + Mask.size();
        }
        from = end;
    }
    return text;
}

QStringList UriSecrets(const QString& uri)
{
    QStringList secrets;
    for (const Span& span : SecretSpans(uri)) {
        const QString written = uri.mid(span.begin, span.end - span.begin);
        for (const QString& secret : { written, PercentDecoded(written) })
            AddSecret(secrets, secret);
    }
    // The longest first, so that a secret inside another is not masked piecemeal.
    std::sort(secrets.begin(), secrets.end(),
        [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return secrets;
}

QString RedactSecrets(QString text, const QStringList& secrets)
{
    if (secrets.isEmpty())
        return text;
    for (const QString& secret : secrets)
        text.replace(secret, Mask);
    // A password that libpq reads in pieces (as a host, a port, part of a database name) is
    // echoed in pieces, and libpq and the server quote what they echo: within "...", every
    // token that is a piece of a secret is masked.
    QStringList pieces;
    for (const QString& secret : secrets) {
        for (const QString& piece : Tokens(secret))
            AddSecret(pieces, piece);
    }
    QString result;
    qsizetype done = 0;
    qsizetype open = text.indexOf(u'"');
    while (open >= 0) {
        const qsizetype close = text.indexOf(u'"', open + 1);
        if (close < 0)
            break;
        result += QStringView(text).sliced(done, open + 1 - done);
        qsizetype piece = open + 1;
        for (qsizetype i = open + 1; i <= close; ++i) {
            if (i == close || IsTokenEnd(text.at(i))) {
                const QString token = text.mid(piece, i - piece);
                result += pieces.contains(token) ? Mask : token;
                if (i < close)
                    result += text.at(i);
                piece = i + 1;
            }
        }
        result += u'"';
        done = close + 1;
        open = text.indexOf(u'"', done);
    }
    result += QStringView(text).sliced(done);
    return result;
}

} // namespace dbaccess
