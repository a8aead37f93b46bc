// The per-server writers of the batch move (BatchMove.h). Internal to the data-access layer.
//
// A writer inserts rows whose values are already in the destination's column order and of the Row types
// of `types` (RowSource.h). It never starts, commits or rolls back: the batch move owns the transaction,
// unless the writer keeps a transaction of its own (TransactionOwner).
#pragma once

#include "dac/FieldDefs.h"
#include "dac/RdbmsKind.h"
#include "dac/RowSource.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

namespace dac {

// A write the server refused. `index` is the failing row within the batch when the writer can tell,
// else -1; `rowError` is false when the fault is not about the rows (a lost connection). `conflict`: the
// server gave up the transaction for one of another session or cluster node (a deadlock victim, a failed
// Galera certification); the same batch may succeed when sent again.
struct BatchWriteFailure {
    int index = -1;
    QString message;
    bool rowError = true;
    bool conflict = false;
};

// Whether `error` of a server of `kind` is such a conflict.
bool isTransactionConflict(RdbmsKind kind, const class QSqlError& error);
// Whether a MySQL/MariaDB error number is such a conflict: a deadlock's victim and a Galera node's failed
// certification both come as ER_LOCK_DEADLOCK, with the transaction already rolled back.
bool isMySqlConflict(unsigned errorNumber);

// How often a batch given up for a conflict is sent again, each time in a transaction of its own: on a
// Galera cluster two nodes' writes meet only at certification, and the loser is told to try again.
inline constexpr int kConflictRetries = 5;

// The Qt driver's native handle of `db` as a `Handle`, or a null one when the driver gives none or one of
// another type. `typeNames`: the names Qt may give the handle's type (Qt 5 took the typedef's, Qt 6 takes
// the compiler's name of the struct behind it); none: only its size is compared (an integer handle).
// Missing the handle costs the writer its fast path, never correctness.
template <typename Handle>
Handle driverHandle(const QSqlDatabase& db, std::initializer_list<const char*> typeNames = {}) {
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || handle.metaType().sizeOf() != int(sizeof(Handle))) return Handle{};
    const char* name = handle.typeName();
    if (typeNames.size() != 0 &&
        std::none_of(typeNames.begin(), typeNames.end(), [name](const char* n) { return qstrcmp(name, n) == 0; }))
        return Handle{};
    return *static_cast<const Handle*>(handle.constData());
}

// Logs that the `server` driver gives no `handle` handle for the move into `table`, so that its rows go
// `instead` (the words after "so rows go").
void tellNoDriverHandle(const QString& table, const char* server, const char* handle, const char* instead);

// A date, time or date-time as PostgreSQL reads it: years before 1 carry its " BC" suffix (Qt's year -44 is
// 44 BC, which the ISO form "-0044" would not say); every other value as valueToText gives it.
QString postgresValueText(const QVariant& value, FieldType type);

class StreamingWriter;
class TransactionOwner;
class InFlightWriter;
class StoredRowWriter;

// The plain row writer. What a writer can do beyond it, it offers through capabilities(), which the batch
// move asks once, before the first row.
class BatchMoveWriter {
public:
    // The optional parts of a writer, each null where the writer has none; they point into the writer.
    struct Capabilities {
        StreamingWriter* streaming = nullptr;
        TransactionOwner* transaction = nullptr;
        InFlightWriter* inFlight = nullptr;
        StoredRowWriter* storedRows = nullptr;
    };
    // Statements a replay puts around one row in a transaction so that a refused row leaves it usable
    // (PostgreSQL aborts a transaction at its first error); empty where not needed.
    struct ReplayStatements {
        QString before;
        QString after;
        QString failed;
    };

    virtual ~BatchMoveWriter();
    virtual Capabilities capabilities() { return {}; }
    // Inserts every row of `rows`; throws BatchWriteFailure.
    virtual void writeBatch(const std::vector<Row>& rows) = 0;
    // Inserts one row (used to replay a failed batch); throws BatchWriteFailure with index 0.
    virtual void writeOne(const Row& row) = 0;
    virtual ReplayStatements replayStatements() const { return {}; }
    // Called once after the last batch of a successful move was committed; throws BatchWriteFailure (not a
    // row error) when what it must still do fails.
    virtual void finishMove() {}
    // Whether the connection still answers (after a failure).
    virtual bool connectionAlive() const;

protected:
    BatchMoveWriter(QSqlDatabase db, RdbmsKind kind, const QString& table, const QStringList& columns,
                    const QList<FieldType>& types);

    QString insertPrefix() const;          // "INSERT INTO t (a, b) VALUES "
    QString placeholders(int rows) const;  // "(?, ?), (?, ?)"
    // The value as the Qt driver of this kind binds it exactly.
    QVariant bindable(const QVariant& value, FieldType type) const;
    BatchWriteFailure failure(int index, const class QSqlError& error) const;

    QSqlDatabase m_db;
    RdbmsKind m_kind;
    QString m_table;
    QStringList m_columns;
    QList<FieldType> m_types;
};

// A writer that takes each row as it joins the batch, so that the server inserts while the rest is read:
// startBatch() once the batch's transaction is open, addRow() for each row, then writeBatch() with the
// same rows finishes the batch and reports its failure. The batch move starts every batch it hands to
// writeBatch(). Neither startBatch() nor addRow() throws. cancelBatch() drops a started batch before the
// transaction is rolled back.
class StreamingWriter {
public:
    virtual void startBatch() = 0;
    virtual void addRow(const Row& row) = 0;
    virtual void cancelBatch() = 0;

protected:
    ~StreamingWriter() = default;
};

// A writer that sends rows past the Qt driver on a transaction of its own: the batch move then starts,
// commits and rolls back each batch through these (which throw EDacError) instead of the connection. A
// failed commitTransaction() ends the move; a conflict the writer meets shows as the batch's
// BatchWriteFailure::conflict.
class TransactionOwner {
public:
    virtual void beginTransaction() = 0;
    virtual void commitTransaction() = 0;
    virtual void rollbackTransaction() = 0;

protected:
    ~TransactionOwner() = default;
};

// A writer that keeps one batch in flight: writeBatch() sends the batch with its commit and returns at
// once, and awaitBatch() waits for that batch, throwing what writeBatch() would have. The batch move
// sends nothing else on the connection before awaitBatch(), and reads the next batch meanwhile (which a
// streaming writer encodes). A failed batch's transaction is left for rollbackTransaction(). Such a
// writer owns the transaction.
class InFlightWriter {
public:
    virtual void awaitBatch() = 0;

protected:
    ~InFlightWriter() = default;
};

// A writer that binds straight from a source's stored rows (RowSource::readStored()): takeStoredRows()
// answers true and keeps what it needs: the source's fields, and for each destination column the source
// field it takes (`sourceIndex`). Every Row it is then given holds one value, the source row's StoredRow.
class StoredRowWriter {
public:
    virtual bool takeStoredRows(const FieldDefs& source, const QList<int>& sourceIndex) = 0;

protected:
    ~StoredRowWriter() = default;
};

// The messages of a Firebird status vector (ISC_STATUS*), joined with "; " (Connection.cpp).
QString firebirdStatusText(const intptr_t* status);

// fsync of a database file and of its folder (a file a reset just created is only found again after a
// crash once its folder entry is synced); an empty text on success, else the system's reason.
QString syncFileAndFolder(const QByteArray& path);

// The writer for the connection's server kind. `unsynced`: see poSyncOnceAtEnd (BatchMove.h).
std::unique_ptr<BatchMoveWriter> makeBatchMoveWriter(QSqlDatabase db, RdbmsKind kind, const QString& table,
                                                     const QStringList& columns,
                                                     const QList<FieldType>& types, bool unsynced);

// Writers (BatchMoveWriters.cpp, BatchMoveSqlite.cpp, BatchMoveMySql.cpp, BatchMovePg.cpp,
// BatchMoveFirebird.cpp).
std::unique_ptr<BatchMoveWriter> makePreparedRowWriter(QSqlDatabase db, RdbmsKind kind, const QString& table,
                                                       const QStringList& columns,
                                                       const QList<FieldType>& types);
std::unique_ptr<BatchMoveWriter> makeMultiRowWriter(QSqlDatabase db, RdbmsKind kind, const QString& table,
                                                    const QStringList& columns,
                                                    const QList<FieldType>& types);
std::unique_ptr<BatchMoveWriter> makeSqliteWriter(QSqlDatabase db, const QString& table,
                                                  const QStringList& columns, const QList<FieldType>& types,
                                                  bool unsynced);
std::unique_ptr<BatchMoveWriter> makeMySqlLoadWriter(QSqlDatabase db, const QString& table,
                                                     const QStringList& columns, const QList<FieldType>& types);
std::unique_ptr<BatchMoveWriter> makeFirebirdWriter(QSqlDatabase db, const QString& table,
                                                    const QStringList& columns, const QList<FieldType>& types);
std::unique_ptr<BatchMoveWriter> makePgCopyWriter(QSqlDatabase db, const QString& table,
                                                  const QStringList& columns, const QList<FieldType>& types,
                                                  bool unsynced);

}  // namespace dac
