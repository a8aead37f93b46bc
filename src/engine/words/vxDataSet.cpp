/*
 * Gives sources that are read forward a scrollable, editable row cursor. Open takes the field list
 * from openSource, and fetchRow then fills a row cache as moves ask for more, so going back needs
 * no second read. Insert and Edit work on a separate buffer, which Post hands to applyInsert or
 * applyUpdate before the cache changes. Moves and Close first settle a pending row, so they can
 * write to the source and can throw. Rows come from a memory store, an SQL query or a single
 * table; the SQL forms also look up declared column lengths in the database catalogue.
 */
#include "engine/words/vxDataSet.h"

#include "dac/Connection.h"
#include "dac/RdbmsKind.h"
#include "engine/vxErrors.h"

#include <QRegularExpression>

#include <stdexcept>

// ---------------------------------------------------------------------------------------------------------
// TvxField

QVariant TvxField::Value() const { return m_owner->currentValue(m_index); }

void TvxField::SetValue(const QVariant& value) { m_owner->setCurrentValue(m_index, value); }

// ---------------------------------------------------------------------------------------------------------
// TvxDataSet

TvxDataSet::TvxDataSet(QObject* parent) : QObject(parent) {}

TvxDataSet::~TvxDataSet() = default;

void TvxDataSet::Open() {
    if (Active()) return;
    // openSource runs before the state changes: if it throws, the dataset stays closed, and a
    // Close made inside it (as SetSQL does) returns at once.
    const QList<dac::FieldDef> defs = openSource();
    m_fields.clear();
    for (int i = 0; i < defs.size(); ++i) m_fields.push_back(std::make_unique<TvxField>(this, i, defs.at(i)));
    m_rows.clear();
    m_sourceDone = false;
    m_state = TDataSetState::dsBrowse;
    // Reads just the first row; with no rows this leaves the cursor at -1 with both end flags set.
    moveTo(0);
}

void TvxDataSet::Close() {
    if (!Active()) return;
    // A changed row is posted here while the source is still open; if that throws, the dataset
    // stays open with the row pending.
    CheckBrowseMode();
    closeSource();
    // Destroys the TvxField objects, so pointers got from FindField or Fields must be looked up
    // again after a reopen.
    m_fields.clear();
    m_rows.clear();
    m_buffer.clear();
    m_state = TDataSetState::dsInactive;
    m_cursor = -1;
    m_eof = m_bof = true;
}

bool TvxDataSet::IsEmpty() { return !Active() || !fetchTo(0); }

// Reads ahead until the row at index is cached or the source ends, and tells whether that row
// exists. With 3 rows cached of 5, fetchTo(3) reads one more and returns true; fetchTo(9) reads
// the last two, sets m_sourceDone and returns false.
bool TvxDataSet::fetchTo(int index) {
    while (index >= m_rows.size() && !m_sourceDone) {
        QVariantList row;
        if (fetchRow(row)) {
            m_rows.append(row);
        } else {
            m_sourceDone = true;
        }
    }
    return index < m_rows.size();
}

// Clamps the cursor to the existing rows and records an overshoot in the flags. With 3 rows,
// moveTo(3) stays on row 2 with m_eof set, and moveTo(-1) stays on row 0 with m_bof set; landing
// on row 0 or 2 directly sets neither flag.
void TvxDataSet::moveTo(int index) {
    if (!fetchTo(0)) {
        m_cursor = -1;
        m_eof = m_bof = true;
        return;
    }
    m_eof = m_bof = false;
    if (index < 0) {
        m_cursor = 0;
        m_bof = true;
    } else if (!fetchTo(index)) {
        m_cursor = int(m_rows.size()) - 1;
        m_eof = true;
    } else {
        m_cursor = index;
    }
}

void TvxDataSet::First() {
    if (!Active()) throw std::logic_error("Dataset is closed");
    CheckBrowseMode();
    moveTo(0);
}

void TvxDataSet::Next() {
    if (!Active()) throw std::logic_error("Dataset is closed");
    // Posting a pending insert moves the cursor to the new last row, so the step below then starts
    // from there and ends with m_eof set.
    CheckBrowseMode();
    if (m_cursor >= 0) moveTo(m_cursor + 1);
}

void TvxDataSet::Prior() {
    if (!Active()) throw std::logic_error("Dataset is closed");
    CheckBrowseMode();
    if (m_cursor >= 0) moveTo(m_cursor - 1);
}

TvxField* TvxDataSet::FindField(const QString& name) {
    for (const auto& f : m_fields) {
        if (f->FieldName().compare(name, Qt::CaseInsensitive) == 0) return f.get();
    }
    return nullptr;
}

QList<TvxField*> TvxDataSet::Fields() {
    QList<TvxField*> out;
    for (const auto& f : m_fields) out.append(f.get());
    return out;
}

QVariant TvxDataSet::currentValue(int index) const {
    // While a row is being edited or inserted, fields read the buffer, so values set but not yet
    // posted are visible.
    if (m_state == TDataSetState::dsInsert || m_state == TDataSetState::dsEdit) return m_buffer.value(index);
    if (m_cursor < 0 || m_cursor >= m_rows.size()) return QVariant();
    return m_rows.at(m_cursor).value(index);
}

void TvxDataSet::setCurrentValue(int index, const QVariant& v) {
    if (m_state != TDataSetState::dsInsert && m_state != TDataSetState::dsEdit)
        throw std::logic_error("Dataset not in edit or insert mode");
    // Set even when the new value equals the old one; it makes CheckBrowseMode post the row
    // instead of dropping it.
    m_modified = true;
    QVariant value = v;
    const TvxField& f = *m_fields.at(size_t(index));
    if (f.DataType() == dac::FieldType::ftBytes && f.Size() > 0 && !value.isNull()) {
        // Fixed-length bytes: cut or padded with zero bytes to the column's size.
        QByteArray bytes = value.toByteArray().left(f.Size());
        // For a column of size 24, a value of 10 bytes gains 14 zero bytes and one of 30 bytes has
        // already been cut to 24. A null stays null.
        bytes.append(QByteArray(f.Size() - bytes.size(), '\0'));
        value = bytes;
    }
    m_buffer[index] = value;
}

void TvxDataSet::Insert() {
    if (!Active()) throw std::logic_error("Dataset is closed");
    CheckBrowseMode();
    // One null value per field, since setCurrentValue writes by index. The cursor stays where it
    // was until Post, so Cancel returns to the same row.
    m_buffer = QVariantList(qsizetype(m_fields.size()));
    m_modified = false;
    m_state = TDataSetState::dsInsert;
}

void TvxDataSet::Edit() {
    if (!Active()) throw std::logic_error("Dataset is closed");
    // A row already being edited keeps its buffer; reloading it would lose the values set so far.
    if (m_state == TDataSetState::dsEdit || m_state == TDataSetState::dsInsert) return;
    if (m_cursor < 0) throw std::logic_error("Dataset is empty");
    m_buffer = m_rows.at(m_cursor);
    m_modified = false;
    m_state = TDataSetState::dsEdit;
}

void TvxDataSet::Post() {
    if (m_state == TDataSetState::dsInsert) {
        // No row count reaches this index, so the call reads the source to its end. Only then is
        // the cache size the position after the last source row, and no later fetch can land
        // behind the new row.
        fetchTo(INT32_MAX - 1);
        const int at = int(m_rows.size());
        // The source is changed before the cache: if this throws, the cached rows, the buffer and
        // the insert state stay as they were, and the caller can correct the row or call Cancel.
        applyInsert(at, m_buffer);
        m_rows.append(m_buffer);
        m_state = TDataSetState::dsBrowse;
        moveTo(int(m_rows.size()) - 1);
    } else if (m_state == TDataSetState::dsEdit) {
        applyUpdate(m_cursor, m_buffer);
        m_rows[m_cursor] = m_buffer;
        m_state = TDataSetState::dsBrowse;
    }
    m_buffer.clear();
    m_modified = false;
}

void TvxDataSet::Delete() {
    if (!Active()) throw std::logic_error("Dataset is closed");
    CheckBrowseMode();
    if (m_cursor < 0) throw std::logic_error("Dataset is empty");
    applyDelete(m_cursor);
    m_rows.removeAt(m_cursor);
    // The same index now names the following row. With rows A, B, C and the cursor on B, deleting
    // gives C; deleting C then finds no row 1, so the cursor falls back to A with m_eof set, which
    // ends a loop that deletes until the end.
    moveTo(m_cursor);
}

void TvxDataSet::Cancel() {
    if (m_state == TDataSetState::dsInsert || m_state == TDataSetState::dsEdit) {
        m_state = TDataSetState::dsBrowse;
        m_buffer.clear();
        m_modified = false;
    }
}

void TvxDataSet::CheckBrowseMode() {
    if (m_state != TDataSetState::dsInsert && m_state != TDataSetState::dsEdit) return;
    // A changed row is kept, as the platform's datasets keep it; an untouched new row is dropped.
    if (m_modified) {
        Post();
    } else {
        Cancel();
    }
}

// Defaults for a dataset class that does not override them. The throw leaves a changed row
// pending, so moves and Close throw as well until Cancel drops it.
void TvxDataSet::applyInsert(int, const QVariantList&) { throw std::logic_error("Dataset is read-only"); }
void TvxDataSet::applyUpdate(int, const QVariantList&) { throw std::logic_error("Dataset is read-only"); }
void TvxDataSet::applyDelete(int) { throw std::logic_error("Dataset is read-only"); }

// ---------------------------------------------------------------------------------------------------------
// TvxMemDataSet

void TvxMemDataSet::EmptyDataSet() {
    const bool wasOpen = Active();
    // Closing comes before the clear because it may post a pending row into m_store, which must go
    // too.
    Close();
    m_store.clear();
    if (wasOpen) Open();
}

QList<dac::FieldDef> TvxMemDataSet::openSource() {
    m_next = 0;
    return FieldDefs().items();
}

bool TvxMemDataSet::fetchRow(QVariantList& row) {
    if (m_next >= m_store.size()) return false;
    row = m_store.at(m_next++);
    return true;
}

// The cursor's row index equals the store index: every stored row has been fetched before a change.
void TvxMemDataSet::applyInsert(int index, const QVariantList& row) {
    m_store.insert(index, row);
    // Post adds the new row to the cache itself, so the read position steps past it.
    ++m_next;
}

void TvxMemDataSet::applyUpdate(int index, const QVariantList& row) { m_store[index] = row; }

void TvxMemDataSet::applyDelete(int index) {
    m_store.removeAt(index);
    // Keeps the next unread row next. With 3 of 5 rows read and row 1 deleted, the old row 3 moves
    // to index 2, and m_next must drop from 3 to 2 or that row would be skipped.
    if (m_next > index) --m_next;
}

// ---------------------------------------------------------------------------------------------------------
// TvxQueryDataSet

TvxQueryDataSet::TvxQueryDataSet(dac::Connection* connection, QObject* parent)
    : TvxDataSet(parent), m_query(connection) {}

TvxQueryDataSet::~TvxQueryDataSet() = default;

void TvxQueryDataSet::SetConnection(dac::Connection* connection) {
    Close();
    m_query.setConnection(connection);
    // The lengths came from the previous connection's database, so the next open reads them again.
    m_sizesLoaded = false;
}

dac::Transaction* TvxQueryDataSet::Transaction() const {
    // A transaction set on the dataset wins over the connection's own; with neither the result is
    // null.
    if (m_transaction) return m_transaction;
    return Connection() ? Connection()->transaction() : nullptr;
}

void TvxQueryDataSet::SetSQL(const QString& sql) {
    // Closes even when the text is unchanged, so a pending row may be posted here.
    Close();
    if (sql != m_query.sql()) m_query.setSQL(sql);
}

int TvxQueryDataSet::ExecSQL() {
    Close();
    return m_query.execSQL();
}

void TvxQueryDataSet::SetSizeTable(const QString& table) {
    if (table.compare(m_sizeTable, Qt::CaseInsensitive) == 0) return;
    m_sizeTable = table;
    m_sizesLoaded = false;
}

QList<dac::FieldDef> TvxQueryDataSet::openSource() {
    m_query.open();
    // Lengths are read once per connection and size table, not at each open; a column altered in
    // between keeps its old length here until one of the two is set anew.
    if (!m_sizesLoaded) {
        m_sizes.clear();
        if (!m_sizeTable.isEmpty() && Connection()) m_sizes = declaredColumnSizes(*Connection(), m_sizeTable);
        m_sizesLoaded = true;
    }
    QList<dac::FieldDef> defs;
    for (const QString& name : m_query.fieldNames()) {
        dac::FieldDef def;
        def.name = name;
        def.size = m_sizes.value(name.toLower(), 0);
        // A column without a known length gets size 0 and an unknown type.
        def.type = def.size > 0 ? dac::FieldType::ftWideString : dac::FieldType::ftUnknown;
        defs.append(def);
    }
    return defs;
}

void TvxQueryDataSet::closeSource() { m_query.close(); }

bool TvxQueryDataSet::fetchRow(QVariantList& row) {
    if (!m_query.isActive() || m_query.eof()) return false;
    const int n = m_query.fieldCount();
    row.clear();
    row.reserve(n);
    const QStringList names = m_query.fieldNames();
    for (const QString& name : names) row.append(m_query.fieldByName(name));
    // The open query already stands on its first row, so values are copied first and the step
    // comes last; stepping first would lose that row.
    m_query.next();
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// TvxTableDataSet

void TvxTableDataSet::SetTableName(const QString& name) {
    Close();
    m_tableName = name;
    SetSizeTable(name);
}

QList<dac::FieldDef> TvxTableDataSet::openSource() {
    // The name becomes part of the SQL text, where a parameter cannot stand for a table, so
    // anything but a plain word is refused. SetTableName accepts such a name; the error comes at
    // Open.
    if (!dac::isPlainWord(m_tableName)) VxRaiseError(kVxErrInvalidParameter);
    SetSQL(QStringLiteral("SELECT * FROM ") + m_tableName);
    return TvxQueryDataSet::openSource();
}

// ---------------------------------------------------------------------------------------------------------

QHash<QString, int> declaredColumnSizes(dac::Connection& connection, const QString& table) {
    QHash<QString, int> sizes;
    // The result maps lower-case column names to lengths. A refused name or an unsupported
    // database kind gives an empty map, which openSource treats as no known lengths.
    if (!dac::isPlainWord(table)) return sizes;
    dac::Query q(&connection);
    switch (connection.rdbmsKind()) {
        case dac::RdbmsKind::SQLite: {
            // SQLite keeps the declared type as text: "NVARCHAR(20)".
            static const QRegularExpression kLength(QStringLiteral("\\(\\s*(\\d+)\\s*\\)"));
            q.setSQL(QStringLiteral("PRAGMA table_info(") + table + QLatin1Char(')'));
            q.open();
            while (!q.eof()) {
                // "NVARCHAR(20)" yields 20; "INTEGER" and "NUMERIC(10,2)" do not match, as the
                // closing bracket must follow the first number, and such columns are left out.
                const QRegularExpressionMatch m = kLength.match(q.stringByName(QStringLiteral("type")));
                if (m.hasMatch())
                    sizes.insert(q.stringByName(QStringLiteral("name")).toLower(), m.captured(1).toInt());
                q.next();
            }
            return sizes;
        }
        case dac::RdbmsKind::PostgreSQL:
            q.setSQL(
                QStringLiteral("SELECT column_name AS n, character_maximum_length AS l FROM "
                               "information_schema.columns WHERE table_schema = current_schema() AND "
                               "table_name = :t"));
            // PostgreSQL stores unquoted names in lower case, so the bound name must be folded the
            // same way to match.
            q.paramByName(QStringLiteral("t")).setAsString(table.toLower());
            break;
        case dac::RdbmsKind::MySQL:
            q.setSQL(
                QStringLiteral("SELECT column_name AS n, character_maximum_length AS l FROM "
                               "information_schema.columns WHERE table_schema = DATABASE() AND "
                               "table_name = :t"));
            q.paramByName(QStringLiteral("t")).setAsString(table);
            break;
        case dac::RdbmsKind::Firebird:
        case dac::RdbmsKind::InterBase:
            q.setSQL(
                QStringLiteral("SELECT TRIM(rf.RDB$FIELD_NAME) AS n, f.RDB$CHARACTER_LENGTH AS l FROM "
                               "RDB$RELATION_FIELDS rf JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = "
                               "rf.RDB$FIELD_SOURCE WHERE rf.RDB$RELATION_NAME = :t"));
            // Firebird and InterBase keep unquoted names in upper case, and their system tables
            // pad names with blanks, hence the TRIM on the column name.
            q.paramByName(QStringLiteral("t")).setAsString(table.toUpper());
            break;
        default:
            return sizes;
    }
    q.open();
    while (!q.eof()) {
        const QVariant length = q.fieldByName(QStringLiteral("l"));
        // The catalogue queries share the aliases n and l, so one loop serves them. Columns that
        // are not text have a null length and stay out of the map.
        if (!length.isNull() && length.toInt() > 0)
            sizes.insert(q.stringByName(QStringLiteral("n")).trimmed().toLower(), length.toInt());
        q.next();
    }
    return sizes;
}
