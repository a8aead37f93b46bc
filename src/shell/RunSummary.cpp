/*
 * Turns the per-table results of a reset into text for people and JSON for scripts, and writes the
 * JSON to disk. Both take their plain state words from stateKey; row and batch numbers go inside
 * the text for people, but into fields of their own in the JSON. SaveRunSummary ties it together:
 * it picks the path, has WriteRunSummary replace the file, and removes a stale one when that
 * fails. Nothing is kept between calls, so the path follows whichever log file is open at that
 * moment.
 */
#include "shell/RunSummary.h"

#include "support/CSLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {

// These words are values in the JSON as well as console text, so rewording one also changes what
// scripts read. A state without a case of its own comes out as "not started".
QString stateKey(TTableMoveState state) {
    switch (state) {
        case TTableMoveState::Complete:
            return QStringLiteral("complete");
        case TTableMoveState::Failed:
            return QStringLiteral("failed");
        case TTableMoveState::Interrupted:
            return QStringLiteral("interrupted");
        case TTableMoveState::NotStarted:
            break;
    }
    return QStringLiteral("not started");
}

}  // namespace

QString TableStateText(const TTableMoveSummary& table) {
    // failedAtRow serves both broken-off states: a move that failed at row 1200 after 2 batches
    // reads "failed at row 1200 (2 batches committed)".
    if (table.state == TTableMoveState::Failed) {
        return QStringLiteral("failed at row %1 (%2 batches committed)")
            .arg(table.failedAtRow)
            .arg(table.batchesCommitted);
    }
    if (table.state == TTableMoveState::Interrupted) {
        return QStringLiteral("interrupted at row %1 (%2 batches committed)")
            .arg(table.failedAtRow)
            .arg(table.batchesCommitted);
    }
    return stateKey(table.state);
}

QList<TTableMoveSummary> NotStartedTables(TvxSampleDatabaseContentType project) {
    QList<TTableMoveSummary> tables;
    if (project == TvxSampleDatabaseContentType::sdctUnknown) return tables;
    for (TDatabaseContentType kind : SampleTableLists(project)) {
        // Only the name is filled in; the "not started" state comes from the struct's default
        // values.
        TTableMoveSummary entry;
        // Each table under its own name: the multi-table form names the project's main table for all.
        entry.table = SharedTableName(kind, false);
        tables << entry;
    }
    return tables;
}

QStringList FormatTableSummary(const QList<TTableMoveSummary>& tables) {
    // 5 is the length of the heading "Table", so the column never gets narrower than its heading;
    // a longest name of 12 characters widens it to 12.
    int width = 5;
    for (const TTableMoveSummary& t : tables) width = qMax(width, int(t.table.size()));
    QStringList lines;
    // A negative width aligns left, a positive one right. The rows below repeat these widths, so
    // change both together. A width is a minimum: a longer number is not cut but pushes the rest
    // of its line to the right.
    lines << QStringLiteral("%1 %2 %3 %4 %5  %6")
                 .arg(QStringLiteral("Table"), -width)
                 .arg(QStringLiteral("read"), 10)
                 .arg(QStringLiteral("written"), 10)
                 .arg(QStringLiteral("skipped"), 8)
                 .arg(QStringLiteral("seconds"), 8)
                 .arg(QStringLiteral("state"));
    for (const TTableMoveSummary& t : tables) {
        lines << QStringLiteral("%1 %2 %3 %4 %5  %6")
                     .arg(t.table, -width)
                     .arg(t.rowsRead, 10)
                     .arg(t.rowsWritten, 10)
                     .arg(t.rowsSkipped, 8)
                     .arg(t.seconds, 8, 'f', 1)
                     .arg(TableStateText(t));
    }
    return lines;
}

QString RunOutcomeLine(const TRunRecord& run) {
    // The order matters. A record under way with no error text yet would otherwise fall through to
    // "Import=Finished", and a set outcome such as "Reset=Declined" must win over the success
    // line.
    if (run.underWay) return kOutcomeUnderWay;
    if (!run.outcome.isEmpty()) return run.outcome;
    if (!run.errorText.isEmpty()) return QStringLiteral("error=") + run.errorText;
    return run.dryRun ? QStringLiteral("Check=Passed") : QStringLiteral("Import=Finished");
}

QByteArray RunSummaryJson(const TRunRecord& run) {
    QJsonArray tables;
    for (const TTableMoveSummary& t : run.tables) {
        QJsonObject entry{{QStringLiteral("table"), t.table},
                          {QStringLiteral("rowsRead"), t.rowsRead},
                          {QStringLiteral("rowsWritten"), t.rowsWritten},
                          {QStringLiteral("rowsSkipped"), t.rowsSkipped},
                          {QStringLiteral("seconds"), t.seconds},
                          {QStringLiteral("state"), stateKey(t.state)}};
        // The one row number goes out under a key that names the state, so a complete table has
        // neither key and a script need not interpret a zero.
        if (t.state == TTableMoveState::Failed) entry.insert(QStringLiteral("failedAtRow"), t.failedAtRow);
        if (t.state == TTableMoveState::Interrupted)
            entry.insert(QStringLiteral("interruptedAtRow"), t.failedAtRow);
        if (t.state != TTableMoveState::NotStarted) {
            entry.insert(QStringLiteral("batchesCommitted"), t.batchesCommitted);
        }
        tables.append(entry);
    }
    // The time is taken at this call, in UTC, not from the record. Its key is "started" or
    // "finished" depending on underWay, so a document holds one of the two.
    QJsonObject root{
        {QStringLiteral("serverType"), ServerTypeName(run.serverType)},
        {QStringLiteral("project"), SampleContentTypeName(run.project)},
        {QStringLiteral("outcome"), RunOutcomeLine(run)},
        {QStringLiteral("error"), run.errorText},
        {run.underWay ? QStringLiteral("started") : QStringLiteral("finished"),
         QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
        {QStringLiteral("pid"), QCoreApplication::applicationPid()},
        {QStringLiteral("warnings"), QJsonArray::fromStringList(run.warnings)},
        {QStringLiteral("tables"), tables}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

QString RunSummaryFilePath() {
    const QString log = CSLogFilePath();
    if (!log.isEmpty()) {
        const QFileInfo info(log);
        // Only the last suffix is cut: "reset.1.log" gives "reset.1.summary.json" in the same
        // folder.
        return info.absoluteDir().filePath(info.completeBaseName() + QStringLiteral(".summary.json"));
    }
    return QDir(CSDefaultLogFolder()).filePath(QStringLiteral("VxcResetSampleData.summary.json"));
}

QString SaveRunSummary(const TRunRecord& run) {
    const QString path = RunSummaryFilePath();
    QString error;
    if (WriteRunSummary(path, run, error)) {
        CSSend(QStringLiteral("Summary"), path);
        return QString();
    }
    // What the file holds describes an earlier run: better no summary than one that lies.
    const bool removed = QFile::exists(path) && QFile::remove(path);
    // The removal is mentioned only if a file was there and its deletion worked; otherwise the
    // text makes no claim about the old file.
    const QString warning = QStringLiteral("The summary file could not be written: ") + path +
                            QStringLiteral(": ") + error +
                            (removed ? QStringLiteral(" (the earlier run's summary was removed)") : QString());
    CSSendWarning(warning);
    return warning;
}

bool WriteRunSummary(const QString& path, const TRunRecord& run, QString& error) {
    // The temporary file is created in the target's folder, so that folder has to exist first. The
    // result is not checked here: without the folder, open fails and supplies the error text.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
        return false;
    }
    // Has to follow open, which creates the temporary file, and comes before the write so that the
    // content is not first written under a wider mode.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray json = RunSummaryJson(run);
    // A full disk shows only when the buffer goes out: flushed here, the failure keeps the old file.
    if (file.write(json) != json.size() || !file.flush()) {
        error = file.errorString();
        file.cancelWriting();
        return false;
    }
    // Until this rename the target is untouched, so the earlier returns leave its old content in
    // place.
    if (!file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}
