// The reset in console form, for servers, scripts and CI where no display exists: status lines on standard
// output, a progress line on long moves and downloads, a per-table summary, the outcome line, and a JSON
// summary file beside the log.
//
// Exit status: 0 for "Import=Finished", 1 when the outcome is an error or the reset was declined, 2 for an
// invalid command line, 128 + the signal's number when a signal stopped it ("error=interrupted").
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <cstdio>

class QTextStream;
class TDataModuleDownload;
namespace dac {
class Connection;
class Transaction;
}  // namespace dac

inline constexpr int kExitFinished = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitInvalidCommandLine = 2;

// "label: done of total unit, rate/s, m:ss left" (without total: "label: done unit, rate/s").
QString FormatProgressLine(const QString& label, qint64 done, qint64 total, const QString& unit,
                           double seconds);

// Whether a status report is one of the batch moves' per-event reports, which the console leaves to the log
// and the window's status list: "FDBatchMove Write Count", "BatchMove Phase", "<count>=<phase>".
bool IsLogOnlyProgressInfo(const QString& Value1, const QString& Value2);

// Recognises progress reports ("Received" = "N of M bytes", "Rows" = "N of M rows", ...) and renders them
// as one progress line that overwrites itself on a terminal and is printed at most once a second per table
// elsewhere. The rate counts from the table's first report.
class TConsoleProgress {
public:
    TConsoleProgress(QTextStream& out, bool terminal);
    // True when the report was a progress report and has been handled.
    bool handle(const QString& Value1, const QString& Value2);
    // Rows read so far by the move into `table`, of `total` (0: not known).
    void rows(const QString& table, qint64 done, qint64 total);
    // Ends an open progress line, so the next status line starts on a line of its own.
    void finishLine();

private:
    void show(const QString& label, qint64 done, qint64 total, const QString& unit);

    QTextStream& m_out;
    bool m_terminal;
    bool m_open = false;
    QString m_label;
    QElapsedTimer m_started;
    qint64 m_lastPrinted = -1;
    qint64 m_lastDone = -1;
};

// Runs the reset the command line asks for. `download` may be null (then "Download First" fails);
// `connection` is the shared connection of the index statements (null: one of the run's own).
int RunConsoleReset(const QStringList& arguments, QTextStream& out, QTextStream& err,
                    TDataModuleDownload* download, dac::Connection* connection = nullptr,
                    dac::Transaction* transaction = nullptr);

// Whether the arguments ask for a reset in console form (rather than the listing): /AutoRun, dst or sdct.
bool ConsoleWantsReset(const QStringList& arguments);
