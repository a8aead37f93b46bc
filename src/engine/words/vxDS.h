// TvxWordsDataSetLink: the words table of the full-text index seen through a dataset (engine/words/
// vxDataSet.h), one row per word (and segment), and the process-wide driver registry that tells how to clear
// and create a words table for a dataset class.
//
// Columns: vxWord (text, WordFieldSize, required), vxSegment (16-bit, when segmented), vxReverse (text,
// when ReverseFieldSize > 0), vxCount (32-bit), vxLike (text, LikeFieldSize, when > 0), vxSize (32-bit),
// vxBytes (fixed bytes, BytesFieldSize, when > 0), vxChar (text, CharFieldSize, when > 0), vxBlob.
//
// Data layout of an entry: SaveData gets a compressed image (count negated at byte offset 4, total length at
// offset 8) and stores its N = |length| - 4 bytes from offset 4 on: first into vxBytes, then, coded as text
// (three bytes to four characters), into vxChar, the rest into vxBlob; vxSize holds N and vxCount |count|.
// ReadData puts the bytes back from offset 4 on and trusts no stored size: a negative vxSize or a part
// shorter than it must supply fails with 30465 "Inconsistent Blob size"; a capacity too small for vxSize
// fails with 30470 "Decompress buffer too small".
//
// The properties row: vxWord is the marker (two characters 127, "Properties", two characters 127) and
// vxSize is 0; vxBlob holds the index properties stream. First, Next and Prior step over it.
//
// Failures: EVerlox with the table's codes (30471, 30473, 30474, 30482, 30496, ...) through VxRaiseError;
// errors of the dataset pass through. Thread safety: one thread per link; the driver registry is guarded by
// its own lock and may be used from any thread.
#pragma once

#include "engine/vxBase.h"
#include "engine/words/vxDataSet.h"

#include <QPointer>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <functional>

class TtaBits;

// The word of the properties row.
extern const QString kPropertiesMarker;
// The highest record number a stored set may hold when nothing else tells it (a set of 2 MiB).
inline constexpr int32_t kDefaultBitsMax = 16777215;

enum class TCapability : uint8_t { cpBlob = 0, cpBytes = 1, cpChar = 2, cpTrans = 3, cpQuery = 4 };

class TCapabilities {
public:
    constexpr TCapabilities() = default;
    constexpr TCapabilities(std::initializer_list<TCapability> caps) {
        for (TCapability c : caps) m_bits |= uint8_t(1u << int(c));
    }
    constexpr bool contains(TCapability c) const { return (m_bits & (1u << int(c))) != 0; }
    constexpr void insert(TCapability c) { m_bits |= uint8_t(1u << int(c)); }
    constexpr bool isEmpty() const { return m_bits == 0; }
    constexpr bool operator==(const TCapabilities&) const = default;

private:
    uint8_t m_bits = 0;
};

// TDriverProc: clears (Param non-zero: also drops) or creates a words table through a dataset.
using TDriverProc = std::function<void(TvxDataSet* DataSet, int32_t Param)>;

struct TvxDriver {
    QString dName;
    // The dataset class served: a dataset matches when it is of this class or derives from it.
    const QMetaObject* dClass = nullptr;
    const QMetaObject* dMText = nullptr;
    const QMetaObject* dMWords = nullptr;
    const QMetaObject* dText = nullptr;
    const QMetaObject* dWords = nullptr;
    TDriverProc dClear;
    TDriverProc dCreate;
    TDriverProc dExclusive;
    TDriverProc dTrans;
};

// Appends a record; the record stays owned by the caller and must outlive its registration.
void RegisterDriver(TvxDriver* Driver);
// Removes a record (a unit that goes away takes its record with it).
void UnregisterDriver(TvxDriver* Driver);
// The first matching record's dClear(DataSet, Param); no match: warning and error 30474.
void DriverClear(TvxDataSet* DataSet, int32_t Param);
// The first matching non-empty record's dCreate(DataSet, 0); no match: error 30474.
void DriverCreate(TvxDataSet* DataSet);
int DriverCount();

class TvxWordsDataSetLink : public TvxWordsLink {
    Q_OBJECT

public:
    explicit TvxWordsDataSetLink(QObject* AOwner = nullptr);
    ~TvxWordsDataSetLink() override;

    // Column sizes: each writer first needs make mode (30496 "ReadOnly property") and, where named, its
    // capability (30471); a value outside the range or unchanged is ignored.
    int32_t BlobFieldSize() const { return FBlobFieldSize; }
    void SetBlobFieldSize(int32_t Value);  // cpBlob; 0 or 24..1024; zeroes bytes and char sizes
    int32_t BytesFieldSize() const { return FBytesFieldSize; }
    void SetBytesFieldSize(int32_t Value);  // cpBytes; 0 or 24..1024; zeroes blob and char sizes
    int32_t CharFieldSize() const { return FCharFieldSize; }
    void SetCharFieldSize(int32_t Value);  // cpChar; 0 or 32..252, rounded down to a multiple of 4
    int32_t CharFieldBytes() const { return FCharFieldBytes; }
    int32_t LikeFieldSize() const { return FLikeFieldSize; }
    void SetLikeFieldSize(int32_t Value);  // 0..40
    int32_t WordFieldSize() const { return FWordFieldSize; }
    void SetWordFieldSize(int32_t Value);  // 14..40
    int32_t ReverseFieldSize() const { return FReverseFieldSize; }
    bool ReverseField() const { return FReverseField; }
    void SetReverseField(bool Value) { FReverseField = Value; }
    TCapabilities Capabilities() const { return FCapabilities; }
    int32_t Transactions() const { return FTransactions; }
    void SetTransactions(int32_t Value);  // cpTrans (no make mode needed); negative ignored
    bool InTransaction() const { return FInTransaction; }
    int32_t TransCounter() const { return FTransCounter; }

    QString DatabaseName() { return GetDataSetName(0); }
    void SetDatabaseName(const QString& Value) { SetDataSetName(0, Value); }
    QString TableName() { return GetDataSetName(1); }
    void SetTableName(const QString& Value);
    TvxDataSet* DataSet() const { return FDataSet; }
    TvxField* FldSegment() const { return FFldSegment; }
    QString WordFields() const { return FWordFields; }
    QString LikeFields() const { return FLikeFields; }
    QString ReverseFields() const { return FReverseFields; }

    virtual QString GetDataSetName(int Index) = 0;
    virtual void DefineFields();
    virtual void CreateLikeIndex() = 0;
    virtual void CreateReverseIndex() = 0;
    virtual void CreateWordIndex() = 0;
    virtual void CommitTransaction();
    virtual void ClearFields();
    // Base form: DriverClear(DataSet, 1), DefineFields, DriverCreate(DataSet).
    virtual void CreateDataSet();
    virtual void SetDataSet(TvxDataSet* Value);
    virtual void InitFieldNames();
    virtual void StartTransaction();
    virtual void SetDataSetName(int Index, const QString& Value) = 0;
    // The whole vxBlob of the current row into Data; its size must be Count (else 30465).
    virtual void ReadBlob(void* Data, int32_t Count);
    virtual bool SupportsTransactions() { return true; }
    // Takes the field references and sizes from the open dataset; 30482 without the required columns.
    virtual void CheckDataSet();

    void AfterState(TvxEngine* Engine, TEngineState AState) override;
    void BeforeState(TvxEngine* Engine, TEngineState AState) override;
    void Reset() override;

    bool GetActive() override;
    QString GetLike() override;
    int32_t GetIndexSize() override;
    QString GetReverse() override;
    int32_t GetSegment() override;
    QString GetWord() override;
    int32_t GetWordCount() override;
    void SetLike(const QString& Value) override;
    void SetSegmented(bool Value) override;
    void SetSegment(int32_t Value) override;
    void SetWord(const QString& Value) override;
    void SetWordCount(int32_t Value) override;
    bool Eof() override;
    bool HasReverse() override { return FReverseFieldSize > 0; }
    int32_t MaxWordLen() override { return FWordFieldSize; }
    void Close() override;
    void Delete() override;
    void Edit() override;
    void First() override;
    void Insert() override;
    void Next() override;
    void Open() override;
    void Post() override;
    void Prior() override;
    void ReadData(void* Data, int32_t Bytes) override;
    void ReadProperties(QIODevice& Stream) override;
    void SaveData(const void* Data) override;
    void SaveProperties(QIODevice& Stream) override;

    void AddIndexes();
    // "Properties", "Count %d Size %d Method %d First %d Last %d" of the current row, or "Corrupt".
    QString HeaderText();
    // "Properties", "Index" (more members than Limit, or Limit <= 0), the member list, or "Corrupt" (also
    // for a set beyond BitsMax).
    QString IndexText(int32_t Limit);

    // The highest record number a stored set of this table may hold: kDefaultBitsMax until set, or until an
    // engine with a bit-set object notifies the link (then its capacity - 1).
    int32_t BitsMax() const { return FBitsMax; }
    void SetBitsMax(int32_t Value) { FBitsMax = std::max(0, Value); }
    // The current row's stored set into Bits (grown up to its last bit). The stored size must not exceed
    // the bytes the row holds (30465) and the last bit must not exceed BitsMax (30470); both are checked
    // before anything is allocated. The properties row has no set (30480).
    void ReadSet(TtaBits& Bits);
    // The data bytes the current row really holds in vxBytes, vxChar and vxBlob (what vxSize may claim).
    int64_t StoredDataBytes();

    // Whether the current row is the properties row (marker word and vxSize 0).
    bool IsPropertiesRow();

protected:
    void CheckMake();
    void CheckCapability(TCapability C);
    TvxDataSet* RequireDataSet();
    TvxDataSet* RequireActiveDataSet();
    // After every Post and Delete.
    void TransactionCountStep();
    // Skips the properties row in the direction of a move.
    void skipProperties(bool forward);

    int32_t FBlobFieldSize = 0;
    int32_t FLikeFieldSize = 5;
    bool FReverseField = false;
    int32_t FReverseFieldSize = 0;
    int32_t FWordFieldSize = 20;
    int32_t FBytesFieldSize = 0;
    TCapabilities FCapabilities;
    int32_t FCharFieldBytes = 0;
    int32_t FCharFieldSize = 0;
    QPointer<TvxDataSet> FDataSet;
    TvxField* FFldBytesData = nullptr;
    TvxField* FFldIndexSize = nullptr;
    TvxField* FFldBlobData = nullptr;
    TvxField* FFldCharData = nullptr;
    TvxField* FFldLike = nullptr;
    TvxField* FFldReverse = nullptr;
    TvxField* FFldSegment = nullptr;
    TvxField* FFldWord = nullptr;
    TvxField* FFldWordCount = nullptr;
    bool FInTransaction = false;
    bool FIsMake = false;
    QString FLikeFields;
    QString FLikeIndex;
    QString FReverseFields;
    QString FReverseIndex;
    QChar FSeparator = QLatin1Char(';');
    int32_t FTransactions = 0;
    int32_t FTransCounter = 0;
    QString FWordFields;
    QString FWordIndex;
    int32_t FBitsMax = kDefaultBitsMax;

private:
    // The current row's data, its stored size checked against what the row holds (30465).
    QByteArray readCheckedData();
};
