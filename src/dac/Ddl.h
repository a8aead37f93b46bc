// The DDL each server kind gets for a table's field and index definitions: column types per field type
// (the table in docs/dac-type-mapping.md), NOT NULL for required fields, the primary key constraint
// named by the primary index, and other indexes as CREATE INDEX statements.
//
// Names are written unquoted so that every later statement finds them as the server folds them; a name
// that is not a plain word (letters, digits, "_") is refused. Text columns on PostgreSQL, MySQL/MariaDB,
// Firebird/InterBase and SQLite are the server's ordinary character type in a UTF-8 database, sized in
// characters; SQL Server and Oracle keep the narrow/wide split.
#pragma once

#include "dac/FieldDefs.h"
#include "dac/IndexDefs.h"
#include "dac/RdbmsKind.h"

#include <QString>
#include <QStringList>

namespace dac {

// The parts of a table creation, as the platform names them.
enum TablePart : uint8_t {
    tpTable = 0x01,
    tpGenerators = 0x02,
    tpTriggers = 0x04,
    tpPrimaryKey = 0x08,
    tpIndexes = 0x10,
};
using TableParts = uint8_t;
inline constexpr TableParts kAllTableParts = tpTable | tpGenerators | tpTriggers | tpPrimaryKey | tpIndexes;

// The column type of `field` on `kind`. Throws EDacError "Data type not supported: ..." for a field type
// or a server kind without one (ftUnknown, NexusDB, Unknown).
QString columnTypeSql(RdbmsKind kind, const FieldDef& field);

// The statements that create `table` (CREATE TABLE with its primary key when tpPrimaryKey is set, then
// CREATE INDEX for the other indexes when tpIndexes is set). Throws EDacError for a name that is not a
// plain word, an index on an unknown field, a table without fields, or a type without a column type.
QStringList createTableSql(RdbmsKind kind, const QString& table, const FieldDefs& fields,
                           const IndexDefs& indexes, TableParts parts = kAllTableParts);

// "DROP TABLE <table>". Throws EDacError for a name that is not a plain word.
QString dropTableSql(RdbmsKind kind, const QString& table);

// Reserved words of `kind` that cannot serve as unquoted names (a list of the words a sample schema
// could plausibly use, not every keyword of every version).
bool isReservedWord(RdbmsKind kind, const QString& word);

}  // namespace dac
