// A field value as a record set hands it out, turned into a value of its own. Part of the small
// core that the PostgreSQL module holds a copy of, so it keeps no state.
#include "DBEngine.h"

namespace dbaccess {

Variant FieldView::ToVariant() const
{
    if (value)
        return *value;
    switch (kind) {
    case Variant::Kind::Integer:
        return Variant::FromInteger(integer);
    case Variant::Kind::Text:
        return Variant::FromText(QString::fromUtf8(utf8));
    default:
        return Variant();
    }
}

} // namespace dbaccess
