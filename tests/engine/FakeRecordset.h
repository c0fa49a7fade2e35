// A record set over rows held in memory, for tests of the loop record and the run loop.
#pragma once

#include "dbaccess/DBEngine.h"

// Plays back the rows given to the constructor. MoveFirst and MoveNext set an index, Eof compares
// it with the row count, and Fields copies the row at the index into one reused list. The
// destructor reports through closed, so that flag must outlive the object.
class FakeRecordset : public dbaccess::Recordset {
public:
    FakeRecordset(
        QStringList names, std::vector<std::vector<dbaccess::Variant>> rows, bool* closed = nullptr)
        : rows(std::move(rows))
        , closed(closed)
    {
        for (const QString& name : names)
            fields.emplace_back(name, dbaccess::Variant());
    }
    ~FakeRecordset() override
    {
        if (closed)
            *closed = true;
    }
    void MoveFirst() override
    {
        if (rows.empty())
            throw dbaccess::EngineError("no records");
        row = 0;
    }
    void MoveNext() override { ++row; }
    bool Eof() const override { return row >= rows.size(); }
    const std::vector<dbaccess::Field>& Fields() override
    {
        // The next call overwrites the returned list; past the last row, at() throws
        // std::out_of_range.
        for (size_t i = 0; i < fields.size(); ++i)
            fields[i].SetValue(rows.at(row).at(i));
        return fields;
    }

private:
    std::vector<std::vector<dbaccess::Variant>> rows;
    std::vector<dbaccess::Field> fields;
    size_t row = 0;
    bool* closed;
};
