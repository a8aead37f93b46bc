// The master memory tables: defines memory tables with the target tables' columns, loads the projects'
// master files into them, checks the first and last records, and has each table moved into the target
// database (BatchMove_FDMem_to_Table). Each Recipe move reads from the memory table loaded here, so a
// record filter limits the rows moved as well as the counts reported.
//
// Failures raise: EAssertionFailed for a missing master file, a missing table, an empty check value or a
// wrong recipe language; MasterFileError for a master file that cannot be loaded; EInvalidCommandLine for
// a recipe filter that does not parse (the caller shows it and ends the program as it sees fit). A failed
// move is logged as an error and kept in lastErrorText(). A first or last record without its check text is
// logged as an error and reported as a ("Warning", text) progress line; the load goes on. Main thread only.
#pragma once

#include "catalog/SampleTypes.h"
#include "dac/MemTable.h"
#include "import/ImportTypes.h"
#include "provisioning/BatchMoveSample.h"

#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>

// "Invalid Command Line" CR LF value CR LF the filter's error.
class EInvalidCommandLine : public std::runtime_error {
public:
    explicit EInvalidCommandLine(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The Recipe tables a record filter applies to, each with the prefix the filter's field names get there.
struct TRecipeFilterTarget {
    TDatabaseContentType kind;
    QString prefix;
};
const QList<TRecipeFilterTarget>& RecipeFilterTargets();

// Empty when `filter` parses for every table it is applied to, with that table's prefix; otherwise the
// first table's error, naming the table.
QString CheckRecipeFilterTargets(const QString& filter);

struct TTableMoveResult {
    QString table;
    TBatchMoveStats stats;
    QString errorText;  // empty: complete
    bool started = false;
};

class TDataModuleFDMemInputOutput : public QObject {
    Q_OBJECT
public:
    explicit TDataModuleFDMemInputOutput(QObject* parent = nullptr);

    TProgressInfoEvent OnProgressInfo;
    // Rows read by the running move, derived from its statistics events; not part of the status reports.
    TRowProgressEvent OnRowProgress;

    void Define_FDMem_4Sample(TvxSampleDatabaseContentType project, TDatabaseServerType DBMS);
    void Load_FDMmem_4Sample(TvxSampleDatabaseContentType project, const QString& Verify1,
                             const QString& Verify2);
    void BatchMove_4Sample(TvxSampleDatabaseContentType project, TDatabaseServerType InEngine);

    void Define_FDMem_Recipe(TDatabaseServerType DBMS);
    // Loads the four Recipe master files in turn, checks each one's first and last languages, applies the
    // recipe filter, and hands each table to `checkEach`, after which the rows of the tables past the first
    // two (Category, RecipeBase) are let go before the next file is loaded: a reset never holds all four.
    // Stops at the first table `checkEach` refuses.
    using TRecipeTableCheck = std::function<bool(TDatabaseContentType, dac::MemTable&)>;
    void Load_FDMmem_Recipe(const TRecipeTableCheck& checkEach);
    // The rows `table` showed when Load_FDMmem_Recipe checked it (filter applied), also after its rows were
    // let go; for any other table its current count.
    int CheckedRecordCount(const dac::MemTable* table) const;

    // Diagnostic: logs the longest value of every text field of the open table `t`.
    void Report_String_MaxLength(dac::MemTable& t);
    // Diagnostic around the SQLite publication database: logs the publication memory table's counts
    // ("nil" while it does not exist), opens that database on a connection of its own (never creating
    // it; a failure is logged and the diagnostic goes on) and logs and reports its file size ("-1 bytes"
    // when it cannot be read). Raises EAssertionFailed when the publication master file is missing.
    void Load_FDMmem_NSFPAR();
    void BatchMove_Recipe(TDatabaseServerType InEngine);

    // The recipe filter: by default the command line's -Filter value; set to use another (an empty
    // optional: no filter).
    void setRecipeFilter(const std::optional<QString>& filter) {
        m_filterSet = true;
        m_filter = filter;
    }

    // Drops the rows of every memory table (definitions and filters stay), as after a move that has put
    // them into the database: a reset then builds its indices without the master data held as well.
    void ReleaseRows();

    dac::MemTable* ActiveFDMemTable() const { return FActiveFDMemTable; }
    dac::MemTable* FDMemTableCategory = nullptr;
    dac::MemTable* FDMemTableRecipeText = nullptr;
    dac::MemTable* FDMemTableIngredient = nullptr;
    dac::MemTable* FDMemTablePublication = nullptr;
    dac::MemTable* FDMemTableRailAccident = nullptr;
    dac::MemTable* FDMemTableParts = nullptr;
    dac::MemTable* FDMemTableCityW = nullptr;
    dac::MemTable* FDMemTableRecipeBase = nullptr;  // always present

    // The moves of the last BatchMove_4Sample / BatchMove_Recipe, in order. BatchMove_Recipe also logs
    // "Writer Catalog" with the database the CSV import module last wrote into, when it has written.
    const QList<TTableMoveResult>& lastMoves() const { return m_moves; }
    QString lastErrorText() const;

    static uint64_t BatchCounter();

private:
    void report(const QString& a, const QString& b) const;
    void progressHandler(dac::BatchMovePhase phase);
    dac::MemTable*& tableOf(TvxSampleDatabaseContentType project);
    void prepare(dac::MemTable*& table, const QString& name);
    void define(dac::MemTable* table, TDatabaseContentType kind, TDatabaseServerType DBMS);
    void checkValue(const QString& path, const QString& field, const QString& value, const QString& verify,
                    int which) const;
    void moveOne(TDatabaseServerType engine, TDatabaseContentType kind, dac::RowSource* source);
    dac::MemTable* recipeTable(int step) const;
    static QString recipeFilePath(int step);
    void applyRecipeFilter(TDatabaseContentType kind, dac::MemTable& table, const QString& value);
    // The Recipe table of `step` as Load_FDMmem_Recipe checked it: loaded again if its rows were let go,
    // and refused (MasterFileError) when its file no longer gives the same rows. Touches that table and
    // nothing else of the module (no log, no report), so it may run beside a move of another table.
    dac::MemTable& reloadCheckedRecipeTable(int step);

    struct RowProgress {
        QString table;
        qint64 total = 0;
        qint64 interval = 0;
        qint64 intervals = 0;
    };
    void reportRows(qint64 done) const;

    dac::MemTable* FActiveFDMemTable = nullptr;
    RowProgress m_rows;
    bool m_filterSet = false;
    std::optional<QString> m_filter;
    QList<TTableMoveResult> m_moves;
    struct CheckedTable {
        int rows = 0;
        quint64 digest = 0;
    };
    QList<CheckedTable> m_checkedRecipe;  // per Recipe step, as Load_FDMmem_Recipe checked it
};

// The process-wide module; null until the program creates it.
extern TDataModuleFDMemInputOutput* DataModuleFDMemInputOutput;
