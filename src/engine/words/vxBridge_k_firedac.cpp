/*
 * Keeps a full-text index's word table on an SQL server, with reads and writes on separate paths.
 * Reads use the data set's own query. Insert, Edit and Update choose a cached prepared statement
 * and mark it pending; the setters then fill its parameters and Post executes it, demanding
 * exactly one affected row. Closing or moving the read side drops the pending mark, so the setters
 * and Post must follow directly. The properties row has its own lookup and write. Server
 * differences hang on the connection's kind, and a separate table driver registers itself at load
 * time.
 */
#include "engine/words/vxBridge_k_firedac.h"

#include "dac/Connection.h"
#include "dac/DacError.h"
#include "dac/RdbmsKind.h"
#include "engine/vxErrors.h"
#include "engine/vxUtils.h"
#include "support/CSLog.h"

#include <QIODevice>
#include <QLocale>

#include <cstdlib>
#include <cstring>

namespace {

// Copies the bytes instead of casting the pointer, so the offset need not be aligned. The value is
// taken in the machine's own byte order.
int32_t readInt32(const void* data, int offset) {
    int32_t v = 0;
    std::memcpy(&v, static_cast<const char*>(data) + offset, sizeof v);
    return v;
}

// The absolute value of INT32_MIN does not fit in an int32_t and std::abs would be undefined for
// it, so that one input becomes INT32_MAX.
int32_t absolute(int32_t v) { return v == INT32_MIN ? INT32_MAX : std::abs(v); }

dac::ParamType paramTypeOf(const QString& name) {
    // Parameter names are compared in lower case, so a statement whose text was upper-cased still
    // gets the right types.
    const QString n = name.toLower();
    if (n == QLatin1String("vxword") || n == QLatin1String("vxreverse") || n == QLatin1String("vxlike"))
        return dac::ParamType::WideString;
    if (n == QLatin1String("vxsegment") || n == QLatin1String("vxcount") || n == QLatin1String("vxsize"))
        return dac::ParamType::Integer;
    if (n == QLatin1String("vxchar")) return dac::ParamType::String;
    if (n == QLatin1String("vxblob")) return dac::ParamType::Blob;
    return dac::ParamType::Unknown;
}

void setParamTypes(dac::Query& q) {
    // Has to run after the SQL text is set, which is what creates the parameter list, and before
    // the statement is prepared with these types.
    for (dac::Param& p : q.params()) p.dataType = paramTypeOf(p.name);
}

QString paramText(const dac::Param& p) {
    if (p.isNull()) return QStringLiteral("(null)");
    // Only the size of a blob goes to the log; its content is binary and can be large.
    if (p.dataType == dac::ParamType::Blob) return QStringLiteral("(%1 bytes)").arg(p.asBytes().size());
    return p.asString();
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------

TvxCustomWordsFireDACLink::TvxCustomWordsFireDACLink(QObject* AOwner) : TvxWordsSQLLink(AOwner) {
    FCapabilities.insert(TCapability::cpTrans);
}

// Called here because virtual calls made during this destructor still reach this class's
// overrides; in the base destructor they no longer would.
TvxCustomWordsFireDACLink::~TvxCustomWordsFireDACLink() { announceRemoval(); }

dac::Connection* TvxCustomWordsFireDACLink::connection() const {
    TvxQueryDataSet* q = FDQuery();
    return q ? q->Connection() : nullptr;
}

dac::Transaction* TvxCustomWordsFireDACLink::transactionObject() const {
    TvxQueryDataSet* q = FDQuery();
    return q ? q->Transaction() : nullptr;
}

int32_t TvxCustomWordsFireDACLink::VxcRDBMSKind() const {
    dac::Connection* c = connection();
    // Without a connection the kind is 0, which matches none of the server-specific tests, so the
    // general behaviour applies.
    return c ? int32_t(c->rdbmsKind()) : 0;
}

bool TvxCustomWordsFireDACLink::IsMSAccJet() {
    dac::Connection* c = connection();
    return VxcRDBMSKind() == 3 && c &&
           c->effectiveParams().text().toLower().contains(QStringLiteral("microsoft.jet"));
}

bool TvxCustomWordsFireDACLink::IsParadox() {
    dac::Connection* c = connection();
    return c && c->effectiveParams()
                    .value(QStringLiteral("ODBCDriver"))
                    .toLower()
                    .contains(QStringLiteral("paradox"));
}

// Brings the link back to a state with nothing prepared. Anything that changes the data set or the
// table must call it first, because both the statement texts and the known column sizes depend on
// them.
void TvxCustomWordsFireDACLink::forgetStatements() {
    for (auto& s : m_statements) s.reset();
    // The pending mark refers to one of the statements just destroyed, so it may not outlive them.
    m_pending = TWordsQueries::wqNone;
    m_readKind = TWordsQueries::wqNone;
    if (TvxQueryDataSet* q = FDQuery()) {
        q->Close();
        q->Query().unprepare();
        q->ForgetSizes();
    }
}

void TvxCustomWordsFireDACLink::Reset() {
    forgetStatements();
    TvxWordsSQLLink::Reset();
}

void TvxCustomWordsFireDACLink::SetDataSet(TvxDataSet* Value) {
    if (Value == FDataSet) return;
    // The type is checked before anything is released, so a rejected data set leaves the link as
    // it was. Null is accepted and detaches the link.
    if (Value && !qobject_cast<TvxQueryDataSet*>(Value)) VxRaiseError(kVxErrDatasetNotSupported);
    // Runs while the old data set is still attached, because it closes and unprepares the query
    // that FDQuery() returns.
    forgetStatements();
    TvxWordsSQLLink::SetDataSet(Value);
    if (TvxQueryDataSet* q = FDQuery()) q->SetSizeTable(FTableName);
}

QString TvxCustomWordsFireDACLink::GetDataSetName(int Index) {
    if (Index == 1) return FTableName;
    dac::Connection* c = connection();
    return c ? c->effectiveParams().value(QStringLiteral("Database")) : QString();
}

void TvxCustomWordsFireDACLink::SetDataSetName(int Index, const QString& Value) {
    if (Index == 1) {
        if (Value == FTableName) return;
        // The kept statements and the column sizes belong to the old table name. Setting the same
        // name again returns above and keeps them.
        forgetStatements();
        FTableName = Value;
        if (TvxQueryDataSet* q = FDQuery()) q->SetSizeTable(Value);
        return;
    }
    if (dac::Connection* c = connection()) c->params().setValue(QStringLiteral("Database"), Value);
}

QString TvxCustomWordsFireDACLink::qAddLikeIndexName(const QString& APrefix, const QString& ATablename) {
    const QString name = TvxWordsSQLLink::qAddLikeIndexName(APrefix, ATablename);
    // On this kind index names are cut to ten characters, a shorter name passing unchanged; the
    // two methods below apply the same limit.
    return VxcRDBMSKind() == 8 ? name.left(10) : name;
}

QString TvxCustomWordsFireDACLink::qAddReverseIndexName(const QString& APrefix, const QString& ATablename) {
    const QString name = TvxWordsSQLLink::qAddReverseIndexName(APrefix, ATablename);
    return VxcRDBMSKind() == 8 ? name.left(10) : name;
}

QString TvxCustomWordsFireDACLink::qAddWordIndexName(const QString& APrefix, const QString& ATablename) {
    const QString name = TvxWordsSQLLink::qAddWordIndexName(APrefix, ATablename);
    return VxcRDBMSKind() == 8 ? name.left(10) : name;
}

// Server adjustment ---------------------------------------------------------------------------------------

void TvxCustomWordsFireDACLink::BeforeState(TvxEngine* Engine, TEngineState AState) {
    TvxWordsSQLLink::BeforeState(Engine, AState);
    if (AState != TEngineState::esUpdate) return;
    TvxQueryDataSet* q = FDQuery();
    TvxUpdateSQL* update = q ? q->UpdateObject() : nullptr;
    if (!update) VxRaiseError(kVxErrInvalidParameter);
    // ModifySQL stands for all three texts: once it is filled, whether here or by the application,
    // none of them is generated again.
    if (!update->ModifySQL.isEmpty()) return;
    qDelete(update->DeleteSQL);
    qInsert(update->InsertSQL);
    qUpdate(update->ModifySQL);
}

void TvxCustomWordsFireDACLink::AfterState(TvxEngine* Engine, TEngineState AState) {
    TvxWordsSQLLink::AfterState(Engine, AState);
}

void TvxCustomWordsFireDACLink::CheckDataSet() {
    TvxWordsSQLLink::CheckDataSet();
    // A reverse column whose size the server does not state is as wide as the word column.
    if (FFldReverse && FReverseFieldSize == 0) FReverseFieldSize = FWordFieldSize;
}

// Statements ----------------------------------------------------------------------------------------------

bool TvxCustomWordsFireDACLink::keepsStatements() const {
    // The Firebird client binds a prepared statement to the transaction it was prepared in (its own one
    // outside a connection transaction, whose snapshot then never sees later commits); a statement kept
    // across commits would read stale rows or use a finished transaction.
    const int32_t kind = VxcRDBMSKind();
    return kind != 8 && kind != 9;
}

// Covers only the statements that write. The kinds used for reading run on the data set's query
// and raise an error here.
QString TvxCustomWordsFireDACLink::statementText(TWordsQueries kind) {
    switch (kind) {
        case TWordsQueries::wqInsert:
            return InsertSQL();
        case TWordsQueries::wqEdit:
            return EditSQL();
        case TWordsQueries::wqUpdate:
            return UpdateSQL();
        case TWordsQueries::wqDelete:
            return DeleteSQL();
        case TWordsQueries::wqProperties:
            return PropertiesSQL();
        default:
            VxRaiseError(kVxErrInvalidParameter);
    }
}

// Returns the cached statement of this kind, preparing it when needed. Where statements are not
// kept, each call discards the previous object together with its parameter values, so code that
// fills a pending row must go through pendingParam() and not through here.
dac::Query& TvxCustomWordsFireDACLink::statement(TWordsQueries kind) {
    auto& slot = m_statements[size_t(kind)];
    // The text follows the link's settings (segmentation, column sizes, table), which the table itself can
    // change when it is opened: a kept statement is used only while its text is still the one wanted.
    const QString sql = statementText(kind);
    if (slot && (!keepsStatements() || slot->sql() != sql)) slot.reset();
    if (!slot) {
        auto q = std::make_unique<dac::Query>(connection());
        q->setSQL(sql);
        // The types must be in place before prepare().
        setParamTypes(*q);
        q->prepare();
        ++m_prepareCount;
        slot = std::move(q);
    }
    // Recorded even when the statement was reused, so the log of a failure names the statement
    // last asked for.
    FLastQuery = kind;
    return *slot;
}

// Gives null when no row is being written, when the statement is gone or when it has no such
// parameter, for instance vxSegment in an unsegmented table. The pointer lasts only as long as the
// statement does.
dac::Param* TvxCustomWordsFireDACLink::pendingParam(const QString& name) {
    if (m_pending == TWordsQueries::wqNone) return nullptr;
    auto& slot = m_statements[size_t(m_pending)];
    return slot ? slot->findParam(name) : nullptr;
}

void TvxCustomWordsFireDACLink::takeRow(dac::Query& q) {
    for (dac::Param& p : q.params()) {
        TvxField* f = FDataSet->FindField(p.name);
        // Parameters carry the names of the columns, so the whole current row is copied and a
        // later setter changes just its own value. A parameter without a matching field becomes
        // null.
        p.value = f ? f->Value() : QVariant();
    }
}

// Executes a filled statement and insists on exactly one affected row. Any other count means that
// the index and the table disagree, so it is logged with all parameters and raised as an error.
void TvxCustomWordsFireDACLink::execPending(dac::Query& q, TWordsQueries kind) {
    auto logStatement = [&]() {
        CodeSite().Send(objectName() + QLatin1Char(' ') + WordsQueryName(kind), q.sql());
        CodeSite().Send(QStringLiteral("FLastQuery"), WordsQueryName(FLastQuery));
        for (int i = 0; i < q.params().size(); ++i)
            CodeSite().Send(QStringLiteral("Param ") + QString::number(i), paramText(q.params().at(i)));
    };
    int rows = 0;
    try {
        rows = q.execSQL();
        // Ends the statement's own transaction where the client gives it one.
        if (!keepsStatements()) q.unprepare();
    } catch (const std::exception& e) {
        // The failed statement is unprepared as well, so that its own transaction does not stay
        // open behind the exception.
        if (!keepsStatements()) q.unprepare();
        CodeSite().SendException(e);
        logStatement();
        throw;
    }
    if (rows == 0 && VxcRDBMSKind() == 4 &&
        (kind == TWordsQueries::wqEdit || kind == TWordsQueries::wqUpdate)) {
        // MySQL counts changed rows: an update that writes the values the row already holds reports 0.
        dac::Query check(connection());
        QString sql = QStringLiteral("SELECT COUNT(*) AS n FROM ") + checkedTableName() +
                      QStringLiteral(" WHERE vxWord = :vxWord");
        // A segmented table can hold several rows for one word, so the word alone would count more
        // than one.
        if (FSegmented) sql += QStringLiteral(" AND vxSegment = :vxSegment");
        check.setSQL(sql);
        for (dac::Param& p : check.params()) {
            // The parameters are copied whole, type included, so the count looks for exactly the
            // row the update addressed.
            if (const dac::Param* src = q.findParam(p.name)) p = *src;
        }
        check.open();
        // A count of 1 shows the row is there and already held the new values; 0 means that it is
        // missing, and the test below raises the error.
        rows = check.fieldByName(QStringLiteral("n")).toInt();
    }
    if (rows != 1) {
        CodeSite().SendError(
            QStringLiteral("%1 changed %2 rows instead of 1").arg(WordsQueryName(kind)).arg(rows));
        logStatement();
        VxRaiseError(kVxErrSqlError);
    }
}

void TvxCustomWordsFireDACLink::execText(const QString& sql) {
    // Run unprepared: PostgreSQL cannot prepare table and index statements.
    dac::Connection* c = connection();
    if (!c) VxRaiseError(kVxErrInvalidWordsDataSet);
    c->execSQL(sql);
}

// Field-or-parameter accessors ----------------------------------------------------------------------------

QString TvxCustomWordsFireDACLink::GetWord() {
    // With no write pending the base class answers from the data set. While a row is being written
    // the data set is closed, so the word comes from the statement's parameter.
    if (fieldsOpen() || m_pending == TWordsQueries::wqNone)
        return FDataSet ? TvxWordsSQLLink::GetWord() : QString();
    const dac::Param* p = pendingParam(QStringLiteral("vxWord"));
    return p ? p->asString() : QString();
}

QString TvxCustomWordsFireDACLink::GetLike() {
    if (fieldsOpen()) return TvxWordsSQLLink::GetLike();
    const dac::Param* p = pendingParam(QStringLiteral("vxLike"));
    return p ? p->asString() : QString();
}

int32_t TvxCustomWordsFireDACLink::GetSegment() {
    if (fieldsOpen()) return TvxWordsSQLLink::GetSegment();
    const dac::Param* p = pendingParam(QStringLiteral("vxSegment"));
    // -1 marks a segment that is not known, as opposed to segment 0; the index size uses the same
    // mark, while a missing word count reads as 0.
    return p ? p->asInteger() : -1;
}

int32_t TvxCustomWordsFireDACLink::GetWordCount() {
    if (fieldsOpen()) return TvxWordsSQLLink::GetWordCount();
    const dac::Param* p = pendingParam(QStringLiteral("vxCount"));
    return p ? p->asInteger() : 0;
}

int32_t TvxCustomWordsFireDACLink::GetIndexSize() {
    if (fieldsOpen()) return TvxWordsSQLLink::GetIndexSize();
    const dac::Param* p = pendingParam(QStringLiteral("vxSize"));
    return p ? p->asInteger() : -1;
}

void TvxCustomWordsFireDACLink::SetWord(const QString& Value) {
    if (fieldsOpen()) {
        TvxWordsSQLLink::SetWord(Value);
        return;
    }
    if (dac::Param* p = pendingParam(QStringLiteral("vxWord"))) {
        p->setAsString(Value);
        // Reading the value back shows whether the parameter could hold it: a parameter type
        // without Unicode would change the word, and it would then be stored under a different
        // spelling. This is logged and does not stop the write.
        if (p->asString() != Value) {
            CodeSite().SendWarning(QString::fromLatin1(metaObject()->className()) +
                                   QStringLiteral(".SetWord") +
                                   QStringLiteral(": Unable to save unicode string parameter: ") + Value);
            CodeSite().Send(QStringLiteral("Parameter Datatype"),
                            dac::paramTypeName(p->dataType) +
                                QStringLiteral(" of field vxWord should have been ftWideString"));
        }
    }
    // The reversed word is derived here so that the two columns cannot drift apart; callers set
    // just the word.
    if (FReverseFieldSize > 0) {
        if (dac::Param* r = pendingParam(QStringLiteral("vxReverse"))) r->setAsString(ReverseText(Value));
    }
}

void TvxCustomWordsFireDACLink::SetLike(const QString& Value) {
    // The table has no likeness column in this case, so the value is dropped without an error.
    if (FLikeFieldSize <= 0) return;
    if (fieldsOpen()) {
        TvxWordsSQLLink::SetLike(Value);
    } else if (dac::Param* p = pendingParam(QStringLiteral("vxLike"))) {
        p->setAsString(Value);
    }
}

void TvxCustomWordsFireDACLink::SetSegment(int32_t Value) {
    // Without segmentation there is no segment column to fill.
    if (!FSegmented) return;
    if (fieldsOpen()) {
        TvxWordsSQLLink::SetSegment(Value);
    } else if (dac::Param* p = pendingParam(QStringLiteral("vxSegment"))) {
        p->setAsInteger(Value);
    }
}

void TvxCustomWordsFireDACLink::SetWordCount(int32_t Value) {
    if (fieldsOpen()) {
        TvxWordsSQLLink::SetWordCount(Value);
    } else if (dac::Param* p = pendingParam(QStringLiteral("vxCount"))) {
        p->setAsInteger(Value);
    }
}

// Rows ----------------------------------------------------------------------------------------------------

void TvxCustomWordsFireDACLink::Close() {
    // Closing abandons a row that was being filled. Methods that start a write therefore call
    // Close() first and set the mark afterwards.
    m_pending = TWordsQueries::wqNone;
    TvxWordsSQLLink::Close();
    // On servers that bind a statement to its transaction the read query is released too, so that
    // the next read is prepared afresh and sees later commits.
    if (!keepsStatements()) {
        if (TvxQueryDataSet* q = FDQuery()) q->Query().unprepare();
    }
}

// Looks up one word and leaves the data set on its row. The query stays prepared between calls, so
// repeated lookups change only the parameter values.
bool TvxCustomWordsFireDACLink::GotoWord(const QString& InWord, int32_t Segment, bool ReadOnly) {
    Q_UNUSED(ReadOnly);
    TvxQueryDataSet* q = FDQuery();
    if (!q) return false;
    // Must come before the isPrepared() test below, because on some servers it unprepares the
    // query.
    Close();
    // A negative segment, or a table without segments, looks the word up without a segment
    // condition.
    const bool withSegment = FSegmented && Segment >= 0;
    const TWordsQueries want = withSegment ? TWordsQueries::wqGotoWord2 : TWordsQueries::wqGotoWord1;
    const QString sql = GotoWordSQL(Segment);
    // The query is shared with scans and the properties lookup, so it is reused only if it was
    // last prepared for this kind of lookup, is still prepared and has the same text.
    if (m_readKind != want || !q->Query().isPrepared() || q->SQL() != sql) {
        q->SetSQL(sql);
        // Parameters are addressed by position: the word comes first and the segment second.
        if (!q->Query().params().isEmpty()) q->Query().params()[0].dataType = dac::ParamType::WideString;
        if (withSegment && q->Query().params().size() > 1)
            q->Query().params()[1].dataType = dac::ParamType::Integer;
        q->Prepare();
        ++m_prepareCount;
        m_readKind = want;
    }
    FLastQuery = want;
    QList<dac::Param>& params = q->Query().params();
    if (!params.isEmpty()) params[0].setAsString(InWord);
    if (withSegment && params.size() > 1) params[1].setAsInteger(Segment);
    Open();
    // False means that no row matched; the data set is nevertheless open.
    return !q->Eof();
}

void TvxCustomWordsFireDACLink::PrepareScan(const QString& S, QChar AnyChar, QChar OneChar) {
    TvxQueryDataSet* q = FDQuery();
    if (!q) return;
    Close();
    q->SetSQL(PrepareScanSQL(S, AnyChar, OneChar));
    // Tells the next GotoWord that the query now holds another text and must be prepared again.
    m_readKind = TWordsQueries::wqPrepareScan;
    Open();
    // The properties row shares the table with the words, so when a scan starts on it the cursor
    // moves on to the first real word.
    if (!q->Eof() && IsPropertiesRow()) q->Next();
}

void TvxCustomWordsFireDACLink::Insert() {
    if (!FDataSet) return;
    Close();
    dac::Query& q = statement(TWordsQueries::wqInsert);
    // A kept statement still holds the values of the previous insert. Without clearing, a column
    // that the caller does not set would repeat them.
    for (dac::Param& p : q.params()) p.clear();
    // Set after Close() and after the statement exists; from here on the setters write into its
    // parameters.
    m_pending = TWordsQueries::wqInsert;
    // Counted when the insert begins, not when Post() has succeeded.
    ++FInsertCounter;
}

void TvxCustomWordsFireDACLink::Edit() {
    TvxDataSet* ds = RequireActiveDataSet();
    // A write already under way must be posted or closed first, and there must be a current row to
    // copy.
    if (m_pending != TWordsQueries::wqNone || ds->IsEmpty()) VxRaiseError(kVxErrInvalidParameter);
    dac::Query& q = statement(TWordsQueries::wqEdit);
    // The row is copied before Close(), after which its fields can no longer be read. Update()
    // follows the same order.
    takeRow(q);
    Close();
    m_pending = TWordsQueries::wqEdit;
    ++FEditCounter;
}

void TvxCustomWordsFireDACLink::Update() {
    TvxDataSet* ds = RequireActiveDataSet();
    if (m_pending != TWordsQueries::wqNone || ds->IsEmpty()) VxRaiseError(kVxErrInvalidParameter);
    dac::Query& q = statement(TWordsQueries::wqUpdate);
    takeRow(q);
    Close();
    m_pending = TWordsQueries::wqUpdate;
    ++FEditCounter;
}

void TvxCustomWordsFireDACLink::Delete() {
    TvxDataSet* ds = RequireActiveDataSet();
    if (ds->IsEmpty()) VxRaiseError(kVxErrInvalidParameter);
    dac::Query& q = statement(TWordsQueries::wqDelete);
    takeRow(q);
    Close();
    // Deletes at once and needs no Post(). The statement holds its own copy of the row, so the
    // read query could be closed first.
    execPending(q, TWordsQueries::wqDelete);
    ++FDeleteCounter;
    TransactionCountStep();
}

void TvxCustomWordsFireDACLink::Post() {
    const TWordsQueries kind = m_pending;
    // The mark is cleared before executing, so after a failure no half-written row is left that a
    // second Post() would send again.
    m_pending = TWordsQueries::wqNone;
    // The slot is used directly, because statement() could replace it with a new one whose
    // parameters are empty.
    if (kind == TWordsQueries::wqInsert || kind == TWordsQueries::wqEdit || kind == TWordsQueries::wqUpdate)
        execPending(*m_statements[size_t(kind)], kind);
    // Also reached when nothing was pending: the step is counted and the handler called all the
    // same.
    TransactionCountStep();
    if (AfterPost) AfterPost(this);
}

// Splits one word's index data between the text column and the blob. The data holds a word count
// at offset 4 and a size at offset 8, and the bytes stored begin at offset 4.
void TvxCustomWordsFireDACLink::SaveData(const void* Data) {
    if (fieldsOpen()) {
        TvxWordsSQLLink::SaveData(Data);
        return;
    }
    // With no row being written, or no data given, there is nothing to fill and the call has no
    // effect.
    if (m_pending == TWordsQueries::wqNone || !Data) return;
    try {
        const auto* bytes = static_cast<const char*>(Data);
        // The sign of the stored size is ignored and 4 is taken off for the leading bytes that are
        // not saved: a size of -104 gives n = 100.
        const int32_t n = absolute(readInt32(Data, 8)) - 4;
        // A size below 4 cannot be valid, and a negative length must not reach the copies below.
        if (n < 0) VxRaiseError(kVxErrInvalidParameter);
        SetWordCount(absolute(readInt32(Data, 4)));
        if (dac::Param* p = pendingParam(QStringLiteral("vxSize"))) p->setAsInteger(n);
        int32_t stored = 0;
        if (FCharFieldSize > 0) {
            // The limit is in bytes, not characters, since three bytes take four characters. With
            // n = 100 and a limit of 60, 60 bytes become 80 characters and 40 bytes are left for
            // the blob.
            const int32_t take = std::min(FCharFieldBytes, n);
            if (dac::Param* p = pendingParam(QStringLiteral("vxChar")))
                p->setAsString(BytesToText(bytes + 4, take));
            stored = take;
        }
        if (dac::Param* p = pendingParam(QStringLiteral("vxBlob"))) {
            if (n - stored > 0) {
                p->setAsBlob(QByteArray(bytes + 4 + stored, n - stored));
            } else {
                // Data that fits entirely in the text column leaves the blob null, and the null
                // also replaces a longer blob copied from the row being edited.
                p->clear();
            }
        }
        // Counts all n bytes, including those that went into the text column.
        FBlobBytesWritten += n;
    } catch (const std::exception& e) {
        CodeSite().SendError(QStringLiteral("Error in procedure SaveData on instance ") + objectName());
        CodeSite().SendException(e);
        throw;
    }
}

// Properties row ------------------------------------------------------------------------------------------

void TvxCustomWordsFireDACLink::propertiesAccess(QIODevice* Stream, bool Write) {
    const QString method = QStringLiteral("Properties");
    CodeSite().EnterMethod(CSSender(this), method);
    // Its destructor runs on each way out, exceptions included, so the shared query is closed and
    // the method's exit is logged in every case.
    struct Finally {
        TvxCustomWordsFireDACLink* link;
        QString method;
        ~Finally() {
            link->Close();
            if (TvxQueryDataSet* q = link->FDQuery()) {
                // Emptying the text and forgetting the kind keeps this query from being mistaken
                // for a prepared word lookup.
                q->SetSQL(QString());
                link->m_readKind = TWordsQueries::wqNone;
            }
            CodeSite().ExitMethod(CSSender(link), method);
        }
    } finally{this, method};
    Close();
    TvxQueryDataSet* q = FDQuery();
    if (!q) return;
    FLastQuery = TWordsQueries::wqProperties;
    QString first = QStringLiteral("SELECT * FROM ") + checkedTableName() + QStringLiteral(" WHERE ") +
                    QStringLiteral("vxWord") + QStringLiteral(" = ");
    // Only the fixed part and the table name are upper-cased. The marker is appended afterwards,
    // so its own case is preserved.
    if (FUppercase) first = QLocale::system().toUpper(first);
    q->SetSQL(first + QStringLiteral("\r\n") + FQuoteCh + kPropertiesMarker + FQuoteCh);
    m_readKind = TWordsQueries::wqProperties;
    Open();
    bool found = false;
    while (!q->Eof()) {
        // Each row is checked again, because the server's comparison may let in rows that are not
        // the properties row.
        if (IsPropertiesRow()) {
            found = true;
            break;
        }
        q->Next();
    }
    if (!Write) {
        // A missing row is an error when reading but quite normal when writing, where it selects
        // the insert.
        if (!found) VxRaiseError(kVxErrPropertiesNotFound);
        TvxWordsDataSetLink::ReadProperties(*Stream);
        return;
    }
    if (!Stream) VxRaiseError(kVxErrInvalidParameter);
    // The caller may have just written the stream and left it at its end; the whole content is to
    // be stored.
    Stream->seek(0);
    const QByteArray blob = Stream->readAll();
    // Ends the lookup before the write, which runs on a statement of its own.
    Close();
    const TWordsQueries kind = found ? TWordsQueries::wqEdit : TWordsQueries::wqProperties;
    dac::Query& s = statement(kind);
    // The edit statement may still hold the values of a word; every column not set below must be
    // null.
    for (dac::Param& p : s.params()) p.clear();
    s.paramByName(QStringLiteral("vxWord")).setAsString(kPropertiesMarker);
    s.paramByName(QStringLiteral("vxSize")).setAsInteger(0);
    s.paramByName(QStringLiteral("vxBlob")).setAsBlob(blob);
    // These two columns do not occur in every statement, so they are searched for and may be
    // absent, whereas the three above are required.
    if (dac::Param* p = s.findParam(QStringLiteral("vxSegment"))) p->setAsInteger(0);
    if (dac::Param* p = s.findParam(QStringLiteral("vxCount"))) p->setAsInteger(0);
    execPending(s, kind);
    TransactionCountStep();
}

void TvxCustomWordsFireDACLink::ReadProperties(QIODevice& Stream) { propertiesAccess(&Stream, false); }

void TvxCustomWordsFireDACLink::SaveProperties(QIODevice& Stream) {
    // The setting defaults to true; when it is switched off, the call leaves the stored row
    // untouched.
    if (ParamAsBoolean(QStringLiteral("SaveProperties"), true)) propertiesAccess(&Stream, true);
}

// Table, indexes, transactions ----------------------------------------------------------------------------

void TvxCustomWordsFireDACLink::CreateLikeIndex() {
    // The index makes sense only if the table has the likeness column; the reverse index depends
    // on its column in the same way.
    if (FLikeFieldSize >= 1) execText(LikeIndexSQL());
}

void TvxCustomWordsFireDACLink::CreateReverseIndex() {
    if (FReverseFieldSize > 0) execText(ReverseIndexSQL());
}

void TvxCustomWordsFireDACLink::CreateWordIndex() {
    try {
        execText(WordIndexSQL());
    } catch (const std::exception& e) {
        CodeSite().SendException(e);
        throw;
    }
}

void TvxCustomWordsFireDACLink::StartTransaction() {
    dac::Transaction* t = transactionObject();
    // An FTransactions of zero or less turns transaction handling off, and committing uses the
    // same test so that the two stay paired.
    if (FTransactions <= 0 || !FDataSet || !t) return;
    t->StartTransaction();
    TvxWordsSQLLink::StartTransaction();
}

void TvxCustomWordsFireDACLink::CommitTransaction() {
    dac::Transaction* t = transactionObject();
    if (FTransactions <= 0 || !FDataSet || !t) return;
    t->CommitRetaining();
    // The base class follows only after the database has committed; if the commit throws, this
    // call is not reached.
    TvxWordsSQLLink::CommitTransaction();
}

// Drops the table if it seems to exist and creates it anew, within one transaction where there is
// one. A failed drop is normally just logged, while a failed creation rolls back and reaches the
// caller.
void TvxCustomWordsFireDACLink::CreateDataSet() {
    TvxQueryDataSet* q = FDQuery();
    if (!q) VxRaiseError(kVxErrInvalidWordsDataSet);
    dac::Connection* c = connection();
    if (!c) VxRaiseError(kVxErrInvalidWordsDataSet);
    // Kept statements name the old table; some servers refuse to drop a table a prepared statement uses.
    forgetStatements();
    const QString t = checkedTableName();
    dac::Transaction* tx = transactionObject();
    if (tx) tx->StartTransaction();
    try {
        const QStringList names = c->tableNames();
        const QString listText = names.join(QStringLiteral("\r\n"));
        // The second test ignores case and accepts the name as part of a longer one, such as a
        // name with its schema in front. It can match too much, but a drop that fails because of
        // this is logged and creation goes on.
        const bool exists = names.contains(t) || listText.toLower().contains(t.toLower());
        if (exists) {
            const QString drop = DropTableSQL();
            // On PostgreSQL a failed statement spoils the whole transaction; a savepoint keeps it usable.
            const bool savepoint = VxcRDBMSKind() == 11 && c->inTransaction();
            if (savepoint) c->execSQL(QStringLiteral("SAVEPOINT vx_drop"));
            try {
                execText(drop);
                if (savepoint) c->execSQL(QStringLiteral("RELEASE SAVEPOINT vx_drop"));
            } catch (const std::exception& e) {
                if (savepoint) c->execSQL(QStringLiteral("ROLLBACK TO SAVEPOINT vx_drop"));
                CodeSite().SendError(QString::fromLatin1(metaObject()->className()) +
                                     QStringLiteral(".CreateDataSet") +
                                     QStringLiteral(": Unable to ExecSQL: ") + drop);
                // Helps to tell a real drop failure from a table that only the loose comparison
                // had found.
                if (!listText.contains(t))
                    CodeSite().SendError(QStringLiteral("Did not correctly detect ") + t +
                                         QStringLiteral(" within ") + listText);
                CodeSite().SendException(e);
                // SQLite reports this while another statement still uses the table. The old table
                // then remains, so creating it again could not succeed and the error is passed on.
                if (QString::fromUtf8(e.what()).contains(QStringLiteral("database table is locked"))) throw;
            }
        }
        QStringList create;
        qCreateTable(create, VXParam_CharacterSet(), VXParam_Collation());
        const QString createText = create.join(QStringLiteral("\r\n"));
        try {
            execText(createText);
            if (IsParadox()) execText(WordIndexSQL());
        } catch (const std::exception& e) {
            CodeSite().Send(objectName() + QStringLiteral(" SQL"), createText);
            CodeSite().SendException(e);
            throw;
        }
    } catch (...) {
        // Nothing half-made stays open on the connection.
        if (tx && tx->Active()) tx->Rollback();
        throw;
    }
    if (tx) tx->Commit();
    // Column sizes or statements picked up during the rebuild may describe the dropped table, so
    // they are discarded once more.
    forgetStatements();
}

// ---------------------------------------------------------------------------------------------------------
// The "FireDAC TFDTable" driver

QStringList FDTableCreateLines(const QString& TableName, const dac::FieldDefs& Defs) {
    // Names cannot be passed as parameters and go straight into the SQL text, so a table or column
    // name that is not a plain word is refused.
    if (!dac::isPlainWord(TableName)) VxRaiseError(kVxErrInvalidParameter);
    QStringList lines{QStringLiteral("CREATE TABLE ") + TableName + QLatin1Char('(')};
    using dac::FieldType;
    for (const dac::FieldDef& d : Defs) {
        if (!dac::isPlainWord(d.name)) VxRaiseError(kVxErrInvalidParameter);
        QString type;
        switch (d.type) {
            case FieldType::ftString:
            case FieldType::ftWideString:
                type = QStringLiteral(" VARCHAR(") + QString::number(d.size) + QLatin1Char(')');
                break;
            case FieldType::ftSmallint:
                type = QStringLiteral(" SMALLINT");
                break;
            case FieldType::ftInteger:
            case FieldType::ftWord:
            // An automatically numbered column becomes a plain integer; the statement does not ask
            // the server to generate values.
            case FieldType::ftAutoInc:
                type = QStringLiteral(" INTEGER");
                break;
            case FieldType::ftBoolean:
                type = QStringLiteral(" VARCHAR(1)");
                break;
            case FieldType::ftFloat:
            case FieldType::ftCurrency:
                type = QStringLiteral(" DOUBLE");
                break;
            case FieldType::ftDate:
            case FieldType::ftTime:
            case FieldType::ftDateTime:
                type = QStringLiteral(" DATE");
                break;
            case FieldType::ftBlob:
                type = QStringLiteral(" BLOB");
                break;
            case FieldType::ftMemo:
                type = QStringLiteral(" BLOB SUB_TYPE 1");
                break;
            default:
                VxRaiseError(kVxErrDataTypeNotSupported);
        }
        lines << d.name + type + QLatin1Char(',');
    }
    // Each column line ends with a comma; in the last one it is replaced by the closing bracket,
    // so "b INTEGER," becomes "b INTEGER)".
    QString& last = lines.last();
    last.chop(1);
    last.append(QLatin1Char(')'));
    return lines;
}

namespace {

void clearFDTable(TvxDataSet* DataSet, int32_t Param) {
    auto* table = qobject_cast<TvxTableDataSet*>(DataSet);
    if (!table) VxRaiseError(kVxErrDatasetNotSupported);
    table->Close();
    table->Query().unprepare();
    // With Param 0 the table stays in the database and just the local definitions are cleared.
    if (Param != 0) {
        const QString sql = QStringLiteral("DROP TABLE ") + table->TableName();
        try {
            if (!dac::isPlainWord(table->TableName())) VxRaiseError(kVxErrInvalidParameter);
            if (!table->Connection()) VxRaiseError(kVxErrInvalidWordsDataSet);
            table->Connection()->execSQL(sql);
            // If a transaction is active, the drop is committed at once and does not wait for the
            // caller's next commit.
            if (dac::Transaction* t = table->Transaction(); t && t->Active()) t->CommitRetaining();
        } catch (const std::exception& e) {
            CodeSite().SendException(e);
            CodeSite().Send(QStringLiteral("ClearFDTable: Q2.SQL"), sql);
        }
    }
    // Reached after a failed drop as well, which is logged above and not passed on.
    table->FieldDefs().clear();
    table->ForgetSizes();
}

void createFDTable(TvxDataSet* DataSet, int32_t) {
    auto* table = qobject_cast<TvxTableDataSet*>(DataSet);
    if (!table) VxRaiseError(kVxErrDatasetNotSupported);
    table->Close();
    table->Query().unprepare();
    // Built outside the try block, so an unusable name or field type is raised to the caller,
    // while a failure to execute the statement is logged.
    const QString sql =
        FDTableCreateLines(table->TableName(), table->FieldDefs()).join(QStringLiteral("\r\n"));
    try {
        if (!table->Connection()) VxRaiseError(kVxErrInvalidWordsDataSet);
        table->Connection()->execSQL(sql);
        if (dac::Transaction* t = table->Transaction(); t && t->Active()) t->CommitRetaining();
    } catch (const std::exception& e) {
        CodeSite().SendException(e);
        CodeSite().Send(QStringLiteral("CreateFDTable: Q2.SQL"), sql);
    }
    table->ForgetSizes();
}

// Ties the registration to the lifetime of the driver record. The registry receives its address,
// so the record must neither move nor disappear while registered.
struct FireDACDriverRegistration {
    TvxDriver driver;
    FireDACDriverRegistration() {
        driver.dName = QStringLiteral("FireDAC TFDTable");
        driver.dClass = &TvxTableDataSet::staticMetaObject;
        driver.dClear = clearFDTable;
        driver.dCreate = createFDTable;
        RegisterDriver(&driver);
    }
    ~FireDACDriverRegistration() {
        UnregisterDriver(&driver);
        driver.dName.clear();
    }
};

FireDACDriverRegistration& registration() {
    // Being local to the function, the object is created on first use, so code that runs earlier
    // during start-up can also ask for the driver.
    static FireDACDriverRegistration r;
    return r;
}

// Registered when the library is loaded, as a unit registers at its initialisation.
[[maybe_unused]] const bool kRegistered = (registration(), true);

}  // namespace

// The caller gets a pointer to the registered record itself and must not delete it.
TvxDriver* FireDACTableDriver() { return &registration().driver; }
