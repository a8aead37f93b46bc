// CSV text files as a batch-move source (the platform's text reader): comma-separated, fields in double
// quotes where needed ("" inside stands for one quote), line breaks inside quoted fields, any of LF, CR LF
// or CR between records, UTF-8 with an optional byte-order mark (skipped). The first record holds the field
// names; blank lines are passed over.
//
// Values. Each column takes the type of the field of the same name (letter case aside) in the `types`
// given to the constructor, else it is a text (ftWideMemo). Texts are kept exactly, quoted or not; an empty
// unquoted field is a null, a quoted empty field ("") an empty text. For the other types an empty field is
// a null and the text must read as valueFromText says (dates "yyyy-mm-dd", numbers with "." as decimal
// point).
//
// Bad records. A record with more or fewer fields than the header, a field that is not valid UTF-8, or a
// value that does not convert comes back as BadRecord (RowSource.h) with the file name, the record's number
// (data records counted from 1, the header line not counted) and the column; reading can go on with the
// next record. Fatal: a missing or unreadable file, an empty file, a header with an empty or repeated name,
// a single record longer than kMaxRecordBytes (usually an unclosed quote) -- RowSourceError.
//
// Memory: one read chunk plus the records parsed from it; never the whole file.
#pragma once

#include "dac/FieldDefs.h"
#include "dac/RowSource.h"

#include <QFile>
#include <QIODevice>
#include <QStringList>

#include <csv.h>

#include <deque>
#include <memory>
#include <vector>

namespace dac {

class CsvReader : public RowSource {
public:
    static constexpr qsizetype kChunkBytes = 64 * 1024;
    static constexpr qsizetype kMaxRecordBytes = 64 * 1024 * 1024;
    static constexpr size_t kMaxFields = 100000;  // per record

    // Reads the file `path`.
    explicit CsvReader(const QString& path, const FieldDefs& types = FieldDefs());
    // Reads from `device` (not owned; it must stay open while the reader is used); `name` names it in
    // messages.
    CsvReader(QIODevice* device, const QString& name, const FieldDefs& types = FieldDefs());
    ~CsvReader() override;

    void open() override;
    void close() override;
    const FieldDefs& fieldDefs() const override { return m_defs; }
    ReadStatus read(Row& row, ReadError& error) override;
    qint64 recordNumber() const override { return m_record; }
    QString sourceName() const override { return m_name; }

    // The field names of the header line, as written.
    const QStringList& headerNames() const { return m_header; }

    // Empty when `header` names every field of `defs` and nothing else (letter case aside); else the first
    // difference.
    static QString headerMismatch(const QStringList& header, const FieldDefs& defs);

    // The inverse, for tools that write CSV files this reader reads back to the same values: one record
    // with a line feed at its end. Texts are always quoted (so an empty text stays apart from a null, which
    // is written as nothing); other values are written as valueToText gives them, unquoted.
    static QByteArray formatRecord(const Row& row, const FieldDefs& defs);
    static QByteArray formatHeader(const QStringList& names);

    struct RawField {
        QByteArray bytes;
        bool null = false;
    };
    struct RawRecord {
        std::vector<RawField> fields;
        qsizetype bytes = 0;
    };

private:
    bool nextRaw(RawRecord& rec);  // false at the end of the input
    bool fill();                   // parses one more chunk; false when the input is exhausted
    [[noreturn]] void fatal(const QString& what) const;

    static void onField(void* data, size_t len, void* self);
    static void onRecord(int term, void* self);

    QString m_name;
    std::unique_ptr<QFile> m_file;
    QIODevice* m_device = nullptr;
    FieldDefs m_types;
    FieldDefs m_defs;
    QStringList m_header;
    csv_parser m_parser{};
    bool m_parserReady = false;
    bool m_inputDone = false;
    bool m_firstChunk = true;
    QByteArray m_chunk;
    RawRecord m_pending;
    std::deque<RawRecord> m_ready;
    qint64 m_record = 0;
};

}  // namespace dac
