// The floor of the Jet benchmark: the same pages as the Jet workloads, made in one process
// straight from libmdb through the reader's own code (no reader program, no SQL, no script).
//   korvane-bench-jetfloor rows FILE TABLE LOOPS OUTPUT   LOOPS times every row of TABLE,
//       each line "<li>LOOP VALUE VALUE...</li>"
//   korvane-bench-jetfloor opendb FILE COUNT OUTPUT      opens FILE COUNT times, each line
//       "<p>N</p>"
#include "jetreader/JetWire.h"
#include "jetreader/MdbFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A cell's text as korvane-cli writes a field of that kind (text and integers here).
void AppendCell(std::string& line, const jetwire::Cell& cell)
{
    switch (cell.tag) {
    case jetwire::Tag::Integer:
        line += std::to_string(cell.integer);
        break;
    case jetwire::Tag::Text:
        line.append(cell.bytes);
        break;
    default:
        break;
    }
}

int Rows(const char* path, const char* tableName, int loops, std::FILE* out)
{
    auto file = jetread::MdbFile::Open(path);
    int table = -1;
    for (size_t i = 0; i < file->TableNames().size(); ++i) {
        if (file->TableNames()[i] == tableName)
            table = int(i);
    }
    if (table < 0)
        return 1;
    std::fputs("<ul>\n", out);
    jetwire::Writer values;
    std::string line;
    for (int loop = 1; loop <= loops; ++loop) {
        auto reader = file->OpenReader(table);
        for (reader->Rewind(); !reader->AtEnd(); reader->Next()) {
            values.Bytes().clear();
            for (int c = 0; c < reader->Columns(); ++c)
                reader->WriteValue(c, values);
            jetwire::Reader in(values.Bytes());
            line = "<li>" + std::to_string(loop);
            jetwire::Cell cell;
            for (int c = 0; c < reader->Columns(); ++c) {
                jetwire::ReadCell(in, cell);
                line += ' ';
                AppendCell(line, cell);
            }
            line += "</li>\n";
            std::fwrite(line.data(), 1, line.size(), out);
        }
    }
    std::fputs("</ul>\n", out);
    return 0;
}

int Opendb(const char* path, int count, std::FILE* out)
{
    for (int n = 1; n <= count; ++n) {
        auto file = jetread::MdbFile::Open(path);
        std::fprintf(out, "<p>%d</p>\n", n);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        if (argc == 6 && std::strcmp(argv[1], "rows") == 0) {
            std::FILE* out = std::fopen(argv[5], "wb");
            return out ? Rows(argv[2], argv[3], std::atoi(argv[4]), out) | std::fclose(out) : 1;
        }
        if (argc == 5 && std::strcmp(argv[1], "opendb") == 0) {
            std::FILE* out = std::fopen(argv[4], "wb");
            return out ? Opendb(argv[2], std::atoi(argv[3]), out) | std::fclose(out) : 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr,
        "usage: korvane-bench-jetfloor rows FILE TABLE LOOPS OUTPUT | opendb FILE COUNT OUTPUT\n");
    return 2;
}
