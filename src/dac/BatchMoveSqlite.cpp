// SQLite: prepared INSERTs on the Qt driver's own sqlite3 handle, values bound straight from the rows,
// inside the transaction the batch move opened on that same handle. Going past QSqlQuery saves the copies
// of the bound values it makes for every row, which were most of the per-row cost. A memory table's rows
// are bound from the bytes the table stores: texts as the UTF-8 they are kept in, numbers as they are, with
// no QVariant or QString made for them on the way. A batch goes a group of rows to a statement, the rest
// of it one row to a statement.
//
// Unsynced moves: a reset writes into a database file that it erased first, and a reset that stops half
// way is repeated, so the move may skip the syncs of its 1000-row commits. The connection then runs with
// synchronous=OFF and a rollback journal in memory (both settings of this connection only; a WAL file keeps
// its journal mode), and once the move has committed its last batch the settings are put back and the
// database file is synced once, so a finished move is as durable as one that synced every commit.
#include "dac/BatchMoveWriter.h"
#include "dac/MasterFile.h"
#include "support/CSLog.h"

#include <QSqlDriver>
#include <QStringEncoder>

#include <sqlite3.h>

#include <algorithm>
#include <vector>

namespace dac {

namespace {

sqlite3* sqliteHandle(const QSqlDatabase& db) {
    return driverHandle<sqlite3*>(db, {"sqlite3*"});
}

class SqliteRowWriter : public BatchMoveWriter, public StoredRowWriter {
public:
    SqliteRowWriter(QSqlDatabase db, sqlite3* handle, const QString& table, const QStringList& columns,
                    const QList<FieldType>& types, bool unsynced)
        : BatchMoveWriter(db, RdbmsKind::SQLite, table, columns, types), m_handle(handle) {
        if (unsynced) relaxSyncs();
        m_stmt = prepare(1);
        if (!m_stmt) {
            m_prepareError = QString::fromUtf8(sqlite3_errmsg(m_handle));
            return;
        }
        const int limit = sqlite3_limit(m_handle, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
        m_groupRows = std::min(kGroupRows, limit / std::max(1, int(columns.size())));
        if (m_groupRows > 1) m_group = prepare(m_groupRows);  // without it, every row goes alone
        m_texts.resize(size_t(std::max(m_groupRows, 1)) * size_t(columns.size()));
    }
    ~SqliteRowWriter() override {
        sqlite3_finalize(m_group);
        sqlite3_finalize(m_stmt);
        restoreSyncs();
    }

    // Whole groups of m_groupRows rows go in one statement each: SQLite then opens the table, finds the
    // place and closes it again once per group instead of per row. A refused row fails its group, and the
    // batch move finds it by replaying the batch row by row (writeOne()).
    void writeBatch(const std::vector<Row>& rows) override {
        size_t i = 0;
        if (m_group) {
            const int width = int(m_columns.size());
            for (; rows.size() - i >= size_t(m_groupRows); i += size_t(m_groupRows)) {
                for (int r = 0; r < m_groupRows; ++r) bindRow(m_group, 1 + r * width, rows[i + size_t(r)]);
                execute(m_group, -1);
            }
        }
        for (; i < rows.size(); ++i) insert(rows[i], int(i));
    }
    void writeOne(const Row& row) override { insert(row, 0); }

    Capabilities capabilities() override { return {.storedRows = this}; }

    bool takeStoredRows(const FieldDefs& source, const QList<int>& sourceIndex) override {
        m_storedDefs = source;
        m_storedCodec = std::make_unique<RowCodec>(m_storedDefs);
        m_columnOf.assign(size_t(source.count()), -1);
        for (int c = 0; c < sourceIndex.size(); ++c) m_columnOf[size_t(sourceIndex[c])] = c;
        return true;
    }

    void finishMove() override {
        if (!m_relaxed) return;
        restoreSyncs();
        const char* file = sqlite3_db_filename(m_handle, "main");
        if (!file || !*file) return;  // an in-memory database has nothing to sync
        const QByteArray path(file);
        const QString error = syncFileAndFolder(path);
        if (!error.isEmpty()) {
            BatchWriteFailure f;
            f.message =
                QStringLiteral("cannot sync the database file %1: %2").arg(QString::fromUtf8(path), error);
            f.rowError = false;
            throw f;
        }
    }

private:
    static constexpr int kGroupRows = 50;

    sqlite3_stmt* prepare(int rows) const {
        const QByteArray sql = (insertPrefix() + placeholders(rows)).toUtf8();
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(m_handle, sql.constData(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                               nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt);
            return nullptr;
        }
        return stmt;
    }

    void exec(const char* sql) const {
        char* message = nullptr;
        if (sqlite3_exec(m_handle, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            CSSendWarning(QStringLiteral("Batch move into %1: %2 failed: %3")
                              .arg(m_table, QString::fromUtf8(sql), QString::fromUtf8(message)));
        }
        sqlite3_free(message);
    }

    QByteArray pragmaValue(const char* name) const {
        sqlite3_stmt* stmt = nullptr;
        QByteArray value;
        if (sqlite3_prepare_v2(m_handle, (QByteArray("PRAGMA ") + name).constData(), -1, &stmt, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            value = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
        return value;
    }

    void relaxSyncs() {
        m_synchronous = pragmaValue("synchronous");
        m_journalMode = pragmaValue("journal_mode");
        if (m_synchronous.isEmpty() || m_journalMode.isEmpty()) return;
        m_relaxed = true;
        exec("PRAGMA synchronous = OFF");
        // WAL is the file's own setting; leaving it would change the file.
        if (m_journalMode.compare("wal", Qt::CaseInsensitive) != 0) exec("PRAGMA journal_mode = MEMORY");
    }

    void restoreSyncs() {
        if (!m_relaxed) return;
        m_relaxed = false;
        // Only plain words read back from the server itself reach these statements.
        if (m_journalMode.compare("wal", Qt::CaseInsensitive) != 0)
            exec(("PRAGMA journal_mode = " + m_journalMode).constData());
        exec(("PRAGMA synchronous = " + m_synchronous).constData());
    }

    // Binds `value` to parameter `p` (1-based) of `stmt`.
    void bind(sqlite3_stmt* stmt, int p, const QVariant& value, FieldType type) {
        if (value.isNull()) {
            sqlite3_bind_null(stmt, p);
            return;
        }
        switch (value.typeId()) {
            case QMetaType::QString: {
                // As UTF-8, the encoding of the databases the tool makes: bound as UTF-16, every text was
                // translated by SQLite into a buffer it allocated for it.
                const QString& s = *static_cast<const QString*>(value.constData());
                QByteArray& utf8 = m_texts[size_t(p - 1)];
                utf8.resize(m_utf8.requiredSpace(s.size()));
                const char* end = m_utf8.appendToBuffer(utf8.data(), s);
                sqlite3_bind_text(stmt, p, utf8.constData(), int(end - utf8.constData()), SQLITE_STATIC);
                return;
            }
            case QMetaType::Int:
                sqlite3_bind_int(stmt, p, *static_cast<const int*>(value.constData()));
                return;
            case QMetaType::LongLong:
                sqlite3_bind_int64(stmt, p, *static_cast<const qlonglong*>(value.constData()));
                return;
            case QMetaType::Double:
                sqlite3_bind_double(stmt, p, *static_cast<const double*>(value.constData()));
                return;
            case QMetaType::Bool:
                sqlite3_bind_int(stmt, p, value.toBool() ? 1 : 0);
                return;
            case QMetaType::QByteArray: {
                const QByteArray& b = *static_cast<const QByteArray*>(value.constData());
                sqlite3_bind_blob(stmt, p, b.constData(), int(b.size()), SQLITE_STATIC);
                return;
            }
            default: {
                // dates and times as the one text form every reader parses
                const QByteArray text = valueToText(value, type).toUtf8();
                sqlite3_bind_text(stmt, p, text.constData(), int(text.size()), SQLITE_TRANSIENT);
                return;
            }
        }
    }

    // The memory table's bytes stay where they are until the move ends, so they are bound without a copy.
    void bindStored(sqlite3_stmt* stmt, int first, const StoredRow& row) {
        qsizetype pos = 0;
        for (int f = 0; f < int(m_columnOf.size()); ++f) {
            m_storedCodec->readStored(row, pos, f, m_value);
            const int c = m_columnOf[size_t(f)];
            if (c < 0) continue;
            const int p = first + c;
            switch (m_value.kind) {
                case StoredValue::Kind::Null:
                    sqlite3_bind_null(stmt, p);
                    break;
                case StoredValue::Kind::Text:
                    sqlite3_bind_text(stmt, p, m_value.data, int(m_value.size), SQLITE_STATIC);
                    break;
                case StoredValue::Kind::Bytes:
                    sqlite3_bind_blob(stmt, p, m_value.data, int(m_value.size), SQLITE_STATIC);
                    break;
                case StoredValue::Kind::Integer:
                    sqlite3_bind_int64(stmt, p, m_value.integer);
                    break;
                case StoredValue::Kind::Real:
                    sqlite3_bind_double(stmt, p, m_value.real);
                    break;
                case StoredValue::Kind::Other:
                    bind(stmt, p, m_value.value, m_types.at(c));
                    break;
            }
        }
    }

    // Binds the row's values to the parameters from `first` (1-based) on.
    void bindRow(sqlite3_stmt* stmt, int first, const Row& row) {
        if (m_storedCodec) {
            bindStored(stmt, first, *static_cast<const StoredRow*>(row.at(0).constData()));
            return;
        }
        for (int c = 0; c < m_columns.size(); ++c) bind(stmt, first + c, row.at(c), m_types.at(c));
    }

    // `index`: the row of the batch that the statement inserts, -1 for several.
    void execute(sqlite3_stmt* stmt, int index) {
        const int rc = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        if (rc != SQLITE_DONE) throw failure(index, QString::fromUtf8(sqlite3_errmsg(m_handle)));
    }

    void insert(const Row& row, int index) {
        if (!m_stmt) throw failure(-1, m_prepareError);
        bindRow(m_stmt, 1, row);
        execute(m_stmt, index);
    }

    BatchWriteFailure failure(int index, const QString& message) const {
        BatchWriteFailure f;
        f.index = index;
        f.message = message.isEmpty() ? QStringLiteral("the server refused the row") : message;
        f.rowError = connectionAlive();
        return f;
    }

    sqlite3* m_handle;
    sqlite3_stmt* m_stmt = nullptr;   // one row
    sqlite3_stmt* m_group = nullptr;  // m_groupRows rows
    int m_groupRows = 0;
    std::vector<QByteArray> m_texts;  // per parameter: the text as bound, kept until the next statement
    QStringEncoder m_utf8{QStringConverter::Utf8, QStringConverter::Flag::Stateless};
    // Stored rows (takeStoredRows()): the source's fields, and the column each one goes to (-1: none).
    FieldDefs m_storedDefs;
    std::unique_ptr<RowCodec> m_storedCodec;
    std::vector<int> m_columnOf;
    StoredValue m_value;
    QString m_prepareError;
    bool m_relaxed = false;
    QByteArray m_synchronous;
    QByteArray m_journalMode;
};

}  // namespace

std::unique_ptr<BatchMoveWriter> makeSqliteWriter(QSqlDatabase db, const QString& table,
                                                  const QStringList& columns, const QList<FieldType>& types,
                                                  bool unsynced) {
    sqlite3* handle = sqliteHandle(db);
    if (!handle) {
        tellNoDriverHandle(table, "SQLite", "sqlite3", "through prepared queries");
        return makePreparedRowWriter(db, RdbmsKind::SQLite, table, columns, types);
    }
    return std::make_unique<SqliteRowWriter>(db, handle, table, columns, types, unsynced);
}

}  // namespace dac
