// The PostgreSQL and MariaDB test servers are shared by every test that runs at the same time, and the
// sample projects' databases have fixed names. A test that resets projects on them renames its databases
// with a suffix of its own in the INI file, and drops them again at the end.
#pragma once

#include "catalog/SampleDataConfig.h"
#include "catalog/SampleTypes.h"
#include "dac/Connection.h"
#include "dac/DefinitionManager.h"
#include "dac/RdbmsKind.h"
#include "dac/TestServers.h"

#include <QByteArrayList>
#include <QFile>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QString>

#include <exception>

namespace vxtest {

inline dac::RdbmsKind kindOfServerType(TDatabaseServerType type) {
    return ServerType_to_RDBMSKind(type);
}

inline bool isSharedServer(TDatabaseServerType type) {
    const dac::RdbmsKind kind = kindOfServerType(type);
    return kind == dac::RdbmsKind::PostgreSQL || kind == dac::RdbmsKind::MySQL;
}

// `env` plus the variables the INI set-up reads a server's address and user from.
inline QProcessEnvironment withServerAddress(QProcessEnvironment env, TDatabaseServerType type,
                                             const ServerInfo& server) {
    const dac::RdbmsKind kind = kindOfServerType(type);
    if (kind != dac::RdbmsKind::PostgreSQL && kind != dac::RdbmsKind::MySQL) return env;
    const QString prefix =
        kind == dac::RdbmsKind::PostgreSQL ? QStringLiteral("VXC_PG_") : QStringLiteral("VXC_MYSQL_");
    if (!server.server.isEmpty()) env.insert(prefix + QStringLiteral("SERVER"), server.server);
    if (!server.port.isEmpty()) env.insert(prefix + QStringLiteral("PORT"), server.port);
    if (!server.user.isEmpty()) env.insert(prefix + QStringLiteral("USER"), server.user);
    return env;
}

// "_" + tag + random digits.
inline QString randomDatabaseSuffix(char tag) {
    return QStringLiteral("_%1%2").arg(QLatin1Char(tag)).arg(QRandomGenerator::global()->bounded(100000000));
}

// Appends `suffix` to every server database of the INI file (a bare Database= name; file databases are
// paths). Returns an error text, empty on success.
inline QString suffixServerDatabases(const QString& iniPath, const QString& suffix) {
    QFile file(iniPath);
    if (!file.open(QIODevice::ReadOnly)) return iniPath + QStringLiteral(": ") + file.errorString();
    QString text = QString::fromUtf8(file.readAll());
    file.close();
    static const QRegularExpression bareName(QStringLiteral("^Database=(\\w+)$"),
                                             QRegularExpression::MultilineOption);
    text.replace(bareName, QStringLiteral("Database=\\1") + suffix);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return iniPath + QStringLiteral(": ") + file.errorString();
    file.write(text.toUtf8());
    return QString();
}

// The password variables of every connection definition of `type`, multi-table ones included.
inline QByteArrayList passwordVariables(TDatabaseServerType type) {
    QByteArrayList names;
    for (int k = int(TDatabaseContentType::dctParts); k <= int(TDatabaseContentType::dctPublication); ++k) {
        const auto kind = TDatabaseContentType(k);
        for (const bool multi : {false, true}) {
            if (multi && !IsMultiTableType(kind)) continue;
            names << dac::passwordVariableFor(Shared_INI_SectionName(type, kind, multi)).toUtf8();
        }
    }
    return names;
}

// Drops the databases whose names end in `suffix` on the server behind `type`'s definitions (loaded by
// the caller). Returns an error text, empty on success.
inline QString dropDatabasesWithSuffix(TDatabaseServerType type, const QString& suffix) {
    if (suffix.isEmpty() || !isSharedServer(type)) return QString();
    const dac::RdbmsKind kind = kindOfServerType(type);
    try {
        dac::Connection admin;
        admin.setConnectionDefName(Shared_INI_SectionName(type, TDatabaseContentType::dctCityW, false));
        admin.setRdbmsKind(kind);
        admin.params().setValue(QStringLiteral("Database"),
                                kind == dac::RdbmsKind::PostgreSQL ? QStringLiteral("postgres") : QString());
        for (const QString& name : admin.catalogNames())
            if (name.endsWith(suffix))
                admin.execSQL(QStringLiteral("DROP DATABASE ") + dac::quoteIdentifier(kind, name));
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

}  // namespace vxtest
