/*
 * Builds radio groups from the server types and sample contents that are available, and turns a
 * selected caption back into an enumeration value. A group holds captions only, so an item's index
 * says nothing about the enumeration: unavailable entries are left out and the rest close up. Both
 * create methods go through one helper that stacks the groups on a shared parent. They have to run
 * before the GUI getters and the reports built on those getters, which throw without a group.
 * Report lines go to the memo, if there is one, and to the log.
 */
#include "shell/VxcExampleMainForm.h"

#include "support/CSLog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDate>
#include <QFileInfo>
#include <QGridLayout>
#include <QRadioButton>
#include <QScreen>
#include <QSysInfo>

#include <atomic>

namespace {

// Zero means no override, so currentYear() falls back to the clock.
std::atomic<int> g_yearOverride{0};

QFont segoeUi10() {
    QFont font(QStringLiteral("Segoe UI"));
    font.setPointSize(10);
    font.setWeight(QFont::Normal);
    return font;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// TRadioGroup

TRadioGroup::TRadioGroup(QWidget* parent)
    : QGroupBox(parent), m_buttons(new QButtonGroup(this)), m_grid(new QGridLayout(this)) {
    m_buttons->setExclusive(true);
    // idToggled fires for the button that goes off as well as for the one that goes on. Passing on
    // only the checked one gives a single signal per change of selection, and none when the
    // selection is cleared.
    connect(m_buttons, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked) emit itemIndexChanged(id);
    });
}

// At least one column is kept because rebuild() divides by this number.
void TRadioGroup::setColumns(int columns) {
    m_columns = qMax(1, columns);
    rebuild();
}

void TRadioGroup::setItems(const QStringList& items) {
    m_items = items;
    rebuild();
}

int TRadioGroup::ItemIndex() const { return m_buttons->checkedId(); }

// An index without a button, such as -1 or one past the end, clears the selection instead of being
// ignored.
void TRadioGroup::setItemIndex(int index) {
    if (QAbstractButton* b = button(index)) {
        b->setChecked(true);
        return;
    }
    // No item: clear the selection, which an exclusive group refuses while a button is checked.
    if (QAbstractButton* checked = m_buttons->checkedButton()) {
        m_buttons->setExclusive(false);
        checked->setChecked(false);
        m_buttons->setExclusive(true);
    }
}

QString TRadioGroup::selectedText() const {
    const int index = ItemIndex();
    return index >= 0 && index < m_items.size() ? m_items.at(index) : QString();
}

QAbstractButton* TRadioGroup::button(int index) const { return m_buttons->button(index); }

// The selection is read before the old buttons go, as it lives only in the button group. It is
// restored by index, not by text, so after a change of items the same position may carry another
// caption. If the new list is too short, nothing is selected. Restoring checks a new button, so
// itemIndexChanged is emitted again even for an unchanged index.
void TRadioGroup::rebuild() {
    const int selected = ItemIndex();
    for (QAbstractButton* b : m_buttons->buttons()) {
        m_buttons->removeButton(b);
        delete b;
    }
    // Columns are filled top to bottom, as many rows as the longest column needs.
    const int rows = (m_items.size() + m_columns - 1) / m_columns;
    for (int i = 0; i < m_items.size(); ++i) {
        auto* radio = new QRadioButton(m_items.at(i), this);
        radio->setObjectName(QStringLiteral("Item%1").arg(i));
        // The item's index serves as the button's id, which is what lets checkedId() and button()
        // work directly with item indexes.
        m_buttons->addButton(radio, i);
        // With 5 items in 3 columns there are (5 + 2) / 3 = 2 rows, so item 3 lands in row 1,
        // column 1 and item 4 in row 0, column 2. With 4 items there are also 2 rows, and the
        // third column stays unused.
        m_grid->addWidget(radio, rows > 0 ? i % rows : 0, rows > 0 ? i / rows : 0);
    }
    if (selected >= 0) setItemIndex(selected);
}

// ---------------------------------------------------------------------------------------------------
// TVxcExampleMainForm

TVxcExampleMainForm::TVxcExampleMainForm(QWidget* owner) : QWidget(owner) {
    // The memo is made before the form's own parts, owned by the form but shown only where a program
    // places it.
    FMemoResults = new QPlainTextEdit(this);
    FMemoResults->setObjectName(QStringLiteral("FMemoResults"));
    FMemoResults->setVisible(false);
    FMemoResults->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    FMemoResults->setFont(segoeUi10());
    QPalette palette = FMemoResults->palette();
    // A factor of 400 divides the brightness by four, giving a dark background for the
    // highlighted-text colour set next.
    palette.setColor(QPalette::Base, palette.color(QPalette::Window).darker(400));
    palette.setColor(QPalette::Text, palette.color(QPalette::HighlightedText));
    FMemoResults->setPalette(palette);

    setFont(segoeUi10());
    // The path is relative, so whether the icon is found depends on the working directory. Setting
    // it also sets WA_SetWindowIcon, which TfmVxcResetDataMain tests before it falls back on its
    // own icon.
    const QString iconFile = QStringLiteral("../Common/VxcExample.ico");
    if (QFileInfo::exists(iconFile)) {
        setWindowIcon(QIcon(iconFile));
        QApplication::setWindowIcon(windowIcon());
    }
}

// The pointers are guarded: a group or memo that already went with its parent reads as null here,
// and deleting null does nothing. A memo handed in through setMemoResults() is deleted too.
TVxcExampleMainForm::~TVxcExampleMainForm() {
    CodeSite().EnterMethod(QStringLiteral("TVxcExampleMainForm.Destroy"));
    delete FRadioGroupContent.data();
    delete FRadioGroupEngine.data();
    delete FMemoResults.data();
    CodeSite().ExitMethod(QStringLiteral("TVxcExampleMainForm.Destroy"));
}

int TVxcExampleMainForm::currentYear() {
    const int year = g_yearOverride.load();
    return year != 0 ? year : QDate::currentDate().year();
}

void TVxcExampleMainForm::setCurrentYearOverride(int year) { g_yearOverride.store(year); }

TRadioGroup* TVxcExampleMainForm::makeRadioGroup(QWidget* parent, const QString& name, const QString& caption,
                                                 int columns, const QStringList& items) {
    auto* group = new TRadioGroup(parent);
    group->setObjectName(name);
    // The group stays hidden while it is filled and placed; the caller shows it once the default
    // item is selected.
    group->hide();
    group->setTitle(caption);
    group->setColumns(columns);
    group->setItems(items);
    // Aligned to the top of the parent: full width; a group made later goes above the earlier ones. One
    // sixth of the screen, or what its rows need where that is more: a squeezed row cuts its text.
    const int height = qMax(screenHeight() / 6, group->sizeHint().height());
    // Earlier groups move down by the new group's height to free the top. TfmVxcResetDataMain
    // creates the content group first and the server group second, so the content group ends up
    // lowest, and its button is placed below that one.
    for (QObject* child : parent->children()) {
        auto* other = qobject_cast<TRadioGroup*>(child);
        if (other && other != group) other->move(other->x(), other->y() + height);
    }
    group->setGeometry(0, 0, parent->width(), height);
    return group;
}

void TVxcExampleMainForm::CreateRadioGroupServerType(QWidget* parent) {
    // The guarded pointer becomes null when the group dies with its parent, so a later call can
    // then build a new one.
    if (FRadioGroupEngine || !parent) return;
    QStringList items;
    for (int i = 0; i <= static_cast<int>(TDatabaseServerType::dstSQLite_3); ++i) {
        const auto type = static_cast<TDatabaseServerType>(i);
        if (ServerTypeAvailable(type)) items << ServerTypeShortName(type);
    }
    TRadioGroup* group = makeRadioGroup(parent, QStringLiteral("rgDatabaseServerType"),
                                        QStringLiteral("Database Server Type"), 3, items);
    // In 2024 the last item is preselected, otherwise the third. With fewer than three items index
    // 2 has no button, and nothing is selected.
    group->setItemIndex(currentYear() == 2024 ? items.size() - 1 : 2);
    FRadioGroupEngine = group;
    group->show();
}

void TVxcExampleMainForm::CreateRadioGroupContentType(QWidget* parent, bool FlagAsSingleTable) {
    CSMethodScope scope(this, QStringLiteral("CreateRadioGroupContentType"));
    FAsSingleTable = FlagAsSingleTable;
    CSSend(QStringLiteral("FAsSingleTable"), CSBoolText(FAsSingleTable));
    if (FRadioGroupContent || !parent) return;
    QStringList items;
    for (int i = 0; i <= static_cast<int>(TvxSampleDatabaseContentType::sdctUnknown); ++i) {
        const auto project = static_cast<TvxSampleDatabaseContentType>(i);
        if (!SampleContentAvailable(project)) continue;
        // In single-table form a project adds one item for each of its tables, so items and
        // projects no longer correspond one to one.
        if (FlagAsSingleTable) {
            for (TDatabaseContentType kind : SampleTableLists(project)) items << TableContentCaption(kind);
        } else {
            items << SampleContentCaption(project);
        }
    }
    TRadioGroup* group = makeRadioGroup(parent, QStringLiteral("rgDatabaseContentType"),
                                        FlagAsSingleTable ? QStringLiteral("Table Content Type")
                                                          : QStringLiteral("Sample Database Content Type"),
                                        1, items);
    group->setItemIndex(currentYear() == 2024 ? items.size() - 1 : 1);
    FRadioGroupContent = group;
    group->show();
}

TDatabaseServerType TVxcExampleMainForm::GUIDatabaseServerType() const {
    // The check is made here because SelectedServerType() accepts a null group and would resolve
    // an empty text instead of failing.
    if (!FRadioGroupEngine) throw EVxcExampleForm(QStringLiteral("FRadioGroupEngine is nil"));
    return SelectedServerType(FRadioGroupEngine);
}

TDatabaseContentType TVxcExampleMainForm::GUITableContentType() const {
    if (!FRadioGroupContent) throw EVxcExampleForm(QStringLiteral("FRadioGroupContent is nil"));
    return SelectedTableContentType(FRadioGroupContent);
}

QString TVxcExampleMainForm::EngineString(TDatabaseServerType serverType) const {
    // The leading :: is needed: without it the member would call itself without end.
    return ::EngineString(serverType);
}

// An empty Info2 counts as not given, so an empty value leaves just the label, without " = ".
// Processing events lets the memo repaint during long work, but it also lets other handlers run
// before this call returns, so callers must be ready for re-entry.
void TVxcExampleMainForm::Report(const QString& Info, const QString& Info2) {
    const QString line = Info2.isEmpty() ? Info : Info + QStringLiteral(" = ") + Info2;
    if (FMemoResults) FMemoResults->appendPlainText(line);
    QApplication::processEvents();
    if (Info2.isEmpty()) {
        CodeSite().Send(Info);
    } else {
        CodeSite().Send(Info, Info2);
    }
}

void TVxcExampleMainForm::ReportClear() {
    if (FMemoResults) FMemoResults->clear();
}

void TVxcExampleMainForm::ReportDatabaseContentType() {
    Report(QStringLiteral("Database Content Type"), TableContentTypeName(GUITableContentType()));
}

void TVxcExampleMainForm::ReportDatabaseServerType() {
    // This line is written before the server group is read, so it remains in the memo even when
    // the next report throws for a missing group.
    Report(QStringLiteral("Sample data root"), SampleDataRoot);
    Report(QStringLiteral("Database Server"), EngineString(GUIDatabaseServerType()));
}

void TVxcExampleMainForm::ReportFieldCount() {
    Report(QStringLiteral("Number of Fields Indexed = ") +
           QString::number(SharedFieldCount(GUITableContentType(), false)));
}

void TVxcExampleMainForm::ReportWin3264() {
    Report(QStringLiteral("Compiled for win64"));
    const QString arch = QSysInfo::currentCpuArchitecture();
    if (arch == QLatin1String("x86_64")) {
        Report(QStringLiteral("Runtime architecture = arIntelX64"));
    } else if (arch == QLatin1String("i386")) {
        // Any other architecture, arm64 for instance, gets no runtime line.
        Report(QStringLiteral("Runtime architecture = arIntelX86 (32-bit)"));
    }
}

// ---------------------------------------------------------------------------------------------------
// Radio group routines

bool SelectServerTypeItem(TRadioGroup* group, TDatabaseServerType serverType) {
    if (!group) return false;
    for (int i = 0; i < group->count(); ++i) {
        // Each caption is resolved and compared by value, so the caller needs to know neither the
        // item's wording nor its position among the available ones.
        if (Name_to_ServerType(group->Items().at(i)) == serverType) {
            group->setItemIndex(i);
            return true;
        }
    }
    return false;
}

bool SelectSampleContentItem(TRadioGroup* group, TvxSampleDatabaseContentType project) {
    if (!group) return false;
    for (int i = 0; i < group->count(); ++i) {
        if (Caption_to_SampleContentType(group->Items().at(i)) == project) {
            group->setItemIndex(i);
            return true;
        }
    }
    return false;
}

TDatabaseServerType SelectedServerType(const TRadioGroup* group) {
    // A null group and a group without a selection give the same result, as both resolve an empty
    // text.
    return Name_to_ServerType(group ? group->selectedText() : QString());
}

TDatabaseContentType SelectedTableContentType(const TRadioGroup* group) {
    return Caption_to_TableContentType(group ? group->selectedText() : QString());
}

TvxSampleDatabaseContentType SelectedSampleContentType(const TRadioGroup* group) {
    return Caption_to_SampleContentType(group ? group->selectedText() : QString());
}

void AdjustControlTopHeight(TRadioGroup* group, QWidget* button, int& height) {
    CSMethodScope scope(nullptr, QStringLiteral("AdjustControlTopHeight"));
    // Neither pointer is checked, so both must exist, and the group must already have its final
    // place. A group at y 180 with height 180 puts the button at 375; with a button 33 high and a
    // screen of 1080, height becomes max(375 + 33 + 295, 360) = 703.
    button->move(258, group->y() + group->height() + 15);
    height = qMax(button->y() + button->height() + 295, screenHeight() / 3);
}

int screenHeight() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // This is the full height of the primary screen, including space taken by panels. The 0 given
    // without a screen lets the qMax calls above fall back on what the controls need.
    return screen ? screen->geometry().height() : 0;
}
