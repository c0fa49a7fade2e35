// Fuzz target: the Jet reader's own reading and decoding, in this process, so that libFuzzer
// sees its coverage and the sanitizers report in it (fuzz_jet goes through the reader program,
// whose inside neither can see). The input, seeded with the shared Jet test files, is written
// to a temporary file, opened with the code the reader program links, and every value of every
// table written as the reader would send it. Each failure must be a jetread::Failure. libmdb's
// own crashes end the run here, where the reader program would contain them: run.sh runs this
// target with -fork so that the run goes on past them.
#include "FuzzSupport.h"
#include "jetreader/JetWire.h"
#include "jetreader/MdbFile.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

struct Fixture {
    QTemporaryDir dir;
    QString path = dir.filePath("input.mdb");
};

void ReadTable(jetread::MdbFile& file, int table)
{
    try {
        const jetwire::Definition& definition = file.Describe(table);
        auto reader = file.OpenReader(table);
        FUZZ_CHECK(reader->Columns() == int(definition.columns.size()));
        jetwire::Writer out;
        reader->Rewind();
        for (int row = 0; row < 100000 && !reader->AtEnd(); ++row) {
            out.Bytes().clear();
            for (int c = 0; c < reader->Columns(); ++c)
                reader->WriteValue(c, out);
            // What was written reads back as one cell per column.
            jetwire::Reader in(out.Bytes());
            jetwire::Cell cell;
            for (int c = 0; c < reader->Columns(); ++c)
                FUZZ_CHECK(jetwire::ReadCell(in, cell));
            FUZZ_CHECK(in.AtEnd());
            reader->Next();
        }
    } catch (const jetread::Failure&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture fixture;
    {
        QFile file(fixture.path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size));
    }
    std::shared_ptr<jetread::MdbFile> file;
    try {
        file = jetread::MdbFile::Open(QFile::encodeName(fixture.path).toStdString());
    } catch (const jetread::Failure&) {
        return 0;
    }
    for (int table = 0; table < int(file->TableNames().size()); ++table)
        ReadTable(*file, table);
    return 0;
}
