// The record loop's state.
#include "CForeachrec.h"

void CForeachrec::SetRecset(std::unique_ptr<dbaccess::Recordset> rs)
{
    records = std::move(rs);
    // LoadRecord makes slots only when none are set, so those for earlier columns must go.
    fieldSlots.reset();
    records->MoveFirst();
}

void CForeachrec::SetName(const QString& dbname, const QString& relname)
{
    prefix.clear();
    // With "a" and "b" the prefix becomes "a:b:".
    if (!dbname.isEmpty())
        prefix += dbname + u':';
    if (!relname.isEmpty())
        prefix += relname + u':';
}
