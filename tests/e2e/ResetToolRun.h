// Runs the reset tool and its helper programs as separate processes, the way a user or a script does: a
// private workspace per test (XDG folders, generated sample data, INI files with database names of its own),
// the tool's output lines and exit status, its JSON summary, and the check of a sample table against its
// master file.
#pragma once

#include "catalog/SampleDataConfig.h"
#include "catalog/SampleFieldDefs.h"
#include "common/ServerDatabases.h"
#include "catalog/SampleTypes.h"
#include "dac/Connection.h"
#include "dac/CsvReader.h"
#include "dac/DefinitionManager.h"
#include "dac/MasterFile.h"
#include "dac/RdbmsKind.h"
#include "dac/RowSource.h"
#include "dac/TestServers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// Failure messages show texts, not their bytes.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace e2e {

inline dac::RdbmsKind kindOf(TDatabaseServerType type) { return vxtest::kindOfServerType(type); }

// What one program run gave. `hung` is set when the hang guard had to kill it.
struct ProgramRun {
    int exitCode = -1;
    bool crashed = false;
    bool hung = false;
    QStringList lines;  // standard output, one entry per line
    QString errorOutput;

    QString lastLine() const { return lines.isEmpty() ? QString() : lines.last(); }
    QString describe() const {
        return QStringLiteral("exit %1%2%3\n--- stdout (last lines)\n%4\n--- stderr\n%5")
            .arg(exitCode)
            .arg(crashed ? QStringLiteral(", crashed") : QString())
            .arg(hung ? QStringLiteral(", killed by the hang guard") : QString())
            .arg(lines.mid(qMax(0, int(lines.size()) - 40)).join(QLatin1Char('\n')), errorOutput.right(4000));
    }
};

// Runs `program` in the current environment. `onLine` sees each output line as it arrives (the fault tests
// act on the tool's progress); `pid`, when given, holds the process id while it runs. A run still going
// after `hangGuardMs` is killed and reported as hung.
inline ProgramRun runProgram(const QString& program, const QStringList& arguments, int hangGuardMs,
                             const std::function<void(const QString&)>& onLine = {}, qint64* pid = nullptr) {
    ProgramRun run;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    process.start();
    if (!process.waitForStarted(30000)) {
        run.errorOutput = process.errorString();
        return run;
    }
    if (pid) *pid = process.processId();
    QByteArray pending;
    auto takeLines = [&](bool atEnd) {
        pending += process.readAllStandardOutput();
        qsizetype newline;
        while ((newline = pending.indexOf('\n')) >= 0 || (atEnd && !pending.isEmpty())) {
            if (newline < 0) newline = pending.size();
            QString line = QString::fromUtf8(pending.left(newline));
            pending.remove(0, qMin(newline + 1, pending.size()));
            if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
            run.lines << line;
            if (onLine) onLine(line);
        }
    };
    QElapsedTimer clock;
    clock.start();
    while (process.state() != QProcess::NotRunning && clock.elapsed() < hangGuardMs) {
        process.waitForReadyRead(100);
        takeLines(false);
    }
    if (process.state() != QProcess::NotRunning) {
        run.hung = true;
        process.kill();
        process.waitForFinished(10000);
    }
    takeLines(true);
    run.errorOutput = QString::fromUtf8(process.readAllStandardError());
    run.crashed = process.exitStatus() != QProcess::NormalExit;
    run.exitCode = run.crashed ? -1 : process.exitCode();
    return run;
}

// The name/value status lines ("Name=Value") the tool printed under `name`, in order.
inline QStringList statusValues(const ProgramRun& run, const QString& name) {
    QStringList values;
    const QString prefix = name + QLatin1Char('=');
    for (const QString& line : run.lines)
        if (line.startsWith(prefix)) values << line.mid(prefix.size());
    return values;
}

// The closing per-table line of `table` ("<table> read written skipped seconds state").
inline QString summaryLine(const ProgramRun& run, const QString& table) {
    const QRegularExpression pattern(
        QStringLiteral("^%1\\s+\\d+\\s+\\d+\\s+\\d+\\s+[\\d.]+\\s+").arg(QRegularExpression::escape(table)));
    for (const QString& line : run.lines)
        if (pattern.match(line).hasMatch()) return line;
    return QString();
}

// A private set of the folders the tool reads and writes, set in this process's environment (the programs it
// starts inherit them) and put back when the workspace goes. Database names on shared servers get a suffix
// of their own, so parallel runs never meet.
class Workspace {
public:
    Workspace() {
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "PelldorsMap"})
            remember(name);
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_STATE_HOME", m_dir.filePath(QStringLiteral("state")).toUtf8());
        // A configuration map of the machine's own would point the tool at other sample data.
        qunsetenv("PelldorsMap");
        m_suffix = vxtest::randomDatabaseSuffix('e');
    }
    ~Workspace() {
        dac::DefinitionManager::instance().reset();
        SampleDataRoot.clear();
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            if (it.value().isNull())
                qunsetenv(it.key().constData());
            else
                qputenv(it.key().constData(), it.value());
        }
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    // Where the tool looks for sample data without a configuration map; ends with "/".
    QString dataRoot() const {
        return m_dir.filePath(QStringLiteral("data/Zentrolab/Verlox/v_sample_data")) + QLatin1Char('/');
    }
    QString suffix() const { return m_suffix; }

    // Sets an environment variable for the rest of the workspace's life.
    void setEnv(const QByteArray& name, const QString& value) {
        remember(name);
        qputenv(name.constData(), value.toUtf8());
    }

    // Removes an environment variable for the rest of the workspace's life.
    void unsetEnv(const QByteArray& name) {
        remember(name);
        qunsetenv(name.constData());
    }

    // Runs the reset tool with `arguments` as they are.
    ProgramRun run(const QStringList& arguments, int hangGuardMs = 300000,
                   const std::function<void(const QString&)>& onLine = {}, qint64* pid = nullptr) const {
        // VX_E2E_RESET_TOOL_OVERRIDE: another build of the tool (scripts/test-asan.sh's sanitizer build).
        const QString tool = qEnvironmentVariable("VX_E2E_RESET_TOOL_OVERRIDE", QStringLiteral(VX_E2E_RESET_TOOL));
        return runProgram(tool, arguments, hangGuardMs, onLine, pid);
    }

    // The console arguments of a reset of `project` into `type`.
    static QStringList resetArguments(TDatabaseServerType type, TvxSampleDatabaseContentType project) {
        return {QStringLiteral("/Console"), QStringLiteral("/AutoRun"),
                QStringLiteral("/dst=") + ServerTypeShortName(type),
                QStringLiteral("/sdct=") + SampleContentTypeName(project).mid(4)};
    }

    // Points the tool at the shared test server of `type` (address, user, password); the reason it cannot
    // run there (no such server here), empty when it can. SQLite and Firebird need nothing.
    QString useSharedServer(TDatabaseServerType type) {
        const vxtest::ServerInfo server = vxtest::serverInfo(kindOf(type));
        if (!server.missing.isEmpty()) return server.missing;
        const bool pg = server.kind == dac::RdbmsKind::PostgreSQL;
        if (pg || server.kind == dac::RdbmsKind::MySQL) {
            const QByteArray prefix = pg ? "VXC_PG_" : "VXC_MYSQL_";
            setEnv(prefix + "SERVER", server.server);
            setEnv(prefix + "PORT", server.port);
            setEnv(prefix + "USER", server.user);
            setPassword(type, server.password);
        }
        return QString();
    }

    // How a user's libpq finds the second PostgreSQL test server (scripts/test-servers.sh start_pg_user).
    enum class PgAddress { HostAndPort, Service, Socket };

    // Points the tool at that server as its user would: no server settings for VxcInitConfig, the address
    // only in libpq's environment, the role's password only in the .pgpass of the server's private HOME.
    // The reason it cannot run here, empty when it can.
    QString useUserPgServer(PgAddress how) {
        const QString port = vxtest::env("VX_PGU_PORT");
        if (port.isEmpty())
            return QStringLiteral("no user PostgreSQL test server (VX_PGU_PORT unset; run scripts/test-servers.sh start)");
        for (const char* name : {"VXC_PG_SERVER", "VXC_PG_PORT", "VXC_PG_USER", "PGHOST", "PGHOSTADDR", "PGPORT",
                                 "PGUSER", "PGDATABASE", "PGPASSWORD", "PGPASSFILE", "PGSERVICE", "PGSERVICEFILE"})
            unsetEnv(name);
        for (const QByteArray& name : vxtest::passwordVariables(TDatabaseServerType::dstPG_16)) unsetEnv(name);
        setEnv("HOME", vxtest::env("VX_PGU_HOME"));
        switch (how) {
            case PgAddress::HostAndPort:
                setEnv("PGHOST", vxtest::env("VX_PGU_HOST"));
                break;
            case PgAddress::Socket:
                setEnv("PGHOST", vxtest::env("VX_PGU_SOCKET_DIR"));
                break;
            case PgAddress::Service:
                setEnv("PGSERVICE", vxtest::env("VX_PGU_SERVICE"));
                return QString();
        }
        setEnv("PGPORT", port);
        setEnv("PGUSER", vxtest::env("VX_PGU_USER"));
        return QString();
    }

    // Generated master files of every project at `scale` of the full sizes.
    void generateSampleData(double scale) {
        const ProgramRun run =
            runProgram(QStringLiteral(VX_E2E_GENSAMPLE),
                       {dataRoot(), QStringLiteral("--scale"), QString::number(scale)}, 600000);
        ASSERT_EQ(run.exitCode, 0) << run.describe().toStdString();
    }

    // The INI files, written by the tool's own set-up program; server databases then renamed to this
    // workspace's names unless `ownDatabaseNames` is false (the projects' own names).
    void writeConfig(bool ownDatabaseNames = true) {
        const ProgramRun run =
            runProgram(QStringLiteral(VX_E2E_INITCONFIG), {QStringLiteral("--data-root"), dataRoot()}, 60000);
        ASSERT_EQ(run.exitCode, 0) << run.describe().toStdString();
        if (!ownDatabaseNames) return;
        const QString defs =
            QDir(SharedVxcSampleConfigFolder()).filePath(QStringLiteral("FDConnectionDefs.ini"));
        const QString error = vxtest::suffixServerDatabases(defs, m_suffix);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    }

    // The password of every definition of `type` through the tool's environment variables.
    void setPassword(TDatabaseServerType type, const QString& password) {
        if (password.isEmpty()) return;
        for (const QByteArray& name : vxtest::passwordVariables(type)) setEnv(name, password);
    }

    // Runs the reset of `project` into `type` in the console form.
    ProgramRun reset(TDatabaseServerType type, TvxSampleDatabaseContentType project, int hangGuardMs = 300000,
                     const std::function<void(const QString&)>& onLine = {}) const {
        return run(resetArguments(type, project), hangGuardMs, onLine);
    }

    // The newest JSON summary the tool wrote beside its log.
    QJsonObject lastSummary() const {
        const QDir logs(m_dir.filePath(QStringLiteral("state/Zentrolab/Verlox/logs")));
        const QStringList found = logs.entryList({QStringLiteral("*.summary.json")}, QDir::Files, QDir::Time);
        if (found.isEmpty()) return {};
        QFile file(logs.filePath(found.first()));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    // Points this process at the workspace's definitions, for checking what the tool wrote.
    void loadDefinitions() const {
        SampleDataRoot = dataRoot();
        dac::DefinitionManager::instance().reset();
        Load_FDConnectionDefs();
    }

    // Drops the databases named with this workspace's suffix on the server of `type`.
    void dropServerDatabases(TDatabaseServerType type) const {
        if (!vxtest::isSharedServer(type)) return;
        loadDefinitions();
        const QString error = vxtest::dropDatabasesWithSuffix(type, m_suffix);
        if (!error.isEmpty()) ADD_FAILURE() << "dropping the test databases: " << error.toStdString();
    }

private:
    void remember(const QByteArray& name) {
        if (m_saved.contains(name)) return;
        m_saved.insert(
            name, qEnvironmentVariableIsSet(name.constData()) ? qgetenv(name.constData()) : QByteArray());
    }

    QTemporaryDir m_dir;
    QString m_suffix;
    QMap<QByteArray, QByteArray> m_saved;  // null: was not set
};

// Row count and order-free content checksum of a table or a master file.
struct Content {
    qint64 rows = -1;
    QString sum;
    bool operator==(const Content& other) const { return rows == other.rows && sum == other.sum; }
};

inline void PrintTo(const Content& c, std::ostream* os) {
    *os << c.rows << " rows, sum " << c.sum.toStdString();
}

inline Content contentOf(dac::RowSource& source) {
    source.open();
    dac::ContentChecksum sum(source.fieldDefs());
    dac::Row row;
    dac::ReadError error;
    while (source.read(row, error) == dac::RowSource::ReadStatus::Row) sum.add(row);
    return {sum.rows(), sum.text()};
}

inline Content contentOf(dac::Connection& connection, const QString& table, const dac::FieldDefs& defs) {
    QStringList names;
    for (const dac::FieldDef& f : defs) names << f.name;
    QSqlQuery query(connection.database());
    if (!query.exec(QStringLiteral("SELECT %1 FROM %2").arg(names.join(QStringLiteral(", ")), table))) {
        ADD_FAILURE() << table.toStdString() << ": " << query.lastError().text().toStdString();
        return {};
    }
    dac::ContentChecksum sum(defs);
    while (query.next()) {
        dac::Row row;
        for (int i = 0; i < defs.count(); ++i) row.append(query.value(i));
        sum.add(row);
    }
    return {sum.rows(), sum.text()};
}

// The master file a table of `kind` is reset from, below the current SampleDataRoot.
inline QString masterFileOf(TDatabaseContentType kind) {
    using dct = TDatabaseContentType;
    static const QMap<dct, QString> recipe{
        {dct::dctCategory, QStringLiteral("recipe-category-lingvo.fdmem")},
        {dct::dctRecipeBase, QStringLiteral("recipe-recipebase.fdmem")},
        {dct::dctRecipeText, QStringLiteral("recipe-recipetext-lingvo.fdmem")},
        {dct::dctIngredient, QStringLiteral("recipe-ingredient-lingvo.fdmem")}};
    if (recipe.contains(kind)) return SampleDataRoot + QStringLiteral("FDMem/Recipe/") + recipe[kind];
    return TableType_to_FDMem_Filespec(kind);
}

// Opens the table kind's own definition (after Workspace::loadDefinitions).
inline void openTableConnection(dac::Connection& connection, TDatabaseServerType type,
                                TDatabaseContentType kind) {
    connection.setConnectionDefName(Shared_INI_SectionName(type, kind, IsMultiTableType(kind)));
    connection.setRdbmsKind(kindOf(type));
    connection.open();
}

// The master file's content and the database table's, per table name of the project.
struct TableComparison {
    QString table;
    Content master;
    Content database;
};

// The source a table of `kind` is reset from: its CSV file (read with the target's column types) for the
// project that ships one, else its master file.
inline std::unique_ptr<dac::RowSource> masterSourceOf(TDatabaseServerType type, TDatabaseContentType kind) {
    if (kind == TDatabaseContentType::dctContentsFoodb) {
        dac::FieldDefs types;
        SharedFieldDefs(types, type, kind, false);
        return std::make_unique<dac::CsvReader>(SampleDataRoot + QStringLiteral("CSV/Foodb/Contents_Master.csv"),
                                                types);
    }
    return std::make_unique<dac::MasterFileSource>(masterFileOf(kind));
}

inline QList<TableComparison> compareWithMasters(TDatabaseServerType type,
                                                 TvxSampleDatabaseContentType project) {
    QList<TableComparison> result;
    for (const TDatabaseContentType kind : SampleTableLists(project)) {
        TableComparison c;
        c.table = SharedTableName(kind, false);
        const std::unique_ptr<dac::RowSource> master = masterSourceOf(type, kind);
        c.master = contentOf(*master);
        dac::Connection connection;
        openTableConnection(connection, type, kind);
        c.database = contentOf(connection, c.table, master->fieldDefs());
        result << c;
    }
    return result;
}

// The secondary indices Recipe must carry after a reset, by table (names compared without letter case, as
// the servers fold unquoted names differently).
inline const QList<std::pair<QString, QString>> kRecipeIndices{
    {"CATEGORY", "IDX_CATEGORYIDXNO"},   {"CATEGORY", "IDX_CATEGORYIDXNO_LINGVO"},
    {"RECIPEBASE", "IDX_CATEGORY"},      {"RECIPETEXT", "IDX_RTBASE"},
    {"RECIPETEXT", "IDX_RTBASE_LINGVO"}, {"RECIPETEXT", "IDX_RT_LINGVO"},
    {"INGREDIENT", "IDX_I_BASE"},        {"INGREDIENT", "IDX_BASE_LINGVO"}};

// (table, index) of every index the database's catalogue lists, upper case.
inline QList<std::pair<QString, QString>> catalogueIndices(dac::Connection& connection) {
    QString sql;
    switch (connection.rdbmsKind()) {
        case dac::RdbmsKind::SQLite:
            sql = QStringLiteral("SELECT tbl_name, name FROM sqlite_master WHERE type = 'index'");
            break;
        case dac::RdbmsKind::PostgreSQL:
            sql = QStringLiteral(
                "SELECT tablename, indexname FROM pg_indexes WHERE schemaname = current_schema()");
            break;
        case dac::RdbmsKind::MySQL:
            sql = QStringLiteral(
                "SELECT DISTINCT TABLE_NAME, INDEX_NAME FROM information_schema.STATISTICS "
                "WHERE TABLE_SCHEMA = DATABASE()");
            break;
        case dac::RdbmsKind::Firebird:
            sql = QStringLiteral(
                "SELECT TRIM(RDB$RELATION_NAME), TRIM(RDB$INDEX_NAME) FROM RDB$INDICES "
                "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0");
            break;
        default:
            ADD_FAILURE() << "no catalogue query for this server";
            return {};
    }
    QSqlQuery query(connection.database());
    if (!query.exec(sql)) {
        ADD_FAILURE() << query.lastError().text().toStdString();
        return {};
    }
    QList<std::pair<QString, QString>> found;
    while (query.next())
        found.append({query.value(0).toString().toUpper(), query.value(1).toString().toUpper()});
    return found;
}

// Every Recipe secondary index is in the catalogue of the database `connection` is open on.
inline void expectRecipeIndices(dac::Connection& connection) {
    const QList<std::pair<QString, QString>> found = catalogueIndices(connection);
    for (const auto& wanted : kRecipeIndices)
        EXPECT_TRUE(found.contains(wanted)) << "index " << wanted.second.toStdString() << " on "
                                            << wanted.first.toStdString() << " missing";
}

}  // namespace e2e
