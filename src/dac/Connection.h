// A database connection named by a connection definition (or given its parameters directly), on the Qt
// Sql drivers: SQLite, PostgreSQL, MySQL/MariaDB, Firebird/InterBase, and SQL Server, Oracle and Access
// through ODBC. Stands in for the platform's connection and transaction objects.
//
// Parameters: the definition's parameters (DefinitionManager) with the connection's own `params()` set
// over them. What they leave out comes from the server's own client settings: libpq's (PGSERVICE,
// PGHOST, PGPORT, PGUSER, PGPASSWORD, ~/.pgpass, the default socket; dac/PgConnect.h) for PostgreSQL, the [client] group of ~/.my.cnf for
// MySQL/MariaDB, ISC_USER and ISC_PASSWORD for Firebird/InterBase. The keys used: DriverID, Database, Server, Port, User_Name, Password, CharacterSet,
// CreateDatabase ("Yes": a missing file database is created, its folders first), ODBCDriver, DataSource,
// ODBCAdvanced (ODBC kinds).
//
// Errors: every failing call throws EDacError whose message names the definition and holds the driver's
// text, passwords masked; a PostgreSQL open that fails also names the address, database and role tried.
// The connection is owned by its QObject parent; queries and tables only borrow it.
// Thread safety: one thread per connection.
#pragma once

#include "dac/ConnectionParams.h"
#include "dac/RdbmsKind.h"

#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace dac {

class Transaction;

class Connection : public QObject {
    Q_OBJECT
public:
    explicit Connection(QObject* parent = nullptr);
    ~Connection() override;

    // Naming a definition closes an open connection first.
    QString connectionDefName() const { return m_defName; }
    void setConnectionDefName(const QString& name);

    // The connection's own parameters, set over the definition's (the platform's Params).
    ConnectionParams& params() { return m_params; }
    const ConnectionParams& params() const { return m_params; }
    // What an open would use: definition, then own parameters.
    ConnectionParams effectiveParams() const;

    // The server kind: the one set by `setRdbmsKind` (from the definition's server type), else the one
    // of the DriverID.
    RdbmsKind rdbmsKind() const;
    void setRdbmsKind(RdbmsKind kind) { m_kind = kind; }
    // The base DriverID ("FB", "PG", ...), empty when none is known.
    QString driverName() const { return effectiveParams().driverId(); }

    Transaction* transaction() const { return m_transaction; }
    void setTransaction(Transaction* transaction) { m_transaction = transaction; }

    // Opens (nothing when open). Throws EDacError.
    void open();
    void close();
    bool isConnected() const { return m_connected; }

    // Database names the server lists: all databases on PostgreSQL, MySQL and SQL Server; the attached
    // database on SQLite, Firebird, InterBase and Access; empty on Oracle. Opens when needed.
    QStringList catalogNames();
    // Tables and views of the current database. Opens when needed.
    QStringList tableNames();
    // Whether `name` is listed, compared as the server compares unquoted names.
    bool tableExists(const QString& name);

    // Starting while a transaction runs does nothing; committing or rolling back without one does
    // nothing. Commit-retaining commits (the servers here keep no cursor across a commit).
    void startTransaction();
    void commit();
    void commitRetaining() { commit(); }
    void rollback();
    bool inTransaction() const { return m_inTransaction; }

    // Runs one statement; the number of rows it changed (-1 when the server does not say).
    int execSQL(const QString& sql);
    // Runs the statements in order; stops at the first failure (which it throws).
    void execScript(const QStringList& statements);
    // As execSQL, for a statement that may run long (an index build): a stop request (support/Interrupt.h)
    // cuts it short on SQLite, PostgreSQL, MySQL/MariaDB and Firebird/InterBase, and it then throws;
    // elsewhere it runs to its end.
    int execLongSQL(const QString& sql);

    // The Qt connection; valid while connected.
    QSqlDatabase database() const;

    // A driver message made safe for a log: passwords masked.
    QString safeText(const QString& text) const;

private:
    void openSqlite(const ConnectionParams& p, QSqlDatabase& db);
    void openMySql(const ConnectionParams& p, QSqlDatabase& db);
    void openFirebird(const ConnectionParams& p, QSqlDatabase& db, bool interbase);
    void openOdbc(const ConnectionParams& p, QSqlDatabase& db);
    QString describe() const;
    void afterOpen(RdbmsKind kind);

    QString m_qtName;
    QString m_defName;
    ConnectionParams m_params;
    RdbmsKind m_kind = RdbmsKind::Unknown;
    Transaction* m_transaction = nullptr;
    bool m_connected = false;
    bool m_inTransaction = false;
};

// The platform's transaction object: a handle on its connection's transaction.
class Transaction : public QObject {
    Q_OBJECT
public:
    explicit Transaction(QObject* parent = nullptr) : QObject(parent) {}

    Connection* connection() const { return m_connection; }
    void setConnection(Connection* connection) { m_connection = connection; }

    // Each needs a connection (else EDacError) and forwards to it.
    void StartTransaction();
    void Commit();
    void CommitRetaining();
    void Rollback();
    bool Active() const { return m_connection && m_connection->inTransaction(); }

private:
    Connection& require() const;
    Connection* m_connection = nullptr;
};

// Creates a Firebird/InterBase database file `database` (a path, or "host[/port]:path") through the
// client library, with UTF-8 as its default character set (or `characterSet` when given). The file's
// folder is created first for a local path. Throws EDacError with the client's message; an existing
// file gives the client's "I/O error" message.
void createFirebirdDatabase(const QString& database, const QString& user, const QString& password,
                            const QString& characterSet);

// The mark of a reset that could not end (killed) on the Firebird/InterBase database of a connection
// definition: forced writes off and the reset's page buffers in its header. Attaches alone, and when the
// database carries the mark, puts both back at the server's defaults and says so. Empty when there is
// nothing to put back; a database that cannot be attached is left alone (the checks that follow say why).
QString restoreStoppedFirebirdReset(const QString& connectionDefName);

// While one lives, a Firebird/InterBase database that createFirebirdDatabase makes gets forced writes off
// (attached alone right after the create), so a reset's many commits do not each wait for the disk, and a
// small page cache in its header, so an embedded engine's cache does not add to the memory the reset holds.
// syncCreatedDatabases(), called once every other attachment of the reset is closed, whatever the reset's
// outcome, attaches alone with forced writes on and the engine's default cache again and syncs a local
// database file and its folder: empty when every database created meanwhile is durable (or none was
// created), else why not. A process killed before that leaves the mark restoreStoppedFirebirdReset finds.
// One per process at a time; a second made while another lives changes nothing.
class UnsyncedFirebirdCreates {
public:
    UnsyncedFirebirdCreates();
    ~UnsyncedFirebirdCreates();
    UnsyncedFirebirdCreates(const UnsyncedFirebirdCreates&) = delete;
    UnsyncedFirebirdCreates& operator=(const UnsyncedFirebirdCreates&) = delete;

    QString syncCreatedDatabases();

private:
    bool m_owner = false;
};

}  // namespace dac
