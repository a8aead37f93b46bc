/*
 * Stores full-text words in a table, one row per word with its packed bit set, and keeps a
 * process-wide list of drivers that know how to drop and create such a table. The link opens a
 * dataset and binds its columns to field pointers, and the getters, setters and data methods work
 * through those pointers until a close or reset forgets them. SaveData splits a set's image over
 * up to three columns, ReadData joins it again in the same order, and ReadSet checks the result
 * before decompressing it. Engine state changes drive the rest: make creates the table and later
 * its indexes, writing runs in counted transactions, and searching suspends the dataset's
 * controls. One row holds properties instead of a word, and cursor moves step over it.
 */
#include "engine/words/vxDS.h"

#include "engine/bits/vxBits.h"
#include "engine/vxErrors.h"
#include "engine/vxUtils.h"
#include "support/CSLog.h"

#include <QIODevice>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>

// The word stored in the properties row. IsPropertiesRow also asks for a vxSize of 0, so a word
// row with this text and real data is not taken for it.
const QString kPropertiesMarker = QStringLiteral("\x7f\x7fProperties\x7f\x7f");

namespace {

// Properties are copied between stream and blob in pieces of 1 MiB.
constexpr qint64 kChunk = 1 << 20;

// Copies with memcpy, so the offset needs no alignment. The value is taken in the machine's byte
// order, and the caller must know that four bytes exist at the offset.
int32_t readInt32(const void* data, int offset) {
    int32_t v = 0;
    std::memcpy(&v, static_cast<const char*>(data) + offset, sizeof v);
    return v;
}

// std::abs(INT32_MIN) is undefined because its magnitude does not fit, so that one value becomes
// INT32_MAX.
int32_t absolute(int32_t v) { return v == INT32_MIN ? INT32_MAX : std::abs(v); }

// The process-wide driver registry, made on first use so that registering units need no init order.
struct DriverRegistry {
    // Guards drivers. findDriver and noDriver do not take it themselves, so their callers must
    // already hold it.
    std::mutex lock;
    QList<TvxDriver*> drivers;
};

DriverRegistry& registry() {
    static DriverRegistry r;
    return r;
}

// Returns the first match in registration order. The test accepts derived classes too, so a driver
// for a base class registered earlier wins over a later one for the derived class. An entry
// without dClass matches nothing.
TvxDriver* findDriver(TvxDataSet* DataSet, bool skipEmpty) {
    for (TvxDriver* d : registry().drivers) {
        if (!d || (skipEmpty && !d->dClass)) continue;
        if (d->dClass && DataSet->metaObject()->inherits(d->dClass)) return d;
    }
    return nullptr;
}

// Runs while the caller holds the registry lock. That is why it reads the list size directly:
// DriverCount would lock the same non-recursive mutex again.
[[noreturn]] void noDriver(TvxDataSet* DataSet) {
    CodeSite().Send(QStringLiteral("vxDrivers.Count"), int(registry().drivers.size()));
    CodeSite().SendWarning(QStringLiteral("No Verlox drivers are suitable for DataSet.ClassName ") +
                           DataSet->objectName() + QLatin1Char('.') +
                           QString::fromLatin1(DataSet->metaObject()->className()));
    VxRaiseError(kVxErrDatasetNotSupported);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Driver registry

void RegisterDriver(TvxDriver* Driver) {
    // Stores just the pointer, so the record must stay alive until it is unregistered. Registering
    // it twice lists it twice, and UnregisterDriver removes both entries.
    std::lock_guard guard(registry().lock);
    registry().drivers.append(Driver);
}

void UnregisterDriver(TvxDriver* Driver) {
    std::lock_guard guard(registry().lock);
    registry().drivers.removeAll(Driver);
}

int DriverCount() {
    std::lock_guard guard(registry().lock);
    return int(registry().drivers.size());
}

// The driver's procedure is copied under the lock but run after its release, so slow table work
// does not block the registry and the procedure may use the registry itself. A matching driver
// without dClear does nothing, while no matching driver is an error.
void DriverClear(TvxDataSet* DataSet, int32_t Param) {
    if (!DataSet) VxRaiseError(kVxErrInvalidWordsDataSet);
    TDriverProc proc;
    {
        std::lock_guard guard(registry().lock);
        TvxDriver* d = findDriver(DataSet, false);
        if (!d) noDriver(DataSet);
        proc = d->dClear;
    }
    if (proc) proc(DataSet, Param);
}

void DriverCreate(TvxDataSet* DataSet) {
    if (!DataSet) VxRaiseError(kVxErrInvalidWordsDataSet);
    TDriverProc proc;
    {
        std::lock_guard guard(registry().lock);
        TvxDriver* d = findDriver(DataSet, true);
        if (!d) noDriver(DataSet);
        proc = d->dCreate;
    }
    if (proc) proc(DataSet, 0);
}

// ---------------------------------------------------------------------------------------------------------
// TvxWordsDataSetLink

TvxWordsDataSetLink::TvxWordsDataSetLink(QObject* AOwner) : TvxWordsLink(AOwner) {
    // The separator must be set before InitFieldNames, which joins the field lists with it. The
    // state esWriting joins the filter because BeforeState and AfterState start and commit the
    // transaction there.
    FLikeFieldSize = 5;
    FWordFieldSize = 20;
    FSeparator = QLatin1Char(';');
    FStateFilter = FStateFilter + TEngineStates{TEngineState::esWriting};
    InitFieldNames();
    ResetCounters();
}

TvxWordsDataSetLink::~TvxWordsDataSetLink() = default;

// The column sizes describe a table about to be created, so their setters raise an error unless
// FIsMake is set.
void TvxWordsDataSetLink::CheckMake() {
    if (!FIsMake) VxRaiseError(kVxErrReadOnlyProperty);
}

void TvxWordsDataSetLink::CheckCapability(TCapability C) {
    if (!FCapabilities.contains(C)) VxRaiseError(kVxErrCapabilityNotSupported);
}

TvxDataSet* TvxWordsDataSetLink::RequireDataSet() {
    if (!FDataSet) VxRaiseError(kVxErrInvalidWordsDataSet);
    return FDataSet;
}

TvxDataSet* TvxWordsDataSetLink::RequireActiveDataSet() {
    TvxDataSet* ds = RequireDataSet();
    if (!ds->Active()) VxRaiseError(kVxErrWordsDatasetClosed);
    return ds;
}

// Accepts 0 or 24 to 1024. Other values are ignored without an error, so 16 leaves the old size in
// place. A changed value, even 0, also zeroes the bytes and char sizes.
void TvxWordsDataSetLink::SetBlobFieldSize(int32_t Value) {
    CheckMake();
    CheckCapability(TCapability::cpBlob);
    if ((Value != 0 && (Value < 24 || Value > 1024)) || Value == FBlobFieldSize) return;
    FBlobFieldSize = Value;
    FBytesFieldSize = 0;
    FCharFieldSize = 0;
}

void TvxWordsDataSetLink::SetBytesFieldSize(int32_t Value) {
    CheckMake();
    CheckCapability(TCapability::cpBytes);
    if ((Value != 0 && (Value < 24 || Value > 1024)) || Value == FBytesFieldSize) return;
    FBytesFieldSize = Value;
    FBlobFieldSize = 0;
    FCharFieldSize = 0;
}

// Four characters carry three bytes, so the size is rounded down to a multiple of 4: 50 becomes 48
// characters holding 36 bytes. The comparison comes after the rounding, so setting 50 when 48 is
// in force changes nothing and keeps the other two sizes.
void TvxWordsDataSetLink::SetCharFieldSize(int32_t Value) {
    CheckMake();
    CheckCapability(TCapability::cpChar);
    if (Value != 0 && (Value < 32 || Value > 252)) return;
    Value -= Value % 4;
    if (Value == FCharFieldSize) return;
    FCharFieldSize = Value;
    FCharFieldBytes = Value * 3 / 4;
    FBlobFieldSize = 0;
    FBytesFieldSize = 0;
}

// A size of 0 is allowed and makes DefineFields leave the vxLike column out.
void TvxWordsDataSetLink::SetLikeFieldSize(int32_t Value) {
    CheckMake();
    if (Value < 0 || Value > 40 || Value == FLikeFieldSize) return;
    FLikeFieldSize = Value;
}

// The lower bound of 14 is exactly the length of kPropertiesMarker, two control characters on each
// side of ten letters, so the marker fits into the narrowest word column.
void TvxWordsDataSetLink::SetWordFieldSize(int32_t Value) {
    CheckMake();
    if (Value < 14 || Value > 40 || Value == FWordFieldSize) return;
    FWordFieldSize = Value;
}

// With 0 no commits are made between rows by TransactionCountStep. Negative values are ignored.
void TvxWordsDataSetLink::SetTransactions(int32_t Value) {
    CheckCapability(TCapability::cpTrans);
    if (Value < 0 || Value == FTransactions) return;
    FTransactions = Value;
}

// The reset closes the dataset and forgets the field pointers, which belong to the previous table.
void TvxWordsDataSetLink::SetTableName(const QString& Value) {
    SetDataSetName(1, Value);
    Reset();
}

// FWordFields depends on FSegmented, giving "vxWord;vxSegment" with the default separator when
// segmented, so this must run again whenever that flag changes. SetSegmented does so.
void TvxWordsDataSetLink::InitFieldNames() {
    FWordIndex = QStringLiteral("vxWord");
    FWordFields = FSegmented ? QStringLiteral("vxWord") + FSeparator + QStringLiteral("vxSegment")
                             : QStringLiteral("vxWord");
    FLikeFields = QStringLiteral("vxLike") + FSeparator + QStringLiteral("vxWord");
    FLikeIndex = QStringLiteral("vxLike");
    FReverseIndex = QStringLiteral("vxReverse");
    FReverseFields = QStringLiteral("vxReverse");
}

void TvxWordsDataSetLink::SetSegmented(bool Value) {
    FSegmented = Value;
    InitFieldNames();
}

void TvxWordsDataSetLink::ClearFields() {
    FFldBytesData = FFldIndexSize = FFldBlobData = FFldCharData = nullptr;
    FFldLike = FFldReverse = FFldSegment = FFldWord = FFldWordCount = nullptr;
}

void TvxWordsDataSetLink::SetDataSet(TvxDataSet* Value) {
    if (Value == FDataSet) return;
    // Without this, destroying the old dataset later would clear the field pointers of the new
    // one.
    if (FDataSet) disconnect(FDataSet, nullptr, this, nullptr);
    FDataSet = Value;
    // A removed dataset takes its fields with it.
    if (Value) connect(Value, &QObject::destroyed, this, [this]() { ClearFields(); });
    Reset();
}

// The pointers are dropped before the dataset closes, so none is left pointing at a field that
// closing may remove.
void TvxWordsDataSetLink::Reset() {
    ClearFields();
    TvxWordsLink::Reset();
    if (FDataSet) FDataSet->Close();
}

// This base version keeps just the flag and the counter. Links that have real transactions
// override it.
void TvxWordsDataSetLink::StartTransaction() {
    FTransCounter = 0;
    FInTransaction = true;
}

void TvxWordsDataSetLink::CommitTransaction() {
    FTransCounter = 0;
    FInTransaction = false;
}

// Called once for each Post and Delete. With FTransactions at 100, the hundredth change commits
// and starts anew, which sets the counter back to 0.
void TvxWordsDataSetLink::TransactionCountStep() {
    ++FTransCounter;
    if (FTransactions > 0 && FTransCounter >= FTransactions) {
        CommitTransaction();
        StartTransaction();
    }
}

// Engine notifications -------------------------------------------------------------------------------------

void TvxWordsDataSetLink::BeforeState(TvxEngine* Engine, TEngineState AState) {
    // The highest bit number a stored set may contain: a capacity of 1000 gives 999. ReadSet
    // refuses rows beyond it.
    if (Engine && Engine->Bits() && Engine->Bits()->Capacity() > 0) FBitsMax = Engine->Bits()->Capacity() - 1;
    switch (AState) {
        case TEngineState::esMake:
            // Must come before CreateDataSet, because DefineFields adds vxReverse when this size
            // is above 0.
            if (FReverseField) FReverseFieldSize = FWordFieldSize;
            if (ParamAsBoolean(QStringLiteral("CreateDataSet"), true)) CreateDataSet();
            // Builds the index before rows are written. AddIndexes reads the same parameter and
            // then does not build it a second time.
            if (ParamAsBoolean(QStringLiteral("AddWordIndexAtStart"), false)) CreateWordIndex();
            // Balanced by EnableOnExit in AfterState.
            RequireDataSet()->DisableControls();
            break;
        case TEngineState::esWriting:
            StartTransaction();
            break;
        case TEngineState::esSearch:
            if (FDataSet && FDataSet->Active()) FDataSet->DisableControls();
            break;
        default:
            break;
    }
    TvxWordsLink::BeforeState(Engine, AState);
}

void TvxWordsDataSetLink::AfterState(TvxEngine* Engine, TEngineState AState) {
    switch (AState) {
        case TEngineState::esMake: {
            // Turns the controls back on however this case is left, including an aborted run or an
            // index that fails to build. The QPointer covers a dataset destroyed in the meantime.
            struct EnableOnExit {
                QPointer<TvxDataSet> ds;
                ~EnableOnExit() {
                    if (ds) ds->EnableControls();
                }
            } enable{FDataSet};
            if (Engine && !Engine->Aborted()) {
                const TEngineStates indexing{TEngineState::esIndexing};
                // The indexing state is shown while the indexes are built and must be removed on
                // both paths, or a failed build would leave the engine marked as indexing.
                Engine->SetState(Engine->State() + indexing);
                try {
                    AddIndexes();
                } catch (...) {
                    Engine->SetState(Engine->State() - indexing);
                    throw;
                }
                Engine->SetState(Engine->State() - indexing);
            }
            break;
        }
        case TEngineState::esWriting:
            CommitTransaction();
            break;
        case TEngineState::esSearch:
            if (FDataSet) FDataSet->EnableControls();
            break;
        default:
            break;
    }
}

void TvxWordsDataSetLink::AddIndexes() {
    if (SupportsTransactions()) StartTransaction();
    if (ParamAsBoolean(QStringLiteral("AddWordIndex"), true) &&
        !ParamAsBoolean(QStringLiteral("AddWordIndexAtStart"), false))
        CreateWordIndex();
    if (ParamAsBoolean(QStringLiteral("AddLikeIndex"), true)) CreateLikeIndex();
    if (ParamAsBoolean(QStringLiteral("AddReverseIndex"), true)) CreateReverseIndex();
    if (SupportsTransactions()) CommitTransaction();
}

// The dataset
// -------------------------------------------------------------------------------------------------

void TvxWordsDataSetLink::CheckDataSet() {
    if (!FDataSet) return;
    bool valid = false;
    // An exception from a field lookup is treated like a missing column, so callers see one error
    // for an unsuitable table.
    try {
        // A present column gives its declared size (kept when the driver states none); a missing one 0.
        auto take = [this](const QString& name, int32_t& size) {
            TvxField* f = FDataSet->FindField(name);
            if (!f) {
                size = 0;
            } else if (f->Size() > 0) {
                size = f->Size();
            }
            return f;
        };
        // From here the open table decides the sizes, not the earlier settings, because ReadData
        // and SaveData cut the image by them. Missing optional columns get size 0 and a null
        // pointer.
        FFldWord = take(QStringLiteral("vxWord"), FWordFieldSize);
        FFldLike = take(QStringLiteral("vxLike"), FLikeFieldSize);
        FFldBytesData = take(QStringLiteral("vxBytes"), FBytesFieldSize);
        FFldCharData = take(QStringLiteral("vxChar"), FCharFieldSize);
        FFldBlobData = take(QStringLiteral("vxBlob"), FBlobFieldSize);
        FFldReverse = take(QStringLiteral("vxReverse"), FReverseFieldSize);
        FFldSegment = FDataSet->FindField(QStringLiteral("vxSegment"));
        FFldWordCount = FDataSet->FindField(QStringLiteral("vxCount"));
        FFldIndexSize = FDataSet->FindField(QStringLiteral("vxSize"));
        // Has to follow the size just taken from the table: a vxChar column of 64 characters holds
        // 48 bytes.
        FCharFieldBytes = FCharFieldSize * 3 / 4;
        // The presence of vxSegment alone decides whether the table is segmented, and this also
        // rebuilds the key field list.
        SetSegmented(FFldSegment != nullptr);
        // Word, count, size and blob are required. Like, reverse, segment, bytes and char may be
        // absent.
        valid = FFldWord && FFldWordCount && FFldIndexSize && FFldBlobData;
    } catch (const std::exception&) {
        valid = false;
    }
    if (!valid) VxRaiseError(kVxErrInvalidWordsDataSet);
    FFldWord->SetTransliterate(true);
    if (FFldLike) FFldLike->SetTransliterate(true);
}

void TvxWordsDataSetLink::DefineFields() {
    if (!FDataSet) return;
    // The definitions are rebuilt from nothing, so the dataset must not be open on the old ones.
    FDataSet->Close();
    dac::FieldDefs& defs = FDataSet->FieldDefs();
    defs.clear();
    using dac::FieldType;
    defs.add(QStringLiteral("vxWord"), FieldType::ftString, FWordFieldSize, true);
    if (FSegmented) defs.add(QStringLiteral("vxSegment"), FieldType::ftSmallint, 0, true);
    // FReverseFieldSize decides whether the column exists, but its length is that of the word,
    // since it holds the same characters reversed.
    if (FReverseFieldSize > 0) defs.add(QStringLiteral("vxReverse"), FieldType::ftString, FWordFieldSize);
    defs.add(QStringLiteral("vxCount"), FieldType::ftInteger);
    if (FLikeFieldSize > 0) defs.add(QStringLiteral("vxLike"), FieldType::ftString, FLikeFieldSize);
    defs.add(QStringLiteral("vxSize"), FieldType::ftInteger);
    if (FBytesFieldSize > 0) defs.add(QStringLiteral("vxBytes"), FieldType::ftBytes, FBytesFieldSize);
    if (FCharFieldSize > 0) defs.add(QStringLiteral("vxChar"), FieldType::ftString, FCharFieldSize);
    defs.add(QStringLiteral("vxBlob"), FieldType::ftBlob, FBlobFieldSize);
}

void TvxWordsDataSetLink::CreateDataSet() {
    TvxDataSet* ds = RequireDataSet();
    try {
        // The order matters: the old table goes first, then the definitions are rebuilt, and the
        // driver creates the new table from them.
        DriverClear(ds, 1);
        DefineFields();
        DriverCreate(ds);
    } catch (const std::exception& e) {
        CodeSite().SendException(e);
        throw;
    }
}

bool TvxWordsDataSetLink::GetActive() { return FDataSet && FDataSet->Active(); }

QString TvxWordsDataSetLink::GetWord() {
    if (!FFldWord) {
        CodeSite().SendWarning(QString::fromLatin1(metaObject()->className()) +
                               QStringLiteral(".GetWord: FFldWord nil"));
        return QString();
    }
    return FFldWord->AsString();
}

QString TvxWordsDataSetLink::GetLike() { return FFldLike ? FFldLike->AsString() : QString(); }
QString TvxWordsDataSetLink::GetReverse() { return FFldReverse ? FFldReverse->AsString() : QString(); }
int32_t TvxWordsDataSetLink::GetSegment() { return FFldSegment ? FFldSegment->AsInteger() : -1; }
// A missing column gives -1 because 0 is a real value, the mark of the properties row. ReadData
// and readCheckedData reject the negative value.
int32_t TvxWordsDataSetLink::GetIndexSize() { return FFldIndexSize ? FFldIndexSize->AsInteger() : -1; }
int32_t TvxWordsDataSetLink::GetWordCount() { return FFldWordCount ? FFldWordCount->AsInteger() : 0; }

void TvxWordsDataSetLink::SetWord(const QString& Value) {
    if (FFldWord) FFldWord->SetAsString(Value);
    // The reversed copy is kept in step here, so code that writes vxWord directly would leave
    // vxReverse out of date.
    if (FFldReverse) FFldReverse->SetAsString(ReverseText(Value));
}

void TvxWordsDataSetLink::SetLike(const QString& Value) {
    if (FFldLike) FFldLike->SetAsString(Value);
}

void TvxWordsDataSetLink::SetSegment(int32_t Value) {
    if (FFldSegment) FFldSegment->SetAsInteger(Value);
}

void TvxWordsDataSetLink::SetWordCount(int32_t Value) {
    if (FFldWordCount) FFldWordCount->SetAsInteger(Value);
}

bool TvxWordsDataSetLink::Eof() { return RequireActiveDataSet()->Eof(); }

void TvxWordsDataSetLink::Open() {
    RequireDataSet()->Open();
    // The fields can be bound once the dataset is open. Rows must not be read before this has run,
    // as the getters would return their defaults.
    CheckDataSet();
}

void TvxWordsDataSetLink::Close() {
    if (FDataSet) FDataSet->Close();
    ClearFields();
}

bool TvxWordsDataSetLink::IsPropertiesRow() {
    if (!FFldWord || !FFldIndexSize || !FDataSet || !FDataSet->Active() || FDataSet->IsEmpty()) return false;
    return FFldIndexSize->AsInteger() == 0 && FFldWord->AsString() == kPropertiesMarker;
}

// Takes one step, relying on a single properties row. Moving forward may end at Eof when no word
// row follows.
void TvxWordsDataSetLink::skipProperties(bool forward) {
    TvxDataSet* ds = FDataSet;
    if (!IsPropertiesRow()) return;
    if (forward) {
        ds->Next();
    } else {
        ds->Prior();
        // Before the first row: stay where the platform's cursor stays, on the first word row if any.
        if (ds->Bof() && IsPropertiesRow()) ds->Next();
    }
}

void TvxWordsDataSetLink::First() {
    RequireActiveDataSet()->First();
    skipProperties(true);
}

void TvxWordsDataSetLink::Next() {
    RequireActiveDataSet()->Next();
    skipProperties(true);
}

void TvxWordsDataSetLink::Prior() {
    RequireActiveDataSet()->Prior();
    skipProperties(false);
}

// Insert and Edit are counted but are no transaction step. The step comes with Post, when the row
// is written.
void TvxWordsDataSetLink::Insert() {
    RequireActiveDataSet()->Insert();
    ++FInsertCounter;
}

void TvxWordsDataSetLink::Edit() {
    RequireActiveDataSet()->Edit();
    ++FEditCounter;
}

void TvxWordsDataSetLink::Delete() {
    RequireActiveDataSet()->Delete();
    ++FDeleteCounter;
    // A deletion takes effect without a Post, so it counts its own step.
    TransactionCountStep();
}

void TvxWordsDataSetLink::Post() {
    RequireActiveDataSet()->Post();
    // The step comes before the callback, so AfterPost may run when the commit containing this row
    // has already happened.
    TransactionCountStep();
    if (AfterPost) AfterPost(this);
}

// Data layout
// ------------------------------------------------------------------------------------------------

void TvxWordsDataSetLink::SaveData(const void* Data) {
    RequireActiveDataSet();
    const auto* bytes = static_cast<const uint8_t*>(Data);
    // The image holds the count at byte 4 and its total size at byte 8, and either may be
    // negative, so magnitudes are used. The first four bytes are not stored: a size of 104 gives
    // 100 stored bytes, starting at byte 4. Data must really hold that many bytes, and the row
    // must already be in insert or edit.
    const int32_t n = absolute(readInt32(Data, 8)) - 4;
    if (n < 0) VxRaiseError(kVxErrInvalidParameter);
    if (FFldWordCount) FFldWordCount->SetAsInteger(absolute(readInt32(Data, 4)));
    if (FFldIndexSize) FFldIndexSize->SetAsInteger(n);
    int32_t at = 4;
    int32_t remaining = n;
    if (FFldBytesData) {
        // The columns are filled in the fixed order bytes, char, blob. With 100 bytes and a
        // vxBytes size of 64, bytes 4 to 67 go here and the remaining 36 go on to the blob.
        const int32_t take = std::min(remaining, FBytesFieldSize);
        FFldBytesData->SetAsBytes(QByteArray(reinterpret_cast<const char*>(bytes + at), take));
        at += take;
        remaining -= take;
    }
    if (FFldCharData) {
        const int32_t take = std::min(remaining, FCharFieldBytes);
        FFldCharData->SetAsString(BytesToText(bytes + at, take));
        at += take;
        remaining -= take;
    }
    if (FFldBlobData) {
        if (remaining > 0) {
            FFldBlobData->SetAsBytes(QByteArray(reinterpret_cast<const char*>(bytes + at), remaining));
        } else {
            // Clearing matters when editing: otherwise a shorter set would leave the tail of the
            // previous one in the row.
            FFldBlobData->Clear();
        }
    }
    FBlobBytesWritten += n;
}

void TvxWordsDataSetLink::ReadData(void* Data, int32_t Bytes) {
    if (!Data) VxRaiseError(kVxErrInvalidParameter);
    // The reverse of SaveData. The first four bytes of the buffer are left untouched, so the
    // caller must fill them if it needs them.
    const int32_t n = GetIndexSize();
    if (n < 0) VxRaiseError(kVxErrInconsistentBlobSize);
    // Bytes is the whole buffer, so 100 stored bytes need at least 104. The subtraction is done in
    // 64 bits so that a very small Bytes cannot overflow.
    if (int64_t(Bytes) - 4 < n) {
        CodeSite().SendError(
            QStringLiteral("%1 %2: IndexSize ISize %3 larger than Bytes %4")
                .arg(QString::fromLatin1(metaObject()->className()), QStringLiteral("ReadData"))
                .arg(n)
                .arg(int64_t(Bytes) - 4));
        VxRaiseError(kVxErrDecompressBufferTooSmall);
    }
    auto* out = static_cast<uint8_t*>(Data);
    int32_t at = 4;
    int32_t remaining = n;
    if (FFldBytesData && remaining > 0) {
        const int32_t take = std::min(remaining, FBytesFieldSize);
        const QByteArray b = FFldBytesData->AsBytes();
        // A longer value is accepted and cut to the needed length, and just a shorter one is an
        // error.
        if (b.size() < take) VxRaiseError(kVxErrInconsistentBlobSize);
        std::memcpy(out + at, b.constData(), size_t(take));
        at += take;
        remaining -= take;
    }
    if (FFldCharData && remaining > 0) {
        // The length test below rounds up to whole groups: 48 bytes need 64 characters, and 10
        // bytes need 16.
        const int32_t take = std::min(remaining, FCharFieldBytes);
        const QString text = FFldCharData->AsString();
        // The text must hold every group the bytes need; a shorter one would be read as zeros.
        if (int64_t(text.size()) < (int64_t(take) + 2) / 3 * 4) VxRaiseError(kVxErrInconsistentBlobSize);
        TextToBytes(text, out + at, take);
        at += take;
        remaining -= take;
    }
    // Whatever the first two columns did not hold must be in the blob, and ReadBlob insists on
    // exactly that length.
    if (remaining > 0) {
        if (!FFldBlobData) VxRaiseError(kVxErrInconsistentBlobSize);
        ReadBlob(out + at, remaining);
    }
    ++FReadCounter;
    FBlobBytesRead += n;
}

void TvxWordsDataSetLink::ReadBlob(void* Data, int32_t Count) {
    RequireActiveDataSet();
    if (!FFldBlobData) VxRaiseError(kVxErrInvalidWordsDataSet);
    const QByteArray blob = FFldBlobData->AsBytes();
    if (blob.size() != Count) VxRaiseError(kVxErrInconsistentBlobSize);
    std::memcpy(Data, blob.constData(), size_t(Count));
}

void TvxWordsDataSetLink::ReadProperties(QIODevice& Stream) {
    // Reads the row the cursor stands on without checking that it is the properties row. Finding
    // it is the caller's task.
    RequireActiveDataSet();
    if (!FFldBlobData) VxRaiseError(kVxErrInvalidWordsDataSet);
    Stream.seek(0);
    const QByteArray blob = FFldBlobData->AsBytes();
    for (qint64 at = 0; at < blob.size(); at += kChunk)
        Stream.write(blob.constData() + at, std::min(kChunk, blob.size() - at));
    FInitialized = true;
}

void TvxWordsDataSetLink::SaveProperties(QIODevice& Stream) {
    RequireActiveDataSet();
    if (!FFldBlobData) VxRaiseError(kVxErrInvalidWordsDataSet);
    Stream.seek(0);
    QByteArray blob;
    while (!Stream.atEnd()) {
        const QByteArray chunk = Stream.read(kChunk);
        // Ends the loop if the device delivers nothing without reporting its end, which would
        // otherwise repeat forever.
        if (chunk.isEmpty()) break;
        blob.append(chunk);
    }
    // Sets the blob and nothing else. The caller puts the row into insert or edit, supplies the
    // marker word and the size of 0, and posts.
    FFldBlobData->SetAsBytes(blob);
}

// Diagnostics
// ------------------------------------------------------------------------------------------------

int64_t TvxWordsDataSetLink::StoredDataBytes() {
    // Adds up what the row can really deliver. The bytes and char parts are capped at their column
    // sizes, since ReadData takes no more than that from them.
    int64_t bytes = 0;
    if (FFldBytesData) bytes += std::min<int64_t>(FFldBytesData->AsBytes().size(), FBytesFieldSize);
    if (FFldCharData) bytes += std::min<int64_t>(FFldCharData->AsString().size() * 3 / 4, FCharFieldBytes);
    if (FFldBlobData) bytes += FFldBlobData->AsBytes().size();
    return bytes;
}

QByteArray TvxWordsDataSetLink::readCheckedData() {
    const int32_t n = GetIndexSize();
    // The stored size is a claim: it may size nothing before the row is seen to hold that many bytes.
    if (n < 0 || n > StoredDataBytes()) VxRaiseError(kVxErrInconsistentBlobSize);
    // The size is widened before adding 4 so that it cannot overflow. The four leading bytes that
    // are not stored stay zero.
    QByteArray data(qsizetype(n) + 4, '\0');
    ReadData(data.data(), int32_t(std::min<int64_t>(data.size(), INT32_MAX)));
    return data;
}

void TvxWordsDataSetLink::ReadSet(TtaBits& Bits) {
    // A size of 0 marks the properties row, which has no set to decompress.
    if (GetIndexSize() == 0) VxRaiseError(kVxErrInvalidParameter);
    const QByteArray data = readCheckedData();
    // The last bit (byte offset 16 of the image) decides how large the set grows.
    if (data.size() >= 20 && readInt32(data.constData(), 16) > FBitsMax) {
        CodeSite().SendError(QStringLiteral("%1 ReadSet: last bit %2 beyond BitsMax %3")
                                 .arg(QString::fromLatin1(metaObject()->className()))
                                 .arg(readInt32(data.constData(), 16))
                                 .arg(FBitsMax));
        VxRaiseError(kVxErrDecompressBufferTooSmall);
    }
    Bits.DecompressFromEx(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size())));
}

QString TvxWordsDataSetLink::HeaderText() {
    try {
        // The marker is tested first because the properties row has size 0 and would otherwise be
        // reported as corrupt.
        if (GetWord().startsWith(kPropertiesMarker)) return QStringLiteral("Properties");
        // The five header fields end at byte 24 of the image.
        if (GetIndexSize() < 20) return QStringLiteral("Corrupt");
        // Any error while reading ends in the catch below, so a damaged row yields a text instead
        // of stopping a diagnostic listing.
        const QByteArray data = readCheckedData();
        const char* b = data.constData();
        return QStringLiteral("Count %1 Size %2 Method %3 First %4 Last %5")
            .arg(readInt32(b, 4))
            .arg(readInt32(b, 8))
            .arg(readInt32(b, 20))
            .arg(readInt32(b, 12))
            .arg(readInt32(b, 16));
    } catch (...) {
        return QStringLiteral("Corrupt");
    }
}

QString TvxWordsDataSetLink::IndexText(int32_t Limit) {
    try {
        const int32_t n = GetIndexSize();
        if (n == 0) return QStringLiteral("Properties");
        if (n < 0) return QStringLiteral("Corrupt");
        TtaBits bits(0);
        // The set is decoded before Limit is looked at, so a damaged row shows as corrupt even
        // when its list would not be printed.
        ReadSet(bits);
        // With a limit of 100, a set of 100 bits is listed and one of 101 is just named. A limit
        // of 0 or less suppresses the list.
        if (Limit <= 0 || Limit < bits.Count()) return QStringLiteral("Index");
        return bits.CommaText();
    } catch (...) {
        return QStringLiteral("Corrupt");
    }
}
