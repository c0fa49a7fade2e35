// Directory listing with "*" and "?" wildcards, restricted to ordinary files.
#include "common/FileListing.h"

#include "common/FileName.h"

#include <dirent.h>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace FileListing {

namespace {

    bool IsRegular(const QByteArray& path)
    {
        // stat follows symbolic links, so a link to a regular file counts, while a dangling link
        // or a folder does not.
        struct stat st;
        return ::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode);
    }

    struct DirCloser {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };

} // namespace

bool IsOrdinaryFile(const QString& path)
{
    // Without a slash the index is -1 and the whole path is the name. A path that ends in a slash
    // has an empty name and is refused, as is a hidden one such as "a/.b".
    const qsizetype slash = path.lastIndexOf(u'/');
    const QStringView name = QStringView(path).mid(slash + 1);
    if (name.isEmpty() || name.startsWith(u'.'))
        return false;
    const std::optional<QByteArray> bytes = FileName::Encode(path);
    return bytes && IsRegular(*bytes);
}

bool WildcardMatch(QStringView pattern, QStringView name)
{
    // Iterative matcher with one backtracking point for the last "*" seen.
    qsizetype p = 0, n = 0, starP = -1, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (starP >= 0) {
            // The last "*" takes one more character and the pattern after it is tried again. "*ab"
            // against "aab": "a" matches, "b" fails on the second "a", so the star takes the first
            // "a" and "ab" then matches the rest.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Stars left at the end match nothing at all, so "ab*" accepts "ab".
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

// Gives the name without its folder. With wildcards it is the first match in the order readdir
// delivers, which is not sorted.
std::optional<QString> FirstOrdinaryFile(const QString& pattern)
{
    const qsizetype slash = pattern.lastIndexOf(u'/');
    const QString folder = pattern.left(slash + 1);
    const QString namePattern = pattern.mid(slash + 1);

    // Without wildcards the listing is a plain lookup of one name.
    if (!namePattern.isEmpty() && !namePattern.contains(u'*') && !namePattern.contains(u'?')) {
        if (IsOrdinaryFile(pattern))
            return namePattern;
        return std::nullopt;
    }

    // An empty folder is opened as ".", but the names found are still joined to the empty folder
    // below, which gives the same relative path.
    const std::optional<QByteArray> encodedFolder
        = FileName::Encode(folder.isEmpty() ? QStringLiteral(".") : folder);
    if (!encodedFolder)
        return std::nullopt;
    std::unique_ptr<DIR, DirCloser> dir(::opendir(encodedFolder->constData()));
    if (!dir)
        return std::nullopt;
    while (const dirent* entry = ::readdir(dir.get())) {
        const QString name = FileName::Decode(QByteArrayView(entry->d_name));
        if (name.startsWith(u'.'))
            continue;
        // An empty name pattern, from a path that ends in a slash, accepts each name that is not
        // hidden.
        if (!namePattern.isEmpty() && !WildcardMatch(namePattern, name))
            continue;
        const std::optional<QByteArray> bytes = FileName::Encode(folder + name);
        if (bytes && IsRegular(*bytes))
            return name;
    }
    return std::nullopt;
}

} // namespace FileListing
