// Memory tables: a whole table held in memory, loaded from a master file, browsed with a cursor and
// narrowed by a filter (Filter.h). Stands in for the memory-table class of the platform's database layer.
//
// Storage. Rows are kept in the master file's row encoding (RowCodec), one byte buffer for all rows, so a
// table costs about what its master file holds; the current row is decoded when the cursor moves.
//
// Keys. Values stored in a master file are kept as they are, keys included. An ftAutoInc field is filled only
// when a row arrives without a value for it (null): it gets one more than the highest value seen so far.
//
// Cursor (as the platform's datasets behave): first()/last() go to the first/last visible row; next() past
// the last row and prior() before the first stay on it and set eof()/bof(). On an empty view both eof() and
// bof() are true and the field values are nulls. recordCount() counts the visible rows: all rows, or those
// that match the filter while filtered() is on.
//
// Threads: one thread at a time. The table owns its rows; a MemTableSource reads them without copying
// the table and must not outlive it.
#pragma once

#include "dac/FieldDefs.h"
#include "dac/Filter.h"
#include "dac/RowSource.h"

#include <QObject>
#include <QString>

#include <algorithm>
#include <vector>

namespace dac {

// Where each field of `target` lies in a master file's fields `fileDefs`: every target field must be in
// the file under the same name (letter case aside) with a type of the same kind, and the file may have no
// other field. Throws MasterFileError naming `path` and the first difference.
std::vector<int> masterFieldPositions(const QString& path, const FieldDefs& fileDefs, const FieldDefs& target);

// Reads the whole master file without keeping its rows: header, fields against `expected` (as above), every
// block's checksum, the end marker and the row count. Returns the rows read. Throws MasterFileError.
quint64 verifyMasterFile(const QString& path, const FieldDefs& expected);

// Where each row of a memory table starts in its bytes, in ascending order: 4 bytes a row (offsets of their
// own size would take twice that, 10 MB for a table of a million rows), the few rows that start past a
// further 4 GiB noted apart.
class RowStarts {
public:
    void clear() { *this = RowStarts(); }
    void reserve(size_t rows) { m_low.reserve(rows); }
    size_t size() const { return m_low.size(); }
    // REQUIRES: `at` is not below the last start added.
    void push_back(qsizetype at) {
        while (qsizetype(m_wraps.size()) < (at >> 32)) m_wraps.push_back(m_low.size());
        m_low.push_back(quint32(at));
    }
    qsizetype operator[](size_t row) const {
        const auto wraps = std::upper_bound(m_wraps.begin(), m_wraps.end(), row) - m_wraps.begin();
        return (qsizetype(wraps) << 32) | qsizetype(m_low[row]);
    }

private:
    std::vector<quint32> m_low;
    std::vector<size_t> m_wraps;  // per further 4 GiB: the first row that starts in it
};

class MemTable : public QObject {
    Q_OBJECT
public:
    explicit MemTable(QObject* parent = nullptr);
    ~MemTable() override;

    const FieldDefs& fieldDefs() const { return m_defs; }
    // Field definitions may change only while the table is closed (throws std::logic_error otherwise).
    FieldDefs& editFieldDefs();
    void setFieldDefs(const FieldDefs& defs);

    // open(): an empty table with the current definitions. close(): drops the rows; definitions, filter
    // text and the filtered switch stay.
    void open();
    void close();
    bool isActive() const { return m_active; }

    // Replaces the rows by those of the master file `path` and opens the table at the first row. With no
    // field definitions the table takes the file's; otherwise every field of the table must be in the file
    // under the same name (letter case aside) with a type of the same kind (integers, floats, texts, ...),
    // and the file may have no other field. On any failure (see MasterFileError) the table keeps what it
    // held before. Nulls in ftAutoInc fields are filled as described above.
    void loadFromFile(const QString& path);
    // A digest of the master file last loaded: its header's checksum, every block's and its row count. The
    // same file loaded again gives the same rows exactly when it gives the same digest. 0 before any load.
    quint64 loadedDigest() const { return m_loadedDigest; }
    // Writes all rows (filter aside) to a master file. Throws MasterFileError.
    void saveToFile(const QString& path) const;

    // Appends a row (values in field order, coerced to the field types; a null ftAutoInc value is filled).
    // Opens a closed table first. Throws std::invalid_argument naming the field when a value does not fit.
    // The cursor moves to the new row when it is visible.
    void append(const Row& values);
    // Removes all rows; the table stays open.
    void emptyDataSet();

    int recordCount() const;  // visible rows
    int totalCount() const { return int(m_offsets.size()); }
    void first();
    void last();
    void next();
    void prior();
    bool eof() const { return m_eof; }
    bool bof() const { return m_bof; }
    int recNo() const;  // 1-based position in the view, 0 on an empty view

    // Values of the current row. By name without regard to letter case; an unknown name throws
    // std::invalid_argument ("Field 'X' not found").
    QVariant fieldValue(int index) const;
    QVariant fieldByName(const QString& name) const;
    // The value as text (valueToText): an empty text for a null.
    QString fieldText(const QString& name) const;

    // Filter text and switch. Setting the text while filtered is on, or switching it on, parses the text
    // against the field definitions and throws FilterError when it is invalid; the table then keeps its
    // previous text and switch. Switching on with an empty text shows every row.
    const QString& filter() const { return m_filterText; }
    void setFilter(const QString& text);
    bool filtered() const { return m_filtered; }
    void setFiltered(bool on);

    // Row `index` (0-based) of the current view, decoded into `row`. REQUIRES 0 <= index < recordCount().
    void rowAt(int index, Row& row) const;
    // The same row as the table stores it (RowSource.h), valid until the table changes.
    StoredRow storedRowAt(int index) const;

private:
    int storedIndex(int viewIndex) const;
    StoredRow storedBytes(int stored) const;
    void decodeStored(int stored, Row& row) const;
    void rebuildView();
    void moveTo(int viewIndex);
    // For a row stored as it comes (its bytes copied): moves each ftAutoInc field's next value past the
    // row's, and answers true; false when the row leaves such a field to fill (and must be encoded).
    bool noteStoredKeys(const StoredRow& row, std::vector<qint64>& nextKeys) const;
    void appendEncoded(Row& row, QByteArray& data, RowStarts& offsets,
                       std::vector<qint64>& nextKeys);
    std::vector<qint64> initialKeys() const;

    FieldDefs m_defs;
    bool m_active = false;
    QByteArray m_data;
    RowStarts m_offsets;  // start of each stored row in m_data
    quint64 m_loadedDigest = 0;
    std::vector<qint64> m_nextKey;     // per field: next ftAutoInc value (0 for other types)
    QString m_filterText;
    bool m_filtered = false;
    Filter m_filter;
    std::vector<int> m_view;  // stored indexes of the visible rows while a filter applies
    bool m_useView = false;
    int m_cursor = -1;  // view index of the current row, -1 on an empty view
    bool m_eof = true;
    bool m_bof = true;
    Row m_current;
};

// A memory table's visible rows as a batch-move source, from the first to the last. Reads by index, so it
// neither moves nor needs the table's cursor. The table must stay alive and unchanged while it is read.
class MemTableSource : public RowSource {
public:
    explicit MemTableSource(const MemTable& table) : m_table(table) {}

    void open() override { m_next = 0; }
    void close() override {}
    const FieldDefs& fieldDefs() const override { return m_table.fieldDefs(); }
    ReadStatus read(Row& row, ReadError& error) override;
    bool hasStoredRows() const override { return true; }
    ReadStatus readStored(StoredRow& row) override;
    qint64 recordNumber() const override { return m_next; }
    QString sourceName() const override;
    qint64 expectedCount() const override { return m_table.recordCount(); }

private:
    const MemTable& m_table;
    int m_next = 0;
};

}  // namespace dac
