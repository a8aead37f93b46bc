// Resets into MariaDB where the password is kept only where MySQL users already keep it: the [client]
// group of ~/.my.cnf, or one variable for the whole server type. The password must work and must not show
// up in anything the tool writes (its output, log, summary, INI files).
#include "ResetToolRun.h"
#include "common/TestFiles.h"
#include "dac/TestServers.h"

#include <QDirIterator>

using dst = TDatabaseServerType;
using P = TvxSampleDatabaseContentType;

namespace {

enum class Source { MyCnf, ServerTypeVariable };

// One test runs per source. SetUp gives the password to that source and a null value to the other,
// so a reset that finishes has found it there.
class MariaDbPasswordSource : public ::testing::TestWithParam<Source> {
protected:
    void SetUp() override {
        m_server = vxtest::serverInfo(dac::RdbmsKind::MySQL);
        if (!m_server.missing.isEmpty()) GTEST_SKIP() << m_server.missing.toStdString();
        // With no password the login would prove nothing about its source, and the later search
        // for an empty string would match every output and file.
        if (m_server.password.isEmpty()) GTEST_SKIP() << "the MariaDB test server has no password";
        m_ws = std::make_unique<e2e::Workspace>();
        ASSERT_TRUE(m_ws->isValid());
        m_ws->setEnv("VXC_MYSQL_SERVER", m_server.server);
        m_ws->setEnv("VXC_MYSQL_PORT", m_server.port);
        m_ws->setEnv("VXC_MYSQL_USER", m_server.user);
        // A home of its own: the machine's ~/.my.cnf must play no part.
        m_ws->setEnv("HOME", m_ws->path());
        // Done before the branch below, so that what the branch sets for VXC_PASSWORD_MYSQL_8 is
        // the value that stays.
        for (const QByteArray& name : vxtest::passwordVariables(dst::dstMySQL_8)) m_ws->setEnv(name, QString());
        if (GetParam() == Source::MyCnf) {
            const QString cnf = m_ws->path() + QStringLiteral("/.my.cnf");
            // The [mysqld] group holds a decoy. The login works only if the reader picks the
            // [client] group, takes the quotes off the value and drops the comment behind it.
            testfiles::writeFile(cnf, "[mysqld]\npassword=wrong\n[client]\npassword=\"" +
                                          m_server.password.toUtf8() + "\"  # kept here only\n");
            ASSERT_TRUE(QFile::setPermissions(cnf, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            m_ws->setEnv("VXC_PASSWORD_MYSQL_8", QString());
        } else {
            m_ws->setEnv("VXC_PASSWORD_MYSQL_8", m_server.password);
        }
        ASSERT_NO_FATAL_FAILURE(m_ws->generateSampleData(0.001));
        ASSERT_NO_FATAL_FAILURE(m_ws->writeConfig());
    }
    void TearDown() override {
        // TearDown also runs after a skip in SetUp, when there is no workspace yet.
        if (!m_ws) return;
        m_ws->dropServerDatabases(dst::dstMySQL_8);
        m_ws.reset();
    }

    vxtest::ServerInfo m_server;
    std::unique_ptr<e2e::Workspace> m_ws;
};

TEST_P(MariaDbPasswordSource, ResetFinishesAndThePasswordIsWrittenNowhere) {
    const e2e::ProgramRun run = m_ws->reset(dst::dstMySQL_8, P::sdctDBDemos);
    EXPECT_EQ(run.exitCode, 0) << run.describe().toStdString();
    EXPECT_EQ(run.lastLine(), QStringLiteral("Import=Finished")) << run.describe().toStdString();

    m_ws->loadDefinitions();
    for (const e2e::TableComparison& t : e2e::compareWithMasters(dst::dstMySQL_8, P::sdctDBDemos)) {
        SCOPED_TRACE(t.table.toStdString());
        // Two empty tables would compare equal, so each master must have rows for the next check
        // to mean something.
        EXPECT_GT(t.master.rows, 0);
        EXPECT_EQ(t.database, t.master);
    }

    const QByteArray secret = m_server.password.toUtf8();
    EXPECT_FALSE(run.lines.join(QLatin1Char('\n')).toUtf8().contains(secret));
    EXPECT_FALSE(run.errorOutput.toUtf8().contains(secret));
    // Only the folders with the tool's own files are searched. The .my.cnf lies one level up, in
    // the workspace root, and holds the password on purpose.
    for (const QString& folder : {QStringLiteral("state"), QStringLiteral("config")}) {
        QDirIterator it(m_ws->path() + QLatin1Char('/') + folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            EXPECT_FALSE(testfiles::readFile(file).contains(secret)) << file.toStdString();
        }
    }
}

// The parameter's name becomes part of the test's name, so a failure tells which source was in
// use.
INSTANTIATE_TEST_SUITE_P(Sources, MariaDbPasswordSource,
                         ::testing::Values(Source::MyCnf, Source::ServerTypeVariable), [](const auto& info) {
                             return info.param == Source::MyCnf ? std::string("MyCnf")
                                                                : std::string("ServerTypeVariable");
                         });

}  // namespace
