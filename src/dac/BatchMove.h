// The batch move: rows from a RowSource (a memory table, a master file, a CSV file) into a table on a
// connection, in committed batches. Stands in for the platform's batch move with a dataset writer.
//
// Mode: always insert. Options (BatchMoveOption, or-ed): clear the destination first, create it from the
// source's field definitions when it does not exist, leave destination columns without a source field of
// the same name (letter case aside) alone, and run in transactions of commitCount rows.
//
// Writers per server kind, each inside the commit rule (one transaction per batch):
//   SQLite               prepared INSERTs of 50 rows and of one on the driver's own sqlite3 handle, a
//                        memory table's values bound from the bytes it stores
//   PostgreSQL           on the Qt driver's own libpq connection, one statement per batch: a prepared INSERT
//                        from one binary array per column, or (a column type without a binary codec) a
//                        text COPY FROM STDIN sent in pieces while the batch is still being read
//   MySQL/MariaDB        LOAD DATA LOCAL INFILE fed from memory on the driver's own client handle, one per
//                        batch; a batch with any warning is replayed through prepared INSERTs
//   Firebird             one INSERT prepared through the client library on the driver's own attachment,
//                        executed per row in a transaction of the writer's own
//   others               one prepared INSERT, values bound per row
// Memory holds one batch of rows (commitCount) besides what the source holds, and the rows read ahead:
// the source is read on a thread of the move's own, a few chunks ahead of the writer (PrefetchingRowSource.h),
// so nothing else may use it while the move runs. A memory table's rows into SQLite are not decoded at all:
// its writer binds them from the bytes the table stores (RowSource::readStored()), on the move's thread.
//
// Failed rows. A row the server refuses is reported as a BatchMoveError naming the table, the row's number
// in the source, the column where it can be told, and the server's own message. When a batch fails the
// open transaction is rolled back and the batch is replayed row by row, so that the failing row is found:
//   - with no error handler, or one that answers Abort, the move ends with that error (the rows of the
//     failing batch are not written; earlier batches stay committed);
//   - with an error handler that answers Skip, only the bad rows are skipped (skipCount) and the move goes
//   on.
// A stop request (support/Interrupt.h) is looked for before each row: the move then ends with a
// BatchMoveError "interrupted" at the last row read, its open batch rolled back.
// A record the source cannot read (RowSource BadRecord) goes through the same handler. An error that is
// not about one row (lost connection, failed commit, a source that cannot be read further) ends the move
// whatever the handler says.
//
// Events (all on the calling thread): onProgress with the phase (Preparing, Starting, Progress every
// statisticsInterval rows read, Finishing, Unpreparing); onWriteRecord once per row before it is handed to
// the writer; onError as above.
//
// The move borrows the reader and the connection; both must outlive execute().
#pragma once

#include "dac/RowSource.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

namespace dac {

class Connection;

enum class BatchMoveMode { dmAlwaysInsert };

enum BatchMoveOption : unsigned {
    poClearDest = 1u << 0,
    poClearDestNoUndo = 1u << 1,
    poCreateDest = 1u << 2,
    poSkipUnmatchedDestFields = 1u << 3,
    poUseTransactions = 1u << 4,
    // With poUseTransactions: a file database may skip the syncs of the move's commits; the file is synced
    // once after the last commit. PostgreSQL commits without waiting for its log to be flushed, and flushes
    // it once after the last commit. For destinations that are erased and refilled whole, where a move that
    // stops half way is repeated anyway. The other servers ignore it.
    poSyncOnceAtEnd = 1u << 5,
};
using BatchMoveOptions = unsigned;

enum class BatchMovePhase { psPreparing, psStarting, psProgress, psFinishing, psUnpreparing };
// "psPreparing", ...
QString batchMovePhaseName(BatchMovePhase phase);

enum class BatchMoveErrorAction { eaAbort, eaSkip };

// A failure of a batch move. rowError() tells a failure of one row (which a handler may skip) from one
// that ends the move.
class BatchMoveError : public std::runtime_error {
public:
    BatchMoveError(const QString& table, qint64 row, int column, const QString& columnName,
                   const QString& serverMessage, bool rowError);
    QString message() const { return QString::fromUtf8(what()); }
    const QString& table() const { return m_table; }
    qint64 row() const { return m_row; }     // 1-based number in the source, 0 when not about one row
    int column() const { return m_column; }  // 1-based destination column, 0 when not known
    const QString& columnName() const { return m_columnName; }
    const QString& serverMessage() const { return m_serverMessage; }
    bool rowError() const { return m_rowError; }

private:
    QString m_table;
    qint64 m_row;
    int m_column;
    QString m_columnName;
    QString m_serverMessage;
    bool m_rowError;
};

class BatchMove {
public:
    static constexpr int kDefaultCommitCount = 1000;

    void setReader(RowSource* reader) { m_reader = reader; }
    RowSource* reader() const { return m_reader; }
    // The destination: a table on an open or openable connection. The name must be a plain word.
    void setDestination(Connection* connection, const QString& tableName) {
        m_connection = connection;
        m_table = tableName;
    }
    Connection* connection() const { return m_connection; }
    const QString& tableName() const { return m_table; }

    void setMode(BatchMoveMode mode) { m_mode = mode; }
    BatchMoveMode mode() const { return m_mode; }
    void setOptions(BatchMoveOptions options) { m_options = options; }
    BatchMoveOptions options() const { return m_options; }
    // Rows per transaction (with poUseTransactions) and per writer batch; at least 1.
    void setCommitCount(int count) { m_commitCount = count < 1 ? 1 : count; }
    int commitCount() const { return m_commitCount; }
    // Rows read between two psProgress events; 0: none.
    void setStatisticsInterval(int rows) { m_statisticsInterval = rows < 0 ? 0 : rows; }
    int statisticsInterval() const { return m_statisticsInterval; }

    std::function<void(BatchMovePhase)> onProgress;
    std::function<void(qint64 recordNumber)> onWriteRecord;
    std::function<BatchMoveErrorAction(const BatchMoveError&)> onError;

    // Runs the move. Throws BatchMoveError (see above), RowSourceError when the source cannot be opened or
    // read further, EDacError when the connection cannot be opened or the destination not prepared.
    // Counters are valid afterwards, also after a throw.
    void execute();

    qint64 readCount() const { return m_readCount; }
    qint64 writeCount() const { return m_writeCount; }
    qint64 skipCount() const { return m_skipCount; }
    qint64 batchesCommitted() const { return m_batchesCommitted; }

private:
    RowSource* m_reader = nullptr;
    Connection* m_connection = nullptr;
    QString m_table;
    BatchMoveMode m_mode = BatchMoveMode::dmAlwaysInsert;
    BatchMoveOptions m_options = poUseTransactions;
    int m_commitCount = kDefaultCommitCount;
    int m_statisticsInterval = 0;
    qint64 m_readCount = 0;
    qint64 m_writeCount = 0;
    qint64 m_skipCount = 0;
    qint64 m_batchesCommitted = 0;
    QStringList m_columns;

    friend class BatchMoveRun;
};

}  // namespace dac
