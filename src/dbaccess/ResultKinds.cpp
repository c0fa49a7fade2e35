// Reading result kinds off SQLite's compiled program, in the order of its instructions: each
// write gives its register a kind: a column's kind, the kind of the registers it copies, or
// Plain for anything computed. A NULL leaves a register's kind as it is and the constants 0
// and 1 leave a yes/no value yes/no (the other branch of ifnull, coalesce or CASE). Records
// carry their fields' kinds into sorters and temporary tables and out again; a second pass
// lets a read of such a table that comes before its writes in the program see them. A kind
// only says how to read a value: a date must still be ISO text, a yes/no value 0 or 1, so a
// kind read too generously shows a value as it is.
#include "ResultKinds.h"

#include "SqlStatement.h"

#include <sqlite3.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace dbaccess {

namespace {

    // What a register holds so far.
    enum class Flow : unsigned char { Unknown, BoolConstant, DateTime, Boolean, Currency, Plain };

    Flow FlowOf(ColumnKind kind)
    {
        switch (kind) {
        case ColumnKind::DateTime:
            return Flow::DateTime;
        case ColumnKind::Boolean:
            return Flow::Boolean;
        case ColumnKind::Currency:
            return Flow::Currency;
        case ColumnKind::Plain:
            break;
        }
        return Flow::Plain;
    }

    ColumnKind KindOf(Flow flow)
    {
        switch (flow) {
        case Flow::DateTime:
            return ColumnKind::DateTime;
        case Flow::Boolean:
            return ColumnKind::Boolean;
        case Flow::Currency:
            return ColumnKind::Currency;
        default:
            return ColumnKind::Plain;
        }
    }

    // What a register holds when both a and b can have been written to it.
    Flow Meet(Flow a, Flow b)
    {
        if (a == Flow::Unknown || a == b)
            return b;
        if (b == Flow::Unknown)
            return a;
        if ((a == Flow::BoolConstant && b == Flow::Boolean)
            || (a == Flow::Boolean && b == Flow::BoolConstant))
            return Flow::Boolean;
        return Flow::Plain;
    }

    struct Op {
        std::string_view code;
        int p1, p2, p3, p5;
        std::string_view p4;
    };

    // Functions whose result is one of their arguments as it is.
    bool HandsOnAnArgument(std::string_view p4)
    {
        const std::string_view name = p4.substr(0, p4.find('('));
        return name == "min" || name == "max" || name == "coalesce" || name == "ifnull"
            || name == "nullif" || name == "iif" || name == "likely" || name == "unlikely"
            || name == "likelihood" || name == "first_value" || name == "last_value"
            || name == "nth_value" || name == "lag" || name == "lead";
    }

    // The number of arguments in "name(n)"; -1 for a variable count, whose count is in p5.
    int Arguments(const Op& op)
    {
        const size_t open = op.p4.find('(');
        if (open == std::string_view::npos)
            return 0;
        const int n = std::atoi(std::string(op.p4.substr(open + 1)).c_str());
        return n < 0 ? op.p5 : n;
    }

    class Analysis {
    public:
        Analysis(std::vector<Op> ops, const VirtualTableKinds& tables)
            : ops(std::move(ops))
            , tables(tables)
        {
        }

        std::vector<ColumnKind> Run()
        {
            for (int pass = 0; pass < 2; ++pass) {
                regs.clear();
                result.clear();
                rows = 0;
                for (const Op& op : ops)
                    Step(op);
            }
            std::vector<ColumnKind> kinds;
            for (Flow flow : result)
                kinds.push_back(KindOf(flow));
            return kinds;
        }

    private:
        Flow Reg(int r) const
        {
            const auto it = regs.find(r);
            return it == regs.end() ? Flow::Unknown : it->second;
        }
        void Write(int r, Flow flow)
        {
            // A constant of another branch meets what the register holds; anything else
            // replaces it.
            regs[r] = flow == Flow::BoolConstant ? Meet(Reg(r), flow) : flow;
        }
        Flow Field(int cursor, int column) const
        {
            const auto it = cursors.find(cursor);
            if (it == cursors.end() || column < 0 || size_t(column) >= it->second.size())
                return Flow::Plain;
            return it->second[size_t(column)];
        }
        void Insert(int cursor, int record)
        {
            const auto source = records.find(record);
            if (source == records.end())
                return;
            std::vector<Flow>& fields = cursors[cursor];
            const auto [start, count] = source->second;
            if (fields.size() < size_t(count))
                fields.resize(size_t(count), Flow::Unknown);
            for (int i = 0; i < count; ++i)
                fields[size_t(i)] = Meet(fields[size_t(i)], Reg(start + i));
        }
        void Alias(int cursor, int from)
        {
            const auto it = cursors.find(from);
            if (it != cursors.end())
                cursors[cursor] = it->second;
        }

        void Step(const Op& op)
        {
            const std::string_view c = op.code;
            if (c == "VOpen") {
                // p4 reads "vtab:0x..."
                if (op.p4.substr(0, 5) == "vtab:") {
                    const void* table = reinterpret_cast<const void*>(
                        std::strtoull(std::string(op.p4.substr(5)).c_str(), nullptr, 16));
                    if (const std::vector<ColumnKind>* kinds = tables.Find(table)) {
                        std::vector<Flow> fields;
                        for (ColumnKind kind : *kinds)
                            fields.push_back(FlowOf(kind));
                        cursors[op.p1] = fields;
                    }
                }
            } else if (c == "VColumn" || c == "Column") {
                Write(op.p3, Field(op.p1, op.p2));
            } else if (c == "Copy") {
                for (int i = 0; i <= op.p3; ++i)
                    Write(op.p2 + i, Reg(op.p1 + i));
            } else if (c == "SCopy" || c == "IntCopy") {
                Write(op.p2, Reg(op.p1));
            } else if (c == "Move") {
                for (int i = 0; i < op.p3; ++i)
                    Write(op.p2 + i, Reg(op.p1 + i));
            } else if (c == "ResultRow") {
                // a compound SELECT has several: the kinds they share
                if (result.size() < size_t(op.p2))
                    result.resize(size_t(op.p2), Flow::Unknown);
                for (int i = 0; i < op.p2; ++i)
                    result[size_t(i)]
                        = rows == 0 ? Reg(op.p1 + i) : Meet(result[size_t(i)], Reg(op.p1 + i));
                ++rows;
            } else if (c == "Null" || c == "SoftNull" || c == "BeginSubrtn") {
                // NULL: leaves the kind as it is
            } else if (c == "Integer") {
                Write(op.p2, (op.p1 == 0 || op.p1 == 1) ? Flow::BoolConstant : Flow::Plain);
            } else if (c == "Not") {
                const Flow source = Reg(op.p1);
                Write(op.p2,
                    source == Flow::Boolean || source == Flow::BoolConstant ? source : Flow::Plain);
            } else if (c == "AggStep" || c == "AggStep1" || c == "AggInverse" || c == "AggValue") {
                if (HandsOnAnArgument(op.p4) && Arguments(op) >= 1)
                    Write(op.p3, Reg(op.p2));
                else
                    Write(op.p3, Flow::Plain);
            } else if (c == "Function" || c == "PureFunc") {
                Flow result = Flow::Unknown;
                if (HandsOnAnArgument(op.p4)) {
                    for (int i = 0; i < Arguments(op); ++i)
                        result = Meet(result, Reg(op.p2 + i));
                }
                Write(op.p3, result == Flow::Unknown ? Flow::Plain : result);
            } else if (c == "MakeRecord") {
                records[op.p3] = { op.p1, op.p2 };
            } else if (c == "SorterInsert" || c == "IdxInsert" || c == "Insert") {
                Insert(op.p1, op.p2);
            } else if (c == "SorterData" || c == "RowData") {
                dataOf[op.p2] = op.p1;
            } else if (c == "OpenPseudo") {
                if (const auto it = dataOf.find(op.p2); it != dataOf.end())
                    Alias(op.p1, it->second);
            } else if (c == "OpenDup") {
                Alias(op.p1, op.p2);
            } else if (c == "Int64" || c == "Real" || c == "String8" || c == "String" || c == "Blob"
                || c == "Variable" || c == "BitNot" || c == "Rowid" || c == "Count"
                || c == "Sequence" || c == "IsTrue") {
                Write(op.p2, Flow::Plain);
            } else if (c == "Add" || c == "Subtract" || c == "Multiply" || c == "Divide"
                || c == "Remainder" || c == "Concat" || c == "BitAnd" || c == "BitOr"
                || c == "ShiftLeft" || c == "ShiftRight" || c == "And" || c == "Or") {
                Write(op.p3, Flow::Plain);
            } else if (c == "Cast" || c == "AddImm" || c == "RealAffinity") {
                Write(op.p1, Flow::Plain);
            }
        }

        std::vector<Op> ops;
        const VirtualTableKinds& tables;
        std::map<int, Flow> regs;
        std::map<int, std::vector<Flow>> cursors; // the fields' kinds of rows in each cursor
        std::map<int, std::pair<int, int>> records; // record register: first register, count
        std::map<int, int> dataOf; // register: the cursor whose row it holds
        std::vector<Flow> result; // the result row's kinds
        int rows = 0; // result rows in the program so far
    };

} // namespace

ColumnKind KindOfDeclaredType(const char* declared)
{
    if (!declared)
        return ColumnKind::Plain;
    std::string_view name(declared);
    name = name.substr(0, name.find('('));
    while (!name.empty() && name.back() == ' ')
        name.remove_suffix(1);
    const auto is = [&](std::initializer_list<const char*> candidates) {
        for (const char* candidate : candidates) {
            if (name.size() == std::strlen(candidate)
                && sqlite3_strnicmp(name.data(), candidate, int(name.size())) == 0)
                return true;
        }
        return false;
    };
    if (is({ "DATE", "DATETIME", "TIMESTAMP" }))
        return ColumnKind::DateTime;
    if (is({ "BOOLEAN", "BOOL", "BIT", "YESNO" }))
        return ColumnKind::Boolean;
    if (is({ "CURRENCY", "MONEY" }))
        return ColumnKind::Currency;
    return ColumnKind::Plain;
}

const std::vector<ColumnKind>* VirtualTableKinds::Find(const void* table) const
{
    const auto it = kinds.find(table);
    return it == kinds.end() ? nullptr : &it->second;
}

void VirtualTableKinds::NoteAmount(double real, qint64 tenThousandths)
{
    if (overflowed)
        return;
    const auto [it, added] = amounts.try_emplace(
        std::bit_cast<std::uint64_t>(real + 0.0), Note { tenThousandths, false });
    if (!added && it->second.tenThousandths != tenThousandths)
        it->second.shared = true;
    if (amounts.size() > MaxNotes) {
        amounts = {};
        overflowed = true;
    }
}

std::optional<qint64> VirtualTableKinds::ExactAmount(double real) const
{
    if (amounts.empty())
        return std::nullopt;
    const auto it = amounts.find(std::bit_cast<std::uint64_t>(real + 0.0));
    if (it == amounts.end() || it->second.shared)
        return std::nullopt;
    return it->second.tenThousandths;
}

std::vector<ColumnKind> InferResultKinds(
    sqlite3* db, const QByteArray& sql, const VirtualTableKinds& tables)
{
    sqlite3_stmt* raw = nullptr;
    const QByteArray explain = "EXPLAIN " + sql;
    if (sqlite3_prepare_v3(db, explain.constData(), int(explain.size()), 0, &raw, nullptr)
        != SQLITE_OK)
        return {};
    StatementPtr statement(raw);
    std::vector<Op> ops;
    std::vector<QByteArray> texts; // keeps the op codes and p4 texts alive
    texts.reserve(2048);
    while (sqlite3_step(raw) == SQLITE_ROW && texts.size() + 2 <= texts.capacity()) {
        texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(raw, 1)));
        const QByteArray& code = texts.back();
        texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(raw, 5)));
        const QByteArray& p4 = texts.back();
        ops.push_back({ std::string_view(code.constData(), size_t(code.size())),
            sqlite3_column_int(raw, 2), sqlite3_column_int(raw, 3), sqlite3_column_int(raw, 4),
            sqlite3_column_int(raw, 6), std::string_view(p4.constData(), size_t(p4.size())) });
    }
    if (texts.size() + 2 > texts.capacity())
        return {}; // a program too long to follow: the declared types alone
    return Analysis(std::move(ops), tables).Run();
}

} // namespace dbaccess
