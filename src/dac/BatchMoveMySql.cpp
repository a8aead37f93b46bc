// MySQL/MariaDB: one LOAD DATA LOCAL INFILE per batch on the Qt driver's own client handle, inside the
// transaction the batch move opened there. The "file" is the batch itself, encoded in memory and handed to
// the client library through its local-infile callbacks; nothing is read from or written to disk.
//
// LOAD DATA LOCAL cannot stop the client's upload half way, so the server turns what strict mode would
// refuse (a value too long, a bad number, a duplicate key) into warnings and goes on. A batch that leaves
// any warning, or inserts fewer rows than it holds, is therefore treated as failed: the batch move rolls it
// back and replays it row by row through prepared INSERTs, which strict mode refuses with the server's
// own message. So no value is cut or changed without an error.
//
// The callbacks stay installed for the connection's lifetime and serve only the batch being written: a
// server asking for a local file at any other time gets an error, never a file from this machine.
//
// The writer keeps the batches' transactions: each batch is committed with COMMIT AND CHAIN, which opens
// the next batch's transaction in the same round trip, and the move's end commits the last, empty one.
#include "dac/BatchMoveText.h"
#include "dac/BatchMoveWriter.h"
#include "dac/DacError.h"
#include "dac/ServerDiagnostics.h"
#include "support/CSLog.h"

#include <QSqlDriver>
#include <QStringEncoder>

#include <errmsg.h>
#include <mysqld_error.h>
#include <mysql.h>

#include <cstring>

namespace dac {

namespace {

MYSQL* mysqlHandle(const QSqlDatabase& db) {
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid()) return nullptr;
    const char* name = handle.typeName();
    if (qstrcmp(name, "MYSQL*") != 0 && qstrcmp(name, "st_mysql*") != 0) return nullptr;
    return *static_cast<MYSQL* const*>(handle.constData());
}

// What the callbacks serve: the encoded batch, or nothing.
struct InfileFeed {
    const QByteArray* data = nullptr;
    qsizetype pos = 0;
};

int feedInit(void** state, const char*, void* userdata) {
    auto* feed = static_cast<InfileFeed*>(userdata);
    *state = feed;
    if (!feed || !feed->data) return 1;
    feed->pos = 0;
    return 0;
}

int feedRead(void* state, char* buffer, unsigned int length) {
    auto* feed = static_cast<InfileFeed*>(state);
    if (!feed || !feed->data) return -1;
    const qsizetype n = std::min<qsizetype>(length, feed->data->size() - feed->pos);
    std::memcpy(buffer, feed->data->constData() + feed->pos, size_t(n));
    feed->pos += n;
    return int(n);
}

void feedEnd(void*) {}

int feedError(void*, char* message, unsigned int length) {
    std::snprintf(message, length, "this connection sends no local files");
    return CR_UNKNOWN_ERROR;
}

class MySqlLoadWriter : public BatchMoveWriter {
public:
    MySqlLoadWriter(QSqlDatabase db, MYSQL* handle, const QString& table, const QStringList& columns,
                    const QList<FieldType>& types)
        : BatchMoveWriter(db, RdbmsKind::MySQL, table, columns, types),
          m_handle(handle),
          m_fallback(makeMultiRowWriter(db, RdbmsKind::MySQL, table, columns, types)) {
        // Tab-separated fields with backslash escapes, \N for NULL; bytes go as hex and are unpacked on
        // the server, so no byte of theirs is read as text.
        QStringList targets, sets;
        for (int c = 0; c < columns.size(); ++c) {
            if (isBytes(types.at(c))) {
                targets << QStringLiteral("@v%1").arg(c);
                sets << QStringLiteral("%1 = UNHEX(@v%2)").arg(columns.at(c)).arg(c);
            } else {
                targets << columns.at(c);
            }
        }
        QString sql = QStringLiteral(
                          "LOAD DATA LOCAL INFILE 'batch' INTO TABLE %1 CHARACTER SET utf8mb4 "
                          "FIELDS TERMINATED BY '\\t' ESCAPED BY '\\\\' LINES TERMINATED BY '\\n' (%2)")
                          .arg(table, targets.join(QStringLiteral(", ")));
        if (!sets.isEmpty()) sql += QStringLiteral(" SET ") + sets.join(QStringLiteral(", "));
        m_sql = sql.toUtf8();
        mysql_set_local_infile_handler(m_handle, feedInit, feedRead, feedEnd, feedError, &m_feed);
        // MariaDB tells a client that takes progress reports when each load ends its bulk insert, a packet
        // and a wake-up more per batch; the session's setting is put back when the move ends. (MySQL has
        // no such setting, and sends no such reports.)
        if (mysql_real_query(m_handle, kProgressOff, sizeof kProgressOff - 1) == 0) m_progressOff = true;
    }
    ~MySqlLoadWriter() override {
        if (!m_db.isOpen()) return;
        // The feed goes with this writer; later requests find none and are refused.
        mysql_set_local_infile_handler(m_handle, feedInit, feedRead, feedEnd, feedError, nullptr);
        if (m_progressOff) mysql_real_query(m_handle, kProgressBack, sizeof kProgressBack - 1);
    }

    bool ownsTransaction() const override { return true; }
    void beginTransaction() override {
        if (m_chained) {  // the last commit opened it
            m_chained = false;
            return;
        }
        control("START TRANSACTION");
    }
    void commitTransaction() override {
        m_chained = false;
        control("COMMIT AND CHAIN");
        m_chained = true;
    }
    void rollbackTransaction() override {
        m_chained = false;
        control("ROLLBACK");
    }
    bool commitConflicted() const override { return m_conflict; }
    void finishMove() override {
        if (!m_chained) return;
        m_chained = false;
        try {
            control("COMMIT");
        } catch (const EDacError& e) {
            BatchWriteFailure f;
            f.message = e.message();
            f.rowError = false;
            throw f;
        }
    }

    void writeBatch(const std::vector<Row>& rows) override {
        m_buffer.truncate(0);
        for (const Row& row : rows) appendRow(row);
        m_feed.data = &m_buffer;
        const int rc = mysql_real_query(m_handle, m_sql.constData(), static_cast<unsigned long>(m_sql.size()));
        m_feed.data = nullptr;
        BatchWriteFailure f;
        if (rc != 0) {
            f.message = withServerDiagnostics(m_db, m_kind, mysql_errno(m_handle),
                                              QString::fromUtf8(mysql_error(m_handle)));
            f.conflict = mysql_errno(m_handle) == ER_LOCK_DEADLOCK;
            f.rowError = connectionAlive();
            throw f;
        }
        const my_ulonglong inserted = mysql_affected_rows(m_handle);
        const unsigned warnings = mysql_warning_count(m_handle);
        if (warnings == 0 && inserted == my_ulonglong(rows.size())) return;
        // The rows are replayed one by one, where strict mode names what the load only warned about.
        f.message = QStringLiteral("the load inserted %1 of %2 rows with %3 warnings")
                        .arg(qulonglong(inserted))
                        .arg(rows.size())
                        .arg(warnings);
        throw f;
    }

    void writeOne(const Row& row) override { m_fallback->writeOne(row); }

    bool connectionAlive() const override { return m_db.isOpen() && mysql_ping(m_handle) == 0; }

private:
    static constexpr char kProgressOff[] =
        "SET @vx_progress_report_time = @@SESSION.progress_report_time, SESSION progress_report_time = 0";
    static constexpr char kProgressBack[] = "SET SESSION progress_report_time = @vx_progress_report_time";

    // A statement of the batches' transactions; throws EDacError.
    void control(const char* sql) {
        m_conflict = false;
        if (mysql_real_query(m_handle, sql, static_cast<unsigned long>(std::strlen(sql))) == 0) return;
        m_conflict = mysql_errno(m_handle) == ER_LOCK_DEADLOCK;
        throw EDacError(QStringLiteral("%1 failed: %2")
                            .arg(QLatin1String(sql),
                                 withServerDiagnostics(m_db, m_kind, mysql_errno(m_handle),
                                                       QString::fromUtf8(mysql_error(m_handle)))));
    }

    static bool isBytes(FieldType type) {
        return type == FieldType::ftBytes || type == FieldType::ftVarBytes || type == FieldType::ftBlob;
    }

    void appendRow(const Row& row) {
        for (int c = 0; c < m_columns.size(); ++c) {
            if (c) m_buffer.append('\t');
            const QVariant& v = row.at(c);
            if (v.isNull()) {
                m_buffer.append("\\N");
                continue;
            }
            switch (v.typeId()) {
                case QMetaType::QString:
                    appendText(*static_cast<const QString*>(v.constData()));
                    continue;
                case QMetaType::Int:
                    appendNumber(m_buffer, *static_cast<const int*>(v.constData()));
                    continue;
                case QMetaType::LongLong:
                    appendNumber(m_buffer, *static_cast<const qlonglong*>(v.constData()));
                    continue;
                case QMetaType::Double:
                    // shortest form that reads back to the same bits
                    appendNumber(m_buffer, *static_cast<const double*>(v.constData()));
                    continue;
                case QMetaType::Bool:
                    m_buffer.append(v.toBool() ? '1' : '0');
                    continue;
                case QMetaType::QByteArray:
                    m_buffer.append(static_cast<const QByteArray*>(v.constData())->toHex());
                    continue;
                default:
                    appendText(valueToText(v, m_types.at(c)));
            }
        }
        m_buffer.append('\n');
    }

    void appendText(QStringView text) { appendEscapedText(m_buffer, text, m_utf8); }

    MYSQL* m_handle;
    bool m_progressOff = false;
    bool m_chained = false;   // the last COMMIT AND CHAIN opened a transaction no batch has used yet
    bool m_conflict = false;  // the last failed control statement lost to another transaction
    QByteArray m_sql;
    QByteArray m_buffer;
    InfileFeed m_feed;
    std::unique_ptr<BatchMoveWriter> m_fallback;
    QStringEncoder m_utf8{QStringConverter::Utf8, QStringConverter::Flag::Stateless};
};

}  // namespace

std::unique_ptr<BatchMoveWriter> makeMySqlLoadWriter(QSqlDatabase db, const QString& table,
                                                     const QStringList& columns, const QList<FieldType>& types) {
    MYSQL* handle = mysqlHandle(db);
    if (!handle) {
        CSSendWarning(QStringLiteral("Batch move into %1: the MySQL driver gives no client handle, so rows go "
                                     "as multi-row INSERTs")
                          .arg(table));
        return makeMultiRowWriter(db, RdbmsKind::MySQL, table, columns, types);
    }
    return std::make_unique<MySqlLoadWriter>(db, handle, table, columns, types);
}

}  // namespace dac
