// Text and path helpers shared by the interpreter and the window: the line break of every
// message, the folder part of a path, changing the current folder, and the shared-prefix count
// by which directive markers are recognised.
#pragma once

#include <QString>

namespace MModule {

// Carriage return and line feed: ends every message line and every output line.
QString NewLine();

// The folder part of fullPath (up to and including its last "/"), or with wantFolder false the
// file part after it. A path without "/" has an empty folder part and is all file part.
QString SplitPath(const QString& fullPath, bool wantFolder);

// Makes folder the current folder. False for an empty folder, and nothing changes; throws
// std::system_error when the folder cannot be entered.
bool ChangeToFolder(const QString& folder);

// The smaller of two values; on a tie the first.
template <typename T> constexpr const T& MinOf(const T& first, const T& second)
{
    return second < first ? second : first;
}

// How many leading characters lineText and marker have in common (exact, case-sensitive).
qsizetype PrefixLength(QStringView lineText, QStringView marker);

} // namespace MModule
