// The directory listing with a pattern by which the program tests whether files exist without
// opening them: it yields the first ordinary file that matches.
#pragma once

#include <QString>
#include <optional>

namespace FileListing {

// True for a regular file (a symbolic link to one counts) whose name does not begin with ".":
// folders, devices, sockets, FIFOs and hidden files are not ordinary.
bool IsOrdinaryFile(const QString& path);

// The name (without its folder) of the first ordinary file that matches pattern, or nothing.
// The pattern is a folder part up to its last "/" and a name part in which "*" matches any run of
// characters and "?" any one character; an empty name part matches every name, and an empty
// folder part is the current folder. Names come in the order in which the folder lists them.
std::optional<QString> FirstOrdinaryFile(const QString& pattern);

// Whether name matches the wildcard pattern ("*" and "?"; every other character exactly).
bool WildcardMatch(QStringView pattern, QStringView name);

} // namespace FileListing
