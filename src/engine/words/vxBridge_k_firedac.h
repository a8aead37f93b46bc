// TvxCustomWordsFireDACLink: the words SQL link bound to a query on a dac connection (its FDQuery), the
// engine's bridge "K". It creates the words table (dropping an old one), builds its indexes, finds words,
// scans by pattern and reads and writes the properties row.
//
// Reading goes through the query: GotoWord, PrepareScan and the properties access put their select into it
// and open it; the link's fields are then the query's columns. Writing goes through statements only (Qt
// has no updatable result set): Insert, Edit, Update and Delete take a prepared statement of their kind,
// kept per kind on the link's connection while its text stays the same (segmentation and column sizes,
// which opening a table can change, are part of it) and until the table is recreated or the link reset (on
// Firebird and InterBase, whose client ties a prepared statement to one transaction, each is prepared
// anew); SetWord, SetLike, SetSegment, SetWordCount and SaveData fill its parameters; Post runs it (Delete
// runs at once).
// Each must change exactly one row, else error 30497 "SQL Error" after the statement and its parameters are
// logged. Edit and Update take the key of the row the query stands on.
//
// Transactions run only when Transactions > 0 and the query has a transaction object. On PostgreSQL a
// failing drop in CreateDataSet runs under a savepoint, so the create can still run in the same transaction.
//
// The unit registers the driver "FireDAC TFDTable" for TvxTableDataSet, which clears (drops) and creates a
// table from the dataset's field definitions. Thread safety: one thread per link.
#pragma once

#include "engine/words/vxSQL.h"

#include <array>
#include <memory>

class TvxCustomWordsFireDACLink : public TvxWordsSQLLink, public IvxBridgeAttributes {
    Q_OBJECT

public:
    explicit TvxCustomWordsFireDACLink(QObject* AOwner = nullptr);
    ~TvxCustomWordsFireDACLink() override;

    // The link's dataset; setting it resets the link.
    TvxQueryDataSet* FDQuery() const { return qobject_cast<TvxQueryDataSet*>(FDataSet.data()); }
    void SetFDQuery(TvxQueryDataSet* Value) { SetDataSet(Value); }

    static QString GetVerloxBridgeLetter() { return QStringLiteral("K"); }

    int32_t VxcRDBMSKind() const override;
    bool IsRDBMSKind(int32_t iRDBMSKind) override { return iRDBMSKind == VxcRDBMSKind(); }
    bool IsMSAccJet();
    bool IsParadox();

    // How often a statement was prepared (diagnostics: statements are kept per kind).
    int PrepareCount() const { return m_prepareCount; }

    void AfterState(TvxEngine* Engine, TEngineState AState) override;
    void BeforeState(TvxEngine* Engine, TEngineState AState) override;
    void Reset() override;
    void SetDataSet(TvxDataSet* Value) override;

    QString GetWord() override;
    QString GetLike() override;
    int32_t GetSegment() override;
    int32_t GetWordCount() override;
    int32_t GetIndexSize() override;
    void SetLike(const QString& Value) override;
    void SetSegment(int32_t Value) override;
    void SetWord(const QString& Value) override;
    void SetWordCount(int32_t Value) override;
    bool GotoWord(const QString& InWord, int32_t Segment, bool ReadOnly) override;
    void HintList(const QString& S, bool NoLT, bool NoGE, QStringList& List) override {}
    void Insert() override;
    void Edit() override;
    void Update() override;
    void Delete() override;
    void Post() override;
    void Close() override;
    void PrepareScan(const QString& S, QChar AnyChar, QChar OneChar) override;
    void ReadProperties(QIODevice& Stream) override;
    void SaveData(const void* Data) override;
    void SaveProperties(QIODevice& Stream) override;
    QString GetDataSetName(int Index) override;
    void SetDataSetName(int Index, const QString& Value) override;
    void CreateLikeIndex() override;
    void CreateReverseIndex() override;
    void CreateWordIndex() override;
    void CommitTransaction() override;
    void CreateDataSet() override;
    void StartTransaction() override;
    void CheckDataSet() override;
    QString qAddLikeIndexName(const QString& APrefix, const QString& ATablename) override;
    QString qAddReverseIndexName(const QString& APrefix, const QString& ATablename) override;
    QString qAddWordIndexName(const QString& APrefix, const QString& ATablename) override;

private:
    dac::Connection* connection() const;
    // False on Firebird and InterBase, whose prepared statements live in one transaction.
    bool keepsStatements() const;
    dac::Transaction* transactionObject() const;
    // The kept statement of a write kind, prepared on first use and again whenever its text changes.
    dac::Query& statement(TWordsQueries kind);
    QString statementText(TWordsQueries kind);
    void forgetStatements();
    dac::Param* pendingParam(const QString& name);
    bool fieldsOpen() const { return m_pending == TWordsQueries::wqNone && FDataSet && FDataSet->Active(); }
    // Takes the key (and the other columns) of the current row into the parameters of kind.
    void takeRow(dac::Query& q);
    void execPending(dac::Query& q, TWordsQueries kind);
    void execText(const QString& sql);
    void propertiesAccess(QIODevice* Stream, bool Write);

    std::array<std::unique_ptr<dac::Query>, 9> m_statements;
    TWordsQueries m_pending = TWordsQueries::wqNone;
    TWordsQueries m_readKind = TWordsQueries::wqNone;
    int m_prepareCount = 0;
};

// The statements the "FireDAC TFDTable" driver runs to create a table from field definitions: "CREATE TABLE
// T(", one line per field, the last one closing the list. Engine error 30475 for a type outside its table,
// 30480 for a name that is not a plain name.
QStringList FDTableCreateLines(const QString& TableName, const dac::FieldDefs& Defs);
// The driver record (registered when the library is loaded).
TvxDriver* FireDACTableDriver();
