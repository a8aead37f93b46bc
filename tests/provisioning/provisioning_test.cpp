// Connection set-up, database creation and table creation from generated INI files, on SQLite and
// Firebird (embedded) and on the PostgreSQL and MariaDB servers of scripts/test-servers.sh (skipped with
// a message when those are not running).
#include "provisioning/Provisioning.h"

#include "catalog/SampleDataConfig.h"
#include "dac/Dac.h"
#include "common/ServerDatabases.h"
#include "dac/TestServers.h"
#include "support/CSLog.h"
#include "support/Dialogs.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlIndex>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using dst = TDatabaseServerType;
using dct = TDatabaseContentType;

namespace {

// Both passes of the EveryServer test go through this list in this order. A new table kind has to
// be added here to be covered; dctCustom and dctAll are not in it.
constexpr dct kTableKinds[] = {dct::dctParts,         dct::dctRailAccident, dct::dctCityW,
                               dct::dctContentsFoodb, dct::dctRecipeBase,   dct::dctRecipeText,
                               dct::dctCategory,      dct::dctIngredient,   dct::dctPublication};

dac::RdbmsKind kindOf(dst type) { return vxtest::kindOfServerType(type); }

// A fresh machine: no INI files until WriteInitialConfig writes them into $XDG_CONFIG_HOME's
// configuration folder, the sample-data root in a temporary folder, server settings from the test
// servers' variables, passwords only in VXC_PASSWORD_<SECTION>.
class FreshMachine : public ::testing::Test {
protected:
    // The configuration home is redirected before anything asks for the configuration folder, and
    // the reset drops definitions that an earlier test in the same process has loaded.
    void SetUp() override {
        ASSERT_TRUE(m_tmp.isValid());
        m_oldConfigHome = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", m_tmp.filePath(QStringLiteral("xdg")).toUtf8());
        // The root ends with a slash, the form in which /srv/vx/ gives
        // /srv/vx/SQLite_3/Recipe.db3.
        SampleDataRoot = m_tmp.filePath(QStringLiteral("data")) + QLatin1Char('/');
        dac::DefinitionManager::instance().reset();
    }
    // The databases go first, because dropping them still needs the INI files under the redirected
    // folder and the password variables. Only then are the variables unset, the old configuration
    // home put back and the loaded definitions dropped.
    void TearDown() override {
        dropSuffixedDatabases();
        for (const QByteArray& name : m_setVariables) qunsetenv(name.constData());
        qputenv("XDG_CONFIG_HOME", m_oldConfigHome);
        dac::DefinitionManager::instance().reset();
        SampleDataRoot.clear();
    }

    // Records the name so that TearDown can unset it; without that a password would stay visible
    // to the tests that run later in this process.
    void setEnv(const QString& name, const QString& value) {
        qputenv(name.toUtf8().constData(), value.toUtf8());
        m_setVariables.append(name.toUtf8());
    }

    // Has to run before the definitions are first loaded, since it writes the INI files and then
    // changes the database names in them. A failed ASSERT leaves only this helper, so the calling
    // test goes on with the failure recorded.
    void writeConfig(dst type) {
        const vxtest::ServerInfo s = vxtest::serverInfo(kindOf(type));
        // The server's address goes into a copy of the system environment that is handed to the
        // generator.
        const QProcessEnvironment env =
            vxtest::withServerAddress(QProcessEnvironment::systemEnvironment(), type, s);
        const InitConfigReport report =
            WriteInitialConfig(SharedVxcSampleConfigFolder(), SampleDataRoot, env);
        ASSERT_TRUE(report.error.isEmpty()) << report.error.toStdString();
        // The random suffix keeps this run's databases apart from those of other runs on the same
        // server. The first written file is the one whose database names are changed, so the order
        // of the report matters here.
        if (vxtest::isSharedServer(type)) {
            // "World_x" becomes "World_x_t123456".
            m_suffix = vxtest::randomDatabaseSuffix('t');
            const QString error = vxtest::suffixServerDatabases(report.written.first(), m_suffix);
            ASSERT_TRUE(error.isEmpty()) << error.toStdString();
            m_serverType = type;
        }
        // A server without a password gets no variable at all, not an empty one.
        if (!s.password.isEmpty()) {
            for (const QByteArray& name : vxtest::passwordVariables(type))
                setEnv(QString::fromUtf8(name), s.password);
        }
    }

    // Drops the databases that carry this test's suffix (best effort).
    void dropSuffixedDatabases() {
        // An empty suffix means that no shared server was used; file databases disappear with the
        // temporary folder.
        if (m_suffix.isEmpty()) return;
        // Loads the definitions again, because the test may have failed before it loaded them or
        // may have reset them.
        Load_FDConnectionDefs();
        const QString error = vxtest::dropDatabasesWithSuffix(m_serverType, m_suffix);
        // ADD_FAILURE does not return, so the rest of TearDown still restores the environment.
        if (!error.isEmpty()) ADD_FAILURE() << "cleaning up: " << error.toStdString();
    }

    // Removed when the fixture is destroyed, which is after TearDown, so the INI files are still
    // readable while the databases are dropped.
    QTemporaryDir m_tmp;
    // Stays empty unless writeConfig has renamed databases on a shared server; m_serverType is
    // meaningful only together with it.
    QString m_suffix;
    dst m_serverType = dst::dstUnsupported;
    QByteArray m_oldConfigHome;
    QList<QByteArray> m_setVariables;
};

class EveryServer : public FreshMachine, public ::testing::WithParamInterface<dst> {
protected:
    // GTEST_SKIP returns from here, so the base set-up does not run for a server that is missing.
    // TearDown is still called after a skip and finds no suffix, so it drops nothing.
    void SetUp() override {
        const vxtest::ServerInfo s = vxtest::serverInfo(kindOf(GetParam()));
        if (!s.missing.isEmpty()) GTEST_SKIP() << s.missing.toStdString();
        FreshMachine::SetUp();
    }
};

// Sets up the connection and creates the table of `kind`; false with a failure message otherwise.
void provision(TdmK& dm, dst type, dct kind) {
    // The result is not returned: a failed ASSERT ends this function and marks the test as failed,
    // while the caller carries on with its next step.
    QString error;
    ASSERT_TRUE(Example_InitializeDatabase_FireDAC(type, kind, dm.FDConnection1, dm.FDTransaction1, true,
                                                   nullptr, nullptr, false, false, IsMultiTableType(kind),
                                                   &error))
        << error.toStdString();
    ASSERT_TRUE(dm.FDConnection1->isConnected());
    // Create_Table reports through the error text, so an empty string is the sign of success.
    Create_Table(type, dm.FDConnection1, kind, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
}

}  // namespace

// The first pass creates each table and checks its primary key, then one row goes into City, and
// the second pass repeats the set-up over what exists. The row makes the difference between a
// replaced table and a kept one visible.
TEST_P(EveryServer, CreatesEveryDatabaseAndTableAndReplacesThemOnASecondRun) {
    const dst type = GetParam();
    writeConfig(type);
    // One connection serves all table kinds, so each provision call also has to move it from the
    // previous definition to the next.
    TdmK dm;
    for (const dct kind : kTableKinds) {
        SCOPED_TRACE(TableContentTypeName(kind).toStdString());
        provision(dm, type, kind);
        const QString table = SharedTableName(kind, false);
        dac::Table t(dm.FDConnection1);
        t.setTableName(table);
        EXPECT_TRUE(t.exists());
        // The primary key is on the kind's key field, named "pk" + table where the server keeps the name.
        const QSqlIndex pk =
            dm.FDConnection1->database().primaryIndex(dac::foldIdentifier(kindOf(type), table));
        // Stops here when no key is found, because fieldName(0) needs at least one field; a
        // composite key would fail too.
        ASSERT_EQ(pk.count(), 1) << "no primary key";
        // Case is ignored because servers fold unquoted names differently: PostgreSQL to lower
        // case, Firebird to upper case.
        EXPECT_EQ(pk.fieldName(0).compare(primaryKeyFieldName(kind), Qt::CaseInsensitive), 0)
            << pk.fieldName(0).toStdString();
        // MariaDB names every primary key PRIMARY, so the name is compared only on these two
        // kinds. The name is trimmed because Firebird's system tables can pad names with blanks.
        if (kindOf(type) == dac::RdbmsKind::PostgreSQL || kindOf(type) == dac::RdbmsKind::Firebird) {
            EXPECT_EQ(pk.name().trimmed().compare(QStringLiteral("pk") + table, Qt::CaseInsensitive), 0)
                << pk.name().toStdString();
        }
    }
    // A row in City, so that the second run shows it replaces the table rather than keeping it.
    dm.FDConnection1->close();
    // The loop ended on dctPublication, so City has to be set up again to bring the connection
    // back to its database.
    provision(dm, type, dct::dctCityW);
    dm.FDConnection1->execSQL(
        QStringLiteral("INSERT INTO City (CityNo, CityName, CountryCode) VALUES (1, 'Zaječar', 'SRB')"));
    // Uses CityNo 1 a second time, so only an enforced primary key makes it throw. The first row
    // stays, which leaves exactly one in the table.
    EXPECT_THROW(dm.FDConnection1->execSQL(QStringLiteral(
                     "INSERT INTO City (CityNo, CityName, CountryCode) VALUES (1, 'Kabul', 'AFG')")),
                 dac::EDacError);

    for (const dct kind : kTableKinds) {
        SCOPED_TRACE(TableContentTypeName(kind).toStdString());
        // A new capture for each kind, so the count of 1 below covers this call alone.
        CSLogCapture log;
        provision(dm, type, kind);
        EXPECT_EQ(
            log.lines().filter(QStringLiteral(" will replace Table ") + SharedTableName(kind, false)).size(),
            1);
        if (kindOf(type) == dac::RdbmsKind::Firebird) {
            // The database file is there already: the create attempt only logs the client's message.
            bool ioError = false;
            for (const CSLogRecord& r : log.records()) {
                if (r.msg == QLatin1String("E.Message") && r.value.contains(QLatin1String("I/O error")))
                    ioError = true;
            }
            EXPECT_TRUE(ioError);
        }
        if (kind == dct::dctCityW) {
            dac::Query q(dm.FDConnection1);
            q.setSQL(QStringLiteral("SELECT COUNT(*) AS n FROM City"));
            q.open();
            // One row went in before this pass, so a count of 1 would mean that the old table had
            // been kept.
            EXPECT_EQ(q.fieldByName(QStringLiteral("n")).toInt(), 0);
        }
    }
}

// The last argument names each instance after its server. Googletest requires these names to be
// unique and to consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Servers, EveryServer,
                         ::testing::Values(dst::dstSQLite_3, dst::dstFB_3_0, dst::dstPG_16, dst::dstMySQL_8),
                         [](const auto& info) { return ServerTypeShortName(info.param).toStdString(); });

class ServerDatabases : public FreshMachine, public ::testing::WithParamInterface<dst> {
protected:
    // Keeps the server's details in m_info, because a test passes the user and server on to
    // Control_Database_Exists.
    void SetUp() override {
        m_info = vxtest::serverInfo(kindOf(GetParam()));
        if (!m_info.missing.isEmpty()) GTEST_SKIP() << m_info.missing.toStdString();
        FreshMachine::SetUp();
    }
    vxtest::ServerInfo m_info;
};

// Database names compare exactly on PostgreSQL and MariaDB: a database in another letter case is another
// database, so the wanted one is still created; a second check finds it and creates nothing.
TEST_P(ServerDatabases, CreatesTheDatabaseBesideOneInAnotherLetterCase) {
    const dst type = GetParam();
    writeConfig(type);
    Load_FDConnectionDefs();
    // The name must contain capitals, or its lower-case twin would be the same database. A draw of
    // 42 gives VxCase_42 beside vxcase_42. Neither carries the fixture's suffix, so the test drops
    // both itself.
    const QString wanted = QStringLiteral("VxCase_%1").arg(QRandomGenerator::global()->bounded(1000000));
    const QString section = Shared_INI_SectionName(type, dct::dctCityW, false);

    dac::Connection admin;
    admin.setConnectionDefName(section);
    // The definition's own database need not exist yet, so the connection goes elsewhere:
    // PostgreSQL always needs a database to connect to and has postgres for this, while MariaDB
    // accepts a connection with none selected.
    admin.params().setValue(QStringLiteral("Database"), kindOf(type) == dac::RdbmsKind::PostgreSQL
                                                            ? QStringLiteral("postgres")
                                                            : QString());
    admin.execSQL(QStringLiteral("CREATE DATABASE ") + wanted.toLower());

    CSLogCapture log;
    Control_Database_Exists(section, wanted, m_info.user, QString(), m_info.server, ServerTypeShortName(type),
                            {}, {});
    // The flag is already down again after the call that created the database: it tells whether
    // one is still needed, not whether one was made.
    EXPECT_FALSE(DatabaseNeededFlag());
    QStringList names = admin.catalogNames();
    EXPECT_TRUE(names.contains(wanted));
    EXPECT_TRUE(names.contains(wanted.toLower()));
    EXPECT_TRUE(
        log.containsPair(QStringLiteral("database needed to be created flag1"), QStringLiteral("False")));

    // Without clearing, the CREATE DATABASE lines of the first call would still be in the log and
    // fail the check below.
    log.clear();
    Control_Database_Exists(section, wanted, m_info.user, QString(), m_info.server, ServerTypeShortName(type),
                            {}, {});
    EXPECT_FALSE(DatabaseNeededFlag());
    EXPECT_TRUE(log.lines().filter(QStringLiteral("CREATE DATABASE")).isEmpty());

    // Quoted to keep the capitals: PostgreSQL would fold the bare name to lower case and drop the
    // twin instead.
    admin.execSQL(QStringLiteral("DROP DATABASE ") + dac::quoteIdentifier(kindOf(type), wanted));
    admin.execSQL(QStringLiteral("DROP DATABASE ") + wanted.toLower());
}

namespace {
// Stands in for the full-text engine's words link, which is not part of this library.
struct WordsLinkSettings : IWordsLinkSettings {
    QString characterSet;
    // Starts with a recognisable value, so a test can tell a collation that was left alone from
    // one that was set.
    QString collationValue = QStringLiteral("as-before");
    QString tableName;
    void setCharacterSet(const QString& value) override { characterSet = value; }
    QString collation() const override { return collationValue; }
    void setCollation(const QString& value) override { collationValue = value; }
    void setTableName(const QString& value) override { tableName = value; }
};
}  // namespace

TEST_P(ServerDatabases, HandsTheCharacterSetToTheWordsLink) {
    const dst type = GetParam();
    writeConfig(type);
    TdmK dm;
    WordsLinkSettings words;
    QString error;
    ASSERT_TRUE(Example_InitializeDatabase_FireDAC(type, dct::dctCityW, dm.FDConnection1, dm.FDTransaction1,
                                                   true, &words, nullptr, false, false, false, &error))
        << error.toStdString();
    EXPECT_EQ(words.tableName.toStdString(), "CityWords");
    // MariaDB gets a binary collation along with its character set. On PostgreSQL only the
    // character set is handed over and the collation keeps its starting value.
    if (kindOf(type) == dac::RdbmsKind::MySQL) {
        EXPECT_EQ(words.characterSet.toStdString(), "utf8mb4");
        EXPECT_EQ(words.collationValue.toStdString(), "utf8mb4_bin");
    } else {
        EXPECT_EQ(words.characterSet.toStdString(), "UTF8");
        EXPECT_EQ(words.collationValue.toStdString(), "as-before");
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerDatabases, ::testing::Values(dst::dstPG_16, dst::dstMySQL_8),
                         [](const auto& info) { return ServerTypeShortName(info.param).toStdString(); });

// Each row puts one faulty definitions file in place and runs the whole set-up on it. The call
// must return false, give the reason in the error text, leave the connection closed and log the
// failure.
TEST_F(FreshMachine, BadDefinitionsFailTheSetUpWithTheirReason) {
    const QString config = SharedVxcSampleConfigFolder();
    const QString unreachablePort = QStringLiteral("1");  // nothing listens on port 1 of loopback
    // The text in errorPart is searched for inside the message, so wording around it may change
    // without breaking a row.
    const struct {
        const char* name;
        QByteArray ini;  // empty: no file
        dst type;
        dct kind;
        QString errorPart;
    } cases[] = {
        {"no FDConnectionDefs.ini", QByteArray(), dst::dstSQLite_3, dct::dctParts,
         "INI_Connection_Defs_Info: DBName is blank in sectionName=SQLite_3.Parts"},
        {"no section", "[SQLite_3.CityW]\nDriverID=SQLite\nDatabase=/tmp/x.db3\n", dst::dstSQLite_3,
         dct::dctParts, "INI_Connection_Defs_Info: DBName is blank in sectionName=SQLite_3.Parts"},
        {"no Database, server kind", "[PG_16.CityW]\nDriverID=PG\nServer=127.0.0.1\n", dst::dstPG_16,
         dct::dctCityW, "INI_Connection_Defs_Info: DBName is blank in sectionName=PG_16.CityW"},
        {"file database that cannot be created",
         "[SQLite_3.Parts]\nDriverID=SQLite\nDatabase=/proc/vx/none/DBDemos.db3\n", dst::dstSQLite_3,
         dct::dctParts, "cannot find the database file"},
        {"server not reachable",
         "[PG_16.CityW]\nDriverID=PG\nServer=127.0.0.1\nPort=" + unreachablePort.toUtf8() +
             "\nDatabase=World_x\nUser_Name=vx\nPassword=Secret-Pw-42\n",
         dst::dstPG_16, dct::dctCityW, "[PG_16.CityW]"},
        {"Access database is never created",
         "[MsAcc_2013.Parts]\nDriverID=MSAcc\nDatabase=/tmp/vx-none/DBDemos.mdb\n", dst::dstMsAcc_2013,
         dct::dctParts, "no ODBC driver configured for MSAccess"},
        {"Oracle 18 without an ODBC driver", "[ORA_18.Parts]\nDriverID=Ora\nDatabase=DBDemos\n",
         dst::dstORA_18, dct::dctParts, "no ODBC driver configured for Oracle"},
        {"SQL Server without an ODBC driver",
         "[MSSQL_2019.CityW]\nDriverID=MSSQL\nServer=localhost\nDatabase=World_x\n", dst::dstMSSQL_2019,
         dct::dctCityW, "no ODBC driver configured for MSSQL"},
    };
    int warnings = 0;
    // Counts message boxes instead of showing them and answers with mrOk, so the test cannot wait
    // for a user.
    const TMsgHandler old = SetMsgHandler([&warnings](const QString&, TMsgDlgType, TMsgDlgButtons, int) {
        ++warnings;
        return mrOk;
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The definitions of the previous row are dropped from memory and from disk; otherwise the
        // row without a file would still find them.
        dac::DefinitionManager::instance().reset();
        QFile::remove(config + QStringLiteral("/FDConnectionDefs.ini"));
        if (!c.ini.isEmpty()) {
            QDir().mkpath(config);
            QFile f(config + QStringLiteral("/FDConnectionDefs.ini"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.ini);
        }
        TdmK dm;
        CSLogCapture log;
        QString error;
        EXPECT_FALSE(Example_InitializeDatabase_FireDAC(c.type, c.kind, dm.FDConnection1, dm.FDTransaction1,
                                                        true, nullptr, nullptr, false, false, false, &error));
        EXPECT_TRUE(error.contains(c.errorPart)) << error.toStdString();
        EXPECT_FALSE(dm.FDConnection1->isConnected());
        EXPECT_TRUE(log.contains(QStringLiteral("Example_InitializeDatabase_FireDAC failed")));
        // No password in the error text or in any log line.
        EXPECT_FALSE(error.contains(QLatin1String("Secret-Pw-42")));
        // Only the row with the unreachable server holds this password, so that row is the one
        // that gives both checks their force.
        EXPECT_TRUE(log.lines().filter(QStringLiteral("Secret-Pw-42")).isEmpty());
    }
    // The handler refers to the local counter, so it must not stay installed after this test
    // returns.
    SetMsgHandler(old);
    // Creating the database by hand would not help a server that cannot be reached or a refused login.
    EXPECT_EQ(warnings, 0) << "advice to create the database by hand where it does not fit";
}

TEST_F(FreshMachine, MissingSqliteFileGetsTheSampleDataAdvice) {
    EXPECT_TRUE(openFailureAdvice(RdbmsKind::SQLite, QStringLiteral("x: cannot find the database file \"/a.db3\""))
                    .contains(QLatin1String("Alert!")));
    EXPECT_TRUE(openFailureAdvice(RdbmsKind::Firebird, QStringLiteral("unavailable database"))
                    .contains(QLatin1String("libfbclient")));
    // The same message brings advice for Firebird and none here, so the server kind counts as well
    // as the text.
    EXPECT_TRUE(openFailureAdvice(RdbmsKind::PostgreSQL, QStringLiteral("unavailable database")).isEmpty());
}

TEST(TableCreation, AttemptCreateDatabaseAndIndexDefinitions) {
    // A false here does not mean that the database is never created: the ServerDatabases tests see
    // Control_Database_Exists do it on PostgreSQL and MariaDB.
    const struct {
        dst type;
        bool expected;
    } cases[] = {
        {dst::dstSQLite_3, true},   {dst::dstFB_3_0, true},   {dst::dstIB_2020, true},
        {dst::dstMsAcc_2013, true}, {dst::dstDBase, true},    {dst::dstNX_4, true},
        {dst::dstPG_16, false},     {dst::dstMySQL_8, false}, {dst::dstMSSQL_2019, false},
        {dst::dstORA_21, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ServerTypeName(c.type).toStdString());
        EXPECT_EQ(Attempt_Create_Database(c.type), c.expected);
    }
    CSLogCapture log;
    // An engine type without a case of its own gives false and leaves a line in the log.
    EXPECT_FALSE(Attempt_Create_Database(dst::dstUnsupported));
    EXPECT_FALSE(log.lines()
                     .filter(QStringLiteral("Attempt_Create_Database: unhandled engine type=dstUnsupported"))
                     .isEmpty());

    // The tables from here on have no connection, so the index definitions are only collected in
    // memory.
    dac::Table city;
    city.setTableName(QStringLiteral("City"));
    Add_Indices(dct::dctCityW, nullptr, &city);
    ASSERT_EQ(city.indexDefs().count(), 1);
    EXPECT_EQ(city.indexDefs().at(0),
              (dac::IndexDef{QStringLiteral("pkCity"), {QStringLiteral("CityNo")}, dac::soPrimary}));

    dac::Table publication;
    publication.setTableName(QStringLiteral("Publication"));
    // A table that brings its own index keeps just that one: Add_Indices logs the count it found
    // and adds no primary key, so the total stays at 1.
    publication.indexDefs().add(QStringLiteral("ixOwn"), QStringLiteral("PUB_Title"), 0);
    log.clear();
    Add_Indices(dct::dctPublication, nullptr, &publication);
    EXPECT_EQ(publication.indexDefs().count(), 1);
    EXPECT_TRUE(log.lines().filter(QStringLiteral("Indexes.Count is already=1")).size() == 1);

    dac::Table custom;
    // A custom table has no known key field, so nothing is added; dctAll is not a single table and
    // only leaves a note in the log.
    Add_Indices(dct::dctCustom, nullptr, &custom);
    EXPECT_TRUE(custom.indexDefs().isEmpty());
    log.clear();
    Add_Indices(dct::dctAll, nullptr, &custom);
    EXPECT_FALSE(log.lines().filter(QStringLiteral("TO-DO: add FireDAC primary key for")).isEmpty());
}

int main(int argc, char** argv) {
    // Qt's SQL drivers are plugins and need an application object, so it is created before a test
    // opens a connection.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
