// The data-access layer: connections named by definitions in INI files, tables created from field and
// index definitions with the DDL of each server kind, and queries with named parameters, on the Qt Sql
// drivers (SQLite, PostgreSQL, MySQL/MariaDB, Firebird/InterBase, and ODBC for SQL Server, Oracle and
// Access).
//
// | here                      | the platform class it stands in for                   |
// |---------------------------|-------------------------------------------------------|
// | dac::DefinitionManager    | the definition manager (driver and connection files)  |
// | dac::Connection           | the connection (params, open/close, RDBMS kind, names) |
// | dac::Transaction          | the transaction object                                |
// | dac::Table                | the table object (field/index definitions, create)     |
// | dac::Query                | the query and the command (SQL, params, exec, open)    |
// | Connection::execScript    | the script object                                     |
// | dac::FieldDefs, IndexDefs | field and index definition lists                      |
// | dac::createTableSql       | the table object's generated SQL                       |
// | dac::RdbmsKind            | the RDBMS kind numbering                              |
//
// Every failure throws dac::EDacError with a message that never holds a password.
#pragma once

#include "dac/Connection.h"
#include "dac/ConnectionParams.h"
#include "dac/DacError.h"
#include "dac/Ddl.h"
#include "dac/DefinitionManager.h"
#include "dac/FieldDefs.h"
#include "dac/IndexDefs.h"
#include "dac/IniFile.h"
#include "dac/PgConnect.h"
#include "dac/Query.h"
#include "dac/RdbmsKind.h"
#include "dac/Table.h"
