/*
 * Checks the generated connection INI files and the names in the sample schema. The InitConfig
 * tests give the generator a hand-built environment or a temporary folder, load the result back
 * through dac::IniFile and compare single keys, so the written text and the reader must agree.
 * They also pin down which settings have to stay out of the files, what happens to files that are
 * already there, and that a relative data root is refused. The schema test touches no file or
 * server: it compares table, key and field names with the reserved words of eight server kinds.
 */
#include "catalog/SampleDataConfig.h"
#include "catalog/SampleFieldDefs.h"
#include "dac/Ddl.h"
#include "dac/IniFile.h"
#include "provisioning/CreateTable.h"
#include "provisioning/InitConfig.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using dst = TDatabaseServerType;
using dct = TDatabaseContentType;

TEST(InitConfig, WritesEveryDefinitionWithoutPasswords) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // A default-constructed QProcessEnvironment is empty, so only the three variables inserted
    // here reach the generator and the machine's own settings cannot change the expected values.
    QProcessEnvironment env;
    // With USER set, the blank User_Name rows below show that the login name is not copied into a
    // definition.
    env.insert(QStringLiteral("USER"), QStringLiteral("alice"));
    env.insert(QStringLiteral("VXC_PG_PORT"), QStringLiteral("5433"));
    env.insert(QStringLiteral("VXC_MSSQL_ODBCDRIVER"), QStringLiteral("FreeTDS"));
    const InitConfigReport report =
        WriteInitialConfig(tmp.filePath(QStringLiteral("cfg")), QStringLiteral("/srv/vx/"), env);
    ASSERT_TRUE(report.error.isEmpty()) << report.error.toStdString();
    ASSERT_EQ(report.written.size(), 3);
    for (const QString& f : report.written) {
        SCOPED_TRACE(f.toStdString());
        // Clears the owner's read and write bits and expects nothing to be left, so a single
        // group, other or execute bit fails. The User bits are cleared too, because Qt reports the
        // current user's access separately from the owner's.
        EXPECT_EQ(QFileInfo(f).permissions() & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadUser | QFileDevice::WriteUser),
                  QFileDevice::Permissions());
    }
    const dac::IniFile defs = dac::IniFile::load(tmp.filePath(QStringLiteral("cfg/FDConnectionDefs.ini")));
    // An expected "" accepts a null and an empty QString alike, since both convert to the same
    // std::string. Recipe and Category point at one database file, so several table kinds can
    // share a database.
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"SQLite_3.Recipe", "Database", "/srv/vx/SQLite_3/Recipe.db3"},
        {"SQLite_3.Category", "Database", "/srv/vx/SQLite_3/Recipe.db3"},
        {"SQLite_3.Parts", "DriverID", "SQLite"},
        {"FB_3_0.Parts", "Database", "/srv/vx/FB_3_0/DBDemos.fdb"},
        {"FB_3_0.Parts", "User_Name", "SYSDBA"},
        {"IB_2020.Ingredient", "Database", "/srv/vx/IB_2020/Recipe.gdb"},
        {"PG_16.CityW", "Database", "World_x"},
        // Only what is given: libpq's environment and files apply to the rest, as for psql.
        {"PG_16.CityW", "Server", ""},
        {"PG_16.CityW", "Port", "5433"},
        {"PG_16.CityW", "User_Name", ""},
        {"PG_16.CityW", "CharacterSet", "UTF8"},
        {"MySQL_8.Publication", "Database", "NSFPAR"},
        {"MySQL_8.Publication", "CharacterSet", "utf8mb4"},
        // Left to ~/.my.cnf and the client library unless given.
        {"MySQL_8.Publication", "Server", ""},
        {"MySQL_8.Publication", "User_Name", ""},
        {"MSSQL_2019.RailAccident", "ODBCDriver", "FreeTDS"},
        {"ORA_21.ContentsFoodb", "DriverID", "Ora"},
        {"MsAcc_2013.Parts", "Database", "/srv/vx/MsAcc_2013/DBDemos.mdb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + " " + c.key);
        EXPECT_EQ(defs.value(QLatin1String(c.section), QLatin1String(c.key)).toStdString(), c.value);
    }
    // Every offered server type and table kind has its definition with a Database, and none a password.
    for (int t = 0; t < kServerTypeCount; ++t) {
        // The cast relies on the server types being numbered from 0 up to kServerTypeCount - 1.
        const auto type = dst(t);
        const RdbmsKind kind = ServerType_to_RDBMSKind(type);
        // No definition is expected for these two kinds, so their sections are not looked up.
        if (kind == RdbmsKind::Unknown || kind == RdbmsKind::NexusDB) continue;
        // Goes by enum order, both ends included: a table kind placed outside
        // dctParts..dctPublication would not be checked.
        for (int k = int(dct::dctParts); k <= int(dct::dctPublication); ++k) {
            const QString section = Shared_INI_SectionName(type, dct(k), IsMultiTableType(dct(k)));
            SCOPED_TRACE(section.toStdString());
            EXPECT_FALSE(defs.value(section, QStringLiteral("Database")).isEmpty());
        }
    }
    // Tests for the key itself, so even a blank Password entry fails.
    for (const QString& section : defs.sections())
        EXPECT_FALSE(defs.section(section).contains(QStringLiteral("Password")));
    const dac::IniFile drivers = dac::IniFile::load(tmp.filePath(QStringLiteral("cfg/FDDrivers.ini")));
    EXPECT_EQ(drivers.value(QStringLiteral("FB_3_0"), QStringLiteral("BaseDriverID")).toStdString(), "FB");
    // The client library goes under the key the connection set-up reads and logs.
    EXPECT_EQ(drivers.value(QStringLiteral("PG_16"), QStringLiteral("VendorLibWin64")).toStdString(), "libpq.so.5");
    EXPECT_EQ(drivers.value(QStringLiteral("MySQL_8"), QStringLiteral("VendorLibWin64")).toStdString(),
              "libmariadb.so.3");
    EXPECT_FALSE(drivers.section(QStringLiteral("PG_16")).contains(QStringLiteral("VendorLib")));
    const dac::IniFile seq = dac::IniFile::load(tmp.filePath(QStringLiteral("cfg/VxcMaxSequence.ini")));
    EXPECT_EQ(seq.value(QStringLiteral("dctRailAccident LastPK"), QStringLiteral("Default")).toStdString(),
              "0");
}

TEST(InitConfig, PostgreSQLSectionsCarryTheServerSettingsOnlyWhenGiven) {
    // The rows cover neither setting, both, and a server alone. In the last one the server is a
    // folder: libpq takes a host that starts with a slash as the directory of a Unix socket.
    const struct {
        const char* server;
        const char* user;
    } cases[] = {{"", ""}, {"db.example.org", "vxuser"}, {"/var/run/postgresql", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.server) + " / " + c.user);
        QProcessEnvironment env;
        env.insert(QStringLiteral("USER"), QStringLiteral("alice"));
        // An empty string leaves the variable out instead of setting it to blank, so the first row
        // tests a truly absent setting.
        if (*c.server) env.insert(QStringLiteral("VXC_PG_SERVER"), QLatin1String(c.server));
        if (*c.user) env.insert(QStringLiteral("VXC_PG_USER"), QLatin1String(c.user));
        const QByteArray text = InitConfigConnectionDefsText(QStringLiteral("/srv/vx/"), env);
        QTemporaryDir tmp;
        QFile file(tmp.filePath(QStringLiteral("defs.ini")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        // Closing flushes the buffered text to disk; the loader opens the file by name and could
        // otherwise read it incomplete.
        file.close();
        const dac::IniFile defs = dac::IniFile::load(file.fileName());
        for (const QString& section : {QStringLiteral("PG_16.Parts"), QStringLiteral("PG_12.Recipe")}) {
            SCOPED_TRACE(section.toStdString());
            EXPECT_EQ(defs.value(section, QStringLiteral("Server")).toStdString(), c.server);
            EXPECT_EQ(defs.value(section, QStringLiteral("User_Name")).toStdString(), c.user);
            // VXC_PG_PORT is not set in any row, so the key must be absent and not merely blank.
            EXPECT_FALSE(defs.section(section).contains(QStringLiteral("Port")));
            EXPECT_FALSE(defs.value(section, QStringLiteral("Database")).isEmpty());
        }
    }
}

TEST(InitConfig, NeverOverwritesAndRefusesARelativeRoot) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString cfg = tmp.filePath(QStringLiteral("cfg"));
    QDir().mkpath(cfg);
    {
        // The inner scope closes the file before the generator runs, so its content is on disk by
        // then.
        QFile own(cfg + QStringLiteral("/FDDrivers.ini"));
        ASSERT_TRUE(own.open(QIODevice::WriteOnly));
        own.write("[mine]\n");
    }
    InitConfigReport report = WriteInitialConfig(cfg, tmp.filePath(QStringLiteral("data")));
    EXPECT_TRUE(report.error.isEmpty());
    EXPECT_EQ(report.kept, QStringList{cfg + QStringLiteral("/FDDrivers.ini")});
    // One of the three files was there already, which leaves two to write.
    EXPECT_EQ(report.written.size(), 2);
    QFile own(cfg + QStringLiteral("/FDDrivers.ini"));
    ASSERT_TRUE(own.open(QIODevice::ReadOnly));
    EXPECT_EQ(own.readAll(), QByteArray("[mine]\n"));
    // Now all three exist, so the same call keeps 3 and writes 0.
    report = WriteInitialConfig(cfg, tmp.filePath(QStringLiteral("data")));
    EXPECT_EQ(report.kept.size(), 3);
    EXPECT_TRUE(report.written.isEmpty());

    // The refusal must come before the connection definitions are written, as the check for the
    // file shows.
    report = WriteInitialConfig(tmp.filePath(QStringLiteral("other")), QStringLiteral("relative/root"));
    EXPECT_FALSE(report.error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath(QStringLiteral("other/FDConnectionDefs.ini"))));
}

// Names go unquoted into every statement, so none of them may be a reserved word on any server kind.
TEST(SampleSchema, NoNameIsAReservedWord) {
    const dac::RdbmsKind kinds[] = {dac::RdbmsKind::SQLite,    dac::RdbmsKind::PostgreSQL,
                                    dac::RdbmsKind::MySQL,     dac::RdbmsKind::Firebird,
                                    dac::RdbmsKind::InterBase, dac::RdbmsKind::MSSQL,
                                    dac::RdbmsKind::Oracle,    dac::RdbmsKind::MSAccess};
    for (int k = int(dct::dctParts); k <= int(dct::dctPublication); ++k) {
        dac::FieldDefs defs;
        // The fields are asked for once, with the SQLite type, and their names are then held
        // against each kind in the list.
        SharedFieldDefs(defs, dst::dstSQLite_3, dct(k), false);
        // The primary key's name is tested as well as the table's, since it also goes into the
        // statements: for City that is pkCity.
        QStringList names{SharedTableName(dct(k), false),
                          QStringLiteral("pk") + SharedTableName(dct(k), false)};
        for (const auto& f : defs) names.append(f.name);
        for (const dac::RdbmsKind kind : kinds) {
            for (const QString& name : names) {
                SCOPED_TRACE((dac::rdbmsKindName(kind) + QLatin1Char(' ') + name).toStdString());
                EXPECT_FALSE(dac::isReservedWord(kind, name));
                EXPECT_TRUE(dac::isPlainWord(name));
            }
        }
        // A negative index would mean that the primary key names a field the table does not have.
        EXPECT_GE(defs.indexOf(primaryKeyFieldName(dct(k))), 0);
    }
}
