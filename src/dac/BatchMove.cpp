#include "dac/BatchMove.h"

#include "dac/BatchMoveWriter.h"
#include "dac/Connection.h"
#include "dac/DacError.h"
#include "dac/PrefetchingRowSource.h"
#include "dac/Table.h"
#include "support/CSLog.h"
#include "support/Interrupt.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace dac {

QString batchMovePhaseName(BatchMovePhase phase) {
    switch (phase) {
        case BatchMovePhase::psPreparing:
            return QStringLiteral("psPreparing");
        case BatchMovePhase::psStarting:
            return QStringLiteral("psStarting");
        case BatchMovePhase::psProgress:
            return QStringLiteral("psProgress");
        case BatchMovePhase::psFinishing:
            return QStringLiteral("psFinishing");
        case BatchMovePhase::psUnpreparing:
            return QStringLiteral("psUnpreparing");
    }
    return QString();
}

namespace {

QString errorText(const QString& table, qint64 row, int column, const QString& columnName,
                  const QString& message) {
    QString text = table;
    if (row > 0) text += QStringLiteral(": row %1").arg(row);
    if (column > 0) text += QStringLiteral(", column %1 \"%2\"").arg(column).arg(columnName);
    return text + QStringLiteral(": ") + message;
}

}  // namespace

BatchMoveError::BatchMoveError(const QString& table, qint64 row, int column, const QString& columnName,
                               const QString& serverMessage, bool rowError)
    : std::runtime_error(errorText(table, row, column, columnName, serverMessage).toStdString()),
      m_table(table),
      m_row(row),
      m_column(column),
      m_columnName(columnName),
      m_serverMessage(serverMessage),
      m_rowError(rowError) {}

namespace {

// The life of one batch of rows. A batch is moved whole between the run's two places for one: the batch
// being filled (BatchMoveRun::m_current) and, with an InFlightWriter, the batch sent before it
// (BatchMoveRun::m_sent). So one batch may be committing (InFlight) while the next is being read and
// handed to the writer (Filling or Open): a writer may send the next batch's statements while the last
// one's commit is being answered, as long as it commits the next only after that answer.
//
//   Filling    rows join it; no transaction holds it yet
//   Open       its transaction is begun (the TransactionOwner's or the connection's); a StreamingWriter
//              has started it and takes every row as it joins
//   Written    the writer took all its rows in the open transaction; the commit is next
//   InFlight   an InFlightWriter sent it with its commit; the outcome comes with awaitBatch()
//   Failed     the writer or the server refused it; its transaction is to be rolled back
//   Replaying  its transaction rolled back, its rows are written one by one in a new one, so that a refused
//              row is named (and skipped where the error handler says so)
//   Committed  its rows are on the server and counted; their storage serves later batches
//
// One transition per event; any other is a fault of this file and throws std::logic_error:
//   Filling   -> Open       open: the first row reaches a streaming writer, or the batch is to be written
//   Filling   -> Committed  written row by row without transactions, each row committed by itself
//   Open      -> Written    writeBatch() returned
//   Open      -> InFlight   writeBatch() of an InFlightWriter returned
//   Open      -> Failed     writeBatch() threw; the writer's batch is ended whatever it threw
//   Written   -> Committed  the commit returned
//   Written   -> Failed     the commit was given up for a conflict
//   InFlight  -> Committed  awaitBatch() returned
//   InFlight  -> Failed     awaitBatch() threw
//   Failed    -> Filling    rolled back after a conflict, to be sent again (kConflictRetries times at most)
//   Failed    -> Replaying  rolled back after a refused row, a new transaction begun
//   Replaying -> Committed  the commit returned
//   Replaying -> Failed     the commit was given up for a conflict
// A failure that is not about rows (a lost connection, a refused commit, a stop request) ends the move in
// whatever state: the batch in flight is awaited and counted if it committed, an Open batch is cancelled
// with its writer, and the open transaction is rolled back. A batch in flight that fails leaves the batch
// behind it as it is; an Open one gets its transaction again once the failed one is replayed.
class Batch {
public:
    enum class State : quint8 { Filling, Open, Written, InFlight, Failed, Replaying, Committed };

    explicit Batch(int capacity = 0) {
        rows.reserve(size_t(capacity));
        records.reserve(size_t(capacity));
    }

    State state() const { return m_state; }
    void to(State next) {
        if (!allowed(m_state, next))
            throw std::logic_error("batch move: a batch cannot go from state " +
                                   std::to_string(int(m_state)) + " to " + std::to_string(int(next)));
        m_state = next;
    }

    qint64 firstRecord() const { return records.empty() ? 0 : records.front(); }

    std::vector<Row> rows;
    std::vector<qint64> records;  // each row's record number in the source
    qint64 written = 0;           // rows its transaction holds, counted once it is committed

private:
    static bool allowed(State from, State to) {
        switch (from) {
            case State::Filling:
                return to == State::Open || to == State::Committed;
            case State::Open:
                return to == State::Written || to == State::InFlight || to == State::Failed;
            case State::Written:
            case State::InFlight:
            case State::Replaying:
                return to == State::Committed || to == State::Failed;
            case State::Failed:
                return to == State::Filling || to == State::Replaying;
            case State::Committed:
                return false;
        }
        return false;
    }

    State m_state = State::Filling;
};

// The connection's transactions, for a writer that does not keep its own.
class ConnectionTransactions final : public TransactionOwner {
public:
    explicit ConnectionTransactions(Connection& connection) : m_connection(connection) {}
    void beginTransaction() override { m_connection.startTransaction(); }
    void commitTransaction() override { m_connection.commit(); }
    void rollbackTransaction() override { m_connection.rollback(); }

private:
    Connection& m_connection;
};

}  // namespace

// One execution of a batch move.
class BatchMoveRun {
public:
    explicit BatchMoveRun(BatchMove& move) : m(move) {}

    void run() {
        m.m_readCount = m.m_writeCount = m.m_skipCount = m.m_batchesCommitted = 0;
        m.m_columns.clear();
        if (!m.m_reader) throw EDacError(QStringLiteral("Batch move: no reader"));
        if (!m.m_connection) throw EDacError(QStringLiteral("Batch move: no destination connection"));
        if (!isPlainWord(m.m_table))
            throw EDacError(QStringLiteral("Batch move: invalid table name \"%1\"").arg(m.m_table));
        phase(BatchMovePhase::psPreparing);
        // Rows are decoded on a second thread while this one writes them.
        m_prefetch = std::make_unique<PrefetchingRowSource>(*m.m_reader);
        m_source = m_prefetch.get();
        m_source->open();
        m.m_connection->open();
        m_db = m.m_connection->database();
        m_kind = m.m_connection->rdbmsKind();
        m_useTransactions = (m.m_options & poUseTransactions) != 0;
        prepareDestination();
        const BatchMoveWriter::Capabilities offered = m_writer->capabilities();
        m_streaming = offered.streaming;
        m_writerOwnsTransaction = offered.transaction != nullptr;
        m_connectionTransactions.emplace(*m.m_connection);
        m_transaction = m_writerOwnsTransaction ? offered.transaction : &*m_connectionTransactions;
        m_inFlight = offered.inFlight;
        // A batch sent with its commit is committed on the writer's own transaction.
        if (m_inFlight && !m_writerOwnsTransaction)
            throw std::logic_error(
                "batch move: a writer that keeps a batch in flight must own the transaction");
        // A memory table's rows go to a writer that binds from their stored bytes as they are; a Firebird
        // destination's null check needs the values.
        m_storedRows = offered.storedRows && !checksNulls() && m_source->hasStoredRows() &&
                       offered.storedRows->takeStoredRows(m_source->fieldDefs(), m_sourceIndex);
        m_current = Batch(m.m_commitCount);
        phase(BatchMovePhase::psStarting);
        try {
            moveRows();
        } catch (...) {
            // The move's own error is what the caller must see; cleaning up after a lost connection
            // fails too, and only the log hears of that.
            settleSentQuietly();
            if (m_streaming && m_current.state() == Batch::State::Open)
                quietly(QStringLiteral("ending the batch"), [this] { m_streaming->cancelBatch(); });
            if (m_useTransactions) rollbackQuietly();
            m_source->close();
            phase(BatchMovePhase::psUnpreparing);
            throw;
        }
        phase(BatchMovePhase::psFinishing);
        m_source->close();
        phase(BatchMovePhase::psUnpreparing);
    }

private:
    void phase(BatchMovePhase p) {
        if (m.onProgress) m.onProgress(p);
    }

    // Runs a clean-up step whose failure must not replace the error being handled; false when it failed.
    template <typename Step>
    bool quietly(const QString& what, Step step) {
        try {
            step();
            return true;
        } catch (const std::exception& e) {
            CSSendWarning(QStringLiteral("Batch move into %1: %2 failed: %3")
                              .arg(m.m_table, what, QString::fromUtf8(e.what())));
            return false;
        }
    }

    bool rollbackQuietly() {
        return quietly(QStringLiteral("rollback"), [this] { m_transaction->rollbackTransaction(); });
    }

    void prepareDestination() {
        const FieldDefs& src = m_source->fieldDefs();
        if ((m.m_options & poCreateDest) && !m.m_connection->tableExists(m.m_table)) {
            Table t;
            t.setConnection(m.m_connection);
            t.setTableName(m.m_table);
            t.fieldDefs() = src;
            t.createTable(false);
        }
        QSqlQuery probe(m_db);
        if (!probe.exec(QStringLiteral("SELECT * FROM %1 WHERE 1 = 0").arg(m.m_table)))
            throw BatchMoveError(m.m_table, 0, 0, QString(), probe.lastError().text().trimmed(), false);
        const QSqlRecord rec = probe.record();
        probe.finish();
        for (int i = 0; i < rec.count(); ++i) {
            const QString dest = rec.fieldName(i);
            const int s = src.indexOf(dest);
            if (s < 0) {
                if (m.m_options & poSkipUnmatchedDestFields) continue;
                throw BatchMoveError(m.m_table, 0, i + 1, dest,
                                     QStringLiteral("the source has no field of this name"), false);
            }
            m.m_columns.append(dest);
            m_required.append(rec.field(i).requiredStatus() == QSqlField::Required);
            m_sourceIndex.append(s);
            m_types.append(src.at(s).type);
        }
        for (const FieldDef& f : src) {
            if (rec.indexOf(f.name) < 0 && !hasColumn(f.name))
                CSSendWarning(
                    QStringLiteral("Batch move: source field %1 has no column in %2").arg(f.name, m.m_table));
        }
        m_sameOrder = m_sourceIndex.size() == src.count();
        for (qsizetype c = 0; c < m_sourceIndex.size(); ++c)
            m_sameOrder = m_sameOrder && m_sourceIndex[c] == c;
        if (m.m_columns.isEmpty())
            throw BatchMoveError(m.m_table, 0, 0, QString(),
                                 QStringLiteral("no column matches a source field"), false);
        if (m.m_options & (poClearDest | poClearDestNoUndo)) {
            const bool truncate = m_kind == RdbmsKind::PostgreSQL || m_kind == RdbmsKind::MySQL;
            m.m_connection->execSQL(
                (truncate ? QStringLiteral("TRUNCATE TABLE ") : QStringLiteral("DELETE FROM ")) + m.m_table);
        }
        m_writer = makeBatchMoveWriter(m_db, m_kind, m.m_table, m.m_columns, m_types,
                                       (m.m_options & poSyncOnceAtEnd) && m_useTransactions);
    }

    bool hasColumn(const QString& name) const {
        for (const QString& c : m.m_columns)
            if (c.compare(name, Qt::CaseInsensitive) == 0) return true;
        return false;
    }

    void moveRows() {
        Row row;
        ReadError readError;
        const int interval = m.m_statisticsInterval;
        for (;;) {
            // A stop request ends the move like a failure: the open batch is rolled back below.
            if (InterruptRequested())
                throw BatchMoveError(m.m_table, m.m_readCount, 0, QString(), kInterruptedText, false);
            const RowSource::ReadStatus st = m_storedRows ? readStored(row) : m_source->read(row, readError);
            if (st == RowSource::ReadStatus::End) break;
            ++m.m_readCount;
            if (interval > 0 && m.m_readCount % interval == 0) phase(BatchMovePhase::psProgress);
            if (st == RowSource::ReadStatus::BadRecord) {
                const BatchMoveError e(m.m_table, readError.record, readError.column, readError.columnName,
                                       readError.text(), true);
                decide(e);
                ++m.m_skipCount;
                continue;
            }
            if (m.onWriteRecord) m.onWriteRecord(m_source->recordNumber());
            Row mapped = spareRow();
            if (m_sameOrder || m_storedRows) {
                std::swap(mapped, row);  // the next read fills the spare row
            } else {
                mapped.resize(m_sourceIndex.size());
                for (qsizetype c = 0; c < m_sourceIndex.size(); ++c) mapped[c] = row.at(m_sourceIndex[c]);
            }
            if (!nullsAccepted(mapped)) continue;
            m_current.rows.push_back(std::move(mapped));
            m_current.records.push_back(m_source->recordNumber());
            if (m_useTransactions && m_streaming) {
                if (m_current.state() == Batch::State::Filling)
                    open(m_current);  // hands this row over with any before it
                else
                    m_streaming->addRow(m_current.rows.back());
            }
            if (int(m_current.rows.size()) >= m.m_commitCount) flush();
        }
        flush();
        settleSent();
        try {
            m_writer->finishMove();
        } catch (const BatchWriteFailure& f) {
            throw BatchMoveError(m.m_table, 0, 0, QString(), f.message, false);
        }
    }

    // A stored row, as the one value of `row` (see BatchMoveWriter::takeStoredRows()).
    RowSource::ReadStatus readStored(Row& row) {
        StoredRow stored;
        const RowSource::ReadStatus st = m_source->readStored(stored);
        row.resize(1);
        row[0].setValue(stored);
        return st;
    }

    // The Firebird/InterBase driver cannot send a NULL to a column that does not accept one: it would
    // write whatever its buffer holds. Such a row is refused here, as the server would refuse it.
    bool checksNulls() const { return m_kind == RdbmsKind::Firebird || m_kind == RdbmsKind::InterBase; }

    bool nullsAccepted(const Row& mapped) {
        if (!checksNulls()) return true;
        for (int c = 0; c < mapped.size(); ++c) {
            if (m_required[c] && mapped[c].isNull()) {
                decide(BatchMoveError(m.m_table, m_source->recordNumber(), c + 1, m.m_columns[c],
                                      QStringLiteral("validation error: the column does not accept NULL"),
                                      true));
                ++m.m_skipCount;
                return false;
            }
        }
        return true;
    }

    // Aborts (throws) unless a handler asks to skip a row error.
    void decide(const BatchMoveError& e) {
        if (!e.rowError() || !m.onError || m.onError(e) != BatchMoveErrorAction::eaSkip) throw e;
    }

    BatchMoveError rowFailure(const Batch& batch, size_t index, const BatchWriteFailure& f) const {
        int column = 0;
        QString name;
        // The servers name the column in their own words; take the written column the message names.
        for (int c = 0; c < m.m_columns.size(); ++c) {
            const QRegularExpression word(
                QStringLiteral("\\b%1\\b").arg(QRegularExpression::escape(m.m_columns[c])),
                QRegularExpression::CaseInsensitiveOption);
            if (word.match(f.message).hasMatch() && m.m_columns[c].size() > name.size()) {
                column = c + 1;
                name = m.m_columns[c];
            }
        }
        return BatchMoveError(m.m_table, batch.records[index], column, name, f.message, f.rowError);
    }

    // A batch the server gave up for another node's or session's transaction (BatchWriteFailure::conflict)
    // is sent again, kConflictRetries times at the most.
    struct Conflict {
        QString message;
    };

    // The batch being filled goes to the server, and a new one takes its place.
    void flush() {
        if (m_current.rows.empty()) return;
        settleSent();  // the batch before it, while it is still the batch being filled
        Batch batch = std::exchange(m_current, Batch(m.m_commitCount));
        if (!m_useTransactions) {
            writeRowByRow(batch, false);
            batch.to(Batch::State::Committed);
        } else if (m_inFlight) {
            if (!send(batch)) return;
        } else {
            writeWithRetries(batch);
        }
        retire(std::move(batch));
    }

    // Counts a committed batch's rows and keeps their lists and values, which the next batches fill again
    // instead of making them anew.
    void retire(Batch&& batch) {
        if (batch.state() != Batch::State::Committed)
            throw std::logic_error("batch move: a batch is retired before it was committed");
        if (m_useTransactions) m.m_writeCount += batch.written;
        for (Row& r : batch.rows) m_spare.push_back(std::move(r));
    }

    Row spareRow() {
        if (m_spare.empty()) return Row();
        Row r = std::move(m_spare.back());
        m_spare.pop_back();
        return r;
    }

    // Filling -> Open: the batch's transaction, and a streaming writer's batch with every row it holds.
    void open(Batch& batch) {
        beginTransaction(batch);
        if (m_streaming) m_streaming->startBatch();
        batch.to(Batch::State::Open);
        if (m_streaming)
            for (const Row& row : batch.rows) m_streaming->addRow(row);
    }

    // Open -> Written, or InFlight with an InFlightWriter; Open -> Failed with the writer's reason.
    std::optional<BatchWriteFailure> write(Batch& batch) {
        if (batch.state() == Batch::State::Filling) open(batch);
        try {
            m_writer->writeBatch(batch.rows);
        } catch (const BatchWriteFailure& f) {
            batch.to(Batch::State::Failed);
            return f;
        }
        batch.to(m_inFlight ? Batch::State::InFlight : Batch::State::Written);
        batch.written = m_inFlight ? 0 : qint64(batch.rows.size());
        return std::nullopt;
    }

    // A batch that is not kept in flight, until it is committed or the move fails.
    void writeWithRetries(Batch& batch) {
        for (int retries = 0;; ++retries) {
            try {
                writeAndCommit(batch);
                return;
            } catch (const Conflict& c) {
                // A conflict rolls the transaction back on the server; the rollback here only ends it on
                // this side, and failing, tells of a connection that is gone.
                if (retries == kConflictRetries || !rollbackQuietly())
                    throw BatchMoveError(
                        m.m_table, batch.firstRecord(), 0, QString(),
                        QStringLiteral("%1 (the batch was sent %2 times)").arg(c.message).arg(retries + 1),
                        false);
                batch.to(Batch::State::Filling);
                batch.written = 0;
                CSSendWarning(QStringLiteral("Batch move into %1: batch from record %2 sent again after: %3")
                                  .arg(m.m_table)
                                  .arg(batch.firstRecord())
                                  .arg(c.message));
            }
        }
    }

    // One attempt at the batch in its own transaction; throws Conflict (the batch Failed) when the server
    // asks for another.
    void writeAndCommit(Batch& batch) {
        if (const std::optional<BatchWriteFailure> f = write(batch)) {
            if (f->conflict) throw Conflict{f->message};
            replayInNewTransaction(batch, *f);
        }
        commit(batch);
    }

    // An InFlightWriter's batch: sent with its commit, the rows of the next one are read and encoded while
    // the server inserts. True when the batch was committed here (it failed before it was sent and was
    // replayed), false when it is in flight.
    bool send(Batch& batch) {
        if (const std::optional<BatchWriteFailure> f = write(batch)) {
            replayInNewTransaction(batch, *f);
            commit(batch);
            return true;
        }
        m_sent.emplace(std::move(batch));
        return false;
    }

    // Waits for the batch in flight. A failed one is replayed row by row before anything later is sent,
    // so no later batch is committed before the rows ahead of it; the batch being filled, whose rows may
    // be handed over already, keeps them and, if open, gets its transaction again.
    void settleSent() {
        if (!m_sent) return;
        Batch sent = takeSent();
        if (const std::optional<BatchWriteFailure> f = await(sent)) {
            replayInNewTransaction(sent, *f);
            commit(sent);
            if (m_current.state() == Batch::State::Open) beginTransaction(m_current);
        }
        retire(std::move(sent));
    }

    // After another failure: the batch in flight counts if the server committed it; a failed one is
    // rolled back with the open batch.
    void settleSentQuietly() {
        if (!m_sent) return;
        Batch sent = takeSent();
        if (const std::optional<BatchWriteFailure> f = await(sent))
            CSSendWarning(QStringLiteral("Batch move into %1: the batch from record %2 was not committed: %3")
                              .arg(m.m_table)
                              .arg(sent.firstRecord())
                              .arg(f->message));
        else
            retire(std::move(sent));
    }

    // The batch in flight leaves its place before it is awaited, so it is awaited once whatever follows.
    Batch takeSent() {
        Batch sent = std::move(*m_sent);
        m_sent.reset();
        return sent;
    }

    // InFlight -> Committed, or InFlight -> Failed with the writer's reason.
    std::optional<BatchWriteFailure> await(Batch& sent) {
        try {
            m_inFlight->awaitBatch();
        } catch (const BatchWriteFailure& f) {
            sent.to(Batch::State::Failed);
            return f;
        }
        sent.to(Batch::State::Committed);
        sent.written = qint64(sent.rows.size());
        ++m.m_batchesCommitted;
        return std::nullopt;
    }

    // Failed -> Replaying: the failed batch's transaction is rolled back and its rows are written again
    // one by one in a new one, which the caller commits.
    void replayInNewTransaction(Batch& batch, const BatchWriteFailure& f) {
        // Without a rollback (the connection is gone) there is nothing to replay the rows on.
        if (!rollbackQuietly() || !f.rowError)
            throw BatchMoveError(m.m_table, f.index >= 0 ? batch.records[size_t(f.index)] : 0, 0, QString(),
                                 f.message, false);
        batch.to(Batch::State::Replaying);
        batch.written = 0;
        beginTransaction(batch);
        writeRowByRow(batch, true);
    }

    // A connection lost between two batches fails here: the error names the table and the batch's first row
    // like any other failure of the move.
    void beginTransaction(const Batch& batch) {
        try {
            m_transaction->beginTransaction();
        } catch (const EDacError& e) {
            throw BatchMoveError(m.m_table, batch.firstRecord(), 0, QString(), e.message(), false);
        }
    }

    // Written or Replaying -> Committed; -> Failed with a Conflict thrown when the server gave the
    // transaction up for another one.
    void commit(Batch& batch) {
        try {
            m_transaction->commitTransaction();
        } catch (const EDacError& e) {
            if (!m_writerOwnsTransaction && isTransactionConflict(m_kind, m_db.lastError())) {
                batch.to(Batch::State::Failed);
                throw Conflict{e.message()};
            }
            throw BatchMoveError(m.m_table, 0, 0, QString(), e.message(), false);
        }
        batch.to(Batch::State::Committed);
        ++m.m_batchesCommitted;
    }

    // Row by row, so that a refused row is told apart from the others.
    void writeRowByRow(Batch& batch, bool inTransaction) {
        const BatchMoveWriter::ReplayStatements around =
            inTransaction ? m_writer->replayStatements() : BatchMoveWriter::ReplayStatements();
        QSqlQuery control(m_db);
        for (size_t i = 0; i < batch.rows.size(); ++i) {
            if (!around.before.isEmpty()) control.exec(around.before);
            try {
                m_writer->writeOne(batch.rows[i]);
                if (!around.after.isEmpty()) control.exec(around.after);
                if (inTransaction) {
                    ++batch.written;  // counted once the batch is committed
                } else {
                    ++m.m_writeCount;
                }
            } catch (const BatchWriteFailure& f) {
                if (!around.failed.isEmpty() && f.rowError) control.exec(around.failed);
                const BatchMoveError e = rowFailure(batch, i, f);
                decide(e);
                ++m.m_skipCount;
            }
        }
    }

    BatchMove& m;
    std::unique_ptr<PrefetchingRowSource> m_prefetch;
    RowSource* m_source = nullptr;  // the move's reader, or m_prefetch reading it ahead
    QSqlDatabase m_db;
    RdbmsKind m_kind = RdbmsKind::Unknown;
    bool m_useTransactions = true;
    QList<int> m_sourceIndex;
    QList<bool> m_required;
    QList<FieldType> m_types;
    std::unique_ptr<BatchMoveWriter> m_writer;
    // What the writer offers beyond plain rows (BatchMoveWriter::capabilities()), asked once.
    StreamingWriter* m_streaming = nullptr;
    // The writer's own transactions, else the connection's.
    TransactionOwner* m_transaction = nullptr;
    bool m_writerOwnsTransaction = false;
    std::optional<ConnectionTransactions> m_connectionTransactions;
    InFlightWriter* m_inFlight = nullptr;
    bool m_sameOrder = false;     // the destination's columns are the source's fields, in their order
    bool m_storedRows = false;    // rows travel as the source stores them, and the writer maps them
    Batch m_current;              // the batch being filled
    std::optional<Batch> m_sent;  // the batch in flight (InFlightWriter)
    std::vector<Row> m_spare;     // rows of committed batches, kept for their storage
};

void BatchMove::execute() { BatchMoveRun(*this).run(); }

}  // namespace dac
