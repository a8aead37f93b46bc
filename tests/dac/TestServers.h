// The database servers a test may use: SQLite and Firebird embedded (always, when their Qt drivers are
// installed), PostgreSQL and MariaDB when scripts/test-servers.sh started them and the environment holds
// their VX_* variables. `missing` says why a server cannot be used, for GTEST_SKIP().
#pragma once

#include "dac/Connection.h"
#include "dac/ConnectionParams.h"
#include "dac/RdbmsKind.h"

#include <QSqlDatabase>
#include <QString>

#include <cstdlib>

namespace vxtest {

struct ServerInfo {
    QString name;  // "SQLite", "PostgreSQL", "MariaDB", "Firebird"
    dac::RdbmsKind kind = dac::RdbmsKind::Unknown;
    QString driverId;  // DriverID of a connection definition
    QString server;
    QString port;
    QString user;
    QString password;
    QString home;     // a HOME whose ~/.my.cnf holds the login and the socket, when not empty
    QString missing;  // empty when usable
};

inline QString env(const char* name) {
    const char* value = std::getenv(name);
    return value ? QString::fromUtf8(value) : QString();
}

inline ServerInfo serverInfo(dac::RdbmsKind kind) {
    ServerInfo s;
    s.kind = kind;
    switch (kind) {
        case dac::RdbmsKind::SQLite:
            s.name = QStringLiteral("SQLite");
            s.driverId = QStringLiteral("SQLite");
            if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
                s.missing = QStringLiteral("QSQLITE driver not installed");
            break;
        case dac::RdbmsKind::Firebird:
            s.name = QStringLiteral("Firebird");
            s.driverId = QStringLiteral("FB");
            s.user = QStringLiteral("SYSDBA");
            if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QIBASE")))
                s.missing = QStringLiteral("QIBASE driver not installed");
            break;
        case dac::RdbmsKind::PostgreSQL:
            s.name = QStringLiteral("PostgreSQL");
            s.driverId = QStringLiteral("PG");
            s.server = env("VX_PG_HOST");
            s.port = env("VX_PG_PORT");
            s.user = env("VX_PG_USER");
            if (s.port.isEmpty())
                s.missing = QStringLiteral(
                    "no PostgreSQL test server (VX_PG_PORT unset; run scripts/test-servers.sh start)");
            break;
        case dac::RdbmsKind::MySQL:
            s.name = QStringLiteral("MariaDB");
            s.driverId = QStringLiteral("MySQL");
            s.server = env("VX_MARIADB_HOST");
            s.port = env("VX_MARIADB_PORT");
            s.user = env("VX_MARIADB_USER");
            s.password = env("VX_MARIADB_PASSWORD");
            if (s.port.isEmpty())
                s.missing = QStringLiteral(
                    "no MariaDB test server (VX_MARIADB_PORT unset; run scripts/test-servers.sh start)");
            break;
        default:
            s.missing = QStringLiteral("no test server for this kind");
    }
    return s;
}

// The MariaDB set up as users meet it (scripts/test-servers.sh: LOAD DATA LOCAL refused, an account limited
// to the sample databases and their "_"-suffixed copies, reached over the socket its ~/.my.cnf names).
inline ServerInfo userLikeMySqlInfo() {
    ServerInfo s;
    s.kind = dac::RdbmsKind::MySQL;
    s.name = QStringLiteral("MariaDBAsUsersRunIt");
    s.driverId = QStringLiteral("MySQL");
    s.home = env("VX_MYSQLU_HOME");
    if (s.home.isEmpty())
        s.missing = QStringLiteral(
            "no user-like MariaDB test server (VX_MYSQLU_HOME unset; run scripts/test-servers.sh start)");
    return s;
}

// Points connection parameters at the server: driver, address and login (the database is the caller's).
inline void setServerParams(dac::ConnectionParams& p, const ServerInfo& s) {
    p.setValue(QStringLiteral("DriverID"), s.driverId);
    if (!s.server.isEmpty()) p.setValue(QStringLiteral("Server"), s.server);
    if (!s.port.isEmpty()) p.setValue(QStringLiteral("Port"), s.port);
    if (!s.user.isEmpty()) p.setValue(QStringLiteral("User_Name"), s.user);
    if (!s.password.isEmpty()) p.setValue(QStringLiteral("Password"), s.password);
}

// Opens `conn` on a database a test may fill on the server `s`: a new file `name` + ".db3" or ".fdb" in
// `folder` for SQLite and Firebird, "postgres" on PostgreSQL, "vxmove_test" (made when missing) on MariaDB.
// Throws EDacError when the server cannot be reached.
inline void openScratchDatabase(dac::Connection& conn, const ServerInfo& s, const QString& folder,
                                const QString& name) {
    dac::ConnectionParams& p = conn.params();
    setServerParams(p, s);
    switch (s.kind) {
        case dac::RdbmsKind::SQLite:
        case dac::RdbmsKind::Firebird:
            p.setValue(
                QStringLiteral("Database"),
                folder + QLatin1Char('/') + name +
                    (s.kind == dac::RdbmsKind::SQLite ? QStringLiteral(".db3") : QStringLiteral(".fdb")));
            p.setValue(QStringLiteral("CreateDatabase"), QStringLiteral("Yes"));
            break;
        case dac::RdbmsKind::PostgreSQL:
            p.setValue(QStringLiteral("Database"), QStringLiteral("postgres"));
            break;
        case dac::RdbmsKind::MySQL:
            conn.open();
            conn.execSQL(QStringLiteral("CREATE DATABASE IF NOT EXISTS vxmove_test CHARACTER SET utf8mb4"));
            conn.close();
            p.setValue(QStringLiteral("Database"), QStringLiteral("vxmove_test"));
            break;
        default:
            break;
    }
    conn.open();
    p.remove(QStringLiteral("CreateDatabase"));
}

}  // namespace vxtest
