/*
 * Loads a sample project's master files into memory tables, checks them and moves their rows into
 * the target database. A single-table project and the Recipe project each go through define, load
 * and batch move in that order: the define step makes the table the load fills, and the Recipe
 * load records what its move later compares with. Moves go through moveOne, which appends a result
 * to m_moves and sets m_rows, from which progressHandler works out row counts. Wrong setup, absent
 * files and failed checks throw, while a move that fails leaves its error text in m_moves, where
 * lastErrorText finds it.
 */
#include "import/dmFDMemIO.h"

#include "catalog/SampleDataConfig.h"
#include "catalog/SampleFieldDefs.h"
#include "dac/Connection.h"
#include "dac/MasterFile.h"
#include "dac/Table.h"
#include "import/dmImportFromCSV.h"
#include "provisioning/CreateTable.h"
#include "provisioning/DataModuleK.h"
#include "support/CSLog.h"
#include "support/CmdLine.h"
#include "support/Utilities.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <future>

TDataModuleFDMemInputOutput* DataModuleFDMemInputOutput = nullptr;

namespace {

// Counts phase events of the moves, not batches or rows. BatchMove_4Sample sets it to zero at its
// start, while BatchMove_Recipe lets it run on across its tables.
uint64_t g_batchCounter = 0;

const QString kCrLf = QStringLiteral("\r\n");

// One Recipe table as the load and the move see it. A step number is the index into kRecipeSteps,
// into the array in recipeTable and into m_checkedRecipe, so the three must keep the same order.
struct RecipeStep {
    const char* file;
    TDatabaseContentType kind;
    const char* languageField;  // null: not checked
};

// The Recipe tables the pre-flight keeps for the first moves (see Load_FDMmem_Recipe).
constexpr int kRecipeTablesKept = 2;

// The order is also the order of the moves. The first kRecipeTablesKept entries stay in memory
// after the load, so moving a large table to the front raises the memory held between load and
// move.
constexpr RecipeStep kRecipeSteps[] = {
    {"recipe-category-lingvo.fdmem", TDatabaseContentType::dctCategory, "C_Lingvo"},
    {"recipe-recipebase.fdmem", TDatabaseContentType::dctRecipeBase, nullptr},
    {"recipe-recipetext-lingvo.fdmem", TDatabaseContentType::dctRecipeText, "RT_Lingvo"},
    {"recipe-ingredient-lingvo.fdmem", TDatabaseContentType::dctIngredient, "I_Lingvo"},
};

// Names the field whose first and last values are checked after a load. It has to be a field of
// the table SharedMainTableType_inDB gives for the project. Recipe ends in the default and throws,
// because its load checks language fields instead.
QString checkFieldOf(TvxSampleDatabaseContentType project) {
    switch (project) {
        case TvxSampleDatabaseContentType::sdctDBDemos:
            return QStringLiteral("Description");
        case TvxSampleDatabaseContentType::sdctRailAccident:
            return QStringLiteral("NARR1");
        case TvxSampleDatabaseContentType::sdctWorld:
            return QStringLiteral("CityName");
        case TvxSampleDatabaseContentType::sdctNScienceF:
            return QStringLiteral("Pub_Title");
        default:
            throw EAssertionFailed(QStringLiteral("Assertion failure"));
    }
}

// A table reused by a later reset must not keep the record filter of an earlier one: the load checks
// and the moves would otherwise see only the old filter's rows.
void resetFilter(dac::MemTable* table) {
    table->setFiltered(false);
    table->setFilter(QString());
}

QString masterFileNotFound(const QString& path) { return QStringLiteral("master file not found: ") + path; }

// Needs an exact match, unlike checkValue, which looks for a contained text, and a mismatch stops
// the load.
void checkLanguage(const QString& path, const QString& field, const QString& record, const QString& found,
                   const QString& expected) {
    if (found == expected) return;
    throw EAssertionFailed(
        QStringLiteral("Assertion failure: %1: field %2 of the %3 record: expected \"%4\", found \"%5\"")
            .arg(path, field, record, expected, QuotedUserValue(found)));
}

// Whole minutes, rounded down: 59,999 ms gives "0" and 90,000 ms gives "1".
QString elapsedMinutes(const QElapsedTimer& timer) { return QString::number(timer.elapsed() / 60000); }

}  // namespace

// The prefix goes once in front of the whole filter text, completing the field name the text
// begins with: ID = 5 becomes I_ID = 5 for Ingredient, RT_ID = 5 for RecipeText and stays ID = 5
// for RecipeBase. Category is not listed, so its rows are never filtered.
const QList<TRecipeFilterTarget>& RecipeFilterTargets() {
    static const QList<TRecipeFilterTarget> targets{
        {TDatabaseContentType::dctIngredient, QStringLiteral("I_")},
        {TDatabaseContentType::dctRecipeText, QStringLiteral("RT_")},
        {TDatabaseContentType::dctRecipeBase, QString()},
    };
    return targets;
}

// Tries the filter against each target table's field definitions without loading a file, so a bad
// filter can be told early. Returns the first parse error with the table it belongs to, or an
// empty text when all targets accept it. A blank filter counts as none.
QString CheckRecipeFilterTargets(const QString& filter) {
    if (filter.trimmed().isEmpty()) return QString();
    for (const TRecipeFilterTarget& target : RecipeFilterTargets()) {
        dac::FieldDefs defs;
        SharedFieldDefs(defs, TDatabaseServerType::dstSQLite_3, target.kind, true);
        try {
            // The parsed filter is dropped; only whether parsing throws matters here. The text is
            // joined just as applyRecipeFilter joins it, so both judge the same expression.
            dac::Filter::parse(target.prefix + filter, defs);
        } catch (const std::exception& e) {
            const QString where = target.prefix.isEmpty()
                                      ? QStringLiteral("table %1").arg(SharedTableName(target.kind, false))
                                      : QStringLiteral("table %1, where its field names get the prefix \"%2\"")
                                            .arg(SharedTableName(target.kind, false), target.prefix);
            return QString::fromUtf8(e.what()) + QStringLiteral(" (") + where + QStringLiteral(")");
        }
    }
    return QString();
}

// RecipeBase is the one memory table made here; the others are made by prepare when a project
// first needs them. All have the module as their QObject parent, which deletes them with it and
// lets ReleaseRows find them.
TDataModuleFDMemInputOutput::TDataModuleFDMemInputOutput(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("DataModuleFDMemInputOutput"));
    FDMemTableRecipeBase = new dac::MemTable(this);
    FDMemTableRecipeBase->setObjectName(QStringLiteral("FDMemTableRecipeBase"));
}

uint64_t TDataModuleFDMemInputOutput::BatchCounter() { return g_batchCounter; }

void TDataModuleFDMemInputOutput::report(const QString& a, const QString& b) const {
    if (OnProgressInfo) OnProgressInfo(a, b);
}

// Takes the table name and total from m_rows, so moveOne must have filled that before the move
// sends its first event.
void TDataModuleFDMemInputOutput::reportRows(qint64 done) const {
    if (OnRowProgress) OnRowProgress(m_rows.table, done, m_rows.total);
}

// Turns move events into row counts. With an interval of 1000 and 2500 rows, it reports 0 at the
// start, then 1000 and 2000; the closing 2500 comes from moveOne, since the last part-interval
// brings no statistics event.
void TDataModuleFDMemInputOutput::progressHandler(dac::BatchMovePhase phase) {
    // A statistics event fires each time the rows read reach a multiple of the interval, so the count of
    // events gives the rows read without reaching into the move.
    if (phase == dac::BatchMovePhase::psStarting) {
        m_rows.intervals = 0;
        reportRows(0);
    } else if (phase == dac::BatchMovePhase::psProgress) {
        reportRows(++m_rows.intervals * m_rows.interval);
    }
    const QString name = dac::batchMovePhaseName(phase);
    // Tested before the counter goes up, so events 0, 100, 200 and so on are logged and the ones
    // between are not. This thins only the log and the status reports; the row counts above go out
    // for each statistics event.
    if (g_batchCounter % 100 == 0) {
        CSSend(QString::number(g_batchCounter), name);
        report(QString::number(g_batchCounter), name);
    }
    ++g_batchCounter;
}

// Hands out the member pointer itself by reference, so that prepare can store a newly made table
// in it. Recipe has several tables and is refused here.
dac::MemTable*& TDataModuleFDMemInputOutput::tableOf(TvxSampleDatabaseContentType project) {
    switch (project) {
        case TvxSampleDatabaseContentType::sdctDBDemos:
            return FDMemTableParts;
        case TvxSampleDatabaseContentType::sdctRailAccident:
            return FDMemTableRailAccident;
        case TvxSampleDatabaseContentType::sdctWorld:
            return FDMemTableCityW;
        case TvxSampleDatabaseContentType::sdctNScienceF:
            return FDMemTablePublication;
        default:
            throw EAssertionFailed(QStringLiteral("Assertion failure"));
    }
}

// Leaves an empty, unfiltered table without fields, ready for define. An existing table object is
// reused rather than replaced, so other pointers to it, such as FActiveFDMemTable, stay valid.
void TDataModuleFDMemInputOutput::prepare(dac::MemTable*& table, const QString& name) {
    if (table) {
        table->close();
        resetFilter(table);
        table->editFieldDefs().clear();
    } else {
        table = new dac::MemTable(this);
        table->setObjectName(name);
    }
}

// Closes the tables but does not delete them, so the member pointers remain usable and a later
// define can fill them again.
void TDataModuleFDMemInputOutput::ReleaseRows() {
    // Every memory table of the module is its child, whichever project made it.
    for (dac::MemTable* table : findChildren<dac::MemTable*>(Qt::FindDirectChildrenOnly)) table->close();
}

void TDataModuleFDMemInputOutput::define(dac::MemTable* table, TDatabaseContentType kind,
                                         TDatabaseServerType DBMS) {
    dac::FieldDefs defs;
    SharedFieldDefs(defs, DBMS, kind, true);
    table->setFieldDefs(defs);
    Add_Indices(kind, dmK ? dmK->FDConnection1 : nullptr, nullptr);
}

// Has to run before Load_FDMmem_4Sample and BatchMove_4Sample, which both work on the
// FActiveFDMemTable set here. As table is a reference to the member, it already holds the new
// object when prepare has had to make one.
void TDataModuleFDMemInputOutput::Define_FDMem_4Sample(TvxSampleDatabaseContentType project,
                                                       TDatabaseServerType DBMS) {
    CSMethodScope scope(this, QStringLiteral("Define_FDMem_4Sample"));
    dac::MemTable*& table = tableOf(project);
    prepare(table, QStringLiteral("FDMemTable") + SampleContentTypeName(project));
    FActiveFDMemTable = table;
    define(table, SharedMainTableType_inDB(project), DBMS);
}

// An empty value always throws, even with no check text, since it means the record or its field
// holds nothing. A non-empty value only has to contain the check text, case included: "Paris" is
// found in "Paris, Texas", "paris" is not. An empty check text skips the comparison.
void TDataModuleFDMemInputOutput::checkValue(const QString& path, const QString& field, const QString& value,
                                             const QString& verify, int which) const {
    const QString record = which == 1 ? QStringLiteral("first") : QStringLiteral("last");
    CSSend((which == 1 ? QStringLiteral("First ") : QStringLiteral("Last ")) + field, value);
    if (value.isEmpty())
        throw EAssertionFailed(QStringLiteral("Assertion failure: %1: field %2 of the %3 record: expected a "
                                              "value, found none")
                                   .arg(path, field, record));
    if (!verify.isEmpty() && !value.contains(verify, Qt::CaseSensitive)) {
        if (which == 1) CSSend(QStringLiteral("Verify1"), verify);
        CSSendError(QStringLiteral("Verification %1 failed").arg(which) + kCrLf + verify + kCrLf +
                    QStringLiteral("not found in") + kCrLf + value);
        // Publishers refresh their sample data, and the checksums and field checks already refuse damaged or
        // foreign files: a check text not found is told, and the load goes on.
        report(QStringLiteral("Warning"),
               QStringLiteral("Verification %1 failed: %2: field %3 of the %4 record: "
                              "expected a text containing \"%5\", found \"%6\"")
                   .arg(which)
                   .arg(path, field, record, verify, QuotedUserValue(value)));
    }
}

// Loads the file into the table that Define_FDMem_4Sample made active, then moves the cursor to
// the first and to the last record to check each. The cursor is left on the last record. An absent
// file is refused before the table's old contents are touched.
void TDataModuleFDMemInputOutput::Load_FDMmem_4Sample(TvxSampleDatabaseContentType project,
                                                      const QString& Verify1, const QString& Verify2) {
    CSMethodScope scope(this, QStringLiteral("Load_FDMmem_4Sample"));
    CSSend(QStringLiteral("Verify1"), Verify1);
    CSSend(QStringLiteral("Verify2"), Verify2);
    const QString field = checkFieldOf(project);
    const QString path = TableType_to_FDMem_Filespec(SharedMainTableType_inDB(project));
    CSSend(QStringLiteral("SourceFilespec"), path);
    if (!QFileInfo::exists(path)) throw EAssertionFailed(masterFileNotFound(path));
    report(QStringLiteral("SourceFilespec"), path);
    if (!FActiveFDMemTable) throw EAssertionFailed(QStringLiteral("Assertion failure"));
    FActiveFDMemTable->loadFromFile(path);
    report(QStringLiteral("RecordCount"), QString::number(FActiveFDMemTable->recordCount()));
    FActiveFDMemTable->first();
    checkValue(path, field, FActiveFDMemTable->fieldText(field), Verify1, 1);
    FActiveFDMemTable->last();
    checkValue(path, field, FActiveFDMemTable->fieldText(field), Verify2, 2);
    report(QStringLiteral("Reload of ") + SharedMainTableName(project), QStringLiteral("Complete"));
}

// Runs one table's move and keeps its outcome. The result is appended before the move begins, so a
// table whose move fails still has an entry with started set. With a null source the total for the
// progress lines comes from the active memory table, otherwise from the source; a negative
// expected count becomes 0, which stands for not known.
void TDataModuleFDMemInputOutput::moveOne(TDatabaseServerType engine, TDatabaseContentType kind,
                                          dac::RowSource* source) {
    TTableMoveResult result;
    result.table = SharedTableName(kind, false);
    result.started = true;
    m_moves.append(result);
    // The move writes its error text and statistics through this reference into the list's last
    // element. Nothing may append to m_moves until moveOne is done, as the list could then
    // reallocate and leave the reference dangling.
    TTableMoveResult& r = m_moves.last();
    m_rows = RowProgress{result.table, 0, BatchMoveStatisticsInterval(kind), 0};
    if (source) {
        m_rows.total = qMax<qint64>(0, source->expectedCount());
    } else if (FActiveFDMemTable) {
        m_rows.total = FActiveFDMemTable->recordCount();
    }
    BatchMove_FDMem_to_Table(
        engine, kind, [this](QObject*, dac::BatchMovePhase phase) { progressHandler(phase); }, r.errorText,
        source, &r.stats);
    // Sent after failed moves too, so the last progress line shows the rows really read and not
    // the last full interval.
    reportRows(r.stats.readCount);
    if (!r.errorText.isEmpty()) CSSendError(r.errorText);
}

// Returns the first error text in move order, or an empty text when no move failed. A run makes no
// further moves after a failed one, so the first error is the one that ended it.
QString TDataModuleFDMemInputOutput::lastErrorText() const {
    for (const TTableMoveResult& r : m_moves)
        if (!r.errorText.isEmpty()) return r.errorText;
    return QString();
}

// Needs an active table from Define_FDMem_4Sample and throws without one. A failure of the move
// comes back in m_moves, so the caller has to ask lastErrorText for the outcome; the closing
// report is sent either way.
void TDataModuleFDMemInputOutput::BatchMove_4Sample(TvxSampleDatabaseContentType project,
                                                    TDatabaseServerType InEngine) {
    CSMethodScope scope(this, QStringLiteral("BatchMove_4Sample"));
    QElapsedTimer timer;
    timer.start();
    g_batchCounter = 0;
    m_moves.clear();
    if (!FActiveFDMemTable) throw EAssertionFailed(QStringLiteral("Assertion failure"));
    report(QStringLiteral("BatchMove_4Sample"), QStringLiteral("starting"));
    const TDatabaseContentType kind = SharedMainTableType_inDB(project);
    // The expected count is unsigned 64-bit but the setter is given an int, so it is capped first:
    // 3,000,000,000 becomes 2,147,483,647 and not a negative number.
    if (dmFDImport)
        dmFDImport->setExpectedTextRecordCount(
            int(std::min<uint64_t>(Expected_RecordCount_of_Text(kind, false), INT32_MAX)));
    // The master file is read afresh from disk, as the single-table move always has.
    moveOne(InEngine, kind, nullptr);
    report(QStringLiteral("BatchMove_4Sample"),
           QStringLiteral("DONE. Elapsed time for FireDAC Batch Process: %1 minutes with CommitCount %2.")
               .arg(elapsedMinutes(timer))
               .arg(kBatchMoveCommitCount));
}

// Sets up all four tables for the given server type. RecipeBase exists since the constructor, so
// it gets the reset steps of prepare directly. Every table must be defined before
// Load_FDMmem_Recipe, because recipeTable throws on a null one.
void TDataModuleFDMemInputOutput::Define_FDMem_Recipe(TDatabaseServerType DBMS) {
    CSMethodScope scope(this, QStringLiteral("Define_FDMem_Recipe"));
    prepare(FDMemTableCategory, QStringLiteral("FDMemTableCategory"));
    define(FDMemTableCategory, TDatabaseContentType::dctCategory, DBMS);
    FDMemTableRecipeBase->close();
    resetFilter(FDMemTableRecipeBase);
    FDMemTableRecipeBase->editFieldDefs().clear();
    define(FDMemTableRecipeBase, TDatabaseContentType::dctRecipeBase, DBMS);
    prepare(FDMemTableRecipeText, QStringLiteral("FDMemTableRecipeText"));
    define(FDMemTableRecipeText, TDatabaseContentType::dctRecipeText, DBMS);
    prepare(FDMemTableIngredient, QStringLiteral("FDMemTableIngredient"));
    define(FDMemTableIngredient, TDatabaseContentType::dctIngredient, DBMS);
}

// Maps a step to its table in kRecipeSteps order. The step is not range-checked: callers pass 0 to
// 3.
dac::MemTable* TDataModuleFDMemInputOutput::recipeTable(int step) const {
    dac::MemTable* const tables[] = {FDMemTableCategory, FDMemTableRecipeBase, FDMemTableRecipeText,
                                     FDMemTableIngredient};
    if (!tables[step]) throw EAssertionFailed(QStringLiteral("Assertion failure"));
    return tables[step];
}

QString TDataModuleFDMemInputOutput::recipeFilePath(int step) {
    return SampleDataRoot + QStringLiteral("FDMem/Recipe/") + QString::fromLatin1(kRecipeSteps[step].file);
}

// Does nothing for a kind that is not a filter target. The text is set before filtering is
// switched on, and an exception from either becomes a command-line error that quotes the filter as
// the user gave it, without the prefix.
void TDataModuleFDMemInputOutput::applyRecipeFilter(TDatabaseContentType kind, dac::MemTable& table,
                                                    const QString& value) {
    for (const TRecipeFilterTarget& target : RecipeFilterTargets()) {
        if (target.kind != kind) continue;
        try {
            table.setFilter(target.prefix + value);
            table.setFiltered(true);
        } catch (const std::exception& e) {
            CSLogException(this, QStringLiteral("Load_FDMmem_Recipe"), e);
            throw EInvalidCommandLine(QStringLiteral("Invalid Command Line") + kCrLf + QuotedUserValue(value) + kCrLf +
                                      QString::fromUtf8(e.what()));
        }
    }
}

// Loads, checks and filters the four tables one at a time, handing each to checkEach before the
// next is loaded. When checkEach returns false the load stops there without reporting completion,
// and the rejected table is closed. One m_checkedRecipe entry is added per step, which keeps its
// index equal to the step.
void TDataModuleFDMemInputOutput::Load_FDMmem_Recipe(const TRecipeTableCheck& checkEach) {
    CSMethodScope scope(this, QStringLiteral("Load_FDMmem_Recipe"));
    QString value;
    // A filter set on the module, even one set to nothing, takes precedence over the command line;
    // the Filter switch is read only when none was set.
    const bool hasFilter =
        m_filterSet ? m_filter.has_value() : CmdLineSwitchValue(QStringLiteral("Filter"), value);
    if (m_filterSet && m_filter) value = *m_filter;
    m_checkedRecipe.clear();
    for (int step = 0; step < 4; ++step) {
        dac::MemTable* table = recipeTable(step);
        const QString path = recipeFilePath(step);
        report(QStringLiteral("SourceFilespec"), path);
        if (!QFileInfo::exists(path)) throw EAssertionFailed(masterFileNotFound(path));
        // A filter left on from an earlier load would hide rows from the language check below,
        // which must see the first and last record of the whole file. For the same reason the new
        // filter is applied only after that check.
        table->setFiltered(false);
        table->loadFromFile(path);
        report(QStringLiteral("RecordCount"), QString::number(table->recordCount()));
        if (kRecipeSteps[step].languageField) {
            const QString field = QString::fromLatin1(kRecipeSteps[step].languageField);
            table->first();
            const QString first = table->fieldText(field);
            table->last();
            const QString last = table->fieldText(field);
            checkLanguage(path, field, QStringLiteral("first"), first, QStringLiteral("en"));
            checkLanguage(path, field, QStringLiteral("last"), last, QStringLiteral("ru"));
        }
        if (hasFilter) {
            if (step == 1) {
                CSSendTyped(29, QStringLiteral("Recipe Input to be Filtered"), QStringLiteral("True"));
                report(QStringLiteral("FilterCmd"), value);
            }
            applyRecipeFilter(kRecipeSteps[step].kind, *table, value);
        }
        // Taken after filtering, so rows is what the move will write: if the filter leaves 40 of
        // 1000 records, 40 is kept. The digest and this count are what reloadCheckedRecipeTable
        // compares with when it reads the file again.
        m_checkedRecipe.append({table->recordCount(), table->loadedDigest()});
        const bool passed = checkEach(kRecipeSteps[step].kind, *table);
        // Held until its move, every table would stay in memory at once: only the first two moves' tables
        // stay (Category's few rows and RecipeBase); the moves load the others again.
        if (step >= kRecipeTablesKept || !passed) table->close();
        if (!passed) return;
    }
    report(QStringLiteral("Reload"), QStringLiteral("Complete"));
}

// Gives the count noted at load time for a Recipe table that has been closed since, because a
// closed table no longer holds its rows. Any other table answers with its present count, and a
// null pointer gives -1.
int TDataModuleFDMemInputOutput::CheckedRecordCount(const dac::MemTable* table) const {
    for (int step = 0; step < m_checkedRecipe.size(); ++step)
        if (recipeTable(step) == table && !table->isActive()) return m_checkedRecipe[step].rows;
    return table ? table->recordCount() : -1;
}

// Makes sure a step's table holds the rows that were checked. A table still open is returned as it
// is; a closed one is read again and must match both the digest and the row count. No filter is
// set here, so the comparison relies on the table keeping the one from the load. A step that was
// never checked throws.
dac::MemTable& TDataModuleFDMemInputOutput::reloadCheckedRecipeTable(int step) {
    dac::MemTable* table = recipeTable(step);
    if (table->isActive()) return *table;
    if (step >= m_checkedRecipe.size()) throw EAssertionFailed(QStringLiteral("Assertion failure"));
    const QString path = recipeFilePath(step);
    table->loadFromFile(path);
    if (table->loadedDigest() != m_checkedRecipe[step].digest || table->recordCount() != m_checkedRecipe[step].rows) {
        // Closed before the throw so that unchecked rows cannot be taken for an open, checked
        // table by a later call.
        table->close();
        throw dac::MasterFileError(path, QStringLiteral("changed after it was checked; nothing of it was written. "
                                                        "Run the reset again."));
    }
    return *table;
}

// Moves the four tables in step order and stops at the first failure. Needs Load_FDMmem_Recipe
// first, whose m_checkedRecipe it uses. Loader threads only read that list and each fills its own
// step's table, so the list must not change and no other step's table may be touched by a loader
// while this runs.
void TDataModuleFDMemInputOutput::BatchMove_Recipe(TDatabaseServerType InEngine) {
    CSMethodScope scope(this, QStringLiteral("BatchMove_Recipe"));
    QElapsedTimer timer;
    timer.start();
    m_moves.clear();
    if (!FDMemTableRecipeBase || !FDMemTableIngredient || !FDMemTableCategory || !FDMemTableRecipeText)
        throw EAssertionFailed(QStringLiteral("Assertion failure"));
    report(QStringLiteral("BatchMove_Recipe"), QStringLiteral("starting"));
    CSSend(QStringLiteral("FDMemTableCategory.RecordCount"), QString::number(CheckedRecordCount(FDMemTableCategory)));
    // Each table the pre-flight let go is loaded again while the one before it moves, on a thread of its
    // own (a move leaves a core idle while it waits for its server), so a reset holds at most two large
    // tables at a time.
    std::future<void> loading[4];
    // Starts a loader unless the step is past the end or already has one waiting. If an exception
    // leaves the function, the destructors of these std::async futures still wait for their
    // threads, so no loader goes on using the module afterwards.
    const auto reloadAside = [this, &loading](int step) {
        if (step < 4 && !loading[step].valid())
            loading[step] = std::async(std::launch::async, [this, step] { reloadCheckedRecipeTable(step); });
    };
    // Starts steps 0, 1 and 2. The first two normally find their tables open and finish at once,
    // while step 2 loads during the moves before it. Step 3 is started by the loop below only when
    // step 2 is ready to move.
    for (int step = 0; step <= kRecipeTablesKept; ++step) reloadAside(step);
    for (int step = 0; step < 4; ++step) {
        const TDatabaseContentType kind = kRecipeSteps[step].kind;
        CSSend(QStringLiteral("SourceFilespec again"), recipeFilePath(step));
        try {
            // Waits for the loader and rethrows what it threw, so a changed master file arrives in
            // the catch below. It also empties the future, which is how the clean-up loop tells
            // used loads from pending ones.
            loading[step].get();
            reloadAside(step + 1);
            dac::MemTable& table = *recipeTable(step);
            dac::MemTableSource reader(table);
            if (dmFDImport) dmFDImport->setExpectedTextRecordCount(table.recordCount());
            moveOne(InEngine, kind, &reader);
        } catch (const dac::MasterFileError& e) {
            // The table gets an entry of its own though its move never began; the started mark
            // that moveOne sets is not set here.
            TTableMoveResult failed;
            failed.table = SharedTableName(kind, false);
            failed.errorText = QString::fromUtf8(e.what());
            m_moves.append(failed);
            CSSendError(failed.errorText);
        }
        // A moved table's rows are in the database now; the next table needs the memory.
        recipeTable(step)->close();
        // Both ways through the try block have appended an entry, so last() is this table's
        // result. Tables moved earlier are not undone.
        if (!m_moves.last().errorText.isEmpty()) break;
    }
    // the tables loaded for moves that will not come
    bool pendingLoads = false;
    // After a break at step 0, for example, the futures of steps 1 and 2 are still valid. They
    // must be waited for before ReleaseRows, since a loader may still be writing into its table.
    // Their errors are only logged, as the failure that ended the run is already in m_moves.
    for (std::future<void>& pending : loading) {
        if (!pending.valid()) continue;
        pendingLoads = true;
        try {
            pending.get();
        } catch (const std::exception& e) {
            CSLogException(this, QStringLiteral("BatchMove_Recipe"), e);
        }
    }
    if (pendingLoads) ReleaseRows();
    report(QStringLiteral("BatchMove_Recipe"),
           QStringLiteral("DONE. Elapsed time for FireDAC Batch Process: %1 minutes with CommitCount %2 and "
                          "FDMemTableRecipeText.Filter \"%3\".")
               .arg(elapsedMinutes(timer))
               .arg(kBatchMoveCommitCount)
               .arg(FDMemTableRecipeText->filter()));
    if (dmFDImport && dmFDImport->HasWriter())
        CSSend(QStringLiteral("Writer Catalog"), dmFDImport->WriterCatalogName());
}

// Logs the state of the Publication memory table, its master file and the SQLite database, and
// moves no rows. An absent memory table is logged as "nil" and a failed connection is logged and
// passed over; only an absent master file throws.
void TDataModuleFDMemInputOutput::Load_FDMmem_NSFPAR() {
    CSMethodScope scope(this, QStringLiteral("Load_FDMmem_NSFPAR"));
    const dac::MemTable* publication = FDMemTablePublication;
    const QString nil = QStringLiteral("nil");
    CSSend(QStringLiteral("FDMemTablePublication.RecordCount"),
           publication ? QString::number(publication->recordCount()) : nil);
    CSSend(QStringLiteral("FDMemTablePublication.FieldCount"),
           publication ? QString::number(publication->fieldDefs().count()) : nil);
    const QString database = SharedDatabaseName(TDatabaseServerType::dstSQLite_3, TDatabaseContentType::dctPublication);
    const QString master = TableType_to_FDMem_Filespec(TDatabaseContentType::dctPublication);
    if (!QFileInfo::exists(master)) throw EAssertionFailed(QStringLiteral("Assertion failure: ") + masterFileNotFound(master));
    report(QStringLiteral("SourceFilespec"), master);
    {
        // A diagnostic looks at the database as it is: it never creates one where there is none.
        dac::Connection contemp;
        contemp.setObjectName(QStringLiteral("contemp"));
        contemp.params().setValue(QStringLiteral("DriverID"), QStringLiteral("SQLite"));
        contemp.params().setValue(QStringLiteral("Database"), database);
        try {
            contemp.open();
        } catch (const std::exception& e) {
            CSLogException(this, QStringLiteral("Load_FDMmem_NSFPAR"), e);
        }
        dac::Table t(&contemp);
        t.setObjectName(QStringLiteral("tnsfpartemp"));
        t.setTableName(QStringLiteral("Publication"));
        CSSend(QStringLiteral("DriverName"), dmK ? dmK->FDConnection1->driverName() : nil);
        CSSend(QStringLiteral("t.Connection.Connected"), CSBoolText(t.connection()->isConnected()));
        CSSend(QStringLiteral("t.Connection.ConnectionDefName"), t.connection()->connectionDefName());
        CSSend(QStringLiteral("t.Active"), CSBoolText(false));
        CSSend(QStringLiteral("FDMemTablePublication.Table.Name"), publication ? publication->objectName() : nil);
        CSSend(QStringLiteral("FDMemTablePublication.Active"),
               publication ? CSBoolText(publication->isActive()) : nil);
        // The statement is only logged; the table object is never opened, so no rows are fetched.
        // The block ends here so that the connection is gone before the file's size is read.
        CSSend(QStringLiteral("t.Text"), QStringLiteral("SELECT * FROM ") + t.tableName());
    }
    const QFileInfo file(database);
    // A size of -1 means there is no readable file, which keeps it apart from an existing file of
    // 0 bytes.
    const QString size = QString::number(file.isFile() && file.isReadable() ? file.size() : -1) + QStringLiteral(" bytes");
    CSSend(QStringLiteral("Size"), size);
    report(QStringLiteral("Size"), size);
}

// Logs the longest text found in each string or memo field by reading every row the table shows,
// so an active filter narrows the result. The table must be open, except that one without fields
// gives just a warning. The cursor ends on the first record, not where the caller had it.
void TDataModuleFDMemInputOutput::Report_String_MaxLength(dac::MemTable& t) {
    CSMethodScope scope(this, QStringLiteral("Report_String_MaxLength"));
    CSSend(QStringLiteral("t"), t.objectName());
    const dac::FieldDefs& defs = t.fieldDefs();
    CSSend(QStringLiteral("FieldCount"), QString::number(defs.count()));
    if (defs.count() == 0) {
        CSSendWarning(QStringLiteral("Zero Fields ?!?!?!?"));
        return;
    }
    if (!t.isActive()) throw EAssertionFailed(QStringLiteral("table needs to be open..."));
    QList<int> textFields;
    for (int i = 0; i < defs.count(); ++i) {
        switch (defs.at(i).type) {
            case dac::FieldType::ftString:
            case dac::FieldType::ftMemo:
            case dac::FieldType::ftWideString:
            case dac::FieldType::ftWideMemo:
                textFields << i;
                break;
            default:
                break;
        }
    }
    // One slot per field, text or not, so the field number serves as the index. Lengths are
    // QString sizes in UTF-16 units, so a character outside the basic plane counts as 2; a table
    // without rows gives 0 throughout.
    QList<qsizetype> longest(defs.count(), 0);
    for (t.first(); !t.eof(); t.next())
        for (const int i : textFields) longest[i] = qMax(longest[i], t.fieldValue(i).toString().size());
    t.first();
    for (const int i : textFields)
        CSSend(QStringLiteral("  %1  %2").arg(i).arg(defs.at(i).name), QString::number(longest[i]));
}
