// Rows checked against a table as a server kind creates it from its field definitions (Ddl.h), before any
// of them is written: the refusals the server would make part way through a move, found while the old
// table is still whole.
//
// Rules, each as the server enforces it for the column type columnTypeSql() gives:
//   key       every primary-key field has a value, and no two rows share the key
//   required  a required field has a value
//   text      VARCHAR-like columns hold at most n of the server's units: characters (code points) on
//             PostgreSQL, MySQL/MariaDB, Firebird/InterBase, Access and in Oracle's VARCHAR2(n CHAR);
//             UTF-16 code units in SQL Server's NVARCHAR and Oracle's NVARCHAR2. PostgreSQL,
//             MySQL/MariaDB and Firebird/InterBase cut excess characters that are all spaces instead of
//             refusing them. SQLite has no sizes. PostgreSQL cannot store the character U+0000.
//   integer   SMALLINT range; decimals within their precision
//   date      the server's DATE and timestamp range (MySQL/MariaDB from 1000-01-01, their documented range:
//             MariaDB takes earlier years, and years it cannot hold become other dates; Firebird/InterBase
//             and SQL Server from 0001-01-01, PostgreSQL from 4714-11-24 BC, Oracle from 4712 BC)
//   float     NaN and infinities where the server refuses them (MySQL/MariaDB, SQL Server; SQLite turns
//             NaN into NULL, which counts as a refusal)
//   A key SQLite would make up for a row without one (an INTEGER PRIMARY KEY) counts as missing too.
// Memo and binary columns, booleans and times have no limit a sample row can reach.
#pragma once

#include "dac/FieldDefs.h"
#include "dac/RdbmsKind.h"
#include "dac/RowSource.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace dac {

// The first row a server would refuse, and why.
struct RowFault {
    QString table;
    qint64 row = 0;  // 1-based, in the order the rows are read (a filtered table: among its visible rows)
    QString key;     // "<key field> <value>" of the row, when it has one
    QString column;
    QString value;  // quoted and cut to 200 characters, or NULL
    QString rule;
    RdbmsKind kind = RdbmsKind::Unknown;

    // "<server> would refuse a row: table T, row N (K), column C, value V: rule".
    QString text() const;
};

class RowCheck {
public:
    // `target`: the table's field definitions as it will be created; `keyFields`: its primary key (empty:
    // none). Throws EDacError when a field has no column type on `kind` (as the table creation would).
    RowCheck(RdbmsKind kind, const QString& table, const FieldDefs& target, const QStringList& keyFields);
    ~RowCheck();
    RowCheck(const RowCheck&) = delete;
    RowCheck& operator=(const RowCheck&) = delete;

    // Opens `source`, reads every row it gives and closes it; the source's fields are matched to the
    // table's by name (a table field the source lacks is NULL). Records the source cannot read are passed
    // over, as the move's error handler passes them over. Returns the first fault, or nothing.
    // Throws what the source throws (RowSourceError).
    std::optional<RowFault> check(RowSource& source);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace dac
