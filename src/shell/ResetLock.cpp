#include "shell/ResetLock.h"

#include "catalog/SampleDataConfig.h"
#include "dac/Connection.h"
#include "dac/DacError.h"
#include "support/CSLog.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Who holds a lock: this process, or the one a lock names.
struct THolder {
    qint64 pid = 0;
    QString host;
};

THolder thisProcess() { return {QCoreApplication::applicationPid(), QSysInfo::machineHostName()}; }

QString refusal(TDatabaseServerType serverType, TvxSampleDatabaseContentType project, const THolder& holder) {
    QString who = holder.pid > 0 ? QStringLiteral("process %1").arg(holder.pid) : QStringLiteral("process unknown");
    if (!holder.host.isEmpty() && holder.host != thisProcess().host) who += QStringLiteral(" on ") + holder.host;
    return QStringLiteral("another reset of %1 into %2 is running (%3)")
        .arg(SampleContentTypeName(project).mid(4), ServerTypeShortName(serverType), who);
}

// "<pid> <host>", as the file and the PostgreSQL session carry it.
QString holderText(const THolder& holder) { return QStringLiteral("%1 %2").arg(holder.pid).arg(holder.host); }

THolder parseHolder(const QString& text) {
    const QStringList parts = text.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    THolder holder;
    if (!parts.isEmpty()) holder.pid = parts.first().toLongLong();
    if (parts.size() > 1) holder.host = parts.at(1);
    return holder;
}

// ---------------------------------------------------------------------------------------------------
// A flock on a file of its own.

class TFileLock : public TResetLock {
public:
    explicit TFileLock(int fd) : m_fd(fd) {}
    ~TFileLock() override { ::close(m_fd); }  // the kernel releases the flock with the descriptor

private:
    int m_fd;
};

QString readHolder(int fd) {
    char buffer[512];
    const ssize_t n = pread(fd, buffer, sizeof buffer - 1, 0);
    return n > 0 ? QString::fromLocal8Bit(buffer, int(n)) : QString();
}

QString takeFileLock(const QString& path, TDatabaseServerType serverType, TvxSampleDatabaseContentType project,
                     std::unique_ptr<TResetLock>& lock) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return QStringLiteral("The reset lock %1 cannot be opened: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        QString text;
        // The holder writes its name right after taking the lock.
        for (int attempt = 0; attempt < 20 && (text = readHolder(fd)).trimmed().isEmpty(); ++attempt)
            QThread::msleep(25);
        ::close(fd);
        if (error != EWOULDBLOCK)
            return QStringLiteral("The reset lock %1 cannot be taken: %2").arg(path, QString::fromLocal8Bit(strerror(error)));
        return refusal(serverType, project, parseHolder(text));
    }
    const QByteArray me = (holderText(thisProcess()) + QLatin1Char('\n')).toLocal8Bit();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, me.constData(), size_t(me.size()), 0) != me.size())
        CSSendWarning(QStringLiteral("The reset lock %1 does not name its holder").arg(path));
    lock = std::make_unique<TFileLock>(fd);
    CSSend(QStringLiteral("ResetLock"), path);
    return QString();
}

// ---------------------------------------------------------------------------------------------------
// Server locks: the target's database as its definition names it, reached through the same definition.

QString definitionName(TDatabaseServerType serverType, TvxSampleDatabaseContentType project) {
    // The lock comes before any step that would load them.
    Load_FDConnectionDefs();
    return Shared_INI_SectionName(serverType, SharedMainTableType_inDB(project), IsMultiTableDB(project));
}

QString targetDatabase(const QString& definition) {
    dac::Connection probe;
    probe.setConnectionDefName(definition);
    return probe.effectiveParams().value(QStringLiteral("Database"));
}

// A connection of the lock's own to the server of `definition`, on `database` (empty: none).
QString openServerConnection(dac::Connection& connection, const QString& definition, dac::RdbmsKind kind,
                             const QString& database) {
    connection.setConnectionDefName(definition);
    connection.setRdbmsKind(kind);
    connection.params().setValue(QStringLiteral("Database"), database);
    try {
        connection.open();
        return QString();
    } catch (const std::exception& e) {
        return QStringLiteral("The reset lock cannot be taken: ") + QString::fromUtf8(e.what());
    }
}

QString queryError(const QSqlQuery& query) {
    return QStringLiteral("The reset lock cannot be taken: ") + query.lastError().text().trimmed();
}

// The advisory lock's sessions; the server releases a session's advisory locks when it ends.
class TPgAdvisoryLock : public TResetLock {
public:
    void keep(std::unique_ptr<dac::Connection> session) { m_sessions.push_back(std::move(session)); }
    bool isEmpty() const { return m_sessions.empty(); }

private:
    std::vector<std::unique_ptr<dac::Connection>> m_sessions;
};

qint64 advisoryKey(const QString& database) {
    const QByteArray digest = QCryptographicHash::hash(
        (QStringLiteral("VxcResetSampleData reset of ") + database).toUtf8(), QCryptographicHash::Sha256);
    qint64 key = 0;
    for (int i = 0; i < 8; ++i) key = (key << 8) | quint8(digest[i]);
    return key;
}

// Takes `key` in the session's database: empty when taken, else the refusal naming the holder or the error.
QString takeAdvisoryKey(dac::Connection& session, qint64 key, TDatabaseServerType serverType,
                        TvxSampleDatabaseContentType project) {
    QSqlQuery query(session.database());
    query.prepare(QStringLiteral("SELECT set_config('application_name', ?, false), pg_try_advisory_lock(?)"));
    query.addBindValue(QStringLiteral("VxcResetSampleData ") + holderText(thisProcess()));
    query.addBindValue(key);
    if (!query.exec() || !query.next()) return queryError(query);
    if (query.value(1).toBool()) return QString();
    // A bigint key is kept as two 32-bit halves with objsubid 1.
    query.prepare(QStringLiteral(
        "SELECT a.application_name, a.pid FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
        "WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 1 AND l.database = "
        "(SELECT oid FROM pg_database WHERE datname = current_database()) "
        "AND l.classid::bigint = ? AND l.objid::bigint = ?"));
    query.addBindValue((key >> 32) & 0xffffffffLL);
    query.addBindValue(key & 0xffffffffLL);
    THolder holder;
    if (query.exec() && query.next()) {
        const QString name = query.value(0).toString();
        if (name.startsWith(QLatin1String("VxcResetSampleData ")))
            holder = parseHolder(name.mid(QStringLiteral("VxcResetSampleData ").size()));
    }
    return refusal(serverType, project, holder);
}

// Advisory locks belong to one database. The key is taken in the target database when it takes the login
// (a role kept by pg_hba.conf to its own databases reaches no other) and in the maintenance database when
// that does (the target may still have to be created), so two resets of one database meet in one of them.
// Only two resets that reach disjoint ones (one not let into the target, which the other is creating; the
// other not into "postgres") would miss each other.
QString takePgLock(TDatabaseServerType serverType, TvxSampleDatabaseContentType project,
                   std::unique_ptr<TResetLock>& lock) {
    const QString definition = definitionName(serverType, project);
    const QString database = targetDatabase(definition);
    const qint64 key = advisoryKey(database);
    auto held = std::make_unique<TPgAdvisoryLock>();
    QString targetError;
    QStringList places{database};
    if (database != QLatin1String("postgres")) places << QStringLiteral("postgres");
    for (const QString& place : places) {
        auto session = std::make_unique<dac::Connection>();
        const QString error = openServerConnection(*session, definition, dac::RdbmsKind::PostgreSQL, place);
        if (!error.isEmpty()) {
            if (place == database) targetError = error;
            continue;
        }
        const QString refused = takeAdvisoryKey(*session, key, serverType, project);
        if (!refused.isEmpty()) return refused;
        CSSend(QStringLiteral("ResetLock"),
               QStringLiteral("PostgreSQL advisory lock %1 for %2 in %3").arg(key).arg(database, place));
        held->keep(std::move(session));
    }
    if (held->isEmpty()) return targetError;
    lock = std::move(held);
    return QString();
}

// ---------------------------------------------------------------------------------------------------
// MySQL/MariaDB: a replicated lock row, renewed by a thread of its own.

constexpr auto kRenewEvery = 10s;
constexpr int kStaleAfterSeconds = 60;

constexpr int kConflictAttempts = 6;

// A Galera node gives up a local statement whose InnoDB locks meet a write set of another node (error 1213),
// and not only on the same key: the gap locks of an insert meet another node's insert of a neighbouring
// target. Nothing of it was written, so it is sent again a few times.
bool execRetryingConflicts(QSqlQuery& query) {
    for (int attempt = 1;; ++attempt) {
        if (query.exec()) return true;
        if (query.lastError().nativeErrorCode() != QLatin1String("1213") || attempt >= kConflictAttempts)
            return false;
        QThread::msleep(50 * attempt);
    }
}

bool processGone(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH; }

class TMySqlRowLock : public TResetLock {
public:
    TMySqlRowLock(QString definition, QString target, TDatabaseServerType serverType,
                  TvxSampleDatabaseContentType project)
        : m_definition(std::move(definition)), m_target(std::move(target)), m_serverType(serverType),
          m_project(project) {}

    ~TMySqlRowLock() override {
        {
            std::lock_guard guard(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

    // Empty when the row is this process's; the thread then renews it until the lock goes.
    QString start() {
        std::promise<QString> taken;
        std::future<QString> result = taken.get_future();
        m_thread = std::thread([this, promise = std::move(taken)]() mutable { run(promise); });
        return result.get();
    }

private:
    // Qt's connections live on the thread that opened them: this one opens, renews and deletes.
    void run(std::promise<QString>& taken) {
        dac::Connection connection;
        QString error = openServerConnection(connection, m_definition, dac::RdbmsKind::MySQL, QString());
        if (error.isEmpty()) {
            // A holder's row committed through another node of a cluster is read only once this node has
            // applied it. Servers without Galera have no such setting, and need none.
            QSqlQuery(connection.database()).exec(QStringLiteral("SET SESSION wsrep_sync_wait = 1"));
            error = takeRow(connection);
        }
        const bool held = error.isEmpty();
        taken.set_value(error);
        if (!held) return;
        std::unique_lock guard(m_mutex);
        while (!m_wake.wait_for(guard, kRenewEvery, [this] { return m_stop; })) {
            guard.unlock();
            renew(connection);
            guard.lock();
        }
        guard.unlock();
        QSqlQuery release(connection.database());
        release.prepare(QStringLiteral("DELETE FROM vxc_reset_lock.reset_lock WHERE target = ? AND pid = ? AND host = ?"));
        bindMe(release);
        if (!execRetryingConflicts(release))
            CSSendWarning(QStringLiteral("The reset lock row could not be deleted (it goes stale in %1 s): %2")
                              .arg(kStaleAfterSeconds)
                              .arg(release.lastError().text()));
    }

    void bindMe(QSqlQuery& query) const {
        const THolder me = thisProcess();
        query.addBindValue(m_target);
        query.addBindValue(me.pid);
        query.addBindValue(me.host);
    }

    QString takeRow(dac::Connection& connection) {
        QSqlQuery query(connection.database());
        // Asked first: a Galera node with wsrep_mode BINLOG_ROW_FORMAT_ONLY refuses CREATE DATABASE even
        // where IF NOT EXISTS makes it change nothing.
        if (!query.exec(QStringLiteral("SELECT 1 FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = "
                                       "'vxc_reset_lock'")))
            return queryError(query);
        if (!query.next() && !query.exec(QStringLiteral("CREATE DATABASE IF NOT EXISTS vxc_reset_lock")))
            return lockTableError(connection, query);
        // InnoDB: the only engine a Galera cluster replicates.
        if (!query.exec(
                QStringLiteral("CREATE TABLE IF NOT EXISTS vxc_reset_lock.reset_lock (target VARCHAR(190) "
                               "NOT NULL PRIMARY KEY, pid BIGINT NOT NULL, host VARCHAR(255) NOT NULL, "
                               "renewed DATETIME(6) NOT NULL) ENGINE=InnoDB")))
            return lockTableError(connection, query);

        query.prepare(QStringLiteral("DELETE FROM vxc_reset_lock.reset_lock WHERE target = ? AND renewed < "
                                     "NOW(6) - INTERVAL %1 SECOND")
                          .arg(kStaleAfterSeconds));
        query.addBindValue(m_target);
        if (!execRetryingConflicts(query)) return queryError(query);
        const THolder before = currentHolder(connection);
        if (before.host == thisProcess().host && processGone(before.pid)) {
            query.prepare(QStringLiteral("DELETE FROM vxc_reset_lock.reset_lock WHERE target = ? AND pid = ? AND host = ?"));
            query.addBindValue(m_target);
            query.addBindValue(before.pid);
            query.addBindValue(before.host);
            if (!execRetryingConflicts(query)) return queryError(query);
        }

        query.prepare(QStringLiteral("INSERT INTO vxc_reset_lock.reset_lock (target, pid, host, renewed) VALUES "
                                     "(?, ?, ?, NOW(6))"));
        bindMe(query);
        if (execRetryingConflicts(query)) {
            CSSend(QStringLiteral("ResetLock"), QStringLiteral("vxc_reset_lock.reset_lock row %1").arg(m_target));
            return QString();
        }
        // 1062: the key is taken. A conflict that outlasted the attempts refuses only where the target's
        // row is there, else it is a failure to take the lock like any other.
        const QString code = query.lastError().nativeErrorCode();
        const THolder holder = currentHolder(connection);
        if (code == QLatin1String("1062") || (code == QLatin1String("1213") && holder.pid > 0))
            return refusal(m_serverType, m_project, holder);
        return queryError(query);
    }

    // An account without rights on the lock's database is told the one grant that lets it reset.
    static QString lockTableError(dac::Connection& connection, const QSqlQuery& failed) {
        const QString code = failed.lastError().nativeErrorCode();
        if (code != QLatin1String("1044") && code != QLatin1String("1142") && code != QLatin1String("1227"))
            return queryError(failed);
        QSqlQuery query(connection.database());
        const QString account =
            query.exec(QStringLiteral("SELECT CURRENT_USER()")) && query.next() ? query.value(0).toString()
                                                                                 : QStringLiteral("user@host");
        const int at = account.lastIndexOf(QLatin1Char('@'));
        const QString grantee = at < 0 ? account
                                       : QStringLiteral("'%1'@'%2'").arg(account.left(at), account.mid(at + 1));
        return QStringLiteral("The reset lock cannot be taken: on a Galera cluster it is a row in the database "
                              "vxc_reset_lock, which this account may not create or use (%1); an administrator "
                              "can allow it with: GRANT ALL PRIVILEGES ON vxc_reset_lock.* TO %2")
            .arg(failed.lastError().text().trimmed(), grantee);
    }

    THolder currentHolder(dac::Connection& connection) const {
        QSqlQuery query(connection.database());
        query.prepare(QStringLiteral("SELECT pid, host FROM vxc_reset_lock.reset_lock WHERE target = ?"));
        query.addBindValue(m_target);
        THolder holder;
        if (query.exec() && query.next()) holder = {query.value(0).toLongLong(), query.value(1).toString()};
        return holder;
    }

    void renew(dac::Connection& connection) {
        QSqlQuery query(connection.database());
        query.prepare(QStringLiteral("UPDATE vxc_reset_lock.reset_lock SET renewed = NOW(6) WHERE target = ? AND "
                                     "pid = ? AND host = ?"));
        bindMe(query);
        if (!query.exec()) {
            CSSendWarning(QStringLiteral("The reset lock row could not be renewed: ") + query.lastError().text());
        } else if (query.numRowsAffected() == 0) {
            CSSendWarning(QStringLiteral("The reset lock row of %1 is gone: another reset may start").arg(m_target));
        }
    }

    QString m_definition;
    QString m_target;
    TDatabaseServerType m_serverType;
    TvxSampleDatabaseContentType m_project;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
};

// A single server: a session lock (GET_LOCK) named after the target database, held by a connection of its
// own; the server releases it with the session, however the process ends. It needs no privilege.
class TMySqlSessionLock : public TResetLock {
public:
    TMySqlSessionLock() : m_connection(std::make_unique<dac::Connection>()) {}
    ~TMySqlSessionLock() override { m_connection->close(); }
    dac::Connection& connection() { return *m_connection; }

private:
    std::unique_ptr<dac::Connection> m_connection;
};

// At most 64 characters, as the servers allow; a long database name goes by its digest.
QString sessionLockName(const QString& database) {
    const QString name = QStringLiteral("VxcResetSampleData/") + database;
    if (name.size() <= 64) return name;
    return QStringLiteral("VxcResetSampleData/") +
           QString::fromLatin1(QCryptographicHash::hash(database.toUtf8(), QCryptographicHash::Sha256).toHex().left(40));
}

// Whether the server is a node of a Galera cluster, where GET_LOCK is node-local (and newer servers refuse
// it): only a replicated row keeps two resets through two nodes apart.
bool isGaleraNode(dac::Connection& connection) {
    QSqlQuery query(connection.database());
    return query.exec(QStringLiteral("SELECT @@GLOBAL.wsrep_on")) && query.next() && query.value(0).toInt() == 1;
}

// Who holds the session lock `name`, as far as the account may see: the session, and its client where
// the account sees it in the process list (its own sessions, or all with the PROCESS privilege).
QString sessionLockHolder(dac::Connection& connection, const QString& name) {
    QSqlQuery query(connection.database());
    query.prepare(QStringLiteral("SELECT IS_USED_LOCK(?)"));
    query.addBindValue(name);
    if (!query.exec() || !query.next() || query.value(0).isNull()) return QStringLiteral("process unknown");
    const qint64 session = query.value(0).toLongLong();
    query.prepare(QStringLiteral("SELECT HOST FROM information_schema.PROCESSLIST WHERE ID = ?"));
    query.addBindValue(session);
    if (query.exec() && query.next())
        return QStringLiteral("server session %1 from %2").arg(session).arg(query.value(0).toString());
    return QStringLiteral("server session %1").arg(session);
}

QString takeMySqlSessionLock(std::unique_ptr<TMySqlSessionLock> held, const QString& database,
                             TDatabaseServerType serverType, TvxSampleDatabaseContentType project,
                             std::unique_ptr<TResetLock>& lock) {
    const QString name = sessionLockName(database);
    QSqlQuery query(held->connection().database());
    query.prepare(QStringLiteral("SELECT GET_LOCK(?, 0)"));
    query.addBindValue(name);
    if (!query.exec() || !query.next()) return queryError(query);
    if (query.value(0).toInt() != 1) {
        return QStringLiteral("another reset of %1 into %2 is running (%3)")
            .arg(SampleContentTypeName(project).mid(4), ServerTypeShortName(serverType),
                 sessionLockHolder(held->connection(), name));
    }
    query.finish();
    lock = std::move(held);
    CSSend(QStringLiteral("ResetLock"), QStringLiteral("MySQL session lock %1").arg(name));
    return QString();
}

QString takeMySqlLock(TDatabaseServerType serverType, TvxSampleDatabaseContentType project,
                      std::unique_ptr<TResetLock>& lock) {
    const QString definition = definitionName(serverType, project);
    const QString database = targetDatabase(definition);
    auto session = std::make_unique<TMySqlSessionLock>();
    const QString error = openServerConnection(session->connection(), definition, dac::RdbmsKind::MySQL, QString());
    if (!error.isEmpty()) return error;
    if (!isGaleraNode(session->connection()))
        return takeMySqlSessionLock(std::move(session), database, serverType, project, lock);
    session.reset();
    const QString target = ServerTypeShortName(serverType) + QLatin1Char('/') + database;
    auto held = std::make_unique<TMySqlRowLock>(definition, target, serverType, project);
    const QString rowError = held->start();
    if (rowError.isEmpty()) lock = std::move(held);
    return rowError;
}

// A lock file for kinds whose server offers nothing used here: named after the target, in the user's
// runtime folder.
QString localLockPath(TDatabaseServerType serverType, TvxSampleDatabaseContentType project) {
    const QString definition = definitionName(serverType, project);
    dac::Connection probe;
    probe.setConnectionDefName(definition);
    const dac::ConnectionParams params = probe.effectiveParams();
    const QString target = ServerTypeShortName(serverType) + QLatin1Char('/') +
                           params.value(QStringLiteral("Server")) + QLatin1Char('/') +
                           params.value(QStringLiteral("Database"));
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
    const QByteArray digest = QCryptographicHash::hash(target.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QDir(folder).filePath(QStringLiteral("VxcResetSampleData-%1.reset-lock").arg(QString::fromLatin1(digest)));
}

}  // namespace

namespace {

QString takeLock(TDatabaseServerType serverType, TvxSampleDatabaseContentType project,
                 std::unique_ptr<TResetLock>& lock) {
    switch (ServerType_to_RDBMSKind(serverType)) {
        case RdbmsKind::PostgreSQL:
            return takePgLock(serverType, project, lock);
        case RdbmsKind::MySQL:
            return takeMySqlLock(serverType, project, lock);
        case RdbmsKind::Oracle:
        case RdbmsKind::MSSQL:
            return takeFileLock(localLockPath(serverType, project), serverType, project, lock);
        default:
            // File databases, named as erasing names them.
            return takeFileLock(SharedDatabaseName(serverType, SharedMainTableType_inDB(project)) +
                                    QStringLiteral(".reset-lock"),
                                serverType, project, lock);
    }
}

}  // namespace

QString MySqlResetLockDatabase() { return QStringLiteral("vxc_reset_lock"); }

QString AcquireResetLock(TDatabaseServerType serverType, TvxSampleDatabaseContentType project,
                         std::unique_ptr<TResetLock>& lock, bool* refused) {
    CSMethodScope scope(nullptr, QStringLiteral("AcquireResetLock"));
    lock.reset();
    const QString error = takeLock(serverType, project, lock);
    if (refused) *refused = error.startsWith(QLatin1String("another reset of "));
    return error;
}
