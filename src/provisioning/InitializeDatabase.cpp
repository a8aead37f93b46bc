/*
 * Prepares the database behind a demo connection, from checking its definition to opening it. A
 * server type and a content type select a section of the shared connection definitions, and that
 * section supplies server, port, user and database for what follows. The pre-flight checks return
 * a text that is empty when nothing stands in the way, and they create no database. The set-up
 * path has a server create its missing database through a maintenance login, while file-based
 * kinds are created by opening the connection with a create option. Definitions must be loaded
 * before a section is looked up. One flag, shared across calls, remembers whether the last listed
 * database was still missing.
 */
#include "provisioning/InitializeDatabase.h"

#include "catalog/SampleDataConfig.h"
#include "dac/Connection.h"
#include "dac/DacError.h"
#include "dac/DefinitionManager.h"
#include "dac/RdbmsKind.h"
#include "dac/IniFile.h"
#include "dac/MySqlOptionFile.h"
#include "dac/PgConnect.h"
#include "support/CSLog.h"
#include "support/Dialogs.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryFile>

namespace {

// Written only by Control_Database_Exists and read through DatabaseNeededFlag. It outlives a call,
// so it describes the database that was last looked up, not the one a caller may be working with
// now.
bool g_databaseNeeded = false;

// Limits each wait on a TCP or Unix socket, in milliseconds. The PostgreSQL checks have their own
// limit, counted in seconds.
constexpr int kServerCheckTimeoutMs = 5000;

const QString kRecommendation =
    QStringLiteral("Recommendation: Manually create the DATABASE, then try again.");

// The database a server connection uses while the target database may not exist yet.
QString maintenanceDatabase(RdbmsKind kind) {
    // MySQL lands in the default branch with an empty name, which suits it because a MySQL login
    // needs no database. PostgreSQL and SQL Server logins get a database that a server normally
    // has from its installation.
    switch (kind) {
        case RdbmsKind::PostgreSQL:
            return QStringLiteral("postgres");
        case RdbmsKind::MSSQL:
            return QStringLiteral("master");
        default:
            return QString();
    }
}

// Decides whether a listed name is the wanted one. "Demo" and "demo" are one database on SQL
// Server, so creating the second would be refused; on PostgreSQL they are two, and the missing one
// must still be created.
bool sameDatabaseName(RdbmsKind kind, const QString& a, const QString& b) {
    // PostgreSQL and MySQL/MariaDB on Linux keep database names exactly; SQL Server ignores case.
    if (kind == RdbmsKind::MSSQL) return a.compare(b, Qt::CaseInsensitive) == 0;
    return a == b;
}

// Builds the statement as text because a database name and a character set cannot be bound as
// parameters. The name is therefore quoted for the server kind, and the character set is used only
// if it passes as a plain word; otherwise the default of that kind takes its place.
QString createDatabaseSql(RdbmsKind kind, const QString& name, const QString& characterSet) {
    const QString quoted = dac::quoteIdentifier(kind, name);
    const QString charset = dac::isPlainWord(characterSet) ? characterSet : QString();
    switch (kind) {
        case RdbmsKind::PostgreSQL:
            // PostgreSQL accepts an encoding that differs from the one of its usual template only
            // when copying template0. Both values go into a single arg call, so a "%2" inside the
            // name is not taken for a placeholder.
            return QStringLiteral("CREATE DATABASE %1 ENCODING '%2' TEMPLATE template0")
                .arg(quoted, charset.isEmpty() ? QStringLiteral("UTF8") : charset);
        case RdbmsKind::MySQL:
            return QStringLiteral("CREATE DATABASE %1 CHARACTER SET %2")
                .arg(quoted, charset.isEmpty() ? QStringLiteral("utf8mb4") : charset);
        default:
            // SQL Server takes this branch, and the character set plays no part in its statement.
            return QStringLiteral("CREATE DATABASE ") + quoted;
    }
}

}  // namespace

// True means the last successful listing lacked the database and it has not been created since.
// False can also mean that the listing failed, so it does not prove that the database exists.
bool DatabaseNeededFlag() { return g_databaseNeeded; }

namespace {

// An empty result means that no default is known here, as for Oracle and the file kinds.
// ServerAddressText then leaves the port out.
QString defaultServerPort(RdbmsKind rdbmsKind) {
    switch (rdbmsKind) {
        case RdbmsKind::PostgreSQL:
            return QStringLiteral("5432");
        case RdbmsKind::MySQL:
            return QStringLiteral("3306");
        case RdbmsKind::MSSQL:
            return QStringLiteral("1433");
        case RdbmsKind::Firebird:
        case RdbmsKind::InterBase:
            return QStringLiteral("3050");
        default:
            return QString();
    }
}

QString hostOrLocal(const QString& server) { return server.isEmpty() ? QStringLiteral("localhost") : server; }

}  // namespace

// Text for messages. PostgreSQL with empty server and port gives "localhost:5432", while Oracle
// with server "db1" and no port gives just "db1".
QString ServerAddressText(RdbmsKind rdbmsKind, const QString& server, const QString& port) {
    const QString p = port.isEmpty() ? defaultServerPort(rdbmsKind) : port;
    return p.isEmpty() ? hostOrLocal(server) : hostOrLocal(server) + QLatin1Char(':') + p;
}

namespace {

// The probe connection is never opened; it serves to get the parameters the definition really
// yields. These are combined with the user's MySQL option file, so that checks and messages name
// the same endpoint the connection will use.
dac::MySqlEndpoint mySqlEndpointOf(const QString& section) {
    dac::Connection probe;
    probe.setConnectionDefName(section);
    const dac::ConnectionParams p = probe.effectiveParams();
    return dac::resolveMySqlEndpoint(p.value(QStringLiteral("Server")), p.value(QStringLiteral("Port")),
                                     p.value(QStringLiteral("User_Name")), p.value(QStringLiteral("Password")),
                                     dac::readMySqlClientOptions(dac::mySqlUserOptionFile()));
}

}  // namespace

// MySQL and PostgreSQL clients can take missing values from their own files or environment, so the
// plain Server and Port keys may not tell where they connect. For these two the resolved endpoint
// is shown; other kinds show what the definition says.
QString DefinitionServerAddressText(RdbmsKind rdbmsKind, const QString& section) {
    if (rdbmsKind == RdbmsKind::MySQL) return mySqlEndpointOf(section).text();
    const dac::ConnectionParams p = dac::DefinitionManager::instance().connectionDef(section);
    if (rdbmsKind == RdbmsKind::PostgreSQL) {
        const dac::PgEndpoint endpoint = dac::pgResolveEndpoint(p, p.database());
        return QStringLiteral("%1 as role \"%2\"").arg(endpoint.address(), endpoint.user);
    }
    return ServerAddressText(rdbmsKind, p.value(QStringLiteral("Server")), p.value(QStringLiteral("Port")));
}

namespace {

// The nearest folder that exists on the way up from `folder`: where a missing folder would be made.
QString nearestExistingFolder(QString folder) {
    // Climbs one level per turn: for /srv/a/b with only /srv present it tries /srv/a/b, then
    // /srv/a, and returns /srv.
    while (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
        const QString parent = QFileInfo(folder).path();
        // The root is its own parent, so without this stop the loop would never end. The result
        // may then still not be a folder, which is why the caller tests it again.
        if (parent == folder) break;
        folder = parent;
    }
    return folder;
}

// Returns an empty text when a file can be made in the folder, or in the nearest existing one
// above it if the folder is still missing. The database file itself is not examined, and a
// relative path counts from the current working directory.
QString checkFileDatabaseFolder(const QString& database) {
    const QString folder = QFileInfo(database).absolutePath();
    const QString existing = nearestExistingFolder(folder);
    if (existing.isEmpty() || !QFileInfo(existing).isDir())
        return QStringLiteral("The database folder cannot be made: %1").arg(folder);
    // Permission bits do not tell the whole story (read-only mounts, ACLs): only a file made there does.
    QTemporaryFile probe(existing + QStringLiteral("/.vxc-write-check-XXXXXX"));
    // Opening creates a file with a unique name. QTemporaryFile deletes it when the probe goes out
    // of scope, so a successful check leaves nothing behind.
    if (!probe.open())
        return QStringLiteral("The database folder is not writable: %1 (%2)").arg(existing, probe.errorString());
    return QString();
}

// Shows only that something accepts TCP connections there, not that a login works. The kind needs
// a default port unless one is given, since an empty port text would turn into port 0. The calling
// thread is blocked while it waits.
QString checkServerPort(RdbmsKind kind, const QString& server, const QString& port) {
    QTcpSocket socket;
    socket.connectToHost(hostOrLocal(server), quint16((port.isEmpty() ? defaultServerPort(kind) : port).toUInt()));
    if (socket.waitForConnected(kServerCheckTimeoutMs)) return QString();
    return QStringLiteral("The %1 server at %2 does not answer: %3")
        .arg(rdbmsKindName(kind), ServerAddressText(kind, server, port),
             socket.errorString());
}

// A MySQL/MariaDB server is reached where the connection will reach it: its Unix socket for "localhost",
// else its TCP port.
QString checkMySqlEndpoint(const dac::MySqlEndpoint& endpoint) {
    // A socket endpoint has no TCP port to try: the server may listen on its socket alone, and a
    // TCP test would then report a running server as down.
    if (!endpoint.usesSocket()) {
        QTcpSocket socket;
        socket.connectToHost(endpoint.host, quint16(endpoint.port.toUInt()));
        if (socket.waitForConnected(kServerCheckTimeoutMs)) return QString();
        return QStringLiteral("The MySQL server at %1 does not answer: %2").arg(endpoint.text(), socket.errorString());
    }
    QLocalSocket socket;
    socket.connectToServer(endpoint.socket);
    if (socket.waitForConnected(kServerCheckTimeoutMs)) return QString();
    return QStringLiteral("The MySQL server at %1 does not answer: %2").arg(endpoint.text(), socket.errorString());
}

// Counted in seconds and given to each PgAttempt. A check that goes on from the target to the
// maintenance database can use up this limit twice.
constexpr int kPgCheckTimeoutSeconds = 5;

QString pgLoginFailure(const dac::PgAttempt& attempt) {
    return QStringLiteral("Cannot connect to PostgreSQL at %1: %2").arg(attempt.tried().text(), attempt.error());
}

// Both placeholders occur twice and are filled everywhere: database demo and role app end in the
// command `createdb -O app demo`, which makes app the owner.
QString pgMissingDatabase(const QString& database, const QString& role) {
    return QStringLiteral("database %1 does not exist and role %2 may not create it: create it with "
                          "`createdb -O %2 %1`")
        .arg(database, role);
}

// libpq's own attempts, where libpq looks (the definition's keys, then its environment and files): the
// target database answers for the login when it exists; otherwise the maintenance database tells whether
// the role may create it.
QString checkPostgreSQLTarget(const QString& section, const QString& database) {
    const dac::ConnectionParams params = dac::DefinitionManager::instance().connectionDef(section);
    const dac::PgAttempt target(params, database, kPgCheckTimeoutSeconds);
    if (target.connected()) return QString();
    // With no server answering, a second attempt on the maintenance database would only add
    // another wait, so the check ends here.
    if (!target.serverAnswers())
        return QStringLiteral("The PostgreSQL server at %1 does not answer (%2): %3")
            .arg(target.tried().address(), target.tried().login(), target.error());
    const dac::PgAttempt maintenance(params, maintenanceDatabase(RdbmsKind::PostgreSQL), kPgCheckTimeoutSeconds);
    // One row answers three questions: does the database exist, may this role create one, and
    // which role did the server accept. The name is bound as $1 and so needs no quoting. A
    // superuser counts as able to create even without the createdb right.
    const QStringList row = maintenance.firstRow(
        "SELECT EXISTS (SELECT 1 FROM pg_database WHERE datname = $1), "
        "(SELECT rolcreatedb OR rolsuper FROM pg_roles WHERE rolname = current_user), current_user",
        {database}, nullptr);
    // Three columns mean that the maintenance login worked and the query gave its row. Anything
    // else leaves existence and rights unknown, and the first attempt's error has to decide below.
    if (row.size() == 3) {
        // The server sends booleans as "t" or "f". If the database exists, the target attempt
        // failed for some other reason, so its own error is the useful one, not that of the
        // maintenance login.
        if (row[0] == QLatin1String("t")) return pgLoginFailure(target);
        if (row[1] == QLatin1String("t")) return QString();  // the reset creates it
        // Uses the role name reported by the server, the one that the suggested command must make
        // the owner.
        return pgMissingDatabase(database, row[2]);
    }
    // A role kept to its own databases reaches no other: only the server's refusal tells a missing one, and
    // such a role could not create it from here either.
    if (target.error().contains(QStringLiteral("database \"%1\" does not exist").arg(database)))
        return pgMissingDatabase(database, target.tried().user);
    // Reached when neither the query nor the wording of the refusal shows a missing database. A
    // wrong password ends here, with the message of the first attempt.
    return pgLoginFailure(target);
}

// Opens and closes a throw-away connection and turns an exception into text; an empty text means
// the login worked. Oracle is not among the kinds given a maintenance database, so it logs in with
// the Database of its own definition.
QString checkServerLogin(RdbmsKind kind, const QString& section, const QString& server, const QString& port,
                         const QString& user) {
    dac::Connection probe;
    probe.setObjectName(QStringLiteral("FDConnectionCheck"));
    probe.setConnectionDefName(section);
    probe.setRdbmsKind(kind);
    // The target database may still have to be created: the server's own database answers for the login.
    if (kind == RdbmsKind::PostgreSQL || kind == RdbmsKind::MySQL || kind == RdbmsKind::MSSQL)
        probe.params().setValue(QStringLiteral("Database"), maintenanceDatabase(kind));
    try {
        probe.open();
        probe.close();
        return QString();
    } catch (const std::exception& e) {
        QString address = ServerAddressText(kind, server, port);
        QString login = user;
        // The login may have used a user, host or socket from the MySQL option file. The endpoint
        // is resolved again so that the message names those and not the possibly empty values of
        // the definition.
        if (kind == RdbmsKind::MySQL) {
            const dac::MySqlEndpoint endpoint = mySqlEndpointOf(section);
            address = endpoint.text();
            login = endpoint.user;
        }
        return QStringLiteral("Cannot connect to %1 at %2 as user \"%3\": %4")
            .arg(rdbmsKindName(kind), address, login, QString::fromUtf8(e.what()));
    }
}

}  // namespace

// Goes from cheap to slow: files present, files readable, section present, Database set, and only
// then disk or network. Each step relies on the one before, and the first failure is returned as
// text. An empty text means that no check objected.
QString CheckDatabaseReachable(TDatabaseServerType serverType, TDatabaseContentType kind, bool asMultiTable) {
    CSMethodScope scope(nullptr, QStringLiteral("CheckDatabaseReachable"));
    const QString defsFile = SharedFDConnectionDefsIni();
    if (!QFileInfo::exists(defsFile))
        return QStringLiteral("The connection definition file is missing: %1 (VxcInitConfig writes it)")
            .arg(defsFile);
    // Read afresh: a file that is not text in its encoding would name another database or password.
    for (const QString& file : {defsFile, SharedFDDriversIni()}) {
        const QString unreadable = dac::IniFile::load(file).error();
        if (!unreadable.isEmpty()) return unreadable;
    }
    // Must precede the section lookup below, which asks the DefinitionManager for what has been
    // loaded.
    Load_FDConnectionDefs();
    const QString section = Shared_INI_SectionName(serverType, kind, asMultiTable);
    if (!dac::DefinitionManager::instance().hasConnectionDef(section))
        return QStringLiteral("The connection definition [%1] is missing from %2").arg(section, defsFile);
    QString server, database, user, password, charset;
    if (!INI_Connection_Defs_Info(serverType, QStringLiteral("K"), kind, asMultiTable, server, database, user,
                                  password, charset))
        return QStringLiteral("The connection definition [%1] in %2 has no Database").arg(section, defsFile);
    const RdbmsKind rdbms = ServerType_to_RDBMSKind(serverType);
    const QString port =
        dac::DefinitionManager::instance().connectionDef(section).value(QStringLiteral("Port"));
    // The kind decides how far the check goes: a writable folder for file databases, an open port
    // for a Firebird or InterBase server, and a real login for PostgreSQL, MySQL, SQL Server and
    // Oracle.
    switch (rdbms) {
        case RdbmsKind::SQLite:
        case RdbmsKind::MSAccess:
            return checkFileDatabaseFolder(database);
        case RdbmsKind::Firebird:
        case RdbmsKind::InterBase:
            // Without a server name the database is treated as a local file, so the folder matters
            // and no port is tried. With one, the path belongs to the server's machine and cannot
            // be tested from here.
            if (server.isEmpty()) return checkFileDatabaseFolder(database);
            return checkServerPort(rdbms, server, port);
        case RdbmsKind::PostgreSQL:
            return checkPostgreSQLTarget(section, database);
        case RdbmsKind::MySQL:
        case RdbmsKind::MSSQL:
        case RdbmsKind::Oracle: {
            // A closed port or an address that never answers is told apart from a refused login, and
            // neither waits for the driver's own time-out.
            const QString portError = rdbms == RdbmsKind::Oracle  ? QString()
                                      : rdbms == RdbmsKind::MySQL ? checkMySqlEndpoint(mySqlEndpointOf(section))
                                                         : checkServerPort(rdbms, server, port);
            // A failed port check ends the test before any login. Oracle always passes this point,
            // because its port text is set to empty without a test.
            if (!portError.isEmpty()) return portError;
            return checkServerLogin(rdbms, section, server, port, user);
        }
        default:
            // Kinds without a check of their own pass, so an empty text here says nothing about
            // whether they can be opened.
            return QString();
    }
}

// Gives advice, not an error. The text is empty for other kinds, for a server that allows local
// loading and also when the server could not be asked; a failed connection is only logged as a
// warning.
QString MySqlLocalLoadWarning(TDatabaseServerType serverType, TDatabaseContentType kind, bool asMultiTable) {
    if (ServerType_to_RDBMSKind(serverType) != RdbmsKind::MySQL) return QString();
    dac::Connection probe;
    probe.setObjectName(QStringLiteral("FDConnectionCheck"));
    probe.setConnectionDefName(Shared_INI_SectionName(serverType, kind, asMultiTable));
    probe.setRdbmsKind(dac::RdbmsKind::MySQL);
    // Naming no database lets the question be asked before the target database has been created.
    probe.params().setValue(QStringLiteral("Database"), QString());
    try {
        probe.open();
        // Only a clear 0 counts as a refusal. If the query fails or returns no row, the setting is
        // unknown and no warning is given.
        QSqlQuery query(probe.database());
        const bool refused =
            query.exec(QStringLiteral("SELECT @@GLOBAL.local_infile")) && query.next() && query.value(0).toInt() == 0;
        // Releases the result while its connection is still open, because the query object lives
        // on until the end of the block.
        query.finish();
        probe.close();
        if (refused)
            return QStringLiteral("the server does not allow LOAD DATA LOCAL (local_infile=OFF): rows go as "
                                  "multi-row INSERTs");
    } catch (const std::exception& e) {
        CSSendWarning(QStringLiteral("local_infile not known: ") + QString::fromUtf8(e.what()));
    }
    return QString();
}

// Does nothing and returns an empty text unless the kind is Firebird or InterBase. For these the
// definitions are loaded first, and the section they are stored under identifies the database
// whose reset was stopped.
QString RestoreStoppedResetSettings(TDatabaseServerType serverType, TDatabaseContentType kind, bool asMultiTable) {
    const RdbmsKind rdbms = ServerType_to_RDBMSKind(serverType);
    if (rdbms != RdbmsKind::Firebird && rdbms != RdbmsKind::InterBase) return QString();
    Load_FDConnectionDefs();
    return dac::restoreStoppedFirebirdReset(Shared_INI_SectionName(serverType, kind, asMultiTable));
}

// Looks for known phrases in the driver's message and returns a hint to append to it, hence the
// leading line break. The first phrase applies to any kind, the second to Firebird and InterBase
// only. An unknown message gets no hint.
QString openFailureAdvice(RdbmsKind rdbmsKind, const QString& message) {
    if (message.contains(QLatin1String("cannot find the"))) {
        return QStringLiteral(
            "\nAlert!\nRun verlox_setup/VxcResetSampleData to download and import sample data "
            "for this demo.");
    }
    if ((rdbmsKind == RdbmsKind::InterBase || rdbmsKind == RdbmsKind::Firebird) &&
        message.contains(QLatin1String("unavailable database"))) {
        return QStringLiteral(
            "\nAlert! Make sure you have libfbclient.so available for the executable and that "
            "the database server has been started!");
    }
    return QString();
}

// Creates nothing itself; it tells which way a database comes into being. True means by opening
// the connection with the create option, as Create_Database does; false means that a server has to
// be asked for it.
bool Attempt_Create_Database(TDatabaseServerType serverType) {
    switch (ServerType_to_RDBMSKind(serverType)) {
        case RdbmsKind::MSAccess:
        case RdbmsKind::InterBase:
        case RdbmsKind::Firebird:
        case RdbmsKind::SQLite:
            return true;
        case RdbmsKind::Oracle:
        case RdbmsKind::MSSQL:
        case RdbmsKind::MySQL:
        case RdbmsKind::PostgreSQL:
            return false;
        default:
            break;
    }
    // These two are decided by server type, since their kind matches no case above. Without this
    // test they would be logged as unhandled.
    if (serverType == TDatabaseServerType::dstDBase || serverType == TDatabaseServerType::dstNX_4)
        return true;
    CSProgrammerError(QStringLiteral("Attempt_Create_Database: unhandled engine type=") +
                      ServerTypeName(serverType));
    return false;
}

// Looks for DBName on the server and creates it if the server kind allows. createError is filled
// only when the creation fails. A failed login leaves it empty, so the caller goes on and its own
// open reports the reason.
void Control_Database_Exists(const QString& connectionDefName, const QString& DBName, const QString& userName,
                             const QString& password, const QString& server, const QString& shortName,
                             const QString& vendorLib32, const QString& vendorLib64, QString* createError) {
    Q_UNUSED(password);  // the definition carries it; it is never logged
    CSEnterMethod(nullptr, QStringLiteral("Control_Database_Exists"));
    CSSend(QStringLiteral("v32"), vendorLib32);
    CSSend(QStringLiteral("v64"), vendorLib64);
    CSSend(QStringLiteral("DBName"), DBName);
    CSSend(QStringLiteral("Server"), server);
    if (createError) createError->clear();

    // The kind comes from shortName, so that name must belong to the same server type as the
    // connection definition.
    const RdbmsKind kind = ServerType_to_RDBMSKind(Name_to_ServerType(shortName));
    // A database that takes the login exists; a role kept to its own databases reaches no other.
    if (kind == RdbmsKind::PostgreSQL && !DBName.isEmpty() &&
        dac::PgAttempt(dac::DefinitionManager::instance().connectionDef(connectionDefName), DBName,
                       kPgCheckTimeoutSeconds)
            .connected()) {
        g_databaseNeeded = false;
        CSSend(QStringLiteral("database needed to be created flag1"), CSBoolText(g_databaseNeeded));
        CSExitMethod(nullptr, QStringLiteral("Control_Database_Exists"));
        return;
    }
    // A separate connection is needed because the target cannot be opened while it is missing. For
    // the three kinds below it logs in to the maintenance database instead.
    dac::Connection temp;
    temp.setObjectName(QStringLiteral("FDConnection4"));
    temp.setConnectionDefName(connectionDefName);
    temp.setRdbmsKind(kind);
    if (kind == RdbmsKind::PostgreSQL || kind == RdbmsKind::MySQL || kind == RdbmsKind::MSSQL) {
        temp.params().setValue(QStringLiteral("Database"), maintenanceDatabase(kind));
    }
    const QString paramsText = temp.effectiveParams().text();
    try {
        // If this login fails, the method returns without listing or creating anything, and the
        // flag keeps the value it had before the call.
        temp.open();
    } catch (const std::exception& e) {
        CSLogException(nullptr, QStringLiteral("Control_Database_Exists"), e);
        CSSend(QStringLiteral("failing t1"), shortName);
        CSSend(QStringLiteral("DriverName"), temp.driverName());
        CSSend(QStringLiteral("Failing ConnectionDef"), connectionDefName);
        CSSend(QStringLiteral("failing d2 FDConnection4.Params.Text"), paramsText);
        CSSend(QStringLiteral("database needed to be created flag1"), CSBoolText(g_databaseNeeded));
        CSExitMethod(nullptr, QStringLiteral("Control_Database_Exists"));
        return;
    }

    // A listing that fails says nothing about this database: the flag must not keep the answer an
    // earlier call gave for another one.
    g_databaseNeeded = false;
    try {
        // The listing comes before the flag is raised. If it throws, the flag stays false and the
        // block that creates the database is skipped, so an unknown state never leads to a
        // creation.
        const QStringList names = temp.catalogNames();
        // Missing is assumed until a name matches. With the list postgres, demo and the wanted
        // name demo, the second turn clears the flag again; an empty list leaves it set.
        g_databaseNeeded = true;
        CSSend(QStringLiteral("found database count"), QString::number(names.size()));
        for (const QString& name : names) {
            if (sameDatabaseName(kind, name, DBName)) g_databaseNeeded = false;
        }
    } catch (const std::exception& e) {
        CSLogException(nullptr, QStringLiteral("Control_Database_Exists"), e);
    }

    // For other kinds the flag only records what the listing showed; nothing is created for them
    // here.
    if (g_databaseNeeded && (kind == RdbmsKind::MSSQL || kind == RdbmsKind::MySQL || kind == RdbmsKind::PostgreSQL)) {
        const QString sql =
            createDatabaseSql(kind, DBName, temp.effectiveParams().value(QStringLiteral("CharacterSet")));
        try {
            const bool valid = !DBName.isEmpty();
            CSSend(QStringLiteral("Valid script"), CSBoolText(valid));
            // Thrown inside the try block so that an empty name takes the same path as a refusal
            // by the server: it is logged, shown to the user and returned in createError.
            if (!valid) throw dac::EDacError(QStringLiteral("CREATE DATABASE needs a database name"));
            temp.execScript({sql});
            // Cleared only after the script has run. If it throws, the flag stays true and tells
            // later readers that the database is still missing.
            g_databaseNeeded = false;
        } catch (const std::exception& e) {
            CSLogException(nullptr, QStringLiteral("Control_Database_Exists"), e);
            CSSend(QStringLiteral("DBUser"), userName);
            CSSend(QStringLiteral("FDScript4.SQLScripts[0].SQL.Text"), sql);
            CSSend(QStringLiteral("RDBMSKind"), QString::number(int(kind)));
            // Creating the database by hand helps only where the server refused to create it; an
            // unreachable server or a refused login is reported by the connection's own message.
            CSSendTyped(24, DBName, kRecommendation);
            MsgWarningOK(kRecommendation);
            if (createError)
                *createError = QStringLiteral("The database %1 could not be created: %2")
                                   .arg(DBName, QString::fromUtf8(e.what()));
        }
    }
    temp.close();
    CSSend(QStringLiteral("database needed to be created flag1"), CSBoolText(g_databaseNeeded));
    CSExitMethod(nullptr, QStringLiteral("Control_Database_Exists"));
}

// Creates a file-based database by opening the connection with CreateDatabase set and closing it
// again. Most failures are only logged, because the caller opens the connection afterwards and
// sees the error there. A connection that is already open is left as it is.
void Create_Database(TDatabaseServerType serverType, dac::Connection* connection) {
    CSEnterMethod(nullptr, QStringLiteral("Create_Database"));
    CSSend(QStringLiteral("ConnectionDefName"), connection ? connection->connectionDefName() : QString());
    if (!connection) {
        CSProgrammerError(QStringLiteral("Connection is nil"));
    } else if (serverType == TDatabaseServerType::dstMsAcc_2013) {
        CSProgrammerError(QStringLiteral(" Use another utility to create .mdb "));
    } else {
        CSSend(QStringLiteral("Starting out as... Connected"), CSBoolText(connection->isConnected()));
        if (!connection->isConnected()) {
            connection->params().setValue(QStringLiteral("CreateDatabase"), QStringLiteral("Yes"));
            try {
                connection->open();
                connection->close();
            } catch (const std::exception& e) {
                const QString message = QString::fromStdString(e.what());
                // An I/O error gets one short log entry; other failures are logged as exceptions
                // together with the parameters. Neither stops the method.
                if (message.contains(QLatin1String("I/O error"))) {
                    CSSend(QStringLiteral("E.Message"), message);
                } else {
                    CSLogException(nullptr, QStringLiteral("Create_Database"), e);
                    CSSend(QStringLiteral("Params"), connection->effectiveParams().text());
                }
                if (message.contains(QLatin1String("Access Violation"))) {
                    // The rethrow skips the reset that follows the catch block, so the option has
                    // to be turned off here as well.
                    connection->params().setValue(QStringLiteral("CreateDatabase"), QStringLiteral("False"));
                    throw;
                }
            }
            // Without this the caller's next open would ask for the database to be created once
            // more.
            connection->params().setValue(QStringLiteral("CreateDatabase"), QStringLiteral("False"));
        }
    }
    CSExitMethod(nullptr, QStringLiteral("Create_Database"));
}

// Tells whether a file database can be opened. With /data/demo.db the file must exist, while
// demo.db or host:/data/demo.fdb is not an absolute path and passes without a look at the disk.
bool Is_DatabaseName_OK(TDatabaseServerType serverType, TDatabaseContentType kind, bool AsMultiTableDB,
                        bool Flag_CreateDatabase) {
    // A database about to be created cannot be required to exist, so the definition is not even
    // read in this case.
    if (Flag_CreateDatabase) return true;
    QString server, database, user, password, charset;
    if (!INI_Connection_Defs_Info(serverType, QStringLiteral("K"), kind, AsMultiTableDB, server, database,
                                  user, password, charset)) {
        return false;
    }
    // A local path (absolute here, a drive letter on the original platform) must name an existing file.
    if (!QFileInfo(database).isAbsolute()) return true;
    if (QFileInfo::exists(database)) {
        CSSend(QStringLiteral("Good. FileExists"), database);
        return true;
    }
    CSSendError(QStringLiteral("Is_DatabaseName_OK ERROR. File does not exist: ") + database);
    return false;
}

// Runs in a fixed order: read the definition, have a server create its missing database, bind the
// connection to the section, create a file database if asked, check its file, then open. The first
// failure sets the error and the later steps are skipped. On success the connection is left open.
bool INI_Example_InitializeDB_and_Words_FireDAC(TDatabaseServerType serverType, TDatabaseContentType kind,
                                                bool AsMultiTableDB, dac::Connection* connection,
                                                dac::Transaction* transaction, bool Flag_CreateDatabase,
                                                IWordsLinkSettings* wordsLink, QString* errorText) {
    const QString method = QStringLiteral("INI_Example_InitializeDB_and_Words_FireDAC");
    CSEnterMethod(nullptr, method);
    CSSend(QStringLiteral("AsMultiTableDB"), CSBoolText(AsMultiTableDB));
    CSSend(QStringLiteral("Flag_CreateDatabase"), CSBoolText(Flag_CreateDatabase));
    QString error;
    Load_FDConnectionDefs();
    bool result = connection != nullptr;
    // Set on the shared helper even when no connection was given. Index handlers attached later
    // call this same object.
    VxcHelperObject().SetTableContentType(kind);
    if (!connection) error = QStringLiteral("No connection given");

    const RdbmsKind kind_ = ServerType_to_RDBMSKind(serverType);
    const QString shortName = ServerTypeShortName(serverType);
    const QString section = Shared_INI_SectionName(serverType, kind, AsMultiTableDB);
    if (connection) {
        QString server, database, user, password, charset;
        // Every kind needs a Database in its definition: without one, nothing below can work.
        if (!INI_Connection_Defs_Info(serverType, QStringLiteral("K"), kind, AsMultiTableDB, server, database,
                                      user, password, charset)) {
            result = false;
            error = QStringLiteral("INI_Connection_Defs_Info: DBName is blank in sectionName=") + section;
        }
        // Handles server kinds without looking at Flag_CreateDatabase: a missing server database
        // is created even if the flag is false. The two Oracle types are left out and go straight
        // to the open.
        if (result && !Attempt_Create_Database(serverType) && serverType != TDatabaseServerType::dstORA_11 &&
            serverType != TDatabaseServerType::dstORA_18) {
            const dac::IniFile drivers = dac::IniFile::load(SharedFDDriversIni());
            const QString v32 = drivers.value(shortName, QStringLiteral("VendorLibWin32"));
            const QString v64 = drivers.value(shortName, QStringLiteral("VendorLibWin64"));
            if (wordsLink) {
                wordsLink->setCharacterSet(charset);
                if (charset == QLatin1String("utf8mb4")) {
                    CSSend(QStringLiteral("Detected in INI; CharSet"), charset);
                    // This collation compares code points, so words that differ only in case or
                    // accent stay distinct. With another character set the link keeps the
                    // collation it already has.
                    wordsLink->setCollation(QStringLiteral("utf8mb4_bin"));
                } else if (!charset.isEmpty()) {
                    CSSend(QStringLiteral("VXParam_Collation"), wordsLink->collation());
                }
            }
            QString createError;
            Control_Database_Exists(section, database, user, password, server, shortName, v32, v64, &createError);
            // Only a failed creation stops the set-up here. After a failed maintenance login the
            // text is empty, and the open further down gives the real reason.
            if (!createError.isEmpty()) {
                result = false;
                error = createError;
            }
        }
        if (result) {
            // Closed before it is bound anew, so that the open at the end starts from this section
            // and not from an earlier session.
            connection->close();
            connection->setTransaction(transaction);
            if (transaction) transaction->setConnection(connection);
            connection->setConnectionDefName(section);
            connection->setRdbmsKind(kind_);
            // Needs both the caller's wish and a kind that is created by opening. The binding
            // above must be done first, since Create_Database opens this very connection.
            if (Flag_CreateDatabase && Attempt_Create_Database(serverType))
                Create_Database(serverType, connection);
            // Server kinds go on, as their database was dealt with above. File kinds must have
            // their file unless creation was asked for. A kind without a driver stops here with a
            // clear text instead of a failing open.
            switch (kind_) {
                case RdbmsKind::Oracle:
                case RdbmsKind::MSSQL:
                case RdbmsKind::MySQL:
                case RdbmsKind::PostgreSQL:
                    result = true;
                    break;
                case RdbmsKind::MSAccess:
                case RdbmsKind::InterBase:
                case RdbmsKind::Firebird:
                case RdbmsKind::SQLite:
                    result = Is_DatabaseName_OK(serverType, kind, AsMultiTableDB, Flag_CreateDatabase);
                    if (!result)
                        error = QStringLiteral("Is_DatabaseName_OK ERROR. File does not exist: ") + database;
                    break;
                default:
                    result = false;
                    error = QStringLiteral("%1 has no database driver").arg(ServerTypeName(serverType));
                    break;
            }
        }
    }
    if (result) {
        try {
            connection->open();
        } catch (const std::exception& e) {
            const QString message = QString::fromStdString(e.what());
            CSSendError(QStringLiteral("Failing Connection1.ConnectionDefName=") +
                        connection->connectionDefName() + QStringLiteral(" on Linux64."));
            CSSend(QStringLiteral("DatabaseContentType"),
                   SampleContentTypeName(TableType_to_SampleContentType(kind)));
            CSSend(QStringLiteral("Connection1.Params"), connection->effectiveParams().text());
            CSSend(QStringLiteral("t2"), shortName);
            const dac::IniFile drivers = dac::IniFile::load(SharedFDDriversIni());
            CSSend(QStringLiteral("v32"), drivers.value(shortName, QStringLiteral("VendorLibWin32")));
            CSSend(QStringLiteral("v64"), drivers.value(shortName, QStringLiteral("VendorLibWin64")));
            CSLogException(nullptr, method, e);
            // An open that fails fails the set-up: the steps after it would only fail less clearly.
            result = false;
            // The hint follows the driver's own words, so the caller can show the whole text as it
            // is. It adds nothing when no phrase is recognised.
            error = message + openFailureAdvice(kind_, message);
        }
    }
    if (result && wordsLink) wordsLink->setTableName(SharedWordsTableName(kind, false));
    // Written on success too, as an empty text, so the caller does not see the error of an earlier
    // call.
    if (errorText) *errorText = error;
    CSExitMethod(nullptr, method);
    return result;
}

// Adds the search links to the set-up above: after a successful open, the text link gets its
// table, key and fields and the words link its table. Either link may be null. On failure the text
// link is not touched, and errorText carries the reason.
bool Example_InitializeDatabase_FireDAC(TDatabaseServerType serverType, TDatabaseContentType kind,
                                        dac::Connection* connection, dac::Transaction* transaction,
                                        bool Flag_CreateDatabase, IWordsLinkSettings* wordsLink,
                                        ITextLinkSettings* textLink, bool attachMinHandler,
                                        bool attachMaxHandler, bool asMultiTable, QString* errorText) {
    const QString method = QStringLiteral("Example_InitializeDatabase_FireDAC");
    CSEnterMethod(nullptr, method);
    // Drops values set directly on the connection, such as the CreateDatabase entry of an earlier
    // run, which would otherwise add to the definition chosen next.
    if (connection) connection->params().clear();
    // The definition section depends on whether the content type itself is multi-table, whereas
    // the table and field names below follow the asMultiTable argument. The two can differ.
    const bool result =
        INI_Example_InitializeDB_and_Words_FireDAC(serverType, kind, IsMultiTableType(kind), connection,
                                                   transaction, Flag_CreateDatabase, wordsLink, errorText);
    if (result) {
        if (textLink) {
            const QString tableName = SharedTableName(kind, asMultiTable);
            textLink->setTableName(tableName);
            CSSend(QStringLiteral("TableName"), tableName);
            textLink->setKeyFieldName(SharedIndexFieldName(kind));
            textLink->setIndexedFieldNames(SharedFieldNames(kind, QStringLiteral("\r\n"), asMultiTable));
            // The handlers keep this bare pointer and run after the method has returned, so the
            // helper has to live longer than the link that holds them.
            const TVxcHelperObject* helper = &VxcHelperObject();
            // The setter is called whether or not a handler is wanted; with the flag off it
            // receives an empty function. The maximum handler below works the same way.
            textLink->setMinIndexHandler(attachMinHandler
                                             ? std::function<int(QObject*)>([helper](QObject* s) {
                                                   return helper->OnMinIndexHandler(s);
                                               })
                                             : nullptr);
            textLink->setMaxIndexHandler(attachMaxHandler
                                             ? std::function<int(QObject*)>([helper](QObject* s) {
                                                   return helper->OnMaxIndexHandler(s);
                                               })
                                             : nullptr);
        } else {
            CSSend(QStringLiteral("Example_InitializeDatabase_FireDAC: TextFireDACLink"),
                   QStringLiteral("nil"));
        }
        if (wordsLink) {
            const QString words = SharedWordsTableName(kind, false);
            wordsLink->setTableName(words);
            CSSend(QStringLiteral("Words TableName"), words);
        }
    } else {
        CSSendWarning(QStringLiteral("Example_InitializeDatabase_FireDAC failed"));
    }
    CSExitMethod(nullptr, method);
    return result;
}
