// Rows, values and the reader side of a batch move.
//
// A batch move pulls rows from a RowSource and hands them to a writer (a table on a connection). Three
// sources exist: a memory table (MemTableSource, MemTable.h), a master file read as a stream
// (MasterFileSource, MasterFile.h) and a CSV text file (CsvReader, CsvReader.h).
//
// Values. A row is a list of QVariant, one per field of fieldDefs(), in that order:
//   ftString, ftWideString, ftMemo, ftWideMemo, ftBCD  -> QString (ftBCD keeps its decimal text exactly)
//   ftInteger, ftAutoInc, ftSmallint, ftWord           -> int
//   ftLargeint                                         -> qlonglong
//   ftFloat, ftCurrency                                -> double (bit-exact, never rounded through text)
//   ftBoolean                                          -> bool
//   ftDate                                             -> QDate
//   ftTime                                             -> QTime (milliseconds)
//   ftDateTime                                         -> QDateTime with Qt::UTC as a zone-free carrier: the
//                                                         wall-clock date and time as stored, never shifted
//   ftBytes, ftVarBytes, ftBlob                        -> QByteArray
// A null is explicit: a QVariant of the field's type whose isNull() is true (nullValue()). An empty text
// is not a null.
//
// Contract of a RowSource for the batch move (the writer side):
//   1. open() once; it throws RowSourceError when the source cannot be read at all (missing file, bad
//      header). fieldDefs() is valid after open().
//   2. read(row, error) until it answers End. Each call gives one of:
//        Row        row holds the next record; recordNumber() is its 1-based number in the source.
//        BadRecord  the record recordNumber() could not be read (too many columns, a value that does not
//                   convert, bad UTF-8); `error` says where. The source is already positioned after it,
//                   so the caller may skip it (read again) or abort. row is left unspecified.
//        End        no more records.
//      A fault that makes the rest of the source unreadable (a truncated or corrupt master file, an
//      I/O error) is thrown as RowSourceError instead: nothing after it can be trusted.
//   3. Memory stays bounded: a streaming source holds at most one block (master file) or one read chunk
//      (CSV) besides the current row. The caller owns `row` and may keep or move its values.
//   4. close() releases the file; the destructor closes too. A source is single-pass and single-thread.
#pragma once

#include "dac/FieldDefs.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <stdexcept>

namespace dac {

using Row = QList<QVariant>;

// A row as a memory table stores it: its values in RowCodec's encoding (MasterFile.h), in the table's own
// memory, valid while the table stays alive and unchanged.
struct StoredRow {
    const char* data = nullptr;
    qsizetype size = 0;
};

// Where a record could not be read. text() gives the whole message:
// "<source>: record <n>, column <c> \"<name>\": <message>" (column parts only when known).
struct ReadError {
    QString source;
    qint64 record = 0;  // 1-based number of the record in the source (the header line of a CSV is not one)
    int column = 0;     // 1-based column, 0 when not known
    QString columnName;
    QString message;

    QString text() const;
};

// The source cannot be read any further (see the contract above). what() names the source.
class RowSourceError : public std::runtime_error {
public:
    explicit RowSourceError(const QString& message);
    QString message() const { return QString::fromUtf8(what()); }
};

class RowSource {
public:
    enum class ReadStatus { Row, BadRecord, End };

    virtual ~RowSource();

    virtual void open() = 0;
    virtual void close() = 0;
    virtual const FieldDefs& fieldDefs() const = 0;
    virtual ReadStatus read(Row& row, ReadError& error) = 0;
    virtual qint64 recordNumber() const = 0;
    // A name for messages: the file path, or the memory table's name.
    virtual QString sourceName() const = 0;
    // Records the source expects to give, -1 when it cannot know before reading (a CSV file).
    virtual qint64 expectedCount() const { return -1; }

    // A source that keeps its rows encoded in memory (a memory table) can hand each one out as it is
    // stored instead of decoding its values, for a writer that binds straight from those bytes.
    // readStored() then stands for read(): Row or End (a stored row is always readable), recordNumber()
    // as after read(). The two are not mixed in one pass. Sources without stored rows throw
    // std::logic_error.
    virtual bool hasStoredRows() const { return false; }
    virtual ReadStatus readStored(StoredRow& row);
};

// --- value helpers shared by the readers, the writers and the tools ---

// The Qt type a value of `type` has in a Row (see the table above); QMetaType() for ftUnknown.
QMetaType metaTypeFor(FieldType type);
// A null of the field's type.
QVariant nullValue(FieldType type);
bool isTextType(FieldType type);
// True for the field types that master files and memory tables store.
bool isStorableType(FieldType type);

// Converts `value` to the Row type of `type`. Null stays null. Texts are parsed as valueFromText does.
// Returns false with a reason in *why when the value does not fit (out of range, not a number...).
bool coerceValue(const QVariant& value, FieldType type, QVariant* out, QString* why);

// Text forms used by CSV files and filters: dates "yyyy-mm-dd", date-times "yyyy-mm-dd hh:mm:ss" with
// ".zzz" when there are milliseconds ("T" is accepted between the two when reading), times "hh:mm:ss[.zzz]",
// floats in the shortest form that reads back to the same bits, booleans "True"/"False", bytes as hex.
// valueToText of a null is an empty text (callers that must tell null from empty quote texts).
QString valueToText(const QVariant& value, FieldType type);
bool valueFromText(QStringView text, FieldType type, QVariant* out, QString* why);

// A checksum of a table's content that does not depend on the order of its rows, so that a master file and
// the database table it was moved into can be compared: add() every row of either, compare value() and
// rows(). Values are first coerced to the field types (a date read back from a server as text counts as the
// date), then hashed in their text form (valueToText), nulls apart from empty texts.
class ContentChecksum {
public:
    explicit ContentChecksum(const FieldDefs& defs) : m_defs(defs) {}
    // Throws std::invalid_argument naming the field when a value does not fit its field.
    void add(const Row& row);
    quint64 value() const { return m_sum; }
    qint64 rows() const { return m_rows; }
    QString text() const;  // 16 hex digits

private:
    FieldDefs m_defs;
    quint64 m_sum = 0;
    qint64 m_rows = 0;
};

// Strict UTF-8 check (no overlongs, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(const char* data, qsizetype size);

}  // namespace dac
