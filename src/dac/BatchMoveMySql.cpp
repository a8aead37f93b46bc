// MySQL/MariaDB: one LOAD DATA LOCAL INFILE per batch on the Qt driver's own client handle. The "file" is
// the batch itself, encoded in memory and handed to the client library through its local-infile callbacks;
// nothing is read from or written to disk. The statements run on a thread of the writer's own (Loader),
// and the rows' text follows in pieces as the move reads them, so the server inserts while the client
// reads and encodes. The writer keeps one batch in flight: while the server loads and commits a batch, the
// move reads and encodes the next, whose load starts as soon as the commit returns.
//
// LOAD DATA LOCAL cannot stop the client's upload half way, so the server turns what strict mode would
// refuse (a value too long, a bad number, a duplicate key) into warnings and goes on. A batch that leaves
// any warning, or inserts fewer rows than it holds, is therefore treated as failed: it is not committed,
// nothing after it is loaded, and the batch move rolls it back and replays it row by row through prepared
// INSERTs, which strict mode refuses with the server's own message. So no value is cut or changed without
// an error.
//
// The callbacks stay installed for the connection's lifetime and serve only the batch being loaded: a
// server asking for a local file at any other time gets an error, never a file from this machine.
//
// The writer keeps the batches' transactions (TransactionOwner), streams their rows (StreamingWriter) and
// keeps one in flight (InFlightWriter): each batch is committed with COMMIT AND CHAIN, which opens the next
// batch's transaction in the same round trip, and the move's end commits the last, empty one.
//
// A server that does not allow LOAD DATA LOCAL (local_infile=OFF, MySQL 8.0's default) is logged once per
// server, and the batches go as multi-row INSERTs instead (insert mode): still one committed
// transaction per batch, still with its outcome reported by awaitBatch(), and strict mode refuses a bad value
// in the INSERT itself. The server is asked before the first batch; a refusal that only shows at a load
// (the client library's own setting) turns the writer to insert mode from then on, and that one batch is
// replayed row by row. Insert mode ignores the rows streamed to it and takes them at writeBatch().
#include "dac/BatchMoveText.h"
#include "dac/BatchMoveWriter.h"
#include "dac/DacError.h"
#include "dac/ServerDiagnostics.h"
#include "support/CSLog.h"

#include <QSet>
#include <QSqlDriver>
#include <QStringEncoder>

#include <errmsg.h>
#include <mysqld_error.h>
#include <mysql.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace dac {

namespace {

// MySQL 8.0's ER_CLIENT_LOCAL_FILES_DISABLED, which MariaDB's headers do not name.
constexpr unsigned kMySqlLocalFilesDisabled = 3948;
#ifndef CR_LOAD_DATA_LOCAL_INFILE_REJECTED
#define CR_LOAD_DATA_LOCAL_INFILE_REJECTED 2068
#endif

MYSQL* mysqlHandle(const QSqlDatabase& db) {
    return driverHandle<MYSQL*>(db, {"MYSQL*", "st_mysql*"});
}

// One batch's text on its way from the move's thread, which reads and encodes the rows, to the load's
// thread. Its pieces are kept until the batch is settled: a batch the server gave up for another
// transaction is read again from its start.
struct FeedBatch {
    quint64 id = 0;
    std::vector<QByteArray> pieces;
    size_t rowsSent = 0;  // rows encoded, and the batch's rows, both known once the batch is closed
    size_t rows = 0;
    bool closed = false;
    bool cancelled = false;
    // Its statement has ended (the server refused it before reading its end) while the move still fills
    // it: it stays until the move closes or cancels it, its further pieces are dropped.
    bool ended = false;
};

// What became of one batch on the load's thread.
struct LoadResult {
    bool committed = false;
    bool cancelled = false;
    QString statement;  // the statement that failed, with the server's error number and message
    unsigned error = 0;
    QString message;
    my_ulonglong inserted = 0;
    size_t rows = 0;
    unsigned warnings = 0;
    QStringList resent;  // why the batch was sent again, once for each time
};

// The thread that loads the batches on the connection's handle, one LOAD DATA each, and commits each that
// loaded completely without a warning with COMMIT AND CHAIN, which opens the next batch's transaction in
// the same round trip. Right after a commit it starts the next batch, if the move has opened one, whose
// first rows are usually encoded already: the server goes from one batch to the next without waiting for
// the move's thread. After a batch that failed it starts nothing until the move has replayed it.
//
// Between hold() and the next batch the handle is the move thread's; while the load's thread runs a
// batch, nothing else touches the handle.
//
// A FeedBatch follows the batch move's batch (BatchMove.cpp) from Open to InFlight and its outcome:
//   open       open() at startBatch(): the batch is Open, pieces join it as the move encodes its rows;
//              the load's thread may run it already, reading the pieces as they come
//   closed     close() at writeBatch(): its rows are counted, its end is known; the batch is InFlight
//   ended      its statement ended (refused) before close(): further pieces are dropped, and close() or
//              cancel() takes it away
//   cancelled  cancel() at cancelBatch(), or hold() while it runs unclosed: the running statement fails
// The load's thread runs the oldest batch not ended, unless the move holds the handle (hold() until the
// next open() or close()) or a batch failed (stopped until the next close(), after the move replayed
// it); each run leaves one result, which await() at awaitBatch() takes in order.
class Loader {
public:
    Loader(MYSQL* handle, QByteArray sql) : m_handle(handle), m_sql(std::move(sql)) {
        m_thread = std::thread([this] { loop(); });
    }
    ~Loader() {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    // The move's side. A new batch, which the load's thread may start at once.
    void open() {
        {
            std::lock_guard lock(m_mutex);
            FeedBatch b;
            b.id = ++m_lastId;
            m_batches.push_back(std::move(b));
            m_held = false;
        }
        m_changed.notify_all();
    }
    // Hands `piece` to the open batch; it comes back empty, with the storage of an earlier piece.
    void push(QByteArray& piece) {
        {
            std::lock_guard lock(m_mutex);
            FeedBatch& b = m_batches.back();
            if (b.ended) {
                piece.truncate(0);
                return;
            }
            b.pieces.push_back(std::move(piece));
            piece = takeSpare();
        }
        m_changed.notify_all();
    }
    // The open batch is complete; a batch that failed before it is settled, so this one may go.
    void close(size_t rowsSent, size_t rows) {
        {
            std::lock_guard lock(m_mutex);
            FeedBatch& b = m_batches.back();
            b.rowsSent = rowsSent;
            b.rows = rows;
            b.closed = true;
            if (b.ended) {
                for (auto& [id, result] : m_results)
                    if (id == b.id) result.rows = rows;
                recycle(b);
                m_batches.pop_back();
            }
            m_stopped = m_held = false;
        }
        m_changed.notify_all();
    }
    // The outcome of the oldest closed batch.
    LoadResult await() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_results.empty(); });
        LoadResult r = std::move(m_results.front().second);
        m_results.pop_front();
        return r;
    }
    // Drops the open batch; one that runs ends with an error (the move rolls its rows back).
    void cancel() {
        std::unique_lock lock(m_mutex);
        if (m_batches.empty() || m_batches.back().closed) return;
        const quint64 id = m_batches.back().id;
        m_batches.back().cancelled = m_batches.back().closed = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_running != id; });
        if (!m_results.empty() && m_results.back().first == id) m_results.pop_back();
        if (!m_batches.empty() && m_batches.back().id == id) {
            recycle(m_batches.back());
            m_batches.pop_back();
        }
    }
    // Waits until the load's thread is idle, and keeps it so until the next batch is opened or closed.
    // A batch still open cannot end while its rows wait for this thread, so it is cancelled.
    void hold() {
        std::unique_lock lock(m_mutex);
        m_held = true;
        for (FeedBatch& b : m_batches)
            if (b.id == m_running && !b.closed) b.cancelled = b.closed = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_running == 0; });
    }

    // The client library's side, on the load's thread: only the statement this thread runs gets a file.
    bool begin() {
        if (std::this_thread::get_id() != m_thread.get_id()) return false;
        std::lock_guard lock(m_mutex);
        m_piece = 0;
        m_pos = 0;
        return m_running != 0;
    }
    int read(char* buffer, unsigned int length) {
        std::unique_lock lock(m_mutex);
        for (;;) {
            const FeedBatch& b = m_batches.front();
            if (b.cancelled) return -1;
            if (m_piece < b.pieces.size()) {
                const QByteArray& piece = b.pieces[m_piece];
                if (m_pos == piece.size()) {
                    ++m_piece;
                    m_pos = 0;
                    continue;
                }
                const qsizetype n = std::min<qsizetype>(length, piece.size() - m_pos);
                std::memcpy(buffer, piece.constData() + m_pos, size_t(n));
                m_pos += n;
                return int(n);
            }
            if (b.closed) return 0;
            m_changed.wait(lock);
        }
    }
    bool cancelled() const {
        std::lock_guard lock(m_mutex);
        return !m_batches.empty() && m_batches.front().cancelled;
    }

private:
    void loop() {
        mysql_thread_init();
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_quit || runnable(); });
            if (!runnable()) break;
            m_running = m_batches.front().id;
            lock.unlock();
            LoadResult r = runBatch();
            lock.lock();
            m_results.emplace_back(m_running, std::move(r));
            if (!m_results.back().second.committed) m_stopped = true;
            m_running = 0;
            FeedBatch& ran = m_batches.front();
            if (ran.closed) {
                recycle(ran);
                m_batches.pop_front();
            } else {
                // The move's thread still fills it; close() or cancel() takes it away.
                ran.ended = true;
            }
            m_changed.notify_all();
        }
        lock.unlock();
        mysql_thread_end();
    }

    bool runnable() const { return !m_held && !m_stopped && !m_batches.empty() && !m_batches.front().ended; }

    LoadResult runBatch() {
        LoadResult r;
        for (int attempt = 0;; ++attempt) {
            if (attempt > 0 && !(statement(r, "ROLLBACK") && statement(r, "START TRANSACTION"))) return r;
            if (load(r) && statement(r, "COMMIT AND CHAIN")) {
                r.committed = true;
                return r;
            }
            if (!isMySqlConflict(r.error) || attempt == kConflictRetries || r.cancelled) return r;
            r.resent << r.message;
        }
    }

    // The batch's LOAD DATA; true when it inserted every row without a warning.
    bool load(LoadResult& r) {
        r.statement.clear();
        r.error = 0;
        r.inserted = 0;
        r.warnings = 0;
        if (mysql_real_query(m_handle, m_sql.constData(), static_cast<unsigned long>(m_sql.size())) != 0) {
            r.statement = QStringLiteral("LOAD DATA");
            r.error = mysql_errno(m_handle);
            r.message = QString::fromUtf8(mysql_error(m_handle));
            r.cancelled = cancelled();
            return false;
        }
        r.inserted = mysql_affected_rows(m_handle);
        r.warnings = mysql_warning_count(m_handle);
        std::lock_guard lock(m_mutex);
        const FeedBatch& b = m_batches.front();
        r.rows = b.rows;
        return r.warnings == 0 && r.inserted == my_ulonglong(b.rows) && b.rowsSent == b.rows;
    }

    bool statement(LoadResult& r, const char* sql) {
        if (mysql_real_query(m_handle, sql, static_cast<unsigned long>(std::strlen(sql))) == 0) return true;
        r.statement = QLatin1String(sql);
        r.error = mysql_errno(m_handle);
        r.message = QString::fromUtf8(mysql_error(m_handle));
        return false;
    }

    void recycle(FeedBatch& b) {
        for (QByteArray& piece : b.pieces)
            if (piece.capacity() > 0) m_spare.push_back(std::move(piece));
        b.pieces.clear();
    }
    QByteArray takeSpare() {
        if (m_spare.empty()) return QByteArray();
        QByteArray b = std::move(m_spare.back());
        m_spare.pop_back();
        b.truncate(0);
        return b;
    }

    MYSQL* m_handle;
    QByteArray m_sql;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    // The batch the load's thread runs, or runs next, first; the open one last.
    std::deque<FeedBatch> m_batches;
    std::vector<QByteArray> m_spare;
    quint64 m_lastId = 0;
    quint64 m_running = 0;  // the batch whose statement runs, 0 for none
    size_t m_piece = 0;     // where the running statement reads
    qsizetype m_pos = 0;
    std::deque<std::pair<quint64, LoadResult>> m_results;  // of the batches run, until awaited
    bool m_stopped = false;  // a batch failed: nothing more runs until the next is closed
    bool m_held = false;     // the move's thread uses the handle
    bool m_quit = false;
};

// The server's or the client's refusal of LOAD DATA LOCAL.
bool isLocalLoadRefused(unsigned error) {
    return error == ER_NOT_ALLOWED_COMMAND || error == ER_LOAD_INFILE_CAPABILITY_DISABLED ||
           error == kMySqlLocalFilesDisabled || error == CR_LOAD_DATA_LOCAL_INFILE_REJECTED;
}

// Whether the server allows LOAD DATA LOCAL, as far as it says (@@local_infile).
bool serverAllowsLocalLoad(MYSQL* handle) {
    static constexpr char kAsk[] = "SELECT @@GLOBAL.local_infile";
    if (mysql_real_query(handle, kAsk, sizeof kAsk - 1) != 0) return true;  // not known: the load will tell
    MYSQL_RES* result = mysql_store_result(handle);
    if (!result) return true;
    const MYSQL_ROW row = mysql_fetch_row(result);
    const bool allowed = !row || !row[0] || std::strcmp(row[0], "0") != 0;
    mysql_free_result(result);
    return allowed;
}

// The log hears of it once per server, not once per table (the pre-flight tells the user).
void tellLocalLoadRefused(const QSqlDatabase& db, const QString& table) {
    static std::mutex mutex;
    static QSet<QString> told;
    const QString server = QStringLiteral("%1:%2 %3").arg(db.hostName()).arg(db.port()).arg(db.connectOptions());
    {
        std::lock_guard lock(mutex);
        if (told.contains(server)) return;
        told.insert(server);
    }
    CSSendWarning(QStringLiteral("Batch move into %1: the server does not allow LOAD DATA LOCAL "
                                 "(local_infile=OFF): rows go as multi-row INSERTs")
                      .arg(table));
}

int feedInit(void** state, const char*, void* userdata) {
    auto* loader = static_cast<Loader*>(userdata);
    *state = loader;
    return loader && loader->begin() ? 0 : 1;
}

int feedRead(void* state, char* buffer, unsigned int length) {
    auto* loader = static_cast<Loader*>(state);
    return loader ? loader->read(buffer, length) : -1;
}

void feedEnd(void*) {}

int feedError(void* state, char* message, unsigned int length) {
    auto* loader = static_cast<Loader*>(state);
    const bool cancelled = loader && loader->cancelled();
    std::snprintf(message, length, "%s",
                  cancelled ? "the batch was cancelled" : "this connection sends no local files");
    return CR_UNKNOWN_ERROR;
}

// The values beyond numbers and texts, alike in LOAD DATA's text and in an INSERT's literals: booleans as
// 1 and 0, bytes as `form` writes them, any other value as the text valueToText() gives.
template <typename Form>
void appendMySqlOther(QByteArray& out, const QVariant& value, FieldType type, Form& form) {
    switch (value.typeId()) {
        case QMetaType::Bool:
            out.append(value.toBool() ? '1' : '0');
            break;
        case QMetaType::QByteArray:
            form.bytes(out, *static_cast<const QByteArray*>(value.constData()));
            break;
        default:
            form.text(out, valueToText(value, type));
    }
}

// LOAD DATA's text: bytes as bare hex, which the statement unpacks (UNHEX), so no byte of theirs is read
// as text.
class MySqlLoadText : public TabSeparatedText {
public:
    void bytes(QByteArray& out, const QByteArray& value) const { out.append(value.toHex()); }
    void other(QByteArray& out, const QVariant& value, FieldType type) {
        appendMySqlOther(out, value, type, *this);
    }
};

// An INSERT's literals: texts quoted and escaped by the client library (which knows the session's
// NO_BACKSLASH_ESCAPES), bytes as hex literals.
class MySqlLiterals {
public:
    explicit MySqlLiterals(MYSQL* handle) : m_handle(handle) {}
    void null(QByteArray& out) const { out.append("NULL"); }
    void text(QByteArray& out, QStringView value) const { appendQuoted(out, value.toUtf8()); }
    void bytes(QByteArray& out, const QByteArray& value) const {
        out.append("X'").append(value.toHex()).append('\'');
    }
    void other(QByteArray& out, const QVariant& value, FieldType type) {
        appendMySqlOther(out, value, type, *this);
    }

private:
    void appendQuoted(QByteArray& out, const QByteArray& utf8) const {
        const qsizetype at = out.size();
        out.resize(at + 2 * utf8.size() + 3);
        char* to = out.data() + at;
        *to++ = '\'';
        const unsigned long n =
            mysql_real_escape_string(m_handle, to, utf8.constData(), static_cast<unsigned long>(utf8.size()));
        to[n] = '\'';
        out.resize(at + 2 + qsizetype(n));
    }

    MYSQL* m_handle;
};

class MySqlLoadWriter : public BatchMoveWriter,
                        public StreamingWriter,
                        public TransactionOwner,
                        public InFlightWriter {
public:
    MySqlLoadWriter(QSqlDatabase db, MYSQL* handle, const QString& table, const QStringList& columns,
                    const QList<FieldType>& types)
        : BatchMoveWriter(db, RdbmsKind::MySQL, table, columns, types),
          m_handle(handle),
          m_fallback(makeMultiRowWriter(db, RdbmsKind::MySQL, table, columns, types)),
          m_insertPrefix(QStringLiteral("INSERT INTO %1 (%2) VALUES ")
                             .arg(table, columns.join(QStringLiteral(", ")))
                             .toUtf8()),
          m_literals(handle) {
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
        // MariaDB tells a client that takes progress reports when each load ends its bulk insert, a packet
        // and a wake-up more per batch; the session's setting is put back when the move ends. (MySQL has
        // no such setting, and sends no such reports.)
        if (mysql_real_query(m_handle, kProgressOff, sizeof kProgressOff - 1) == 0) m_progressOff = true;
        if (!serverAllowsLocalLoad(m_handle)) toInsertMode();
        m_loader = std::make_unique<Loader>(m_handle, sql.toUtf8());
        mysql_set_local_infile_handler(m_handle, feedInit, feedRead, feedEnd, feedError, m_loader.get());
    }
    ~MySqlLoadWriter() override {
        cancelBatch();
        m_loader.reset();
        if (!m_db.isOpen()) return;
        // The feed goes with this writer; later requests find none and are refused.
        mysql_set_local_infile_handler(m_handle, feedInit, feedRead, feedEnd, feedError, nullptr);
        if (m_progressOff) mysql_real_query(m_handle, kProgressBack, sizeof kProgressBack - 1);
    }

    Capabilities capabilities() override {
        return {.streaming = this, .transaction = this, .inFlight = this};
    }

    // A batch in flight is committed with COMMIT AND CHAIN, which opens the next batch's transaction; if it
    // fails, the batch move rolls back and begins anew.
    void beginTransaction() override {
        if (m_sent || m_inTransaction) return;
        control("START TRANSACTION");
        m_inTransaction = true;
    }
    // The batches commit on the load's thread; this commits a replayed batch.
    void commitTransaction() override {
        control("COMMIT AND CHAIN");
        m_inTransaction = true;
    }
    void rollbackTransaction() override {
        m_inTransaction = false;
        control("ROLLBACK");
    }
    void finishMove() override {
        if (!m_inTransaction) return;
        m_inTransaction = false;
        try {
            control("COMMIT");
        } catch (const EDacError& e) {
            BatchWriteFailure f;
            f.message = e.message();
            f.rowError = false;
            throw f;
        }
    }

    // Insert mode takes the rows at writeBatch(), as they are.
    void startBatch() override {
        if (m_inserts) return;
        m_piece.truncate(0);
        m_rowsSent = 0;
        m_loader->open();
        m_started = true;
    }
    void addRow(const Row& row) override {
        if (m_inserts) return;
        appendTabSeparatedRow(m_piece, row, m_types, m_loadText);
        ++m_rowsSent;
        if (m_piece.size() >= kPieceSize) m_loader->push(m_piece);
    }
    void cancelBatch() override {
        if (!m_started) return;
        m_started = false;
        m_loader->cancel();
    }

    void writeBatch(const std::vector<Row>& rows) override {
        if (m_inserts) {
            insertBatch(rows);
            return;
        }
        m_started = false;
        if (!m_piece.isEmpty()) m_loader->push(m_piece);
        m_loader->close(m_rowsSent, rows.size());
        m_sent = true;
    }

    void awaitBatch() override {
        if (!m_sent) return;
        m_sent = false;
        if (m_inserts) {
            m_inTransaction = true;
            if (m_insertFailure) {
                const BatchWriteFailure f = *m_insertFailure;
                m_insertFailure.reset();
                throw f;
            }
            return;
        }
        const LoadResult r = m_loader->await();
        for (const QString& why : r.resent)
            CSSendWarning(
                QStringLiteral("Batch move into %1: a batch sent again after: %2").arg(m_table, why));
        // Committed, the batch left the next one's transaction open; else its own, for the rollback.
        m_inTransaction = true;
        if (r.committed) return;
        BatchWriteFailure f;
        if (r.statement.startsWith(QLatin1String("LOAD")) && isLocalLoadRefused(r.error)) {
            // Nothing of the batch was loaded: it is replayed row by row, and the next go as INSERTs.
            toInsertMode();
            f.message = r.message;
            throw f;
        }
        if (!r.statement.isEmpty()) {
            f.message = withServerDiagnostics(m_db, m_kind, r.error, r.message);
            if (!r.statement.startsWith(QLatin1String("LOAD")))
                f.message = QStringLiteral("%1 failed: %2").arg(r.statement, f.message);
            if (!r.resent.isEmpty())
                f.message += QStringLiteral(" (the batch was sent %1 times)").arg(r.resent.size() + 1);
            f.conflict = isMySqlConflict(r.error);
            f.rowError = connectionAlive();
            throw f;
        }
        // The rows are replayed one by one, where strict mode names what the load only warned about.
        f.message = QStringLiteral("the load inserted %1 of %2 rows with %3 warnings")
                        .arg(qulonglong(r.inserted))
                        .arg(qulonglong(r.rows))
                        .arg(r.warnings);
        throw f;
    }

    void writeOne(const Row& row) override {
        m_loader->hold();
        m_fallback->writeOne(row);
    }

    bool connectionAlive() const override {
        if (!m_db.isOpen()) return false;
        m_loader->hold();
        return mysql_ping(m_handle) == 0;
    }

private:
    void toInsertMode() {
        m_inserts = true;
        tellLocalLoadRefused(m_db, m_table);
    }

    // Insert mode's batch, sent and committed at once; awaitBatch() reports its outcome. The rows go as
    // INSERT statements of literals escaped by the client library (which knows the session's
    // NO_BACKSLASH_ESCAPES), each up to kInsertStatementBytes: no statement to prepare and no value bound
    // one by one. A refused statement fails the batch, which the move then replays row by row to name it.
    void insertBatch(const std::vector<Row>& rows) {
        cancelBatch();  // rows a load took before the switch
        m_loader->hold();
        m_sent = true;
        try {
            size_t next = 0;
            while (next < rows.size()) {
                m_statement = m_insertPrefix;
                for (bool first = true; next < rows.size() && (first || m_statement.size() < kInsertStatementBytes);
                     first = false)
                    appendTuple(rows[next++], first);
                if (mysql_real_query(m_handle, m_statement.constData(), static_cast<unsigned long>(m_statement.size())) != 0) {
                    BatchWriteFailure f;
                    f.message = withServerDiagnostics(m_db, m_kind, mysql_errno(m_handle),
                                                      QString::fromUtf8(mysql_error(m_handle)));
                    f.conflict = isMySqlConflict(mysql_errno(m_handle));
                    f.rowError = mysql_ping(m_handle) == 0;
                    throw f;
                }
            }
            control("COMMIT AND CHAIN");
        } catch (const BatchWriteFailure& f) {
            m_insertFailure = f;
        } catch (const EDacError& e) {
            BatchWriteFailure f;
            f.message = e.message();
            f.rowError = false;
            m_insertFailure = f;
        }
    }

    static constexpr char kProgressOff[] =
        "SET @vx_progress_report_time = @@SESSION.progress_report_time, SESSION progress_report_time = 0";
    static constexpr char kProgressBack[] = "SET SESSION progress_report_time = @vx_progress_report_time";

    // A statement of the batches' transactions; throws EDacError.
    void control(const char* sql) {
        m_loader->hold();
        if (mysql_real_query(m_handle, sql, static_cast<unsigned long>(std::strlen(sql))) == 0) return;
        throw EDacError(QStringLiteral("%1 failed: %2")
                            .arg(QLatin1String(sql),
                                 withServerDiagnostics(m_db, m_kind, mysql_errno(m_handle),
                                                       QString::fromUtf8(mysql_error(m_handle)))));
    }

    static bool isBytes(FieldType type) {
        return type == FieldType::ftBytes || type == FieldType::ftVarBytes || type == FieldType::ftBlob;
    }

    void appendTuple(const Row& row, bool first) {
        m_statement.append(first ? "(" : ",(");
        appendRowValues(m_statement, row, m_types, ',', m_literals);
        m_statement.append(')');
    }

    MYSQL* m_handle;
    bool m_progressOff = false;
    bool m_inTransaction = false;  // a transaction is open that no batch in flight uses
    bool m_sent = false;           // a batch was closed whose outcome is still to be awaited
    // Pieces of about the client library's packet size: the server starts on a batch before its end.
    static constexpr qsizetype kPieceSize = 8192;
    std::unique_ptr<Loader> m_loader;
    QByteArray m_piece;  // the text of the rows not yet handed over
    size_t m_rowsSent = 0;
    bool m_started = false;  // startBatch() opened the batch writeBatch() will close
    std::unique_ptr<BatchMoveWriter> m_fallback;
    bool m_inserts = false;  // insert mode: the server or client refuses LOAD DATA LOCAL
    // Well below the servers' smallest default max_allowed_packet (4 MiB on MySQL 5.7).
    static constexpr qsizetype kInsertStatementBytes = 1 << 20;
    QByteArray m_insertPrefix;  // "INSERT INTO t (a, b) VALUES "
    QByteArray m_statement;     // insert mode's statement being built
    std::optional<BatchWriteFailure> m_insertFailure;  // of the batch insert mode sent, until awaited
    MySqlLoadText m_loadText;
    MySqlLiterals m_literals;
};

}  // namespace

std::unique_ptr<BatchMoveWriter> makeMySqlLoadWriter(QSqlDatabase db, const QString& table,
                                                     const QStringList& columns, const QList<FieldType>& types) {
    MYSQL* handle = mysqlHandle(db);
    if (!handle) {
        tellNoDriverHandle(table, "MySQL", "client", "as multi-row INSERTs");
        return makeMultiRowWriter(db, RdbmsKind::MySQL, table, columns, types);
    }
    return std::make_unique<MySqlLoadWriter>(db, handle, table, columns, types);
}

}  // namespace dac
