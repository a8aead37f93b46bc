// The reset window end to end under a real X server (a private Xvfb): the user picks a server type and a
// project in the radio groups, moves to the Reset Data page and clicks the reset button; the run must end
// with "Import=Finished", every table must then hold exactly the master rows, the Recipe project's secondary
// indices must be in the server's catalogue, and a second click must give the same tables. One more case
// runs the built program unattended (/AutoRun) on the same display and expects it to close by itself.
//
// Each case works on its own sample-data root (tiny generated master files), INI files, XDG folders and (on
// the shared PostgreSQL and MariaDB test servers) its own uniquely named databases, so it can run beside
// other tests of the same servers.
#include "SampleGenerator.h"
#include "catalog/SampleDataConfig.h"
#include "catalog/SampleFieldDefs.h"
#include "catalog/SampleTypes.h"
#include "common/ServerDatabases.h"
#include "dac/Dac.h"
#include "dac/MasterFile.h"
#include "dac/TestServers.h"
#include "import/ImportSampleProject.h"
#include "provisioning/InitConfig.h"
#include "shell/ResetPipeline.h"
#include "shell/fmMainChoices.h"
#include "support/CSLog.h"
#include "support/Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using dst = TDatabaseServerType;
using dct = TDatabaseContentType;
using sdct = TvxSampleDatabaseContentType;

// ---------------------------------------------------------------------------------------------------
// The private X server

// Why the cases cannot use a real display; empty when Xvfb runs.
QString g_noDisplay;

class XvfbServer {
public:
    // Starts Xvfb on a display it picks itself; the display name, or empty with `why` set.
    QString start(QString& why) {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) {
            why = QStringLiteral("Xvfb is not installed (scripts/install-deps.sh installs it)");
            return QString();
        }
        int ready[2];
        if (pipe(ready) != 0) {
            why = QStringLiteral("pipe: ") + QString::fromLocal8Bit(std::strerror(errno));
            return QString();
        }
        const std::string program = xvfb.toStdString();
        m_pid = fork();
        if (m_pid == 0) {
            // The server must not outlive a test that crashes.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(ready[0]);
            dup2(ready[1], 3);
            const int devNull = open("/dev/null", O_WRONLY);
            if (devNull >= 0) {
                dup2(devNull, 1);
                dup2(devNull, 2);
            }
            execl(program.c_str(), "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0",
                  "1280x1024x24", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        if (m_pid < 0) {
            close(ready[0]);
            why = QStringLiteral("fork: ") + QString::fromLocal8Bit(std::strerror(errno));
            return QString();
        }
        // Xvfb writes the display number once it accepts connections.
        QByteArray number;
        QDeadlineTimer deadline(30000);
        while (!number.endsWith('\n') && !deadline.hasExpired()) {
            pollfd p{ready[0], POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(deadline.remainingTime())) <= 0) break;
            char c = 0;
            if (read(ready[0], &c, 1) != 1) break;
            number.append(c);
        }
        close(ready[0]);
        if (!number.endsWith('\n')) {
            stop();
            why = QStringLiteral("Xvfb did not report a display");
            return QString();
        }
        return QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    }

    void stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

// ---------------------------------------------------------------------------------------------------
// Helpers

dac::RdbmsKind kindOf(dst type) { return vxtest::kindOfServerType(type); }

// Runs the event loop until `done` holds; false when the hang guard ran out first.
template <typename Predicate>
bool waitUntil(Predicate done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QTest::qWait(20);
    }
    return true;
}

QStringList statusLines(const TfmVxcResetDataMain& w) {
    return w.Memo1->toPlainText().split(QLatin1Char('\n'));
}

int outcomeLines(const TfmVxcResetDataMain& w) {
    int n = 0;
    for (const QString& line : statusLines(w))
        if (line == QLatin1String("Import=Finished") || line.startsWith(QLatin1String("error="))) ++n;
    return n;
}

// Answers every question Yes and keeps every message for the failure output.
struct AnswerYes {
    AnswerYes() {
        m_saved = SetMsgHandler([this](const QString& msg, TMsgDlgType type, TMsgDlgButtons, int) {
            if (type == TMsgDlgType::mtConfirmation) {
                questions << msg;
                return int(mrYes);
            }
            others << msg;
            return int(mrOk);
        });
    }
    ~AnswerYes() { SetMsgHandler(m_saved); }
    QStringList questions;
    QStringList others;

private:
    TMsgHandler m_saved;
};

struct Checked {
    qint64 rows = 0;
    QString sum;
    bool operator==(const Checked&) const = default;
};

void PrintTo(const Checked& c, std::ostream* os) { *os << c.rows << " rows, sum " << c.sum.toStdString(); }

Checked sumOfMaster(const QString& file, dac::FieldDefs& defs) {
    dac::MasterFileSource src(file);
    src.open();
    defs = src.fieldDefs();
    dac::ContentChecksum sum(defs);
    dac::Row row;
    dac::ReadError err;
    while (src.read(row, err) == dac::RowSource::ReadStatus::Row) sum.add(row);
    return {sum.rows(), sum.text()};
}

Checked sumOfTable(dac::Connection& c, const QString& table, const dac::FieldDefs& defs) {
    QStringList names;
    for (const dac::FieldDef& f : defs) names.append(f.name);
    dac::ContentChecksum sum(defs);
    QSqlQuery q(c.database());
    if (!q.exec(QStringLiteral("SELECT %1 FROM %2").arg(names.join(QStringLiteral(", ")), table))) {
        ADD_FAILURE() << table.toStdString() << ": " << q.lastError().text().toStdString();
        return {};
    }
    while (q.next()) {
        dac::Row r;
        for (int i = 0; i < defs.count(); ++i) r.append(q.value(i));
        sum.add(r);
    }
    return {sum.rows(), sum.text()};
}

// The master file of a table kind below the current sample-data root.
QString masterOf(dct kind) {
    static const QMap<dct, QString> recipe = {{dct::dctCategory, "recipe-category-lingvo.fdmem"},
                                              {dct::dctRecipeBase, "recipe-recipebase.fdmem"},
                                              {dct::dctRecipeText, "recipe-recipetext-lingvo.fdmem"},
                                              {dct::dctIngredient, "recipe-ingredient-lingvo.fdmem"}};
    if (recipe.contains(kind)) return SampleDataRoot + QStringLiteral("FDMem/Recipe/") + recipe[kind];
    return TableType_to_FDMem_Filespec(kind);
}

// The index names the server's catalogue lists for `table`, upper case (servers fold unquoted names
// differently).
QSet<QString> catalogueIndexNames(dac::Connection& c, dac::RdbmsKind kind, const QString& table) {
    QString sql;
    switch (kind) {
        case dac::RdbmsKind::SQLite:
            sql = QStringLiteral(
                "SELECT name FROM sqlite_master WHERE type = 'index' AND lower(tbl_name) = "
                "lower('%1')");
            break;
        case dac::RdbmsKind::PostgreSQL:
            sql = QStringLiteral(
                "SELECT indexname FROM pg_indexes WHERE schemaname = current_schema() AND "
                "lower(tablename) = lower('%1')");
            break;
        case dac::RdbmsKind::MySQL:
            sql = QStringLiteral(
                "SELECT DISTINCT index_name FROM information_schema.statistics WHERE "
                "table_schema = DATABASE() AND lower(table_name) = lower('%1')");
            break;
        case dac::RdbmsKind::Firebird:
            sql = QStringLiteral(
                "SELECT TRIM(RDB$INDEX_NAME) FROM RDB$INDICES WHERE RDB$RELATION_NAME = "
                "UPPER('%1')");
            break;
        default:
            ADD_FAILURE() << "no catalogue query for this kind";
            return {};
    }
    QSet<QString> names;
    QSqlQuery q(c.database());
    if (!q.exec(sql.arg(table))) {
        ADD_FAILURE() << table.toStdString() << ": " << q.lastError().text().toStdString();
        return names;
    }
    while (q.next()) names.insert(q.value(0).toString().trimmed().toUpper());
    return names;
}

// A fresh set of XDG folders below `base`, so that neither INI files nor logs touch the user's.
void useOwnXdgFolders(const QString& base) {
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const QString folder = base + QLatin1Char('/') + QString::fromLatin1(name).toLower();
        QDir().mkpath(folder);
        qputenv(name, folder.toUtf8());
    }
}

// ---------------------------------------------------------------------------------------------------
// One reset set-up: sample data, INI files pointing at the test servers, unique server database names.

class ResetEnvironment {
public:
    // Generates tiny sample data once per process; every case shares it read-only.
    static const QString& sampleData() {
        static QTemporaryDir* data = [] {
            auto* dir = new QTemporaryDir;
            gensample::Options o;
            o.root = dir->path();
            o.scale = 0.001;
            gensample::generate(o, [](const QString&) {});
            return dir;
        }();
        static const QString root = data->path() + QLatin1Char('/');
        return root;
    }

    // Points the process (and `env`, for a child process) at this case's folders and servers. The file
    // databases go below a root of their own, as the erase step expects them below the sample-data root.
    void setUp(dst type, const vxtest::ServerInfo& s) {
        m_type = type;
        ASSERT_TRUE(m_tmp.isValid());
        useOwnXdgFolders(m_tmp.path());
        m_root = m_tmp.filePath(QStringLiteral("root")) + QLatin1Char('/');
        ASSERT_TRUE(QDir().mkpath(m_root));
        // The master files are read where the sample-data root says; link the generated folders in.
        for (const char* folder : {"FDMem", "CSV"})
            ASSERT_TRUE(QFile::link(sampleData() + QString::fromLatin1(folder),
                                    m_root + QString::fromLatin1(folder)));
        m_savedRoot = SampleDataRoot;
        SampleDataRoot = m_root;
        dac::DefinitionManager::instance().reset();
        writeConfig(s);
    }

    void tearDown() {
        dropSuffixedDatabases();
        for (const QByteArray& name : m_vars) qunsetenv(name.constData());
        dac::DefinitionManager::instance().reset();
        SampleDataRoot = m_savedRoot;
    }

    const QString& root() const { return m_root; }
    QString path(const QString& name) const { return m_tmp.filePath(name); }

    // Opens a connection on a table kind's definition.
    void connect(dac::Connection& c, dct kind) const {
        Load_FDConnectionDefs();
        c.setConnectionDefName(Shared_INI_SectionName(m_type, kind, IsMultiTableType(kind)));
        c.setRdbmsKind(kindOf(m_type));
        c.open();
    }

private:
    void writeConfig(const vxtest::ServerInfo& s) {
        const QProcessEnvironment env =
            vxtest::withServerAddress(QProcessEnvironment::systemEnvironment(), m_type, s);
        const InitConfigReport report = WriteInitialConfig(SharedVxcSampleConfigFolder(), m_root, env);
        ASSERT_TRUE(report.error.isEmpty()) << report.error.toStdString();
        if (vxtest::isSharedServer(m_type)) {
            m_suffix = vxtest::randomDatabaseSuffix('w');
            const QString error = vxtest::suffixServerDatabases(SharedFDConnectionDefsIni(), m_suffix);
            ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        }
        if (!s.password.isEmpty()) {
            for (const QByteArray& name : vxtest::passwordVariables(m_type)) {
                qputenv(name.constData(), s.password.toUtf8());
                m_vars.append(name);
            }
        }
    }

    void dropSuffixedDatabases() {
        if (m_suffix.isEmpty()) return;
        Load_FDConnectionDefs();
        const QString error = vxtest::dropDatabasesWithSuffix(m_type, m_suffix);
        if (!error.isEmpty()) ADD_FAILURE() << "cleaning up: " << error.toStdString();
    }

    dst m_type = dst::dstUnsupported;
    QTemporaryDir m_tmp;
    QString m_root;
    QString m_savedRoot;
    QString m_suffix;
    QList<QByteArray> m_vars;
};

// ---------------------------------------------------------------------------------------------------
// The window driven by clicks

struct Selection {
    dst server;
    sdct project;
};

void PrintTo(const Selection& s, std::ostream* os) {
    *os << ServerTypeShortName(s.server).toStdString() << ", "
        << SampleContentCaption(s.project).toStdString();
}

class ResetWindow : public ::testing::TestWithParam<Selection> {
protected:
    void SetUp() override {
        if (!g_noDisplay.isEmpty()) GTEST_SKIP() << g_noDisplay.toStdString();
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        const vxtest::ServerInfo s = vxtest::serverInfo(kindOf(GetParam().server));
        if (!s.missing.isEmpty()) GTEST_SKIP() << s.missing.toStdString();
        m_env.setUp(GetParam().server, s);
        TVxcExampleMainForm::setCurrentYearOverride(2023);
        TfmVxcResetDataMain::resetCommandLineOnce();
    }
    void TearDown() override {
        if (m_window) {
            m_window->close();
            m_window.reset();
        }
        TVxcExampleMainForm::setCurrentYearOverride(0);
        if (!IsSkipped()) m_env.tearDown();
    }

    // Clicks the radio button whose text is `text`; false when the group has no such item.
    static bool clickItem(TRadioGroup* group, const QString& text) {
        const int index = group->Items().indexOf(text);
        if (index < 0) return false;
        QAbstractButton* button = group->button(index);
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(8, button->height() / 2));
        return group->ItemIndex() == index;
    }

    // Clicks the reset button and waits for this run's outcome line; returns that line.
    QString clickResetAndWait() {
        const int before = outcomeLines(*m_window);
        QTest::mouseClick(m_window->ButtonResetData, Qt::LeftButton);
        // Generous: a hang must fail the case, a slow shared machine must not.
        const bool ended = waitUntil(
            [&] { return outcomeLines(*m_window) > before && m_window->ButtonResetData->isEnabled(); },
            300000);
        EXPECT_TRUE(ended) << "no outcome line:\n" << m_window->Memo1->toPlainText().toStdString();
        return statusLines(*m_window).last();
    }

    // Every table of the project against its master file: row count and content checksum.
    void expectTablesHoldTheMasterRows() {
        for (const dct kind : SampleTableLists(GetParam().project)) {
            SCOPED_TRACE(TableContentTypeName(kind).toStdString());
            dac::FieldDefs defs;
            const Checked expected = sumOfMaster(masterOf(kind), defs);
            ASSERT_GT(expected.rows, 0);
            dac::Connection conn;
            m_env.connect(conn, kind);
            EXPECT_EQ(sumOfTable(conn, SharedTableName(kind, false), defs), expected);
        }
    }

    void expectRecipeIndicesInTheCatalogue() {
        dac::Connection conn;
        m_env.connect(conn, dct::dctRecipeBase);
        for (const TSecondaryIndex& idx : RecipeSecondaryIndices()) {
            SCOPED_TRACE(idx.index.toStdString());
            const QSet<QString> names = catalogueIndexNames(conn, kindOf(GetParam().server), idx.table);
            EXPECT_TRUE(names.contains(idx.index.toUpper()))
                << idx.table.toStdString() << " has " << QStringList(names.values()).join(' ').toStdString();
        }
    }

    // The bar ends on the last table's full row count; the per-table summary stands above the outcome.
    void expectProgressAndSummary() {
        const QList<TTableMoveSummary>& tables = m_window->Pipeline()->tables();
        ASSERT_FALSE(tables.isEmpty());
        const QProgressBar* bar = m_window->ProgressBarTable;
        EXPECT_TRUE(bar->isVisible());
        EXPECT_EQ(bar->maximum(), tables.last().rowsRead);
        EXPECT_EQ(bar->value(), bar->maximum());
        EXPECT_TRUE(bar->text().startsWith(QStringLiteral("%1: %2 of %2 rows, ")
                                               .arg(tables.last().table)
                                               .arg(tables.last().rowsRead)))
            << bar->text().toStdString();
        const QStringList summary = FormatTableSummary(tables);
        const QStringList lines = statusLines(*m_window);
        ASSERT_GT(lines.size(), summary.size());
        EXPECT_EQ(lines.mid(lines.size() - 1 - summary.size(), summary.size()), summary);
        for (const TTableMoveSummary& t : tables) {
            EXPECT_EQ(TableStateText(t), QStringLiteral("complete")) << t.table.toStdString();
            EXPECT_GT(t.rowsRead, 0) << t.table.toStdString();
        }
    }

    ResetEnvironment m_env;
    std::unique_ptr<TfmVxcResetDataMain> m_window;
};

TEST_P(ResetWindow, ClickedResetLoadsExactlyTheMasterRowsTwice) {
    const Selection sel = GetParam();
    AnswerYes answers;
    m_window = std::make_unique<TfmVxcResetDataMain>();
    m_window->setCommandLine({QStringLiteral("VxcResetSampleData")});
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));

    QTest::mouseClick(m_window->btnConfirmFolder, Qt::LeftButton);
    ASSERT_EQ(m_window->PageControl1->currentWidget(), m_window->TabSheet1);
    ASSERT_TRUE(clickItem(m_window->RadioGroupEngine(), ServerTypeShortName(sel.server)));
    ASSERT_TRUE(clickItem(m_window->RadioGroupContent(), SampleContentCaption(sel.project)));
    QTest::mouseClick(m_window->ButtonSelectNext, Qt::LeftButton);
    ASSERT_EQ(m_window->PageControl1->currentWidget(), m_window->tsResetData);
    EXPECT_EQ(m_window->Label1->text(),
              QStringLiteral("DBMS: %1, Content: %2")
                  .arg(ServerTypeShortName(sel.server), SampleContentCaption(sel.project)));

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const QString outcome = clickResetAndWait();
        ASSERT_EQ(outcome, QStringLiteral("Import=Finished"))
            << m_window->Memo1->toPlainText().toStdString()
            << "\nmessages: " << answers.others.join('\n').toStdString();
        EXPECT_EQ(answers.questions.size(), run) << "a user's click asks once per run";
        EXPECT_EQ(answers.questions.last(), ResetQuestion(sel.server, SampleDataRoot));
        EXPECT_TRUE(m_window->GroupBoxMemo->isVisible());
        // The second click starts from what the first left: a file database is deleted before the import.
        const dac::RdbmsKind kind = kindOf(sel.server);
        if (run == 2 && (kind == dac::RdbmsKind::SQLite || kind == dac::RdbmsKind::Firebird)) {
            const QString db = SharedDatabaseName(sel.server, SharedMainTableType_inDB(sel.project));
            EXPECT_TRUE(statusLines(*m_window).contains(QStringLiteral("Erase_Prior=Deleted ") + db))
                << m_window->Memo1->toPlainText().toStdString();
        }
        expectTablesHoldTheMasterRows();
        if (sel.project == sdct::sdctRecipe) expectRecipeIndicesInTheCatalogue();
        expectProgressAndSummary();
    }
}

std::string selectionName(const ::testing::TestParamInfo<Selection>& info) {
    return (ServerTypeShortName(info.param.server) + QLatin1Char('_') +
            SampleContentTypeName(info.param.project))
        .toStdString();
}

// Every project the window offers, on one type of each server kind the test machine runs.
std::vector<Selection> allSelections() {
    std::vector<Selection> all;
    for (const dst server : {dst::dstSQLite_3, dst::dstPG_16, dst::dstMySQL_8, dst::dstFB_4_0})
        for (const sdct project : {sdct::sdctDBDemos, sdct::sdctRailAccident, sdct::sdctWorld,
                                   sdct::sdctRecipe, sdct::sdctNScienceF})
            all.push_back({server, project});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Servers, ResetWindow, ::testing::ValuesIn(allSelections()), selectionName);

// ---------------------------------------------------------------------------------------------------
// The built program, unattended

QString readAllBelow(const QString& folder, const QStringList& patterns) {
    QString text;
    QDirIterator it(folder, patterns, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly)) text += QString::fromUtf8(f.readAll());
    }
    return text;
}

TEST(ResetProgram, AutoRunUnderTheDisplayResetsAndClosesByItself) {
    if (!g_noDisplay.isEmpty()) GTEST_SKIP() << g_noDisplay.toStdString();
    const QString program = QStringLiteral(VX_RESET_PROGRAM);
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
    ResetEnvironment env;
    env.setUp(dst::dstSQLite_3, vxtest::serverInfo(dac::RdbmsKind::SQLite));

    QProcess run;
    QProcessEnvironment childEnv = QProcessEnvironment::systemEnvironment();
    childEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    childEnv.insert(QStringLiteral("VXC_SAMPLE_DATA_ROOT"), env.root());
    run.setProcessEnvironment(childEnv);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(program,
              {QStringLiteral("/AutoRun"), QStringLiteral("/dst=SQLite_3"), QStringLiteral("/sdct=Recipe")});
    ASSERT_TRUE(run.waitForStarted(30000)) << run.errorString().toStdString();
    // Generous hang guard: a window that does not close on its own fails here.
    const bool ended = run.waitForFinished(300000);
    if (!ended) {
        run.kill();
        run.waitForFinished(10000);
    }
    const std::string output = run.readAll().toStdString();
    ASSERT_TRUE(ended) << "the window did not close by itself\n" << output;
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(run.exitCode(), 0) << output;

    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    const QString log = readAllBelow(state, {QStringLiteral("*.log"), QStringLiteral("*.csl")});
    // The window form ran the reset (not the console form, which a missing display would choose).
    EXPECT_TRUE(log.contains(QStringLiteral("-> RunWindowForm"))) << log.right(4000).toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("-> TfmVxcResetDataMain(fmVxcResetDataMain).FormActivate")));
    const QRegularExpression::PatternOption lines = QRegularExpression::MultilineOption;
    EXPECT_TRUE(log.contains(QRegularExpression(QStringLiteral("\\] info\\s+Import = Finished$"), lines)))
        << "log:\n"
        << log.right(4000).toStdString();
    EXPECT_FALSE(log.contains(QRegularExpression(QStringLiteral("\\] (error|critical) "), lines)))
        << log.right(4000).toStdString();
    // A summary beside the log, when the program writes one, must agree.
    const QString summary = readAllBelow(state, {QStringLiteral("*.summary.json")});
    if (!summary.isEmpty()) {
        EXPECT_TRUE(summary.contains(QStringLiteral("Finished"))) << summary.toStdString();
    }

    for (const dct kind : SampleTableLists(sdct::sdctRecipe)) {
        SCOPED_TRACE(TableContentTypeName(kind).toStdString());
        dac::FieldDefs defs;
        const Checked expected = sumOfMaster(masterOf(kind), defs);
        dac::Connection conn;
        env.connect(conn, kind);
        EXPECT_EQ(sumOfTable(conn, SharedTableName(kind, false), defs), expected);
    }
    env.tearDown();
}

}  // namespace

int main(int argc, char** argv) {
    // Listing the cases (CTest's discovery) needs no display.
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) listing = true;
    XvfbServer xvfb;
    if (listing) {
        g_noDisplay = QStringLiteral("listing only");
    } else {
        const QString display = xvfb.start(g_noDisplay);
        if (!display.isEmpty()) qputenv("DISPLAY", display.toLocal8Bit());
    }
    // CTest runs window tests offscreen; these need the real X server.
    qputenv("QT_QPA_PLATFORM", g_noDisplay.isEmpty() ? "xcb" : "offscreen");
    // Log and INI folders of this process: never the user's.
    QTemporaryDir xdg;
    useOwnXdgFolders(xdg.path());
    int code = 0;
    {
        QApplication app(argc, argv);
        vximport::TImportModules modules;  // the program makes them at start-up
        CSLogMask.store(0);
        ::testing::InitGoogleTest(&argc, argv);
        code = RUN_ALL_TESTS();
    }
    xvfb.stop();
    return code;
}
