#include "shell/fmMainChoices.h"

#include "shell/ConsoleReset.h"
#include "shell/QtMsgHandler.h"
#include "support/CSLog.h"
#include "support/CmdLine.h"
#include "support/Dialogs.h"
#include "support/Interrupt.h"
#include "support/Utilities.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDialog>
#include <QFontDatabase>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <utility>

namespace {

// The command line takes effect on the first activation of the process only.
bool g_commandLineDone = false;

constexpr double kEngineVersion = 4.077;

// The status box never shrinks below this; the page keeps this much room below its lowest control.
constexpr int kMinStatusBox = 25;
constexpr int kPageMargin = 8;
// The progress bar repaints the window at most this often while rows are counted.
constexpr qint64 kRowRepaintMs = 100;

// The mouse shows that the window is busy while a run goes on.
class TBusyCursor {
public:
    TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption, QRect geometry) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    return button;
}

QWidget* makePage(QTabWidget* pages, const char* name, const QString& caption) {
    auto* page = new QWidget;
    page->setObjectName(QString::fromLatin1(name));
    pages->addTab(page, caption);
    return page;
}

// A summary that cannot be written is said where a script running the window sees it.
void warnOnStandardError(const QString& warning) {
    if (warning.isEmpty()) return;
    std::fprintf(stderr, "Warning: %s\n", warning.toLocal8Bit().constData());
    std::fflush(stderr);
}

}  // namespace

TfmVxcResetDataMain* fmVxcResetDataMain = nullptr;

TfmVxcResetDataMain::TfmVxcResetDataMain(QWidget* owner)
    : TVxcExampleMainForm(owner), m_pipeline(new TResetPipeline(this)) {
    setObjectName(QStringLiteral("fmVxcResetDataMain"));
    // The sample programs' shared icon wins when it is there; otherwise the tool shows its own.
    if (!testAttribute(Qt::WA_SetWindowIcon)) {
        setWindowIcon(QIcon(QStringLiteral(":/shell/VxcResetSampleData.png")));
        QApplication::setWindowIcon(windowIcon());
    }
    m_arguments = CmdLineArguments();
    buildDesign();
    m_pipeline->setOnProgressInfo([this](const QString& a, const QString& b) { DisplayProgressInfo(a, b); });
    m_pipeline->setOnRowProgress(
        [this](const QString& table, qint64 done, qint64 total) { DisplayRowProgress(table, done, total); });
    // The summary goes above the outcome line, which this window writes itself.
    m_pipeline->setWritesOutcome(false);
    // The question is answered with the ordinary pointer, not the busy one.
    m_pipeline->setQuestionHandler([](const QString& question) {
        QApplication::setOverrideCursor(Qt::ArrowCursor);
        const bool yes = MsgYesNo(question);
        QApplication::restoreOverrideCursor();
        return yes;
    });
    // A run stops by itself at its next safe point and then ends the program (ButtonResetDataClick); a box
    // it waits on gives way. Without a run, the program ends at once.
    m_interrupts = std::make_unique<TInterruptWatcher>([this](int signal) {
        if (!Running()) return QCoreApplication::exit(128 + signal);
        if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) box->reject();
    });
    FormCreate();
}

TfmVxcResetDataMain::~TfmVxcResetDataMain() {
    // The unattended handler's status sink points at this window's status list.
    TQtMsgHandler::setUnattended(TQtMsgHandler::unattended());
}

void TfmVxcResetDataMain::buildDesign() {
    resize(576, 350);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    QFont designFont(QStringLiteral("Segoe UI"));
    designFont.setPixelSize(17);
    setFont(designFont);
    // The base class's font wins, as it is set after the design is loaded.
    QFont baseFont(QStringLiteral("Segoe UI"));
    baseFont.setPointSize(10);
    setFont(baseFont);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setGeometry(0, 0, 576, 245);

    tsDataFolder = makePage(PageControl1, "tsDataFolder", QStringLiteral("Data Folder"));
    edSampleDataFolder = new QLineEdit(tsDataFolder);
    edSampleDataFolder->setObjectName(QStringLiteral("edSampleDataFolder"));
    edSampleDataFolder->setReadOnly(true);
    edSampleDataFolder->setGeometry(16, 64, 425, 31);
    edSampleDataFolderLabel =
        new QLabel(QStringLiteral("This is the root for Verlox Sample Data"), tsDataFolder);
    edSampleDataFolderLabel->setObjectName(QStringLiteral("edSampleDataFolderSubLabel"));
    edSampleDataFolderLabel->setBuddy(edSampleDataFolder);
    edSampleDataFolderLabel->adjustSize();
    edSampleDataFolderLabel->move(16, 64 - edSampleDataFolderLabel->height() - 3);
    SpeedButtonHelpSampleData = new QToolButton(tsDataFolder);
    SpeedButtonHelpSampleData->setObjectName(QStringLiteral("SpeedButtonHelpSampleData"));
    SpeedButtonHelpSampleData->setText(QStringLiteral("?"));
    QFont bold = SpeedButtonHelpSampleData->font();
    bold.setBold(true);
    SpeedButtonHelpSampleData->setFont(bold);
    SpeedButtonHelpSampleData->setGeometry(447, 64, 23, 22);
    connect(SpeedButtonHelpSampleData, &QToolButton::clicked, this,
            [this] { SpeedButtonHelpSampleDataClick(); });
    btnConfirmFolder =
        makeButton(tsDataFolder, "btnConfirmFolder", QStringLiteral("Next"), QRect(366, 120, 75, 25));
    connect(btnConfirmFolder, &QPushButton::clicked, this, [this] { btnConfirmFolderClick(); });

    TabSheet1 = makePage(PageControl1, "TabSheet1", QStringLiteral("Select"));
    TabSheet1->installEventFilter(this);
    ButtonSelectNext =
        makeButton(TabSheet1, "ButtonSelectNext", QStringLiteral("&Next"), QRect(168, 200, 91, 33));
    connect(ButtonSelectNext, &QPushButton::clicked, this, [this] { ButtonSelectNextClick(); });

    tsResetData = makePage(PageControl1, "tsResetData", QStringLiteral("Reset Data"));
    Label1 = new QLabel(tsResetData);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(11, 9, 409, 43);
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ButtonResetData = makeButton(tsResetData, "ButtonResetData",
                                 QStringLiteral("&OK (re)create tables (incl. databases if necessary)"),
                                 QRect(11, 84, 417, 49));
    // The button takes the width its caption needs where the design's is too narrow for the font.
    ButtonResetData->resize(qMax(417, ButtonResetData->sizeHint().width()), ButtonResetData->height());
    connect(ButtonResetData, &QPushButton::clicked, this, [this] {
        try {
            ButtonResetDataClick(ButtonResetData);
        } catch (const std::exception& e) {
            MsgErrorOK(QString::fromUtf8(e.what()));
        }
    });
    ProgressBarTable = new QProgressBar(tsResetData);
    ProgressBarTable->setObjectName(QStringLiteral("ProgressBarTable"));
    ProgressBarTable->setGeometry(11, 84 + 49 + kPageMargin, 417, ProgressBarTable->sizeHint().height());
    ProgressBarTable->setTextVisible(true);
    ProgressBarTable->hide();

    GroupBoxMemo = new QGroupBox(QStringLiteral("Status"), this);
    GroupBoxMemo->setObjectName(QStringLiteral("GroupBoxMemo"));
    GroupBoxMemo->setGeometry(0, 245, 576, 105);
    Memo1 = new QPlainTextEdit(GroupBoxMemo);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    // The run's summary is a table of aligned columns.
    Memo1->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* memoLayout = new QVBoxLayout(GroupBoxMemo);
    memoLayout->setContentsMargins(2, 2, 2, 2);
    memoLayout->addWidget(Memo1);

    // Only now: adding the pages changes the current page, which is not a user's page change.
    connect(PageControl1, &QTabWidget::currentChanged, this, [this] { PageControl1Change(); });
}

void TfmVxcResetDataMain::FormCreate() {
    CSMethodScope scope(this, QStringLiteral("FormCreate"));
    edSampleDataFolder->setText(SampleDataRoot);
    const QString caption = QStringLiteral("Verlox: Reset Sample Data v") + GetVersionText(false) +
                            QStringLiteral(" on Linux") + QStringLiteral("64");
    setWindowTitle(caption);
    CSSend(caption);
    Memo1->clear();
    GroupBoxMemo->hide();

    UseResetToolServerOffer();

    cbDownloadFirst = new QCheckBox(this);
    cbDownloadFirst->setObjectName(QStringLiteral("cbDownloadFirst"));
    cbDownloadFirst->setText(QStringLiteral("Download First"));
    cbDownloadFirst->setChecked(false);
    cbDownloadFirst->setEnabled(true);

    {
        const QSignalBlocker quiet(PageControl1);
        PageControl1->setCurrentWidget(tsDataFolder);
    }

    CreateRadioGroupContentType(TabSheet1, false);
    CreateRadioGroupServerType(TabSheet1);

    int height = 0;
    AdjustControlTopHeight(RadioGroupContent(), ButtonSelectNext, height);
    resize(width(), height);

    Label1->clear();

    cbDownloadFirst->setParent(tsResetData);
    cbDownloadFirst->setGeometry(ButtonResetData->x(), ButtonResetData->y() - 35, ButtonResetData->width(),
                                 cbDownloadFirst->sizeHint().height());
    cbDownloadFirst->show();

    PageControl1->setTabVisible(pageIndex(tsResetData), true);
    PageControl1->setTabEnabled(pageIndex(tsResetData), false);

    ButtonSelectNext->move(width() - ButtonSelectNext->width() - 135, ButtonSelectNext->y());
    CSSend(QStringLiteral("ButtonSelectNext.Left"), QString::number(ButtonSelectNext->x()));
    applyMinimumSize();
    layoutClient();
}

int TfmVxcResetDataMain::pageIndex(QWidget* page) const { return PageControl1->indexOf(page); }

void TfmVxcResetDataMain::setDownloadModule(TDataModuleDownload* module) {
    m_download = module;
    m_pipeline->setDownloadModule(module);
}

// ---------------------------------------------------------------------------------------------------
// Layout

void TfmVxcResetDataMain::layoutClient() {
    if (!PageControl1 || !GroupBoxMemo) return;
    const int memoHeight = !GroupBoxMemo->isHidden() ? GroupBoxMemo->height() : 0;
    if (!GroupBoxMemo->isHidden()) GroupBoxMemo->setGeometry(0, height() - memoHeight, width(), memoHeight);
    PageControl1->setGeometry(0, 0, width(), qMax(0, height() - memoHeight));
}

int TfmVxcResetDataMain::pageControlOverhead() const {
    // The tab bar and the frame around a page: the pages have no minimum of their own, so the page
    // control's minimum is just that (a page's own geometry lags behind until the tabs are laid out).
    return PageControl1->minimumSizeHint().height();
}

int TfmVxcResetDataMain::resetPageNeededHeight() const {
    // The progress bar's room is kept while it is hidden, so the page does not jump when a run starts.
    return ProgressBarTable->geometry().bottom() + 1 + kPageMargin;
}

int TfmVxcResetDataMain::fewStatusLinesHeight() const {
    constexpr int kLines = 4;
    const int memo = kLines * Memo1->fontMetrics().lineSpacing() + 2 * Memo1->frameWidth() +
                     Memo1->horizontalScrollBar()->sizeHint().height() + 8;
    // The box's title and frame around the memo.
    return memo + GroupBoxMemo->minimumSizeHint().height();
}

int TfmVxcResetDataMain::MinimumClientHeight() const {
    const int pages = std::max({btnConfirmFolder->geometry().bottom() + 1 + kPageMargin,
                                ButtonSelectNext->geometry().bottom() + 1 + kPageMargin,
                                resetPageNeededHeight() + fewStatusLinesHeight()});
    return pageControlOverhead() + pages;
}

int TfmVxcResetDataMain::MinimumClientWidth() const {
    // The widest progress text a table of the sample projects gives, so that the bar never cuts it.
    const QString widestProgress =
        FormatProgressLine(QStringLiteral("Ingredient"), 9999999, 9999999, QStringLiteral("rows"), 1e-4);
    int page = std::max(
        {SpeedButtonHelpSampleData->geometry().right(), btnConfirmFolder->geometry().right(),
         edSampleDataFolderLabel->geometry().right(), ButtonResetData->geometry().right(),
         ProgressBarTable->x() + ProgressBarTable->fontMetrics().horizontalAdvance(widestProgress) + 16,
         ButtonSelectNext->geometry().right()});
    page += kPageMargin;
    for (const TRadioGroup* group : {RadioGroupEngine(), RadioGroupContent()})
        if (group) page = std::max(page, group->sizeHint().width());
    // The tabs side by side, and the frame around a page.
    const int frame =
        PageControl1->minimumSizeHint().width() - PageControl1->tabBar()->minimumSizeHint().width();
    return std::max(page + qMax(0, frame), PageControl1->tabBar()->sizeHint().width());
}

void TfmVxcResetDataMain::applyMinimumSize() { setMinimumSize(MinimumClientWidth(), MinimumClientHeight()); }

int TfmVxcResetDataMain::statusBoxHeight(int wanted) const {
    const int left = height() - pageControlOverhead() - resetPageNeededHeight();
    return qMax(kMinStatusBox, qMin(wanted, left));
}

void TfmVxcResetDataMain::FormResize() {
    CSMethodScope scope(this, QStringLiteral("FormResize"));
    CSSend(QStringLiteral("Label1.Width"), QString::number(Label1->width()));
    Label1->resize(width() - 2 * Label1->x(), Label1->height());
    CSSend(QStringLiteral("Label1.Width"), QString::number(Label1->width()));
    ProgressBarTable->resize(width() - 2 * ProgressBarTable->x(), ProgressBarTable->height());
    CSSend(QStringLiteral("GroupBoxMemo.Visible"), CSBoolText(!GroupBoxMemo->isHidden()));
    if (!GroupBoxMemo->isHidden()) {
        GroupBoxMemo->resize(GroupBoxMemo->width(), statusBoxHeight(qBound(kMinStatusBox, height() - 250, 350)));
        CSSend(QStringLiteral("Resized GroupBoxMemo.Height"), QString::number(GroupBoxMemo->height()));
    }
}

void TfmVxcResetDataMain::resizeEvent(QResizeEvent* event) {
    TVxcExampleMainForm::resizeEvent(event);
    if (!Label1) return;
    FormResize();
    layoutClient();
}

bool TfmVxcResetDataMain::eventFilter(QObject* watched, QEvent* event) {
    // The radio groups are aligned to the top of the Select page: they follow its width.
    if (watched == TabSheet1 && event->type() == QEvent::Resize) {
        for (TRadioGroup* group : {RadioGroupEngine(), RadioGroupContent()}) {
            if (group) group->resize(TabSheet1->width(), group->height());
        }
    }
    return TVxcExampleMainForm::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------------
// Page flow

void TfmVxcResetDataMain::btnConfirmFolderClick() {
    {
        const QSignalBlocker quiet(PageControl1);
        PageControl1->setCurrentWidget(TabSheet1);
    }
    PageControl1Change();
}

void TfmVxcResetDataMain::ButtonSelectNextClick() {
    CSMethodScope scope(this, QStringLiteral("ButtonSelectNextClick"));
    PageControl1->setTabVisible(pageIndex(tsResetData), true);
    PageControl1->setTabEnabled(pageIndex(tsResetData), true);
    if (ButtonResetData->isHidden()) ButtonResetData->show();
    {
        const QSignalBlocker quiet(PageControl1);
        PageControl1->setCurrentWidget(tsResetData);
    }
    PageControl1Change();
}

void TfmVxcResetDataMain::PageControl1Change() {
    CSMethodScope scope(this, QStringLiteral("PageControl1Change"));
    Label1->clear();
    GroupBoxMemo->hide();
    ProgressBarTable->hide();
    layoutClient();
    CSSend(QStringLiteral("PageControl1Change: GroupBoxMemo.Visible"), CSBoolText(!GroupBoxMemo->isHidden()));
    const QString InfoMsg = QStringLiteral("DBMS: %1, Content: %2")
                                .arg(ServerTypeShortName(SelectedServerType(RadioGroupEngine())),
                                     SampleContentCaption(SelectedSampleContentType(RadioGroupContent())));
    CSSend(QStringLiteral("InfoMsg"), InfoMsg);
    QWidget* active = PageControl1->currentWidget();
    CSSend(PageControl1->objectName() + QStringLiteral(".ActivePage"),
           active ? active->objectName() : QString());
    if (active == tsResetData) Label1->setText(InfoMsg);
}

// ---------------------------------------------------------------------------------------------------
// Boxes

QString TfmVxcResetDataMain::AboutText() {
    const QString version = GetVersionText(false);
    QStringList lines;
    lines << QStringLiteral("Import utility v") + version
          << QStringLiteral("for use with Verlox Search Engine v") +
                 QString::asprintf("%1.3f", kEngineVersion) + QStringLiteral(" from Zentrolab Corp.")
          << QStringLiteral("https://www.zentrolab.example/verlox") << QString()
          << QStringLiteral("Most import routines use FireDAC TFDBatchMove ") +
                 QStringLiteral("as rebuilt on Qt %1 Sql").arg(QString::fromLatin1(qVersion()))
          << QString() << QStringLiteral("NexusDB files made by nxImporter.exe") << QString()
          << QStringLiteral("Qt %1 (C++20)").arg(QString::fromLatin1(QT_VERSION_STR)) +
                 QStringLiteral(" Widgets for linux") + QStringLiteral("64");
    return lines.join(QLatin1Char('\n'));
}

void TfmVxcResetDataMain::About1Click(QObject*) { MsgInfoOK(AboutText()); }

void TfmVxcResetDataMain::SpeedButtonHelpSampleDataClick() {
    MsgInfoOK(QStringLiteral(
        "To control this value, please exit now and run v_setup/PMAdmin-start-for-Verlox.bat."));
}

void TfmVxcResetDataMain::contextMenuEvent(QContextMenuEvent* event) {
    // A modal box would hold the run up.
    if (!m_pipeline->running()) About1Click(this);
    event->accept();
}

// ---------------------------------------------------------------------------------------------------
// The reset

void TfmVxcResetDataMain::DisplayProgressInfo(const QString& Value1, const QString& Value2) {
    LogProgressInfo(Value1, Value2);
    Memo1->appendPlainText(ProgressInfoLine(Value1, Value2));
    QApplication::processEvents();
}

void TfmVxcResetDataMain::DisplayRowProgress(const QString& table, qint64 done, qint64 total) {
    // Another table, or a count that goes back, starts the rate afresh.
    if (table != m_rowTable || done < m_rowDone) {
        m_rowTable = table;
        m_rowClock.start();
        m_rowRepaint.invalidate();
    }
    m_rowDone = done;
    // A table of unknown size keeps an empty bar: a busy bar would hide the text.
    const int maximum = int(std::clamp<qint64>(total, 1, INT_MAX));
    ProgressBarTable->setRange(0, maximum);
    ProgressBarTable->setValue(total > 0 ? int(std::clamp<qint64>(done, 0, maximum)) : 0);
    QString text = FormatProgressLine(table, done, total, QStringLiteral("rows"),
                                      double(m_rowClock.nsecsElapsed()) / 1e9);
    ProgressBarTable->setFormat(text.replace(QLatin1Char('%'), QStringLiteral("%%")));
    ProgressBarTable->show();
    const bool last = total > 0 && done >= total;
    if (last || !m_rowRepaint.isValid() || m_rowRepaint.elapsed() >= kRowRepaintMs) {
        m_rowRepaint.start();
        QApplication::processEvents();
    }
}

void TfmVxcResetDataMain::lockForRun(bool locked) {
    // The run keeps its page, its selection and its status box until it ends; no box may hold it up.
    PageControl1->setTabEnabled(pageIndex(tsDataFolder), !locked);
    PageControl1->setTabEnabled(pageIndex(TabSheet1), !locked);
    for (TRadioGroup* group : {RadioGroupEngine(), RadioGroupContent()}) {
        if (group) group->setEnabled(!locked);
    }
    SpeedButtonHelpSampleData->setEnabled(!locked);
    cbDownloadFirst->setEnabled(!locked);
}

QString TfmVxcResetDataMain::ButtonResetDataClick(QObject* Sender, bool unattended) {
    if (!Sender) {
        throw EVxcExampleForm(
            QStringLiteral("Assertion failure: ButtonResetDataClick needs a sender (%1, line %2)")
                .arg(QStringLiteral(__FILE__))
                .arg(__LINE__));
    }
    if (m_pipeline->running()) return QStringLiteral("A reset is already running");
    CSMethodScope scope(this, QStringLiteral("ButtonResetDataClick"));
    // The selection is read once: the run works on what was chosen when it started.
    TResetSelection selection;
    selection.serverType = SelectedServerType(RadioGroupEngine());
    selection.project = SelectedSampleContentType(RadioGroupContent());
    auto* button = qobject_cast<QWidget*>(Sender);
    if (button) button->setEnabled(false);

    GroupBoxMemo->show();
    if (height() < MinimumClientHeight()) resize(width(), MinimumClientHeight());
    GroupBoxMemo->resize(width(),
                         statusBoxHeight(qMax(height() - (ButtonResetData->y() + ButtonResetData->height()), 350)));
    CSSend(QStringLiteral("GroupBoxMemo.Height"), QString::number(GroupBoxMemo->height()));
    layoutClient();
    repaint();

    TResetOptions options;
    options.downloadFirst = cbDownloadFirst->isChecked();
    options.skipQuestion = unattended;
    options.filter = ParseResetCommandLine(m_arguments).filter;
    options.dryRun = ParseResetCommandLine(m_arguments).dryRun;

    m_rowTable.clear();
    m_rowDone = -1;
    ProgressBarTable->hide();
    // An unattended run closes the window: the summary file and the log are what remains of it.
    TRunRecord record;
    record.serverType = selection.serverType;
    record.project = selection.project;
    record.tables = NotStartedTables(selection.project);
    record.dryRun = options.dryRun;
    record.underWay = true;
    warnOnStandardError(SaveRunSummary(record));
    lockForRun(true);
    {
        const TBusyCursor busy;
        m_lastError = m_pipeline->Run(selection, options);
    }
    lockForRun(false);
    // A dry run moves nothing: a table of "not started" rows would only hide the plan.
    if (!options.dryRun)
        for (const QString& line : FormatTableSummary(m_pipeline->tables())) DisplayProgressInfo(line, QString());
    const auto [outcomeName, outcomeValue] = ResetOutcome(m_lastError, options.dryRun);
    DisplayProgressInfo(outcomeName, outcomeValue);
    record.underWay = false;
    record.errorText = m_lastError;
    record.tables = m_pipeline->tables();
    record.warnings = m_pipeline->warnings();
    warnOnStandardError(SaveRunSummary(record));

    if (button) button->setEnabled(true);
    repaint();
    // A signal asked the program to end; the run has rolled back and written its outcome.
    if (InterruptRequested()) QCoreApplication::exit(128 + InterruptSignal());
    return m_lastError;
}

// ---------------------------------------------------------------------------------------------------
// The unattended run

void TfmVxcResetDataMain::resetCommandLineOnce() { g_commandLineDone = false; }

void TfmVxcResetDataMain::showEvent(QShowEvent* event) {
    TVxcExampleMainForm::showEvent(event);
    // The tab bar's real height is known now.
    applyMinimumSize();
    if (!g_commandLineDone) QTimer::singleShot(0, this, [this] { FormActivate(); });
}

void TfmVxcResetDataMain::FormActivate() {
    CSMethodScope scope(this, QStringLiteral("FormActivate"));
    if (g_commandLineDone) return;
    g_commandLineDone = true;
    const bool unattended = ParseResetCommandLine(m_arguments).autoRun;
    for (const QString& warning : std::exchange(m_startUpWarnings, {})) {
        if (unattended) {
            GroupBoxMemo->show();
            layoutClient();
            DisplayProgressInfo(QStringLiteral("Warning"), warning);
        } else {
            MsgWarningOK(warning);
        }
    }
    QString error;
    const bool ran = Run_from_Command_Line(&error);
    if (ran) {
        emit unattendedRunFinished(m_lastError);
        // A step that raised leaves the window open with its error line, for the user to read.
        if (!m_pipeline->lastRunRaised()) close();
    } else if (!error.isEmpty() && ParseResetCommandLine(m_arguments).autoRun) {
        emit unattendedRunFinished(error);
    }
}

bool TfmVxcResetDataMain::Run_from_Command_Line(QString* error) {
    CSMethodScope scope(this, QStringLiteral("Run_from_Command_Line"));
    const TResetCommandLine commandLine = ParseResetCommandLine(m_arguments);
    if (commandLine.autoRun) {
        TQtMsgHandler::setUnattended(
            true, [this](const QString& a, const QString& b) { DisplayProgressInfo(a, b); });
    }
    QString problem;
    const TCommandLineChoice choice = ResolveCommandLineChoice(commandLine, commandLine.autoRun);
    problem = choice.error;
    // Only Recipe has a filter; given with another project it is a warning of the run, not a fault.
    const TvxSampleDatabaseContentType project =
        choice.hasProject ? choice.project : SelectedSampleContentType(RadioGroupContent());
    if (problem.isEmpty() && commandLine.autoRun && project == TvxSampleDatabaseContentType::sdctRecipe) {
        const QString filterError = CheckRecipeFilter(commandLine.filter);
        if (!filterError.isEmpty()) problem = QStringLiteral("Invalid Command Line: Filter: ") + filterError;
    }
    if (!problem.isEmpty()) {
        CSSendError(problem);
        if (error) *error = problem;
        GroupBoxMemo->show();
        layoutClient();
        DisplayProgressInfo(QStringLiteral("error"), problem);
        if (!commandLine.autoRun) MsgErrorOK(problem);
        return false;
    }
    if (choice.hasServerType) SelectServerTypeItem(RadioGroupEngine(), choice.serverType);
    if (choice.hasProject) SelectSampleContentItem(RadioGroupContent(), choice.project);
    cbDownloadFirst->setChecked(commandLine.downloadFirst);
    if (!commandLine.autoRun) return false;

    QApplication::processEvents();
    ButtonSelectNextClick();
    repaint();
    ButtonResetDataClick(ButtonResetData, true);
    return true;
}

void TfmVxcResetDataMain::closeEvent(QCloseEvent* event) {
    if (m_pipeline->running()) {
        CSSendWarning(QStringLiteral("The window stays open while a reset runs"));
        event->ignore();
        return;
    }
    TVxcExampleMainForm::closeEvent(event);
}
