// The state of one open record loop: the script line of its foreachrec directive, the record set
// it walks, and the prefix of its field-variable names. It owns its record set, which closes
// when the loop record goes.
#pragma once

#include "CVariables.h"
#include "dbaccess/DBEngine.h"

#include <QString>

#include <memory>
#include <vector>

class CForeachrec {
public:
    qint64 StartLine() const { return startLine; }
    void SetStartLine(qint64 line) { startLine = line; }

    // Stores rs and moves it to its first record; the engine error of that move (no records)
    // reaches the caller with rs stored.
    void SetRecset(std::unique_ptr<dbaccess::Recordset> rs);
    dbaccess::Recordset* recset() const { return records.get(); }

    const QString& varstart() const { return prefix; }
    // The prefix: dbname and ":" when dbname is not empty, then relname and ":" likewise.
    void SetName(const QString& dbname, const QString& relname);
    // The prefix as SetName made it for an earlier loop of the same names.
    void SetPrefix(const QString& made) { prefix = made; }

    // The store's slots of the field variables, one per field in column order; resolved on the
    // first record and kept, since the columns of a record set do not change. Null until then.
    // The loops of one script line with the same fields share them.
    using Slots = std::vector<CVariables::Slot*>;
    const std::shared_ptr<const Slots>& FieldSlots() const { return fieldSlots; }
    void SetFieldSlots(std::shared_ptr<const Slots> made) { fieldSlots = std::move(made); }

    // Set when the records cannot be read further (an engine error, reported where it
    // happened): the loop's next nextrec ends it as if its records were exhausted.
    bool Ended() const { return ended; }
    void SetEnded() { ended = true; }

private:
    qint64 startLine = 0;
    std::unique_ptr<dbaccess::Recordset> records;
    QString prefix;
    std::shared_ptr<const Slots> fieldSlots;
    bool ended = false;
};
