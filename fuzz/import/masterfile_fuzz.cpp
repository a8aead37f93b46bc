// Master-file reader on untrusted bytes: a whole file (first byte even) or a single row for the row
// decoder without the checksums in the way (first byte odd). Errors are expected; crashes, leaks and
// undefined behaviour are not.
#include "dac/MasterFile.h"
#include "dac/MemTable.h"

#include <QFile>

#include <unistd.h>

#include <cstdint>
#include <cstdio>

using namespace dac;

namespace {

const FieldDefs& rowDefs() {
    static const FieldDefs d = [] {
        FieldDefs x;
        x.add("Id", FieldType::ftAutoInc, 0, true);
        x.add("Name", FieldType::ftWideString, 35);
        x.add("Amount", FieldType::ftFloat);
        x.add("Small", FieldType::ftSmallint);
        x.add("Big", FieldType::ftLargeint);
        x.add("Flag", FieldType::ftBoolean);
        x.add("Day", FieldType::ftDate);
        x.add("At", FieldType::ftDateTime);
        x.add("Clock", FieldType::ftTime);
        x.add("Raw", FieldType::ftBlob);
        x.add("Dec", FieldType::ftBCD);
        return x;
    }();
    return d;
}

QString scratchPath() {
    static const QString p = QStringLiteral("/tmp/fuzz_masterfile_%1.fdmem").arg(getpid());
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* bytes = reinterpret_cast<const char*>(data) + 1;
    const qsizetype n = qsizetype(size - 1);
    if (data[0] & 1) {
        RowCodec codec(rowDefs());
        qsizetype pos = 0;
        Row row;
        QString why;
        while (pos < n && codec.decode(bytes, n, pos, row, &why)) {
            QByteArray again;
            codec.encode(row, again);  // whatever decodes must encode again
        }
        return 0;
    }
    {
        QFile f(scratchPath());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(bytes, n);
    }
    try {
        MasterFileReader r(scratchPath());
        r.open();
        Row row;
        while (r.readRow(row)) {
        }
    } catch (const MasterFileError&) {
    }
    try {
        MemTable t;
        t.loadFromFile(scratchPath());
        for (t.first(); !t.eof(); t.next()) {
        }
    } catch (const MasterFileError&) {
    }
    return 0;
}
