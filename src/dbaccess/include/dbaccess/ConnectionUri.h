// Connection URIs of database servers, as an opendb path may give one: "postgresql://..." or
// "postgres://...", in libpq's own syntax, and "mysql://..." or "mariadb://..." for MariaDB and
// MySQL servers. A password written into the URI, and the value of
// every parameter that libpq keeps secret, is a secret: every text meant for a person shows the
// URI with each as "***".
#pragma once

#include <QString>
#include <QStringList>

namespace dbaccess {

// True when path is a connection URI of a server (PostgreSQL's, or MariaDB's/MySQL's) rather
// than a file path. The prefix is compared exactly, as libpq compares it.
bool IsConnectionUri(const QString& path);

// True when path is a MariaDB/MySQL connection URI: "mysql://..." or "mariadb://...".
bool IsMariaDbUri(const QString& path);

// True for the names of the parameters whose values libpq keeps secret (those its option list
// shows with the display character "*"), compared without case.
bool IsSecretParameter(const QString& name);

// The URI with the password of its user part and the value of every secret parameter replaced
// by "***"; the rest as written. A user part that libpq cannot read (a password holding an
// unencoded "/", say) is masked from after "user:" up to the last "@" before the parameters.
QString RedactConnectionUri(const QString& uri);

// text with every connection URI in it (from its scheme up to the next blank) redacted as above.
QString RedactUrisIn(QString text);

// text (a query that the script gives a library, dblink's say) with the URIs redacted as above
// and the value of every secret keyword of a "keyword=value" connection string replaced by
// "***": up to the next blank or quote, or within the quotes that enclose it.
QString RedactConnectionText(QString text);

// The secrets that the URI holds, both as written and percent-decoded, so that a text which may
// echo them (a library's error message) can be cleaned with RedactSecrets.
QStringList UriSecrets(const QString& uri);

// text with every occurrence of each secret replaced by "***"; within double quotes (where libpq
// and the server echo values) also every piece of a secret between the characters "/@:,?&=[]",
// as which libpq may have read a malformed URI's password (a port, a host name).
QString RedactSecrets(QString text, const QStringList& secrets);

} // namespace dbaccess
