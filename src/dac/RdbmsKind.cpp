/*
 * Maps server kinds to and from their numbers, driver identifiers and display names, and holds
 * each server's rules for comparing and quoting identifiers. The functions keep no state that
 * changes, so they can be called in any order. Kinds without a rule of their own take the default
 * branch: names stay as written and are quoted with double quotes.
 */
#include "dac/RdbmsKind.h"

namespace dac {

// The numbering has gaps, so a plain cast would let through values that are no enumerator: 5, 6
// and 7 give Unknown here. The cases must stay in step with the enum's values.
RdbmsKind rdbmsKindFromInt(int value) {
    switch (value) {
        case 1:
            return RdbmsKind::Oracle;
        case 2:
            return RdbmsKind::MSSQL;
        case 3:
            return RdbmsKind::MSAccess;
        case 4:
            return RdbmsKind::MySQL;
        case 8:
            return RdbmsKind::InterBase;
        case 9:
            return RdbmsKind::Firebird;
        case 10:
            return RdbmsKind::SQLite;
        case 11:
            return RdbmsKind::PostgreSQL;
        case 12:
            return RdbmsKind::NexusDB;
        default:
            return RdbmsKind::Unknown;
    }
}

// The whole identifier must match apart from case, so "pg" is PostgreSQL but "PG15" is Unknown.
// Several identifiers may lead to one kind, as "FB" and "FBEmbed" do.
RdbmsKind rdbmsKindFromDriverId(const QString& driverId) {
    static const struct {
        const char* id;
        RdbmsKind kind;
    } kIds[] = {
        {"SQLite", RdbmsKind::SQLite},    {"PG", RdbmsKind::PostgreSQL},    {"MySQL", RdbmsKind::MySQL},
        {"FB", RdbmsKind::Firebird},      {"FBEmbed", RdbmsKind::Firebird}, {"IB", RdbmsKind::InterBase},
        {"IBLite", RdbmsKind::InterBase}, {"MSSQL", RdbmsKind::MSSQL},      {"Ora", RdbmsKind::Oracle},
        {"MSAcc", RdbmsKind::MSAccess},   {"Nexus", RdbmsKind::NexusDB},
    };
    for (const auto& entry : kIds) {
        if (driverId.compare(QLatin1String(entry.id), Qt::CaseInsensitive) == 0) return entry.kind;
    }
    return RdbmsKind::Unknown;
}

// These names are not driver identifiers: "PostgreSQL" passed to rdbmsKindFromDriverId gives
// Unknown, since that function expects "PG".
QString rdbmsKindName(RdbmsKind kind) {
    switch (kind) {
        case RdbmsKind::Oracle:
            return QStringLiteral("Oracle");
        case RdbmsKind::MSSQL:
            return QStringLiteral("MSSQL");
        case RdbmsKind::MSAccess:
            return QStringLiteral("MSAccess");
        case RdbmsKind::MySQL:
            return QStringLiteral("MySQL");
        case RdbmsKind::InterBase:
            return QStringLiteral("InterBase");
        case RdbmsKind::Firebird:
            return QStringLiteral("Firebird");
        case RdbmsKind::SQLite:
            return QStringLiteral("SQLite");
        case RdbmsKind::PostgreSQL:
            return QStringLiteral("PostgreSQL");
        case RdbmsKind::NexusDB:
            return QStringLiteral("NexusDB");
        case RdbmsKind::Unknown:
            break;
    }
    return QStringLiteral("Unknown");
}

bool isFileDatabaseKind(RdbmsKind kind) {
    return kind == RdbmsKind::SQLite || kind == RdbmsKind::Firebird || kind == RdbmsKind::InterBase ||
           kind == RdbmsKind::MSAccess;
}

QString foldIdentifier(RdbmsKind kind, const QString& name) {
    switch (kind) {
        case RdbmsKind::Firebird:
        case RdbmsKind::InterBase:
        case RdbmsKind::Oracle:
            return name.toUpper();
        case RdbmsKind::PostgreSQL:
            return name.toLower();
        default:
            return name;
    }
}

// On Firebird "Abc" and "ABC" both fold to "ABC" and are the same. On MySQL folding changes
// nothing, so the two differ.
bool sameIdentifier(RdbmsKind kind, const QString& a, const QString& b) {
    switch (kind) {
        case RdbmsKind::SQLite:
        case RdbmsKind::MSSQL:
        case RdbmsKind::MSAccess:
            return a.compare(b, Qt::CaseInsensitive) == 0;
        default:
            return foldIdentifier(kind, a) == foldIdentifier(kind, b);
    }
}

// Only the closing mark is doubled inside the name, which keeps it from ending the identifier
// early: a]b becomes [a]]b] on MSSQL. The name is not folded first, and servers that fold unquoted
// names take a quoted one as written, so the caller must pass the exact stored spelling.
QString quoteIdentifier(RdbmsKind kind, const QString& name) {
    switch (kind) {
        case RdbmsKind::MySQL: {
            QString q = name;
            q.replace(QLatin1Char('`'), QStringLiteral("``"));
            return QLatin1Char('`') + q + QLatin1Char('`');
        }
        case RdbmsKind::MSSQL:
        case RdbmsKind::MSAccess: {
            QString q = name;
            q.replace(QLatin1Char(']'), QStringLiteral("]]"));
            return QLatin1Char('[') + q + QLatin1Char(']');
        }
        default: {
            QString q = name;
            q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            return QLatin1Char('"') + q + QLatin1Char('"');
        }
    }
}

// Compares against ASCII ranges because QChar's own letter test would accept other scripts. "a1"
// passes; "1a" and an empty text do not.
bool isPlainWord(const QString& text) {
    if (text.isEmpty()) return false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool letter = (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                            (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || c == QLatin1Char('_');
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (!letter && !(digit && i > 0)) return false;
    }
    return true;
}

}  // namespace dac
