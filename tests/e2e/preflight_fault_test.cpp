// Faults a reset can find before it touches the target, each tried through the built program against a
// previous good Recipe database: the run ends with its exit code and a line that says what is wrong and
// where, and the previous database is exactly as it was (the same file bytes for SQLite, the same rows on
// a server). /DryRun runs the same checks, shows the plan and changes nothing either.
#include "ResetToolRun.h"
#include "dac/TestServers.h"

#include <QCryptographicHash>

#include <sys/stat.h>

using dst = TDatabaseServerType;
using P = TvxSampleDatabaseContentType;

namespace {

QByteArray fileHash(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray("missing");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

// Replaces the value of `key` in every section of an INI file whose name starts with `sectionPrefix`.
void setIniValue(const QString& path, const QString& sectionPrefix, const QString& key, const QString& value) {
    QStringList lines = readText(path).split(QLatin1Char('\n'));
    bool inSection = false;
    for (QString& line : lines) {
        if (line.startsWith(QLatin1Char('['))) inSection = line.mid(1).startsWith(sectionPrefix);
        if (inSection && line.startsWith(key + QLatin1Char('='))) line = key + QLatin1Char('=') + value;
    }
    writeBytes(path, lines.join(QLatin1Char('\n')).toUtf8());
}

// The ext4 immutable flag: a folder even root cannot add files to.
bool setImmutable(const QString& folder, bool on) {
    QProcess chattr;
    chattr.start(QStringLiteral("chattr"), {on ? QStringLiteral("+i") : QStringLiteral("-i"), folder});
    return chattr.waitForFinished(10000) && chattr.exitStatus() == QProcess::NormalExit && chattr.exitCode() == 0;
}

struct FaultCase {
    const char* name;
    // Changes the workspace so that a reset must fail; false: the fault cannot be made on this server.
    std::function<bool(e2e::Workspace&, dst)> apply;
    QStringList extraArguments;
    int exitCode;
    QString expected;  // part of the error line
    std::function<void(e2e::Workspace&)> undo = {};
};

QString recipeFile(const e2e::Workspace& ws, const char* name) {
    return ws.dataRoot() + QStringLiteral("FDMem/Recipe/") + QLatin1String(name);
}

QString connectionDefs() {
    return QDir(SharedVxcSampleConfigFolder()).filePath(QStringLiteral("FDConnectionDefs.ini"));
}

bool isServer(dst type) { return type != dst::dstSQLite_3; }

const std::vector<FaultCase>& faultCases() {
    static const std::vector<FaultCase> cases{
        {"missing master file",
         [](e2e::Workspace& ws, dst) {
             return QFile::remove(recipeFile(ws, "recipe-ingredient-lingvo.fdmem"));
         },
         {}, 1, QStringLiteral("master file not found: ")},
        {"one byte flipped in the middle of a master file",
         [](e2e::Workspace& ws, dst) {
             const QString path = recipeFile(ws, "recipe-ingredient-lingvo.fdmem");
             QFile file(path);
             if (!file.open(QIODevice::ReadWrite)) return false;
             const qint64 middle = file.size() / 2;
             file.seek(middle);
             char byte = 0;
             file.getChar(&byte);
             file.seek(middle);
             file.putChar(char(byte ^ 0x20));
             return true;
         },
         {}, 1, QStringLiteral("recipe-ingredient-lingvo.fdmem")},
        {"an HTML page in place of a master file",
         [](e2e::Workspace& ws, dst) {
             writeBytes(recipeFile(ws, "recipe-recipetext-lingvo.fdmem"),
                        "<!DOCTYPE html><html><body>Not Found</body></html>\n");
             return true;
         },
         {}, 1, QStringLiteral("recipe-recipetext-lingvo.fdmem")},
        {"a filter that only one Recipe table has the fields of",
         [](e2e::Workspace&, dst) { return true; },
         {QStringLiteral("/Filter=CategoryIdxNo<=3")}, 2, QStringLiteral("Ingredient")},
        {"no connection definition file",
         [](e2e::Workspace&, dst) { return QFile::rename(connectionDefs(), connectionDefs() + ".away"); },
         {}, 1, QStringLiteral("FDConnectionDefs.ini"),
         [](e2e::Workspace&) { QFile::rename(connectionDefs() + ".away", connectionDefs()); }},
        {"a server port where nothing listens",
         [](e2e::Workspace&, dst type) {
             if (!isServer(type)) return false;
             setIniValue(connectionDefs(), ServerTypeShortName(type), QStringLiteral("Port"), QStringLiteral("1"));
             return true;
         },
         {}, 1, QStringLiteral(":1 does not answer")},
        {"a wrong password",
         [](e2e::Workspace& ws, dst type) {
             // The PostgreSQL test server trusts loopback logins; MariaDB checks passwords.
             if (e2e::kindOf(type) != dac::RdbmsKind::MySQL) return false;
             ws.setPassword(type, QStringLiteral("not-the-password"));
             return true;
         },
         {}, 1, QStringLiteral("Access denied")},
        {"a database folder that takes no new files",
         [](e2e::Workspace& ws, dst type) {
             if (isServer(type)) return false;
             return setImmutable(ws.dataRoot() + QStringLiteral("SQLite_3"), true);
         },
         {}, 1, QStringLiteral("not writable"),
         [](e2e::Workspace& ws) { setImmutable(ws.dataRoot() + QStringLiteral("SQLite_3"), false); }},
    };
    return cases;
}

class PreflightFaults : public ::testing::TestWithParam<dst> {
protected:
    void SetUp() override {
        const vxtest::ServerInfo server = vxtest::serverInfo(e2e::kindOf(GetParam()));
        if (!server.missing.isEmpty()) GTEST_SKIP() << server.missing.toStdString();
        m_server = server;
        m_ws = std::make_unique<e2e::Workspace>();
        ASSERT_TRUE(m_ws->isValid());
        if (isServer(GetParam())) {
            const QByteArray prefix =
                server.kind == dac::RdbmsKind::PostgreSQL ? "VXC_PG_" : "VXC_MYSQL_";
            m_ws->setEnv(prefix + "SERVER", server.server);
            m_ws->setEnv(prefix + "PORT", server.port);
            m_ws->setEnv(prefix + "USER", server.user);
            m_ws->setPassword(GetParam(), server.password);
        }
        ASSERT_NO_FATAL_FAILURE(m_ws->generateSampleData(0.001));
        ASSERT_NO_FATAL_FAILURE(m_ws->writeConfig());
    }
    void TearDown() override {
        if (!m_ws) return;
        m_ws->dropServerDatabases(GetParam());
        m_ws.reset();
    }

    e2e::ProgramRun reset(const QStringList& extra = {}) const {
        QStringList arguments{QStringLiteral("/Console"), QStringLiteral("/AutoRun"),
                              QStringLiteral("/dst=") + ServerTypeShortName(GetParam()), QStringLiteral("/sdct=Recipe")};
        return e2e::runProgram(QStringLiteral(VX_E2E_RESET_TOOL), arguments + extra, 120000);
    }

    // What a user would lose: the database file's bytes, or every table's rows on a server.
    QString snapshot() const {
        if (!isServer(GetParam()))
            return QString::fromLatin1(fileHash(m_ws->dataRoot() + QStringLiteral("SQLite_3/Recipe.db3")));
        m_ws->loadDefinitions();
        QStringList parts;
        for (const e2e::TableComparison& t : e2e::compareWithMasters(GetParam(), P::sdctRecipe))
            parts << QStringLiteral("%1 %2 %3").arg(t.table).arg(t.database.rows).arg(t.database.sum);
        return parts.join(QLatin1Char('\n'));
    }

    // Master files and INI files as they were, whatever a case did to them.
    struct Saved {
        QMap<QString, QByteArray> files;
    };
    Saved save() const {
        Saved saved;
        const QDir recipe(m_ws->dataRoot() + QStringLiteral("FDMem/Recipe"));
        for (const QString& name : recipe.entryList(QDir::Files)) {
            QFile f(recipe.filePath(name));
            if (f.open(QIODevice::ReadOnly)) saved.files.insert(f.fileName(), f.readAll());
        }
        QFile defs(connectionDefs());
        if (defs.open(QIODevice::ReadOnly)) saved.files.insert(defs.fileName(), defs.readAll());
        return saved;
    }
    void restore(const Saved& saved) const {
        for (auto it = saved.files.cbegin(); it != saved.files.cend(); ++it) writeBytes(it.key(), it.value());
    }

    vxtest::ServerInfo m_server;
    std::unique_ptr<e2e::Workspace> m_ws;
};

TEST_P(PreflightFaults, AFailedCheckLeavesThePreviousDatabaseAsItWas) {
    const e2e::ProgramRun good = reset();
    ASSERT_EQ(good.exitCode, 0) << good.describe().toStdString();
    const QString before = snapshot();
    ASSERT_FALSE(before.isEmpty());
    const Saved saved = save();

    for (const FaultCase& c : faultCases()) {
        SCOPED_TRACE(c.name);
        if (!c.apply(*m_ws, GetParam())) continue;
        const e2e::ProgramRun run = reset(c.extraArguments);
        if (c.undo) c.undo(*m_ws);
        restore(saved);
        m_ws->setPassword(GetParam(), m_server.password);

        EXPECT_EQ(run.exitCode, c.exitCode) << run.describe().toStdString();
        const QString errorLine = c.exitCode == 2 ? run.errorOutput : run.lastLine();
        EXPECT_TRUE(errorLine.contains(c.expected)) << run.describe().toStdString();
        if (c.exitCode == 1) {
            EXPECT_TRUE(run.lastLine().startsWith("error=")) << run.describe().toStdString();
        }
        EXPECT_EQ(snapshot(), before) << "the previous database changed";
    }

    // With everything put back, the next reset is as good as the first.
    const e2e::ProgramRun again = reset();
    EXPECT_EQ(again.exitCode, 0) << again.describe().toStdString();
}

TEST_P(PreflightFaults, DryRunShowsThePlanAndChangesNothing) {
    const e2e::ProgramRun good = reset();
    ASSERT_EQ(good.exitCode, 0) << good.describe().toStdString();
    const QString before = snapshot();

    const e2e::ProgramRun dry = reset({QStringLiteral("/DryRun")});
    EXPECT_EQ(dry.exitCode, 0) << dry.describe().toStdString();
    EXPECT_EQ(dry.lastLine(), QStringLiteral("Check=Passed")) << dry.describe().toStdString();
    EXPECT_EQ(e2e::statusValues(dry, QStringLiteral("Plan ServerType")), QStringList{ServerTypeName(GetParam())});
    m_ws->loadDefinitions();
    dac::MasterFileSource ingredient(e2e::masterFileOf(TDatabaseContentType::dctIngredient));
    const qint64 rows = e2e::contentOf(ingredient).rows;
    EXPECT_EQ(e2e::statusValues(dry, QStringLiteral("Plan Table Ingredient")),
              QStringList{QStringLiteral("%1 rows").arg(rows)})
        << dry.describe().toStdString();
    EXPECT_EQ(snapshot(), before);

    const Saved saved = save();
    ASSERT_TRUE(QFile::remove(recipeFile(*m_ws, "recipe-category-lingvo.fdmem")));
    const e2e::ProgramRun bad = reset({QStringLiteral("/DryRun")});
    restore(saved);
    EXPECT_EQ(bad.exitCode, 1) << bad.describe().toStdString();
    EXPECT_TRUE(bad.lastLine().startsWith("error=master file not found: ")) << bad.describe().toStdString();
    EXPECT_EQ(snapshot(), before);
}

// A server keeps the object that stands in the table's way; a file database is deleted first.
using TableCreationFault = PreflightFaults;

TEST_P(TableCreationFault, ATableThatCannotBeCreatedFailsItsTable) {
    const e2e::ProgramRun good = reset();
    ASSERT_EQ(good.exitCode, 0) << good.describe().toStdString();
    m_ws->loadDefinitions();
    {
        dac::Connection connection;
        e2e::openTableConnection(connection, GetParam(), TDatabaseContentType::dctIngredient);
        connection.execSQL(QStringLiteral("DROP TABLE Ingredient"));
        connection.execSQL(QStringLiteral("CREATE VIEW Ingredient AS SELECT 1 AS I_IngredientNo"));
    }
    const e2e::ProgramRun run = reset();
    EXPECT_EQ(run.exitCode, 1) << run.describe().toStdString();
    EXPECT_TRUE(run.lastLine().startsWith(QStringLiteral("error=We failed to create Ingredient")))
        << run.describe().toStdString();
    for (const QJsonValue& t : m_ws->lastSummary().value(QStringLiteral("tables")).toArray()) {
        const QJsonObject table = t.toObject();
        if (table.value(QStringLiteral("table")).toString() != QLatin1String("Ingredient")) continue;
        EXPECT_EQ(table.value(QStringLiteral("rowsWritten")).toInteger(), 0);
        EXPECT_NE(table.value(QStringLiteral("state")).toString(), QStringLiteral("complete"));
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, PreflightFaults,
                         ::testing::Values(dst::dstSQLite_3, dst::dstPG_16, dst::dstMySQL_8),
                         [](const auto& info) { return ServerTypeShortName(info.param).toStdString(); });

INSTANTIATE_TEST_SUITE_P(Servers, TableCreationFault, ::testing::Values(dst::dstPG_16),
                         [](const auto& info) { return ServerTypeShortName(info.param).toStdString(); });

}  // namespace
