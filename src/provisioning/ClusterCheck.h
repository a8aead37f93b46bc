// What a MariaDB Galera node would refuse during a reset, asked before the reset erases anything. A node
// refuses such statements with a bare "Galera replication not supported" and keeps its reason in a warning,
// and a refused CREATE DATABASE shows only later as an unknown database; by then the previous tables are
// gone. So the node's replication settings are read first and weighed against what the reset will write.
#pragma once

#include "catalog/SampleTypes.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

// For MySQL/MariaDB server types: empty when nothing of the reset of `project` would be refused, else one
// line naming the setting, the node's address and what it refuses (the table or database). Checked, as
// MariaDB 10.11 enforces them:
//   wsrep_mode REQUIRED_PRIMARY_KEY    a table the reset creates without a primary key
//   wsrep_mode BINLOG_ROW_FORMAT_ONLY  a session binlog_format other than ROW (every write is refused), and
//                                      CREATE DATABASE (refused whatever the format) of a target database
//                                      or of one in `otherDatabases` that does not exist yet
//   wsrep_max_ws_rows                  a limit below the rows of one batch (`tableRows` gives the rows per
//                                      table, asked only when the limit is set; at most `batchRows` per
//                                      transaction)
// Servers without Galera (wsrep_on off, or MySQL, which lacks the variables) pass. A server that cannot be
// asked passes too: the connection checks before this one say why it cannot be reached.
QString CheckGaleraModes(TDatabaseServerType serverType, TvxSampleDatabaseContentType project,
                         const std::function<QList<QPair<QString, qint64>>()>& tableRows, qint64 batchRows,
                         const QStringList& otherDatabases);
