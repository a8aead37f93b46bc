/*
 * Rebuilds one sample database on a chosen server type. Run keeps the state of a run and does its
 * clean-up, while runSteps goes through the stages: prerequisites, lock, optional download,
 * question, pre-flight, erase, import, secondary indices. The stages report failure as a text,
 * with an empty one meaning success, and the first failure ends the chain. The pre-flight leaves
 * the loaded master data behind with m_prepared set, and the import uses that up. Erasing comes
 * after all the checks, so a failed check leaves the old database as it was.
 */
#include "shell/ResetPipeline.h"

#include "catalog/SampleDataConfig.h"
#include "catalog/SampleFieldDefs.h"
#include "dac/Connection.h"
#include "dac/DacError.h"
#include "dac/Filter.h"
#include "download/dmDownloadMasterFile.h"
#include "import/ImportSampleProject.h"
#include "import/dmFDMemIO.h"
#include "provisioning/BatchMoveSample.h"
#include "provisioning/ClusterCheck.h"
#include "provisioning/InitializeDatabase.h"
#include "shell/ResetLock.h"
#include "support/CSLog.h"
#include "support/Dialogs.h"
#include "support/Interrupt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

#include <exception>

namespace {

using dst = TDatabaseServerType;
using sdct = TvxSampleDatabaseContentType;

const QString kCrLf = QStringLiteral("\r\n");

// The short name of the server type is appended to root as it is, so root has to bring its own
// trailing separator for the shown folder to read as a path.
QString folderQuestion(const QString& what, const QString& root, TDatabaseServerType serverType) {
    return QStringLiteral("Import into ") + what + QStringLiteral(" using this folder:\r\n") + root +
           ServerTypeShortName(serverType) + kCrLf + QStringLiteral("?");
}

// Rethrowing is how the stored exception gets its type back, so that what() can be read. The
// pointer must not be null: std::rethrow_exception has no defined behaviour for that. The text may
// come back empty, which the caller has to handle because an empty text means success elsewhere.
QString exceptionMessage(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return QString::fromUtf8(ex.what());
    } catch (...) {
        return QStringLiteral("Unknown exception");
    }
}

}  // namespace

// Picks the question by RDBMS kind first and by the exact server type where the wording names a
// version. A type that matches nothing gets an empty text, which runSteps would still pass on to
// m_ask.
QString ResetQuestion(TDatabaseServerType serverType, const QString& root) {
    switch (ServerType_to_RDBMSKind(serverType)) {
        case RdbmsKind::Oracle:
            // The version is cut out of the type's name by position: two characters from index 7,
            // counted from 0. A name that starts with "Oracle 19" would give "19", so changing the
            // form of these names changes this question.
            return QStringLiteral("Is your Oracle v") + ServerTypeName(serverType).mid(7, 2) +
                   QStringLiteral(".x") + QStringLiteral(" server running?");
        case RdbmsKind::MSSQL:
            return QStringLiteral("Is Microsoft SQL server running?");
        case RdbmsKind::MSAccess:
            return folderQuestion(QStringLiteral("MS Access"), root, serverType);
        case RdbmsKind::MySQL: {
            // Any type of the MySQL kind other than 5.5 and 5.7 is asked about as version 8. A
            // newly added type of this kind needs its own branch here to be named properly.
            const QString version = serverType == dst::dstMySQL_5_5   ? QStringLiteral("5.5")
                                    : serverType == dst::dstMySQL_5_7 ? QStringLiteral("5.7")
                                                                      : QStringLiteral("8");
            return QStringLiteral("Is MySQL v") + version + QStringLiteral(" server running?");
        }
        case RdbmsKind::InterBase:
            return QStringLiteral("Is Interbase server ") +
                   (serverType == dst::dstIB_2017 ? QStringLiteral("2017") : QStringLiteral("2020")) +
                   QStringLiteral(" running?");
        case RdbmsKind::Firebird: {
            const QString version = serverType == dst::dstFB_2_5   ? QStringLiteral("2.5.x")
                                    : serverType == dst::dstFB_3_0 ? QStringLiteral("3.0.x")
                                                                   : QStringLiteral("4.0.x");
            return QStringLiteral("Is FirebirdSQL v") + version + QStringLiteral(" server running?") + kCrLf +
                   kCrLf + QStringLiteral("With the demos, use Firebird v") + version + QStringLiteral(".");
        }
        case RdbmsKind::SQLite:
            return folderQuestion(QStringLiteral("SQLite3"), root, serverType);
        case RdbmsKind::PostgreSQL:
            return QStringLiteral("Is your PostgreSQL server running?");
        default:
            break;
    }
    // NexusDB has no case in the switch above, so it is recognised by its server type once the
    // switch has fallen through.
    if (serverType == dst::dstNX_4) return folderQuestion(QStringLiteral("NexusDB"), root, serverType);
    return QString();
}

// The one list that both the drop and the add step walk, in this order, so an index added here is
// covered by both. The columns carry their own parentheses because AddSecondaryIndexSql appends
// them unchanged. The list is built at the first call and callers share it by reference.
const QList<TSecondaryIndex>& RecipeSecondaryIndices() {
    static const QList<TSecondaryIndex> indices{
        {QStringLiteral("Category"), QStringLiteral("IDX_CATEGORYIDXNO"), QStringLiteral("(CATEGORYIDXNO)")},
        {QStringLiteral("Category"), QStringLiteral("IDX_CATEGORYIDXNO_Lingvo"),
         QStringLiteral("(CATEGORYIDXNO, C_LINGVO)")},
        {QStringLiteral("RecipeBase"), QStringLiteral("IDX_CATEGORY"), QStringLiteral("(RB_CATEGORYIDXNO)")},
        {QStringLiteral("RecipeText"), QStringLiteral("IDX_RTBASE"), QStringLiteral("(RT_RECIPEBASENO)")},
        {QStringLiteral("RecipeText"), QStringLiteral("IDX_RTBASE_LINGVO"),
         QStringLiteral("(RT_RECIPEBASENO, RT_LINGVO)")},
        {QStringLiteral("RecipeText"), QStringLiteral("IDX_RT_LINGVO"), QStringLiteral("(RT_LINGVO)")},
        {QStringLiteral("Ingredient"), QStringLiteral("IDX_I_BASE"), QStringLiteral("(I_RECIPEBASENO)")},
        {QStringLiteral("Ingredient"), QStringLiteral("IDX_BASE_LINGVO"),
         QStringLiteral("(I_RECIPEBASENO, I_LINGVO)")},
    };
    return indices;
}

// Names go into the statement unquoted and unescaped, so they must be plain identifiers such as
// those in RecipeSecondaryIndices. Whether a missing index is tolerated depends on the branch: the
// MySQL and default forms fail on one, the others pass over it.
QString DropSecondaryIndexSql(RdbmsKind rdbmsKind, const QString& table, const QString& index) {
    switch (rdbmsKind) {
        case RdbmsKind::SQLite:
        case RdbmsKind::PostgreSQL:
            // Index names belong to the schema here, not to the table.
            return QStringLiteral("DROP INDEX IF EXISTS %1").arg(index);
        case RdbmsKind::MySQL:
            // MySQL has no IF EXISTS here (MariaDB has): the pipeline looks the index up first
            // (MySqlIndexExistsSql), and this plain form is what both servers accept.
            return QStringLiteral("DROP INDEX %1 ON %2").arg(index, table);
        case RdbmsKind::MSSQL:
            return QStringLiteral("DROP INDEX IF EXISTS %1 ON %2").arg(index, table);
        case RdbmsKind::Oracle:
            // Oracle has no IF EXISTS: ignore "index does not exist" (ORA-01418) and "table or view does not
            // exist" (ORA-00942) only.
            return QStringLiteral(
                       "BEGIN EXECUTE IMMEDIATE 'DROP INDEX %1'; EXCEPTION WHEN OTHERS THEN "
                       "IF SQLCODE NOT IN (-1418, -942) THEN RAISE; END IF; END;")
                .arg(index);
        // The block gets the name in two spellings. For IDX_CATEGORYIDXNO_Lingvo the look-up
        // compares with IDX_CATEGORYIDXNO_LINGVO, while the DROP keeps the mixed case, which the
        // server folds to upper case itself because it is unquoted.
        case RdbmsKind::Firebird:
        case RdbmsKind::InterBase:
            // Unquoted names are stored upper case in the system table.
            return QStringLiteral(
                       "EXECUTE BLOCK AS BEGIN IF (EXISTS(SELECT 1 FROM RDB$INDICES WHERE RDB$INDEX_NAME = "
                       "'%1')) "
                       "THEN EXECUTE STATEMENT 'DROP INDEX %2'; END")
                .arg(index.toUpper(), index);
        default:
            // This form has no guard against a missing index. Erase_Prior sends Oracle, SQL Server
            // and MySQL to the drop step, and each of them has its own case above.
            return QStringLiteral("DROP INDEX %1 ON %2").arg(index, table);
    }
}

// Takes two bound values, the table first and then the index. The statistics view has one row per
// indexed column, so IDX_RTBASE_LINGVO with its two columns counts 2, not 1: test the result for
// more than zero. DATABASE() limits the search to the connection's current database.
QString MySqlIndexExistsSql() {
    return QStringLiteral(
        "SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND "
        "table_name = ? AND index_name = ?");
}

// For the index IDX_CATEGORY this gives "CREATE INDEX IDX_CATEGORY ON
// RecipeBase(RB_CATEGORYIDXNO)". There is no test for an existing index, so one left over from an
// earlier reset makes the statement fail; the erase step or the recreated table has to have
// removed it before.
QString AddSecondaryIndexSql(const QString& table, const QString& index, const QString& columns) {
    return QStringLiteral("CREATE INDEX ") + index + QStringLiteral(" ") + QStringLiteral("ON ") + table +
           columns;
}

// Lists the database together with the side files SQLite keeps next to it. They have to go with
// it: a journal or write-ahead log left behind could be taken for that of the new database of the
// same name. The list names files whether they exist or not, and deleteIfExists skips the missing
// ones.
QStringList SqliteEraseFiles(const QString& databaseFile) {
    QStringList files{databaseFile, databaseFile + QStringLiteral("-journal"),
                      databaseFile + QStringLiteral("-wal"), databaseFile + QStringLiteral("-shm")};
    // The odd journal name is looked for in the file name only, never in a folder name.
    const QFileInfo info(databaseFile);
    QString name = info.fileName();
    const int at = name.indexOf(QLatin1String(".db"));
    // Replaces the first ".db" of the file name, three characters, and keeps what follows. For
    // "/data.db/recipe.db" the folder is untouched and the extra entry is
    // "/data.db/recipe.db-journla"; "a.db3" gives "a.db-journla3". A name without ".db" adds no
    // entry.
    if (at >= 0) {
        name.replace(at, 3, QStringLiteral(".db-journla"));
        // Cutting the file name off the given text keeps the folder exactly as it was written,
        // trailing separator included, so the changed name can simply be appended.
        const QString folder = databaseFile.left(databaseFile.size() - info.fileName().size());
        files << folder + name;
    }
    return files;
}

QString CheckRecipeFilter(const QString& filter) { return CheckRecipeFilterTargets(filter); }

// Returns the first reason against the reset, or an empty text. It runs before the lock is taken
// and touches no server. It can change the disk in one case: with a download requested outside a
// dry run, a missing sample-data folder is created here.
QString CheckResetPrerequisites(const TResetSelection& selection, const TResetOptions& options) {
    if (SampleDataRoot.isEmpty() || !QDir::isAbsolutePath(SampleDataRoot)) {
        return QStringLiteral("The sample-data folder is not an absolute path: \"%1\"").arg(SampleDataRoot);
    }
    // A download needs only a place to put the master files; anything else needs them there already.
    const bool madeForDownload = options.downloadFirst && !options.dryRun && QDir().mkpath(SampleDataRoot);
    // The folder creation above has already been tried when this line runs, so the message appears
    // when the folder is missing and was either not to be created or could not be. In a dry run
    // the creation is cut off by the && before mkpath is called.
    if (!QFileInfo(SampleDataRoot).isDir() && !madeForDownload) {
        return QStringLiteral(
                   "The sample-data folder does not exist: %1 (generate sample master files there with "
                   "\"gensample %1\", or fetch the published ones with /DownloadFirst)")
            .arg(SampleDataRoot);
    }
    if (selection.serverType == dst::dstUnsupported || !ServerTypeAvailable(selection.serverType)) {
        return QStringLiteral("The database server type is not offered: %1")
            .arg(ServerTypeName(selection.serverType));
    }
    if (selection.project == sdct::sdctUnknown) return QStringLiteral("No sample project is selected");
    // A filter is looked at for the Recipe project alone. An invalid one given with another
    // project does not stop the reset; IgnoredFilterWarning reports it as unused instead.
    if (selection.project != sdct::sdctRecipe) return QString();
    const QString filterError = CheckRecipeFilter(options.filter);
    if (!filterError.isEmpty()) return QStringLiteral("Invalid Filter: ") + filterError;
    return QString();
}

// A filter of blanks counts as none, so it brings no warning. The result is a warning text for the
// progress display and does not end the run.
QString IgnoredFilterWarning(const TResetSelection& selection, const TResetOptions& options) {
    if (selection.project == sdct::sdctRecipe || options.filter.trimmed().isEmpty()) return QString();
    return QStringLiteral("The filter applies to the Recipe project only; %1 is imported whole")
        .arg(SampleContentTypeName(selection.project));
}

// Builds the name and value of the closing progress line. An error wins over dryRun, so a failed
// dry run reads as an error and not as a passed check. The name "error" is the exact text
// LogProgressInfo looks for.
std::pair<QString, QString> ResetOutcome(const QString& errorText, bool dryRun) {
    if (!errorText.isEmpty()) return {QStringLiteral("error"), errorText};
    if (dryRun) return {QStringLiteral("Check"), QStringLiteral("Passed")};
    return {QStringLiteral("Import"), QStringLiteral("Finished")};
}

// "Import" and "Finished" become "Import=Finished"; with an empty second value the first stands
// alone, without the equals sign.
QString ProgressInfoLine(const QString& Value1, const QString& Value2) {
    return Value2.isEmpty() ? Value1 : Value1 + QStringLiteral("=") + Value2;
}

// Splits at runs of line breaks, trims each piece and joins the non-empty ones with one blank:
// "a\r\n\r\n  b " becomes "a b". A text of nothing but breaks and blanks comes back empty, so a
// caller that reads empty as success must check for that, as Run does.
QString OneLineErrorText(const QString& text) {
    static const QRegularExpression lineBreak(QStringLiteral("[\\r\\n]+"));
    QStringList parts;
    for (const QString& line : text.split(lineBreak)) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) parts << trimmed;
    }
    return parts.join(QLatin1Char(' '));
}

// The comparison is case-sensitive: "error" goes to the error log with its value alone, while
// "Error" would be logged as an ordinary name and value.
void LogProgressInfo(const QString& Value1, const QString& Value2) {
    if (Value1 == QLatin1String("error")) {
        CSSendError(Value2);
    } else {
        CSSend(Value1, Value2);
    }
}

// ---------------------------------------------------------------------------------------------------

TResetPipeline::TResetPipeline(QObject* parent)
    : QObject(parent),
      m_ask([](const QString& q) { return MsgYesNo(q); }),
      m_ownConnection(new dac::Connection(this)),
      m_connection(m_ownConnection) {
    setObjectName(QStringLiteral("ResetPipeline"));
    m_ownConnection->setObjectName(QStringLiteral("FDConnection1"));
}

// Passing null goes back to the pipeline's own connection and drops the transaction as well, since
// that belongs to the connection it came with. A connection passed in has to stay alive while it
// is set here, and Run closes it at the end just like the own one.
void TResetPipeline::setConnection(dac::Connection* connection, dac::Transaction* transaction) {
    m_connection = connection ? connection : m_ownConnection;
    m_transaction = connection ? transaction : nullptr;
}

TResetPipeline::~TResetPipeline() = default;

// Warnings are collected even when no progress callback is set, so the list is complete after the
// run. Run empties it at its start.
void TResetPipeline::DisplayProgressInfo(const QString& Value1, const QString& Value2) const {
    if (Value1 == QLatin1String("Warning")) m_warnings << Value2;
    if (m_progress) m_progress(Value1, Value2);
}

// The single way in and out of a reset: it sets up the run's state, turns exceptions into texts
// and does the clean-up on the same path for success, failure and interruption. That is why
// runSteps may return from anywhere without releasing anything itself.
QString TResetPipeline::Run(const TResetSelection& selection, const TResetOptions& options) {
    CSMethodScope scope(this, QStringLiteral("Run"));
    // Refused before any member is touched, so a second call that arrives during a run, for
    // example from a callback, does not disturb the table states, warnings or filter of the
    // running one.
    if (m_running) return QStringLiteral("A reset is already running");
    m_running = true;
    m_tables = NotStartedTables(selection.project);
    m_warnings.clear();
    m_filter = options.filter;
    m_prepared = false;
    m_lastRunRaised = false;
    // Created before the steps so that it is in place for whatever databases they create. It is
    // asked to finish its work further down, once the connection is closed.
    dac::UnsyncedFirebirdCreates unsyncedCreates;
    QString ErrorText;
    try {
        ErrorText = runSteps(selection, options);
    } catch (...) {
        const std::exception_ptr e = std::current_exception();
        // Lets a caller tell a failure that was thrown from one that a step returned as a text;
        // both end up in the same return value.
        m_lastRunRaised = true;
        CSLogException(this, QStringLiteral("Run"), e);
        ErrorText = exceptionMessage(e);
        // An exception with an empty message would otherwise look like a success from here on.
        if (ErrorText.isEmpty()) ErrorText = QStringLiteral("Unknown exception");
    }
    if (InterruptRequested() && !ErrorText.isEmpty()) {
        // Whatever the stop request broke off ends as "interrupted", not as the failure it caused; a run
        // that got to its end despite a late request is finished.
        CSSendError(ErrorText);
        ErrorText = kInterruptedText;
        // Only tables marked as failed are renamed to interrupted. Tables that were finished or
        // not started keep their state, so the summary still shows how far the run came.
        for (TTableMoveSummary& table : m_tables)
            if (table.state == TTableMoveState::Failed) table.state = TTableMoveState::Interrupted;
    }
    if (!ErrorText.isEmpty()) {
        const QString oneLine = OneLineErrorText(ErrorText);
        if (oneLine != ErrorText) CSSendError(ErrorText);  // the log keeps the text as it came
        // The flattened text can be empty although the original was not, for example "\r\n". The
        // stand-by sentence keeps such a failure from being returned as an empty text, which means
        // success.
        ErrorText = oneLine.isEmpty() ? QStringLiteral("The reset failed without a message") : oneLine;
    }
    // Closing comes before the sync and before the lock is given up. The next reset of this target
    // may start by deleting the database file, and it must not find it still open here.
    m_connection->close();
    // Whatever the outcome, a database this run created is left as durable as one that synced every commit.
    if (const QString restored = OneLineErrorText(unsyncedCreates.syncCreatedDatabases()); !restored.isEmpty()) {
        CSSendError(restored);
        // An earlier error stays the result, because it is what ended the run; the sync problem is
        // then found in the log only. After an otherwise good run it becomes the result.
        if (ErrorText.isEmpty()) ErrorText = restored;
    }
    // The lock goes after the last work on the database and before the outcome is shown, so
    // another process that reacts to the outcome line can take it at once. m_running is still set
    // at that point: a progress callback that calls Run on this object is turned away.
    m_lock.reset();
    if (!m_writesOutcome) {
        // The caller writes the outcome line.
    } else {
        const auto [name, value] = ResetOutcome(ErrorText, options.dryRun);
        DisplayProgressInfo(name, value);
    }
    m_running = false;
    return ErrorText;
}

// Returns the first failure, or an empty text. Everything before the pre-flight can return
// directly; from there on the steps are chained. A lock taken here stays in m_lock after the
// return, and Run releases it.
QString TResetPipeline::runSteps(const TResetSelection& selection, const TResetOptions& options) {
    const dst serverType = selection.serverType;
    const sdct project = selection.project;
    CSSend(QStringLiteral("ServerType"), ServerTypeName(serverType));
    CSSend(QStringLiteral("project"), SampleContentTypeName(project));

    QString ErrorText = CheckResetPrerequisites(selection, options);
    if (!ErrorText.isEmpty()) return ErrorText;
    if (const QString ignored = IgnoredFilterWarning(selection, options); !ignored.isEmpty())
        DisplayProgressInfo(QStringLiteral("Warning"), ignored);
    if (options.dryRun) {
        // A dry run changes nothing anywhere: no lock is taken (a lock file or row would be a write), and
        // the master files stay as they are.
        if (options.downloadFirst)
            DisplayProgressInfo(QStringLiteral("DryRun"), QStringLiteral("Download First is not run in a dry run"));
        return Preflight(selection, options);
    }

    // Held to the end of the run (Run releases it), so that no other reset of the target runs meanwhile.
    bool refused = false;
    ErrorText = AcquireResetLock(serverType, project, m_lock, &refused);
    if (!ErrorText.isEmpty()) {
        // A refusal is final and is returned without touching the target, as another reset is
        // working on it. With any other lock failure the checks run just to find a better
        // explanation. Even if they all pass, the lock's own error is returned: the reset does not
        // go on without a lock.
        if (refused) return ErrorText;
        // The server or folder that keeps the lock cannot be reached: the checks say why in their own words.
        const QString checked = Preflight(selection, options);
        return checked.isEmpty() ? ErrorText : checked;
    }

    // The download has to come before the pre-flight, which loads the master files into memory.
    // The other way round, the import would move the rows of the old files.
    if (options.downloadFirst) {
        ErrorText = Download(selection);
        if (!ErrorText.isEmpty()) return ErrorText;
    }

    // With skipQuestion set, m_ask is not called at all. The question comes after the lock and the
    // download, so files already fetched stay when the answer is no, but the database has not been
    // touched.
    if (!options.skipQuestion && !m_ask(ResetQuestion(serverType, SampleDataRoot))) {
        if (InterruptRequested()) return kInterruptedText;  // the question gave way to the stop request
        CSSendNote(QStringLiteral("The user declined the reset"));
        return QString();
    }

    // A stop request is honoured between the steps too (the moves look for it between rows). Whatever can
    // fail without changing anything fails in the pre-flight, while the previous database is still whole.
    const auto step = [&ErrorText](const std::function<QString()>& run) {
        // Once ErrorText is filled, the remaining calls do nothing: if the erase fails, neither
        // the import nor the index step runs. The stop request is looked at before a step and not
        // after it, so one that arrives while the last step finishes does not turn a complete
        // reset into an interrupted one.
        if (ErrorText.isEmpty()) ErrorText = InterruptRequested() ? kInterruptedText : run();
    };
    step([&] { return Preflight(selection, options); });
    step([&] { return Erase_Prior(serverType, project); });
    step([&] { return Import_Project(serverType, project); });
    step([&] { return Add_Secondary_Indices(serverType, project); });
    return ErrorText;
}

// Used in three places: as the whole work of a dry run, as the explanation when the lock cannot be
// asked for, and as the last stage before erasing. A success leaves the master data loaded and
// m_prepared set.
QString TResetPipeline::Preflight(const TResetSelection& selection, const TResetOptions& options) {
    CSMethodScope scope(this, QStringLiteral("Preflight"));
    // Cleared first, so that a check that fails part-way cannot leave the mark of an earlier
    // success and make the import skip its own loading.
    m_prepared = false;
    const dst serverType = selection.serverType;
    const sdct project = selection.project;
    DisplayProgressInfo(QStringLiteral("Check"), QStringLiteral("connection and master files"));
    QStringList checkedSections;
    for (const TDatabaseContentType kind : SampleTableLists(project)) {
        const QString section = Shared_INI_SectionName(serverType, kind, IsMultiTableType(kind));
        // Several table kinds of a project can share one connection section. Checking each section
        // once avoids connecting again to the same database and repeating its warnings.
        if (checkedSections.contains(section)) continue;
        checkedSections << section;
        const QString error = CheckDatabaseReachable(serverType, kind, IsMultiTableType(kind));
        if (!error.isEmpty()) return error;
        // The size is 1 only while the first section is handled, so the local-load warning is
        // shown once at most, however many sections the project has.
        if (checkedSections.size() == 1) {
            const QString warning = MySqlLocalLoadWarning(serverType, kind, IsMultiTableType(kind));
            if (!warning.isEmpty()) DisplayProgressInfo(QStringLiteral("Warning"), warning);
        }
        // A dry run too: this puts back only the settings a killed reset left, never data.
        const QString restored = RestoreStoppedResetSettings(serverType, kind, IsMultiTableType(kind));
        if (!restored.isEmpty()) DisplayProgressInfo(QStringLiteral("Warning"), restored);
    }
    // Loads and checks the master data. It has to come before the Galera check, which is handed a
    // function that reads the row counts of this prepared data. That check is skipped when the
    // loading failed.
    QString error = vximport::PrepareSampleProject(importRequest(serverType, project));
    if (error.isEmpty())
        error =
            CheckGaleraModes(serverType, project, [project] { return vximport::PreparedRowCounts(project); },
                             kBatchMoveCommitCount, {MySqlResetLockDatabase()});
    if (!error.isEmpty()) return error;
    // Set after the last check has passed, since Import_Project takes it as leave to move the
    // loaded rows without loading them again.
    m_prepared = true;
    if (options.dryRun) showPlan(selection);
    return QString();
}

// Shows what a reset would write, from the connection definition and the prepared row counts, so
// it belongs after a successful preparation. The definition also yields the user and password;
// they are left out of the display.
void TResetPipeline::showPlan(const TResetSelection& selection) const {
    const dst serverType = selection.serverType;
    DisplayProgressInfo(QStringLiteral("Plan ServerType"), ServerTypeName(serverType));
    const TDatabaseContentType main = SharedMainTableType_inDB(selection.project);
    QString server, database, user, password, charset;
    INI_Connection_Defs_Info(serverType, QStringLiteral("K"), main, IsMultiTableType(main), server, database, user,
                             password, charset);
    const RdbmsKind kind = ServerType_to_RDBMSKind(serverType);
    // Firebird and InterBase count as file databases when the definition names no server. The plan
    // then shows the bare path, otherwise the form "database on server".
    const bool fileDatabase = kind == RdbmsKind::SQLite || kind == RdbmsKind::MSAccess ||
                              ((kind == RdbmsKind::Firebird || kind == RdbmsKind::InterBase) && server.isEmpty());
    DisplayProgressInfo(QStringLiteral("Plan Database"),
                        fileDatabase ? database
                                     : QStringLiteral("%1 on %2").arg(
                                           database, DefinitionServerAddressText(
                                                         kind, Shared_INI_SectionName(serverType, main,
                                                                                      IsMultiTableType(main)))));
    // A negative count means the number of rows is not known before the import, so a sentence
    // takes the place of a number. Zero is a real count and is shown as "0 rows".
    for (const auto& [table, rows] : vximport::PreparedRowCounts(selection.project)) {
        DisplayProgressInfo(QStringLiteral("Plan Table ") + table,
                            rows < 0 ? QStringLiteral("rows counted during the import")
                                     : QStringLiteral("%1 rows").arg(rows));
    }
}

// Fetches the master files through the module in m_download; without one the result is an error
// text, which ends the reset before anything is erased.
QString TResetPipeline::Download(const TResetSelection& selection) {
    CSMethodScope scope(this, QStringLiteral("Download"));
    if (!m_download) return QStringLiteral("The download module is not available");
    m_download->setDownloadFirst(true);
    // The callback holds a pointer to this pipeline and stays set after the return, so the module
    // must not report progress once the pipeline is gone.
    m_download->setOnProgressInfo([this](const QString& a, const QString& b) { DisplayProgressInfo(a, b); });
    switch (selection.project) {
        case sdct::sdctDBDemos:
        case sdct::sdctWorld:
            return m_download->Download_Master_FDMem(selection.project);
        case sdct::sdctRecipe:
            return m_download->ActionDownloadRecipeExecute(nullptr);
        case sdct::sdctRailAccident:
        case sdct::sdctNScienceF:
            CSSendWarning(QStringLiteral("Project ") + SampleContentTypeName(selection.project) +
                          QStringLiteral(": still downloading from CSV not FireDAC binary. TO-DO!"));
            // The import reads the memory-table master file; a CSV file would leave it as it was.
            return m_download->Download_Master_FDMem(selection.project);
        // Foodb ends up here, although Import_Project accepts it as well: its master data is
        // fetched as CSV.
        default:
            CSSendWarning(QStringLiteral("Project ") + SampleContentTypeName(selection.project) +
                          QStringLiteral(": still downloading from CSV not FireDAC binary. TO-DO!"));
            return m_download->DownloadMasterCSV(selection.project);
    }
}

// A missing file counts as success, so the erase also works for a first reset. The log names the
// file before the attempt, while the progress line appears only after it is really gone.
QString TResetPipeline::deleteIfExists(const QString& file) const {
    QFile f(file);
    if (!f.exists()) return QString();
    CSSend(QStringLiteral("Deleting"), file);
    if (!f.remove()) return QStringLiteral("Could not delete %1: %2").arg(file, f.errorString());
    DisplayProgressInfo(QStringLiteral("Erase_Prior"), QStringLiteral("Deleted ") + file);
    return QString();
}

QString TResetPipeline::databaseFileToErase(TDatabaseServerType serverType,
                                           TvxSampleDatabaseContentType project) const {
    // The file the import writes is the one its connection definition names; a definition moved
    // elsewhere must not cost the file at the default place, which this reset does not own.
    const TDatabaseContentType main = SharedMainTableType_inDB(project);
    QString server, database, user, password, charset;
    Load_FDConnectionDefs();
    // All three conditions must hold: the definition is found, it names no server, and its path is
    // absolute. "/data/x.db" without a server is used as it stands; a bare "x.db", or a path that
    // belongs to a server, leads to the shared default name below.
    if (INI_Connection_Defs_Info(serverType, QStringLiteral("K"), main, IsMultiTableType(main), server, database,
                                 user, password, charset) &&
        server.isEmpty() && QDir::isAbsolutePath(database))
        return database;
    return SharedDatabaseName(serverType, main);
}

// Clears what would stand in the way of the import, which differs by kind: file engines lose their
// files, some servers only their secondary indices, and others nothing. Exceptions derived from
// std::exception become the returned text here; anything else goes up to Run.
QString TResetPipeline::Erase_Prior(TDatabaseServerType serverType, TvxSampleDatabaseContentType project) {
    CSMethodScope scope(this, QStringLiteral("Erase_Prior"));
    QString ErrorText;
    try {
        // A file must not be deleted under an open connection.
        m_connection->close();
        const RdbmsKind kind = ServerType_to_RDBMSKind(serverType);
        switch (kind) {
            case RdbmsKind::Oracle:
            case RdbmsKind::MSSQL:
            case RdbmsKind::MySQL:
                // The database and its tables stay. The indices have to go because the last step
                // creates them again under the same names without testing for old ones.
                ErrorText = Drop_Secondary_Indices(serverType, project);
                break;
            case RdbmsKind::PostgreSQL:
                // The tables are dropped when they are created again; the database itself stays.
                CSSendNote(QStringLiteral("Erase_Prior: nothing to erase for PostgreSQL"));
                break;
            case RdbmsKind::MSAccess:
                // The tool cannot create an Access database again, so the file stays; its tables are
                // recreated.
                CSSendNote(QStringLiteral("Erase_Prior: the MS Access database file is kept"));
                break;
            case RdbmsKind::SQLite: {
                const QString db = databaseFileToErase(serverType, project);
                // Stops at the first file that cannot be deleted. The database itself is first in
                // the list, so it may be gone already when a side file fails; the returned error
                // then keeps the import from starting beside the leftover.
                for (const QString& file : SqliteEraseFiles(db)) {
                    ErrorText = deleteIfExists(file);
                    if (!ErrorText.isEmpty()) break;
                }
                break;
            }
            case RdbmsKind::InterBase:
            case RdbmsKind::Firebird:
                ErrorText = deleteIfExists(databaseFileToErase(serverType, project));
                break;
            default:
                if (serverType == dst::dstNX_4) {
                    ErrorText =
                        deleteIfExists(SharedDatabaseName(serverType, SharedMainTableType_inDB(project)));
                } else {
                    // Refusing an unknown kind here keeps the import from running against a target
                    // that nothing has cleared.
                    ErrorText = QStringLiteral("Unexpected on-disk database engine");
                }
                break;
        }
    } catch (const std::exception& e) {
        CSLogException(this, QStringLiteral("Erase_Prior"), e);
        ErrorText = QString::fromUtf8(e.what());
    }
    CSSend(QStringLiteral("ErrorText"), ErrorText);
    return ErrorText;
}

QString TResetPipeline::openIndexConnection(TDatabaseServerType serverType,
                                            TvxSampleDatabaseContentType project) {
    // The same set-up the table moves make for the project's main table kind, database created if needed.
    QString errorText;
    const bool ok = Example_InitializeDatabase_FireDAC(serverType, SharedMainTableType_inDB(project),
                                                       m_connection, m_transaction, true, nullptr, nullptr,
                                                       false, false, IsMultiTableDB(project), &errorText);
    if (ok) return QString();
    // A failed set-up without a message gets one here, because the callers take an empty text for
    // an open connection.
    return errorText.isEmpty() ? QStringLiteral("The connection could not be set up") : errorText;
}

// Needs m_connection to be open. A failed query throws instead of returning false: "not there"
// would make the caller skip the index, and the trouble would show up later, when the index is
// created again.
bool TResetPipeline::mysqlIndexExists(const QString& table, const QString& index) const {
    QSqlQuery query(m_connection->database());
    query.prepare(MySqlIndexExistsSql());
    query.addBindValue(table);
    query.addBindValue(index);
    if (!query.exec()) throw dac::EDacError(query.lastError().text());
    return query.next() && query.value(0).toLongLong() > 0;
}

// Projects other than Recipe return at once without opening a connection. For Recipe, tables or
// indices that do not exist are skipped and the first real failure ends the loop; indices dropped
// before it stay dropped.
QString TResetPipeline::Drop_Secondary_Indices(TDatabaseServerType serverType,
                                               TvxSampleDatabaseContentType project) {
    CSMethodScope scope(this, QStringLiteral("Drop_Secondary_Indices"));
    if (project != sdct::sdctRecipe) return QString();
    QString ErrorText = openIndexConnection(serverType, project);
    if (!ErrorText.isEmpty()) {
        DisplayProgressInfo(QStringLiteral("Drop_Secondary_Indices"), ErrorText);
        return ErrorText;
    }
    const RdbmsKind kind = ServerType_to_RDBMSKind(serverType);
    for (const TSecondaryIndex& idx : RecipeSecondaryIndices()) {
        try {
            DisplayProgressInfo(QStringLiteral("Drop_Secondary_Indices"),
                                QStringLiteral("Table %1 Index %2").arg(idx.table, idx.index));
            // A first reset finds neither the table nor the index.
            if (!m_connection->tableExists(idx.table)) continue;
            // The other two kinds that Erase_Prior sends here, Oracle and SQL Server, get a
            // statement that tolerates a missing index, so the extra look-up is made for MySQL
            // alone.
            if (kind == RdbmsKind::MySQL && !mysqlIndexExists(idx.table, idx.index)) continue;
            m_connection->execSQL(DropSecondaryIndexSql(kind, idx.table, idx.index));
        } catch (const std::exception& e) {
            CSSendError(QStringLiteral("tblName=") + idx.table);
            CSSendError(QStringLiteral("idxName=") + idx.index);
            CSLogException(this, QStringLiteral("Drop_Secondary_Indices"), e);
            ErrorText = QString::fromUtf8(e.what());
            DisplayProgressInfo(QStringLiteral("Drop_Secondary_Indices"), ErrorText);
            break;
        }
    }
    return ErrorText;
}

// Built once for the pre-flight and again for the import, and both must describe the same work,
// since the import moves what the pre-flight prepared. The filter comes from m_filter, which Run
// sets, and not from the options given to Preflight.
TImportRequest TResetPipeline::importRequest(TDatabaseServerType serverType,
                                             TvxSampleDatabaseContentType project) const {
    TImportRequest request;
    request.serverType = serverType;
    request.project = project;
    // The request keeps a pointer to this object through the callback, so it must not be used
    // after the pipeline is destroyed.
    request.progress = [this](const QString& a, const QString& b) { DisplayProgressInfo(a, b); };
    request.rowProgress = m_rowProgress;
    switch (project) {
        case sdct::sdctDBDemos:
            request.firstCheck = QStringLiteral("Dive kayak");
            request.lastCheck = QStringLiteral("Air Compressor");
            break;
        case sdct::sdctWorld:
            request.firstCheck = QStringLiteral("Kabul");
            // The escape takes exactly four hex digits, so the "a" after it, itself a hex digit,
            // stays a letter and the text reads "Zaječar". Written this way it does not depend on
            // the encoding of the source file.
            request.lastCheck = QStringLiteral("Zaje\u010Dar");
            break;
        case sdct::sdctRecipe:
            request.filter = m_filter;
            break;
        case sdct::sdctNScienceF:
            request.firstCheck = QStringLiteral("Entropy");
            request.lastCheck = QStringLiteral("Leadership");
            break;
        // RailAccident and Foodb come here: they get no check texts and no filter, just the fields
        // set above the switch.
        default:
            break;
    }
    return request;
}

QString TResetPipeline::Import_Project(TDatabaseServerType serverType, TvxSampleDatabaseContentType project) {
    CSMethodScope scope(this, QStringLiteral("Import_Project"));
    CSSend(QStringLiteral("project"), SampleContentTypeName(project));
    // Lists the projects that can be imported. A new project has to be added here, or it is
    // refused before any data is loaded.
    switch (project) {
        case sdct::sdctDBDemos:
        case sdct::sdctRailAccident:
        case sdct::sdctWorld:
        case sdct::sdctFoodb:
        case sdct::sdctRecipe:
        case sdct::sdctNScienceF:
            break;
        default: {
            const QString ErrorText = QStringLiteral("Unsupported project type");
            CSSendError(ErrorText);
            return ErrorText;
        }
    }
    const TImportRequest request = importRequest(serverType, project);
    // The pre-flight has loaded and checked the master data already; a step called on its own does both.
    const bool prepared = m_prepared;
    // The mark is used up before the move starts, because the loaded data is good for one import:
    // it is released below. A second call, or one after an exception, therefore loads and checks
    // everything again.
    m_prepared = false;
    // Both calls get m_tables, which Run has filled with not-started entries, to keep the state of
    // each table; Run reads those states again when a stop request broke the import off.
    const QString ErrorText = prepared ? vximport::MoveSampleProject(request, m_tables)
                                       : vximport::ImportSampleProject(request, m_tables);
    // The master rows are in the database now (or the reset is over): their memory goes back before the
    // server sorts for the secondary indices, which an embedded engine does in this process.
    vximport::ReleaseSampleProject();
    return ErrorText;
}

// Runs after the import because the tables must exist, and it opens the connection through
// openIndexConnection as the drop step does. The rows are already in place, so a failure here
// leaves an imported database that lacks some of its indices.
QString TResetPipeline::Add_Secondary_Indices(TDatabaseServerType serverType,
                                              TvxSampleDatabaseContentType project) {
    CSMethodScope scope(this, QStringLiteral("Add_Secondary_Indices"));
    if (project != sdct::sdctRecipe) return QString();
    QString ErrorText = openIndexConnection(serverType, project);
    if (!ErrorText.isEmpty()) {
        DisplayProgressInfo(QStringLiteral("Add_Secondary_Indices"), ErrorText);
        return ErrorText;
    }
    for (const TSecondaryIndex& idx : RecipeSecondaryIndices()) {
        // Looked at before each index, so a stop request waits at most for the one being built.
        // Indices finished by then stay in the database.
        if (InterruptRequested()) return kInterruptedText;
        try {
            DisplayProgressInfo(QStringLiteral("Add_Secondary_Indices"),
                                QStringLiteral("Table %1 Index %2").arg(idx.table, idx.index));
            m_connection->execLongSQL(AddSecondaryIndexSql(idx.table, idx.index, idx.columns));
        } catch (const std::exception& e) {
            CSLogException(this, QStringLiteral("Add_Secondary_Indices"), e);
            ErrorText = QString::fromUtf8(e.what());
            DisplayProgressInfo(QStringLiteral("Add_Secondary_Indices"), ErrorText);
            // The first failure ends the loop, and its text becomes the result of the whole reset.
            // The progress line shown before the statement tells which table and index it was.
            break;
        }
    }
    return ErrorText;
}
