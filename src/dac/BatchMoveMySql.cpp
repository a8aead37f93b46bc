// MySQL/MariaDB: one LOAD DATA LOCAL INFILE per batch on the Qt driver's own client handle. The "file" is
// the batch itself, encoded in memory and handed to the client library through its local-infile callbacks;
// nothing is read from or written to disk. The statement runs on a thread of the writer's own from the
// batch's first row, and the rows' text follows in pieces as the move reads them, so the server inserts
// while the client reads and encodes; the move's thread leaves the handle alone until the statement ends.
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

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace dac {

namespace {

MYSQL* mysqlHandle(const QSqlDatabase& db) {
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid()) return nullptr;
    const char* name = handle.typeName();
    if (qstrcmp(name, "MYSQL*") != 0 && qstrcmp(name, "st_mysql*") != 0) return nullptr;
    return *static_cast<MYSQL* const*>(handle.constData());
}

// The batch's text on its way from the move's thread, which reads and encodes the rows, to the load's
// thread, which runs the statement and hands the text to the client library through its callbacks, piece
// by piece, so the server inserts the first rows of a batch while the client reads the last.
class LoadFeed {
public:
    // The move's side.
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_closed = m_cancelled = false;
    }
    // Hands `piece` over; it comes back empty, with the storage of an earlier piece.
    void push(QByteArray& piece) {
        {
            std::lock_guard lock(m_mutex);
            m_pieces.push_back(std::move(piece));
            piece = takeSpare();
        }
        m_ready.notify_one();
    }
    // No more pieces; a cancelled batch ends with an error instead of the end of its file.
    void close(bool cancelled) {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
            m_cancelled = cancelled;
        }
        m_ready.notify_one();
    }

    // The client library's side, on the load's thread.
    bool begin() {
        std::lock_guard lock(m_mutex);
        m_pos = 0;
        return m_open;
    }
    int read(char* buffer, unsigned int length) {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (!m_open || m_cancelled) return -1;
            if (m_current.size() > m_pos) break;
            if (!m_pieces.empty()) {
                recycle(std::move(m_current));
                m_current = std::move(m_pieces.front());
                m_pieces.pop_front();
                m_pos = 0;
                continue;
            }
            if (m_closed) return 0;
            m_ready.wait(lock);
        }
        const qsizetype n = std::min<qsizetype>(length, m_current.size() - m_pos);
        std::memcpy(buffer, m_current.constData() + m_pos, size_t(n));
        m_pos += n;
        return int(n);
    }
    // After the statement: a later request for a file finds the feed shut.
    void shut() {
        std::lock_guard lock(m_mutex);
        m_open = false;
        while (!m_pieces.empty()) {
            recycle(std::move(m_pieces.front()));
            m_pieces.pop_front();
        }
        recycle(std::move(m_current));
        m_current = QByteArray();
        m_pos = 0;
    }
    bool cancelled() const {
        std::lock_guard lock(m_mutex);
        return m_cancelled;
    }

private:
    void recycle(QByteArray&& b) {
        if (b.capacity() > 0) m_spare.push_back(std::move(b));
    }
    QByteArray takeSpare() {
        if (m_spare.empty()) return QByteArray();
        QByteArray b = std::move(m_spare.back());
        m_spare.pop_back();
        b.truncate(0);
        return b;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<QByteArray> m_pieces;
    std::vector<QByteArray> m_spare;
    QByteArray m_current;
    qsizetype m_pos = 0;
    bool m_open = false;  // a batch's statement may ask for its file
    bool m_closed = false;
    bool m_cancelled = false;
};

int feedInit(void** state, const char*, void* userdata) {
    auto* feed = static_cast<LoadFeed*>(userdata);
    *state = feed;
    return feed && feed->begin() ? 0 : 1;
}

int feedRead(void* state, char* buffer, unsigned int length) {
    auto* feed = static_cast<LoadFeed*>(state);
    return feed ? feed->read(buffer, length) : -1;
}

void feedEnd(void*) {}

int feedError(void* state, char* message, unsigned int length) {
    auto* feed = static_cast<LoadFeed*>(state);
    std::snprintf(message, length, "%s",
                  feed && feed->cancelled() ? "the batch was cancelled" : "this connection sends no local files");
    return CR_UNKNOWN_ERROR;
}

// The outcome of one statement on the load's thread, read from the handle there.
struct LoadResult {
    int rc = 0;
    unsigned error = 0;
    QString message;
    my_ulonglong inserted = 0;
    unsigned warnings = 0;
};

// A thread that runs one statement at a time on the connection's handle for the writer, while the
// move's thread reads the rows. Nothing else uses the handle between run() and wait().
class LoadThread {
public:
    LoadThread(MYSQL* handle, QByteArray sql) : m_handle(handle), m_sql(std::move(sql)) {
        m_thread = std::thread([this] { loop(); });
    }
    ~LoadThread() {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    void run() {
        {
            std::lock_guard lock(m_mutex);
            m_pending = true;
        }
        m_changed.notify_all();
    }
    LoadResult wait() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_pending; });
        return m_result;
    }

private:
    void loop() {
        mysql_thread_init();
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_pending || m_quit; });
            if (!m_pending) break;
            lock.unlock();
            LoadResult r;
            r.rc = mysql_real_query(m_handle, m_sql.constData(), static_cast<unsigned long>(m_sql.size()));
            if (r.rc != 0) {
                r.error = mysql_errno(m_handle);
                r.message = QString::fromUtf8(mysql_error(m_handle));
            } else {
                r.inserted = mysql_affected_rows(m_handle);
                r.warnings = mysql_warning_count(m_handle);
            }
            lock.lock();
            m_result = r;
            m_pending = false;
            m_changed.notify_all();
        }
        lock.unlock();
        mysql_thread_end();
    }

    MYSQL* m_handle;
    QByteArray m_sql;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_pending = false;
    bool m_quit = false;
    LoadResult m_result;
};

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
        m_load = std::make_unique<LoadThread>(m_handle, sql.toUtf8());
        mysql_set_local_infile_handler(m_handle, feedInit, feedRead, feedEnd, feedError, &m_feed);
        // MariaDB tells a client that takes progress reports when each load ends its bulk insert, a packet
        // and a wake-up more per batch; the session's setting is put back when the move ends. (MySQL has
        // no such setting, and sends no such reports.)
        if (mysql_real_query(m_handle, kProgressOff, sizeof kProgressOff - 1) == 0) m_progressOff = true;
    }
    ~MySqlLoadWriter() override {
        cancelBatch();
        m_load.reset();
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

    bool streams() const override { return true; }
    void startBatch() override {
        m_piece.truncate(0);
        m_rowsSent = 0;
        m_feed.open();
        m_load->run();
        m_started = true;
    }
    void addRow(const Row& row) override {
        appendRow(row);
        ++m_rowsSent;
        if (m_piece.size() >= kPieceSize) m_feed.push(m_piece);
    }
    void cancelBatch() override {
        if (!m_started) return;
        m_started = false;
        m_feed.close(true);
        m_load->wait();
        m_feed.shut();
    }

    void writeBatch(const std::vector<Row>& rows) override {
        if (!m_started) {
            startBatch();
            for (const Row& row : rows) addRow(row);
        }
        m_started = false;
        if (!m_piece.isEmpty()) m_feed.push(m_piece);
        m_feed.close(false);
        const LoadResult r = m_load->wait();
        m_feed.shut();
        BatchWriteFailure f;
        if (r.rc != 0) {
            f.message = withServerDiagnostics(m_db, m_kind, r.error, r.message);
            f.conflict = r.error == ER_LOCK_DEADLOCK;
            f.rowError = connectionAlive();
            throw f;
        }
        if (r.warnings == 0 && r.inserted == my_ulonglong(rows.size()) && m_rowsSent == rows.size()) return;
        // The rows are replayed one by one, where strict mode names what the load only warned about.
        f.message = QStringLiteral("the load inserted %1 of %2 rows with %3 warnings")
                        .arg(qulonglong(r.inserted))
                        .arg(rows.size())
                        .arg(r.warnings);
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
            if (c) m_piece.append('\t');
            const QVariant& v = row.at(c);
            if (v.isNull()) {
                m_piece.append("\\N");
                continue;
            }
            switch (v.typeId()) {
                case QMetaType::QString:
                    appendText(*static_cast<const QString*>(v.constData()));
                    continue;
                case QMetaType::Int:
                    appendNumber(m_piece, *static_cast<const int*>(v.constData()));
                    continue;
                case QMetaType::LongLong:
                    appendNumber(m_piece, *static_cast<const qlonglong*>(v.constData()));
                    continue;
                case QMetaType::Double:
                    // shortest form that reads back to the same bits
                    appendNumber(m_piece, *static_cast<const double*>(v.constData()));
                    continue;
                case QMetaType::Bool:
                    m_piece.append(v.toBool() ? '1' : '0');
                    continue;
                case QMetaType::QByteArray:
                    m_piece.append(static_cast<const QByteArray*>(v.constData())->toHex());
                    continue;
                default:
                    appendText(valueToText(v, m_types.at(c)));
            }
        }
        m_piece.append('\n');
    }

    void appendText(QStringView text) { appendEscapedText(m_piece, text, m_utf8); }

    MYSQL* m_handle;
    bool m_progressOff = false;
    bool m_chained = false;   // the last COMMIT AND CHAIN opened a transaction no batch has used yet
    bool m_conflict = false;  // the last failed control statement lost to another transaction
    // Pieces of about the client library's packet size: the server starts on a batch before its end.
    static constexpr qsizetype kPieceSize = 8192;
    LoadFeed m_feed;
    std::unique_ptr<LoadThread> m_load;
    QByteArray m_piece;  // the text of the rows not yet handed over
    size_t m_rowsSent = 0;
    bool m_started = false;  // a batch's statement runs on the load's thread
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
