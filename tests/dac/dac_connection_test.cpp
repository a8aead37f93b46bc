// The data-access layer on real servers: SQLite and Firebird embedded in temporary folders, PostgreSQL
// and MariaDB from scripts/test-servers.sh (skipped with a message when they are not running).
#include "dac/Dac.h"
#include "dac/TestServers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>

#include <gtest/gtest.h>

using namespace dac;
using vxtest::ServerInfo;

namespace {

// Each test runs once for each server kind in the list at the instantiation below. Connections are
// locals of the test bodies, so they are closed before the fixture removes the folder with the
// database files.
class ServerTest : public ::testing::TestWithParam<RdbmsKind> {
protected:
    void SetUp() override {
        m_info = vxtest::serverInfo(GetParam());
        // Skipping in SetUp keeps the body from running, so a server that is not available shows
        // up as skipped and not as failed.
        if (!m_info.missing.isEmpty()) GTEST_SKIP() << m_info.missing.toStdString();
        ASSERT_TRUE(m_dir.isValid());
    }

    // A connection to a test database of the server; file databases are created in the temporary folder.
    std::unique_ptr<Connection> connect() {
        auto c = std::make_unique<Connection>();
        ConnectionParams& p = c->params();
        // The settings common to the server come first; the switch then puts the database on top,
        // so the order matters.
        vxtest::setServerParams(p, m_info);
        switch (m_info.kind) {
            case RdbmsKind::SQLite:
                // Nothing here makes the folder "sub", so opening the connection has to create it
                // along with the file.
                p.setValue(QStringLiteral("Database"), m_dir.filePath(QStringLiteral("sub/dac.db3")));
                p.setValue(QStringLiteral("CreateDatabase"), QStringLiteral("Yes"));
                break;
            case RdbmsKind::Firebird: {
                const QString path = m_dir.filePath(QStringLiteral("sub/dac.fdb"));
                p.setValue(QStringLiteral("Database"), path);
                // Firebird refuses to create a file that exists, so a second connect() in the same
                // test must open it without this setting.
                if (!QFile::exists(path)) p.setValue(QStringLiteral("CreateDatabase"), QStringLiteral("Yes"));
                break;
            }
            case RdbmsKind::PostgreSQL:
                p.setValue(QStringLiteral("Database"), QStringLiteral("postgres"));
                break;
            case RdbmsKind::MySQL: {
                // A database of this test's own.
                c->open();
                // The first open has no database of its own yet, so it serves only to create one.
                // IF NOT EXISTS lets the next test find the database of an earlier one.
                c->execSQL(QStringLiteral("CREATE DATABASE IF NOT EXISTS vxdac_test CHARACTER SET utf8mb4"));
                c->close();
                p.setValue(QStringLiteral("Database"), QStringLiteral("vxdac_test"));
                break;
            }
            default:
                break;
        }
        c->open();
        // p refers to the connection's own parameters. Without this line a later reopen would ask
        // for creation again, which Firebird refuses.
        p.remove(QStringLiteral("CreateDatabase"));
        return c;
    }

    // Adds to the definitions the table already has, so call it once on a new Table. The primary
    // key is what the tests for duplicate rows rely on.
    static void makeCity(Table& t) {
        t.setTableName(QStringLiteral("VxDacCity"));
        t.fieldDefs().add(QStringLiteral("CityNo"), FieldType::ftInteger, 0, true);
        t.fieldDefs().add(QStringLiteral("CityName"), FieldType::ftWideString, 35);
        t.fieldDefs().add(QStringLiteral("Notes"), FieldType::ftWideMemo, 0);
        t.fieldDefs().add(QStringLiteral("Image"), FieldType::ftBlob, 0);
        t.fieldDefs().add(QStringLiteral("Founded"), FieldType::ftDate, 0);
        t.indexDefs().add(QStringLiteral("pkVxDacCity"), QStringLiteral("CityNo"), soPrimary);
    }

    static int count(Connection& c, const QString& table) {
        Query q(&c);
        // The alias gives the count the same field name on each server, where an unnamed COUNT(*)
        // is called differently.
        q.setSQL(QStringLiteral("SELECT COUNT(*) AS n FROM ") + table);
        q.open();
        return q.fieldByName(QStringLiteral("n")).toInt();
    }

    ServerInfo m_info;
    QTemporaryDir m_dir;
};

TEST_P(ServerTest, TableCreateRecreateAndRoundTrip) {
    auto c = connect();
    EXPECT_EQ(c->rdbmsKind(), m_info.kind);
    Table t(c.get());
    makeCity(t);
    // On a shared server the table may be left from a run that stopped early, so it is replaced
    // and not just created.
    t.createTable(true);
    EXPECT_TRUE(t.exists());
    // Any letter case finds it as the server folds unquoted names.
    Table lower(c.get());
    lower.setTableName(QStringLiteral("vxdaccity"));
    // MySQL is left out because there the case of table names depends on the server's file system
    // and settings.
    if (m_info.kind != RdbmsKind::MySQL) {
        EXPECT_TRUE(lower.exists());
    }

    const QString word = QStringLiteral("Zaječar 東京 ß");
    // 70000 bytes are more than MySQL's plain BLOB can hold (65535), so a column type chosen too
    // small would fail or cut the image. The pattern goes through all 256 byte values, zero
    // included: i = 37 gives 259, stored as 3.
    QByteArray image(70000, '\0');
    for (int i = 0; i < image.size(); ++i) image[i] = char(i * 7);

    Query insert(c.get());
    insert.setSQL(
        QStringLiteral("INSERT INTO VxDacCity (CityNo, CityName, Notes, Image, Founded) "
                       "VALUES (:no, :name, :notes, :image, :founded)"));
    // The types are set before the values because the second row binds a null image, and a null
    // says nothing about its type by itself.
    insert.paramByName(QStringLiteral("no")).dataType = dac::ParamType::Integer;
    insert.paramByName(QStringLiteral("name")).dataType = dac::ParamType::WideString;
    insert.paramByName(QStringLiteral("notes")).dataType = dac::ParamType::WideMemo;
    insert.paramByName(QStringLiteral("image")).dataType = dac::ParamType::Blob;
    insert.paramByName(QStringLiteral("founded")).dataType = dac::ParamType::Date;
    insert.paramByName(QStringLiteral("no")).setAsInteger(1);
    insert.paramByName(QStringLiteral("name")).setAsString(word);
    // 12 characters 200 times make 2400, far beyond the 35 of CityName, so this goes through the
    // memo type.
    insert.paramByName(QStringLiteral("notes")).setAsString(word.repeated(200));
    insert.paramByName(QStringLiteral("image")).setAsBlob(image);
    insert.paramByName(QStringLiteral("founded")).value = QDate(2021, 3, 4);
    EXPECT_EQ(insert.execSQL(), 1);
    // The prepared statement is reused for the next row; a NULL blob of the blob type.
    insert.paramByName(QStringLiteral("no")).setAsInteger(2);
    // The other parameters keep the values of the first row; only the number and the image change.
    insert.paramByName(QStringLiteral("image")).clear();
    insert.execSQL();
    // Still prepared after two runs. The next call runs it unchanged, with CityNo 2 a second time,
    // which the key must refuse.
    EXPECT_TRUE(insert.isPrepared());
    // The primary key holds.
    EXPECT_THROW(insert.execSQL(), EDacError);

    Query select(c.get());
    select.setSQL(QStringLiteral("SELECT * FROM VxDacCity WHERE CityNo = :no"));
    select.paramByName(QStringLiteral("no")).setAsInteger(1);
    select.open();
    ASSERT_FALSE(select.eof());
    // The three spellings are deliberate: servers fold unquoted names to upper or lower case or
    // keep them, and a field has to be found in any case.
    EXPECT_EQ(select.stringByName(QStringLiteral("cityname")), word);
    EXPECT_EQ(select.stringByName(QStringLiteral("NOTES")), word.repeated(200));
    EXPECT_EQ(select.blobByName(QStringLiteral("Image")), image);
    EXPECT_EQ(select.fieldByName(QStringLiteral("Founded")).toDate(), QDate(2021, 3, 4));
    // CityNo is the key, so there cannot be a second row with it.
    select.next();
    EXPECT_TRUE(select.eof());
    select.close();
    // Firebird keeps a table in use while a statement on it stays prepared.
    select.unprepare();
    insert.unprepare();

    // A rolled-back insert leaves nothing; a committed one stays.
    c->startTransaction();
    // Were this second start to open a nested transaction, the single rollback below would not
    // undo everything.
    c->startTransaction();  // nothing while one runs
    c->execSQL(QStringLiteral("INSERT INTO VxDacCity (CityNo) VALUES (3)"));
    c->rollback();
    // Rows 1 and 2 are left; row 3 went with the rollback.
    EXPECT_EQ(count(*c, QStringLiteral("VxDacCity")), 2);
    Transaction tr;
    tr.setConnection(c.get());
    tr.StartTransaction();
    c->execSQL(QStringLiteral("INSERT INTO VxDacCity (CityNo) VALUES (4)"));
    // Despite its name, the call ends the transaction here: it is no longer active afterwards, and
    // row 4 makes the count 3.
    tr.CommitRetaining();
    EXPECT_FALSE(tr.Active());
    EXPECT_EQ(count(*c, QStringLiteral("VxDacCity")), 3);

    // Recreating replaces the table: its rows are gone, the key is there again.
    Table again(c.get());
    makeCity(again);
    again.createTable(true);
    EXPECT_EQ(count(*c, QStringLiteral("VxDacCity")), 0);
    c->execSQL(QStringLiteral("INSERT INTO VxDacCity (CityNo) VALUES (1)"));
    EXPECT_THROW(c->execSQL(QStringLiteral("INSERT INTO VxDacCity (CityNo) VALUES (1)")), EDacError);
    // Leaves the shared servers without the table for the next run.
    again.dropTable();
    EXPECT_FALSE(again.exists());
}

TEST_P(ServerTest, CatalogNamesListTheDatabase) {
    auto c = connect();
    const QStringList names = c->catalogNames();
    EXPECT_FALSE(names.isEmpty());
    // Only these two servers have a name that is known for certain: the database connect() opened
    // or created. For the others a list that is not empty has to do.
    if (m_info.kind == RdbmsKind::PostgreSQL) {
        EXPECT_TRUE(names.contains(QStringLiteral("postgres")));
    }
    if (m_info.kind == RdbmsKind::MySQL) {
        EXPECT_TRUE(names.contains(QStringLiteral("vxdac_test")));
    }
}

// The last argument makes the test names out of the server names. GoogleTest accepts only letters,
// digits and underscores there and wants each name once, so a new kind needs a name of that form.
INSTANTIATE_TEST_SUITE_P(Servers, ServerTest,
                         ::testing::Values(RdbmsKind::SQLite, RdbmsKind::Firebird, RdbmsKind::PostgreSQL,
                                           RdbmsKind::MySQL),
                         [](const auto& info) { return rdbmsKindName(info.param).toStdString(); });

TEST(ConnectionErrors, ClearMessages) {
    QTemporaryDir dir;
    const QString existingFdb = dir.filePath(QStringLiteral("exists.fdb"));
    const bool haveFirebird = vxtest::serverInfo(RdbmsKind::Firebird).missing.isEmpty();
    // Made beforehand, so that the case below asks to create a file that is already there.
    if (haveFirebird) createFirebirdDatabase(existingFdb, QStringLiteral("SYSDBA"), QString(), QString());
    const ServerInfo maria = vxtest::serverInfo(RdbmsKind::MySQL);

    // Each case gives the parameters and a part of the message that has to come out. The three
    // ODBC cases hold only where no driver is configured for these servers. The skip flag is for
    // the one case that needs Firebird.
    const struct {
        const char* name;
        bool skip;
        QList<QPair<QString, QString>> params;
        const char* messagePart;
    } cases[] = {
        {"SQLite file missing",
         false,
         {{"DriverID", "SQLite"}, {"Database", dir.filePath(QStringLiteral("none.db3"))}},
         "cannot find the database file"},
        {"SQL Server without ODBC driver",
         false,
         {{"DriverID", "MSSQL"}, {"Database", "World_x"}},
         "no ODBC driver configured for MSSQL"},
        {"Oracle without ODBC driver",
         false,
         {{"DriverID", "Ora"}, {"Database", "World_x"}},
         "no ODBC driver configured for Oracle"},
        {"Access without ODBC driver",
         false,
         {{"DriverID", "MSAcc"}, {"Database", "/x/DBDemos.mdb"}},
         "no ODBC driver configured for MSAccess"},
        {"no DriverID", false, {{"Database", "x"}}, "has no DriverID"},
        {"NexusDB", false, {{"DriverID", "Nexus"}, {"Database", "x"}}, "no driver for DriverID=Nexus"},
        {"Firebird file exists",
         !haveFirebird,
         {{"DriverID", "FB"}, {"Database", existingFdb}, {"CreateDatabase", "Yes"}},
         "I/O error"},
    };
    // Opens a connection from the given parameters and expects an EDacError with the given text,
    // and a connection that is not left half open. It uses non-fatal checks only, so after a
    // failed case the code behind the loops still runs and restores the environment.
    const auto expectOpenFails = [](const QList<QPair<QString, QString>>& params, const char* messagePart) {
        Connection connection;
        for (const auto& p : params) connection.params().setValue(p.first, p.second);
        try {
            connection.open();
            ADD_FAILURE() << "opened";
        } catch (const EDacError& e) {
            EXPECT_TRUE(e.message().contains(QLatin1String(messagePart))) << e.message().toStdString();
        }
        EXPECT_FALSE(connection.isConnected());
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.skip) expectOpenFails(c.params, c.messagePart);
    }

    // libpq's own resolution names where it went: the environment's address, the definition's socket.
    const QByteArray savedHost = qgetenv("PGHOST"), savedPort = qgetenv("PGPORT");
    // A host and port that stand nowhere in the definition, so seeing them in the message proves
    // that they came from the environment.
    qputenv("PGHOST", "127.0.0.2");
    qputenv("PGPORT", "1");
    // The first case names no server, so the environment decides. The second names a folder, which
    // libpq takes for the place of a Unix socket because it begins with a slash; it has to win
    // over PGHOST, which is still set.
    const struct {
        const char* name;
        QList<QPair<QString, QString>> params;
        const char* messagePart;
    } pgCases[] = {
        {"PostgreSQL at PGHOST:PGPORT", {{"User_Name", "nobody"}}, "127.0.0.2:1 (database \"World_x\", role \"nobody\")"},
        {"PostgreSQL socket of the definition",
         {{"Server", dir.filePath(QStringLiteral("nosock"))}, {"User_Name", "nobody"}},
         "socket /"},
    };
    for (const auto& c : pgCases) {
        SCOPED_TRACE(c.name);
        expectOpenFails(QList<QPair<QString, QString>>{{"DriverID", "PG"}, {"Database", "World_x"}} + c.params,
                        c.messagePart);
    }
    qputenv("PGHOST", savedHost);
    qputenv("PGPORT", savedPort);
    // Writing back a null value would leave the variable set but empty, which is not the same as
    // unset, so variables that did not exist are removed again.
    if (savedHost.isNull()) qunsetenv("PGHOST");
    if (savedPort.isNull()) qunsetenv("PGPORT");

    // A refused login never shows the password.
    if (maria.missing.isEmpty()) {
        // Needs a running server, since the refusal has to come from the server's own login check.
        Connection connection;
        connection.params().setValue(QStringLiteral("DriverID"), QStringLiteral("MySQL"));
        connection.params().setValue(QStringLiteral("Server"), maria.server);
        connection.params().setValue(QStringLiteral("Port"), maria.port);
        connection.params().setValue(QStringLiteral("User_Name"), QStringLiteral("nobody_here"));
        connection.params().setValue(QStringLiteral("Password"), QStringLiteral("Wrong-Pass-123"));
        try {
            connection.open();
            ADD_FAILURE() << "opened";
        } catch (const EDacError& e) {
            EXPECT_FALSE(e.message().contains(QLatin1String("Wrong-Pass-123")));
        }
        // The text form of the parameters has to hide the password as well, because it is likely
        // to be shown next to an error.
        EXPECT_FALSE(connection.params().text().contains(QLatin1String("Wrong-Pass-123")));
    }
}

// MON$FORCED_WRITES of an embedded Firebird database (1 on, 0 off), -1 when it cannot be read.
int forcedWrites(const QString& path) {
    // Each call uses a connection of its own that is gone on return, so the database is not held
    // open while the test creates, syncs or deletes it.
    Connection c;
    c.params().setValue(QStringLiteral("DriverID"), QStringLiteral("FB"));
    c.params().setValue(QStringLiteral("Database"), path);
    c.open();
    QSqlQuery q(c.database());
    // The caller compares with 0 or 1, so -1 fails either check and cannot be taken for a setting.
    // A failed open is not turned into -1 but thrown.
    if (!q.exec(QStringLiteral("SELECT MON$FORCED_WRITES FROM MON$DATABASE")) || !q.next()) return -1;
    return q.value(0).toInt();
}

// Opens `path` with CreateDatabase=Yes as a reset does; an existing file refuses the create.
void openCreating(const QString& path) {
    Connection c;
    c.params().setValue(QStringLiteral("DriverID"), QStringLiteral("FB"));
    c.params().setValue(QStringLiteral("Database"), path);
    c.params().setValue(QStringLiteral("CreateDatabase"), QStringLiteral("Yes"));
    // The refusal is expected for a file that exists, so it is swallowed. A create that fails for
    // another reason still shows, because the caller then cannot read the setting from the file.
    try {
        c.open();
    } catch (const EDacError&) {
    }
}

TEST(UnsyncedFirebirdCreates, OnlyDatabasesCreatedMeanwhileRunUnsyncedUntilTheyAreSynced) {
    if (!vxtest::serverInfo(RdbmsKind::Firebird).missing.isEmpty()) GTEST_SKIP();
    QTemporaryDir dir;
    const QString earlier = dir.filePath(QStringLiteral("earlier.fdb"));
    const QString created = dir.filePath(QStringLiteral("sub/created.fdb"));
    const QString gone = dir.filePath(QStringLiteral("gone.fdb"));
    {
        // Left unsynced, as by a reset that stopped half way.
        UnsyncedFirebirdCreates stopped;
        // The guard goes out of scope without a call to syncCreatedDatabases(), so the new
        // database stays unsynced.
        openCreating(earlier);
    }
    // Fatal, because the check near the end that this database keeps its 0 proves nothing unless
    // it starts at 0.
    ASSERT_EQ(forcedWrites(earlier), 0);

    UnsyncedFirebirdCreates creates;
    {
        UnsyncedFirebirdCreates nested;  // changes nothing while the first lives
        // This file exists, so the create is refused and the database must not count as one
        // created meanwhile.
        openCreating(earlier);
        openCreating(created);
        // An empty text means no failure. The nested object has nothing of its own to switch back,
        // so the new database is still unsynced after it.
        EXPECT_EQ(nested.syncCreatedDatabases(), QString());
    }
    EXPECT_EQ(forcedWrites(created), 0);
    // Only the outer object, which was there first, switches the setting back on.
    EXPECT_EQ(creates.syncCreatedDatabases(), QString());
    EXPECT_EQ(forcedWrites(created), 1);
    EXPECT_EQ(forcedWrites(earlier), 0) << "a database that was there before keeps its setting";

    // A database that cannot be switched back fails the sync, by name.
    openCreating(gone);
    // Deleted after it was created and before the sync, so the sync has a database on its list
    // that it cannot open.
    ASSERT_TRUE(QFile::remove(gone));
    // The failure comes back as a text and not as an exception, so a caller has to look at the
    // result.
    const QString failure = creates.syncCreatedDatabases();
    EXPECT_TRUE(failure.contains(QStringLiteral("forced writes")) && failure.contains(gone))
        << failure.toStdString();
}

TEST(ConnectionErrors, UnknownDefinitionNamesTheFile) {
    // The manager is one object for the whole process, so definitions from an earlier test would
    // still be there.
    DefinitionManager::instance().reset();
    DefinitionManager::instance().setConnectionDefFileName(
        QStringLiteral("/nonexistent/FDConnectionDefs.ini"));
    // A missing file is no error at this point; it is reported when a connection asks for a
    // definition, and the message then names the file.
    DefinitionManager::instance().loadConnectionDefs();
    Connection c;
    c.setConnectionDefName(QStringLiteral("SQLite_3.Parts"));
    try {
        c.open();
        ADD_FAILURE() << "opened";
    } catch (const EDacError& e) {
        EXPECT_EQ(
            e.message().toStdString(),
            "Connection definition [SQLite_3.Parts] not found in \"/nonexistent/FDConnectionDefs.ini\"");
    }
    DefinitionManager::instance().reset();
}

TEST(ConnectionDefinitions, LongDatabasePathIsCreatedWhereTheFileSays) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A path of exactly 300 characters, with a blank-semicolon in a folder name on the way.
    QString path = dir.path() + QStringLiteral("/a ;b/");
    while (path.size() < 300 - int(qstrlen("/Parts.db3"))) path += QStringLiteral("x");
    // The loop stops at 290 characters, and this adds the last ten. The x's and the folder before
    // them do not exist on disk, so opening has to create them.
    path += QStringLiteral("/Parts.db3");
    ASSERT_EQ(path.size(), 300);
    const QString defs = dir.filePath(QStringLiteral("FDConnectionDefs.ini"));
    {
        QFile f(defs);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The BOM stands before the first section and the lines end in CR LF, so a reader that
        // kept either would miss the section or spoil the values. One that took a blank and
        // semicolon for the start of a comment would cut the path after "/a".
        f.write("\xEF\xBB\xBF[SQLite_3.Parts]\r\nDriverID=SQLite\r\nDatabase=" + path.toUtf8() +
                "\r\nCreateDatabase=Yes\r\n");
    }
    // Each test resets before as well as after, because a fatal check can leave a test before its
    // last line.
    DefinitionManager::instance().reset();
    DefinitionManager::instance().setConnectionDefFileName(defs);
    DefinitionManager::instance().loadConnectionDefs();
    {
        Connection c;
        c.setConnectionDefName(QStringLiteral("SQLite_3.Parts"));
        ASSERT_NO_THROW(c.open());
        c.execSQL(QStringLiteral("CREATE TABLE t (a INTEGER)"));
        c.close();
    }
    // Checked on the disk and not through the connection: a path cut short would also open, but it
    // would create the file elsewhere.
    EXPECT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
    DefinitionManager::instance().reset();
}

// What a connection definition leaves out comes from the settings the server's own clients read. Each case
// opens a definition that names only the driver and the database.
TEST(ConnectionDefinitions, ClientSettingsFillInWhatTheDefinitionLeavesOut) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // These must live as long as the cases, which point to them.
    const ServerInfo pg = vxtest::serverInfo(RdbmsKind::PostgreSQL);
    const ServerInfo my = vxtest::serverInfo(RdbmsKind::MySQL);
    const QString defs = dir.filePath(QStringLiteral("FDConnectionDefs.ini"));
    {
        QFile f(defs);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[PG_16.CityW]\nDriverID=PG\nDatabase=postgres\n[MySQL_8.CityW]\nDriverID=MySQL\nDatabase=\n");
    }
    DefinitionManager::instance().reset();
    DefinitionManager::instance().setConnectionDefFileName(defs);
    DefinitionManager::instance().loadConnectionDefs();
    const QByteArray home = dir.path().toUtf8();
    struct Case {
        const char* name;
        const ServerInfo* server;
        const char* section;
        QList<QPair<QByteArray, QByteArray>> env;
        QByteArray fileName;  // below the temporary home
        QByteArray fileText;
    } cases[] = {
        {"PGSERVICE entry", &pg, "PG_16.CityW",
         {{"PGSERVICEFILE", home + "/pg_service.conf"}, {"PGSERVICE", "vx"}}, "pg_service.conf",
         "[vx]\nhost=" + pg.server.toUtf8() + "\nport=" + pg.port.toUtf8() + "\nuser=" + pg.user.toUtf8() + "\n"},
        {"PGHOST, PGPORT, PGUSER", &pg, "PG_16.CityW",
         {{"PGHOST", pg.server.toUtf8()}, {"PGPORT", pg.port.toUtf8()}, {"PGUSER", pg.user.toUtf8()}}, "", ""},
        {"[client] of ~/.my.cnf", &my, "MySQL_8.CityW", {{"HOME", home}}, ".my.cnf",
         "[client]\nhost=" + my.server.toUtf8() + "\nport=" + my.port.toUtf8() + "\nuser=" + my.user.toUtf8() +
             "\npassword='" + my.password.toUtf8() + "'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // GTEST_SKIP would end the whole test, so a missing server is only printed and the cases
        // for the other one still run.
        if (!c.server->missing.isEmpty()) {
            std::printf("skipped: %s\n", qPrintable(c.server->missing));
            continue;
        }
        if (!c.fileName.isEmpty()) {
            QFile f(dir.filePath(QString::fromUtf8(c.fileName)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(c.fileText);
            // Closed first, so that the whole text is on the disk when the client library reads
            // it.
            f.close();
            // Database clients can ignore a settings file with loose permissions; MySQL's do so
            // when everyone may write to it.
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        QList<QPair<QByteArray, QByteArray>> saved;
        for (const auto& [name, value] : c.env) {
            // qgetenv gives a null value for a variable that is not set, and the restoring loop
            // below relies on that to tell unset from empty.
            saved.append({name, qgetenv(name.constData())});
            qputenv(name.constData(), value);
        }
        Connection connection;
        connection.setConnectionDefName(QString::fromUtf8(c.section));
        try {
            connection.open();
            // Listing the databases takes a working login, so this checks more than that open()
            // returned.
            EXPECT_FALSE(connection.catalogNames().isEmpty());
        } catch (const EDacError& e) {
            // Non-fatal, so that the environment is restored below even when the case fails.
            ADD_FAILURE() << e.message().toStdString();
        }
        connection.close();
        for (const auto& [name, value] : saved) {
            if (value.isNull()) qunsetenv(name.constData()); else qputenv(name.constData(), value);
        }
    }
    DefinitionManager::instance().reset();
}

// Sets variables for one scope and puts the old values back.
class ScopedEnv {
public:
    // Saves the old state before each change. A name changed twice gets two entries, and the
    // destructor depends on their order.
    void set(const QByteArray& name, const QByteArray& value) {
        m_saved.append({name, qEnvironmentVariableIsSet(name.constData()), qgetenv(name.constData())});
        qputenv(name.constData(), value);
    }
    void unset(const QByteArray& name) {
        m_saved.append({name, qEnvironmentVariableIsSet(name.constData()), qgetenv(name.constData())});
        qunsetenv(name.constData());
    }
    // Goes backwards so that the oldest state is written last. If a variable was unset and then
    // set, the entries are "original" and "unset"; in forward order the variable would end up
    // unset.
    ~ScopedEnv() {
        for (auto it = m_saved.crbegin(); it != m_saved.crend(); ++it) {
            if (it->had)
                qputenv(it->name.constData(), it->value);
            else
                qunsetenv(it->name.constData());
        }
    }

private:
    struct Saved {
        QByteArray name;
        // Kept apart from the value, since a variable that is set but empty has to come back as
        // empty and not disappear.
        bool had;
        QByteArray value;
    };
    QList<Saved> m_saved;
};

// PostgreSQL users keep passwords in PGPASSWORD, ~/.pgpass or a service entry; a definition without one
// finds it there. Checked on a private server that asks for a password: the shared one trusts loopback.
TEST(ConnectionDefinitions, PostgreSqlPasswordSources) {
    const QString script = QStringLiteral(VX_PG_PASSWORD_SERVER_SCRIPT);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Contains characters with a meaning in the formats it passes through: a hash, a blank with a
    // semicolon, a colon and a backslash. A source that does not quote or split correctly would
    // yield a different password.
    const QByteArray password = "S3cr#t ;pw:\\x";
    QProcess start;
    start.start(QStringLiteral("bash"), {script, QStringLiteral("start"), dir.path(), QString::fromUtf8(password)});
    // Setting up and starting a new server may take a while, so the limit is three minutes.
    ASSERT_TRUE(start.waitForFinished(180000));
    // Exit code 1 is taken as "cannot run here" and skips with the script's own words; any other
    // code but 0 is a failure.
    if (start.exitCode() == 1) GTEST_SKIP() << start.readAllStandardError().toStdString();
    ASSERT_EQ(start.exitCode(), 0) << start.readAllStandardError().toStdString();
    // The port is the first line of the output without its first five characters.
    const QByteArray port = start.readAllStandardOutput().split('\n').value(0).mid(5);
    // Stops the server however the test is left, including by a fatal check. It is declared after
    // dir, so it is destroyed first and the server is stopped before its folder is deleted.
    struct Stop {
        QString script, dir;
        ~Stop() { QProcess::execute(QStringLiteral("bash"), {script, QStringLiteral("stop"), dir}); }
    } stop{script, dir.path()};

    const QString defs = dir.filePath(QStringLiteral("FDConnectionDefs.ini"));
    {
        QFile f(defs);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Server, port, user and database are all given, so the password is the only thing left to
        // be found elsewhere.
        f.write("[PG_16.CityW]\nDriverID=PG\nServer=127.0.0.1\nPort=" + port +
                "\nUser_Name=postgres\nDatabase=postgres\n");
    }
    DefinitionManager::instance().reset();
    DefinitionManager::instance().setConnectionDefFileName(defs);
    DefinitionManager::instance().loadConnectionDefs();
    const QByteArray home = dir.filePath(QStringLiteral("home")).toUtf8();
    QDir().mkpath(QString::fromUtf8(home));
    QByteArray passLine = password;
    // Backslashes come first. In the other order the backslash put before a colon would itself be
    // doubled, and the colon would end the field. With this order a:\b becomes a\:\\b.
    passLine.replace("\\", "\\\\").replace(":", "\\:");
    // The fields are host, port, database, user and password; the star stands for any database.
    passLine = "127.0.0.1:" + port + ":*:postgres:" + passLine + "\n";
    // The case with nothing set has to fail: it shows that the server really asks for a password,
    // without which the other cases would prove nothing. The names of the two variables of our own
    // come from the section PG_16.CityW: the part before the dot, or the whole in capitals with an
    // underscore for the dot. The last case has a wrong PGPASSWORD, so it opens only if our
    // variable wins.
    struct Case {
        const char* name;
        QList<QPair<QByteArray, QByteArray>> env;
        const char* file;  // below the temporary home, or empty
        QByteArray text;
        bool opens;
    } cases[] = {
        {"nothing set", {}, "", "", false},
        {"PGPASSWORD", {{"PGPASSWORD", password}}, "", "", true},
        {"~/.pgpass", {}, ".pgpass", passLine, true},
        {"PGPASSFILE", {{"PGPASSFILE", home + "/other.pass"}}, "other.pass", passLine, true},
        {"PGSERVICE entry", {{"PGSERVICEFILE", home + "/svc.conf"}, {"PGSERVICE", "vx"}}, "svc.conf",
         "[vx]\npassword=" + password + "\n", true},
        {"server type variable", {{"VXC_PASSWORD_PG_16", password}}, "", "", true},
        {"section variable", {{"VXC_PASSWORD_PG_16_CITYW", password}}, "", "", true},
        {"our variable before PGPASSWORD", {{"PGPASSWORD", "wrong"}, {"VXC_PASSWORD_PG_16", password}}, "", "",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv env;
        // Keeps the password file of whoever runs the test out of play.
        env.set("HOME", home);
        // Everything that could supply a password is removed first, so only what the case sets
        // below can make it open.
        for (const char* name : {"PGPASSWORD", "PGPASSFILE", "PGSERVICE", "PGSERVICEFILE", "VXC_PASSWORD_PG_16",
                                 "VXC_PASSWORD_PG_16_CITYW"})
            env.unset(name);
        for (const auto& [name, value] : c.env) env.set(name, value);
        // Looks at the first character: a case with an empty name gets no path, and no file is
        // written or removed.
        const QString file = *c.file ? QString::fromUtf8(home) + QLatin1Char('/') + QLatin1String(c.file) : QString();
        if (!file.isEmpty()) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(c.text);
            f.close();
            // libpq ignores a password file that the group or others may access, so without this
            // the file cases would fail.
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        Connection connection;
        connection.setConnectionDefName(QStringLiteral("PG_16.CityW"));
        try {
            connection.open();
            EXPECT_TRUE(c.opens);
        } catch (const EDacError& e) {
            // A refusal is right only for the case that sets nothing, and even then the message
            // must not contain the password.
            EXPECT_FALSE(c.opens) << e.message().toStdString();
            EXPECT_FALSE(e.message().toUtf8().contains(password));
        }
        connection.close();
        // A ~/.pgpass left behind would let the later cases open even if their own source were not
        // read.
        if (!file.isEmpty()) QFile::remove(file);
    }
    DefinitionManager::instance().reset();
}

}  // namespace

// A main of its own, because Qt's SQL drivers need an application object. It is created before the
// first test and lives until the last has finished.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
