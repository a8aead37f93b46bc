// How a PostgreSQL connection finds its server, and libpq's own connection attempts.
//
// A definition's Server, Port, User_Name, Password and the database are handed to libpq when they are set;
// everything else libpq takes where psql would: PGHOST, PGPORT, PGUSER, PGSERVICE (and the service file),
// PGPASSFILE or ~/.pgpass, the default socket folder. `pgConnectKeywords` is that one mapping: the
// connections of the move (Qt's driver), the pre-flight's attempts and the reset lock all go through it, so
// a message can name the host (or socket), port, database and role that libpq really tried.
//
// Thread safety: a PgAttempt belongs to one thread.
#pragma once

#include "dac/ConnectionParams.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

struct pg_conn;

namespace dac {

// libpq keyword/value pairs of `params` with `database` as dbname: only what is set.
QList<QPair<QString, QString>> pgConnectKeywords(const ConnectionParams& params, const QString& database);

// Where libpq went (or would go), as it reports it.
struct PgEndpoint {
    QString host;  // a host name or address, or the socket folder
    QString port;
    QString database;
    QString user;

    bool isSocket() const { return host.startsWith(QLatin1Char('/')) || host.startsWith(QLatin1Char('@')); }
    // "127.0.0.1:5432", or "socket /var/run/postgresql/.s.PGSQL.5432".
    QString address() const;
    // "database "D", role "R"".
    QString login() const;
    // `address()` + " (" + `login()` + ")".
    QString text() const;
};

// Where a connection with `params` on `database` goes, resolved by libpq without waiting for the server.
PgEndpoint pgResolveEndpoint(const ConnectionParams& params, const QString& database);

// One blocking libpq connection attempt, given up after `timeoutSeconds` per host.
class PgAttempt {
public:
    PgAttempt(const ConnectionParams& params, const QString& database, int timeoutSeconds);
    ~PgAttempt();
    PgAttempt(const PgAttempt&) = delete;
    PgAttempt& operator=(const PgAttempt&) = delete;

    bool connected() const { return m_error.isEmpty(); }
    // libpq's message (trimmed, passwords masked); empty when connected.
    QString error() const { return m_error; }
    const PgEndpoint& tried() const { return m_tried; }
    // Whether anything answered as a PostgreSQL server at the address tried (a refused login or a missing
    // database answers; a closed port or no host does not). Another short attempt, by libpq's ping.
    bool serverAnswers() const;

    // The first row of `sql` with `values` bound as $1, $2, ...: empty with `error` set on failure. Only
    // while connected.
    QStringList firstRow(const char* sql, const QStringList& values, QString* error) const;

private:
    QList<QPair<QString, QString>> m_keywords;
    pg_conn* m_conn = nullptr;
    PgEndpoint m_tried;
    QString m_error;
};

}  // namespace dac
