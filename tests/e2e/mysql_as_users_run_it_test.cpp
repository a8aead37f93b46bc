// MySQL/MariaDB as users run it (the second MariaDB of scripts/test-servers.sh): LOAD DATA LOCAL refused,
// MySQL 8.0's strict sql_mode, an account that may use the sample databases only, its login only in
// ~/.my.cnf and the server reached over the socket that file names. Every project resets exactly through
// both MySQL server types; a dry run leaves nothing behind; the address in ~/.my.cnf is the one the
// pre-flight checks, the plan names and the move uses.
#include "ResetToolRun.h"

#include "dac/MySqlOptionFile.h"

using dst = TDatabaseServerType;
using P = TvxSampleDatabaseContentType;

namespace {

struct UserLikeCase {
    dst serverType;
    P project;
};

void PrintTo(const UserLikeCase& c, std::ostream* os) {
    *os << ServerTypeShortName(c.serverType).toStdString() << ' ' << SampleContentTypeName(c.project).toStdString();
}

class MySqlAsUsersRunIt : public ::testing::Test {
protected:
    void SetUp() override {
        m_server = vxtest::userLikeMySqlInfo();
        if (!m_server.missing.isEmpty()) GTEST_SKIP() << m_server.missing.toStdString();
        m_ws = std::make_unique<e2e::Workspace>();
        ASSERT_TRUE(m_ws->isValid());
        // Nothing in the environment says where the server is or who logs in: only ~/.my.cnf does.
        for (const char* name : {"VXC_MYSQL_SERVER", "VXC_MYSQL_PORT", "VXC_MYSQL_USER"}) m_ws->unsetEnv(name);
        for (const dst type : {dst::dstMySQL_8, dst::dstMySQL_5_7})
            for (const QByteArray& name : vxtest::passwordVariables(type)) m_ws->unsetEnv(name);
        m_ws->setEnv("HOME", m_server.home);
        ASSERT_NO_FATAL_FAILURE(m_ws->generateSampleData(scale()));
        ASSERT_NO_FATAL_FAILURE(m_ws->writeConfig());
    }
    void TearDown() override {
        if (!m_ws) return;
        m_ws->setEnv("HOME", m_server.home);
        if (!IsSkipped()) m_ws->dropServerDatabases(dst::dstMySQL_8);
        m_ws.reset();
    }

    // The databases of this workspace's names the account sees (other tests make theirs at the same time).
    QStringList visibleDatabases() {
        m_ws->loadDefinitions();
        dac::Connection connection;
        connection.setConnectionDefName(
            Shared_INI_SectionName(dst::dstMySQL_8, TDatabaseContentType::dctParts, false));
        connection.setRdbmsKind(dac::RdbmsKind::MySQL);
        connection.params().setValue(QStringLiteral("Database"), QStringLiteral("information_schema"));
        connection.open();
        QSqlQuery query(connection.database());
        QStringList names;
        EXPECT_TRUE(query.exec(QStringLiteral("SHOW DATABASES"))) << query.lastError().text().toStdString();
        while (query.next())
            if (query.value(0).toString().endsWith(m_ws->suffix())) names << query.value(0).toString();
        names.sort();
        return names;
    }

    // A HOME of the test's own whose ~/.my.cnf holds the account's login and `where` (host, port, socket
    // lines) instead of the server's socket.
    void useOptionFile(const QString& where) {
        const dac::MySqlClientOptions login =
            dac::readMySqlClientOptions(m_server.home + QStringLiteral("/.my.cnf"));
        const QString home = m_ws->path() + QStringLiteral("/home");
        QDir().mkpath(home);
        QFile file(home + QStringLiteral("/.my.cnf"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(QStringLiteral("[client]\nuser=%1\npassword=%2\n%3\n").arg(login.user, login.password, where).toUtf8());
        file.close();
        m_ws->setEnv("HOME", home);
    }

    // Of the full sample data: tiny, a few hundred rows at most per table.
    virtual double scale() const { return 0.001; }

    vxtest::ServerInfo m_server;
    std::unique_ptr<e2e::Workspace> m_ws;
};

// Tables of many batches, as the memory fault of a refused load needed (scripts/test-asan.sh runs it).
class MySqlAsUsersRunItLarger : public MySqlAsUsersRunIt {
protected:
    double scale() const override { return 0.05; }
};

TEST_F(MySqlAsUsersRunIt, EveryProjectResetsExactlyOnBothServerTypes) {
    for (const dst type : {dst::dstMySQL_8, dst::dstMySQL_5_7}) {
        for (const P project :
             {P::sdctDBDemos, P::sdctRailAccident, P::sdctWorld, P::sdctFoodb, P::sdctRecipe, P::sdctNScienceF}) {
            const UserLikeCase c{type, project};
            SCOPED_TRACE(::testing::PrintToString(c));
            const e2e::ProgramRun run = m_ws->reset(type, project);
            EXPECT_EQ(run.exitCode, 0) << run.describe().toStdString();
            EXPECT_EQ(run.lastLine(), QStringLiteral("Import=Finished")) << run.describe().toStdString();
            if (run.exitCode != 0) continue;
            // The refusal of LOAD DATA LOCAL is told once, not per table.
            EXPECT_EQ(run.lines.filter(QStringLiteral("local_infile=OFF")).size(), 1) << run.describe().toStdString();
            m_ws->loadDefinitions();
            for (const e2e::TableComparison& t : e2e::compareWithMasters(type, project)) {
                EXPECT_GT(t.master.rows, 0) << t.table.toStdString();
                EXPECT_EQ(t.database, t.master) << t.table.toStdString();
            }
        }
    }
}

TEST_F(MySqlAsUsersRunIt, DryRunLeavesNoDatabaseAndTakesNoLock) {
    const QStringList before = visibleDatabases();
    const e2e::ProgramRun run =
        m_ws->run(e2e::Workspace::resetArguments(dst::dstMySQL_8, P::sdctWorld) << QStringLiteral("/DryRun"));
    EXPECT_EQ(run.exitCode, 0) << run.describe().toStdString();
    EXPECT_EQ(run.lastLine(), QStringLiteral("Check=Passed")) << run.describe().toStdString();
    EXPECT_EQ(visibleDatabases(), before);
    EXPECT_FALSE(run.lines.join('\n').contains(QStringLiteral("ResetLock"))) << run.describe().toStdString();
}

TEST_F(MySqlAsUsersRunIt, TheOptionFilesAddressIsCheckedNamedAndUsed) {
    struct Case {
        const char* name;
        QString optionLines;
        QString address;  // as the plan or the error names it
        bool answers;
    };
    const QString port = vxtest::env("VX_MYSQLU_PORT");
    const QString socket = vxtest::env("VX_MYSQLU_SOCKET");
    const Case cases[] = {
        {"host and port", QStringLiteral("host=127.0.0.1\nport=") + port, QStringLiteral("127.0.0.1:") + port, true},
        {"a port where nothing listens", QStringLiteral("host=127.0.0.1\nport=1"), QStringLiteral("127.0.0.1:1"),
         false},
        {"the socket", QStringLiteral("socket=") + socket, QStringLiteral("socket ") + socket, true},
        {"a socket that is not there", QStringLiteral("socket=/nonexistent/mysqld.sock"),
         QStringLiteral("socket /nonexistent/mysqld.sock"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(useOptionFile(c.optionLines));
        const e2e::ProgramRun dry =
            m_ws->run(e2e::Workspace::resetArguments(dst::dstMySQL_8, P::sdctWorld) << QStringLiteral("/DryRun"));
        if (c.answers) {
            EXPECT_EQ(dry.lastLine(), QStringLiteral("Check=Passed")) << dry.describe().toStdString();
            EXPECT_TRUE(statusValues(dry, QStringLiteral("Plan Database")).join('\n').endsWith(QStringLiteral(" on ") + c.address))
                << dry.describe().toStdString();
        } else {
            EXPECT_EQ(dry.exitCode, 1) << dry.describe().toStdString();
            EXPECT_TRUE(dry.lastLine().startsWith(QStringLiteral("error=")) && dry.lastLine().contains(c.address))
                << dry.describe().toStdString();
        }
    }
    // The move goes where the pre-flight looked: over TCP to the option file's port.
    ASSERT_NO_FATAL_FAILURE(useOptionFile(QStringLiteral("host=127.0.0.1\nport=") + port));
    const e2e::ProgramRun run = m_ws->reset(dst::dstMySQL_8, P::sdctWorld);
    EXPECT_EQ(run.lastLine(), QStringLiteral("Import=Finished")) << run.describe().toStdString();
    m_ws->loadDefinitions();
    for (const e2e::TableComparison& t : e2e::compareWithMasters(dst::dstMySQL_8, P::sdctWorld))
        EXPECT_EQ(t.database, t.master) << t.table.toStdString();
}

TEST_F(MySqlAsUsersRunItLarger, RecipeOfManyBatchesResetsExactly) {
    const e2e::ProgramRun run = m_ws->reset(dst::dstMySQL_8, P::sdctRecipe);
    EXPECT_EQ(run.exitCode, 0) << run.describe().toStdString();
    EXPECT_EQ(run.lastLine(), QStringLiteral("Import=Finished")) << run.describe().toStdString();
    m_ws->loadDefinitions();
    for (const e2e::TableComparison& t : e2e::compareWithMasters(dst::dstMySQL_8, P::sdctRecipe)) {
        EXPECT_GT(t.master.rows, 0) << t.table.toStdString();
        EXPECT_EQ(t.database, t.master) << t.table.toStdString();
    }
}

}  // namespace
