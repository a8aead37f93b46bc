/*
 * Opens a database through the Qt driver that fits its kind, runs SQL and transactions on it, and
 * creates Firebird databases whose forced writes can stay off during a reset. open() merges the
 * definition with the object's parameters, picks the driver, has a helper fill the QSqlDatabase
 * and sets the session up; database() then finds that connection by its registered name. While an
 * UnsyncedFirebirdCreates owns the mode, createFirebirdDatabase() notes new databases in a list
 * shared by the process under a mutex. syncCreatedDatabases() must run before that owner is
 * destroyed, which clears the list.
 */
#include "dac/Connection.h"

#include "dac/BatchMoveWriter.h"
#include "dac/DacError.h"
#include "dac/DefinitionManager.h"
#include "dac/MySqlOptionFile.h"
#include "dac/PgConnect.h"
#include "dac/ServerDiagnostics.h"
#include "support/CSLog.h"
#include "support/Interrupt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <ibase.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <utility>

namespace dac {

namespace {

// Each Connection draws the next number for its Qt name, starting with "vxdac-1". Atomic, so two
// threads never draw the same one; Qt would replace a connection registered under an equal name.
std::atomic<int> g_connectionCounter{0};

// Any other text, an empty one included, counts as no.
bool isYes(const QString& value) {
    return value.compare(QLatin1String("Yes"), Qt::CaseInsensitive) == 0 ||
           value.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0 || value == QLatin1String("1");
}

// The driver id "ODBC" wins over the kind, so a server with a driver of its own can also be
// reached through ODBC. An unknown kind gives an empty name, which open() reports.
QString qtDriverFor(RdbmsKind kind, const QString& driverId) {
    if (driverId.compare(QLatin1String("ODBC"), Qt::CaseInsensitive) == 0) return QStringLiteral("QODBC");
    switch (kind) {
        case RdbmsKind::SQLite:
            return QStringLiteral("QSQLITE");
        case RdbmsKind::PostgreSQL:
            return QStringLiteral("QPSQL");
        case RdbmsKind::MySQL:
            return QStringLiteral("QMYSQL");
        case RdbmsKind::Firebird:
        case RdbmsKind::InterBase:
            return QStringLiteral("QIBASE");
        case RdbmsKind::MSSQL:
        case RdbmsKind::Oracle:
        case RdbmsKind::MSAccess:
            return QStringLiteral("QODBC");
        default:
            return QString();
    }
}

// Serves the hint in open(). The last line stands for QODBC, the one other name qtDriverFor() can
// give.
QString debianPackageFor(const QString& qtDriver) {
    if (qtDriver == QLatin1String("QSQLITE")) return QStringLiteral("libqt6sql6-sqlite");
    if (qtDriver == QLatin1String("QPSQL")) return QStringLiteral("libqt6sql6-psql");
    if (qtDriver == QLatin1String("QMYSQL")) return QStringLiteral("libqt6sql6-mysql");
    if (qtDriver == QLatin1String("QIBASE")) return QStringLiteral("libqt6sql6-ibase");
    return QStringLiteral("libqt6sql6-odbc");
}

// For statements that take no bound values. Each quote is doubled: it's becomes 'it''s'.
QString sqlLiteral(const QString& text) {
    QString q = text;
    q.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// The local file part of a Firebird database text ("host:path", "host/port:path" or a bare path).
QString firebirdLocalPath(const QString& database) {
    // Only a leading slash counts as local. "host:/data/a.fdb" gives an empty text, and callers
    // then skip the folder, existence and sync steps, which would act on this machine's disk.
    if (database.startsWith(QLatin1Char('/'))) return database;
    return QString();
}

// What an attach needs: the attachment text and the login. g_unsyncedCreates keeps these so that
// the end of a reset can attach to each database again.
struct UnsyncedCreate {
    QString database;
    QString user;
    QString password;
};

// The client library ends every attachment of the process when SIGINT or SIGTERM arrives. The reset stops
// on those signals itself (support/Interrupt.h) and still needs its attachments then: to roll the open batch
// back and to put forced writes back on. So the library's shutdown on a signal is declined.
int declineShutdownOnSignal(const int reason, const int, void*) { return reason == fb_shutrsn_signal ? 1 : 0; }

void keepAttachmentsThroughSignals() {
    static std::once_flag once;
    // Registered once per process, however many databases follow. A failure only warns and is not
    // tried again, since the lambda has returned normally by then.
    std::call_once(once, [] {
        ISC_STATUS_ARRAY status{};
        // A nonzero answer at the confirmation stage keeps the library running. Shutdowns for
        // other reasons get 0 and go ahead.
        if (fb_shutdown_callback(status, declineShutdownOnSignal, fb_shut_confirmation, nullptr))
            CSSendWarning(QStringLiteral("A signal may end the Firebird attachments before the reset stops: ") +
                          firebirdStatusText(status));
    });
}

// The attachment text ("host[/port]:path" or a path) and the login a definition gives; Firebird's own
// variables stand in for what it leaves out, SYSDBA for a user named nowhere.
UnsyncedCreate firebirdTarget(const ConnectionParams& p) {
    keepAttachmentsThroughSignals();
    QString database = p.database();
    const QString server = p.value(QStringLiteral("Server"));
    const QString port = p.value(QStringLiteral("Port"));
    // Server "db1", port "3051" and path "/data/a.fdb" give "db1/3051:/data/a.fdb". Without a
    // server the port is not used.
    if (!server.isEmpty()) {
        database =
            server + (port.isEmpty() ? QString() : QLatin1Char('/') + port) + QLatin1Char(':') + database;
    }
    QString user = p.value(QStringLiteral("User_Name"));
    if (user.isEmpty()) user = qEnvironmentVariable("ISC_USER");
    QString password = p.value(QStringLiteral("Password"));
    if (password.isEmpty()) password = qEnvironmentVariable("ISC_PASSWORD");
    return {database, user.isEmpty() ? QStringLiteral("SYSDBA") : user, password};
}

// Guards the flag and the list below. It is held through the attaches that switch the settings
// too, so a new database's switch and the final switch back never overlap.
std::mutex g_unsyncedMutex;
// True while one UnsyncedFirebirdCreates owns the mode.
bool g_unsyncedActive = false;
// Databases whose forced writes are off and have to be put back on. One enters only after its
// switch has worked.
QList<UnsyncedCreate> g_unsyncedCreates;

// The page buffers a created database holds in its header while a reset fills it. The embedded engine's
// cache (2048 pages by default) lives in this process beside the memory tables, and the move and the index
// build write each page about once, so a larger cache only adds to the reset's peak memory.
constexpr quint32 kResetPageBuffers = 256;

// Attaches alone to `target` and detaches, setting it up for a reset (`resetting`: forced writes off and
// kResetPageBuffers) or as it is used afterwards (forced writes on, the engine's default cache); the
// client's message on failure. Only while no other attachment is open: switched under another one, that
// one's next transaction fails.
QByteArray attachParameters(const UnsyncedCreate& target) {
    // The parameter block is a version byte followed by items of tag, one length byte and value:
    // the user "SYSDBA" becomes its tag, 6 and the six letters.
    QByteArray dpb(1, char(isc_dpb_version1));
    for (const auto& [item, text] : {std::pair{isc_dpb_user_name, target.user}, {isc_dpb_password, target.password}}) {
        const QByteArray value = text.toUtf8();
        // An empty value is left out altogether and not sent as an empty login.
        if (value.isEmpty()) continue;
        dpb.append(char(item));
        // One byte holds a length up to 255, so both callers turn longer logins away before they
        // come here.
        dpb.append(char(value.size()));
        dpb.append(value);
    }
    return dpb;
}

// One number the engine answers about the attached database, -1 when it does not.
int databaseInfo(isc_db_handle db, char item) {
    char answer[32] = {};
    ISC_STATUS_ARRAY status{};
    // The answer begins with the tag of the item asked for; another first byte means the engine
    // did not supply it. The result is then -1 and not 0, because 0 is a real answer: forced
    // writes off.
    if (isc_database_info(status, &db, 1, &item, short(sizeof answer), answer) || answer[0] != item) return -1;
    // A two-byte length follows the tag, and the value starts at offset 3. Both are little-endian:
    // the value bytes 0 and 1 read as 256.
    const short length = short(isc_vax_integer(answer + 1, 2));
    return int(isc_vax_integer(answer + 3, length));
}

// Both settings travel as attach parameters that the engine stores in the database header, so they
// outlast the detach and hold for later attachments. An empty text means success.
QString attachSettingResetMode(const UnsyncedCreate& target, bool resetting) {
    if (target.user.toUtf8().size() > 255 || target.password.toUtf8().size() > 255)
        return QStringLiteral("user name or password too long");
    QByteArray dpb = attachParameters(target);
    const auto add = [&dpb](int item, const QByteArray& value) {
        dpb.append(char(item));
        dpb.append(char(value.size()));
        dpb.append(value);
    };
    // One byte with the value 0 or 1, not the digit.
    add(isc_dpb_force_write, QByteArray(1, resetting ? 0 : 1));
    // A DPB number is little-endian; 0 in the header means the engine's configured default.
    const quint32 pages = resetting ? kResetPageBuffers : 0;
    QByteArray pagesValue(4, '\0');
    // 256 goes out as the bytes 0, 1, 0, 0.
    for (int i = 0; i < 4; ++i) pagesValue[i] = char((pages >> (8 * i)) & 0xff);
    add(isc_dpb_set_page_buffers, pagesValue);
    const QByteArray path = target.database.toUtf8();
    ISC_STATUS_ARRAY status{};
    isc_db_handle db = 0;
    // The detach runs only when the attach worked; a failure of either leaves its reason in the
    // same status vector.
    if (isc_attach_database(status, 0, path.constData(), &db, short(dpb.size()), dpb.constData()) ||
        isc_detach_database(status, &db)) {
        return maskSecret(firebirdStatusText(status), target.password);
    }
    return QString();
}

}  // namespace

QString firebirdStatusText(const ISC_STATUS* status) {
    QStringList parts;
    char buffer[1024];
    // fb_interpret() moves the pointer past each message it writes and returns 0 at the end, so
    // the walk uses a copy of `status`.
    const ISC_STATUS* vector = status;
    while (fb_interpret(buffer, sizeof buffer, &vector) > 0) parts.append(QString::fromLocal8Bit(buffer));
    return parts.join(QStringLiteral("; "));
}

Connection::Connection(QObject* parent)
    : QObject(parent), m_qtName(QStringLiteral("vxdac-%1").arg(++g_connectionCounter)) {}

Connection::~Connection() {
    close();
    // close() leaves the name registered, so it is taken out here. An object that was never opened
    // has none.
    if (QSqlDatabase::contains(m_qtName)) QSqlDatabase::removeDatabase(m_qtName);
}

void Connection::setConnectionDefName(const QString& name) {
    if (name == m_defName) return;
    // The open connection belongs to the old definition. It is closed, with any open transaction
    // rolled back, and the next open() uses the new name.
    close();
    m_defName = name;
}

// Merged afresh on each call, so a change to m_params shows at once.
ConnectionParams Connection::effectiveParams() const {
    ConnectionParams result;
    if (!m_defName.isEmpty()) result = DefinitionManager::instance().connectionDef(m_defName);
    result.merge(m_params);
    return result;
}

RdbmsKind Connection::rdbmsKind() const {
    // A kind already known wins. Otherwise it comes from the driver id, so it can be asked for
    // before open().
    if (m_kind != RdbmsKind::Unknown) return m_kind;
    return rdbmsKindFromDriverId(effectiveParams().driverId());
}

QString Connection::describe() const {
    return m_defName.isEmpty() ? QStringLiteral("connection") : QStringLiteral("[%1]").arg(m_defName);
}

QString Connection::safeText(const QString& text) const {
    // Masks in two passes, the second with this connection's own password, for texts of a driver
    // or server that go into an error.
    return maskSecret(maskPasswords(text), effectiveParams().value(QStringLiteral("Password")));
}

// The false keeps Qt from opening the connection by itself, which would bypass the checks and the
// session setup of open(). No handle is kept in the object, because Qt wants none in use when a
// name is removed.
QSqlDatabase Connection::database() const { return QSqlDatabase::database(m_qtName, false); }

void Connection::open() {
    // Calling it again costs nothing, so methods such as execSQL() and startTransaction() simply
    // begin with open().
    if (m_connected) return;
    if (!m_defName.isEmpty() && !DefinitionManager::instance().hasConnectionDef(m_defName)) {
        throw EDacError(QStringLiteral("Connection definition [%1] not found in \"%2\"")
                            .arg(m_defName, DefinitionManager::instance().connectionDefFileName()));
    }
    const ConnectionParams p = effectiveParams();
    const QString driverId = p.driverId();
    if (driverId.isEmpty()) {
        throw EDacError(QStringLiteral("%1 has no DriverID").arg(describe()));
    }
    const RdbmsKind kind = rdbmsKind();
    const QString qtDriver = qtDriverFor(kind, driverId);
    if (qtDriver.isEmpty()) {
        throw EDacError(QStringLiteral("%1: no driver for DriverID=%2 (%3)")
                            .arg(describe(), driverId, rdbmsKindName(kind)));
    }
    if (!QSqlDatabase::isDriverAvailable(qtDriver)) {
        throw EDacError(QStringLiteral("%1: the Qt SQL driver %2 is not installed (Debian package %3)")
                            .arg(describe(), qtDriver, debianPackageFor(qtDriver)));
    }
    // The name of an earlier open is still registered after close(), and the driver may be another
    // one now.
    if (QSqlDatabase::contains(m_qtName)) QSqlDatabase::removeDatabase(m_qtName);
    QSqlDatabase db = QSqlDatabase::addDatabase(qtDriver, m_qtName);

    if (qtDriver == QLatin1String("QSQLITE")) {
        openSqlite(p, db);
    } else if (qtDriver == QLatin1String("QIBASE")) {
        openFirebird(p, db, kind == RdbmsKind::InterBase);
    } else if (qtDriver == QLatin1String("QODBC")) {
        openOdbc(p, db);
    } else if (qtDriver == QLatin1String("QPSQL")) {
        // What the definition leaves out stays unset, so that libpq takes it from where PostgreSQL users
        // keep it: the PGSERVICE entry, PGHOST/PGPORT/PGUSER/PGPASSWORD, ~/.pgpass, the default socket.
        for (const auto& [keyword, value] : pgConnectKeywords(p, p.database())) {
            if (keyword == QLatin1String("host")) db.setHostName(value);
            if (keyword == QLatin1String("port")) db.setPort(value.toInt());
            if (keyword == QLatin1String("user")) db.setUserName(value);
            if (keyword == QLatin1String("password")) db.setPassword(value);
            if (keyword == QLatin1String("dbname")) db.setDatabaseName(value);
        }
        // In seconds, the same limit openMySql() sets.
        db.setConnectOptions(QStringLiteral("connect_timeout=15"));
    } else {
        openMySql(p, db);
    }
    if (!db.open()) {
        QString message = safeText(db.lastError().text());
        if (qtDriver == QLatin1String("QPSQL"))
            message += QStringLiteral(" (tried %1)").arg(pgResolveEndpoint(p, p.database()).text());
        // The local handle is given up before the throw. m_connected stays false, and the name
        // stays registered until the next open() or the destructor removes it.
        db = QSqlDatabase();
        throw EDacError(QStringLiteral("%1: %2").arg(describe(), message));
    }
    m_connected = true;
    m_inTransaction = false;
    afterOpen(kind);
}

void Connection::openSqlite(const ConnectionParams& p, QSqlDatabase& db) {
    const QString path = p.database();
    if (path.isEmpty()) throw EDacError(QStringLiteral("%1: Database is blank").arg(describe()));
    // SQLite creates a missing file when it opens it, so a mistyped path would pass as an empty
    // database. It is refused here unless CreateDatabase allows it.
    if (path != QLatin1String(":memory:") && !QFileInfo::exists(path)) {
        if (!isYes(p.value(QStringLiteral("CreateDatabase")))) {
            throw EDacError(QStringLiteral("%1: cannot find the database file \"%2\"").arg(describe(), path));
        }
        // Only the folder is made here; SQLite makes the file itself but no folders.
        if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
            throw EDacError(QStringLiteral("%1: cannot create the folder of \"%2\"").arg(describe(), path));
        }
    }
    db.setDatabaseName(path);
}

void Connection::openMySql(const ConnectionParams& p, QSqlDatabase& db) {
    // The [client] group of ~/.my.cnf fills in what the definition leaves out, as it would for the
    // server's own clients.
    const QString optionFile = mySqlUserOptionFile();
    const MySqlClientOptions client = readMySqlClientOptions(optionFile);
    if (client.found && !client.password.isEmpty()) warnIfReadableByOthers(optionFile);
    const MySqlEndpoint endpoint =
        resolveMySqlEndpoint(p.value(QStringLiteral("Server")), p.value(QStringLiteral("Port")),
                             p.value(QStringLiteral("User_Name")), p.value(QStringLiteral("Password")), client);
    db.setHostName(endpoint.host);
    // An empty port converts to 0, which the MySQL client library takes as its default port.
    db.setPort(endpoint.port.toInt());
    // A user or password still empty after the option file stays unset and is left to the client
    // library.
    if (!endpoint.user.isEmpty()) db.setUserName(endpoint.user);
    if (!endpoint.password.isEmpty()) db.setPassword(endpoint.password);
    db.setDatabaseName(p.database());
    QString options = QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=15");
    // The driver splits its options at ";": a socket path holding one cannot be passed, and the client
    // library's default socket is taken instead.
    if (endpoint.usesSocket() && !endpoint.socket.contains(QLatin1Char(';')))
        options += QStringLiteral(";UNIX_SOCKET=") + endpoint.socket;
    db.setConnectOptions(options);
}

void Connection::openFirebird(const ConnectionParams& p, QSqlDatabase& db, bool interbase) {
    if (p.database().isEmpty()) throw EDacError(QStringLiteral("%1: Database is blank").arg(describe()));
    const auto [database, user, password] = firebirdTarget(p);
    QString charset = p.value(QStringLiteral("CharacterSet"), QStringLiteral("UTF8"));
    // The name goes unquoted into the connect options and into CREATE DATABASE, so only a plain
    // word may pass.
    if (!isPlainWord(charset)) throw EDacError(QStringLiteral("%1: invalid CharacterSet").arg(describe()));
    if (isYes(p.value(QStringLiteral("CreateDatabase")))) {
        // Has to come before open() attaches, because the driver attaches only to a database that
        // exists. A failure throws and ends the opening.
        createFirebirdDatabase(database, user, password, charset);
    }
    db.setDatabaseName(database);
    db.setUserName(user);
    db.setPassword(password);
    // The session uses the same character set that a database created above gets as its default.
    db.setConnectOptions(QStringLiteral("ISC_DPB_LC_CTYPE=") + charset);
    Q_UNUSED(interbase);
}

void Connection::openOdbc(const ConnectionParams& p, QSqlDatabase& db) {
    const QString odbcDriver = p.value(QStringLiteral("ODBCDriver"));
    const QString dataSource = p.value(QStringLiteral("DataSource"));
    const RdbmsKind kind = rdbmsKind();
    if (odbcDriver.isEmpty() && dataSource.isEmpty()) {
        QString example;
        switch (kind) {
            case RdbmsKind::MSSQL:
                example = QStringLiteral("\"ODBC Driver 18 for SQL Server\" or \"FreeTDS\"");
                break;
            case RdbmsKind::Oracle:
                example = QStringLiteral("the Oracle Instant Client ODBC driver");
                break;
            case RdbmsKind::MSAccess:
                example = QStringLiteral("an ODBC driver for .mdb files (for example MDBTools)");
                break;
            default:
                example = QStringLiteral("an installed ODBC driver");
                break;
        }
        throw EDacError(QStringLiteral("%1: no ODBC driver configured for %2: set ODBCDriver (%3) or "
                                       "DataSource in the connection definition")
                            .arg(describe(), rdbmsKindName(kind), example));
    }
    QStringList parts;
    auto add = [&parts](const QString& key, const QString& value) {
        // Empty values leave no entry at all, so the ODBC driver or the data source can supply
        // them.
        if (value.isEmpty()) return;
        QString v = value;
        // Inside braces a semicolon does not end the entry, and a closing brace is doubled: the
        // value a;b}c goes out as {a;b}}c}.
        v.replace(QLatin1Char('}'), QStringLiteral("}}"));
        parts.append(key + QStringLiteral("={") + v + QLatin1Char('}'));
    };
    // A data source wins when both it and a driver are given.
    if (!dataSource.isEmpty()) {
        add(QStringLiteral("DSN"), dataSource);
    } else {
        add(QStringLiteral("DRIVER"), odbcDriver);
    }
    const QString port = p.value(QStringLiteral("Port"));
    if (kind == RdbmsKind::MSAccess) {
        // Access names its database file in DBQ and has no server to name.
        add(QStringLiteral("DBQ"), p.database());
    } else {
        QString server = p.value(QStringLiteral("Server"));
        // The port follows a comma, as SQL Server writes it: "db1" and "1433" give
        // SERVER={db1,1433}.
        if (!port.isEmpty()) server += QLatin1Char(',') + port;
        add(QStringLiteral("SERVER"), server);
        add(QStringLiteral("DATABASE"), p.database());
    }
    add(QStringLiteral("UID"), p.value(QStringLiteral("User_Name")));
    add(QStringLiteral("PWD"), p.value(QStringLiteral("Password")));
    QString text = parts.join(QLatin1Char(';'));
    const QString advanced = p.value(QStringLiteral("ODBCAdvanced"));
    // Appended without braces or escapes, so it must already have the form of connection string
    // entries, such as Encrypt=yes.
    if (!advanced.isEmpty()) text += QLatin1Char(';') + advanced;
    // The Qt ODBC driver accepts a connection string in place of a database name. The login is
    // already part of it, so no user name or password is set apart.
    db.setDatabaseName(text);
}

void Connection::afterOpen(RdbmsKind kind) {
    // Sessions that behave the same wherever the tool runs: strict MySQL (too long a value fails instead
    // of being cut) and standard string literals on PostgreSQL.
    QSqlQuery q(database());
    if (kind == RdbmsKind::MySQL) {
        // Keeps the modes the session has and adds the strict one. NULLIF turns an empty mode into
        // NULL, which CONCAT_WS skips, so the list does not begin with a comma.
        q.exec(
            QStringLiteral("SET SESSION sql_mode = CONCAT_WS(',', NULLIF(@@SESSION.sql_mode, ''), "
                           "'STRICT_ALL_TABLES')"));
    } else if (kind == RdbmsKind::PostgreSQL) {
        // A backslash in a plain '...' literal is then an ordinary character.
        q.exec(QStringLiteral("SET standard_conforming_strings = on"));
    }
}

void Connection::close() {
    if (!m_connected) return;
    {
        QSqlDatabase db = database();
        // Open work is rolled back and never committed. The result is not looked at, since the
        // connection closes either way.
        if (m_inTransaction) db.rollback();
        db.close();
    }
    // The Qt connection stays registered until the next open or the destructor, so queries that still
    // hold a result of it never see a dangling driver.
    m_connected = false;
    m_inTransaction = false;
}

QStringList Connection::catalogNames() {
    open();
    const RdbmsKind kind = rdbmsKind();
    QString sql;
    switch (kind) {
        case RdbmsKind::PostgreSQL:
            sql = QStringLiteral("SELECT datname FROM pg_database WHERE NOT datistemplate ORDER BY datname");
            break;
        case RdbmsKind::MySQL:
            sql = QStringLiteral("SHOW DATABASES");
            break;
        case RdbmsKind::MSSQL:
            sql = QStringLiteral("SELECT name FROM sys.databases ORDER BY name");
            break;
        case RdbmsKind::SQLite:
            sql = QStringLiteral("PRAGMA database_list");
            break;
        case RdbmsKind::Oracle:
            return {};
        default:
            // Kinds without a list query, Firebird among them, answer with the one database their
            // parameters name.
            return {effectiveParams().database()};
    }
    QSqlQuery q(database());
    q.setForwardOnly(true);
    if (!q.exec(sql)) {
        throw EDacError(
            QStringLiteral("%1: cannot list databases: %2").arg(describe(), safeText(q.lastError().text())));
    }
    QStringList names;
    const int column = kind == RdbmsKind::SQLite ? 1 : 0;
    while (q.next()) names.append(q.value(column).toString());
    return names;
}

QStringList Connection::tableNames() {
    open();
    // Views follow the tables in one list, so tableExists() is true for a view as well.
    return database().tables(QSql::Tables) + database().tables(QSql::Views);
}

bool Connection::tableExists(const QString& name) {
    // Only the listed entries lose their schema part, so `name` must be given without one; a table
    // of that name in any listed schema counts. The whole list is read again on each call.
    const RdbmsKind kind = rdbmsKind();
    for (const QString& listed : tableNames()) {
        // Schema-qualified entries ("public.city") compare by their last part.
        const QString bare = listed.section(QLatin1Char('.'), -1);
        if (sameIdentifier(kind, bare, name)) return true;
    }
    return false;
}

void Connection::startTransaction() {
    open();
    // A call inside an open transaction joins it. Nothing counts the nesting, so the first
    // commit() or rollback() ends it for every caller.
    if (m_inTransaction) return;
    if (!database().transaction()) {
        throw EDacError(QStringLiteral("%1: cannot start a transaction: %2")
                            .arg(describe(), safeText(database().lastError().text())));
    }
    m_inTransaction = true;
}

void Connection::commit() {
    // Without an open transaction this does nothing and is no error; rollback() does the same.
    if (!m_connected || !m_inTransaction) return;
    // Cleared before the attempt, so the transaction counts as ended whether the commit works or
    // throws, and a rollback() after a failed commit returns at once.
    m_inTransaction = false;
    if (!database().commit()) {
        const QSqlError error = database().lastError();
        throw EDacError(QStringLiteral("%1: commit failed: %2")
                            .arg(describe(), safeText(withServerDiagnostics(database(), rdbmsKind(), error,
                                                                            error.text()))));
    }
}

void Connection::rollback() {
    if (!m_connected || !m_inTransaction) return;
    // As in commit(), the flag falls first, so close() does not repeat a rollback that failed.
    m_inTransaction = false;
    if (!database().rollback()) {
        throw EDacError(QStringLiteral("%1: rollback failed: %2")
                            .arg(describe(), safeText(database().lastError().text())));
    }
}

int Connection::execSQL(const QString& sql) {
    open();
    QSqlQuery q(database());
    if (!q.exec(sql)) {
        const QString reason =
            withServerDiagnostics(database(), rdbmsKind(), q.lastError(), q.lastError().text());
        // The diagnostics are already part of `reason`, so the masking covers what they add too.
        throw EDacError(QStringLiteral("%1: %2\nSQL: %3").arg(describe(), safeText(reason), sql));
    }
    // Statements that change the schema report no row count (some drivers warn when asked).
    static const QRegularExpression ddl(QStringLiteral(R"(^\s*(CREATE|DROP|ALTER|GRANT|SET)\b)"),
                                        QRegularExpression::CaseInsensitiveOption);
    // Looks at the first word only, in any letter case and after any white space: "create table t"
    // gives -1, while an INSERT goes on to the count.
    if (ddl.match(sql).hasMatch()) return -1;
    // The driver's count may be -1 as well, when it cannot tell.
    return q.numRowsAffected();
}

namespace {

// What cuts a running statement of `db` short from another thread; empty where the server has nothing.
std::function<void()> statementCanceller(const QSqlDatabase& db, RdbmsKind kind) {
    // The type inside this QVariant depends on the driver, so each branch checks the type's name
    // or size before it reads the handle; a wrong cast would take other data for a pointer.
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid()) return {};
    const char* type = handle.typeName();
    if (kind == RdbmsKind::SQLite && qstrcmp(type, "sqlite3*") == 0) {
        sqlite3* sqlite = *static_cast<sqlite3* const*>(handle.constData());
        // SQLite allows this call from another thread, but only while the connection is open, so
        // the returned function must not outlive it.
        return [sqlite] { sqlite3_interrupt(sqlite); };
    }
    if (kind == RdbmsKind::PostgreSQL && (qstrcmp(type, "PGconn*") == 0 || qstrcmp(type, "pg_conn*") == 0)) {
        // The cancel object holds its own copy of what PQcancel() needs, so the PGconn busy with
        // the statement is not touched. std::function has to be copyable, hence the shared_ptr,
        // which frees the object with the last copy.
        std::shared_ptr<PGcancel> cancel(PQgetCancel(*static_cast<PGconn* const*>(handle.constData())),
                                         PQfreeCancel);
        if (!cancel) return {};
        return [cancel] {
            char error[256];
            PQcancel(cancel.get(), error, int(sizeof error));
        };
    }
    // A Firebird handle is a plain integer, so its size is compared and not a type name.
    if ((kind == RdbmsKind::Firebird || kind == RdbmsKind::InterBase) &&
        handle.metaType().sizeOf() == int(sizeof(isc_db_handle))) {
        const isc_db_handle attachment = *static_cast<const isc_db_handle*>(handle.constData());
        return [attachment] {
            ISC_STATUS_ARRAY status{};
            // The call takes the handle's address, and the captured one is const, so each call
            // works on a copy.
            isc_db_handle db = attachment;
            fb_cancel_operation(status, &db, fb_cancel_raise);
        };
    }
    if (kind == RdbmsKind::MySQL) {
        // The server stops a session's statement only when another session asks it to.
        QSqlQuery id(db);
        // Asked now, because the connection is busy once the long statement runs. Without the
        // number there is nothing to stop, and the result is empty.
        if (!id.exec(QStringLiteral("SELECT CONNECTION_ID()")) || !id.next()) return {};
        const qulonglong session = id.value(0).toULongLong();
        // The login is copied out as plain values, because a Qt connection belongs to the thread
        // that made it and this function runs on another.
        return [driver = db.driverName(), host = db.hostName(), port = db.port(), user = db.userName(),
                password = db.password(), options = db.connectOptions(), session] {
            const QString name = QStringLiteral("vxdac-kill-%1").arg(session);
            {
                QSqlDatabase killer = QSqlDatabase::addDatabase(driver, name);
                killer.setHostName(host);
                killer.setPort(port);
                killer.setUserName(user);
                killer.setPassword(password);
                killer.setConnectOptions(options);
                // KILL QUERY ends the running statement and leaves its session open. If the second
                // connection cannot be opened, the statement just runs on.
                if (killer.open()) QSqlQuery(killer).exec(QStringLiteral("KILL QUERY %1").arg(session));
            }
            // Stands outside the block because the name may be removed only once no handle uses
            // it.
            QSqlDatabase::removeDatabase(name);
        };
    }
    return {};
}

}  // namespace

int Connection::execLongSQL(const QString& sql) {
    open();
    // Made before the statement starts, since for MySQL it runs a query on this same connection.
    // It needs the open connection from the line above for the native handle.
    const std::function<void()> cancel = statementCanceller(database(), rdbmsKind());
    if (!cancel) return execSQL(sql);
    // Covers just this one statement: it is destroyed on return and on a throw alike, and before
    // `cancel`, which was declared first.
    const TInterruptCanceller watch(cancel);
    return execSQL(sql);
}

void Connection::execScript(const QStringList& statements) {
    // Runs the statements in order and stops at the first that throws. No transaction is started
    // here, so what ran before a failure is the caller's to undo.
    for (const QString& statement : statements) {
        if (!statement.trimmed().isEmpty()) execSQL(statement);
    }
}

Connection& Transaction::require() const {
    // Every method below goes through here, so a Transaction without a connection throws and no
    // null pointer is followed.
    if (!m_connection) throw EDacError(QStringLiteral("Transaction has no connection"));
    return *m_connection;
}

void Transaction::StartTransaction() { require().startTransaction(); }
void Transaction::Commit() { require().commit(); }
void Transaction::CommitRetaining() { require().commitRetaining(); }
void Transaction::Rollback() { require().rollback(); }

void createFirebirdDatabase(const QString& database, const QString& user, const QString& password,
                            const QString& characterSet) {
    keepAttachmentsThroughSignals();
    const QString localPath = firebirdLocalPath(database);
    // The folder is made only for a path on this machine; for a remote database it has to exist on
    // the server.
    if (!localPath.isEmpty() && !QDir().mkpath(QFileInfo(localPath).absolutePath())) {
        throw EDacError(QStringLiteral("cannot create the folder of \"%1\"").arg(localPath));
    }
    const QString charset = characterSet.isEmpty() ? QStringLiteral("UTF8") : characterSet;
    if (!isPlainWord(charset)) throw EDacError(QStringLiteral("invalid CharacterSet"));
    // There is no database yet to prepare a statement on, so the texts go in as quoted literals.
    QString sql = QStringLiteral("CREATE DATABASE ") + sqlLiteral(database);
    if (!user.isEmpty()) sql += QStringLiteral(" USER ") + sqlLiteral(user);
    if (!password.isEmpty()) sql += QStringLiteral(" PASSWORD ") + sqlLiteral(password);
    sql += QStringLiteral(" PAGE_SIZE 8192 DEFAULT CHARACTER SET ") + charset;

    ISC_STATUS_ARRAY status{};
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;
    const QByteArray statement = sql.toUtf8();
    // Both handles are 0 because CREATE DATABASE needs no attachment; on success it fills `db`
    // with one to the new database.
    if (isc_dsql_execute_immediate(status, &db, &tr, 0, statement.constData(), SQL_DIALECT_V6, nullptr)) {
        throw EDacError(maskSecret(firebirdStatusText(status), password));
    }
    // The creator's own attachment has to be gone before attachSettingResetMode() below, which
    // must be alone on the database.
    isc_detach_database(status, &db);

    // Taken only now, so creating the database does not hold the lock; from here on neither the
    // mode nor the list can change.
    const std::lock_guard lock(g_unsyncedMutex);
    if (!g_unsyncedActive) return;
    const UnsyncedCreate created{database, user, password};
    const QString error = attachSettingResetMode(created, true);
    if (error.isEmpty()) {
        g_unsyncedCreates.append(created);
    } else {
        // The database works as it is; its commits just keep waiting for the disk.
        CSSendWarning(QStringLiteral("Forced writes of %1 stay on and its cache at the default: %2")
                          .arg(database, error));
    }
}

UnsyncedFirebirdCreates::UnsyncedFirebirdCreates() {
    const std::lock_guard lock(g_unsyncedMutex);
    // An object made while another owns the mode does not claim it, and its syncCreatedDatabases()
    // and destructor then do nothing.
    if (g_unsyncedActive) return;
    g_unsyncedActive = m_owner = true;
}

UnsyncedFirebirdCreates::~UnsyncedFirebirdCreates() {
    if (!m_owner) return;
    const std::lock_guard lock(g_unsyncedMutex);
    // Later creations keep forced writes on. Entries still listed are forgotten and not switched
    // back; restoreStoppedFirebirdReset() can recognise such a database afterwards by its header.
    g_unsyncedActive = false;
    g_unsyncedCreates.clear();
}

// Finds a database that a reset left in its fast mode and puts the settings back. The text is
// empty when there was nothing to do or the database could not be looked at, else it tells what
// was restored or why that failed.
QString restoreStoppedFirebirdReset(const QString& connectionDefName) {
    const DefinitionManager& definitions = DefinitionManager::instance();
    if (!definitions.hasConnectionDef(connectionDefName)) return QString();
    const UnsyncedCreate target = firebirdTarget(definitions.connectionDef(connectionDefName));
    const QString& database = target.database;
    const QString& password = target.password;
    if (database.isEmpty()) return QString();
    // Such a login does not fit the parameter block, so the database is passed over without a
    // message.
    if (target.user.toUtf8().size() > 255 || target.password.toUtf8().size() > 255) return QString();
    const QString local = firebirdLocalPath(database);
    if (!local.isEmpty() && !QFileInfo::exists(local)) return QString();
    // Carries only the login, so this first attach changes nothing in the header.
    const QByteArray dpb = attachParameters(target);
    const QByteArray path = database.toUtf8();
    ISC_STATUS_ARRAY status{};
    isc_db_handle db = 0;
    if (isc_attach_database(status, 0, path.constData(), &db, short(dpb.size()), dpb.constData())) {
        CSSendNote(QStringLiteral("Forced writes of %1 not looked at: %2")
                       .arg(database, maskSecret(firebirdStatusText(status), password)));
        return QString();
    }
    // Both signs must hold, because forced writes alone may be off by someone's own choice. A
    // question the engine does not answer gives -1, which matches neither.
    const bool marked = databaseInfo(db, isc_info_forced_writes) == 0 &&
                        databaseInfo(db, isc_info_set_page_buffers) == int(kResetPageBuffers);
    // Detached before the switch, which must be the only attachment.
    isc_detach_database(status, &db);
    if (!marked) return QString();
    const QString error = attachSettingResetMode(target, false);
    if (!error.isEmpty())
        return QStringLiteral("The database %1 still has forced writes off from a reset that did not end, "
                              "and they could not be turned back on: %2")
            .arg(database, error);
    return QStringLiteral("The database %1 had forced writes off and %2 page buffers from a reset that did "
                          "not end; both are back at the server's defaults")
        .arg(database)
        .arg(kResetPageBuffers);
}

QString UnsyncedFirebirdCreates::syncCreatedDatabases() {
    if (!m_owner) return QString();
    const std::lock_guard lock(g_unsyncedMutex);
    QString failure;
    // The list is emptied before the work starts, so a second call finds nothing, and a database
    // that fails here is not tried again.
    for (const UnsyncedCreate& created : std::exchange(g_unsyncedCreates, {})) {
        // Forced writes go on before the sync: later pages then reach the disk by themselves, and
        // the sync covers those written earlier.
        QString error = attachSettingResetMode(created, false);
        if (!error.isEmpty()) {
            error = QStringLiteral("cannot turn forced writes of the database %1 back on: %2").arg(created.database, error);
        } else if (const QString local = firebirdLocalPath(created.database); !local.isEmpty()) {
            // Reached only when the switch worked and the file is on this machine; a remote
            // database just gets its settings back.
            const QString syncError = syncFileAndFolder(QFile::encodeName(local));
            if (!syncError.isEmpty())
                error = QStringLiteral("cannot sync the database file %1: %2").arg(local, syncError);
        }
        // Only the first failure is reported, but the loop goes on, so one bad database does not
        // keep the others from being synced.
        if (failure.isEmpty()) failure = error;
    }
    return failure;
}

}  // namespace dac
