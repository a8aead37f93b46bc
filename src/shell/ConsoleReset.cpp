#include "shell/ConsoleReset.h"

#include "shell/ConsoleRun.h"
#include "shell/ResetCommandLine.h"
#include "shell/ResetPipeline.h"
#include "shell/RunSummary.h"
#include "support/CSLog.h"
#include "support/Dialogs.h"
#include "support/Interrupt.h"

#include <QRegularExpression>
#include <QTextStream>

#include <unistd.h>

namespace {

constexpr qint64 kPlainIntervalMs = 1000;  // progress lines in a log file or pipe: one per table a second
constexpr qint64 kTerminalIntervalMs = 200;

QString clock(double seconds) {
    const qint64 s = qint64(seconds + 0.5);
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// The defaults the window selects, so that both forms agree on what a bare run means.
TResetSelection defaultSelection() {
    QList<TDatabaseServerType> offered;
    for (int i = 0; i <= int(TDatabaseServerType::dstSQLite_3); ++i) {
        if (ServerTypeAvailable(TDatabaseServerType(i))) offered << TDatabaseServerType(i);
    }
    QList<TvxSampleDatabaseContentType> projects;
    for (int i = 0; i < kSampleContentTypeCount; ++i) {
        if (SampleContentAvailable(TvxSampleDatabaseContentType(i)))
            projects << TvxSampleDatabaseContentType(i);
    }
    TResetSelection selection;
    if (offered.size() > 2) selection.serverType = offered.at(2);
    if (projects.size() > 1) selection.project = projects.at(1);
    return selection;
}

void warnOnStandardError(QTextStream& err, const QString& warning) {
    if (warning.isEmpty()) return;
    err << "Warning: " << warning << '\n';
    err.flush();
}

}  // namespace

QString FormatProgressLine(const QString& label, qint64 done, qint64 total, const QString& unit,
                           double seconds) {
    const double rate = seconds > 0.0 ? double(done) / seconds : 0.0;
    QString line = total > 0 ? QStringLiteral("%1: %2 of %3 %4").arg(label).arg(done).arg(total).arg(unit)
                             : QStringLiteral("%1: %2 %3").arg(label).arg(done).arg(unit);
    // Before the first row there is no rate to tell.
    if (done > 0) line += QStringLiteral(", %1/s").arg(qint64(rate + 0.5));
    if (total > 0 && rate > 0.0 && done <= total) {
        line += QStringLiteral(", %1 left").arg(clock(double(total - done) / rate));
    }
    return line;
}

TConsoleProgress::TConsoleProgress(QTextStream& out, bool terminal) : m_out(out), m_terminal(terminal) {}

bool TConsoleProgress::handle(const QString& Value1, const QString& Value2) {
    static const QRegularExpression pattern(QStringLiteral("^(\\d+)(?: of (\\d+))? ?(\\w*)$"));
    static const QStringList labels{QStringLiteral("Received"), QStringLiteral("Rows"),
                                    QStringLiteral("Progress")};
    // The batch moves' per-event reports ("<events so far>=<phase>", "BatchMove Phase", the CSV import's
    // "FDBatchMove Write Count") go to the log and the window's status list only: the rows they stand for
    // arrive through rows() and make the progress line.
    if (IsLogOnlyProgressInfo(Value1, Value2)) return true;
    if (!labels.contains(Value1)) return false;
    const QRegularExpressionMatch m = pattern.match(Value2.trimmed());
    if (!m.hasMatch()) return false;
    const qint64 total = m.captured(2).isEmpty() ? 0 : m.captured(2).toLongLong();
    show(Value1, m.captured(1).toLongLong(), total, m.captured(3));
    return true;
}

void TConsoleProgress::rows(const QString& table, qint64 done, qint64 total) {
    show(table, done, total, QStringLiteral("rows"));
}

void TConsoleProgress::show(const QString& label, qint64 done, qint64 total, const QString& unit) {
    // Another label or a count that goes back means the next table or file has started: its rate starts
    // afresh. A status line printed in between does not: the rate is the table's own.
    if (!m_started.isValid() || m_label != label || done < m_lastDone) {
        finishLine();
        m_label = label;
        m_started.start();
        m_lastPrinted = -1;
    }
    const bool last = total > 0 && done >= total;
    // The move's closing report repeats the count its last statistics event gave.
    if (last && m_lastPrinted >= 0 && done == m_lastDone) return;
    m_lastDone = done;
    const qint64 now = m_started.elapsed();
    const qint64 interval = m_terminal ? kTerminalIntervalMs : kPlainIntervalMs;
    if (m_lastPrinted >= 0 && now - m_lastPrinted < interval && !last) return;
    m_lastPrinted = now;
    const QString line = FormatProgressLine(label, done, total, unit, double(m_started.nsecsElapsed()) / 1e9);
    if (m_terminal) {
        m_out << '\r' << line << "\x1b[K";
    } else {
        m_out << line << '\n';
    }
    m_open = true;
    m_out.flush();
    if (last) finishLine();
}

void TConsoleProgress::finishLine() {
    if (m_open && m_terminal) m_out << '\n';
    m_open = false;
    m_out.flush();
}

bool IsLogOnlyProgressInfo(const QString& Value1, const QString& Value2) {
    if (Value1 == QLatin1String("FDBatchMove Write Count") || Value1 == QLatin1String("BatchMove Phase"))
        return true;
    bool isCount = false;
    Value1.toLongLong(&isCount);
    return isCount && Value2.startsWith(QLatin1String("ps"));
}

bool ConsoleWantsReset(const QStringList& arguments) {
    const TResetCommandLine commandLine = ParseResetCommandLine(arguments);
    return commandLine.autoRun || !commandLine.dst.isEmpty() || !commandLine.sdct.isEmpty();
}

namespace {

// Why the command line cannot run a reset, or empty; showUsage tells whether the help text explains it.
QString commandLineProblem(const TResetCommandLine& commandLine, const TCommandLineChoice& choice,
                           bool interactive, bool& showUsage) {
    showUsage = false;
    if (!choice.error.isEmpty()) return choice.error;
    // Only Recipe has a filter; given with another project it is a warning of the run, not a fault.
    if (choice.hasProject && choice.project == TvxSampleDatabaseContentType::sdctRecipe) {
        const QString filterError = CheckRecipeFilter(commandLine.filter);
        if (!filterError.isEmpty()) return QStringLiteral("Invalid Command Line: Filter: ") + filterError;
    }
    const QString choiceError = CheckConsoleResetChoice(commandLine);
    if (!choiceError.isEmpty()) {
        showUsage = true;
        return choiceError;
    }
    // Unattended, nothing may wait for an answer; otherwise a terminal user answers the question, and
    // without one the reset does not run at all.
    if (!commandLine.autoRun && !commandLine.dryRun && !interactive) {
        return QStringLiteral(
            "Invalid Command Line: the reset needs a confirmation: use /AutoRun for an "
            "unattended run");
    }
    return {};
}

int refuseCommandLine(QTextStream& err, const QString& problem, bool showUsage) {
    CSSendError(problem);
    err << problem << '\n';
    if (showUsage) {
        err << '\n';
        PrintConsoleHelp(err);
    }
    err.flush();
    return kExitInvalidCommandLine;
}

TResetSelection selectionFor(const TCommandLineChoice& choice) {
    TResetSelection selection = defaultSelection();
    if (choice.hasServerType) selection.serverType = choice.serverType;
    if (choice.hasProject) selection.project = choice.project;
    return selection;
}

TResetOptions optionsFor(const TResetCommandLine& commandLine) {
    TResetOptions options;
    options.downloadFirst = commandLine.downloadFirst;
    options.skipQuestion = commandLine.autoRun;
    options.filter = commandLine.filter;
    options.dryRun = commandLine.dryRun;
    return options;
}

// The question goes to the console's message handler (declined records a "no"); row counts make the
// progress line; every other report is logged and printed as a line of its own.
void showPipelineOnConsole(TResetPipeline& pipeline, TConsoleProgress& progress, QTextStream& out,
                           bool& declined) {
    pipeline.setQuestionHandler([&declined](const QString& question) {
        declined = !MsgYesNo(question);
        return !declined;
    });
    pipeline.setOnRowProgress(
        [&progress](const QString& table, qint64 done, qint64 total) { progress.rows(table, done, total); });
    pipeline.setOnProgressInfo([&progress, &out](const QString& a, const QString& b) {
        LogProgressInfo(a, b);
        if (progress.handle(a, b)) return;
        progress.finishLine();
        out << ProgressInfoLine(a, b) << '\n';
        out.flush();
    });
}

// Saved before the run starts, so that a run that dies leaves a summary that says it never ended.
TRunRecord underWayRecord(const TResetSelection& selection) {
    TRunRecord record;
    record.serverType = selection.serverType;
    record.project = selection.project;
    record.tables = NotStartedTables(selection.project);
    record.underWay = true;
    return record;
}

void recordOutcome(TRunRecord& record, const TResetPipeline& pipeline, const QString& ErrorText, bool dryRun,
                   bool declined) {
    record.underWay = false;
    record.errorText = ErrorText;
    record.dryRun = dryRun;
    record.tables = pipeline.tables();
    record.warnings = pipeline.warnings();
    if (declined && ErrorText.isEmpty()) record.outcome = kOutcomeDeclined;
}

void printOutcome(QTextStream& out, const TRunRecord& record) {
    const QString outcome = RunOutcomeLine(record);
    const qsizetype eq = outcome.indexOf(QLatin1Char('='));
    LogProgressInfo(outcome.left(eq), outcome.mid(eq + 1));
    out << outcome << '\n';
    out.flush();
}

int exitCodeOf(const QString& ErrorText, bool declined) {
    if (ErrorText == kInterruptedText && InterruptRequested()) return 128 + InterruptSignal();
    return ErrorText.isEmpty() && !declined ? kExitFinished : kExitError;
}

}  // namespace

int RunConsoleReset(const QStringList& arguments, QTextStream& out, QTextStream& err,
                    TDataModuleDownload* download, dac::Connection* connection,
                    dac::Transaction* transaction) {
    CSMethodScope scope(nullptr, QStringLiteral("RunConsoleReset"));
    UseResetToolServerOffer();
    const TResetCommandLine commandLine = ParseResetCommandLine(arguments);
    // There is no selection on screen to keep: a value that is not offered is as wrong as an unknown one.
    const TCommandLineChoice choice = ResolveCommandLineChoice(commandLine, true, true);
    const bool interactive = !commandLine.autoRun && isatty(STDIN_FILENO);
    bool showUsage = false;
    const QString problem = commandLineProblem(commandLine, choice, interactive, showUsage);
    if (!problem.isEmpty()) return refuseCommandLine(err, problem, showUsage);

    const TResetSelection selection = selectionFor(choice);
    const TResetOptions options = optionsFor(commandLine);
    const TMsgHandler previous = SetMsgHandler(ConsoleMsgHandler(stdin, stderr, interactive));
    TConsoleProgress progress(out, isatty(STDOUT_FILENO));
    TResetPipeline pipeline;
    pipeline.setDownloadModule(download);
    pipeline.setConnection(connection, transaction);
    pipeline.setWritesOutcome(false);
    bool declined = false;
    showPipelineOnConsole(pipeline, progress, out, declined);

    TRunRecord record = underWayRecord(selection);
    warnOnStandardError(err, SaveRunSummary(record));
    out << QStringLiteral("DBMS: %1, Content: %2")
               .arg(ServerTypeShortName(selection.serverType), SampleContentCaption(selection.project))
        << '\n';
    const QString ErrorText = pipeline.Run(selection, options);
    progress.finishLine();
    SetMsgHandler(previous);

    // A dry run moves nothing: a table of "not started" rows would only hide the plan.
    if (!options.dryRun)
        for (const QString& line : FormatTableSummary(pipeline.tables())) out << line << '\n';
    recordOutcome(record, pipeline, ErrorText, options.dryRun, declined);
    warnOnStandardError(err, SaveRunSummary(record));
    printOutcome(out, record);
    err.flush();
    return exitCodeOf(ErrorText, declined);
}
