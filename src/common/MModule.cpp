// Text and path helpers.
#include "common/MModule.h"

#include "common/FileName.h"

#include <cerrno>
#include <optional>
#include <system_error>
#include <unistd.h>

namespace MModule {

QString NewLine() { return QStringLiteral("\r\n"); }

// The folder keeps its slash, so the two parts joined give the path again: "/a/b.txt" splits into
// "/a/" and "b.txt". Without a slash the folder is empty.
QString SplitPath(const QString& fullPath, bool wantFolder)
{
    // 1-based position of the last separator; 0 when there is none.
    const qsizetype pos = fullPath.lastIndexOf(u'/') + 1;
    return wantFolder ? fullPath.left(pos) : fullPath.mid(pos);
}

// Changes the folder of the whole process, and so the meaning of relative paths. An empty name
// changes nothing and gives false; a failure throws.
bool ChangeToFolder(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    const std::optional<QByteArray> bytes = FileName::Encode(folder);
    if (!bytes)
        throw std::system_error(ENOENT, std::generic_category(), folder.toStdString());
    if (::chdir(bytes->constData()) != 0)
        throw std::system_error(errno, std::generic_category(), folder.toStdString());
    return true;
}

// Counts the equal characters at the start: "abcd" and "abx" give 2. The result equals the
// marker's size exactly when the line begins with the marker.
qsizetype PrefixLength(QStringView lineText, QStringView marker)
{
    const qsizetype n = MinOf(lineText.size(), marker.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (lineText[i] != marker[i])
            return i;
    }
    return n;
}

} // namespace MModule
