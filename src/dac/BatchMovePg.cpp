// PostgreSQL, on the Qt driver's own libpq connection, inside the transaction the batch move opened on that
// same connection. Two ways, one statement per batch either way:
//
// Binary arrays. One prepared INSERT ... SELECT FROM unnest($1, $2, ...) takes the whole batch as one array
// per column, each value in its type's binary form: the server neither parses a statement nor a value
// text, and a statement costs it less than a COPY does (which allocates and frees buffers of its own each
// time; 865 COPYs of 1000 rows took twice as long as the same rows in one COPY, the arrays half as long
// again). The binary forms are those of each column's exact server type, so the writer asks the server
// for the types once and takes this way only when every column has a codec (BatchMovePgBinary.h). A value
// the codec cannot send exactly (out of its type's range) fails the batch, whose rows the batch move then
// replays one INSERT each, so the server judges that value itself and names it when it refuses it.
// This writer keeps the batch's transaction itself: the batch's BEGIN, INSERT and COMMIT go together in
// libpq's pipeline mode, and the writer does not wait for them before the batch move has read and encoded
// the next batch, so that the server inserts while the client works.
//
// Text COPY, for the other tables: COPY FROM STDIN in text format, streamed as the batch's rows are read.
#include "dac/BatchMovePgBinary.h"
#include "dac/BatchMoveText.h"
#include "dac/BatchMoveWriter.h"
#include "dac/DacError.h"
#include "support/CSLog.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QStringEncoder>

#include <libpq-fe.h>

#include <atomic>
#include <optional>
#include <utility>
#include <vector>

namespace dac {

namespace {

// Pieces small enough that the server inserts one while the next is built (libpq sends in 8 KB steps).
constexpr qsizetype kSendBytes = 8 * 1024;

// The Qt driver's own connection. Qt 5 named the handle's type after the typedef ("PGconn*"); Qt 6 takes
// the compiler's name of the struct behind it ("pg_conn*"). Missing it costs a server round trip per row.
PGconn* libpqHandle(const QSqlDatabase& db) {
    return driverHandle<PGconn*>(db, {"PGconn*", "pg_conn*"});
}

BatchWriteFailure failureOf(const QString& message, bool connectionAlive) {
    BatchWriteFailure f;
    f.message = message.trimmed();
    f.rowError = connectionAlive;
    return f;
}

// Runs `sql`, which must end with the command tag `tag` (a COMMIT the server turned into a ROLLBACK does
// not); empty on success, else "<sql> failed: <why>".
QString execCommand(PGconn* conn, const char* sql, const char* tag) {
    PGresult* res = PQexec(conn, sql);
    QString error;
    if (PQresultStatus(res) != PGRES_COMMAND_OK || qstrcmp(PQcmdStatus(res), tag) != 0) {
        error = QString::fromUtf8(res ? PQresultErrorMessage(res) : PQerrorMessage(conn)).trimmed();
        if (error.isEmpty()) error = QStringLiteral("the server rolled the transaction back");
        error = QStringLiteral("%1 failed: %2").arg(QLatin1String(sql), error);
    }
    PQclear(res);
    return error;
}

// The move's commits without waiting for the server's write-ahead log to reach the disk (poSyncOnceAtEnd:
// a reset, which is repeated whole when it stops half way). The session's setting is put back when the move
// ends, however it ends; after the last batch, one commit that waits for the log flushes it up to there,
// and so every batch before it.
class PgUnsyncedCommits {
public:
    PgUnsyncedCommits(PGconn* conn, bool unsynced) {
        if (!conn || !unsynced) return;
        PGresult* res = PQexec(conn, "SHOW synchronous_commit");
        if (PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1) m_saved = PQgetvalue(res, 0, 0);
        PQclear(res);
        if (!m_saved.isEmpty() && execCommand(conn, "SET synchronous_commit = off", "SET").isEmpty())
            m_conn = conn;
    }
    ~PgUnsyncedCommits() {
        const QString error = restore();
        if (!error.isEmpty()) CSSendWarning(QStringLiteral("Batch move: %1").arg(error));
    }
    PgUnsyncedCommits(const PgUnsyncedCommits&) = delete;
    PgUnsyncedCommits& operator=(const PgUnsyncedCommits&) = delete;

    // The session's setting back, then the commit that waits; the server's error, if any.
    QString syncAll() {
        PGconn* conn = m_conn;
        if (!conn) return QString();
        QString error = restore();
        // a commit waits for the log only when its transaction wrote something, here its own number
        if (error.isEmpty()) error = execCommand(conn, "BEGIN; SELECT txid_current(); COMMIT", "COMMIT");
        return error;
    }

private:
    QString restore() {
        PGconn* conn = std::exchange(m_conn, nullptr);
        if (!conn) return QString();
        const char* values[] = {m_saved.constData()};
        PGresult* res = PQexecParams(conn, "SELECT set_config('synchronous_commit', $1, false)", 1, nullptr,
                                     values, nullptr, nullptr, 0);
        QString error;
        if (PQresultStatus(res) != PGRES_TUPLES_OK)
            error = QStringLiteral("setting synchronous_commit back failed: %1")
                        .arg(QString::fromUtf8(res ? PQresultErrorMessage(res) : PQerrorMessage(conn)).trimmed());
        PQclear(res);
        return error;
    }

    PGconn* m_conn = nullptr;  // set while the session commits without waiting
    QByteArray m_saved;        // the session's setting before
};

// Per column, the binary codec and the array type of its server type; empty unless every column has one.
struct PgColumnCodecs {
    std::vector<PgBinaryCodec> codecs;
    std::vector<unsigned> elementTypes;
    std::vector<unsigned> arrayTypes;
};

PgColumnCodecs binaryCodecs(PGconn* conn, const QString& table, const QString& columnList,
                            const QList<FieldType>& types) {
    PgColumnCodecs all;
    const QByteArray sql = QStringLiteral("SELECT %1 FROM %2 LIMIT 0").arg(columnList, table).toUtf8();
    PGresult* res = PQexec(conn, sql.constData());
    if (PQresultStatus(res) == PGRES_TUPLES_OK && PQnfields(res) == types.size()) {
        for (int c = 0; c < types.size(); ++c) {
            const unsigned type = PQftype(res, c);
            const std::optional<PgBinaryCodec> codec = pgBinaryCodec(type, types.at(c));
            if (!codec) break;
            all.codecs.push_back(*codec);
            all.elementTypes.push_back(type);
            all.arrayTypes.push_back(pgArrayType(type));
        }
    }
    PQclear(res);
    if (all.codecs.size() != size_t(types.size())) all = PgColumnCodecs();
    return all;
}

class PgArrayWriter : public BatchMoveWriter,
                      public StreamingWriter,
                      public TransactionOwner,
                      public InFlightWriter {
public:
    PgArrayWriter(QSqlDatabase db, PGconn* conn, const QString& table, const QStringList& columns,
                  const QList<FieldType>& types, PgColumnCodecs codecs, bool unsynced)
        : BatchMoveWriter(db, RdbmsKind::PostgreSQL, table, columns, types),
          m_conn(conn),
          m_unsynced(conn, unsynced),
          m_codecs(std::move(codecs)),
          m_arrays(size_t(columns.size())),
          m_fallback(makePreparedRowWriter(db, RdbmsKind::PostgreSQL, table, columns, types)) {
        static std::atomic<int> serial;
        m_statement = "vx_batch_move_" + QByteArray::number(++serial);
        QStringList params;
        for (int c = 1; c <= columns.size(); ++c) params << QStringLiteral("$%1").arg(c);
        const QByteArray sql =
            QStringLiteral("INSERT INTO %1 (%2) SELECT * FROM unnest(%3)")
                .arg(table, columns.join(QStringLiteral(", ")), params.join(QStringLiteral(", ")))
                .toUtf8();
        PGresult* res = PQprepare(m_conn, m_statement.constData(), sql.constData(), int(columns.size()),
                                  reinterpret_cast<const Oid*>(m_codecs.arrayTypes.data()));
        if (PQresultStatus(res) != PGRES_COMMAND_OK)
            m_prepareError = QString::fromUtf8(res ? PQresultErrorMessage(res) : PQerrorMessage(m_conn));
        PQclear(res);
    }
    ~PgArrayWriter() override {
        drain();
        if (!m_prepareError.isEmpty() || PQtransactionStatus(m_conn) != PQTRANS_IDLE) return;
        PQclear(PQexec(m_conn, ("DEALLOCATE " + m_statement).constData()));
    }

    Capabilities capabilities() override {
        return {.streaming = this, .transaction = this, .inFlight = this};
    }

    // BEGIN goes with the batch's INSERT, or before the first row of a replay. A batch sent goes with its
    // COMMIT, so the batch move commits only a replay here.
    void beginTransaction() override { m_inTransaction = m_beginPending = true; }
    void commitTransaction() override {
        m_inTransaction = false;
        if (std::exchange(m_beginPending, false)) return;  // nothing was written
        run("COMMIT", "COMMIT");
    }
    void rollbackTransaction() override {
        m_inTransaction = m_beginPending = false;
        drain();
        if (PQtransactionStatus(m_conn) != PQTRANS_IDLE) run("ROLLBACK", "ROLLBACK");
    }

    void finishMove() override {
        const QString error = m_unsynced.syncAll();
        if (!error.isEmpty()) throw failureOf(error, false);
    }
    void awaitBatch() override {
        if (!m_inFlight) return;
        const QString error = collectResults();
        if (!error.isEmpty()) throw failureOf(error, connectionAlive());
    }

    void startBatch() override {
        m_rows = 0;
        m_error.clear();
        for (QByteArray& a : m_arrays)
            a.resize(kPgArrayHeaderSize);  // the header is written once the rows are counted
    }

    void addRow(const Row& row) override {
        if (!m_error.isEmpty()) return;
        for (int c = 0; c < m_columns.size(); ++c) {
            if (!appendPgBinaryValue(m_arrays[size_t(c)], row.at(c), m_codecs.codecs[size_t(c)], m_utf8)) {
                m_error =
                    QStringLiteral("a value of column %1 has no exact binary form").arg(m_columns.at(c));
                return;
            }
        }
        ++m_rows;
    }

    // The arrays are made anew by the next startBatch().
    void cancelBatch() override {}

    void writeBatch(const std::vector<Row>& rows) override {
        Q_UNUSED(rows);  // streamed: addRow() took them
        if (!m_prepareError.isEmpty()) throw failureOf(m_prepareError, false);
        if (!m_error.isEmpty()) throw failureOf(m_error, connectionAlive());
        if (m_rows == 0) return;
        std::vector<const char*> values(m_arrays.size());
        std::vector<int> lengths(m_arrays.size()), formats(m_arrays.size(), 1);
        for (size_t c = 0; c < m_arrays.size(); ++c) {
            writePgArrayHeader(m_arrays[c].data(), m_codecs.elementTypes[c], m_rows);
            values[c] = m_arrays[c].constData();
            lengths[c] = int(m_arrays[c].size());
        }
        const QString error = sendInsertAndCommit(values, lengths, formats);
        if (!error.isEmpty()) throw failureOf(error, connectionAlive());
    }

    // Within the transaction, a savepoint around the row keeps the transaction usable when the server
    // refuses it (the writer's own, as the batch move's statements would come before the BEGIN).
    void writeOne(const Row& row) override {
        drain();
        if (!m_inTransaction) {
            m_fallback->writeOne(row);
            return;
        }
        try {
            sendBegin();
            run("SAVEPOINT vx_batch_row", "SAVEPOINT");
        } catch (const EDacError& e) {
            throw failureOf(e.message(), false);
        }
        try {
            m_fallback->writeOne(row);
        } catch (const BatchWriteFailure& f) {
            if (f.rowError) quietly("ROLLBACK TO SAVEPOINT vx_batch_row", "ROLLBACK");
            throw;
        }
        quietly("RELEASE SAVEPOINT vx_batch_row", "RELEASE");
    }

    bool connectionAlive() const override { return PQstatus(m_conn) == CONNECTION_OK; }

private:
    // A statement of the writer's transaction; throws EDacError unless the server answers with `tag`
    // (a COMMIT of a transaction that failed answers ROLLBACK).
    void run(const char* sql, const char* tag) {
        drain();
        const QString error = execCommand(m_conn, sql, tag);
        if (!error.isEmpty()) throw EDacError(error);
    }

    void sendBegin() {
        if (!m_beginPending) return;
        m_beginPending = false;
        run("BEGIN", "BEGIN");
    }

    // A statement whose failure shows in the next one.
    void quietly(const char* sql, const char* tag) {
        try {
            run(sql, tag);
        } catch (const EDacError& e) {
            CSSendWarning(QStringLiteral("Batch move into %1: %2").arg(m_table, e.message()));
        }
    }

    // The batch's BEGIN, INSERT and the COMMIT after it, sent together without waiting for them; the
    // server skips the COMMIT when the INSERT fails, and the transaction stays open for the rollback. An
    // error here is one of sending; the server's come with collectResults().
    QString sendInsertAndCommit(const std::vector<const char*>& values, const std::vector<int>& lengths,
                                const std::vector<int>& formats) {
        const int n = int(values.size());
        if (PQenterPipelineMode(m_conn) != 1) return insertAndCommitNow(values, lengths, formats);
        const bool begin = std::exchange(m_beginPending, false);
        m_inTransaction = false;
        m_inFlight = true;
        if ((begin && PQsendQueryParams(m_conn, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0) != 1) ||
            PQsendQueryPrepared(m_conn, m_statement.constData(), n, values.data(), lengths.data(),
                                formats.data(), 0) != 1 ||
            PQsendQueryParams(m_conn, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0) != 1 ||
            PQpipelineSync(m_conn) != 1)
            m_sendError = QString::fromUtf8(PQerrorMessage(m_conn));
        return QString();
    }

    // Without pipeline mode: each statement waited for.
    QString insertAndCommitNow(const std::vector<const char*>& values, const std::vector<int>& lengths,
                               const std::vector<int>& formats) {
        try {
            sendBegin();
        } catch (const EDacError& e) {
            return e.message();
        }
        PGresult* res = PQexecPrepared(m_conn, m_statement.constData(), int(values.size()), values.data(),
                                       lengths.data(), formats.data(), 0);
        const QString error = resultError(res);
        PQclear(res);
        if (!error.isEmpty()) return error;
        try {
            commitTransaction();
        } catch (const EDacError& e) {
            return e.message();
        }
        return QString();
    }

    // The results of the batch in flight, up to the pipeline's end; the server's error, if any.
    QString collectResults() {
        m_inFlight = false;
        QString error = std::exchange(m_sendError, QString());
        bool committed = false;
        // Each statement's result ends with a null; the pipeline's end with its own result.
        for (int nulls = 0; nulls < 8;) {
            PGresult* res = PQgetResult(m_conn);
            if (!res) {
                ++nulls;
                if (PQstatus(m_conn) != CONNECTION_OK) break;
                continue;
            }
            const ExecStatusType status = PQresultStatus(res);
            if (status == PGRES_PIPELINE_SYNC) {
                PQclear(res);
                break;
            }
            if (status == PGRES_COMMAND_OK && qstrcmp(PQcmdStatus(res), "COMMIT") == 0) {
                committed = true;
            } else if (status != PGRES_COMMAND_OK && status != PGRES_PIPELINE_ABORTED && error.isEmpty()) {
                error = resultError(res);
            }
            PQclear(res);
        }
        PQexitPipelineMode(m_conn);
        if (error.isEmpty() && !committed) error = QStringLiteral("the server did not commit the batch");
        return error;
    }

    // Before anything else goes on the connection: the batch in flight is done with (the batch move has
    // awaited it unless it is ending after another failure).
    void drain() {
        if (m_inFlight) collectResults();
    }

    QString resultError(const PGresult* res) const {
        if (PQresultStatus(res) == PGRES_COMMAND_OK) return QString();
        const QString why = QString::fromUtf8(res ? PQresultErrorMessage(res) : PQerrorMessage(m_conn));
        return why.trimmed().isEmpty() ? QStringLiteral("the server refused the batch") : why;
    }

    PGconn* m_conn;
    PgUnsyncedCommits m_unsynced;
    PgColumnCodecs m_codecs;
    QByteArray m_statement;
    QString m_prepareError;
    std::vector<QByteArray> m_arrays;  // per column: the batch's values after room for the array header
    int m_rows = 0;
    QString m_error;               // a value could not be encoded; the batch fails
    bool m_inTransaction = false;  // between beginTransaction() and its commit or rollback
    bool m_beginPending = false;   // the transaction's BEGIN is still to be sent
    bool m_inFlight = false;       // a batch was sent whose results are still to be read
    QString m_sendError;           // sending the batch in flight failed
    std::unique_ptr<BatchMoveWriter> m_fallback;
    QStringEncoder m_utf8{QStringConverter::Utf8, QStringConverter::Flag::Stateless};
};

// COPY's text format: booleans as t and f, bytea in its hex form (the form's backslash doubled for the
// text format), dates and times as PostgreSQL reads them.
class PgCopyText : public TabSeparatedText {
public:
    void other(QByteArray& out, const QVariant& value, FieldType type) {
        switch (type) {
            case FieldType::ftBoolean:
                out.append(value.toBool() ? "t" : "f");
                break;
            case FieldType::ftBytes:
            case FieldType::ftVarBytes:
            case FieldType::ftBlob:
                out.append("\\\\x").append(value.toByteArray().toHex());
                break;
            default:
                text(out, postgresValueText(value, type));
        }
    }
};

class PgCopyWriter : public BatchMoveWriter, public StreamingWriter {
public:
    PgCopyWriter(QSqlDatabase db, PGconn* conn, const QString& table, const QStringList& columns,
                 const QList<FieldType>& types, bool unsynced)
        : BatchMoveWriter(db, RdbmsKind::PostgreSQL, table, columns, types),
          m_conn(conn),
          m_unsynced(conn, unsynced),
          m_fallback(makePreparedRowWriter(db, RdbmsKind::PostgreSQL, table, columns, types)) {
        m_copySql =
            QStringLiteral("COPY %1 (%2) FROM STDIN").arg(table, columns.join(QStringLiteral(", "))).toUtf8();
        m_buffer.reserve(kSendBytes + 4096);
    }

    // Without libpq's connection, rows go one statement each through the Qt driver.
    Capabilities capabilities() override {
        Capabilities offered;
        if (m_conn) offered.streaming = this;
        return offered;
    }

    void finishMove() override {
        const QString error = m_unsynced.syncAll();
        if (!error.isEmpty()) throw failureOf(error, false);
    }

    void startBatch() override {
        if (!m_conn) return;  // the row-by-row fallback needs no COPY
        m_sendFailed = false;
        m_error.clear();
        m_buffer.truncate(0);
        PGresult* res = PQexec(m_conn, m_copySql.constData());
        m_copying = PQresultStatus(res) == PGRES_COPY_IN;
        if (!m_copying) {
            // without a result (a lost connection) the reason is the connection's
            m_error = QString::fromUtf8(res ? PQresultErrorMessage(res) : PQerrorMessage(m_conn));
        }
        PQclear(res);
    }

    void addRow(const Row& row) override {
        if (!m_copying || m_sendFailed) return;
        appendTabSeparatedRow(m_buffer, row, m_types, m_text);
        if (m_buffer.size() >= kSendBytes) send();
    }

    void writeBatch(const std::vector<Row>& rows) override {
        if (!m_conn) {
            m_fallback->writeBatch(rows);
            return;
        }
        if (!m_copying) throw fail(m_error);
        if (!m_buffer.isEmpty() && !m_sendFailed) send();
        endCopy(m_sendFailed ? "send failed" : nullptr);
        if (m_sendFailed && m_error.isEmpty()) m_error = QString::fromUtf8(PQerrorMessage(m_conn));
        if (!m_error.isEmpty()) throw fail(m_error);
    }

    void cancelBatch() override {
        if (m_copying) endCopy("batch move ended");
    }

    void writeOne(const Row& row) override { m_fallback->writeOne(row); }

    bool connectionAlive() const override {
        return m_conn ? PQstatus(m_conn) == CONNECTION_OK : BatchMoveWriter::connectionAlive();
    }
    ReplayStatements replayStatements() const override {
        return {QStringLiteral("SAVEPOINT vx_batch_row"), QStringLiteral("RELEASE SAVEPOINT vx_batch_row"),
                QStringLiteral("ROLLBACK TO SAVEPOINT vx_batch_row")};
    }

private:
    void send() {
        if (PQputCopyData(m_conn, m_buffer.constData(), int(m_buffer.size())) != 1) m_sendFailed = true;
        m_buffer.truncate(0);  // keeps its capacity for the next piece
    }

    // Ends the COPY (aborting it with `abortReason`) and takes the server's verdict into m_error.
    void endCopy(const char* abortReason) {
        m_copying = false;
        PQputCopyEnd(m_conn, abortReason);
        while (PGresult* r = PQgetResult(m_conn)) {
            if (PQresultStatus(r) != PGRES_COMMAND_OK && m_error.isEmpty())
                m_error = QString::fromUtf8(PQresultErrorMessage(r));
            PQclear(r);
        }
    }

    BatchWriteFailure fail(const QString& message) const { return failureOf(message, connectionAlive()); }

    PGconn* m_conn;
    PgUnsyncedCommits m_unsynced;
    QByteArray m_copySql;
    QByteArray m_buffer;
    bool m_copying = false;     // the server is in COPY FROM STDIN
    bool m_sendFailed = false;  // a piece could not be sent; the server gets told when the COPY ends
    QString m_error;
    std::unique_ptr<BatchMoveWriter> m_fallback;
    PgCopyText m_text;
};

}  // namespace

std::unique_ptr<BatchMoveWriter> makePgCopyWriter(QSqlDatabase db, const QString& table,
                                                  const QStringList& columns, const QList<FieldType>& types,
                                                  bool unsynced) {
    PGconn* conn = libpqHandle(db);
    if (!conn) tellNoDriverHandle(table, "PostgreSQL", "libpq", "one statement each");
    if (conn) {
        PgColumnCodecs codecs = binaryCodecs(conn, table, columns.join(QStringLiteral(", ")), types);
        if (!codecs.codecs.empty())
            return std::make_unique<PgArrayWriter>(db, conn, table, columns, types, std::move(codecs),
                                                   unsynced);
    }
    return std::make_unique<PgCopyWriter>(db, conn, table, columns, types, unsynced);
}

}  // namespace dac
