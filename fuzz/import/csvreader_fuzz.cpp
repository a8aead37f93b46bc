// CSV reader on untrusted bytes: every record must come back as a row, a bad record or the end, and a
// fatal error may only be a RowSourceError.
#include "dac/CsvReader.h"

#include <QBuffer>

#include <cstdint>

using namespace dac;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FieldDefs types = [] {
        FieldDefs d;
        d.add("id", FieldType::ftInteger, 0, true);
        d.add("amount", FieldType::ftFloat);
        d.add("day", FieldType::ftDate);
        d.add("at", FieldType::ftDateTime);
        d.add("flag", FieldType::ftBoolean);
        d.add("text", FieldType::ftMemo);
        return d;
    }();
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    CsvReader reader(&buffer, QStringLiteral("fuzz.csv"), types);
    try {
        reader.open();
        Row row;
        ReadError error;
        while (reader.read(row, error) != RowSource::ReadStatus::End) {
        }
        (void)error.text();
    } catch (const RowSourceError&) {
    }
    return 0;
}
