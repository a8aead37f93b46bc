// Connection set-up and database creation.
//
// A set-up names the connection definition of a server type and table kind on the connection (all
// parameters come from FDConnectionDefs.ini), makes sure the database exists, and opens the connection.
// Server databases (PostgreSQL, MySQL/MariaDB, SQL Server) are looked for while connected to the server's
// maintenance database and created when missing; file databases (SQLite, Firebird, InterBase) are created
// by connecting with CreateDatabase=Yes; Oracle and Access databases are never created.
//
// Results: true when the connection is open; false with `errorText` (when given) saying why: a connection
// definition without Database, a missing database file, a server type without a driver, or the open
// error with advice appended. Passwords never reach the log or the error text.
#pragma once

#include "catalog/SampleTypes.h"

#include <QObject>
#include <QString>

#include <functional>

namespace dac {
class Connection;
class Transaction;
}  // namespace dac

// What a set-up gives the full-text engine's words link (implemented by that link or an adapter).
class IWordsLinkSettings {
public:
    virtual ~IWordsLinkSettings() = default;
    virtual void setCharacterSet(const QString& value) = 0;
    virtual QString collation() const = 0;
    virtual void setCollation(const QString& value) = 0;
    virtual void setTableName(const QString& value) = 0;
};

// What a set-up gives the full-text engine's text link.
class ITextLinkSettings {
public:
    virtual ~ITextLinkSettings() = default;
    virtual void setTableName(const QString& value) = 0;
    virtual void setKeyFieldName(const QString& value) = 0;
    virtual void setIndexedFieldNames(const QString& value) = 0;
    // A null handler detaches.
    virtual void setMinIndexHandler(std::function<int(QObject*)> handler) = 0;
    virtual void setMaxIndexHandler(std::function<int(QObject*)> handler) = 0;
};

bool Example_InitializeDatabase_FireDAC(TDatabaseServerType serverType, TDatabaseContentType kind,
                                        dac::Connection* connection, dac::Transaction* transaction,
                                        bool Flag_CreateDatabase, IWordsLinkSettings* wordsLink = nullptr,
                                        ITextLinkSettings* textLink = nullptr, bool attachMinHandler = false,
                                        bool attachMaxHandler = false, bool asMultiTable = false,
                                        QString* errorText = nullptr);

bool INI_Example_InitializeDB_and_Words_FireDAC(TDatabaseServerType serverType, TDatabaseContentType kind,
                                                bool AsMultiTableDB, dac::Connection* connection,
                                                dac::Transaction* transaction, bool Flag_CreateDatabase,
                                                IWordsLinkSettings* wordsLink = nullptr,
                                                QString* errorText = nullptr);

// True where the tool creates the database by connecting (Access, InterBase, Firebird, SQLite, dBase,
// NexusDB); false for server databases; logs a programmer error for dstUnsupported.
bool Attempt_Create_Database(TDatabaseServerType serverType);

// Makes sure the server lists the database `DBName`, creating it with CREATE DATABASE (name quoted as
// the server's identifier, UTF-8) on PostgreSQL, MySQL/MariaDB and SQL Server. Connects to the server's
// maintenance database through the definition `connectionDefName` (on PostgreSQL only when `DBName` does
// not take the login). Failures are logged (a refused CREATE DATABASE also shows the recommendation to
// create the database by hand); nothing is thrown. `createError`, when given, gets the server's message of
// a CREATE DATABASE that failed, else is emptied.
void Control_Database_Exists(const QString& connectionDefName, const QString& DBName, const QString& userName,
                             const QString& password, const QString& server, const QString& shortName,
                             const QString& vendorLib32, const QString& vendorLib64,
                             QString* createError = nullptr);

// The database-needed flag of the last Control_Database_Exists (false at start).
bool DatabaseNeededFlag();

// Creates a file database by connecting once with CreateDatabase=Yes (an existing Firebird file only
// logs the client's "I/O error"). Access databases are not created. Rethrows only an "Access Violation".
void Create_Database(TDatabaseServerType serverType, dac::Connection* connection);

// For file databases: true with Flag_CreateDatabase; else false when the definition has no Database, or
// when Database is an absolute path to a file that does not exist.
bool Is_DatabaseName_OK(TDatabaseServerType serverType, TDatabaseContentType kind, bool AsMultiTableDB,
                        bool Flag_CreateDatabase);

// The advice appended to an open error: for a missing database, how to get the sample data; for
// Firebird and InterBase, that the client library and server must be there.
QString openFailureAdvice(RdbmsKind rdbmsKind, const QString& message);

// Checks, without creating, deleting or changing anything, that a reset can reach the database of a server
// type and table kind: the connection definition file exists and holds the definition, with a Database; a
// file database's folder exists (or can be made) and takes new files; a server answers within a short
// time-out and accepts the login (MySQL/MariaDB and SQL Server on their maintenance database, so a
// database still to be created is no failure; Firebird and InterBase with a Server are asked on their
// port). PostgreSQL is asked by libpq's own attempt, where libpq looks: the target database when it exists,
// else whether the role may create it ("database X does not exist and role R may not create it: ...").
// Empty when all is well, else what failed and where (file, section, host or socket and port, database and
// role, the server's message). Passwords never reach the text.
QString CheckDatabaseReachable(TDatabaseServerType serverType, TDatabaseContentType kind, bool asMultiTable);

// For a MySQL/MariaDB definition: a warning when the server does not allow LOAD DATA LOCAL
// (local_infile=OFF), so that the rows go as multi-row INSERTs; empty otherwise, or when it cannot tell.
QString MySqlLocalLoadWarning(TDatabaseServerType serverType, TDatabaseContentType kind, bool asMultiTable);

// A Firebird/InterBase database that a reset killed on its way left with forced writes off gets them back
// (dac::restoreStoppedFirebirdReset): what was put back, for the user to read; empty when nothing was, and
// always for other server types.
QString RestoreStoppedResetSettings(TDatabaseServerType serverType, TDatabaseContentType kind, bool asMultiTable);

// The text that names a server connection in messages: "host:port" (the kind's default port when none is
// set).
QString ServerAddressText(RdbmsKind rdbmsKind, const QString& server, const QString& port);
// The address the connection of definition `section` really goes to, as its messages name it: for
// MySQL/MariaDB resolved with ~/.my.cnf and the client library's defaults ("socket /path" or "host:port"),
// for PostgreSQL as libpq resolves it ("host:port" or "socket <path>", and " as role "R""), for the other
// kinds ServerAddressText() of the definition's Server and Port.
QString DefinitionServerAddressText(RdbmsKind rdbmsKind, const QString& section);
