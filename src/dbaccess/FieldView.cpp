// A field value as a record set hands it out, turned into a value of its own. Part of the small
// core that the PostgreSQL module holds a copy of, so it keeps no state.
#include "dbaccess/Database.h"

#include "common/ByteOrderMark.h"

namespace dbaccess {

Variant FieldView::ToVariant() const
{
    if (value)
        return *value;
    switch (kind) {
    case Variant::Kind::Integer:
        return Variant::FromInteger(integer);
    case Variant::Kind::Text:
        return Variant::FromText(TextFromUtf8(utf8));
    default:
        return Variant();
    }
}

QString TextFromUtf8(QByteArrayView utf8)
{
    qsizetype marks = 0;
    while (ByteOrderMark::BeginsWith(utf8.sliced(ByteOrderMark::Utf8.size() * marks)))
        ++marks;
    if (marks == 0)
        return QString::fromUtf8(utf8);
    QString text(marks, QChar(ByteOrderMark::Character));
    text += QString::fromUtf8(utf8.sliced(ByteOrderMark::Utf8.size() * marks));
    return text;
}

} // namespace dbaccess
