#include "dac/MemTable.h"

#include "dac/MasterFile.h"
#include "support/Interrupt.h"

#include <QFileInfo>

#include <algorithm>
#include <ranges>
#include <stdexcept>

namespace dac {

namespace {

constexpr size_t kInterruptCheckRows = 4096;

// Types of the same kind hold the same values, so a file and a table may differ within a kind (the
// catalogue declares keys as ftAutoInc in memory tables and as ftInteger in files, and some servers get
// narrow texts where the file holds wide ones).
int kindOf(FieldType t) {
    switch (t) {
        case FieldType::ftString:
        case FieldType::ftWideString:
        case FieldType::ftMemo:
        case FieldType::ftWideMemo:
            return 1;
        case FieldType::ftInteger:
        case FieldType::ftAutoInc:
        case FieldType::ftSmallint:
        case FieldType::ftWord:
            return 2;
        case FieldType::ftFloat:
        case FieldType::ftCurrency:
            return 3;
        case FieldType::ftBytes:
        case FieldType::ftVarBytes:
        case FieldType::ftBlob:
            return 4;
        default:
            return 100 + int(t);
    }
}

// Whether every value a file's field of type `file` may hold is stored by a table's field of type `table`
// in the very same bytes (RowCodec::encode). Decimals are not: their text is normalised on the way in.
bool storedAlike(FieldType file, FieldType table) {
    const auto wholeInt32 = [](FieldType t) { return t == FieldType::ftInteger || t == FieldType::ftAutoInc; };
    if (file == FieldType::ftBCD || table == FieldType::ftBCD) return false;
    if (file == table) return true;
    switch (kindOf(file)) {
        case 1:  // texts: UTF-8 all
        case 3:  // doubles
        case 4:  // bytes
            return kindOf(file) == kindOf(table);
        case 2:  // 32-bit integers: the table's type must take the file type's whole range
            return kindOf(table) == 2 && wholeInt32(table);
        default:
            return false;
    }
}

}  // namespace

MemTable::MemTable(QObject* parent) : QObject(parent) {}

MemTable::~MemTable() = default;

FieldDefs& MemTable::editFieldDefs() {
    if (m_active) throw std::logic_error("MemTable: field definitions cannot change while the table is open");
    return m_defs;
}

void MemTable::setFieldDefs(const FieldDefs& defs) { editFieldDefs() = defs; }

void MemTable::open() {
    if (m_active) return;
    m_data.clear();
    m_offsets.clear();
    m_nextKey = initialKeys();
    m_active = true;
    rebuildView();
}

void MemTable::close() {
    m_active = false;
    m_data = QByteArray();
    m_offsets.clear();
    m_view = {};
    m_useView = false;
    m_cursor = -1;
    m_eof = m_bof = true;
    m_current.clear();
}

std::vector<qint64> MemTable::initialKeys() const {
    std::vector<qint64> keys(m_defs.count(), 0);
    for (int i = 0; i < m_defs.count(); ++i)
        if (m_defs.at(i).type == FieldType::ftAutoInc) keys[i] = 1;
    return keys;
}

bool MemTable::noteStoredKeys(const StoredRow& row, std::vector<qint64>& nextKeys) const {
    int last = m_defs.count() - 1;  // the row is read up to its last ftAutoInc field, mostly its first
    while (last >= 0 && m_defs.at(last).type != FieldType::ftAutoInc) --last;
    if (last < 0) return true;
    const RowCodec codec(m_defs);
    qsizetype pos = 0;
    StoredValue value;
    for (int i = 0; i <= last; ++i) {
        codec.readStored(row, pos, i, value);
        if (m_defs.at(i).type != FieldType::ftAutoInc) continue;
        // A key moved past here is moved past it again, to the same place, when the row is then encoded.
        if (value.kind == StoredValue::Kind::Null) return false;
        if (value.integer >= nextKeys[i]) nextKeys[i] = value.integer + 1;
    }
    return true;
}

void MemTable::appendEncoded(Row& row, QByteArray& data, RowStarts& offsets,
                             std::vector<qint64>& nextKeys) {
    for (int i = 0; i < m_defs.count(); ++i) {
        if (m_defs.at(i).type != FieldType::ftAutoInc) continue;
        const QVariant& v = row.at(i);
        if (!v.isValid() || v.isNull()) {
            if (nextKeys[i] > std::numeric_limits<int>::max())
                throw std::invalid_argument(QStringLiteral("field \"%1\": no auto-increment value left")
                                                .arg(m_defs.at(i).name)
                                                .toStdString());
            row[i] = int(nextKeys[i]++);
        } else {
            bool ok = false;
            const qint64 k = v.toLongLong(&ok);
            if (ok && k >= nextKeys[i]) nextKeys[i] = k + 1;
        }
    }
    const qsizetype at = data.size();
    try {
        RowCodec(m_defs).encode(row, data);
    } catch (...) {
        data.truncate(at);
        throw;
    }
    offsets.push_back(at);
}

void MemTable::append(const Row& values) {
    if (!m_active) open();
    if (values.size() != m_defs.count())
        throw std::invalid_argument(
            QStringLiteral("%1 values for %2 fields").arg(values.size()).arg(m_defs.count()).toStdString());
    Row row = values;
    appendEncoded(row, m_data, m_offsets, m_nextKey);
    const int stored = int(m_offsets.size()) - 1;
    if (m_useView) {
        Row decoded;
        decodeStored(stored, decoded);
        if (!m_filter.matches(decoded)) return;
        m_view.push_back(stored);
    }
    moveTo(recordCount() - 1);
}

void MemTable::emptyDataSet() {
    m_data.clear();
    m_offsets.clear();
    m_nextKey = initialKeys();
    m_active = true;
    rebuildView();
}

void MemTable::loadFromFile(const QString& path) {
    MasterFileReader reader(path);
    reader.open();
    const quint32 headerChecksum = reader.headerChecksum();
    quint32 blocksDigest = crc32(reinterpret_cast<const char*>(&headerChecksum), 4);
    reader.setBlockObserver([&blocksDigest](const MasterFileBlockInfo& block) {
        blocksDigest = crc32(reinterpret_cast<const char*>(&block.checksum), 4, blocksDigest);
    });
    const FieldDefs& fileDefs = reader.fieldDefs();
    const bool adopt = m_defs.isEmpty();
    const std::vector<int> from = masterFieldPositions(path, fileDefs, adopt ? fileDefs : m_defs);

    const FieldDefs saved = m_defs;
    if (adopt) m_defs = fileDefs;
    QByteArray data;
    RowStarts offsets;
    std::vector<qint64> keys = initialKeys();
    // Every row takes at least one byte per field, so the file's size bounds what the header may claim.
    const qint64 fileSize = QFileInfo(path).size();
    const quint64 fileBound = quint64(fileSize) / quint64(fileDefs.count());
    offsets.reserve(
        size_t(std::min({reader.rowCount(), fileBound, quint64(std::numeric_limits<int>::max())})));
    // The rows keep the file's encoding, so they fit in about its size. Grown by doubling instead, the
    // buffer would be copied at each step and, at the last, held twice: 60 MB more at the peak of a reset.
    data.reserve(qsizetype(fileSize));
    // A file whose fields are the table's, in order and stored form, holds its rows already as the table keeps
    // them: each row is checked where it lies and its bytes copied, with no value made. Decimals are
    // re-encoded all the same (their text is normalised on the way in), and so is a row that leaves an
    // auto-increment value to fill.
    const bool sameLayout =
        fileDefs.count() == m_defs.count() && std::ranges::all_of(std::views::iota(0, m_defs.count()), [&](int i) {
            return from[i] == i && storedAlike(fileDefs.at(i).type, m_defs.at(i).type);
        });
    const auto admitRow = [&] {
        // A big file takes seconds to load; a stop request should not wait for its end.
        if (offsets.size() % kInterruptCheckRows == 0 && InterruptRequested())
            throw MasterFileError(path, kInterruptedText);
        if (offsets.size() >= size_t(std::numeric_limits<int>::max()))
            throw MasterFileError(path, QStringLiteral("too many rows for a memory table"));
    };
    try {
        Row fileRow, row(m_defs.count());
        const auto appendValues = [&] {
            try {
                appendEncoded(row, data, offsets, keys);
            } catch (const std::invalid_argument& e) {
                throw MasterFileError(
                    path,
                    QStringLiteral("row %1: %2").arg(reader.rowsRead()).arg(QString::fromUtf8(e.what())));
            }
        };
        if (sameLayout) {
            const RowCodec codec(m_defs);
            StoredRow stored;
            while (reader.readEncodedRow(stored)) {
                admitRow();
                if (noteStoredKeys(stored, keys)) {
                    offsets.push_back(data.size());
                    data.append(stored.data, stored.size);
                    continue;
                }
                qsizetype pos = 0;
                codec.decode(stored.data, stored.size, pos, row, nullptr, true);
                appendValues();
            }
        } else {
            while (reader.readRow(fileRow)) {
                admitRow();
                for (int i = 0; i < m_defs.count(); ++i) row[i] = fileRow.at(from[i]);
                appendValues();
            }
        }
    } catch (...) {
        m_defs = saved;
        throw;
    }
    m_data = std::move(data);
    m_data.squeeze();
    m_offsets = std::move(offsets);
    m_loadedDigest = (quint64(blocksDigest) << 32) ^ reader.rowsRead();
    m_nextKey = std::move(keys);
    m_active = true;
    rebuildView();
}

std::vector<int> masterFieldPositions(const QString& path, const FieldDefs& fileDefs, const FieldDefs& target) {
    std::vector<int> from(target.count(), -1);
    for (int i = 0; i < target.count(); ++i) {
        const FieldDef& want = target.at(i);
        const int j = fileDefs.indexOf(want.name);
        if (j < 0)
            throw MasterFileError(
                path, QStringLiteral("fields do not match the memory table: the file has no field \"%1\"")
                          .arg(want.name));
        if (kindOf(fileDefs.at(j).type) != kindOf(want.type))
            throw MasterFileError(
                path, QStringLiteral("fields do not match the memory table: field \"%1\" is %2 in the file "
                                     "and %3 in the table")
                          .arg(want.name, fieldTypeName(fileDefs.at(j).type), fieldTypeName(want.type)));
        from[i] = j;
    }
    for (int j = 0; j < fileDefs.count(); ++j)
        if (target.indexOf(fileDefs.at(j).name) < 0)
            throw MasterFileError(path, QStringLiteral("fields do not match the memory table: the file has a "
                                                       "field \"%1\" that the table does not define")
                                            .arg(fileDefs.at(j).name));
    return from;
}

quint64 verifyMasterFile(const QString& path, const FieldDefs& expected) {
    MasterFileReader reader(path);
    reader.open();
    masterFieldPositions(path, reader.fieldDefs(), expected);
    Row row;
    // Reading to the end checks every block's checksum, the end marker and the stated row count.
    while (reader.readRow(row)) {
    }
    return reader.rowsRead();
}

void MemTable::saveToFile(const QString& path) const {
    MasterFileWriter writer(path, m_defs);
    Row row;
    for (int i = 0; i < totalCount(); ++i) {
        decodeStored(i, row);
        writer.writeRow(row);
    }
    writer.finish();
}

int MemTable::recordCount() const { return m_useView ? int(m_view.size()) : int(m_offsets.size()); }

int MemTable::storedIndex(int viewIndex) const { return m_useView ? m_view[viewIndex] : viewIndex; }

StoredRow MemTable::storedBytes(int stored) const {
    const qsizetype start = m_offsets[stored];
    const qsizetype end = size_t(stored + 1) < m_offsets.size() ? m_offsets[stored + 1] : m_data.size();
    return StoredRow{m_data.constData() + start, end - start};
}

void MemTable::decodeStored(int stored, Row& row) const {
    const StoredRow bytes = storedBytes(stored);
    qsizetype pos = 0;
    QString why;
    // The bytes were encoded by this table, so a failure here is a programming error.
    if (!RowCodec(m_defs).decode(bytes.data, bytes.size, pos, row, &why, true))
        throw std::logic_error(("MemTable: stored row cannot be decoded: " + why).toStdString());
}

void MemTable::rowAt(int index, Row& row) const { decodeStored(storedIndex(index), row); }

StoredRow MemTable::storedRowAt(int index) const { return storedBytes(storedIndex(index)); }

void MemTable::rebuildView() {
    m_view.clear();
    m_useView = m_filtered && !m_filter.isEmpty();
    if (m_useView) {
        Row row;
        for (int i = 0; i < int(m_offsets.size()); ++i) {
            decodeStored(i, row);
            if (m_filter.matches(row)) m_view.push_back(i);
        }
    }
    first();
}

void MemTable::moveTo(int viewIndex) {
    const int n = recordCount();
    if (n == 0) {
        m_cursor = -1;
        m_eof = m_bof = true;
        m_current.clear();
        for (const FieldDef& f : m_defs) m_current.append(nullValue(f.type));
        return;
    }
    m_cursor = std::clamp(viewIndex, 0, n - 1);
    decodeStored(storedIndex(m_cursor), m_current);
}

void MemTable::first() {
    moveTo(0);
    m_bof = true;
    m_eof = recordCount() == 0;
}

void MemTable::last() {
    moveTo(recordCount() - 1);
    m_eof = true;
    m_bof = recordCount() == 0;
}

void MemTable::next() {
    if (m_cursor < 0 || m_cursor + 1 >= recordCount()) {
        m_eof = true;
        return;
    }
    moveTo(m_cursor + 1);
    m_bof = false;
    m_eof = false;
}

void MemTable::prior() {
    if (m_cursor <= 0) {
        m_bof = true;
        return;
    }
    moveTo(m_cursor - 1);
    m_bof = false;
    m_eof = false;
}

int MemTable::recNo() const { return m_cursor + 1; }

QVariant MemTable::fieldValue(int index) const {
    if (index < 0 || index >= m_defs.count()) throw std::out_of_range("MemTable: field index out of range");
    if (index >= m_current.size()) return nullValue(m_defs.at(index).type);
    return m_current.at(index);
}

QVariant MemTable::fieldByName(const QString& name) const {
    const int i = m_defs.indexOf(name);
    if (i < 0) throw std::invalid_argument(QStringLiteral("Field '%1' not found").arg(name).toStdString());
    return fieldValue(i);
}

QString MemTable::fieldText(const QString& name) const {
    const int i = m_defs.indexOf(name);
    if (i < 0) throw std::invalid_argument(QStringLiteral("Field '%1' not found").arg(name).toStdString());
    return valueToText(fieldValue(i), m_defs.at(i).type);
}

void MemTable::setFilter(const QString& text) {
    if (m_filtered) {
        Filter parsed = Filter::parse(text, m_defs);  // throws; nothing changed yet
        m_filter = std::move(parsed);
        m_filterText = text;
        rebuildView();
        return;
    }
    m_filterText = text;
}

void MemTable::setFiltered(bool on) {
    if (on) {
        Filter parsed = Filter::parse(m_filterText, m_defs);
        m_filter = std::move(parsed);
    } else {
        m_filter = Filter();
    }
    m_filtered = on;
    if (m_active) rebuildView();
}

RowSource::ReadStatus MemTableSource::read(Row& row, ReadError&) {
    if (m_next >= m_table.recordCount()) return ReadStatus::End;
    m_table.rowAt(m_next++, row);
    return ReadStatus::Row;
}

RowSource::ReadStatus MemTableSource::readStored(StoredRow& row) {
    if (m_next >= m_table.recordCount()) return ReadStatus::End;
    row = m_table.storedRowAt(m_next++);
    return ReadStatus::Row;
}

QString MemTableSource::sourceName() const {
    return m_table.objectName().isEmpty() ? QStringLiteral("memory table") : m_table.objectName();
}

}  // namespace dac
