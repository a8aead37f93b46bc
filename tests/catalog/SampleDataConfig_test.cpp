/*
 * Checks how the sample-data and configuration folders are chosen, how section names and key
 * values come out of the INI files, and how connection definitions are loaded. The tests build
 * their files in temporary folders and steer the code through XDG_CONFIG_HOME and XDG_DATA_HOME.
 * Those variables, the definition manager and the install-folder lookup are process-wide, so a
 * test that changes one has to put it back for the tests after it. Tables of cases run in loops,
 * where SCOPED_TRACE names the failing row and CSLogCapture shows what was logged.
 */
#include "catalog/SampleDataConfig.h"

#include "dac/DefinitionManager.h"
#include "support/CSLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "common/TestFiles.h"

using dst = TDatabaseServerType;
using dct = TDatabaseContentType;

namespace {

using testfiles::readFile;
using testfiles::writeFile;

// The tests' configuration folder: $XDG_CONFIG_HOME/Zentrolab/Verlox/config_ini below a temporary
// folder (the test program lies in no development tree, so the default folder applies).
class ConfigFolderTest : public ::testing::Test {
protected:
    // The variable must be set before anything asks for the folder. The last assertion makes sure
    // that the code under test really looks below m_home; a fatal failure here keeps the test body
    // from running, so it cannot write its files elsewhere.
    void SetUp() override {
        ASSERT_TRUE(m_home.isValid());
        m_oldConfigHome = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", m_home.path().toUtf8());
        m_config = m_home.path() + QStringLiteral("/Zentrolab/Verlox/config_ini");
        ASSERT_EQ(SharedVxcSampleConfigFolder(), m_config);
    }
    void TearDown() override {
        qputenv("XDG_CONFIG_HOME", m_oldConfigHome);
        // The manager is one instance for the whole process and keeps what it has loaded. Without
        // the reset, the next test would see the definitions of this test's folder.
        dac::DefinitionManager::instance().reset();
    }

    // Removed with its contents when the fixture is destroyed, which is after TearDown. Each test
    // gets a fixture of its own and so starts with an empty folder.
    QTemporaryDir m_home;
    QByteArray m_oldConfigHome;
    QString m_config;
};

}  // namespace

// A section name is the server type, a dot and the content type. As a multi-table database,
// dctCategory and dctRecipeBase share the section "Recipe"; dctCityW keeps its own name with the
// flag on or off.
TEST(SampleDataConfig, SectionNames) {
    const struct {
        dst type;
        dct kind;
        bool multi;
        const char* expected;
    } cases[] = {
        {dst::dstSQLite_3, dct::dctCategory, true, "SQLite_3.Recipe"},
        {dst::dstSQLite_3, dct::dctRecipeBase, true, "SQLite_3.Recipe"},
        {dst::dstPG_16, dct::dctCityW, false, "PG_16.CityW"},
        {dst::dstPG_16, dct::dctCityW, true, "PG_16.CityW"},
        {dst::dstMSSQL_2019, dct::dctRecipeText, false, "MSSQL_2019.RecipeText"},
        {dst::dstFB_3_0, dct::dctParts, false, "FB_3_0.Parts"},
        {dst::dstMSSQL_2019, dct::dctRailAccident, false, "MSSQL_2019.RailAccident"},
        {dst::dstMySQL_8, dct::dctContentsFoodb, false, "MySQL_8.ContentsFoodb"},
        {dst::dstORA_21, dct::dctPublication, false, "ORA_21.Publication"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // Made anew for each row, so that a row is judged by what its own call logs.
        CSLogCapture log;
        EXPECT_EQ(Shared_INI_SectionName(c.type, c.kind, c.multi).toStdString(), c.expected);
        EXPECT_TRUE(log.containsPair(QStringLiteral("Shared_INI_SectionName with AsMultiTableDB=") +
                                         (c.multi ? QStringLiteral("True") : QStringLiteral("False")) +
                                         QStringLiteral("; Result"),
                                     QString::fromLatin1(c.expected)));
    }
}

// Follows the order of the choices: a registered folder that exists, then v_sample_data of the
// development tree the program runs from, then the default below XDG_DATA_HOME. The folder "gone"
// is named in the cases but not made, and "bare" is a development tree that lacks v_sample_data.
TEST(SampleDataConfig, SampleDataFolderFallbacks) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString t = tmp.path();
    QDir().mkpath(t + QStringLiteral("/installed/data"));
    QDir().mkpath(t + QStringLiteral("/dev/v_temp_build/bin_linux64"));
    QDir().mkpath(t + QStringLiteral("/dev/v_sample_data"));
    QDir().mkpath(t + QStringLiteral("/bare/v_temp_build/bin_linux64"));
    const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", (t + QStringLiteral("/xdg")).toUtf8());

    // A folder that is found comes back with exactly one slash at its end: "data//" becomes
    // "data/". Of these rows, just the one that falls back to the XDG default warns; the rows with
    // an empty result stay silent, and so does the missing registered folder when a development
    // tree can take its place.
    const struct {
        const char* name;
        QString install;
        QString exe;
        QString expected;
        bool warns;
    } cases[] = {
        {"registered folder", t + "/installed/data//", t + "/dev/v_temp_build/bin_linux64/",
         t + "/installed/data/", false},
        {"registered folder missing, development build", t + "/gone", t + "/dev/v_temp_build/bin_linux64/",
         t + "/dev/v_sample_data/", false},
        {"development build without v_sample_data", QString(), t + "/bare/v_temp_build/bin_linux64/",
         QString(), false},
        {"installed copy", QString(), QStringLiteral("/opt/verlox/bin/"),
         t + "/xdg/Zentrolab/Verlox/v_sample_data/", true},
        // A root of one character is no sample-data root: "/" would put the databases into the file
        // system's root and "." below the working directory.
        {"root folder of one character is empty", QStringLiteral("/"), QStringLiteral("/opt/verlox/bin/"),
         QString(), false},
        {"working directory is empty", QStringLiteral("."), QStringLiteral("/opt/verlox/bin/"), QString(),
         false},
        {"doubled root is empty", QStringLiteral("//"), QStringLiteral("/opt/verlox/bin/"), QString(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString warning;
        // Compared as std::string, which gtest prints as readable text when the two differ.
        EXPECT_EQ(verloxSampleDataFolderFor(c.install, c.exe, &warning).toStdString(),
                  c.expected.toStdString());
        EXPECT_EQ(!warning.isEmpty(), c.warns);
    }
    QString warning;
    // The loop checks only whether there is a warning; this call fixes its full wording. It needs
    // a registered folder that is missing together with a program outside a development tree,
    // since otherwise no default is used. The returned folder does not matter here.
    verloxSampleDataFolderFor(t + QStringLiteral("/gone"), QStringLiteral("/opt/x/"), &warning);
    EXPECT_EQ(
        warning.toStdString(),
        QStringLiteral("Data Folder \"%1/gone\" from VerloxSampleData Install Folder does not exist.\n\n"
                       "Using Default \"%1/xdg/Zentrolab/Verlox/v_sample_data\".\n\n"
                       "See function GetVerloxSampleDataFolder in unit uVXSampleData.")
            .arg(t)
            .toStdString());
    qputenv("XDG_DATA_HOME", oldDataHome);
}

// A program folder that holds FDDrivers.ini wins even over a given context. Next comes the
// development tree's folder for the context, with "public" standing in for an unknown or empty
// one, and last the default below XDG_CONFIG_HOME.
TEST(SampleDataConfig, ConfigFolderFallbacks) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString t = tmp.path();
    writeFile(t + QStringLiteral("/own/FDDrivers.ini"), "");
    writeFile(t + QStringLiteral("/v_samples/config_ini/public/FDDrivers.ini"), "");
    writeFile(t + QStringLiteral("/v_samples/config_ini/office/FDDrivers.ini"), "");
    // U+0130 becomes two characters in lower case, an i and a combining dot. A position found in a
    // lower-cased copy of this path would lie one too far in the path itself and cut it at the
    // wrong place.
    const QString istanbul = t + QStringLiteral("/\u0130stanbul");
    writeFile(istanbul + QStringLiteral("/v_samples/config_ini/public/FDDrivers.ini"), "");
    const QByteArray oldConfigHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", (t + QStringLiteral("/xdg")).toUtf8());
    // The expected folders have no slash at the end, unlike those of the sample-data folder. No
    // folder "home" is made below config_ini, which is what makes that context unknown.
    const struct {
        const char* name;
        QString exe;
        QString context;
        QString expected;
    } cases[] = {
        {"program folder holds FDDrivers.ini", t + "/own/", "office", t + "/own"},
        {"development tree, context", t + "/v_temp_build/bin_linux64/", "office",
         t + "/v_samples/config_ini/office"},
        {"development tree, unknown context", t + "/v_temp_build/bin_linux64/", "home",
         t + "/v_samples/config_ini/public"},
        {"upper-case tree found without regard to case", t + "/V_TEMP_BUILD/BIN/", "",
         t + "/v_samples/config_ini/public"},
        {"a capital dotted I before the tree", istanbul + "/v_temp_build/bin_linux64/", "",
         istanbul + "/v_samples/config_ini/public"},
        {"nothing found", QStringLiteral("/opt/verlox/bin/"), "", t + "/xdg/Zentrolab/Verlox/config_ini"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vxcSampleConfigFolderFor(c.exe, c.context).toStdString(), c.expected.toStdString());
    }
    qputenv("XDG_CONFIG_HOME", oldConfigHome);
}

TEST(SampleDataConfig, MaxSequenceTemplateCopiedOnlyWhenMissing) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString t = tmp.path();
    const QString config = t + QStringLiteral("/cfg");
    writeFile(t + QStringLiteral("/v_samples/config_ini/public/VxcMaxSequence_sample.ini"),
              "[dctParts LastPK]\nDefault=59\n");
    // A case-sensitive search: an upper-case tree finds no template.
    EXPECT_EQ(vxcMaxSequenceFilespecFor(t + QStringLiteral("/V_TEMP_BUILD/bin/"), config), QString());
    // The template VxcMaxSequence_sample.ini arrives under the name VxcMaxSequence.ini. The test
    // never makes the folder `config`, so the copy succeeds only if the folder is created on the
    // way.
    const QString copied =
        vxcMaxSequenceFilespecFor(t + QStringLiteral("/v_temp_build/bin_linux64/"), config);
    EXPECT_EQ(copied, config + QStringLiteral("/VxcMaxSequence.ini"));
    EXPECT_EQ(readFile(copied), QByteArray("[dctParts LastPK]\nDefault=59\n"));
    // The mask leaves the read bits of group and others, and both must be off: mode 0600 passes,
    // 0640 fails.
    EXPECT_EQ(QFileInfo(copied).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());
    // An edited copy is kept, and used even where no template is found.
    writeFile(copied, "[dctParts LastPK]\nDefault=60\n");
    EXPECT_EQ(vxcMaxSequenceFilespecFor(t + QStringLiteral("/v_temp_build/bin_linux64/"), config), copied);
    EXPECT_EQ(vxcMaxSequenceFilespecFor(QStringLiteral("/opt/verlox/bin/"), config), copied);
    // Still 60 and not the template's 59: neither of the two calls has copied the template again.
    EXPECT_EQ(readFile(copied), QByteArray("[dctParts LastPK]\nDefault=60\n"));
}

// A key that cannot be used counts as 0: no file, no section (dctIngredient), an empty value,
// "abc", or a number beyond 32 bits such as 12345678901. The largest allowed value, 2147483647,
// passes with blanks around it, and -7 shows that negative numbers are kept and that section and
// key match in any case.
TEST_F(ConfigFolderTest, SharedMaxPrimaryKeyValues) {
    // Asked before the file is written. The loop below expects 59 for the same content type, so
    // this 0 must not be remembered.
    EXPECT_EQ(SharedMaxPrimaryKey(dct::dctParts), 0) << "no file";
    writeFile(m_config + QStringLiteral("/VxcMaxSequence.ini"),
              "[dctParts LastPK]\nDefault=59\n"
              "[dctRailAccident LastPK]\nDefault=12345678901\n"
              "[dctCityW LastPK]\nDefault=\n"
              "[dctRecipeBase LastPK]\nDefault=abc\n"
              "[dctRecipeText LastPK]\nDefault = 2147483647 \n"
              "[dctcategory lastpk]\ndefault=-7\n");
    const struct {
        dct kind;
        int64_t expected;
    } cases[] = {
        {dct::dctParts, 59},     {dct::dctRailAccident, 0},        {dct::dctCityW, 0},
        {dct::dctRecipeBase, 0}, {dct::dctRecipeText, 2147483647}, {dct::dctCategory, -7},
        {dct::dctIngredient, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(TableContentTypeName(c.kind).toStdString());
        CSLogCapture log;
        EXPECT_EQ(SharedMaxPrimaryKey(c.kind), c.expected);
        EXPECT_TRUE(log.containsPair(QStringLiteral("aSection"),
                                     TableContentTypeName(c.kind) + QStringLiteral(" LastPK")));
    }

    // The maximum for dctParts is the 59 from the file, while the minimum of 900 stands nowhere in
    // it. The minimum may thus lie above the maximum, and neither handler objects.
    TVxcHelperObject helper;
    helper.SetTableContentType(dct::dctParts);
    EXPECT_EQ(helper.OnMinIndexHandler(nullptr), 900);
    EXPECT_EQ(helper.OnMaxIndexHandler(nullptr), 59);
    EXPECT_EQ(helper.DatabaseContentType(), TvxSampleDatabaseContentType::sdctDBDemos);
    helper.SetTableContentType(dct::dctRecipeText);
    EXPECT_EQ(helper.OnMinIndexHandler(nullptr), 1);
    EXPECT_EQ(helper.DatabaseContentType(), TvxSampleDatabaseContentType::sdctRecipe);
    CSLogCapture log;
    // The file has a valid value for dctRecipeText, yet the handler refuses this content type. The
    // exception must also leave a line in the log that names the handler.
    EXPECT_THROW(helper.OnMaxIndexHandler(nullptr), EAssertionFailed);
    EXPECT_FALSE(log.lines().filter(QStringLiteral("OnMaxIndexHandler")).isEmpty());
}

// The result is true exactly when a database name was found. The server is filled in even on
// failure, as the row without Database shows with "localhost". Values come back as written,
// backslashes included, so a Windows path needs no escaping.
TEST_F(ConfigFolderTest, ConnectionDefinitionKeys) {
    const struct {
        const char* name;
        QByteArray ini;  // empty: no file
        dst type;
        // Matched in any case: the lower-case "z" turns the server "localhost" into the machine's
        // name for SQL Server, while "K" leaves it alone.
        QString bridge;
        const char* server;
        const char* database;
        const char* password;
        bool ok;
    } cases[] = {
        {"all keys, verbatim",
         "[PG_16.CityW]\nServer=db.example\nDatabase=World_x\nUser_Name=vx\nPassword=p;w\\x\nCharacterSet="
         "UTF8\n",
         dst::dstPG_16, "K", "db.example", "World_x", "p;w\\x", true},
        {"section name without regard to case", "[pg_16.cityw]\nDatabase=C:\\x\\World.db3\n", dst::dstPG_16,
         "K", "", "C:\\x\\World.db3", "", true},
        {"missing file", QByteArray(), dst::dstPG_16, "K", "", "", "", false},
        {"missing section", "[PG_12.CityW]\nDatabase=World_x\n", dst::dstPG_16, "K", "", "", "", false},
        {"missing Database", "[PG_16.CityW]\nServer=localhost\n", dst::dstPG_16, "K", "localhost", "", "",
         false},
        {"SQL Server on localhost with bridge Z", "[MSSQL_2019.CityW]\nServer=localhost\nDatabase=World_x\n",
         dst::dstMSSQL_2019, "z", "<host>", "World_x", "", true},
        {"SQL Server on localhost with bridge K", "[MSSQL_2019.CityW]\nServer=localhost\nDatabase=World_x\n",
         dst::dstMSSQL_2019, "K", "localhost", "World_x", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the row for a missing file would read the file of the row before it.
        QFile::remove(m_config + QStringLiteral("/FDConnectionDefs.ini"));
        if (!c.ini.isEmpty()) writeFile(m_config + QStringLiteral("/FDConnectionDefs.ini"), c.ini);
        QString server, database, user, password, charset;
        CSLogCapture log;
        const bool ok = INI_Connection_Defs_Info(c.type, c.bridge, dct::dctCityW, false, server, database,
                                                 user, password, charset);
        EXPECT_EQ(ok, c.ok);
        // The machine's name is known only at run time, so the table writes "<host>" in its place.
        const QString expectedServer = QString::fromLatin1(c.server) == QLatin1String("<host>")
                                           ? QSysInfo::machineHostName()
                                           : QString::fromLatin1(c.server);
        EXPECT_EQ(server, expectedServer);
        EXPECT_EQ(database.toStdString(), c.database);
        // A ";" starts a comment only after a blank, so "p;w\x" stays whole.
        EXPECT_EQ(password.toStdString(), c.password);
        const QString section = Shared_INI_SectionName(c.type, dct::dctCityW, false);
        // Compared with !c.ok to check both directions: a failure must log the blank name and the
        // file, and a success must log neither.
        EXPECT_EQ(log.contains(QStringLiteral("INI_Connection_Defs_Info: DBName is blank in sectionName=") +
                               section),
                  !c.ok);
        EXPECT_EQ(log.containsPair(QStringLiteral("ini.FileName"),
                                   m_config + QStringLiteral("/FDConnectionDefs.ini")),
                  !c.ok);
    }
}

// The variable's name is VXC_PASSWORD_ and the section name in upper case with its dot as an
// underscore: "MySQL_8.Parts" gives VXC_PASSWORD_MYSQL_8_PARTS.
TEST_F(ConfigFolderTest, PasswordFromEnvironmentWhenTheFileHasNone) {
    writeFile(m_config + QStringLiteral("/FDConnectionDefs.ini"), "[MySQL_8.Parts]\nDatabase=DBDemos\n");
    qputenv("VXC_PASSWORD_MYSQL_8_PARTS", "from-env");
    QString server, database, user, password, charset;
    EXPECT_TRUE(INI_Connection_Defs_Info(dst::dstMySQL_8, QStringLiteral("K"), dct::dctParts, false, server,
                                         database, user, password, charset));
    EXPECT_EQ(password.toStdString(), "from-env");
    // The environment belongs to the whole process; left set, the variable would supply a password
    // to later lookups of this section.
    qunsetenv("VXC_PASSWORD_MYSQL_8_PARTS");
}

TEST_F(ConfigFolderTest, DefinitionsLoadOnce) {
    writeFile(m_config + QStringLiteral("/FDDrivers.ini"), "[PG_16]\nBaseDriverID=PG\n");
    writeFile(m_config + QStringLiteral("/FDConnectionDefs.ini"),
              "[PG_16.CityW]\nDriverID=PG_16\nDatabase=World_x\n");
    CSLogCapture log;
    Load_FDConnectionDefs();
    dac::DefinitionManager& m = dac::DefinitionManager::instance();
    EXPECT_EQ(m.driverDefFileName(), m_config + QStringLiteral("/FDDrivers.ini"));
    EXPECT_EQ(m.connectionDefFileName(), m_config + QStringLiteral("/FDConnectionDefs.ini"));
    // The definition says DriverID=PG_16, and the answer is "PG": the driver is followed through
    // the [PG_16] section of FDDrivers.ini to its BaseDriverID.
    EXPECT_EQ(m.connectionDef(QStringLiteral("PG_16.CityW")).driverId().toStdString(), "PG");
    EXPECT_TRUE(
        log.containsPair(QStringLiteral("FDManager.ConnectionDefFileName"), m.connectionDefFileName()));
    // Later changes are not seen by the loaded manager.
    writeFile(m_config + QStringLiteral("/FDConnectionDefs.ini"), "[Other]\nDriverID=PG\n");
    Load_FDConnectionDefs();
    EXPECT_TRUE(m.hasConnectionDef(QStringLiteral("PG_16.CityW")));
    // Without FDDrivers.ini the driver file name is empty.
    m.reset();
    QFile::remove(m_config + QStringLiteral("/FDDrivers.ini"));
    Load_FDConnectionDefs();
    EXPECT_EQ(m.driverDefFileName(), QString());
}

// Covers a lookup that throws and one that answers. The throwing one must not reach the caller:
// the default folder is used as if nothing were registered, and the log gets both the exception's
// text and the warning about the data folder.
TEST(SampleDataConfig, InstallFolderLookupThatFailsCountsAsNoAnswer) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", (tmp.path() + QStringLiteral("/xdg")).toUtf8());

    // The checks in here run only when the lookup is called; the search for "map is broken" in the
    // log below proves that it was.
    SetInstallFolderLookup([](const QString& group, const QString& product) -> QString {
        EXPECT_EQ(group.toStdString(), "Verlox4");
        EXPECT_EQ(product.toStdString(), "VerloxSampleData");
        throw std::runtime_error("map is broken");
    });
    CSLogCapture log;
    EXPECT_EQ(GetVerloxSampleDataFolder(),
              tmp.path() + QStringLiteral("/xdg/Zentrolab/Verlox/v_sample_data/"));
    EXPECT_FALSE(log.lines().filter(QStringLiteral("map is broken")).isEmpty());
    EXPECT_FALSE(log.lines().filter(QStringLiteral("GetVerloxSampleDataFolder: Data Folder")).isEmpty());

    // The path has no slash at its end, and the result must have one.
    SetInstallFolderLookup([&tmp](const QString&, const QString&) { return tmp.path(); });
    EXPECT_EQ(GetVerloxSampleDataFolder(), tmp.path() + QLatin1Char('/'));
    // The lookup above refers to `tmp`, which ends with this test, so it has to be taken out
    // before a later test can call it.
    SetInstallFolderLookup(nullptr);
    qputenv("XDG_DATA_HOME", oldDataHome);
}
