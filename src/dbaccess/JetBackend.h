// The Jet/Access backend: the tables of a .mdb or .accdb file, queried with SQLite's SQL.
#pragma once

#include "dbaccess/Database.h"

#include <memory>

class RunControl;

namespace dbaccess {

class ReaderStarter;

// Opens the Jet or ACE file at absolutePath in the reader program of starter; EngineError when
// its catalog cannot be read (a damaged, truncated or encrypted file). Once control (when
// given) is stopped, its queries end as interrupted and the reader program is ended.
std::unique_ptr<Database> OpenJetDatabase(const QString& absolutePath,
    const std::shared_ptr<ReaderStarter>& starter, std::shared_ptr<RunControl> control = nullptr);

} // namespace dbaccess
