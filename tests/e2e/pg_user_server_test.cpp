// PostgreSQL as its users run it (the second test server of scripts/test-servers.sh): role vxuser without
// superuser or CREATEDB, let by pg_hba.conf into its own databases only, its password only in a .pgpass,
// the server's address only in libpq's environment, INI files from VxcInitConfig without server settings.
// Every project resets through it; a wrong address and a database the role may not create stop the run in
// the pre-flight, naming what libpq tried or what to do, before anything is erased.
#include "ResetToolRun.h"
#include "dac/IniFile.h"

#include <algorithm>

#include <csignal>

using dst = TDatabaseServerType;
using P = TvxSampleDatabaseContentType;
using Address = e2e::Workspace::PgAddress;

namespace {

constexpr dst kType = dst::dstPG_16;

QString connectionDefs() {
    return QDir(SharedVxcSampleConfigFolder()).filePath(QStringLiteral("FDConnectionDefs.ini"));
}

QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Points every section of `type` that names database `from` at `to`.
void renameDatabase(const QString& from, const QString& to) {
    QString text = readText(connectionDefs());
    text.replace(QStringLiteral("\nDatabase=%1\n").arg(from), QStringLiteral("\nDatabase=%1\n").arg(to));
    QFile file(connectionDefs());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

bool printedStep(const e2e::ProgramRun& run, const QString& step) {
    return std::any_of(run.lines.cbegin(), run.lines.cend(),
                       [&](const QString& line) { return line.startsWith(step + QLatin1Char('=')); });
}

struct ProjectCase {
    P project;
    Address address;
};

class UserPgServerReset : public ::testing::TestWithParam<ProjectCase> {};

// One project per case: the role's databases have fixed names, so no two cases share one.
TEST_P(UserPgServerReset, ResetsThroughLibpqsOwnSettings) {
    e2e::Workspace ws;
    ASSERT_TRUE(ws.isValid());
    const QString missing = ws.useUserPgServer(GetParam().address);
    if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    ASSERT_NO_FATAL_FAILURE(ws.generateSampleData(0.001));
    ASSERT_NO_FATAL_FAILURE(ws.writeConfig(false));
    const dac::IniFile defs = dac::IniFile::load(connectionDefs());
    for (const QString& section : defs.sections()) {
        if (!section.startsWith(QLatin1String("PG_"))) continue;
        for (const char* key : {"Server", "Port", "User_Name"})
            EXPECT_FALSE(defs.section(section).contains(QLatin1String(key))) << section.toStdString() << " " << key;
    }

    const QStringList arguments = e2e::Workspace::resetArguments(kType, GetParam().project);
    const e2e::ProgramRun dry = ws.run(arguments + QStringList{QStringLiteral("/DryRun")});
    EXPECT_EQ(dry.exitCode, 0) << dry.describe().toStdString();
    EXPECT_EQ(dry.lastLine(), QStringLiteral("Check=Passed")) << dry.describe().toStdString();
    const QString where = GetParam().address == Address::Socket
                              ? QStringLiteral("socket %1/.s.PGSQL.%2").arg(vxtest::env("VX_PGU_SOCKET_DIR"))
                              : QStringLiteral("%1:%2").arg(vxtest::env("VX_PGU_HOST"));
    const QStringList plan = e2e::statusValues(dry, QStringLiteral("Plan Database"));
    ASSERT_EQ(plan.size(), 1) << dry.describe().toStdString();
    EXPECT_TRUE(plan.first().endsWith(QStringLiteral(" on %1 as role \"vxuser\"").arg(where.arg(vxtest::env("VX_PGU_PORT")))))
        << plan.first().toStdString();

    // A second reset of the database, started while the first holds it (stopped there), is refused: the
    // lock works for a role that reaches its own database only.
    qint64 pid = 0;
    e2e::ProgramRun second;
    const e2e::ProgramRun run = ws.run(
        arguments, 300000,
        [&](const QString& line) {
            if (pid == 0 || second.exitCode != -1 || !line.startsWith(QLatin1String("Check="))) return;
            ::kill(pid_t(pid), SIGSTOP);
            second = ws.run(arguments, 60000);
            ::kill(pid_t(pid), SIGCONT);
        },
        &pid);
    EXPECT_EQ(second.exitCode, 1) << second.describe().toStdString();
    EXPECT_EQ(second.lastLine(), QStringLiteral("error=another reset of %1 into PG_16 is running (process %2)")
                                     .arg(SampleContentTypeName(GetParam().project).mid(4))
                                     .arg(pid))
        << second.describe().toStdString();
    ASSERT_EQ(run.exitCode, 0) << run.describe().toStdString();
    EXPECT_EQ(run.lastLine(), QStringLiteral("Import=Finished")) << run.describe().toStdString();
    ws.loadDefinitions();
    for (const e2e::TableComparison& t : e2e::compareWithMasters(kType, GetParam().project)) {
        SCOPED_TRACE(t.table.toStdString());
        EXPECT_GT(t.master.rows, 0);
        EXPECT_EQ(t.database, t.master);
    }
    if (GetParam().project == P::sdctRecipe) {
        dac::Connection connection;
        e2e::openTableConnection(connection, kType, TDatabaseContentType::dctRecipeText);
        e2e::expectRecipeIndices(connection);
    }
}

std::string caseName(const ProjectCase& c) {
    static const char* const kHow[] = {"PGHOST", "PGSERVICE", "Socket"};
    return (SampleContentTypeName(c.project).mid(4) + QLatin1Char('_') + QLatin1String(kHow[int(c.address)]))
        .toStdString();
}

void PrintTo(const ProjectCase& c, std::ostream* os) { *os << caseName(c); }

const ProjectCase kProjectCases[] = {
    {P::sdctDBDemos, Address::Service},      {P::sdctRailAccident, Address::HostAndPort},
    {P::sdctWorld, Address::Socket},         {P::sdctFoodb, Address::HostAndPort},
    {P::sdctRecipe, Address::HostAndPort},   {P::sdctNScienceF, Address::HostAndPort},
};

INSTANTIATE_TEST_SUITE_P(Projects, UserPgServerReset, ::testing::ValuesIn(kProjectCases),
                         [](const auto& info) { return caseName(info.param); });

// The dry run and the reset stop alike, exit 1, before any step that changes something.
TEST(UserPgServerPreflight, StopsBeforeAnythingIsErasedAndSaysWhy) {
    e2e::Workspace ws;
    ASSERT_TRUE(ws.isValid());
    const QString missing = ws.useUserPgServer(Address::HostAndPort);
    if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    ASSERT_NO_FATAL_FAILURE(ws.generateSampleData(0.001));
    ASSERT_NO_FATAL_FAILURE(ws.writeConfig(false));
    const QString uncreated = vxtest::env("VX_PGU_MISSING_DATABASE");
    const QString port = vxtest::env("VX_PGU_PORT");
    const struct {
        const char* name;
        std::function<void(e2e::Workspace&)> arrange;
        QString expected;  // part of the error line
    } cases[] = {
        {"a database pg_hba.conf lets in that was never created",
         [&](e2e::Workspace&) { renameDatabase(QStringLiteral("World_x"), uncreated); },
         QStringLiteral("error=database %1 does not exist and role vxuser may not create it: create it with "
                        "`createdb -O vxuser %1`")
             .arg(uncreated)},
        {"a database pg_hba.conf does not let in",
         [&](e2e::Workspace&) { renameDatabase(uncreated, QStringLiteral("World_x_elsewhere")); },
         QStringLiteral("(database \"World_x_elsewhere\", role \"vxuser\"): ")},
        {"PGHOST where no server listens",
         [&](e2e::Workspace& w) {
             renameDatabase(QStringLiteral("World_x_elsewhere"), QStringLiteral("World_x"));
             w.setEnv("PGHOST", QStringLiteral("127.0.0.2"));
         },
         QStringLiteral("The PostgreSQL server at 127.0.0.2:%1 does not answer (database \"World_x\", role "
                        "\"vxuser\"): ")
             .arg(port)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(ws);
        for (const bool dryRun : {true, false}) {
            SCOPED_TRACE(dryRun ? "/DryRun" : "reset");
            QStringList arguments = e2e::Workspace::resetArguments(kType, P::sdctWorld);
            if (dryRun) arguments << QStringLiteral("/DryRun");
            const e2e::ProgramRun run = ws.run(arguments);
            EXPECT_EQ(run.exitCode, 1) << run.describe().toStdString();
            EXPECT_TRUE(run.lastLine().startsWith(QStringLiteral("error="))) << run.describe().toStdString();
            EXPECT_TRUE(run.lastLine().contains(c.expected)) << run.describe().toStdString();
            for (const char* step : {"Erase_Prior", "Import", "Plan Database"})
                EXPECT_FALSE(printedStep(run, QLatin1String(step))) << step << "\n" << run.describe().toStdString();
        }
    }
}

// A database the role may create but the server refuses to: the run fails with the server's reason, not
// with the database's absence that follows from it.
TEST(PgCreateDatabase, ARefusedCreateFailsTheRunWithTheServersMessage) {
    e2e::Workspace ws;
    ASSERT_TRUE(ws.isValid());
    const QString missing = ws.useSharedServer(kType);
    if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    ASSERT_NO_FATAL_FAILURE(ws.generateSampleData(0.001));
    ASSERT_NO_FATAL_FAILURE(ws.writeConfig());
    QString text = readText(connectionDefs());
    text.replace(QStringLiteral("[PG_16.CityW]\n"), QStringLiteral("[PG_16.CityW]\nCharacterSet=NO_SUCH_ENCODING\n"));
    QFile file(connectionDefs());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
    file.close();

    const e2e::ProgramRun run = ws.reset(kType, P::sdctWorld);
    EXPECT_EQ(run.exitCode, 1) << run.describe().toStdString();
    EXPECT_TRUE(run.lastLine().startsWith(QStringLiteral("error=The database World_x%1 could not be created: ")
                                              .arg(ws.suffix())))
        << run.describe().toStdString();
    EXPECT_TRUE(run.lastLine().contains(QLatin1String("NO_SUCH_ENCODING"))) << run.describe().toStdString();
    ws.dropServerDatabases(kType);
}

}  // namespace
