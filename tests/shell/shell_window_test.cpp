// The main window under the offscreen platform: its pages and designed parts, the radio groups filled from
// the catalogue, page flow, status box heights, the About text, and the command line acting on it.
#include "catalog/SampleTypes.h"
#include "import/ImportSampleProject.h"
#include "shell/QtMsgHandler.h"
#include "shell/RunSummary.h"
#include "shell/fmMainChoices.h"
#include "support/CSLog.h"
#include "support/Dialogs.h"
#include "support/Interrupt.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <memory>

namespace {

using dst = TDatabaseServerType;
using sdct = TvxSampleDatabaseContentType;

// Records every message box and answers questions with `answer`.
struct MsgRecorder {
    // The installed lambda captures `this`, so a recorder must stay at one address and live as
    // long as its handler is set. SetMsgHandler hands back the handler it replaces, which the
    // destructor puts back.
    explicit MsgRecorder(int answer = mrNo) {
        m_saved = SetMsgHandler([this, answer](const QString& msg, TMsgDlgType type, TMsgDlgButtons, int) {
            messages << msg;
            types << type;
            // The callback runs while the code that asked is still waiting for its answer, so a
            // test can look at or poke the window in the middle of a question. The message is
            // already in the list by then.
            if (onMessage) onMessage(msg);
            // A confirmation gets the chosen answer; the other kinds get mrOk. A recorder made
            // with mrNo therefore still lets warnings and errors pass as acknowledged.
            return type == TMsgDlgType::mtConfirmation ? answer : mrOk;
        });
    }
    // Recorders nest: each puts back what it found, which comes out right as long as they end in
    // the reverse order of their making, as scoped locals do.
    ~MsgRecorder() { SetMsgHandler(m_saved); }
    QStringList messages;
    QList<TMsgDlgType> types;
    std::function<void(const QString&)> onMessage;

private:
    TMsgHandler m_saved;
};

// Gives each test its own data root, a fixed year and a private log folder. These are settings of
// the whole process, so the old root and environment value are kept here and put back afterwards.
class Window : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        m_savedRoot = SampleDataRoot;
        // The slash at the end is part of the value: code and tests append folder names to it
        // directly, as in SampleDataRoot + "SQLite_3".
        SampleDataRoot = m_root.path() + QStringLiteral("/");
        // The year decides which items are preselected. With 2023 they are FB_4_0 and the
        // sdctRailAccident project, and many expectations below count on that pair.
        TVxcExampleMainForm::setCurrentYearOverride(2023);
        // Runs leave their summary file in the log folder: keep it in this test's folder.
        m_savedState = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", m_root.filePath(QStringLiteral("state")).toUtf8());
    }
    void TearDown() override {
        TVxcExampleMainForm::setCurrentYearOverride(0);
        SampleDataRoot = m_savedRoot;
        qputenv("XDG_STATE_HOME", m_savedState);
    }
    // The window comes back built but not shown. Until a test calls show(), isVisible() is false
    // for its child controls too, which is why tests on an unshown window ask isHidden() instead.
    // The default arguments hold just a program name, so no switch acts on the selections.
    std::unique_ptr<TfmVxcResetDataMain> make(const QStringList& args = {QStringLiteral("prog")}) {
        auto w = std::make_unique<TfmVxcResetDataMain>();
        w->setCommandLine(args);
        return w;
    }
    QTemporaryDir m_root;
    QString m_savedRoot;
    QByteArray m_savedState;
};

QStringList tabCaptions(const QTabWidget* tabs) {
    QStringList captions;
    for (int i = 0; i < tabs->count(); ++i) captions << tabs->tabText(i);
    return captions;
}

// Whether `control` lies whole inside the part of its page that the window shows, clear of the status box.
::testing::AssertionResult wholeInView(const TfmVxcResetDataMain& w, const QWidget* control) {
    // Control and page have different parents, so both are mapped to window coordinates before
    // they are compared.
    const QRect onWindow(control->mapTo(&w, QPoint(0, 0)), control->size());
    // The direct parent counts as the page, so this suits controls placed straight on a tab page,
    // not ones nested in a further container.
    const QWidget* page = control->parentWidget();
    const QRect pageOnWindow(page->mapTo(&w, QPoint(0, 0)), page->size());
    // The page can reach past the tab control or the window, so the visible part is what the three
    // rectangles share. geometry() is relative to the parent, which makes this right while
    // PageControl1 has its parent's origin at the window's top left corner.
    const QRect view = pageOnWindow & w.PageControl1->geometry() & w.rect();
    if (!view.contains(onWindow)) {
        return ::testing::AssertionFailure() << control->objectName().toStdString() << " at y "
                                             << onWindow.y() << ".." << onWindow.bottom()
                                             << " outside the page's view y " << view.y() << ".."
                                             << view.bottom();
    }
    // isHidden() tells whether the box itself was put away, so an overlap counts even when the
    // window has not been shown yet.
    if (!w.GroupBoxMemo->isHidden() && w.GroupBoxMemo->geometry().intersects(onWindow)) {
        return ::testing::AssertionFailure() << control->objectName().toStdString() << " under the status box at y "
                                             << w.GroupBoxMemo->y();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST_F(Window, StartsOnTheDataFolderPageWithItsDesignedParts) {
    auto w = make();
    EXPECT_EQ(w->objectName(), "fmVxcResetDataMain");
    EXPECT_TRUE(w->windowTitle().startsWith("Verlox: Reset Sample Data v"));
    EXPECT_TRUE(w->windowTitle().endsWith(" on Linux64"));
    EXPECT_FALSE(w->windowIcon().pixmap(48, 48).isNull());
    EXPECT_EQ(tabCaptions(w->PageControl1), (QStringList{"Data Folder", "Select", "Reset Data"}));
    EXPECT_EQ(w->PageControl1->widget(0)->objectName(), "tsDataFolder");
    EXPECT_EQ(w->PageControl1->widget(1)->objectName(), "TabSheet1");
    EXPECT_EQ(w->PageControl1->widget(2)->objectName(), "tsResetData");
    EXPECT_EQ(w->PageControl1->currentWidget(), w->tsDataFolder);
    // The third tab can be seen from the start but not chosen; it becomes enabled when the Select
    // page is confirmed, which PageFlowAndLabelText checks.
    EXPECT_TRUE(w->PageControl1->isTabVisible(2));
    EXPECT_FALSE(w->PageControl1->isTabEnabled(2));
    EXPECT_TRUE(w->GroupBoxMemo->isHidden());
    EXPECT_EQ(w->GroupBoxMemo->title(), "Status");
    EXPECT_TRUE(w->Memo1->toPlainText().isEmpty());
    EXPECT_TRUE(w->Label1->text().isEmpty());

    EXPECT_EQ(w->edSampleDataFolder->text(), SampleDataRoot);
    EXPECT_TRUE(w->edSampleDataFolder->isReadOnly());
    EXPECT_EQ(w->edSampleDataFolderLabel->text(), "This is the root for Verlox Sample Data");
    EXPECT_EQ(w->SpeedButtonHelpSampleData->text(), "?");
    EXPECT_TRUE(w->SpeedButtonHelpSampleData->font().bold());
    EXPECT_EQ(w->btnConfirmFolder->text(), "Next");
    EXPECT_EQ(w->ButtonResetData->text(), "&OK (re)create tables (incl. databases if necessary)");
    // The controls of the data-folder and reset pages stay where the window's design puts them on their
    // page, at its sizes (the Select page's are placed at run time, below).
    static const struct {
        const char* control;
        QRect place;
    } designed[] = {
        {"edSampleDataFolder", QRect(16, 64, 425, 31)},
        {"SpeedButtonHelpSampleData", QRect(447, 64, 23, 22)},
        {"btnConfirmFolder", QRect(366, 120, 75, 25)},
        {"ButtonResetData", QRect(11, 84, 417, 49)},
    };
    for (const auto& d : designed) {
        // The lookup goes by object name, so renaming a control breaks this table even when its
        // place is unchanged. The ASSERT below ends the test before a missing control could be
        // dereferenced.
        const QWidget* control = w->findChild<QWidget*>(QString::fromLatin1(d.control));
        ASSERT_NE(control, nullptr) << d.control;
        EXPECT_EQ(control->geometry(), d.place) << d.control;
    }

    QCheckBox* box = w->DownloadFirstBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->objectName(), "cbDownloadFirst");
    EXPECT_EQ(box->text(), "Download First");
    EXPECT_FALSE(box->isChecked());
    // The page itself is disabled while its tab is, so isEnabled() would be false here.
    // isEnabledTo() leaves the page's own state out and asks about the box alone.
    EXPECT_TRUE(box->isEnabledTo(w->tsResetData));
    EXPECT_EQ(box->parentWidget(), w->tsResetData);
    // 35 pixels above the reset button, at its left edge and with its width.
    EXPECT_EQ(box->pos(), w->ButtonResetData->pos() - QPoint(0, 35));
    // In numbers: the button stands at (11, 84) and is 417 wide, so the box stands at (11, 49) and
    // is 417 wide as well.
    EXPECT_EQ(box->width(), w->ButtonResetData->width());
}

TEST_F(Window, SelectPageGroupsAndComputedPositions) {
    auto w = make();
    TRadioGroup* servers = w->RadioGroupEngine();
    TRadioGroup* content = w->RadioGroupContent();
    ASSERT_NE(servers, nullptr);
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(servers->objectName(), "rgDatabaseServerType");
    EXPECT_EQ(servers->title(), "Database Server Type");
    EXPECT_EQ(servers->Columns(), 3);
    EXPECT_EQ(content->objectName(), "rgDatabaseContentType");
    EXPECT_EQ(content->title(), "Sample Database Content Type");
    EXPECT_EQ(content->Columns(), 1);
    EXPECT_EQ(servers->parentWidget(), w->TabSheet1);
    EXPECT_EQ(content->parentWidget(), w->TabSheet1);

    // The order counts as well as the names, because selections are also checked by index: FB_4_0
    // is item 2 in the smallest-size test.
    EXPECT_EQ(servers->Items(),
              (QStringList{"FB_2_5",     "FB_3_0",     "FB_4_0",     "IB_2017",    "IB_2020",
                           "MsAcc_2013", "MSSQL_2017", "MSSQL_2019", "MSSQL_2022", "MySQL_5_7",
                           "MySQL_8",    "ORA_11",     "ORA_18",     "ORA_19",     "ORA_21",
                           "PG_11",      "PG_12",      "PG_14",      "PG_16",      "SQLite_3"}));
    // The captions come from the catalogue, so this checks which projects are offered and in what
    // order, not how they are worded.
    QStringList projects;
    for (sdct p :
         {sdct::sdctDBDemos, sdct::sdctRailAccident, sdct::sdctWorld, sdct::sdctRecipe, sdct::sdctNScienceF})
        projects << SampleContentCaption(p);
    EXPECT_EQ(content->Items(), projects);

    // One sixth of the screen, or the height the group's rows need where that is more.
    for (TRadioGroup* group : {servers, content})
        EXPECT_EQ(group->height(), qMax(screenHeight() / 6, group->sizeHint().height()))
            << group->objectName().toStdString();
    // The group made last sits on top; the button goes 15 pixels below the content group.
    EXPECT_EQ(servers->y(), 0);
    EXPECT_EQ(content->y(), servers->height());
    EXPECT_EQ(w->ButtonSelectNext->y(), content->y() + content->height() + 15);
    // Window width less button width less a right margin of 135 gives x 350.
    EXPECT_EQ(w->ButtonSelectNext->x(), 576 - 91 - 135);
    EXPECT_EQ(w->ButtonSelectNext->size(), QSize(91, 33));
    EXPECT_EQ(w->ButtonSelectNext->text(), "&Next");
    // Below the button's 33 pixels the window keeps 295 more. With both groups 133 high, for
    // instance, the button stands at y 281 and the window is 281 + 33 + 295 = 609 high.
    EXPECT_EQ(w->height(), qMax(w->ButtonSelectNext->y() + 33 + 295, screenHeight() / 3));
    EXPECT_EQ(w->width(), 576);
}

TEST_F(Window, DefaultSelectionsFollowTheYear) {
    struct Case {
        int year;
        QString server;
        sdct project;
    };
    // 2025 gives the same pair as 2023, which shows that the choice of 2024 does not stick once
    // the year moves on.
    for (const Case& c :
         {Case{2023, "FB_4_0", sdct::sdctRailAccident}, Case{2024, "SQLite_3", sdct::sdctNScienceF},
          Case{2025, "FB_4_0", sdct::sdctRailAccident}}) {
        SCOPED_TRACE(c.year);
        // The override has to be in place before make(), because the items are already selected
        // when the new window is returned.
        TVxcExampleMainForm::setCurrentYearOverride(c.year);
        auto w = make();
        EXPECT_EQ(w->RadioGroupEngine()->selectedText(), c.server);
        EXPECT_EQ(SelectedSampleContentType(w->RadioGroupContent()), c.project);
    }
}

TEST_F(Window, FormBaseSingleTableGroupAndMissingGroups) {
    TVxcExampleMainForm form;
    // The inner catch checks the text and throws again, so that EXPECT_THROW can check the type
    // too. If nothing is thrown, the outer macro fails, where a plain try and catch would pass in
    // silence.
    EXPECT_THROW(
        {
            try {
                form.GUIDatabaseServerType();
            } catch (const EVxcExampleForm& e) {
                EXPECT_STREQ(e.what(), "FRadioGroupEngine is nil");
                throw;
            }
        },
        EVxcExampleForm);
    EXPECT_THROW(form.GUITableContentType(), EVxcExampleForm);
    // The form has its memo without any page or group, so reports can be written before the
    // controls are created.
    ASSERT_NE(form.MemoResults(), nullptr);
    EXPECT_EQ(form.MemoResults()->objectName(), "FMemoResults");

    QWidget page;
    page.resize(500, 400);
    // The second argument asks for the single-table group, which has its own title and eight items
    // in place of the five projects.
    form.CreateRadioGroupContentType(&page, true);
    TRadioGroup* group = form.RadioGroupContent();
    ASSERT_NE(group, nullptr);
    EXPECT_TRUE(form.AsSingleTable());
    EXPECT_EQ(group->title(), "Table Content Type");
    EXPECT_EQ(group->count(), 8);
    // Four of the eight items carry the same caption, so a caption is not enough to tell which
    // table is selected.
    EXPECT_EQ(group->Items().count("Recipe database"), 4);
    // A second call finds the group and leaves it alone.
    form.CreateRadioGroupContentType(&page, false);
    EXPECT_EQ(form.RadioGroupContent(), group);
    // The second call asked for the other kind of group, so a count that is still 8 shows that its
    // argument had no effect.
    EXPECT_EQ(group->count(), 8);

    // Clearing first makes the exact comparison below possible. With two arguments a report joins
    // them by " = "; with one it writes the text as it is.
    form.ReportClear();
    form.Report("Info", "Two");
    form.Report("Alone");
    EXPECT_EQ(form.MemoResults()->toPlainText(), "Info = Two\nAlone");
}

TEST_F(Window, PageFlowAndLabelText) {
    auto w = make();
    w->btnConfirmFolderClick();
    EXPECT_EQ(w->PageControl1->currentWidget(), w->TabSheet1);
    // The label stays empty on the Select page, since the choice is not confirmed until the next
    // button is clicked.
    EXPECT_TRUE(w->Label1->text().isEmpty());

    // PG_16 is not the default for 2023, so the label below can only be right if it follows the
    // group's current selection.
    ASSERT_TRUE(SelectServerTypeItem(w->RadioGroupEngine(), dst::dstPG_16));
    w->ButtonSelectNextClick();
    EXPECT_EQ(w->PageControl1->currentWidget(), w->tsResetData);
    EXPECT_TRUE(w->PageControl1->isTabEnabled(2));
    EXPECT_EQ(w->Label1->text(), "DBMS: PG_16, Content: " + SampleContentCaption(sdct::sdctRailAccident));

    // A tab click runs the same change handler: the label empties and the status box hides again.
    w->GroupBoxMemo->show();
    w->PageControl1->setCurrentWidget(w->TabSheet1);
    EXPECT_TRUE(w->Label1->text().isEmpty());
    EXPECT_TRUE(w->GroupBoxMemo->isHidden());
}

TEST_F(Window, StatusBoxHeightFollowsTheWindowHeight) {
    auto w = make();
    // Qt holds back the resize event of a hidden window until it is shown, so the heights below
    // would not follow resize() without this.
    w->show();
    w->GroupBoxMemo->show();
    struct Case {
        int windowHeight;
        int boxHeight;
    };
    // The window is never lower than its pages need (see EveryPageShowsItsControlsWholeAtTheSmallestSize),
    // so the Part's heights below that (260 gives 25) cannot occur.
    ASSERT_LE(w->minimumHeight(), 560);
    // At 560 the box takes 310 and leaves the pages 250; at 600 it takes 350 and again leaves 250.
    // From there the box stops growing, so at 800 it still has 350 and the pages get 450.
    for (const Case& c : {Case{560, 310}, Case{600, 350}, Case{800, 350}}) {
        SCOPED_TRACE(c.windowHeight);
        // resize() does not go below the window's minimum size, so a case under that minimum would
        // measure another height than the one it names.
        w->resize(700, c.windowHeight);
        EXPECT_EQ(w->GroupBoxMemo->height(), c.boxHeight);
        // The label keeps a margin of 11 pixels on both sides: 700 - 22 = 678.
        EXPECT_EQ(w->Label1->width(), 700 - 2 * 11);
        EXPECT_EQ(w->PageControl1->height(), c.windowHeight - c.boxHeight);
    }
}

// Whether `control`'s text is shown whole: it is as wide and as high as its text needs.
::testing::AssertionResult textWhole(const QWidget* control) {
    // The size hint follows the font in use, so the check adapts to the machine's fonts where
    // fixed pixel numbers would not.
    const QSize need = control->sizeHint();
    if (control->width() >= need.width() && control->height() >= need.height())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << control->objectName().toStdString() << " is " << control->width() << "x" << control->height()
           << ", its text needs " << need.width() << "x" << need.height();
}

// At its smallest the window still shows every page's controls whole, each radio item at the height its
// text needs (an underscore of "PG_16" is the first thing a squeezed row cuts), the Reset Data page's
// button, bar and a status box of a few lines, and the tabs side by side. The year rule of the
// preselected items holds as before.
TEST_F(Window, EveryPageShowsItsControlsWholeAtTheSmallestSize) {
    auto w = make();
    w->show();
    // Qt raises a size this small to the window's minimum, so the test need not know what that
    // minimum is.
    w->resize(1, 1);
    // Layout work may still wait in the event queue. Measuring before it is done could read the
    // old positions, so every change of page or content below is followed by the same call.
    QApplication::processEvents();
    ASSERT_EQ(w->size(), w->minimumSize());
    std::cout << "smallest window: " << w->width() << "x" << w->height() << " on a screen " << screenHeight()
              << " high\n";
    // A tab bar narrower than its hint would need scroll buttons or shortened captions.
    EXPECT_GE(w->PageControl1->tabBar()->width(), w->PageControl1->tabBar()->sizeHint().width());

    // Going forward and back again measures the first page after a page change at the smallest
    // size, not just as it was first laid out.
    w->btnConfirmFolderClick();
    w->PageControl1->setCurrentWidget(w->tsDataFolder);
    QApplication::processEvents();
    for (QWidget* control :
         std::initializer_list<QWidget*>{w->edSampleDataFolder, w->edSampleDataFolderLabel,
                                         w->SpeedButtonHelpSampleData, w->btnConfirmFolder})
        EXPECT_TRUE(wholeInView(*w, control));

    w->btnConfirmFolderClick();
    QApplication::processEvents();
    for (TRadioGroup* group : {w->RadioGroupEngine(), w->RadioGroupContent()}) {
        SCOPED_TRACE(group->objectName().toStdString());
        EXPECT_TRUE(wholeInView(*w, group));
        EXPECT_GE(group->height(), group->sizeHint().height());
        for (int i = 0; i < group->count(); ++i)
            EXPECT_TRUE(textWhole(group->button(i))) << group->Items().at(i).toStdString();
    }
    // Items 2 and 1 are FB_4_0 and the sdctRailAccident project, the pair for 2023.
    EXPECT_EQ(w->RadioGroupEngine()->ItemIndex(), 2);
    EXPECT_EQ(w->RadioGroupContent()->ItemIndex(), 1);
    EXPECT_TRUE(wholeInView(*w, w->ButtonSelectNext));

    w->ButtonSelectNextClick();
    // The recorder must exist before the reset click, which asks a question. Answering No keeps
    // the import from going ahead, while the status box stays on show for measuring.
    MsgRecorder recorder(mrNo);
    w->ButtonResetDataClick(w->ButtonResetData);
    // Seven-digit counts make a long progress text, which gives the width check on the bar below
    // something hard to fit.
    w->DisplayRowProgress(QStringLiteral("Ingredient"), 4000000, 9999999);
    QApplication::processEvents();
    // Showing the status box and the bar must not have made the window grow, or the checks below
    // would no longer be about the smallest size.
    ASSERT_EQ(w->size(), w->minimumSize());
    for (QWidget* control :
         std::initializer_list<QWidget*>{w->ButtonResetData, w->DownloadFirstBox(), w->ProgressBarTable})
        EXPECT_TRUE(wholeInView(*w, control));
    EXPECT_TRUE(textWhole(w->ButtonResetData));
    EXPECT_GE(w->ProgressBarTable->width(),
              w->ProgressBarTable->fontMetrics().horizontalAdvance(w->ProgressBarTable->text()));
    // The viewport is the memo's text area without its frame, so this asks for four readable
    // lines.
    EXPECT_GE(w->Memo1->viewport()->height(), 4 * w->Memo1->fontMetrics().lineSpacing());
}

TEST_F(Window, ResetPageControlsStayWholeAtEveryHeight) {
    auto w = make();
    w->show();
    w->ButtonSelectNextClick();
    // Read after show(), so that the heights built from it start at the limit that really holds
    // for the window.
    const int smallest = w->minimumHeight();
    MsgRecorder recorder(mrNo);
    // The reset button shows the status box with its own height rule; a later resize applies the other.
    for (const int h : {smallest, smallest + 1, 260, 300, 400, 543, 600, 800, 1200}) {
        SCOPED_TRACE(h);
        // The change handler hides the status box. Each round so starts without it, and the click
        // below has to show and place it anew.
        w->PageControl1Change();
        w->resize(576, h);
        // Heights below the minimum are raised to it: if the minimum were 500, the 260, 300 and
        // 400 rounds would all run at 500.
        ASSERT_EQ(w->height(), qMax(h, smallest));
        w->ButtonResetDataClick(w->ButtonResetData);
        ASSERT_TRUE(w->GroupBoxMemo->isVisible());
        EXPECT_GE(w->GroupBoxMemo->height(), 25);
        // QRect::bottom() is y + height - 1, so a box that ends flush with the window ends at
        // height - 1.
        EXPECT_EQ(w->GroupBoxMemo->geometry().bottom(), w->height() - 1);
        EXPECT_TRUE(wholeInView(*w, w->ButtonResetData));
        EXPECT_TRUE(wholeInView(*w, w->DownloadFirstBox()));
    }
    // The first pass has the pages alone, the second has them share the window with the status
    // box. Every height is tried one pixel at a time, because a rounding step or a change of rule
    // can go wrong at a single height.
    for (const bool shown : {false, true}) {
        w->PageControl1Change();
        // This has to follow PageControl1Change(), which would hide the box again.
        w->GroupBoxMemo->setVisible(shown);
        for (int h = smallest; h <= 1200; ++h) {
            SCOPED_TRACE(testing::Message() << "height " << h << (shown ? ", status box shown" : ""));
            w->resize(576, h);
            // ASSERT ends the test at the first bad height; EXPECT would report hundreds of
            // neighbouring heights for one cause.
            ASSERT_TRUE(wholeInView(*w, w->ButtonResetData));
            ASSERT_TRUE(wholeInView(*w, w->DownloadFirstBox()));
            if (shown) {
                ASSERT_GE(w->GroupBoxMemo->height(), 25);
            }
        }
    }
}

TEST_F(Window, RowProgressFillsTheBarWithRateAndTimeLeft) {
    auto w = make();
    w->show();
    w->ButtonSelectNextClick();
    EXPECT_TRUE(w->ProgressBarTable->isHidden());
    struct Case {
        QString table;
        qint64 done, total;
        int maximum, value;
        // Just the start of the text is compared, because the rate and time left that follow
        // depend on how fast the test runs.
        QString textStart;
    };
    const Case cases[] = {
        {"RecipeBase", 0, 200, 200, 0, "RecipeBase: 0 of 200 rows"},
        {"RecipeBase", 50, 200, 200, 50, "RecipeBase: 50 of 200 rows, "},
        {"RecipeBase", 200, 200, 200, 200, "RecipeBase: 200 of 200 rows, "},
        // A table of unknown size: a busy bar and the count alone.
        {"Country", 10, 0, 1, 0, "Country: 10 rows, "},
        // A count past a wrong estimate never leaves the bar's range.
        {"City", 300, 250, 250, 250, "City: 300 of 250 rows, "},
    };
    // One window serves all cases in turn, so they also show that range, value and text follow a
    // change of table. In the last one the bar stops at 250 while its text still tells the true
    // count, 300.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.textStart.toStdString());
        w->DisplayRowProgress(c.table, c.done, c.total);
        EXPECT_TRUE(w->ProgressBarTable->isVisible());
        EXPECT_EQ(w->ProgressBarTable->maximum(), c.maximum);
        EXPECT_EQ(w->ProgressBarTable->value(), c.value);
        EXPECT_TRUE(w->ProgressBarTable->text().startsWith(c.textStart)) << w->ProgressBarTable->text().toStdString();
    }
    EXPECT_TRUE(wholeInView(*w, w->ProgressBarTable));
    // A page change puts the last run's bar away with its status box.
    w->PageControl1->setCurrentWidget(w->TabSheet1);
    EXPECT_TRUE(w->ProgressBarTable->isHidden());
}

TEST_F(Window, StartUpWarningsShowOnTheFirstActivation) {
    const QString warning = "No sample data folder is registered; using /tmp/x/";
    struct Case {
        const char* name;
        QStringList args;
        bool box;  // a warning box, else a status line
    };
    // The unattended case names an unknown server type, so that nothing runs after the warning.
    for (const Case& c : {Case{"user", {"prog"}, true}, Case{"unattended", {"prog", "/dst=Foo", "/AutoRun"}, false}}) {
        SCOPED_TRACE(c.name);
        MsgRecorder recorder;
        // Acting on the command line is remembered for the whole process, so the mark is cleared
        // before each case; otherwise the second window could ignore its arguments.
        TfmVxcResetDataMain::resetCommandLineOnce();
        auto w = make(c.args);
        w->setStartUpWarnings({warning});
        w->FormActivate();
        // The second activation is there to add nothing: the user case below still expects a
        // single message.
        w->FormActivate();
        // Unattended mode belongs to the process, not to the window, so it is switched off before
        // the next case runs.
        TQtMsgHandler::setUnattended(false);
        if (c.box) {
            ASSERT_EQ(recorder.messages.size(), 1);
            EXPECT_EQ(recorder.messages[0], warning);
            EXPECT_EQ(recorder.types[0], TMsgDlgType::mtWarning);
        } else {
            // The recorder may hold other messages in this case; what counts is that the warning
            // went to the status box and not to a message box.
            EXPECT_FALSE(recorder.messages.contains(warning));
            EXPECT_EQ(w->Memo1->toPlainText().split('\n').first(), "Warning=" + warning);
            EXPECT_TRUE(w->GroupBoxMemo->isVisible() || !w->isVisible());
        }
    }
    TfmVxcResetDataMain::resetCommandLineOnce();
}

TEST_F(Window, AboutBoxAndHelpButton) {
    const QStringList lines = TfmVxcResetDataMain::AboutText().split('\n');
    ASSERT_EQ(lines.size(), 9);
    EXPECT_EQ(lines[0], "Import utility v1.0.0.1");
    EXPECT_EQ(lines[1], "for use with Verlox Search Engine v4.077 from Zentrolab Corp.");
    EXPECT_TRUE(lines[2].startsWith("https://"));
    EXPECT_TRUE(lines[3].isEmpty());
    EXPECT_TRUE(lines[4].startsWith("Most import routines use FireDAC TFDBatchMove "));
    EXPECT_EQ(lines[6], "NexusDB files made by nxImporter.exe");
    EXPECT_TRUE(lines[8].endsWith(" for linux64"));

    auto w = make();
    MsgRecorder recorder;
    // A context menu request on the window opens the About box. Sending the event directly needs
    // no pointer and no shown window.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), w->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(w.get(), &event);
    w->SpeedButtonHelpSampleData->click();
    // The messages are in the order of the two actions, so index 0 belongs to the About box and
    // index 1 to the help button.
    ASSERT_EQ(recorder.messages.size(), 2);
    EXPECT_EQ(recorder.messages[0], TfmVxcResetDataMain::AboutText());
    EXPECT_EQ(recorder.types[0], TMsgDlgType::mtInformation);
    EXPECT_TRUE(recorder.messages[1].startsWith("To control this value, please exit now and run v_setup"));
}

TEST_F(Window, CommandLineSelectsOrKeeps) {
    struct Case {
        const char* name;
        QStringList args;
        QString server;  // expected selection afterwards
        sdct project;
        bool downloadFirst;
        bool error;
    };
    const QString rail = "FB_4_0";
    // The rows fix the syntax: a switch starts with "/" or "-", takes its value after "=" or ":",
    // ignores case, and accepts a type with or without its dst or sdct prefix. An empty value
    // leaves the default. NX_4 is a known type that the window does not offer, so it is passed
    // over without an error, while an unknown name is one.
    const Case cases[] = {
        {"none", {}, rail, sdct::sdctRailAccident, false, false},
        {"sqlite recipe", {"/dst=sqlite_3", "/sdct=recipe"}, "SQLite_3", sdct::sdctRecipe, false, false},
        {"prefixed names", {"-dst:dstPG_16", "/sdct=sdctWorld"}, "PG_16", sdct::sdctWorld, false, false},
        {"bare dst", {"/dst"}, rail, sdct::sdctRailAccident, false, false},
        {"dst colon only", {"/dst:"}, rail, sdct::sdctRailAccident, false, false},
        {"dstx is another switch", {"/dstx=PG_16"}, rail, sdct::sdctRailAccident, false, false},
        {"not offered kept", {"/dst=NX_4"}, rail, sdct::sdctRailAccident, false, false},
        {"unknown type", {"/dst=Foo"}, rail, sdct::sdctRailAccident, false, true},
        {"unknown project", {"/sdct=Bar"}, rail, sdct::sdctRailAccident, false, true},
        {"minus download", {"-DownloadFirst"}, rail, sdct::sdctRailAccident, true, false},
        {"lower download", {"/downloadfirst"}, rail, sdct::sdctRailAccident, true, false},
        {"download with value", {"/DownloadFirst=1"}, rail, sdct::sdctRailAccident, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MsgRecorder recorder;
        auto w = make(QStringList{"prog"} + c.args);
        QString error;
        // Without /AutoRun the switches just set the controls. The result is then false even for
        // good input, so errors have to be read from the text.
        EXPECT_FALSE(w->Run_from_Command_Line(&error));
        EXPECT_EQ(w->RadioGroupEngine()->selectedText(), c.server);
        EXPECT_EQ(SelectedSampleContentType(w->RadioGroupContent()), c.project);
        EXPECT_EQ(w->DownloadFirstBox()->isChecked(), c.downloadFirst);
        EXPECT_EQ(!error.isEmpty(), c.error) << error.toStdString();
        EXPECT_EQ(w->PageControl1->currentWidget(), w->tsDataFolder);
        if (c.error) {
            EXPECT_TRUE(error.startsWith("Invalid Command Line"));
        }
    }
}

// An unattended run has nobody to notice that another server or project was used. A type or
// project that is not offered, which an attended start passes over, is therefore an error here,
// and the window stays on its first page.
TEST_F(Window, UnattendedRunRefusesWhatItCannotRun) {
    struct Case {
        const char* name;
        QStringList args;
    };
    for (const Case& c : {Case{"unknown type", {"/dst=Foo", "/sdct=Recipe", "/AutoRun"}},
                          Case{"type not offered", {"/dst=NX_4", "/sdct=Recipe", "/AutoRun"}},
                          Case{"project not offered", {"/dst=SQLite_3", "/sdct=Foodb", "/AutoRun"}}}) {
        SCOPED_TRACE(c.name);
        MsgRecorder recorder;
        auto w = make(QStringList{"prog"} + c.args);
        QString error;
        EXPECT_FALSE(w->Run_from_Command_Line(&error));
        EXPECT_TRUE(error.startsWith("Invalid Command Line")) << error.toStdString();
        EXPECT_EQ(w->PageControl1->currentWidget(), w->tsDataFolder);
        EXPECT_FALSE(w->Memo1->toPlainText().contains("Import=Finished"));
        // The error is the first line of the status text, so nothing was reported before the
        // arguments had been checked.
        EXPECT_TRUE(w->Memo1->toPlainText().startsWith("error=Invalid Command Line"));
    }
}

TEST_F(Window, UnattendedRunWarnsOfAFilterForAProjectThatHasNone) {
    MsgRecorder recorder;
    auto w = make({"prog", "/dst=SQLite_3", "/sdct=World", "/Filter=((", "/AutoRun"});
    QString error;
    // The filter text has unbalanced brackets and still does not stop the run: for this project it
    // earns a warning and is not refused as a bad argument. True means that the run was carried
    // out, not that the import succeeded.
    EXPECT_TRUE(w->Run_from_Command_Line(&error)) << error.toStdString();
    const QString status = w->Memo1->toPlainText();
    EXPECT_FALSE(status.contains("Invalid Command Line")) << status.toStdString();
    EXPECT_TRUE(status.contains("Warning=The filter applies to the Recipe project only")) << status.toStdString();
}

TEST_F(Window, UnattendedRunAsksNothingChecksFirstAndEndsWithTheOutcomeLine) {
    QDir(m_root.path()).mkpath("SQLite_3");
    const QString db = m_root.filePath("SQLite_3/Recipe.db3");
    // SQLite keeps -journal and -wal files beside a database. All three are made here, so that
    // erasing any of them too early would show.
    for (const QString& f : {db, db + "-journal", db + "-wal"}) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Yes is the dangerous answer: were the question asked after all, the run would go ahead and
    // the loop below would find its text.
    MsgRecorder recorder(mrYes);
    auto w = make({"prog", "/dst=SQLite_3", "/sdct=Recipe", "/AutoRun"});
    // The result is true although the run ends in an error line; a caller learns the outcome from
    // the last status line or the summary file.
    EXPECT_TRUE(w->Run_from_Command_Line());
    for (const QString& m : recorder.messages)
        EXPECT_FALSE(m.contains("SQLite3 using this folder")) << m.toStdString();
    EXPECT_EQ(w->PageControl1->currentWidget(), w->tsResetData);
    // This root holds no master files and no connection definitions: the run must say so before it erases
    // anything, and never claim success.
    EXPECT_TRUE(QFile::exists(db));
    EXPECT_TRUE(QFile::exists(db + "-journal"));
    EXPECT_TRUE(QFile::exists(db + "-wal"));
    const QStringList lines = w->Memo1->toPlainText().split('\n');
    EXPECT_TRUE(lines.last().startsWith("error=")) << lines.last().toStdString();
    EXPECT_TRUE(w->ButtonResetData->isEnabled());
    EXPECT_FALSE(w->GroupBoxMemo->isHidden());
    // The window closes after an unattended run: the summary file keeps the outcome for scripts.
    QFile summary(RunSummaryFilePath());
    ASSERT_TRUE(summary.open(QIODevice::ReadOnly)) << summary.fileName().toStdString();
    // Text that is not JSON gives an empty object, so the comparisons below fail cleanly and
    // nothing crashes.
    const QJsonObject json = QJsonDocument::fromJson(summary.readAll()).object();
    EXPECT_EQ(json.value("outcome").toString(), lines.last());
    // The summary names the project by its identifier, not by the caption shown in the window.
    EXPECT_EQ(json.value("project").toString(), "sdctRecipe");
}

TEST_F(Window, UserClickAsksLocksAndHonoursNo) {
    QDir(m_root.path()).mkpath("SQLite_3");
    const QString db = m_root.filePath("SQLite_3/Recipe.db3");
    {
        QFile file(db);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    auto w = make();
    w->show();
    ASSERT_TRUE(SelectServerTypeItem(w->RadioGroupEngine(), dst::dstSQLite_3));
    ASSERT_TRUE(SelectSampleContentItem(w->RadioGroupContent(), sdct::sdctRecipe));
    w->ButtonSelectNextClick();

    MsgRecorder recorder(mrNo);
    bool lockedWhileAsking = false;
    bool closeRefused = false;
    bool pointerWhileAsking = false;
    // This runs inside ButtonResetDataClick, at the moment the question is open. It just notes
    // what it sees; the checks come after the click has returned.
    recorder.onMessage = [&](const QString&) {
        lockedWhileAsking = !w->PageControl1->isTabEnabled(0) && !w->PageControl1->isTabEnabled(1) &&
                            !w->RadioGroupEngine()->isEnabled() && !w->RadioGroupContent()->isEnabled() &&
                            !w->ButtonResetData->isEnabled() && !w->SpeedButtonHelpSampleData->isEnabled() &&
                            !w->DownloadFirstBox()->isEnabled();
        // overrideCursor() is null when no override is set, so that is tested before its shape is
        // read. An arrow shows the user that the window waits for an answer and is not busy.
        pointerWhileAsking =
            QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::ArrowCursor;
        // close() returns false when the window turns the request down, as it must while a run is
        // under way.
        closeRefused = !w->close();
        // Neither the About box nor a tab click may interrupt the run.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), w->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(w.get(), &event);
        QTabBar* tabs = w->PageControl1->tabBar();
        // The click aims at the middle of the first tab. That it changed nothing is checked below,
        // where the reset page is still the current one.
        QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(0).center());
    };
    // Declining is not a failure, so the returned error text is empty.
    EXPECT_EQ(w->ButtonResetDataClick(w->ButtonResetData), QString());
    // A single message also proves that the context menu request above did not open the About box.
    ASSERT_EQ(recorder.messages.size(), 1);
    EXPECT_EQ(recorder.messages[0],
              "Import into SQLite3 using this folder:\r\n" + SampleDataRoot + "SQLite_3\r\n?");
    EXPECT_TRUE(lockedWhileAsking);
    EXPECT_TRUE(pointerWhileAsking);
    EXPECT_TRUE(closeRefused);
    // Cursor overrides form a stack, so null here means that each one set during the run was taken
    // off again.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(w->PageControl1->currentWidget(), w->tsResetData);
    EXPECT_TRUE(QFile::exists(db));
    // The per-table summary, then the outcome line last.
    const QStringList lines = w->Memo1->toPlainText().split('\n');
    const QStringList summary = FormatTableSummary(w->Pipeline()->tables());
    // One heading line plus one line for each table of the project.
    ASSERT_EQ(summary.size(), 1 + SampleTableLists(sdct::sdctRecipe).size());
    ASSERT_GT(lines.size(), summary.size());
    EXPECT_EQ(lines.mid(lines.size() - 1 - summary.size(), summary.size()), summary);
    EXPECT_TRUE(summary.last().endsWith("not started"));
    EXPECT_EQ(lines.last(), "Import=Finished");
    EXPECT_TRUE(w->GroupBoxMemo->isVisible());
    EXPECT_TRUE(wholeInView(*w, w->ButtonResetData));
    EXPECT_TRUE(w->PageControl1->isTabEnabled(0));
    EXPECT_TRUE(w->PageControl1->isTabEnabled(1));
    EXPECT_TRUE(w->DownloadFirstBox()->isEnabled());
    EXPECT_TRUE(w->ButtonResetData->isEnabled());
    // The handler needs the button that was clicked; a null sender raises the form's own
    // exception.
    EXPECT_THROW(w->ButtonResetDataClick(nullptr), EVxcExampleForm);
}

TEST_F(Window, ASignalAtTheQuestionClosesTheBoxAndTheRunEndsInterruptedChangingNothing) {
    QDir(m_root.path()).mkpath("SQLite_3");
    const QString db = m_root.filePath("SQLite_3/World_x.db3");
    {
        QFile file(db);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Known contents let the test show at the end that the file was not rewritten, where its
        // mere existence would prove less.
        file.write("the previous database");
    }
    const TMsgHandler saved = InstallQtMsgHandler();  // a real box, as a user sees it
    TQtMsgHandler::setUnattended(false);
    auto w = make();
    w->show();
    ASSERT_TRUE(SelectServerTypeItem(w->RadioGroupEngine(), dst::dstSQLite_3));
    ASSERT_TRUE(SelectSampleContentItem(w->RadioGroupContent(), sdct::sdctWorld));
    w->ButtonSelectNextClick();
    bool boxShown = false;
    // The click further down blocks in the box's own event loop, and timers fire there. Both must
    // therefore be started before the click.
    QTimer::singleShot(200, [&boxShown] {
        // Recorded before the interrupt is requested, to prove that the box was open when it came.
        // The request is made by a direct call, so no real signal reaches the test process.
        boxShown = QApplication::activeModalWidget() != nullptr;
        RequestInterrupt(SIGTERM);
    });
    // Should the box stay, the test answers it No after a while, so that it fails instead of waiting.
    bool answeredByTheTest = false;
    QTimer::singleShot(10000, w.get(), [&answeredByTheTest] {
        // The cast gives null when no box is open, and then the flag stays false. In a good run
        // the click has returned long before this fires.
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        answeredByTheTest = box != nullptr;
        if (box) box->reject();
    });
    const QString error = w->ButtonResetDataClick(w->ButtonResetData);
    // The request is a state of the whole process. Left set, it could end the runs of later tests
    // as interrupted.
    ClearInterrupt();
    SetMsgHandler(saved);
    EXPECT_TRUE(boxShown);
    EXPECT_FALSE(answeredByTheTest) << "the box did not give way to the signal";
    EXPECT_EQ(error, kInterruptedText);
    EXPECT_EQ(w->Memo1->toPlainText().split('\n').last(), "error=interrupted");
    QFile file(db);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("the previous database"));
}

TEST_F(Window, AStepThatRaisesWritesTheErrorAndEnablesTheButton) {
    auto w = make();
    bool busyWhileRunning = false;
    // The pipeline's question is a handy point inside a run to fail at. The return type is written
    // out because a body that just throws would be deduced as void.
    w->Pipeline()->setQuestionHandler([&](const QString&) -> bool {
        busyWhileRunning =
            QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        throw std::runtime_error("server went away");
    });
    w->ButtonSelectNextClick();
    // The exception does not leave the click handler: its text comes back as the result and also
    // ends the status box as the error line.
    EXPECT_EQ(w->ButtonResetDataClick(w->ButtonResetData), "server went away");
    EXPECT_EQ(w->Memo1->toPlainText().split('\n').last(), "error=server went away");
    EXPECT_TRUE(w->ButtonResetData->isEnabled());
    EXPECT_TRUE(w->Pipeline()->lastRunRaised());
    EXPECT_TRUE(busyWhileRunning);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(QtMsgHandler, UnattendedNeverBlocks) {
    QStringList sink;
    // The sink receives the kind of each message and its text, and so stands in for the boxes that
    // nobody would be there to close.
    TQtMsgHandler::setUnattended(true, [&sink](const QString& a, const QString& b) { sink << a + "=" + b; });
    const TMsgHandler saved = InstallQtMsgHandler();
    EXPECT_EQ(MsgWarningOK("disk low"), mrOk);
    EXPECT_EQ(MsgErrorOK("no server"), mrOk);
    // A question that nobody can answer counts as No, so an unattended run does not take silence
    // for consent.
    EXPECT_FALSE(MsgYesNo("Erase?"));
    SetMsgHandler(saved);
    TQtMsgHandler::setUnattended(false);
    EXPECT_EQ(sink, (QStringList{"Warning=disk low", "Error=no server", "Confirmation=Erase?"}));
}

int main(int argc, char** argv) {
    // Test discovery lists the cases without the test environment: never depend on a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Widgets need a QApplication, and it reads the platform variable as it is built, so the
    // variable is set first. A value given from outside is kept.
    QApplication app(argc, argv);
    // A local of main, so the modules exist before the first test starts and until the last one
    // has ended.
    vximport::TImportModules modules;  // the program makes them at start-up
    CSLogMask.store(0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
