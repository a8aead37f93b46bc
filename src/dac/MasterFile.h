// Master files (".fdmem"): the binary files in which a table's rows are shipped and loaded into memory
// tables. The byte layout is documented in docs/master-file-format.md; this header gives the reader,
// the writer and the row codec they share with MemTable.
//
// Errors. Anything wrong with a file (missing, truncated, a bad checksum, another version, a field list
// that does not match, a value that cannot be decoded) is thrown as MasterFileError, whose message starts
// with the file's path and says what is wrong and where ("block 3 at byte 4096: checksum mismatch"). A
// reader never returns rows it could not verify: a block's rows are handed out only after its checksum
// has been checked.
//
// Threads: one object per thread; different objects may read the same file at the same time.
#pragma once

#include "dac/FieldDefs.h"
#include "dac/RowSource.h"

#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <QString>

#include <functional>
#include <memory>

namespace dac {

class MasterFileError : public RowSourceError {
public:
    MasterFileError(const QString& path, const QString& what);
};

// One value of an encoded row, read where it lies: what a writer binds without making a QVariant of it.
struct StoredValue {
    enum class Kind { Null, Text, Bytes, Integer, Real, Other };
    Kind kind = Kind::Null;
    const char* data = nullptr;  // Text (UTF-8) and Bytes: in the row's own memory, never null
    qsizetype size = 0;
    qint64 integer = 0;  // Integer: the integer types, and booleans as 0 or 1
    double real = 0;     // Real: bit-exact
    QVariant value;      // Other (dates, times, date-times): as decode() gives it
};

// Encodes rows to and from the byte form used inside master-file blocks (and by MemTable to keep
// rows compactly). Values are coerced to the field types first (coerceValue).
class RowCodec {
public:
    explicit RowCodec(const FieldDefs& defs) : m_defs(defs) {}

    // Appends the encoded row to `out`. Throws std::invalid_argument naming the field when a value does not
    // fit its field or the row has the wrong number of values.
    void encode(const Row& row, QByteArray& out) const;
    // Decodes one row starting at `pos` and moves `pos` past it. Returns false with a reason when the bytes
    // are not a valid row (short, bad null marker, bad UTF-8, impossible date); `pos` is then unspecified.
    // `checked`: the bytes were written by encode() in this process (a memory table's own rows), so their
    // texts and decimals need no second check.
    bool decode(const char* data, qsizetype size, qsizetype& pos, Row& row, QString* why,
                bool checked = false) const;
    // Checks one row starting at `pos` as decode() does, without making its values, and moves `pos` past it;
    // false with decode()'s reason when the bytes are not a valid row.
    bool check(const char* data, qsizetype size, qsizetype& pos, QString* why) const;
    // Reads field `index` of a row that encode() wrote in this process (a memory table's own row), at
    // `pos` within `row`, and moves `pos` past it. The fields of a row are read in their order.
    void readStored(const StoredRow& row, qsizetype& pos, int index, StoredValue& out) const;

private:
    bool decodeField(const char* data, qsizetype size, qsizetype& pos, const FieldDef& f, QVariant& value,
                     QString* why, bool checked) const;

    const FieldDefs& m_defs;
};

// The header and block checksums of a file, for inspection tools.
struct MasterFileBlockInfo {
    int index = 0;      // 0-based
    qint64 offset = 0;  // byte offset of the block header in the file
    quint32 rows = 0;
    quint32 bytes = 0;     // payload length
    quint32 checksum = 0;  // CRC-32 of the payload
};

// Reads a master file as a stream: the header on open(), then one block at a time.
class MasterFileReader {
public:
    explicit MasterFileReader(const QString& path);
    ~MasterFileReader();

    // Opens the file and checks the header (magic, version, field list, header checksum).
    // Throws MasterFileError.
    void open();
    void close();

    const QString& path() const { return m_path; }
    int version() const { return m_version; }
    const FieldDefs& fieldDefs() const { return m_defs; }
    quint64 rowCount() const { return m_rowCount; }  // as the header states it
    quint32 headerChecksum() const { return m_headerCrc; }
    quint64 rowsRead() const { return m_rowsRead; }

    // Next row into `row`; false after the last row, once the end marker and the row count have been
    // checked. Throws MasterFileError when the file is truncated or corrupt.
    bool readRow(Row& row);

    // Next row as its encoded bytes (RowCodec), checked as readRow() checks it but not decoded; the bytes
    // lie in the reader's block and stay valid until the next read. Same results and errors as readRow().
    bool readEncodedRow(StoredRow& row);

    // Called once per block after its checksum has been verified (before its rows are handed out).
    void setBlockObserver(std::function<void(const MasterFileBlockInfo&)> observer) {
        m_observer = std::move(observer);
    }

private:
    [[noreturn]] void fail(const QString& what) const;
    void readExact(char* dst, qint64 n, const char* what);
    bool loadBlock();
    // Whether a row follows (loading the next block when the current one is used up); throws as readRow().
    bool atNextRow();
    // Counts the row just read, or throws `why` for it when it was not `valid`.
    void rowDone(bool valid, const QString& why);

    QString m_path;
    QFile m_file;
    FieldDefs m_defs;
    std::unique_ptr<RowCodec> m_codec;
    int m_version = 0;
    quint64 m_rowCount = 0;
    quint32 m_headerCrc = 0;
    quint64 m_rowsRead = 0;
    QByteArray m_block;
    qsizetype m_blockPos = 0;
    quint32 m_blockRowsLeft = 0;
    int m_blockIndex = 0;
    qint64 m_blockOffset = 0;
    bool m_atEnd = false;
    std::function<void(const MasterFileBlockInfo&)> m_observer;
};

// Writes a master file. The rows go to a temporary file beside the target, which replaces the target
// only on finish(): an interrupted write never leaves a half file under the target's name.
class MasterFileWriter {
public:
    static constexpr int kVersion = 1;
    static constexpr qsizetype kBlockTarget = 64 * 1024;  // a block is closed once its payload reaches this

    // `defs` must name at least one field, every type storable (isStorableType), names unique without
    // regard to case. Throws MasterFileError otherwise, and when the file cannot be created.
    MasterFileWriter(const QString& path, const FieldDefs& defs);
    ~MasterFileWriter();  // discards the temporary file unless finish() succeeded

    // Appends a row; values are coerced to the field types. Throws MasterFileError naming the row and the
    // field when a value does not fit.
    void writeRow(const Row& row);
    // Writes the last block, the end marker and the row count, and moves the file into place.
    void finish();
    quint64 rowsWritten() const { return m_rows; }

private:
    void flushBlock();
    [[noreturn]] void fail(const QString& what) const;

    QString m_path;
    FieldDefs m_defs;
    RowCodec m_codec;
    QSaveFile m_file;
    QByteArray m_block;
    quint32 m_blockRows = 0;
    quint64 m_rows = 0;
    bool m_finished = false;
};

// A master file as a batch-move source; streams, so memory stays at one block.
class MasterFileSource : public RowSource {
public:
    explicit MasterFileSource(const QString& path) : m_reader(path) {}

    void open() override;
    void close() override { m_reader.close(); }
    const FieldDefs& fieldDefs() const override { return m_reader.fieldDefs(); }
    ReadStatus read(Row& row, ReadError& error) override;
    qint64 recordNumber() const override { return qint64(m_reader.rowsRead()); }
    QString sourceName() const override { return m_reader.path(); }
    qint64 expectedCount() const override { return qint64(m_reader.rowCount()); }

private:
    MasterFileReader m_reader;
};

// CRC-32 (IEEE 802.3, as zlib computes it), continuing from `crc` (0 to start).
quint32 crc32(const char* data, qsizetype size, quint32 crc = 0);

}  // namespace dac
