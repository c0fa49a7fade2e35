// The Jet/Access backend: the tables of a .mdb or .accdb file, queried with SQLite's SQL.
#pragma once

#include "DBEngine.h"

#include <memory>

namespace dbaccess {

class ReaderStarter;

// Opens the Jet or ACE file at absolutePath in a reader program from starter; EngineError when
// its catalog cannot be read (a damaged, truncated or encrypted file). Once control (when
// given) is stopped, its queries end as interrupted and its reader program is ended.
std::unique_ptr<Database> OpenJetDatabase(const QString& absolutePath, ReaderStarter& starter,
    std::shared_ptr<RunControl> control = nullptr);

} // namespace dbaccess
