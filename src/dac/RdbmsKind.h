// Server kinds in the numbering the catalogue and every per-server branch use, and the few facts about
// each kind that the layer needs: its driver identifier, how it folds unquoted names, how it quotes one.
#pragma once

#include <QString>

namespace dac {

enum class RdbmsKind : int {
    Unknown = 0,
    Oracle = 1,
    MSSQL = 2,
    MSAccess = 3,
    MySQL = 4,
    InterBase = 8,
    Firebird = 9,
    SQLite = 10,
    PostgreSQL = 11,
    NexusDB = 12,
};

// RdbmsKind for a kind number; Unknown for numbers outside the list.
RdbmsKind rdbmsKindFromInt(int value);

// Kind of a definition's DriverID ("SQLite", "PG", "MySQL", "FB", "IB", "MSSQL", "Ora", "MSAcc", ...),
// ASCII case ignored; Unknown for "ODBC" and anything else.
RdbmsKind rdbmsKindFromDriverId(const QString& driverId);

// "SQLite", "PostgreSQL", ... for messages.
QString rdbmsKindName(RdbmsKind kind);

// True for the kinds whose database is a file the layer may create by connecting.
bool isFileDatabaseKind(RdbmsKind kind);

// The form the server gives an unquoted identifier: upper case on Firebird, InterBase and Oracle, lower
// case on PostgreSQL, as written elsewhere.
QString foldIdentifier(RdbmsKind kind, const QString& name);

// Whether two unquoted names denote the same object on that server: exact after folding, ASCII case
// ignored on SQLite, SQL Server and Access (whose default collations ignore case).
bool sameIdentifier(RdbmsKind kind, const QString& a, const QString& b);

// `name` quoted as an identifier of that server ("x" with doubled quotes; `x` on MySQL; [x] on SQL
// Server and Access).
QString quoteIdentifier(RdbmsKind kind, const QString& name);

// True when `text` is a plain word (ASCII letters, digits, "_", not starting with a digit) that can be
// spliced into a statement as a name or a type word without quoting.
bool isPlainWord(const QString& text);

}  // namespace dac
