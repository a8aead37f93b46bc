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
        // A memory table's rows go to a writer that binds from their stored bytes as they are; a Firebird
        // destination's null check needs the values.
        m_storedRows = !checksNulls() && m_source->hasStoredRows() &&
                       m_writer->takeStoredRows(m_source->fieldDefs(), m_sourceIndex);
        phase(BatchMovePhase::psStarting);
        try {
            moveRows();
        } catch (...) {
            // The move's own error is what the caller must see; cleaning up after a lost connection
            // fails too, and only the log hears of that.
            settleSentQuietly();
            if (m_batchOpen) quietly(QStringLiteral("ending the batch"), [this] { m_writer->cancelBatch(); });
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
        return quietly(QStringLiteral("rollback"), [this] {
            if (m_writer && m_writer->ownsTransaction())
                m_writer->rollbackTransaction();
            else
                m.m_connection->rollback();
        });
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
        for (qsizetype c = 0; c < m_sourceIndex.size(); ++c) m_sameOrder = m_sameOrder && m_sourceIndex[c] == c;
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
            m_batch.push_back(std::move(mapped));
            m_batchRecords.push_back(m_source->recordNumber());
            if (m_useTransactions && m_writer->streams()) {
                openBatch();
                m_writer->addRow(m_batch.back());
            }
            if (int(m_batch.size()) >= m.m_commitCount) flush();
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

    BatchMoveError rowFailure(size_t index, const BatchWriteFailure& f) const {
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
        return BatchMoveError(m.m_table, m_batchRecords[index], column, name, f.message, f.rowError);
    }

    // A batch the server gave up for another node's or session's transaction (BatchWriteFailure::conflict)
    // is sent again, kConflictRetries times at the most.
    struct Conflict {
        QString message;
    };

    void flush() {
        if (m_batch.empty()) return;
        if (!m_useTransactions) {
            replay(false);
        } else if (m_writer->keepsBatchInFlight()) {
            settleSent();
            if (!sendBatch()) return;  // in flight: settled with the next batch or at the end
        } else {
            for (int retries = 0;; ++retries) {
                try {
                    writeAndCommit();
                    break;
                } catch (const Conflict& c) {
                    // A conflict rolls the transaction back on the server; the rollback here only ends it
                    // on this side, and failing, tells of a connection that is gone.
                    if (retries == kConflictRetries || !rollbackQuietly())
                        throw BatchMoveError(m.m_table, m_batchRecords.front(), 0, QString(),
                                             QStringLiteral("%1 (the batch was sent %2 times)")
                                                 .arg(c.message)
                                                 .arg(retries + 1),
                                             false);
                    m_pending = 0;
                    CSSendWarning(QStringLiteral("Batch move into %1: batch from record %2 sent again after: %3")
                                       .arg(m.m_table)
                                       .arg(m_batchRecords.front())
                                       .arg(c.message));
                }
            }
        }
        endBatch();
    }

    // Counts the batch's rows written and keeps their lists and values, which the next batches fill again
    // instead of making them anew.
    void endBatch() {
        if (m_useTransactions) m.m_writeCount += m_pending;
        m_pending = 0;
        for (Row& r : m_batch) m_spare.push_back(std::move(r));
        m_batch.clear();
        m_batchRecords.clear();
    }

    // A writer that keeps a batch in flight: the batch is sent with its commit, and the rows of the next
    // one are read and encoded while the server inserts. True when the batch ended here (it failed before
    // it was sent and was replayed), false when it is in flight.
    bool sendBatch() {
        reopenBatch();
        m_batchOpen = false;  // writeBatch() ends the batch whatever it throws
        try {
            m_writer->writeBatch(m_batch);
        } catch (const BatchWriteFailure& f) {
            replayInNewTransaction(f);
            commit();
            return true;
        }
        std::swap(m_batch, m_sent);
        std::swap(m_batchRecords, m_sentRecords);
        m_inFlight = true;
        return false;
    }

    // Waits for the batch in flight. A failed one is replayed row by row before anything later is sent,
    // so no later batch is committed before the rows ahead of it; the open batch, whose rows may be
    // encoded already, keeps them and gets its transaction again.
    void settleSent() {
        if (!m_inFlight) return;
        m_inFlight = false;
        std::swap(m_batch, m_sent);
        std::swap(m_batchRecords, m_sentRecords);
        try {
            m_writer->awaitBatch();
            m_pending = qint64(m_batch.size());
            ++m.m_batchesCommitted;
        } catch (const BatchWriteFailure& f) {
            replayInNewTransaction(f);
            commit();
            if (m_batchOpen) beginTransaction();
        }
        endBatch();
        std::swap(m_batch, m_sent);
        std::swap(m_batchRecords, m_sentRecords);
    }

    // After another failure: the batch in flight counts if the server committed it; a failed one is
    // rolled back with the open batch.
    void settleSentQuietly() {
        if (!m_inFlight) return;
        m_inFlight = false;
        try {
            m_writer->awaitBatch();
            m.m_writeCount += qint64(m_sentRecords.size());
            ++m.m_batchesCommitted;
        } catch (const BatchWriteFailure& f) {
            CSSendWarning(QStringLiteral("Batch move into %1: the batch from record %2 was not committed: %3")
                              .arg(m.m_table)
                              .arg(m_sentRecords.empty() ? 0 : m_sentRecords.front())
                              .arg(f.message));
        }
    }

    Row spareRow() {
        if (m_spare.empty()) return Row();
        Row r = std::move(m_spare.back());
        m_spare.pop_back();
        return r;
    }

    // One attempt at the batch in its own transaction; throws Conflict when the server asks for another.
    void writeAndCommit() {
        reopenBatch();
        try {
            m_batchOpen = false;  // writeBatch() ends the batch whatever it throws
            m_writer->writeBatch(m_batch);
            m_pending = qint64(m_batch.size());
        } catch (const BatchWriteFailure& f) {
            if (f.conflict) throw Conflict{f.message};
            replayInNewTransaction(f);
        }
        commit();
    }

    // The failed batch's transaction is rolled back and its rows are written again one by one in a new
    // one, which the caller commits.
    void replayInNewTransaction(const BatchWriteFailure& f) {
        // Without a rollback (the connection is gone) there is nothing to replay the rows on.
        if (!rollbackQuietly() || !f.rowError)
            throw BatchMoveError(m.m_table, f.index >= 0 ? m_batchRecords[size_t(f.index)] : 0, 0, QString(),
                                 f.message, false);
        beginTransaction();
        replay(true);
    }

    // The batch's transaction, for a batch sent again or one the writer did not take row by row.
    void reopenBatch() {
        if (m_batchOpen) return;
        openBatch();
        // Sent again: a streaming writer takes the rows anew.
        if (m_writer->streams())
            for (const Row& row : m_batch) m_writer->addRow(row);
    }

    // The transaction of the batch, and for a streaming writer the batch itself, open at its first row.
    void openBatch() {
        if (m_batchOpen) return;
        beginTransaction();
        m_writer->startBatch();
        m_batchOpen = true;
    }

    // A connection lost between two batches fails here: the error names the table and the batch's first row
    // like any other failure of the move.
    void beginTransaction() {
        try {
            if (m_writer->ownsTransaction())
                m_writer->beginTransaction();
            else
                m.m_connection->startTransaction();
        } catch (const EDacError& e) {
            throw BatchMoveError(m.m_table, m_batchRecords.empty() ? 0 : m_batchRecords.front(), 0, QString(),
                                 e.message(), false);
        }
    }

    void commit() {
        try {
            if (m_writer->ownsTransaction())
                m_writer->commitTransaction();
            else
                m.m_connection->commit();
        } catch (const EDacError& e) {
            if (m_writer->ownsTransaction() ? m_writer->commitConflicted()
                                            : isTransactionConflict(m_kind, m_db.lastError()))
                throw Conflict{e.message()};
            throw BatchMoveError(m.m_table, 0, 0, QString(), e.message(), false);
        }
        ++m.m_batchesCommitted;
    }

    // Row by row, so that a refused row is told apart from the others.
    void replay(bool inTransaction) {
        const QString before = inTransaction ? m_writer->beforeRowSql() : QString();
        QSqlQuery control(m_db);
        for (size_t i = 0; i < m_batch.size(); ++i) {
            if (!before.isEmpty()) control.exec(before);
            try {
                m_writer->writeOne(m_batch[i]);
                if (!before.isEmpty()) control.exec(m_writer->afterRowSql());
                if (inTransaction) {
                    ++m_pending;  // counted once the batch is committed
                } else {
                    ++m.m_writeCount;
                }
            } catch (const BatchWriteFailure& f) {
                if (!before.isEmpty() && f.rowError) control.exec(m_writer->failedRowSql());
                const BatchMoveError e = rowFailure(i, f);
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
    bool m_sameOrder = false;   // the destination's columns are the source's fields, in their order
    bool m_storedRows = false;  // rows travel as the source stores them, and the writer maps them
    std::vector<Row> m_batch;
    std::vector<Row> m_spare;  // rows of committed batches, kept for their storage
    std::vector<qint64> m_batchRecords;
    std::vector<Row> m_sent;  // the batch in flight (keepsBatchInFlight()), and its records
    std::vector<qint64> m_sentRecords;
    bool m_inFlight = false;
    qint64 m_pending = 0;  // rows of the open transaction written so far
    bool m_batchOpen = false;
};

void BatchMove::execute() { BatchMoveRun(*this).run(); }

}  // namespace dac
