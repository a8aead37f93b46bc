// PostgreSQL's binary form of the values of a batch move's rows, as one array per column. Internal to the
// data-access layer.
//
// The binary form is the server type's own, so the writer must know each column's exact type (a 4-byte
// integer sent into a bigint column is refused): a column gets a codec only for a pair of server type and
// row type (RowSource.h) whose binary form is encoded here exactly; a table with any other column goes in
// the text format.
#pragma once

#include "dac/FieldDefs.h"

#include <QByteArray>
#include <QStringEncoder>
#include <QVariant>

#include <optional>

namespace dac {

enum class PgBinaryCodec : quint8 {
    Int2,
    Int4,
    Int8,
    Float8,
    Bool,
    Text,
    Bytea,
    Date,
    Time,
    Timestamp,
    Numeric
};

// The codec for a column of server type `typeOid` (as a result's column reports it) filled with values of
// `type`; none when that pair goes in the text format.
std::optional<PgBinaryCodec> pgBinaryCodec(unsigned typeOid, FieldType type);

// The type of a one-dimensional array of `elementType` (a type with a codec).
unsigned pgArrayType(unsigned elementType);

// A binary array is its header, then each element as appendPgBinaryValue() writes it.
constexpr qsizetype kPgArrayHeaderSize = 20;
// Writes the header of an array of `count` elements of `elementType` at `out`.
void writePgArrayHeader(char* out, unsigned elementType, int count);

// Appends one element (length and value; a null as length -1). False, with `out` as before, when the value
// has no exact wire form of the codec: a value out of the type's range, or of another type than its field's.
// The server then has to see the value itself, as text.
bool appendPgBinaryValue(QByteArray& out, const QVariant& value, PgBinaryCodec codec, QStringEncoder& utf8);

}  // namespace dac
