// The CSV import: moves a table kind's CSV master file into its freshly created table, logging every
// so many records and skipping bad records (each logged with the file's name, the record number and the
// column). Main thread only.
#pragma once

#include "catalog/SampleTypes.h"
#include "dac/BatchMove.h"
#include "dac/Table.h"
#include "import/ImportTypes.h"
#include "provisioning/BatchMoveSample.h"

#include <QObject>
#include <QString>
#include <QVariant>

class TdmFDImport : public QObject {
    Q_OBJECT
public:
    explicit TdmFDImport(QObject* parent = nullptr);

    // Status lines (the move's phases and the thinned write counts), as the status list shows them.
    TProgressInfoEvent OnProgressInfo;
    // Records read so far, of the approximate count expected: at the start, at each statistics interval
    // and at the end.
    TRowProgressEvent OnRowProgress;

    // Imports the kind's CSV file (root + "CSV/" + folder + "/" + file). ErrorText is empty on success; a
    // failed connection set-up or table creation gives its reason and touches no table; a move that ends
    // raises nothing: its message + CR LF is returned, followed by "Likely record count of the bad data...
    // FWriterCount=0" when no record had been written.
    void BatchMove_CSV_to_Table(TDatabaseServerType Engine, TDatabaseContentType InTableContent,
                                QString& ErrorText);

    // The same import into `FDTable` (its table name becomes the kind's, on the main connection), from
    // AddlSourceFilespec when given. FlagAppend keeps the table and its rows and adds the file's; otherwise
    // the table is made afresh. Counters and the expected count stay as the caller set them; commits every
    // 10 rows.
    void BatchMove_CSV_to_FDTable(TDatabaseServerType Engine, TDatabaseContentType InTableContent,
                                  dac::Table& FDTable, bool FlagAppend, const QString& AddlSourceFilespec,
                                  QString& ErrorText);

    // A write-value handler that logs each destination field and its value.
    void BatchWriteValue(QObject* ASender, const QString& destField, QVariant& AValue);

    // The CSV file of a table kind; empty for kinds without one.
    static QString CsvFilespec(TDatabaseContentType kind);

    // The records the pre-flight counted in the CSV file (0: not counted). BatchMove_CSV_to_Table expects
    // this many when the max-sequence file does not know the table's last key.
    void setCountedRecords(qint64 value) { m_countedRecords = value; }

    int WriterCount() const { return FWriterCount; }
    int ExpectedTextRecordCount() const { return FApproxExpectedTextRecordCount; }
    void setExpectedTextRecordCount(int value) { FApproxExpectedTextRecordCount = value; }
    QString Reminder() const { return FReminder; }
    int CommitCount() const { return kBatchMoveCommitCount; }
    const TBatchMoveStats& lastStats() const { return m_stats; }
    // Whether an import has written through the module's batch move, and the database it wrote into
    // (kept until the next import).
    bool HasWriter() const { return m_hasWriter; }
    QString WriterCatalogName() const { return m_writerCatalog; }

    // Event handlers of the move (public for tests).
    void FDBatchMove1Progress(dac::BatchMovePhase phase);
    void FDBatchMove1WriteRecord();
    dac::BatchMoveErrorAction FDBatchMove1Error(const dac::BatchMoveError& e);

private:
    static constexpr int kFDTableCommitCount = 10;
    struct CsvMoveShape {
        dac::Table* table = nullptr;  // none: the import's own table, created with the move's options
        bool append = false;
        int commitCount = kBatchMoveCommitCount;
    };
    void moveCsv(TDatabaseServerType Engine, TDatabaseContentType InTableContent, const QString& path,
                 const CsvMoveShape& shape, QString& ErrorText);
    void report(const QString& Value1, const QString& Value2) const;

    int FWriterCount = 0;
    QString FActiveFilespec;
    int FApproxExpectedTextRecordCount = 0;
    QString FReminder;
    TBatchMoveStats m_stats;
    const dac::BatchMove* m_move = nullptr;  // the running move, for its row count
    qint64 m_countedRecords = 0;
    bool m_hasWriter = false;
    QString m_writerCatalog;
};

extern TdmFDImport* dmFDImport;
