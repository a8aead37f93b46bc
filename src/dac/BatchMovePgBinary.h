// PostgreSQL's binary COPY format for the values of a batch move's rows. Internal to the data-access layer.
//
// The binary format carries each value in the server type's own wire form, so the writer must know each
// column's exact type (a 4-byte integer sent into a bigint column is refused): a column gets a codec only
// for a pair of server type and row type (RowSource.h) whose wire form is encoded here exactly; for any
// other column the table goes in the text format.
#pragma once

#include "dac/FieldDefs.h"

#include <QByteArray>
#include <QStringEncoder>
#include <QVariant>

#include <optional>

namespace dac {

enum class PgBinaryCodec : quint8 { Int2, Int4, Int8, Float8, Bool, Text, Bytea, Date, Time, Timestamp, Numeric };

// The codec for a column of server type `typeOid` (as a result's column reports it) filled with values of
// `type`; none when that pair goes in the text format.
std::optional<PgBinaryCodec> pgBinaryCodec(unsigned typeOid, FieldType type);

// The binary COPY stream's header and trailer.
void appendPgBinaryHeader(QByteArray& out);
void appendPgBinaryTrailer(QByteArray& out);
// A row's field count.
void appendPgBinaryRowStart(QByteArray& out, int fields);
// Appends one field (length and value; a null as length -1). False, with `out` as before, when the value
// has no exact wire form of the codec: a value out of the type's range, or of another type than its field's.
// The server then has to see the value itself, as text.
bool appendPgBinaryValue(QByteArray& out, const QVariant& value, PgBinaryCodec codec, QStringEncoder& utf8);

}  // namespace dac
