// Text comparison as Jet does it: without regard to case for every letter (SQLite's NOCASE
// folds ASCII only). Case folding is Qt's, one code point at a time.
#pragma once

#include <QByteArrayView>

namespace dbaccess {

class SqlConnection;

// The collation of the text columns of Jet tables.
inline constexpr const char* JetCollation = "JETNOCASE";

// Registers the collation JetCollation and like() with and without ESCAPE, both folding case
// for all letters, on connection.
void AddJetText(SqlConnection& connection);

// The collation's comparison of two UTF-8 texts: below, equal or above zero.
int CompareWithoutCase(QByteArrayView a, QByteArrayView b);

// LIKE: pattern ('%' any run, '_' any one character, escape making the next one literal, or
// none when escape is 0) against text, both UTF-8, without regard to case.
bool LikeWithoutCase(QByteArrayView pattern, QByteArrayView text, char32_t escape);

} // namespace dbaccess
