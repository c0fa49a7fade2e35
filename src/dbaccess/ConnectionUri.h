// Connection URIs of database servers, as an opendb path may give one: "postgresql://..." or
// "postgres://...", in libpq's own syntax. A password written into the URI is a secret: every
// text meant for a person shows the URI with the password as "***".
#pragma once

#include <QString>
#include <QStringList>

namespace dbaccess {

// True when path is a PostgreSQL connection URI rather than a file path. The prefix is
// compared exactly, as libpq compares it.
bool IsConnectionUri(const QString& path);

// The URI with the password of its user part and the value of every "password" parameter
// replaced by "***"; the rest as written.
QString RedactConnectionUri(const QString& uri);

// The passwords that the URI holds, both as written and percent-decoded, so that a text which
// may echo them (a library's error message) can be cleaned with RedactSecrets.
QStringList UriSecrets(const QString& uri);

// text with every occurrence of each secret replaced by "***".
QString RedactSecrets(QString text, const QStringList& secrets);

} // namespace dbaccess
