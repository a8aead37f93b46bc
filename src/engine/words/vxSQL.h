// TvxWordsSQLLink: the words dataset link for datasets that talk SQL. It writes every statement a words
// table needs (create and drop, the word, like and reverse indexes, select a word, insert, update, delete,
// the pattern scan and the properties insert), adapted to the server kind, and hands each through the
// AfterSQL hook. It runs nothing itself.
//
// Statements are built line by line, each line ending in CR LF, in one builder under the link's lock, so
// statement generation may be called from several threads. Names and clauses spliced into a statement are
// checked: the table name, character set and collation must be plain names and the type parameters and
// "Null" type words (letters, digits, "_", blanks, one trailing "(n)", "(n,m)" or "(MAX)"); anything else
// fails with 30480 "Invalid parameter". The scan pattern goes into a literal with the quote doubled, and on
// MySQL/MariaDB (kind 4) with every backslash doubled too.
//
// Parameters read (Params): "AutoConfig" (default true), "vxftFixedChar" ("NCHAR"), "vxftString"
// ("NVARCHAR"), "vxftVarBytes" ("BLOB"; "LONGBLOB" lifts MySQL's 64 KiB limit), "vxftSmallInt" ("INTEGER"),
// "vxftInteger" ("INTEGER"), "Null" (none).
#pragma once

#include "engine/words/vxDS.h"

#include <QMutex>
#include <QStringList>

#include <functional>

enum class TWordsQueries : uint8_t {
    wqNone = 0,
    wqDelete = 1,
    wqEdit = 2,
    wqGotoWord1 = 3,
    wqGotoWord2 = 4,
    wqInsert = 5,
    wqPrepareScan = 6,
    wqProperties = 7,
    wqUpdate = 8,
};

// "wqNone" ... "wqUpdate".
QString WordsQueryName(TWordsQueries q);

// Called with every generated statement; the handler may change the text.
using TAfterSQLEvent = std::function<void(QObject* Sender, QString& StringBuilder)>;

// Implemented by a concrete link to tell which database server it talks to (RDBMS-kind numbering).
class IvxBridgeAttributes {
public:
    virtual ~IvxBridgeAttributes() = default;
    virtual bool IsRDBMSKind(int32_t Kind) = 0;
    virtual int32_t VxcRDBMSKind() const = 0;
};

class TvxWordsSQLLink : public TvxWordsDataSetLink {
    Q_OBJECT

public:
    explicit TvxWordsSQLLink(QObject* AOwner = nullptr);
    ~TvxWordsSQLLink() override;

    TAfterSQLEvent AfterSQL;
    TWordsQueries LastQuery() const { return FLastQuery; }
    QChar ParamCh() const { return FParamCh; }
    QChar QuoteCh() const { return FQuoteCh; }
    bool Uppercase() const { return FUppercase; }
    void SetUppercase(bool Value) { FUppercase = Value; }

    virtual void InitSQL() {}
    virtual void FinishSQL(QString& Builder);
    virtual QString LikeIndexSQL();
    virtual void qAddLikeIndex(QStringList& SQL);
    virtual QString qAddLikeIndexName(const QString& APrefix, const QString& ATablename);
    virtual void qAddReverseIndex(QString& SQL);
    virtual QString qAddReverseIndexName(const QString& APrefix, const QString& ATablename);
    virtual QString ReverseIndexSQL();
    virtual QString qAddWordIndexName(const QString& APrefix, const QString& ATablename);
    virtual void qAddWordIndex(QStringList& SQL);
    virtual QString WordIndexSQL();
    virtual void qDelete(QStringList& SQL);
    virtual QString DropTableSQL();
    virtual void qDropTable(QStringList& SQL);
    virtual void qEdit(QStringList& SQL);
    virtual QString GotoWordSQL(int32_t Segment);
    virtual void qGotoWord(QStringList& SQL, int32_t Segment);
    virtual QString InsertSQL();
    virtual void qInsert(QStringList& SQL);
    virtual QString PrepareScanSQL(const QString& S, QChar AnyChar, QChar OneChar);
    virtual void qPrepareScan(QStringList& SQL, const QString& S, QChar AnyChar, QChar OneChar);
    virtual void qProperties(QStringList& SQL);
    virtual QString PropertiesSQL();
    virtual QString UpdateSQL();
    virtual void qUpdate(QStringList& SQL);

    // The edit-form update as text (qEdit's statement).
    QString EditSQL();
    QString DeleteSQL();

    // Needs IvxBridgeAttributes (a plain std::runtime_error "<class> does not yet support
    // IvxBridgeAttributes. TO-DO!" otherwise).
    QString CreateTableSQL(const QString& CharacterSet, const QString& Collation);
    void qCreateTable(QStringList& SQL, const QString& CharacterSet, const QString& Collation);

    // The server adjustment for a state, without a link: quote character, upper-case flag, character set
    // and collation, and the type parameters written into yParams.
    static void BeforeStateEx(TEngineState AState, int32_t iRDBMSKind, QStringList& yParams, QChar& QuoteCh,
                              bool& FlagUppercase, QString& AVXParam_CharacterSet,
                              QString& AVXParam_Collation);

    void AfterState(TvxEngine* Engine, TEngineState AState) override;
    void BeforeState(TvxEngine* Engine, TEngineState AState) override;
    void Reset() override;
    void SetOrder(TOrder Value) override { FOrder = Value; }
    bool sqInsert() override;
    bool sqEdit() override;
    bool sqUpdate() override;

    // The table name as it may be spliced into a statement (30480 when it is not a plain name).
    QString checkedTableName();

protected:
    // Builds a statement: lines joined by CR LF (each line ends with one), finished, under the lock.
    QString buildSQL(const QStringList& lines);

    QString SB;
    QMutex FCS;
    TWordsQueries FLastQuery = TWordsQueries::wqNone;
    QString FTableName;
    QChar FParamCh = QLatin1Char(':');
    QChar FQuoteCh = QLatin1Char('\'');
    bool FUppercase = false;
};

// Splits a statement into the lines of a string list (the final CR LF gives no empty line).
QStringList SQLToLines(const QString& Text);
// Whether text may be spliced as a type word ("VARCHAR", "VARBINARY(MAX)", "NOT NULL").
bool IsTypeWord(const QString& Text);
