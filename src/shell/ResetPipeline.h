// The reset of one sample project on one server type: optional download of the master files, the
// confirmation question, erasing what a previous reset left, the import, and the Recipe project's
// secondary indices. The window and the console form both drive it.
//
// Each step returns an error text that is empty on success; the first non-empty one ends the run. A run
// never throws: an exception in a step becomes the error text. Every step reports through the progress
// handler, and the run ends with the outcome line "Import=Finished" or "error=" + the error text. A stop
// request (support/Interrupt.h) ends the run with "interrupted" within a second wherever it is (the
// question, the download, the pre-flight, between steps and rows, an index build); the table whose move it
// broke off is marked Interrupted.
//
// Main thread only. One run at a time per pipeline (a second Run while one runs is refused).
#pragma once

#include "catalog/SampleTypes.h"
#include "import/ImportTypes.h"
#include "shell/RunSummary.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <utility>
#include <memory>

class TDataModuleDownload;
class TResetLock;

namespace dac {
class Connection;
class Transaction;
}  // namespace dac

// What a run works on, read once at its start.
struct TResetSelection {
    TDatabaseServerType serverType = TDatabaseServerType::dstUnsupported;
    TvxSampleDatabaseContentType project = TvxSampleDatabaseContentType::sdctUnknown;
};

struct TResetOptions {
    bool downloadFirst = false;
    // Set only by the unattended run: the confirmation question is not asked.
    bool skipQuestion = false;
    // The Recipe master tables' record filter (empty: every row).
    QString filter;
    // Only the checks run, and the plan is shown; nothing is downloaded, erased or written.
    bool dryRun = false;
};

// The confirmation question for a server type below the sample-data root `root` (which ends with "/").
// Empty for a type without a question.
QString ResetQuestion(TDatabaseServerType serverType, const QString& root);

// The Recipe project's secondary indices, in the order they are dropped and created.
struct TSecondaryIndex {
    QString table;
    QString index;
    QString columns;  // "(A, B)"
};
const QList<TSecondaryIndex>& RecipeSecondaryIndices();

// A statement that drops the index and succeeds when it does not exist, in the server's own form.
QString DropSecondaryIndexSql(RdbmsKind rdbmsKind, const QString& table, const QString& index);
// MySQL's look-up of an index (parameters: table, index) in the connected database; one row, the count.
QString MySqlIndexExistsSql();
// "CREATE INDEX " + index + " ON " + table + columns.
QString AddSecondaryIndexSql(const QString& table, const QString& index, const QString& columns);

// The files erasing removes for the SQLite database `databaseFile`: the database, its "-journal", "-wal"
// and "-shm" files, and the name with the first ".db" of the file name replaced by ".db-journla".
QStringList SqliteEraseFiles(const QString& databaseFile);

// Empty when the Recipe filter text parses for the Recipe master tables, else why not.
QString CheckRecipeFilter(const QString& filter);

// What a run needs before it touches anything: an absolute, existing sample-data root (one that is missing
// is made for a run that downloads first; otherwise the error says how to fill it), a valid filter for the
// Recipe project.
QString CheckResetPrerequisites(const TResetSelection& selection, const TResetOptions& options);
// The warning for a filter given with a project that has none (it is imported whole); empty otherwise.
QString IgnoredFilterWarning(const TResetSelection& selection, const TResetOptions& options);

// The outcome line's two halves: ("error", text), ("Check", "Passed") after a dry run, else
// ("Import", "Finished").
std::pair<QString, QString> ResetOutcome(const QString& errorText, bool dryRun);

// "Value1=Value2", or Value1 alone when Value2 is empty.
QString ProgressInfoLine(const QString& Value1, const QString& Value2);

// An error text as one line: its lines trimmed and joined by a blank, empty ones dropped. Outcome lines
// stay the last line of what a run prints, however many lines a driver's message has.
QString OneLineErrorText(const QString& text);
// Logs a progress report: an error when Value1 is "error", else the name/value pair.
void LogProgressInfo(const QString& Value1, const QString& Value2);

class TResetPipeline : public QObject {
    Q_OBJECT
public:
    explicit TResetPipeline(QObject* parent = nullptr);
    ~TResetPipeline() override;

    // Receives every status line of a run; must be set before Run.
    void setOnProgressInfo(TProgressInfoEvent handler) { m_progress = std::move(handler); }
    // Rows read by the running table move, for a progress line; the status reports do not carry them.
    void setOnRowProgress(TRowProgressEvent handler) { m_rowProgress = std::move(handler); }
    // The download module (not owned); without one, "Download First" fails the run.
    void setDownloadModule(TDataModuleDownload* module) { m_download = module; }
    // Asks the confirmation question; true means Yes. Default: MsgYesNo.
    void setQuestionHandler(std::function<bool(const QString&)> ask) { m_ask = std::move(ask); }
    // The shared connection for the index statements (not owned; null: the pipeline's own).
    void setConnection(dac::Connection* connection, dac::Transaction* transaction);

    // Whether Run writes the outcome line itself (default true); the console writes it after its summary.
    void setWritesOutcome(bool writes) { m_writesOutcome = writes; }

    bool running() const { return m_running; }
    // Whether the last run ended because a step raised (rather than returning an error text).
    bool lastRunRaised() const { return m_lastRunRaised; }

    // The whole reset, outcome line included. Returns the error text (empty: "Import=Finished").
    QString Run(const TResetSelection& selection, const TResetOptions& options);

    // The steps; each returns its error text.
    QString Download(const TResetSelection& selection);
    // Everything that can be checked without changing anything: the target's connection definition and
    // reachability (or a file database's folder), the master files read and verified completely, the
    // filter applied. With a dry run it then shows the plan.
    QString Preflight(const TResetSelection& selection, const TResetOptions& options);
    QString Erase_Prior(TDatabaseServerType serverType, TvxSampleDatabaseContentType project);
    QString Drop_Secondary_Indices(TDatabaseServerType serverType, TvxSampleDatabaseContentType project);
    QString Import_Project(TDatabaseServerType serverType, TvxSampleDatabaseContentType project);
    QString Add_Secondary_Indices(TDatabaseServerType serverType, TvxSampleDatabaseContentType project);

    // What the last run did to each table of its project.
    const QList<TTableMoveSummary>& tables() const { return m_tables; }
    // The last run's "Warning" status lines (a master record without its check text, ...), in order.
    const QStringList& warnings() const { return m_warnings; }

private:
    void DisplayProgressInfo(const QString& Value1, const QString& Value2) const;
    QString runSteps(const TResetSelection& selection, const TResetOptions& options);
    QString deleteIfExists(const QString& file) const;
    QString openIndexConnection(TDatabaseServerType serverType, TvxSampleDatabaseContentType project);
    TImportRequest importRequest(TDatabaseServerType serverType, TvxSampleDatabaseContentType project) const;
    void showPlan(const TResetSelection& selection) const;
    bool mysqlIndexExists(const QString& table, const QString& index) const;
    QString databaseFileToErase(TDatabaseServerType serverType, TvxSampleDatabaseContentType project) const;

    TProgressInfoEvent m_progress;
    TRowProgressEvent m_rowProgress;
    TDataModuleDownload* m_download = nullptr;
    std::function<bool(const QString&)> m_ask;
    dac::Connection* m_ownConnection;
    dac::Connection* m_connection;  // the index statements' connection, closed before files are deleted
    dac::Transaction* m_transaction = nullptr;
    QString m_filter;
    QList<TTableMoveSummary> m_tables;
    mutable QStringList m_warnings;  // every report goes through the const DisplayProgressInfo
    bool m_prepared = false;  // the pre-flight loaded the master data of the running reset
    std::unique_ptr<TResetLock> m_lock;  // the target's, while a run holds it
    bool m_running = false;
    bool m_writesOutcome = true;
    bool m_lastRunRaised = false;
};
