/*
 * Opens a short-lived connection of its own to a MySQL or MariaDB server, reads the Galera
 * replication settings and compares them with the tables, databases and batch sizes the reset is
 * going to use. CheckGaleraModes finds the connection definition and opens the probe, readSettings
 * fills a TGaleraSettings from one query, and checkSettings turns the first conflict it meets into
 * a message. The messages end with "Nothing was changed", which holds only if the caller asks
 * before the reset writes. An empty result means either no conflict or no readable settings; the
 * log tells the two apart.
 */
#include "provisioning/ClusterCheck.h"

#include "catalog/SampleDataConfig.h"
#include "dac/Connection.h"
#include "dac/DefinitionManager.h"
#include "dac/RdbmsKind.h"
#include "provisioning/CreateTable.h"
#include "provisioning/InitializeDatabase.h"
#include "support/CSLog.h"

#include <QSqlError>
#include <QSqlQuery>

namespace {

// The replication settings of one node, as this tool's sessions see them.
struct TGaleraSettings {
    bool replicating = false;
    // Trimmed and in upper case, so that checkSettings can look for a mode with an exact
    // contains().
    QStringList modes;
    QString binlogFormat;
    // 0 means that the node sets no limit.
    qint64 maxWriteSetRows = 0;
};

// False when the server has no such settings (MySQL) or cannot be asked.
bool readSettings(dac::Connection& probe, TGaleraSettings& settings) {
    QSqlQuery query(probe.database());
    // The columns come in the order of value(0) to value(3) below. A server that lacks one of
    // these variables rejects the whole statement, so the settings are filled completely or not at
    // all.
    if (!query.exec(QStringLiteral("SELECT @@session.wsrep_on, @@global.wsrep_mode, @@session.binlog_format, "
                                   "@@global.wsrep_max_ws_rows")) ||
        !query.next()) {
        CSSend(QStringLiteral("Galera settings not read"), query.lastError().text());
        return false;
    }
    settings.replicating = query.value(0).toInt() != 0;
    // A value such as "required_primary_key, Binlog_Row_Format_Only" becomes two clean upper-case
    // entries. An empty wsrep_mode gives an empty list, not a list with one empty entry, because
    // empty parts are skipped.
    for (const QString& mode : query.value(1).toString().split(QLatin1Char(','), Qt::SkipEmptyParts))
        settings.modes << mode.trimmed().toUpper();
    settings.binlogFormat = query.value(2).toString().toUpper();
    settings.maxWriteSetRows = query.value(3).toLongLong();
    return true;
}

// The databases the reset writes that the server does not list yet: each needs a CREATE DATABASE.
QStringList missingDatabases(dac::Connection& probe, TDatabaseServerType serverType,
                             TvxSampleDatabaseContentType project, const QStringList& otherDatabases) {
    // Several kinds may live in one database, so a name is taken once. A kind for which
    // INI_Connection_Defs_Info returns false adds nothing.
    QStringList wanted;
    for (const TDatabaseContentType kind : SampleTableLists(project)) {
        QString server, database, user, password, charset;
        if (INI_Connection_Defs_Info(serverType, QStringLiteral("K"), kind, IsMultiTableType(kind), server,
                                     database, user, password, charset) &&
            !wanted.contains(database))
            wanted << database;
    }
    // These names are appended unfiltered and may repeat one already wanted; the last loop removes
    // such duplicates by testing `missing` as well. Names are compared with their case.
    wanted << otherDatabases;
    const QStringList existing = probe.catalogNames();
    QStringList missing;
    for (const QString& name : wanted)
        if (!existing.contains(name) && !missing.contains(name)) missing << name;
    return missing;
}

// The names are joined for direct use in the message; an empty string means that every table of
// the project gets a key, which checkSettings takes as a pass.
QString tablesWithoutPrimaryKey(TvxSampleDatabaseContentType project) {
    QStringList tables;
    for (const TDatabaseContentType kind : SampleTableLists(project))
        if (!CreatedWithPrimaryKey(kind)) tables << SharedTableName(kind, false);
    return tables.join(QStringLiteral(", "));
}

// Returns at the first conflict, so a node with two of them reports the second only after the
// first is resolved. The row limit comes last because it alone has to call `tableRows`.
QString checkSettings(const TGaleraSettings& settings, const QString& node, dac::Connection& probe,
                      TDatabaseServerType serverType, TvxSampleDatabaseContentType project,
                      const std::function<QList<QPair<QString, qint64>>()>& tableRows, qint64 batchRows,
                      const QStringList& otherDatabases) {
    const QString projectName = SampleContentTypeName(project).mid(4);
    if (settings.modes.contains(QLatin1String("REQUIRED_PRIMARY_KEY"))) {
        const QString tables = tablesWithoutPrimaryKey(project);
        if (!tables.isEmpty())
            return QStringLiteral(
                       "The Galera node at %1 refuses tables without a primary key (wsrep_mode has "
                       "REQUIRED_PRIMARY_KEY), and the %2 table %3 has none: remove REQUIRED_PRIMARY_KEY "
                       "from wsrep_mode to reset this project there. Nothing was changed.")
                .arg(node, projectName, tables);
    }
    if (settings.modes.contains(QLatin1String("BINLOG_ROW_FORMAT_ONLY"))) {
        // The format is tested before the databases: with any format but ROW every write fails, so
        // a missing database matters only once the format is right.
        if (settings.binlogFormat != QLatin1String("ROW"))
            return QStringLiteral(
                       "The Galera node at %1 refuses every write while binlog_format is %2 (wsrep_mode has "
                       "BINLOG_ROW_FORMAT_ONLY): set binlog_format=ROW on the server. Nothing was changed.")
                .arg(node, settings.binlogFormat);
        const QStringList missing = missingDatabases(probe, serverType, project, otherDatabases);
        if (!missing.isEmpty())
            return QStringLiteral(
                       "The Galera node at %1 refuses CREATE DATABASE (wsrep_mode has "
                       "BINLOG_ROW_FORMAT_ONLY), and the reset needs the database%2 %3: create %4 while the "
                       "mode is off, or remove BINLOG_ROW_FORMAT_ONLY from wsrep_mode. Nothing was changed.")
                .arg(node, missing.size() > 1 ? QStringLiteral("s") : QString(),
                     missing.join(QStringLiteral(", ")),
                     missing.size() > 1 ? QStringLiteral("them") : QStringLiteral("it"));
    }
    // With batchRows 5000 and a limit of 5000 no batch can be too large, and the tables are not
    // asked. With a limit of 1000 each table is weighed: 800 rows make a batch of 800 and pass,
    // 3000 rows make a batch of 3000 and are refused.
    if (settings.maxWriteSetRows > 0 && settings.maxWriteSetRows < batchRows) {
        for (const auto& [table, rows] : tableRows()) {
            // A negative row count stands for an unknown one and is taken as a full batch, the
            // worst case.
            const qint64 batch = rows < 0 ? batchRows : qMin(rows, batchRows);
            if (batch > settings.maxWriteSetRows)
                return QStringLiteral(
                           "The Galera node at %1 refuses transactions of more than %2 rows "
                           "(wsrep_max_ws_rows), and the reset writes %3 in transactions of %4 rows: set "
                           "wsrep_max_ws_rows to 0 or at least %4. Nothing was changed.")
                    .arg(node)
                    .arg(settings.maxWriteSetRows)
                    .arg(table)
                    .arg(batch);
        }
    }
    return QString();
}

}  // namespace

QString CheckGaleraModes(TDatabaseServerType serverType, TvxSampleDatabaseContentType project,
                         const std::function<QList<QPair<QString, qint64>>()>& tableRows, qint64 batchRows,
                         const QStringList& otherDatabases) {
    CSMethodScope scope(nullptr, QStringLiteral("CheckGaleraModes"));
    // Other server kinds leave here, before any definition is loaded or connection opened.
    if (ServerType_to_RDBMSKind(serverType) != RdbmsKind::MySQL) return QString();
    Load_FDConnectionDefs();
    // The definition of the project's main table stands for the whole project: the databases of
    // the other kinds are looked up on this one server too.
    const TDatabaseContentType main = SharedMainTableType_inDB(project);
    const QString section = Shared_INI_SectionName(serverType, main, IsMultiTableType(main));
    QString server, database, user, password, charset;
    INI_Connection_Defs_Info(serverType, QStringLiteral("K"), main, IsMultiTableType(main), server, database,
                             user, password, charset);
    // The port is read from the definition itself because INI_Connection_Defs_Info does not hand
    // it out; the address is used only in the messages.
    const QString node = ServerAddressText(
        RdbmsKind::MySQL, server,
        dac::DefinitionManager::instance().connectionDef(section).value(QStringLiteral("Port")));
    // The guard also covers checkSettings, so an exception from `tableRows` or from listing the
    // databases is logged and counts as a pass. The definition lookups above lie outside it and
    // may throw to the caller.
    try {
        dac::Connection probe;
        probe.setObjectName(QStringLiteral("FDConnectionGaleraCheck"));
        probe.setConnectionDefName(section);
        probe.setRdbmsKind(dac::RdbmsKind::MySQL);
        // The target database may not exist yet: the server's own answers.
        probe.params().setValue(QStringLiteral("Database"), QString());
        probe.open();
        TGaleraSettings settings;
        if (!readSettings(probe, settings) || !settings.replicating) return QString();
        CSSend(QStringLiteral("wsrep_mode"), settings.modes.join(QLatin1Char(',')));
        return checkSettings(settings, node, probe, serverType, project, tableRows, batchRows,
                             otherDatabases);
    } catch (const std::exception& e) {
        CSLogException(nullptr, QStringLiteral("CheckGaleraModes"), e);
        return QString();
    }
}
