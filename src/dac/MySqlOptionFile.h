// The [client] group of a MySQL/MariaDB option file (~/.my.cnf), where users of those servers keep their
// login. Read as the servers' own clients read it: "[group]" lines, "name=value" or "name", comments
// after "#" or ";" at a line start and after an unquoted "#" in a value, blanks around names and values
// dropped, a value in matching quotes unquoted, the escapes \b \t \n \r \s \\ \" \' resolved, "-" and
// "_" alike in names; a later setting wins. "!include" lines are not followed.
#pragma once

#include <QString>

namespace dac {

struct MySqlClientOptions {
    bool found = false;  // the file was read
    QString user;
    QString password;
    QString host;
    QString port;
    QString socket;
};

// The [client] settings of `path`; `found` false when the file cannot be read.
MySqlClientOptions readMySqlClientOptions(const QString& path);

// The per-user option file: $HOME/.my.cnf (empty without HOME).
QString mySqlUserOptionFile();

// Where and as whom a connection goes, resolved once for the pre-flight, the connection and every message:
// the definition's own value first, then the [client] group of ~/.my.cnf, then the client library's
// defaults (host "localhost", port MYSQL_TCP_PORT or 3306, socket MYSQL_UNIX_PORT or the Debian default).
// As for the client library, the host "localhost" means the server's Unix socket, not TCP.
struct MySqlEndpoint {
    QString host;
    QString port;
    QString socket;  // used when usesSocket()
    QString user;
    QString password;

    bool usesSocket() const { return host == QLatin1String("localhost"); }
    // "socket /run/mysqld/mysqld.sock" or "db.example.org:3307": the address really tried.
    QString text() const;
};

// `server`, `port`, `user` and `password` are the definition's (empty when it has none).
MySqlEndpoint resolveMySqlEndpoint(const QString& server, const QString& port, const QString& user,
                                   const QString& password, const MySqlClientOptions& client);

}  // namespace dac
