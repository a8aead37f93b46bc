/*
 * Supplies what the writers of the batch move share, and two of them that go through QSqlQuery:
 * one prepared INSERT executed for each row, and an INSERT that carries many rows per statement.
 * makeBatchMoveWriter() picks a writer by the server kind and the Qt driver's name and falls back
 * to the prepared INSERT. Both writers build their SQL from insertPrefix() and placeholders(),
 * pass each value through bindable() and throw what failure() makes of a refused statement.
 * Neither starts or ends a transaction, so rows sent before a failure stay in the caller's open
 * one until it rolls back.
 */
#include "dac/BatchMoveWriter.h"
#include "dac/ServerDiagnostics.h"
#include "support/CSLog.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>

#include <mysqld_error.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dac {

namespace {

// Opening for reading is enough for fsync() and also works for a folder, which cannot be opened
// for writing. O_DIRECTORY makes the open fail when the path names something other than a folder.
QString syncPath(const QByteArray& path, bool folder) {
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0) return QString::fromLocal8Bit(std::strerror(errno));
    const int rc = ::fsync(fd);
    // close() may change errno, so the reason of a failed fsync() is kept before it.
    const int err = errno;
    ::close(fd);
    return rc == 0 ? QString() : QString::fromLocal8Bit(std::strerror(err));
}

}  // namespace

QString syncFileAndFolder(const QByteArray& path) {
    const QString error = syncPath(path, false);
    if (!error.isEmpty()) return error;
    // "data/a.db" gives the folder "data"; a bare "a.db" lies in the working directory, ".".
    const qsizetype slash = path.lastIndexOf('/');
    return syncPath(slash > 0 ? path.left(slash) : QByteArray("."), true);
}

BatchMoveWriter::~BatchMoveWriter() = default;

BatchMoveWriter::BatchMoveWriter(QSqlDatabase db, RdbmsKind kind, const QString& table,
                                 const QStringList& columns, const QList<FieldType>& types)
    : m_db(std::move(db)), m_kind(kind), m_table(table), m_columns(columns), m_types(types) {}

// Asks the Qt driver for its own state and sends no statement; a writer that can tell more
// overrides it.
bool BatchMoveWriter::connectionAlive() const { return m_db.isOpen(); }

QString BatchMoveWriter::insertPrefix() const {
    // The names go in as they stand, so the caller passes them quoted where the server needs it.
    // Both texts are given to one arg() call, so a "%2" inside a name is not taken for a place
    // marker.
    return QStringLiteral("INSERT INTO %1 (%2) VALUES ").arg(m_table, m_columns.join(QStringLiteral(", ")));
}

// Builds one tuple and repeats it, so values are bound by position: row by row, and in the order
// of m_columns within a row. Two columns and three rows make six places.
QString BatchMoveWriter::placeholders(int rows) const {
    // The Firebird/InterBase driver binds a decimal through a double, which keeps 15 to 17 of its up to 18
    // digits; as a text the server converts it exactly.
    const bool exactDecimals = m_kind == RdbmsKind::Firebird || m_kind == RdbmsKind::InterBase;
    QString one = QStringLiteral("(");
    for (int i = 0; i < m_columns.size(); ++i) {
        if (i) one += QStringLiteral(", ");
        one += exactDecimals && m_types.at(i) == FieldType::ftBCD ? QStringLiteral("CAST(? AS VARCHAR(40))")
                                                                   : QStringLiteral("?");
    }
    one += QLatin1Char(')');
    QStringList all;
    all.reserve(rows);
    for (int r = 0; r < rows; ++r) all.append(one);
    return all.join(QStringLiteral(", "));
}

QString postgresValueText(const QVariant& value, FieldType type) {
    QDate date;
    if (type == FieldType::ftDate)
        date = value.toDate();
    else if (type == FieldType::ftDateTime)
        date = value.toDateTime().date();
    // Times and other types leave `date` invalid and take the plain form, as do years from 1 on.
    if (!date.isValid() || date.year() > 0) return valueToText(value, type);
    const QString text = valueToText(value, type);  // "-0044-03-15[ 12:00:00]"
    // The year is padded without its sign, and the rest starts at the first hyphen after that
    // sign: "-0044-03-15 12:00:00" becomes "0044-03-15 12:00:00 BC".
    return QStringLiteral("%1%2 BC")
        .arg(-date.year(), 4, 10, QLatin1Char('0'))
        .arg(text.mid(text.indexOf(u'-', 1)));
}

QVariant BatchMoveWriter::bindable(const QVariant& value, FieldType type) const {
    // Nulls leave before any conversion, so they are bound as NULL and not as a text or date-time
    // made from nothing.
    if (value.isNull()) return value;
    switch (type) {
        case FieldType::ftDate:
        case FieldType::ftTime:
        case FieldType::ftDateTime:
            // SQLite keeps these as texts: write them in the one form every reader parses. The other drivers
            // take Qt's date types; a date-time goes as the wall-clock time it carries, never shifted.
            if (m_kind == RdbmsKind::PostgreSQL) return postgresValueText(value, type);
            if (m_kind == RdbmsKind::SQLite) return valueToText(value, type);
            if (type == FieldType::ftDateTime) {
                const QDateTime dt = value.toDateTime();
                // Rebuilding from date and time drops the zone: 12:00 UTC becomes 12:00 local
                // time, the same clock reading, so a driver that converts to local time has
                // nothing to shift.
                return QDateTime(dt.date(), dt.time());
            }
            return value;
        default:
            return value;
    }
}

bool isMySqlConflict(unsigned errorNumber) { return errorNumber == ER_LOCK_DEADLOCK; }

bool isTransactionConflict(RdbmsKind kind, const QSqlError& error) {
    // Every other kind answers false. A native code that is not a number converts to 0, which is
    // no conflict either.
    return kind == RdbmsKind::MySQL && isMySqlConflict(error.nativeErrorCode().toUInt());
}

BatchWriteFailure BatchMoveWriter::failure(int index, const QSqlError& error) const {
    BatchWriteFailure f;
    f.index = index;
    f.conflict = isTransactionConflict(m_kind, error);
    f.message = error.text().trimmed();
    // Filled in before the diagnostics are joined, so withServerDiagnostics() gets a text even
    // when the driver gave none.
    if (f.message.isEmpty()) f.message = QStringLiteral("the server refused the row");
    f.message = withServerDiagnostics(m_db, m_kind, error, f.message);
    // The SQLite driver files a refused row under ConnectionError too; a file database's connection
    // cannot be lost, so there only a closed connection ends the move.
    f.rowError =
        connectionAlive() && (m_kind == RdbmsKind::SQLite || error.type() != QSqlError::ConnectionError);
    return f;
}

namespace {

// One prepared INSERT, values bound per row: the sound path everywhere.
class PreparedRowWriter : public BatchMoveWriter {
public:
    PreparedRowWriter(QSqlDatabase db, RdbmsKind kind, const QString& table, const QStringList& columns,
                      const QList<FieldType>& types)
        : BatchMoveWriter(db, kind, table, columns, types), m_query(m_db) {}

    void writeBatch(const std::vector<Row>& rows) override {
        renewAfterCommit();
        // A refused row throws out of the loop with its place in `rows`; the rows before it have
        // been executed already.
        for (size_t i = 0; i < rows.size(); ++i) insert(rows[i], int(i));
    }
    void writeOne(const Row& row) override {
        renewAfterCommit();
        insert(row, 0);
    }

private:
    // The Firebird/InterBase driver ties a prepared statement to the transaction it was prepared in.
    void renewAfterCommit() {
        // Makes the next insert() prepare again, once per batch or replayed row. Other kinds keep
        // one statement for the writer's whole life.
        if (m_kind == RdbmsKind::Firebird || m_kind == RdbmsKind::InterBase) m_prepared = false;
    }

    void insert(const Row& row, int index) {
        if (!m_prepared) {
            m_query.setForwardOnly(true);
            // A refused prepare concerns the statement and not this row, hence -1. m_prepared
            // stays false, so the next insert() tries again.
            if (!m_query.prepare(insertPrefix() + placeholders(1))) throw failure(-1, m_query.lastError());
            m_prepared = true;
        }
        // Places count from 0 in the order of m_columns; the row must hold a value for each
        // column.
        for (int c = 0; c < m_columns.size(); ++c) m_query.bindValue(c, bindable(row.at(c), m_types.at(c)));
        if (!m_query.exec()) throw failure(index, m_query.lastError());
    }

    QSqlQuery m_query;
    bool m_prepared = false;
};

// Multi-row INSERT with bound values (MySQL/MariaDB): one round trip for many rows.
class MultiRowWriter : public BatchMoveWriter {
public:
    MultiRowWriter(QSqlDatabase db, RdbmsKind kind, const QString& table, const QStringList& columns,
                   const QList<FieldType>& types)
        : BatchMoveWriter(db, kind, table, columns, types), m_full(m_db), m_single(m_db) {
        // The protocol allows 65535 placeholders per statement; larger statements gain nothing.
        m_rowsPerStatement = std::max(1, std::min(200, 60000 / std::max<int>(1, int(columns.size()))));
    }

    void writeBatch(const std::vector<Row>& rows) override {
        size_t pos = 0;
        // Full statements go first: 450 rows of 10 columns are sent as 200, 200 and a rest of 50.
        // `pos` never passes rows.size(), so the unsigned subtraction cannot wrap.
        while (rows.size() - pos >= size_t(m_rowsPerStatement)) {
            run(m_full, m_fullPrepared, m_rowsPerStatement, rows, pos);
            pos += size_t(m_rowsPerStatement);
        }
        if (pos < rows.size()) {
            // The size of the rest varies between batches, so its statement is prepared for this
            // one use, while m_full keeps its own for the whole move.
            QSqlQuery rest(m_db);
            bool prepared = false;
            run(rest, prepared, int(rows.size() - pos), rows, pos);
        }
    }
    void writeOne(const Row& row) override {
        // run() reads from a vector, so the row is wrapped in one. m_single has its own statement,
        // which leaves the one in m_full prepared during a replay.
        const std::vector<Row> one{row};
        run(m_single, m_singlePrepared, 1, one, 0);
    }

private:
    // Prepares `q` for `count` tuples on its first use. A query must keep the same `count` and its
    // own `prepared` flag afterwards, because the number of placeholders is fixed by then.
    void run(QSqlQuery& q, bool& prepared, int count, const std::vector<Row>& rows, size_t from) {
        if (!prepared) {
            q.setForwardOnly(true);
            if (!q.prepare(insertPrefix() + placeholders(count))) throw failure(-1, q.lastError());
            prepared = true;
        }
        // Counts on across rows: with 3 columns, the first value of the row at r = 2 takes place
        // 6.
        int p = 0;
        for (int r = 0; r < count; ++r) {
            const Row& row = rows[from + size_t(r)];
            for (int c = 0; c < m_columns.size(); ++c) q.bindValue(p++, bindable(row.at(c), m_types.at(c)));
        }
        // A statement of many rows fails as a whole and the error does not name the tuple, so only
        // a single row gives an index; with -1 the rows must be replayed through writeOne() to
        // find the bad one.
        if (!q.exec()) throw failure(count == 1 ? int(from) : -1, q.lastError());
    }

    // 60000 divided by the columns, at most 200 and at least 1: 10 columns give 200 rows (2000
    // placeholders), 400 columns give 150.
    int m_rowsPerStatement = 1;
    QSqlQuery m_full;
    bool m_fullPrepared = false;
    QSqlQuery m_single;
    bool m_singlePrepared = false;
};

}  // namespace

void tellNoDriverHandle(const QString& table, const char* server, const char* handle, const char* instead) {
    CSSendWarning(QStringLiteral("Batch move into %1: the %2 driver gives no %3 handle, so rows go %4")
                      .arg(table, QLatin1String(server), QLatin1String(handle), QLatin1String(instead)));
}

std::unique_ptr<BatchMoveWriter> makePreparedRowWriter(QSqlDatabase db, RdbmsKind kind, const QString& table,
                                                       const QStringList& columns,
                                                       const QList<FieldType>& types) {
    return std::make_unique<PreparedRowWriter>(db, kind, table, columns, types);
}

std::unique_ptr<BatchMoveWriter> makeMultiRowWriter(QSqlDatabase db, RdbmsKind kind, const QString& table,
                                                    const QStringList& columns,
                                                    const QList<FieldType>& types) {
    return std::make_unique<MultiRowWriter>(db, kind, table, columns, types);
}

// The driver's name is checked besides the kind because the special writers build on one driver:
// PostgreSQL reached through ODBC gets the prepared INSERT. `unsynced` is passed on only to the
// SQLite and PostgreSQL writers.
std::unique_ptr<BatchMoveWriter> makeBatchMoveWriter(QSqlDatabase db, RdbmsKind kind, const QString& table,
                                                     const QStringList& columns,
                                                     const QList<FieldType>& types, bool unsynced) {
    switch (kind) {
        case RdbmsKind::SQLite:
            if (db.driverName() == QLatin1String("QSQLITE"))
                return makeSqliteWriter(db, table, columns, types, unsynced);
            break;
        case RdbmsKind::PostgreSQL:
            if (db.driverName() == QLatin1String("QPSQL")) return makePgCopyWriter(db, table, columns, types, unsynced);
            break;
        case RdbmsKind::MySQL:
            if (db.driverName() == QLatin1String("QMYSQL"))
                return makeMySqlLoadWriter(db, table, columns, types);
            // This writer needs nothing but bound values, so it serves MySQL and MariaDB through
            // any other driver, such as ODBC.
            return makeMultiRowWriter(db, kind, table, columns, types);
        case RdbmsKind::Firebird:
            if (db.driverName() == QLatin1String("QIBASE"))
                return makeFirebirdWriter(db, table, columns, types);
            break;
        // InterBase lands here even with the QIBASE driver, as do the kinds reached only through
        // ODBC.
        default:
            break;
    }
    // Firebird has no multi-row VALUES list; its prepared INSERT is the sound path there.
    return makePreparedRowWriter(db, kind, table, columns, types);
}

}  // namespace dac
