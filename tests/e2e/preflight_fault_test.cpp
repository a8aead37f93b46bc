// Faults a reset can find before it touches the target, each tried through the built program against a
// previous good Recipe database: the run ends with its exit code and a line that says what is wrong and
// where, and the previous database is exactly as it was (the same file bytes for SQLite, the same rows on
// a server). /DryRun runs the same checks, shows the plan and changes nothing either. Master rows the
// chosen server would refuse (a repeated key, a text over its size, a null in a required field, a date
// out of the server's range) are such faults too; a first or last record without its check text is not.
#include "ResetToolRun.h"
#include "dac/TestServers.h"

#include <QCryptographicHash>

#include <sys/stat.h>

using dst = TDatabaseServerType;
using P = TvxSampleDatabaseContentType;

namespace {

// SHA-256 of the file as hex. A file that cannot be opened gives the word "missing", which equals
// no hash, so a database that was deleted shows up as a change in the snapshot.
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

// ASSERT_TRUE leaves only this function: the test is marked as failed, but the caller goes on. The
// file is flushed and closed when `file` goes out of scope.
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
        // Each header line decides anew whether the lines after it count. With the prefix PG_16
        // the header [PG_16.CityW] switches the replacement on, and the next header of another
        // server type switches it off.
        if (line.startsWith(QLatin1Char('['))) inSection = line.mid(1).startsWith(sectionPrefix);
        // The equals sign is part of the match, so a longer key that begins with the same letters
        // is left alone. A key the section does not have is not added.
        if (inSection && line.startsWith(key + QLatin1Char('='))) line = key + QLatin1Char('=') + value;
    }
    writeBytes(path, lines.join(QLatin1Char('\n')).toUtf8());
}

// The ext4 immutable flag: a folder even root cannot add files to.
bool setImmutable(const QString& folder, bool on) {
    // True only if chattr ended normally with exit code 0 within ten seconds. Where it cannot set
    // the flag, the false result makes the fault case be skipped instead of failing.
    QProcess chattr;
    chattr.start(QStringLiteral("chattr"), {on ? QStringLiteral("+i") : QStringLiteral("-i"), folder});
    return chattr.waitForFinished(10000) && chattr.exitStatus() == QProcess::NormalExit && chattr.exitCode() == 0;
}

// One way to break a reset. The test calls apply, runs the program with extraArguments, calls undo
// if there is one, restores the saved files and only then compares exit code, message and
// database.
struct FaultCase {
    const char* name;
    // Changes the workspace so that a reset must fail; false: the fault cannot be made on this server.
    std::function<bool(e2e::Workspace&, dst)> apply;
    QStringList extraArguments;
    int exitCode;
    QString expected;  // part of the error line
    // For changes that writing the saved files back does not reverse, such as a renamed file or a
    // folder flag.
    std::function<void(e2e::Workspace&)> undo = {};
};

// The path is joined without a slash after dataRoot(), which therefore has to end in one.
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
             // The flip leaves the file's length as it was, so only a check of the content can
             // notice it.
             const qint64 middle = file.size() / 2;
             file.seek(middle);
             char byte = 0;
             file.getChar(&byte);
             // getChar moved the position on by one, so without this second seek the byte after
             // the one just read would be overwritten.
             file.seek(middle);
             // XOR with 0x20 changes one bit and so never gives the same byte back: 0x41 becomes
             // 0x61, for example.
             file.putChar(char(byte ^ 0x20));
             return true;
         },
         {}, 1, QStringLiteral("recipe-ingredient-lingvo.fdmem")},
        {"an HTML page in place of a master file",
         [](e2e::Workspace& ws, dst) {
             // The file exists and can be read but is no master file, so a check for its presence
             // alone would pass it.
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
             // SQLite is reached through a file and has no port, so this fault cannot be made
             // there.
             if (!isServer(type)) return false;
             // Changes the port in every section of this server type. The expected text ":1 does
             // not answer" ends the address with this port.
             setIniValue(connectionDefs(), ServerTypeShortName(type), QStringLiteral("Port"), QStringLiteral("1"));
             return true;
         },
         {}, 1, QStringLiteral(":1 does not answer")},
        {"a wrong password",
         [](e2e::Workspace& ws, dst type) {
             // The PostgreSQL test server trusts loopback logins; MariaDB checks passwords.
             if (e2e::kindOf(type) != dac::RdbmsKind::MySQL) return false;
             // The password is not in the files that restore() writes back. The test sets the
             // right one again after the run, before the snapshot has to log in.
             ws.setPassword(type, QStringLiteral("not-the-password"));
             return true;
         },
         {}, 1, QStringLiteral("Access denied")},
        {"a database folder that takes no new files",
         [](e2e::Workspace& ws, dst type) {
             if (isServer(type)) return false;
             // While the flag is set, no file can be created in or removed from the folder, so
             // undo has to clear it before a later reset can write its database there.
             return setImmutable(ws.dataRoot() + QStringLiteral("SQLite_3"), true);
         },
         {}, 1, QStringLiteral("not writable"),
         [](e2e::Workspace& ws) { setImmutable(ws.dataRoot() + QStringLiteral("SQLite_3"), false); }},
    };
    return cases;
}

// Sets up a workspace with small sample data for one server type. The test suites below share it
// under different names, which lets each have its own list of servers.
class PreflightFaults : public ::testing::TestWithParam<dst> {
protected:
    void SetUp() override {
        const vxtest::ServerInfo server = vxtest::serverInfo(e2e::kindOf(GetParam()));
        // Skips before the workspace is made, which is why TearDown tests m_ws first.
        if (!server.missing.isEmpty()) GTEST_SKIP() << server.missing.toStdString();
        m_server = server;
        m_ws = std::make_unique<e2e::Workspace>();
        ASSERT_TRUE(m_ws->isValid());
        // useSharedServer returns the reason why the server cannot be used; an empty string means
        // that it can.
        ASSERT_EQ(m_ws->useSharedServer(GetParam()), QString());
        ASSERT_NO_FATAL_FAILURE(m_ws->generateSampleData(0.001));
        ASSERT_NO_FATAL_FAILURE(m_ws->writeConfig());
    }
    void TearDown() override {
        if (!m_ws) return;
        m_ws->dropServerDatabases(GetParam());
        m_ws.reset();
    }

    // Always resets Recipe into the server type under test, so all runs of a test meet the same
    // database. The extra arguments come last, and the program gets 120 seconds.
    e2e::ProgramRun reset(const QStringList& extra = {}) const {
        QStringList arguments{QStringLiteral("/Console"), QStringLiteral("/AutoRun"),
                              QStringLiteral("/dst=") + ServerTypeShortName(GetParam()), QStringLiteral("/sdct=Recipe")};
        return e2e::runProgram(QStringLiteral(VX_E2E_RESET_TOOL), arguments + extra, 120000);
    }

    // What a user would lose: the database file's bytes, or every table's rows on a server.
    QString snapshot() const {
        // Comparing bytes is stricter than comparing rows: a file that was written anew with the
        // same rows could already differ.
        if (!isServer(GetParam()))
            return QString::fromLatin1(fileHash(m_ws->dataRoot() + QStringLiteral("SQLite_3/Recipe.db3")));
        // Call this only when the INI and master files are back in place: the definitions are
        // loaded again and the comparison also works out the masters' figures.
        m_ws->loadDefinitions();
        QStringList parts;
        // One line per table with its name, row count and sum, taken from the database side only.
        // The master's figures stay out, since the question is whether the database changed.
        for (const e2e::TableComparison& t : e2e::compareWithMasters(GetParam(), P::sdctRecipe))
            parts << QStringLiteral("%1 %2 %3").arg(t.table).arg(t.database.rows).arg(t.database.sum);
        return parts.join(QLatin1Char('\n'));
    }

    // Master files and INI files as they were, whatever a case did to them.
    struct Saved {
        // From full path to content. QFile::fileName() returns the path the file was opened with,
        // so restore() can write to the key directly.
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
        // Writes every saved file, changed or not, and so also brings back one that was removed.
        // Files that a case added are not deleted.
        for (auto it = saved.files.cbegin(); it != saved.files.cend(); ++it) writeBytes(it.key(), it.value());
    }

    vxtest::ServerInfo m_server;
    std::unique_ptr<e2e::Workspace> m_ws;
};

// Makes one good database and then tries all faults against it in turn. Each case relies on the
// one before it having been put back in full, so the snapshot taken at the start holds for all of
// them.
TEST_P(PreflightFaults, AFailedCheckLeavesThePreviousDatabaseAsItWas) {
    const e2e::ProgramRun good = reset();
    ASSERT_EQ(good.exitCode, 0) << good.describe().toStdString();
    const QString before = snapshot();
    // On a server an empty snapshot would mean that no table was compared, and every later
    // comparison would pass without showing anything.
    ASSERT_FALSE(before.isEmpty());
    const Saved saved = save();

    for (const FaultCase& c : faultCases()) {
        SCOPED_TRACE(c.name);
        // This skips undo and restore as well, so an apply that returns false must have left the
        // workspace unchanged.
        if (!c.apply(*m_ws, GetParam())) continue;
        const e2e::ProgramRun run = reset(c.extraArguments);
        if (c.undo) c.undo(*m_ws);
        // Everything is put back before the first check: the snapshot needs working definitions,
        // masters and login, and the next case must start from a good state even if this one
        // fails.
        restore(saved);
        m_ws->setPassword(GetParam(), m_server.password);

        EXPECT_EQ(run.exitCode, c.exitCode) << run.describe().toStdString();
        // A run that ends with 2, as for the filter that does not fit, tells its reason on the
        // error output. One that ends with 1 tells it in the last line of its normal output.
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

// Covers both results of a dry run, a passed check with its plan and a failed one with its error
// line, and compares the database with the same snapshot after each.
TEST_P(PreflightFaults, DryRunShowsThePlanAndChangesNothing) {
    const e2e::ProgramRun good = reset();
    ASSERT_EQ(good.exitCode, 0) << good.describe().toStdString();
    const QString before = snapshot();

    const e2e::ProgramRun dry = reset({QStringLiteral("/DryRun")});
    EXPECT_EQ(dry.exitCode, 0) << dry.describe().toStdString();
    EXPECT_EQ(dry.lastLine(), QStringLiteral("Check=Passed")) << dry.describe().toStdString();
    // Comparing whole lists also requires that the plan names the server type exactly once.
    EXPECT_EQ(e2e::statusValues(dry, QStringLiteral("Plan ServerType")), QStringList{ServerTypeName(GetParam())});
    m_ws->loadDefinitions();
    dac::MasterFileSource ingredient(e2e::masterFileOf(TDatabaseContentType::dctIngredient));
    // The expected number is counted from the master file, so it follows the scale of the sample
    // data: a file of 12 rows must give "12 rows".
    const qint64 rows = e2e::contentOf(ingredient).rows;
    EXPECT_EQ(e2e::statusValues(dry, QStringLiteral("Plan Table Ingredient")),
              QStringList{QStringLiteral("%1 rows").arg(rows)})
        << dry.describe().toStdString();
    EXPECT_EQ(snapshot(), before);

    const Saved saved = save();
    // With a master missing, the dry run must fail as a real reset does, with exit code 1 and the
    // same message.
    ASSERT_TRUE(QFile::remove(recipeFile(*m_ws, "recipe-category-lingvo.fdmem")));
    const e2e::ProgramRun bad = reset({QStringLiteral("/DryRun")});
    restore(saved);
    EXPECT_EQ(bad.exitCode, 1) << bad.describe().toStdString();
    EXPECT_TRUE(bad.lastLine().startsWith("error=master file not found: ")) << bad.describe().toStdString();
    EXPECT_EQ(snapshot(), before);
}

// A server keeps the object that stands in the table's way; a file database is deleted first.
using TableCreationFault = PreflightFaults;

// Here the fault shows only when the table is created, after the run has begun to change the
// database, so the test looks at the error line and the summary and not at a snapshot.
TEST_P(TableCreationFault, ATableThatCannotBeCreatedFailsItsTable) {
    const e2e::ProgramRun good = reset();
    ASSERT_EQ(good.exitCode, 0) << good.describe().toStdString();
    m_ws->loadDefinitions();
    {
        // The block ends the connection before the reset starts, so that this session does not
        // stay open on the database the program is about to change.
        dac::Connection connection;
        e2e::openTableConnection(connection, GetParam(), TDatabaseContentType::dctIngredient);
        connection.execSQL(QStringLiteral("DROP TABLE Ingredient"));
        // PostgreSQL keeps tables and views of a schema under one set of names, so no table
        // Ingredient can be created while this view exists.
        connection.execSQL(QStringLiteral("CREATE VIEW Ingredient AS SELECT 1 AS I_IngredientNo"));
    }
    const e2e::ProgramRun run = reset();
    EXPECT_EQ(run.exitCode, 1) << run.describe().toStdString();
    EXPECT_TRUE(run.lastLine().startsWith(QStringLiteral("error=We failed to create Ingredient")))
        << run.describe().toStdString();
    for (const QJsonValue& t : m_ws->lastSummary().value(QStringLiteral("tables")).toArray()) {
        const QJsonObject table = t.toObject();
        if (table.value(QStringLiteral("table")).toString() != QLatin1String("Ingredient")) continue;
        // The summary must agree with the error: no rows counted as written for this table, and a
        // state other than complete.
        EXPECT_EQ(table.value(QStringLiteral("rowsWritten")).toInteger(), 0);
        EXPECT_NE(table.value(QStringLiteral("state")).toString(), QStringLiteral("complete"));
    }
}

// Rewrites the master file `name` with `change` applied to its rows (0-based index, row).
bool rewriteMaster(const QString& path, const std::function<void(int, dac::Row&)>& change) {
    QList<dac::Row> rows;
    dac::FieldDefs defs;
    {
        // All rows are read into memory and the source goes out of scope before the writer opens
        // the same path. Writing while reading would destroy rows not read yet.
        dac::MasterFileSource source(path);
        source.open();
        defs = source.fieldDefs();
        dac::Row row;
        dac::ReadError error;
        while (source.read(row, error) == dac::RowSource::ReadStatus::Row) rows << row;
    }
    // Rows are changed in file order, counted from 0, whereas the program's messages count from 1:
    // index 2 here is "row 3" there.
    for (int i = 0; i < rows.size(); ++i) change(i, rows[i]);
    dac::MasterFileWriter writer(path, defs);
    for (const dac::Row& row : rows) writer.writeRow(row);
    writer.finish();
    // Lets a fault case hand this result straight on as its own.
    return true;
}

// Sets field `field` of row `index` (0-based) of a Recipe master file.
bool setMasterValue(e2e::Workspace& ws, const char* file, int index, const char* field,
                    const QVariant& value) {
    const QString path = recipeFile(ws, file);
    int column = -1;
    {
        // The column is looked up by name, so the cases do not depend on the order of the fields.
        // The block closes the file before rewriteMaster opens it again.
        dac::MasterFileSource source(path);
        source.open();
        column = source.fieldDefs().indexOf(QLatin1String(field));
    }
    // A field the file does not have leaves the file untouched and reports that the fault could
    // not be made.
    if (column < 0) return false;
    return rewriteMaster(path, [&](int i, dac::Row& row) {
        if (i == index) row[column] = value;
    });
}

// A date-time the server of `type` cannot store; invalid where every date fits (SQLite).
QDateTime dateOutOfRange(dst type) {
    // Each date lies just outside the range. MySQL's begins with the year 1000, so the last day of
    // 999 is too early. Firebird's ends with 9999 and PostgreSQL's with 294276, so the first day
    // of the following year is too late.
    switch (e2e::kindOf(type)) {
        case dac::RdbmsKind::MySQL:
            return QDateTime(QDate(999, 12, 31), QTime(12, 0), Qt::UTC);
        case dac::RdbmsKind::Firebird:
            return QDateTime(QDate(10000, 1, 1), QTime(12, 0), Qt::UTC);
        case dac::RdbmsKind::PostgreSQL:
            return QDateTime(QDate(294277, 1, 1), QTime(12, 0), Qt::UTC);
        default:
            return QDateTime();
    }
}

// One bad master row. The error line must name the table and row, the column and the rule that was
// broken, and each of these is checked separately.
struct RowFaultCase {
    const char* name;
    std::function<bool(e2e::Workspace&, dst)> apply;
    QString where;  // "table T, row N": part of the error line
    QString column;
    QString rule;
    // Marks a fault that SQLite accepts. It is left out of the loop of refusals there and tried in
    // a loop of its own that expects exit code 0.
    bool sqliteTakesIt = false;
};

const std::vector<RowFaultCase>& rowFaultCases() {
    static const std::vector<RowFaultCase> cases{
        {"a key repeated",
         [](e2e::Workspace& ws, dst) {
             QVariant first;
             return rewriteMaster(recipeFile(ws, "recipe-recipebase.fdmem"), [&](int i, dac::Row& row) {
                 // The callback sees the rows in order, so the first key is stored by the time the
                 // third row is reached. The message names both: row 3 repeats the value of row 1.
                 if (i == 0) first = row[0];
                 if (i == 2) row[0] = first;
             });
         },
         QStringLiteral("table RecipeBase, row 3"), QStringLiteral("RecipeBaseNo"),
         QStringLiteral("the primary key value is already in row 1")},
        {"a text one character over its size",
         [](e2e::Workspace& ws, dst) {
             // The character takes two bytes in UTF-8, so the value has 46 characters but 92
             // bytes. The expected message says 46, which shows that the size is counted in
             // characters.
             return setMasterValue(ws, "recipe-category-lingvo.fdmem", 1, "C_Text",
                                   QString(46, QChar(0x17E)));
         },
         QStringLiteral("table Category, row 2"), QStringLiteral("C_Text"),
         QStringLiteral("VARCHAR(45) holds at most 45 characters; the value has 46"), true},
        {"a null in a required field",
         [](e2e::Workspace& ws, dst) {
             // A null that still carries the type int, put into the row with index 4, which the
             // message calls row 5.
             return setMasterValue(ws, "recipe-ingredient-lingvo.fdmem", 4, "I_LineNo",
                                   QVariant(QMetaType::fromType<int>()));
         },
         QStringLiteral("table Ingredient, row 5"), QStringLiteral("I_LineNo"), QStringLiteral("NOT NULL")},
        {"a date the server cannot store",
         [](e2e::Workspace& ws, dst type) {
             // SQLite gets an invalid date from dateOutOfRange, and the case is skipped there.
             if (!dateOutOfRange(type).isValid()) return false;
             return setMasterValue(ws, "recipe-recipebase.fdmem", 6, "RB_DatePublished",
                                   dateOutOfRange(type));
         },
         QStringLiteral("table RecipeBase, row 7"), QStringLiteral("RB_DatePublished"),
         QStringLiteral("holds dates from")},
    };
    return cases;
}

using RowFaults = PreflightFaults;

// Uses the same steps as the test of faults above, but the files themselves can be read: only the
// content of a single row is wrong for the chosen server.
TEST_P(RowFaults, ARowTheServerWouldRefuseLeavesThePreviousDatabaseAsItWas) {
    const e2e::ProgramRun good = reset();
    ASSERT_EQ(good.exitCode, 0) << good.describe().toStdString();
    const QString before = snapshot();
    ASSERT_FALSE(before.isEmpty());
    const Saved saved = save();

    for (const RowFaultCase& c : rowFaultCases()) {
        SCOPED_TRACE(c.name);
        if (c.sqliteTakesIt && GetParam() == dst::dstSQLite_3) continue;
        if (!c.apply(*m_ws, GetParam())) continue;
        const e2e::ProgramRun run = reset();
        // Comes before the checks, because the snapshot on a server reads the masters as well and
        // the next case needs them unchanged.
        restore(saved);

        EXPECT_EQ(run.exitCode, 1) << run.describe().toStdString();
        const QString line = run.lastLine();
        // The line starts with the kind of server and goes on with the place, for example "would
        // refuse a row: table Category, row 2". Column and rule may follow anywhere after that.
        EXPECT_TRUE(line.startsWith(QStringLiteral("error=") + dac::rdbmsKindName(e2e::kindOf(GetParam())) +
                                    QStringLiteral(" would refuse a row: ") + c.where))
            << run.describe().toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("column %1, value ").arg(c.column))) << line.toStdString();
        EXPECT_TRUE(line.contains(c.rule)) << line.toStdString();
        EXPECT_EQ(snapshot(), before) << "the previous database changed";
    }

    // Only the rows the filter lets through are checked: a bad date in a recipe the filter leaves out is
    // no fault.
    if (dateOutOfRange(GetParam()).isValid()) {
        // The same change that made the reset fail in the loop above; this time the filter leaves
        // the row out and the run must succeed.
        ASSERT_TRUE(setMasterValue(*m_ws, "recipe-recipebase.fdmem", 6, "RB_DatePublished",
                                   dateOutOfRange(GetParam())));
        const e2e::ProgramRun run = reset({QStringLiteral("/Filter=RecipeBaseNo<=5")});
        restore(saved);
        EXPECT_EQ(run.exitCode, 0) << run.describe().toStdString();
    }

    // SQLite keeps a text of any length: the same master data resets there.
    if (GetParam() == dst::dstSQLite_3) {
        for (const RowFaultCase& c : rowFaultCases()) {
            if (!c.sqliteTakesIt) continue;
            SCOPED_TRACE(c.name);
            // A failure here and not a skip, since a case marked as accepted by SQLite must also
            // be one that can be made there.
            ASSERT_TRUE(c.apply(*m_ws, GetParam()));
            const e2e::ProgramRun run = reset();
            restore(saved);
            EXPECT_EQ(run.exitCode, 0) << run.describe().toStdString();
        }
    }
}

// Publishers refresh their sample data: a first record without its check text is told, not refused.
TEST(MasterCheckText, AFirstRecordWithoutItsCheckTextIsAWarningAndTheResetGoesOn) {
    e2e::Workspace ws;
    ASSERT_TRUE(ws.isValid());
    ASSERT_NO_FATAL_FAILURE(ws.generateSampleData(0.01));
    ASSERT_NO_FATAL_FAILURE(ws.writeConfig());
    ws.loadDefinitions();
    const QString city = e2e::masterFileOf(TDatabaseContentType::dctCityW);
    int column = -1;
    {
        dac::MasterFileSource source(city);
        source.open();
        column = source.fieldDefs().indexOf(QStringLiteral("CityName"));
    }
    ASSERT_GE(column, 0);
    ASSERT_TRUE(rewriteMaster(city, [&](int i, dac::Row& row) {
        // Only the text of the first row changes and the number of rows stays the same, so the
        // check text is the one thing that can differ.
        if (i == 0) row[column] = QStringLiteral("Kabol");
    }));

    const e2e::ProgramRun run = ws.reset(dst::dstSQLite_3, P::sdctWorld);
    EXPECT_EQ(run.exitCode, 0) << run.describe().toStdString();
    EXPECT_EQ(run.lastLine(), QStringLiteral("Import=Finished"));
    const QStringList warnings = e2e::statusValues(run, QStringLiteral("Warning"));
    // Stops the test if there is no warning, because first() must not be called on an empty list.
    // More than one warning is a failure too.
    ASSERT_EQ(warnings.size(), 1) << run.describe().toStdString();
    EXPECT_TRUE(warnings.first().startsWith(QStringLiteral("Verification 1 failed: ")));
    EXPECT_TRUE(warnings.first().contains(QStringLiteral("\"Kabul\", found \"Kabol\"")))
        << warnings.first().toStdString();
    // The summary must hold the very text that was printed, and nothing else.
    EXPECT_EQ(ws.lastSummary().value(QStringLiteral("warnings")).toArray(), QJsonArray{warnings.first()});

    // The window form's unattended run goes on the same way and lists the same warning.
    ws.setEnv("QT_QPA_PLATFORM", QStringLiteral("offscreen"));
    QDir logs(ws.path() + QStringLiteral("/state/Zentrolab/Verlox/logs"));
    // The console run left a summary here. With it removed, the summary read below can only come
    // from the window run.
    for (const QString& name : logs.entryList({QStringLiteral("*.summary.json")}, QDir::Files))
        ASSERT_TRUE(logs.remove(name));
    // Without /Console the program uses its window form; /AutoRun makes it start and finish
    // without a user.
    const e2e::ProgramRun window = ws.run(
        {QStringLiteral("/AutoRun"), QStringLiteral("/dst=SQLite_3"), QStringLiteral("/sdct=World")}, 120000);
    EXPECT_EQ(window.exitCode, 0) << window.describe().toStdString();
    // The result is read from the summary, not from printed lines as in the console run.
    EXPECT_EQ(ws.lastSummary().value(QStringLiteral("outcome")).toString(),
              QStringLiteral("Import=Finished"));
    EXPECT_EQ(ws.lastSummary().value(QStringLiteral("warnings")).toArray(), QJsonArray{warnings.first()});
    ws.loadDefinitions();
    // The masters still hold the changed name, so equality shows that the row with the warning was
    // imported as it stands and not left out.
    for (const e2e::TableComparison& t : e2e::compareWithMasters(dst::dstSQLite_3, P::sdctWorld))
        EXPECT_EQ(t.database, t.master) << t.table.toStdString();
}

// Firebird is in this list because it has a date range of its own to check. SQLite takes part with
// the repeated key and the null, and with the long text as an accepted case.
INSTANTIATE_TEST_SUITE_P(Servers, RowFaults,
                         ::testing::Values(dst::dstSQLite_3, dst::dstPG_16, dst::dstMySQL_8, dst::dstFB_4_0),
                         [](const auto& info) { return ServerTypeShortName(info.param).toStdString(); });

INSTANTIATE_TEST_SUITE_P(Servers, PreflightFaults,
                         ::testing::Values(dst::dstSQLite_3, dst::dstPG_16, dst::dstMySQL_8),
                         [](const auto& info) { return ServerTypeShortName(info.param).toStdString(); });

// Runs on PostgreSQL only: the test needs a server that keeps the view between two resets.
INSTANTIATE_TEST_SUITE_P(Servers, TableCreationFault, ::testing::Values(dst::dstPG_16),
                         [](const auto& info) { return ServerTypeShortName(info.param).toStdString(); });

}  // namespace
