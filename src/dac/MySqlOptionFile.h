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

}  // namespace dac
