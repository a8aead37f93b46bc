#include "dac/Table.h"

#include "dac/Connection.h"
#include "dac/DacError.h"

namespace dac {

Connection& Table::require() const {
    if (!m_connection) throw EDacError(QStringLiteral("Table %1 has no connection").arg(m_tableName));
    return *m_connection;
}

bool Table::exists() const { return require().tableExists(m_tableName); }

QStringList Table::generateSQL(TableParts parts) const {
    return createTableSql(require().rdbmsKind(), m_tableName, m_fieldDefs, m_indexDefs, parts);
}

void Table::createTable(bool recreate, TableParts parts) {
    Connection& c = require();
    const QStringList statements =
        generateSQL(parts);  // before dropping: a bad definition keeps the old table
    if (recreate && exists()) {
        dropTable();
        // A server may accept the drop and still keep the table while a statement of this session uses
        // it (Firebird); creating it again would then fail with a less helpful message.
        if (exists()) {
            throw EDacError(
                QStringLiteral("Table %1 could not be dropped: it is still in use").arg(m_tableName));
        }
    }
    c.execScript(statements);
}

void Table::dropTable() {
    Connection& c = require();
    c.execSQL(dropTableSql(c.rdbmsKind(), m_tableName));
}

}  // namespace dac
