// A Jet or ACE database file read with libmdb in this process: its user tables by name, each
// table's columns read when first asked for, and readers that walk a table's rows and write
// each value straight into a reply. The reader program serves it over its socket; the fuzz
// target and the benchmark's floor use it directly.
#pragma once

#include "jetreader/JetWire.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace jetread {

// Every failure: the text is meant for the user.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TableReader;

class MdbFile {
public:
    // Opens the file read-only and reads its catalog; Failure when that cannot be done (a
    // damaged, truncated or encrypted file).
    static std::shared_ptr<MdbFile> Open(const std::string& path);
    virtual ~MdbFile() = default;

    // The user tables, in catalog order.
    virtual const std::vector<std::string>& TableNames() const = 0;
    // The columns of TableNames()[table], read on the first call; Failure when its definition
    // is damaged.
    virtual const jetwire::Definition& Describe(int table) = 0;
    // A reader over TableNames()[table] with a libmdb handle of its own, so that readers of the
    // same file can be open at the same time.
    virtual std::unique_ptr<TableReader> OpenReader(int table) = 0;
};

// Walks one table's rows forward. Every failure is a Failure.
class TableReader {
public:
    virtual ~TableReader() = default;
    // Goes to the first row (or the end of an empty table).
    virtual void Rewind() = 0;
    virtual void Next() = 0;
    virtual bool AtEnd() const = 0;
    // Writes the current row's value of column as a cell; a value that cannot be read becomes a
    // Failed cell.
    virtual void WriteValue(int column, jetwire::Writer& out) = 0;
    virtual int Columns() const = 0;
};

} // namespace jetread
