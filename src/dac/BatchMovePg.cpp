// PostgreSQL: COPY FROM STDIN on the Qt driver's own libpq connection, inside the transaction the batch
// move opened on that same connection. Each batch is one COPY, streamed as its rows are read.
//
// The binary format spares the server parsing every value and the client printing it, but its values must
// be of each column's exact type: the writer asks the server for the columns' types once and takes the
// binary format when every column has a codec (BatchMovePgBinary.h), else the text format. A value the
// binary codec cannot send exactly (out of its type's range) fails the batch, whose rows the batch move
// then replays one INSERT each, so the server judges that value itself and names it when it refuses it.
#include "dac/BatchMovePgBinary.h"
#include "dac/BatchMoveText.h"
#include "dac/BatchMoveWriter.h"
#include "support/CSLog.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QStringEncoder>

#include <libpq-fe.h>

#include <optional>
#include <vector>

namespace dac {

namespace {

// Pieces small enough that the server inserts one while the next is built (libpq sends in 8 KB steps).
constexpr qsizetype kSendBytes = 8 * 1024;

// The Qt driver's own connection. Qt 5 named the handle's type after the typedef ("PGconn*"); Qt 6 takes
// the compiler's name of the struct behind it ("pg_conn*"). Missing it costs a server round trip per row.
PGconn* libpqHandle(const QSqlDatabase& db) {
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid()) return nullptr;
    const char* name = handle.typeName();
    if (qstrcmp(name, "PGconn*") != 0 && qstrcmp(name, "pg_conn*") != 0) return nullptr;
    return *static_cast<PGconn* const*>(handle.constData());
}

class PgCopyWriter : public BatchMoveWriter {
public:
    PgCopyWriter(QSqlDatabase db, const QString& table, const QStringList& columns,
                 const QList<FieldType>& types)
        : BatchMoveWriter(db, RdbmsKind::PostgreSQL, table, columns, types),
          m_fallback(makePreparedRowWriter(db, RdbmsKind::PostgreSQL, table, columns, types)) {
        m_conn = libpqHandle(m_db);
        if (!m_conn)
            CSSendWarning(
                QStringLiteral("Batch move into %1: the PostgreSQL driver gives no libpq handle, so "
                               "rows go one statement each instead of COPY")
                    .arg(table));
        const QString columnList = columns.join(QStringLiteral(", "));
        m_binary = m_conn && readBinaryCodecs(columnList);
        m_copySql = QStringLiteral("COPY %1 (%2) FROM STDIN%3")
                        .arg(table, columnList,
                             m_binary ? QStringLiteral(" (FORMAT binary)") : QString())
                        .toUtf8();
        m_buffer.reserve(kSendBytes + 4096);
    }

    bool streams() const override { return m_conn != nullptr; }

    void startBatch() override {
        if (!m_conn) return;  // the row-by-row fallback needs no COPY
        m_started = true;
        m_sendFailed = false;
        m_unencodable = false;
        m_error.clear();
        m_buffer.truncate(0);
        if (m_binary) appendPgBinaryHeader(m_buffer);
        PGresult* res = PQexec(m_conn, m_copySql.constData());
        m_copying = PQresultStatus(res) == PGRES_COPY_IN;
        if (!m_copying) {
            // without a result (a lost connection) the reason is the connection's
            m_error = QString::fromUtf8(res ? PQresultErrorMessage(res) : PQerrorMessage(m_conn));
        }
        PQclear(res);
    }

    void addRow(const Row& row) override {
        if (!m_copying || m_sendFailed || m_unencodable) return;
        if (m_binary) {
            appendBinaryRow(m_buffer, row);
        } else {
            appendRow(m_buffer, row);
        }
        if (m_buffer.size() >= kSendBytes) send();
    }

    void writeBatch(const std::vector<Row>& rows) override {
        if (!m_conn) {
            m_fallback->writeBatch(rows);
            return;
        }
        if (!m_started) {
            startBatch();
            for (const Row& row : rows) addRow(row);
        }
        m_started = false;
        if (!m_copying) throw fail(m_error);
        if (m_unencodable) {
            endCopy("a value has no binary form");
            throw fail(m_error);
        }
        if (m_binary) appendPgBinaryTrailer(m_buffer);
        if (!m_buffer.isEmpty() && !m_sendFailed) send();
        endCopy(m_sendFailed ? "send failed" : nullptr);
        if (m_sendFailed && m_error.isEmpty()) m_error = QString::fromUtf8(PQerrorMessage(m_conn));
        if (!m_error.isEmpty()) throw fail(m_error);
    }

    void cancelBatch() override {
        m_started = false;
        if (m_copying) endCopy("batch move ended");
    }

    void writeOne(const Row& row) override { m_fallback->writeOne(row); }

    bool connectionAlive() const override {
        return m_conn ? PQstatus(m_conn) == CONNECTION_OK : BatchMoveWriter::connectionAlive();
    }
    QString beforeRowSql() const override { return QStringLiteral("SAVEPOINT vx_batch_row"); }
    QString afterRowSql() const override { return QStringLiteral("RELEASE SAVEPOINT vx_batch_row"); }
    QString failedRowSql() const override { return QStringLiteral("ROLLBACK TO SAVEPOINT vx_batch_row"); }

private:
    // Whether every column has a binary codec for its server type, as a result of it reports them.
    bool readBinaryCodecs(const QString& columnList) {
        const QByteArray sql = QStringLiteral("SELECT %1 FROM %2 LIMIT 0").arg(columnList, m_table).toUtf8();
        PGresult* res = PQexec(m_conn, sql.constData());
        bool all = PQresultStatus(res) == PGRES_TUPLES_OK && PQnfields(res) == m_columns.size();
        for (int c = 0; all && c < m_columns.size(); ++c) {
            const std::optional<PgBinaryCodec> codec = pgBinaryCodec(PQftype(res, c), m_types.at(c));
            if (codec) m_codecs.push_back(*codec);
            all = codec.has_value();
        }
        PQclear(res);
        return all;
    }

    void appendBinaryRow(QByteArray& out, const Row& row) {
        appendPgBinaryRowStart(out, int(m_columns.size()));
        for (int c = 0; c < m_columns.size(); ++c) {
            if (!appendPgBinaryValue(out, row.at(c), m_codecs[size_t(c)], m_utf8)) {
                m_unencodable = true;
                m_error = QStringLiteral("a value of column %1 has no exact binary form").arg(m_columns.at(c));
                return;
            }
        }
    }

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

    BatchWriteFailure fail(const QString& message) const {
        BatchWriteFailure f;
        f.message = message.trimmed();
        f.rowError = connectionAlive();
        return f;
    }

    // One line of the COPY text format. Texts are encoded straight into the buffer and numbers printed
    // without a QString in between: this runs for every value of every row.
    void appendRow(QByteArray& out, const Row& row) {
        for (int c = 0; c < m_columns.size(); ++c) {
            if (c) out.append('\t');
            const QVariant& v = row.at(c);
            if (v.isNull()) {
                out.append("\\N");
                continue;
            }
            switch (v.typeId()) {
                case QMetaType::QString:
                    appendText(out, *static_cast<const QString*>(v.constData()));
                    continue;
                case QMetaType::Int:
                    appendNumber(out, *static_cast<const int*>(v.constData()));
                    continue;
                case QMetaType::LongLong:
                    appendNumber(out, *static_cast<const qlonglong*>(v.constData()));
                    continue;
                case QMetaType::Double:
                    // shortest form that reads back to the same bits; "-0" keeps its sign
                    appendNumber(out, *static_cast<const double*>(v.constData()));
                    continue;
                default:
                    break;
            }
            const FieldType type = m_types.at(c);
            switch (type) {
                case FieldType::ftBoolean:
                    out.append(v.toBool() ? "t" : "f");
                    break;
                case FieldType::ftBytes:
                case FieldType::ftVarBytes:
                case FieldType::ftBlob:
                    // bytea hex form; its backslash doubled for the COPY text format
                    out.append("\\\\x").append(v.toByteArray().toHex());
                    break;
                default:
                    appendText(out, valueToText(v, type));
            }
        }
        out.append('\n');
    }

    void appendText(QByteArray& out, QStringView text) { appendEscapedText(out, text, m_utf8); }

    PGconn* m_conn = nullptr;
    QByteArray m_copySql;
    QByteArray m_buffer;
    bool m_started = false;     // startBatch() called for the batch writeBatch() will end
    bool m_copying = false;     // the server is in COPY FROM STDIN
    bool m_sendFailed = false;  // a piece could not be sent; the server gets told when the COPY ends
    bool m_binary = false;
    std::vector<PgBinaryCodec> m_codecs;  // per column, in the binary format
    bool m_unencodable = false;           // a row of the batch could not be encoded; the batch fails
    QString m_error;
    std::unique_ptr<BatchMoveWriter> m_fallback;
    QStringEncoder m_utf8{QStringConverter::Utf8, QStringConverter::Flag::Stateless};
};

}  // namespace

std::unique_ptr<BatchMoveWriter> makePgCopyWriter(QSqlDatabase db, const QString& table,
                                                  const QStringList& columns, const QList<FieldType>& types) {
    return std::make_unique<PgCopyWriter>(db, table, columns, types);
}

}  // namespace dac
