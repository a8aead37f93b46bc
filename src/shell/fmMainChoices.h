// The reset tool's main window: three pages (Data Folder, Select, Reset Data) above a status box, the
// reset button that runs the reset pipeline, and the unattended run from the command line.
//
// Main thread only. The window owns its pipeline; the download module is borrowed (set before a run).
// SIGINT, SIGTERM and SIGHUP (support/Interrupt.h, handlers installed by the program) stop a run as in the
// console form, a question or message box giving way, and then end the program with 128 + the signal's
// number; without a run they end it at once.
#pragma once

#include "shell/ResetCommandLine.h"
#include "shell/ResetPipeline.h"
#include "shell/VxcExampleMainForm.h"

#include <QElapsedTimer>
#include <QStringList>

#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QToolButton;
class TDataModuleDownload;
class TInterruptWatcher;

class TfmVxcResetDataMain : public TVxcExampleMainForm {
    Q_OBJECT
public:
    explicit TfmVxcResetDataMain(QWidget* owner = nullptr);
    ~TfmVxcResetDataMain() override;

    // The designed parts, by their object names.
    QTabWidget* PageControl1 = nullptr;
    QWidget* tsDataFolder = nullptr;
    QLineEdit* edSampleDataFolder = nullptr;
    QLabel* edSampleDataFolderLabel = nullptr;
    QToolButton* SpeedButtonHelpSampleData = nullptr;
    QPushButton* btnConfirmFolder = nullptr;
    QWidget* TabSheet1 = nullptr;
    QPushButton* ButtonSelectNext = nullptr;
    QWidget* tsResetData = nullptr;
    QLabel* Label1 = nullptr;
    QPushButton* ButtonResetData = nullptr;
    QProgressBar* ProgressBarTable = nullptr;
    QGroupBox* GroupBoxMemo = nullptr;
    QPlainTextEdit* Memo1 = nullptr;

    QCheckBox* DownloadFirstBox() const { return cbDownloadFirst; }
    TResetPipeline* Pipeline() const { return m_pipeline; }
    void setDownloadModule(TDataModuleDownload* module);

    // The text of the About box, line by line joined with "\n".
    static QString AboutText();
    void About1Click(QObject* Sender);
    // Adds a status line (Value1=Value2, or Value1 alone) and keeps the window painting.
    void DisplayProgressInfo(const QString& Value1, const QString& Value2);
    // Rows read so far by the running table move, of `total` (0: not known): the progress bar.
    void DisplayRowProgress(const QString& table, qint64 done, qint64 total);

    // The smallest window size at which every page shows all of its controls with their texts whole: the
    // Data Folder page's, the Select page's two groups and its Next button, the Reset Data page's controls
    // with a status box of a few lines.
    int MinimumClientHeight() const;
    int MinimumClientWidth() const;

    // Event handlers.
    void FormCreate();
    void FormActivate();
    void FormResize();
    void PageControl1Change();
    void btnConfirmFolderClick();
    void ButtonSelectNextClick();
    void SpeedButtonHelpSampleDataClick();
    // Throws EVxcExampleForm without a sender. `unattended` is set only by the command-line run, and skips
    // the confirmation question. Returns the run's error text.
    QString ButtonResetDataClick(QObject* Sender, bool unattended = false);

    // Warnings raised before the window existed (the sample-data root's); shown on its first activation,
    // in the status list when the run is unattended.
    void setStartUpWarnings(const QStringList& warnings) { m_startUpWarnings = warnings; }

    // The command line this window acts on (default: the program's own); set before the window shows.
    void setCommandLine(const QStringList& arguments) { m_arguments = arguments; }
    // Applies the command line; true when it ran the unattended reset. `error` receives a command-line
    // error (then nothing ran).
    bool Run_from_Command_Line(QString* error = nullptr);

    // Whether a run is going on.
    bool Running() const { return m_pipeline->running(); }

    // For tests: lets the next activation process the command line again.
    static void resetCommandLineOnce();

signals:
    // After the unattended run of the command line: the error text (empty on success).
    void unattendedRunFinished(const QString& errorText);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildDesign();
    void layoutClient();
    void lockForRun(bool locked);
    int pageControlOverhead() const;
    int resetPageNeededHeight() const;
    // A status box that shows a few lines and its scroll bar.
    int fewStatusLinesHeight() const;
    void applyMinimumSize();
    // The status box height for the Part's `wanted` height, cut to what the page's controls leave.
    int statusBoxHeight(int wanted) const;
    int pageIndex(QWidget* page) const;

    QCheckBox* cbDownloadFirst = nullptr;
    TResetPipeline* m_pipeline;
    TDataModuleDownload* m_download = nullptr;
    QStringList m_arguments;
    QStringList m_startUpWarnings;
    QString m_lastError;
    // The running table's progress: its name, when its rows started to count, the last count.
    QString m_rowTable;
    QElapsedTimer m_rowClock;
    qint64 m_rowDone = -1;
    QElapsedTimer m_rowRepaint;
    std::unique_ptr<TInterruptWatcher> m_interrupts;
};

// The process-wide main window; null until the program creates it.
extern TfmVxcResetDataMain* fmVxcResetDataMain;

