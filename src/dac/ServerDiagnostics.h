// The reason behind a server's error where the error text alone does not give it. A MariaDB Galera node
// refuses what its wsrep_mode forbids with a bare "Galera replication not supported" and names the mode
// only in a warning of the statement; a write-set limit's error does not say how large the limit is.
#pragma once

#include "dac/RdbmsKind.h"

#include <QString>

class QSqlDatabase;
class QSqlError;

namespace dac {

// `message` (the text of `error`, the last one on `db`) followed by what the server adds, in brackets: the
// messages of SHOW WARNINGS the text does not hold already, and the value of a Galera write-set limit
// (wsrep_max_ws_rows, wsrep_max_ws_size) the error is about. Unchanged for kinds other than MySQL/MariaDB,
// for a client-side error (a lost connection), or when the server adds nothing.
QString withServerDiagnostics(const QSqlDatabase& db, RdbmsKind kind, const QSqlError& error,
                              const QString& message);

// The same for an error of the client library's own calls on that connection: the server's error number.
QString withServerDiagnostics(const QSqlDatabase& db, RdbmsKind kind, unsigned serverErrorNumber,
                              const QString& message);

}  // namespace dac
