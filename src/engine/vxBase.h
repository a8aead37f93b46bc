// The core of the full-text engine's storage layer.
//
// TvxBase is the component base of the engine and of every link: name=value parameters, a filter of the
// engine states it wants to hear about, the two state notifications, two hooks for its own part of the index
// properties, a reset and a growable work buffer. TvxEngine cuts text into words, normalises and filters them
// and hands each accepted word to HandleWord; it adds phrase pairs, stores cached words into the words table
// and turns a text location into a segment and an offset. TvxReadEngine also loads the index properties,
// flushes and purges its cache and reads a word's bit sets.
//
// The engine talks to four abstract interfaces: TvxTextLink (the indexed text), TvxWordsLink (the words
// table), TvxBaseBits (a bit set with compression) and TvxBaseCache (a cache of word entries). Concrete ones
// live elsewhere; this module never depends on them.
//
// Ownership: QObject parent = owner, objectName = component name. The engine owns its bit-set object (it
// deletes the one attached when it is destroyed); links and cache belong to the caller. An engine forgets any
// attached object that is destroyed. A concrete link, bits or cache class calls announceRemoval() first thing
// in its destructor, so that the engine can still flush its cache through it while it is whole.
//
// Failures: numbered errors are EVerlox (engine/vxErrors.h), logged before they are thrown; a bad properties
// stream throws EFilerReadError (engine/vxFiler.h); errors of the links pass through unchanged.
// Thread safety: an engine and its links are used from one thread at a time.
#pragma once

#include "engine/ucCharSet.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

class QIODevice;
class TvxFilerReader;
class TvxFilerWriter;
class TvxEngine;
class TvxReadEngine;
class TvxTextLink;
class TvxWordsLink;
class TvxBaseBits;
class TvxBaseCache;

// ---------------------------------------------------------------------------------------------------------
// Enumerations and procedural types

enum class TEngineState : uint8_t {
    esMake = 0,
    esReading = 1,
    esWriting = 2,
    esIndexing = 3,
    esUpdate = 4,
    esSearch = 5,
    esScanning = 6,
    esLocating = 7,
    esRanking = 8,
    esMatching = 9,
    esAbort = 10,
};
inline constexpr int kEngineStateCount = 11;

// Set of TEngineState in 16 bits, bit n = ordinal n.
class TEngineStates {
public:
    constexpr TEngineStates() = default;
    constexpr TEngineStates(std::initializer_list<TEngineState> states) {
        for (TEngineState s : states) m_bits |= bit(s);
    }
    static constexpr TEngineStates fromBits(uint16_t bits) {
        TEngineStates s;
        s.m_bits = bits & 0x07FF;
        return s;
    }
    constexpr uint16_t bits() const { return m_bits; }
    constexpr bool contains(TEngineState s) const { return (m_bits & bit(s)) != 0; }
    constexpr bool isEmpty() const { return m_bits == 0; }
    constexpr TEngineStates operator+(TEngineStates o) const { return fromBits(m_bits | o.m_bits); }
    constexpr TEngineStates operator-(TEngineStates o) const { return fromBits(m_bits & ~o.m_bits); }
    constexpr TEngineStates operator*(TEngineStates o) const { return fromBits(m_bits & o.m_bits); }
    constexpr bool operator==(const TEngineStates&) const = default;

private:
    static constexpr uint16_t bit(TEngineState s) { return static_cast<uint16_t>(1u << static_cast<int>(s)); }
    uint16_t m_bits = 0;
};

enum class TOrder : uint8_t { orNone = 0, orWord = 1, orLike = 2, orReverse = 3 };

// Upper-cases Len code units at P in place.
using TUpperProc = void (*)(char16_t* P, int32_t Len);
// The sound-alike code of a word.
using TLikeFunc = QString (*)(const QString& S);
using TStateChangeEvent = std::function<void(QObject* Sender, TEngineStates NewState)>;
using TAcceptWordEvent = std::function<bool(QObject* Sender, const QString& InWord)>;
// Returns the next word and advances S / decrements Len past what it consumed.
using TParseWordEvent =
    std::function<QString(QObject* Sender, const char16_t*& S, uint32_t& Len, bool Wildcards)>;
// Called by a cache for each entry; setting Delete asks the cache to drop the entry.
using TIterateEvent = std::function<bool(const QString& InWord, void* Data, bool& Delete)>;
using TNotifyEvent = std::function<void(QObject* Sender)>;

// ---------------------------------------------------------------------------------------------------------
// TvxBase

class TvxBase : public QObject {
    Q_OBJECT

public:
    explicit TvxBase(QObject* AOwner = nullptr);
    ~TvxBase() override;

    // Name=value parameters (names compared without regard to case).
    const QStringList& Params() const { return FParams; }
    void SetParams(const QStringList& lines) { FParams = lines; }
    QString ParamValue(const QString& Name) const;
    // An empty value removes the parameter.
    void SetParamValue(const QString& Name, const QString& Value);
    // Trimmed and upper-cased value of Name: Default when empty, else true for "1", "T" or "TRUE".
    bool ParamAsBoolean(const QString& Name, bool Default) const;

    QString VXParam_CharacterSet() const { return ParamValue(QStringLiteral("CharacterSet")); }
    void SetVXParam_CharacterSet(const QString& v) { SetParamValue(QStringLiteral("CharacterSet"), v); }
    QString VXParam_Collation() const { return ParamValue(QStringLiteral("Collate")); }
    void SetVXParam_Collation(const QString& v) { SetParamValue(QStringLiteral("Collate"), v); }

    TEngineStates StateFilter() const { return FStateFilter; }
    void SetStateFilter(TEngineStates filter) { FStateFilter = filter; }

    // Always 4.077; writing it does nothing.
    double Version() const { return 4.077; }
    void SetVersion(double) {}

    // Work buffer; its length is 0 or a multiple of 16.
    const QByteArray& eBuffer() const { return FBuffer; }
    // A positive size is rounded up to a multiple of 16; the buffer is resized only when its length differs;
    // 0 (or less) empties it.
    void SetBufferSize(int32_t Size);

    // The kind of database server behind the object (RDBMS-kind numbering); 0 here.
    virtual int32_t VxcRDBMSKind() const { return 0; }
    virtual void AfterState(TvxEngine* Engine, TEngineState AState) = 0;
    virtual void BeforeState(TvxEngine* Engine, TEngineState AState) = 0;
    // This object's own part of the index properties; nothing here.
    virtual void ReadStream(TvxEngine* Engine, TvxFilerReader& Reader) {}
    virtual void Reset() {}
    virtual void WriteStream(TvxEngine* Engine, TvxFilerWriter& Writer) {}

signals:
    // Sent once by announceRemoval(), while the object is still whole.
    void removing(TvxBase* component);

protected:
    // Concrete classes call this first thing in their destructor. Idempotent.
    void announceRemoval();
    char* bufferData() { return FBuffer.data(); }

    QByteArray FBuffer;
    QStringList FParams;
    TEngineStates FStateFilter;

private:
    bool m_removalAnnounced = false;
};

// ---------------------------------------------------------------------------------------------------------
// TvxEngine

class TvxEngine : public TvxBase {
    Q_OBJECT

public:
    // The default coded delimiter text (43 characters).
    static const QString kDefaultWordDelims;

    explicit TvxEngine(QObject* AOwner = nullptr);
    ~TvxEngine() override;

    // Attaching: the engine owns the bit-set object; replacing it hands the old one back to the caller.
    TvxBaseBits* Bits() const { return FBits; }
    void SetBits(TvxBaseBits* Value);
    TvxBaseCache* Cache() const { return FCache; }
    void SetCache(TvxBaseCache* Value);
    TvxWordsLink* WordsLink() const { return FWordsLink; }
    void SetWordsLink(TvxWordsLink* Value);
    TvxTextLink* TextLink() const { return FTextLink; }
    void SetTextLink(TvxTextLink* Value);

    TLikeFunc Likeness() const { return FLikeness; }
    void SetLikeness(TLikeFunc Value) { FLikeness = Value; }
    TUpperProc UpperCase() const { return FUpperCase; }
    // An unassigned procedure is ignored.
    void SetUpperCase(TUpperProc Value);

    int32_t Location() const { return FLocation; }
    int32_t Offset() const { return FOffset; }
    int32_t Segment() const { return FSegment; }
    int32_t SegmentSize() const { return FSegmentSize; }
    // Below 1 or above 2147483632: 2147483647 (not segmented); else rounded up to a multiple of 16
    // (segmented). The words link, when attached, is told whether the index is segmented.
    void SetSegmentSize(int32_t Value);
    int32_t MinWordLen() const { return FMinWordLen; }
    // Values of 0 or less are ignored.
    void SetMinWordLen(int32_t Value);

    TEngineStates State() const { return FState; }
    // Nothing when Value is the current state. Else, limited to StateFilter and in ascending order:
    // BeforeState for each state entered, then AfterState for each state left; then OnStateChange; then the
    // value is stored (also when a step threw; the exception goes on). State reads the old value meanwhile.
    void SetState(TEngineStates Value);
    bool Aborted() const { return FState.contains(TEngineState::esAbort); }

    bool FastPhrase() const { return FFastPhrase; }
    bool International() const { return FInternational; }
    const QStringList& OmitList() const { return FOmitList; }

    // Coded form: "^M" for carriage return, "^^" for a caret; "<<<" adds the codes 0..31, ">>>" 128..255; an
    // empty value selects the default. Reading gives the stored delimiters re-encoded.
    QString WordDelims() const;
    void SetWordDelims(const QString& Value);
    const TtpCharSet& WordDelimsSet() const { return *FWordDelimsSet; }

    TAcceptWordEvent OnAcceptWord;
    TStateChangeEvent OnStateChange;
    TParseWordEvent OnParseWord;

    virtual bool AcceptWord(const QString& InWord);
    // R = Value - TextLink.MinIndex (0 without a text link): Segment = R div SegmentSize, Offset the rest.
    // Nothing when Value is the current location. A negative offset fails with 30480, location unchanged.
    virtual void SetLocation(int32_t Value);
    // A negative value fails with 30480.
    virtual void SetOffset(int32_t Value);
    virtual void SetSegment(int32_t Value);
    virtual void Abort();
    virtual void HandleWord(const QString& InWord) = 0;
    // Control characters removed, cut to WordsLink.MaxWordLen, filtered by MinWordLen and AcceptWord; with
    // FastPhrase the phrase key of the previous and this word follows. Nothing when aborted or without a
    // words link. ApplyUpperCase is accepted and not used.
    virtual void ProcessWord(const QString& InWord, bool ApplyUpperCase);
    virtual void ResetProximity();
    virtual void WriteProperties() = 0;

    void AfterState(TvxEngine* Engine, TEngineState AState) override;
    void BeforeState(TvxEngine* Engine, TEngineState AState) override;
    void Reset() override;

    // Each line: ProcessString when Parse, else ProcessWord(line, true).
    void ProcessList(const QStringList& List, bool Parse);
    // Upper-cases a copy of the Len code units (locale upper case, unit by unit, so lengths never change) and
    // splits it into words (OnParseWord when assigned, else ScanWord with at most 40 characters a word).
    void ProcessPChar(const char16_t* S, uint32_t Len);
    void ProcessString(const QString& S);

    // "." + P + W + "." or, when that is longer than MaxWordLen, the first MaxWordLen div 2 - 1 characters of
    // each between the dots.
    static QString PhraseKey(const QString& Previous, const QString& Word, int32_t MaxWordLen);

    // Writes the index properties in the order ReadProperties reads them, with the given stream version; the
    // links write their own parts. Concrete engines use it in WriteProperties.
    void WritePropertiesTo(TvxFilerWriter& Writer, int32_t StreamVersion);

    // Diagnostics to the logger: Caption and the eight bits of *P (bit 0 first); Caption and the Size bytes
    // at P, each as " " + decimal + " " (" nil " without P).
    static void CSSendByte(const QString& Caption, const void* P);
    static void CSSendBuffer(const QString& Caption, const void* P, int32_t Size);
    static QString byteBitsText(const void* P);
    static QString bufferText(const void* P, int32_t Size);

protected:
    // The save step of the flush, the purge and the removal: stores Data under InWord and negates its
    // counter.
    bool saveCachedWord(const QString& InWord, void* Data);
    // Whether the cache holds entries to save; then the words link (else 30490) and the bit-set object
    // (else 30480) must be attached.
    bool hasCacheToSave();
    void insertWord(const QString& InWord, void* Data);
    void storeData(void* Data);
    bool saveEntry(const QString& InWord, void* Data, bool& Delete);
    bool purgeEntry(const QString& InWord, void* Data, bool& Delete);
    void flushCachePass();

    TvxBaseBits* FBits = nullptr;
    TvxBaseCache* FCache = nullptr;
    TLikeFunc FLikeness;
    int32_t FLocation = 0;
    int32_t FMinWordLen = 1;
    int32_t FOffset = 0;
    int32_t FSegment = 0;
    int32_t FSegmentSize = 2147483647;
    TEngineStates FState;
    TvxWordsLink* FWordsLink = nullptr;
    TvxTextLink* FTextLink = nullptr;
    TUpperProc FUpperCase;
    bool FFastPhrase = false;
    bool FInternational = false;
    QString FLastWord;
    QStringList FOmitList;
    QString FWordDelims;
    std::unique_ptr<TtpCharSet> FWordDelimsSet;

private:
    void attach(TvxBase* component);
    void detach(TvxBase* component);
    void componentRemoving(TvxBase* component);
    void forget(QObject* component);
    // True after ~TvxEngine began: nothing is flushed or notified any more.
    bool m_destroying = false;
};

// ---------------------------------------------------------------------------------------------------------
// TvxReadEngine

class TvxReadEngine : public TvxEngine {
    Q_OBJECT

public:
    explicit TvxReadEngine(QObject* AOwner = nullptr);

    int32_t StreamVersion() const { return FStreamVersion; }

    virtual void Initialize() = 0;
    // The words link is positioned on the word's first entry; reads its one image or, segmented, every entry
    // of the word into Bits. Fails with 30490 without a words link, 30480 without a bit-set object.
    virtual void ReadBits();
    // Loads the index properties once per initialisation of the words link (both links attached).
    virtual void ReadProperties();

    void BeforeState(TvxEngine* Engine, TEngineState AState) override;
    // Flushes the cache, then resets the engine and its attached objects.
    void Reset() override;

    // Store the cached entries (all of them, or those older than the cache's PurgeCounter) into the words
    // table. A cache with entries needs the words link (else 30490) and the bit-set object (else 30480);
    // both are checked before any entry is touched. Nothing to do without a cache or entries.
    void FlushCache();
    void PurgeCache();

protected:
    int32_t FStreamVersion = 0;
};

// ---------------------------------------------------------------------------------------------------------
// TvxTextLink: the indexed text.

class TvxTextLink : public TvxBase {
    Q_OBJECT

public:
    using TvxBase::TvxBase;

    TNotifyEvent AfterProcess;
    int32_t ReadCounter() const { return FReadCounter; }
    void SetIndexRange(int32_t InMin, int32_t InMax);
    int32_t IndexRange() { return MaxIndex() - MinIndex(); }
    void ResetCounters() { FReadCounter = 0; }
    void Reset() override;

    int32_t Location() { return GetLocation(); }
    int32_t MaxIndex() { return GetMaxIndex(); }
    int32_t MinIndex() { return GetMinIndex(); }
    bool Subset() { return GetSubset(); }

    virtual int32_t GetLocation() = 0;
    virtual int32_t GetMaxIndex() = 0;
    virtual int32_t GetMinIndex() = 0;
    virtual bool GetSubset() = 0;
    virtual bool Eof() = 0;
    virtual bool GotoLocation(int32_t ALocation) = 0;
    virtual bool GotoNearestLocation(int32_t ALocation) = 0;
    virtual void CheckLocation(int32_t ALocation, bool Inserting) = 0;
    virtual void Close() = 0;
    virtual void Highest() = 0;
    virtual void Lowest() = 0;
    virtual void Next() = 0;
    virtual void Open() = 0;
    virtual void PlaceBookmark() = 0;
    virtual void Process(TvxEngine* Engine) = 0;
    virtual void RestoreBookmark() = 0;

protected:
    int32_t FMaxIndex = 0;
    int32_t FMinIndex = 0;
    int32_t FReadCounter = 0;
};

// ---------------------------------------------------------------------------------------------------------
// TvxWordsLink: the words table seen as a cursor over word entries.

class TvxWordsLink : public TvxBase {
    Q_OBJECT

public:
    using TvxBase::TvxBase;

    TNotifyEvent AfterPost;
    int32_t BlobBytesRead() const { return FBlobBytesRead; }
    int32_t BlobBytesWritten() const { return FBlobBytesWritten; }
    int32_t DeleteCounter() const { return FDeleteCounter; }
    int32_t EditCounter() const { return FEditCounter; }
    int32_t InsertCounter() const { return FInsertCounter; }
    int32_t ReadCounter() const { return FReadCounter; }
    bool Initialized() const { return FInitialized; }
    void SetInitialized(bool Value) { FInitialized = Value; }
    TOrder Order() const { return FOrder; }
    bool Segmented() const { return FSegmented; }

    bool Active() { return GetActive(); }
    // The current entry's key in the current order: empty, Word, Like or Reverse.
    QString OrderText();

    virtual bool GetActive() = 0;
    virtual QString GetLike() = 0;
    virtual int32_t GetIndexSize() = 0;
    virtual QString GetReverse() = 0;
    virtual int32_t GetSegment() = 0;
    virtual QString GetWord() = 0;
    virtual int32_t GetWordCount() = 0;
    virtual void SetLike(const QString& Value) = 0;
    virtual void SetSegmented(bool Value) { FSegmented = Value; }
    virtual void SetOrder(TOrder Value) = 0;
    virtual void SetSegment(int32_t Value) = 0;
    virtual void SetWord(const QString& Value) = 0;
    virtual void SetWordCount(int32_t Value) = 0;
    virtual bool Eof() = 0;
    // Positions on the entry of a word (and segment); true when found.
    virtual bool GotoWord(const QString& InWord, int32_t Segment, bool ReadOnly) = 0;
    virtual bool HasReverse() = 0;
    // Longest word the table holds.
    virtual int32_t MaxWordLen() = 0;
    virtual void Close() = 0;
    virtual void Delete() = 0;
    virtual void Edit() = 0;
    virtual void First() = 0;
    virtual void HintList(const QString& S, bool NoLT, bool NoGE, QStringList& List) = 0;
    virtual void Insert() = 0;
    virtual void Update() {}
    virtual bool sqEdit() { return false; }
    virtual bool sqInsert() { return false; }
    // When true the engine posts after an edit.
    virtual bool sqUpdate() { return false; }
    virtual void Next() = 0;
    virtual void Open() = 0;
    virtual void Post() = 0;
    virtual void PrepareScan(const QString& S, QChar AnyChar, QChar OneChar) = 0;
    virtual void Prior() = 0;
    // Reads the current entry's data into Data, whose capacity is Bytes.
    virtual void ReadData(void* Data, int32_t Bytes) = 0;
    // Copies the stored index properties into Stream (and marks the link Initialized).
    virtual void ReadProperties(QIODevice& Stream) = 0;
    virtual void ResetCounters();
    // Stores the compressed image at Data (count at byte offset 4, length at byte offset 8).
    virtual void SaveData(const void* Data) = 0;
    virtual void SaveProperties(QIODevice& Stream) = 0;

    // esMake: ResetCounters. esUpdate / esSearch when not Initialized: the engine, which must be a
    // TvxReadEngine (std::bad_cast otherwise), reads the index properties.
    void BeforeState(TvxEngine* Engine, TEngineState AState) override;
    // ResetCounters, Order to orNone, not Initialized, then the inherited reset.
    void Reset() override;

protected:
    int32_t FBlobBytesRead = 0;
    int32_t FBlobBytesWritten = 0;
    int32_t FDeleteCounter = 0;
    int32_t FEditCounter = 0;
    bool FInitialized = false;
    int32_t FInsertCounter = 0;
    TOrder FOrder = TOrder::orNone;
    int32_t FReadCounter = 0;
    bool FSegmented = false;
};

// ---------------------------------------------------------------------------------------------------------
// TvxBaseBits: a bit set with compression.

class TvxBaseBits : public TvxBase {
    Q_OBJECT

public:
    using TvxBase::TvxBase;

    int32_t Capacity() { return GetCapacity(); }
    int32_t Count() { return GetCount(); }

    virtual int32_t GetCapacity() = 0;
    virtual int32_t GetCount() = 0;
    virtual void SetCapacity(int32_t Value) = 0;
    virtual bool BitIsSet(int32_t N) = 0;
    // Packs the bit set at Source into a compressed image at Dest (CompressBufferSize bytes), which carries
    // its member count at byte offset 4 and its length at byte offset 8.
    virtual int32_t Compress(const void* Source, void* Dest) = 0;
    virtual int32_t CompressBufferSize() = 0;
    virtual int32_t CopyBufferSize() = 0;
    virtual int32_t CopyTo(void* Dest) = 0;
    virtual void Clear() = 0;
    virtual void ControlBit(void* OldData, void* NewData, int32_t N, bool State) = 0;
    // Unpacks an image read from the words table (Source holds CompressBufferSize bytes, untrusted); a
    // segmented word is unpacked one segment at a time.
    virtual void Decompress(const void* Source, int32_t Segment, int32_t SegmentSize) = 0;
    virtual void ResizeFrom(const void* Source) = 0;

    // Capacity 0, then the inherited reset.
    void Reset() override;
};

// ---------------------------------------------------------------------------------------------------------
// TvxBaseCache: a cache of word entries. An entry's data starts with two 32-bit integers: its counter (the
// engine negates it once stored) and, at byte offset 4, a negative value when the data already is a
// compressed image.

class TvxBaseCache : public TvxBase {
    Q_OBJECT

public:
    using TvxBase::TvxBase;

    int32_t DataSize() const { return FDataSize; }
    void SetDataSize(int32_t Value) { FDataSize = Value; }
    int32_t CompressCounter() const { return FCompressCounter; }
    int32_t Counter() const { return FCounter; }
    int32_t DeleteCounter() const { return FDeleteCounter; }
    int32_t EditCounter() const { return FEditCounter; }
    int32_t InsertCounter() const { return FInsertCounter; }
    int32_t MaxMemUsed() const { return FMaxMemUsed; }
    int32_t MemoryUsage() const { return FMemoryUsage; }
    int32_t PurgeCounter() const { return FPurgeCounter; }
    int32_t ReadCounter() const { return FReadCounter; }
    // The limit in KiB. Writing a value above 1048575 stores it as bytes; a smaller one is taken as KiB (a
    // negative one as 0).
    int32_t MemoryLimit() const { return FMemoryLimit >> 10; }
    void SetMemoryLimit(int32_t Value);
    int32_t MemoryLimitBytes() const { return FMemoryLimit; }

    int32_t Count() { return GetCount(); }
    int32_t ModifiedCount() { return GetModifiedCount(); }

    virtual int32_t GetCount() = 0;
    virtual int32_t GetModifiedCount() = 0;
    virtual bool Retrieve(const QString& S, void*& OldData, void*& NewData, int32_t& LECounter,
                          bool& Insert) = 0;
    virtual void Add(const QString& S, void* Data) = 0;
    virtual void Compress(TvxEngine* Engine) = 0;
    virtual void Delete(const QString& S) = 0;
    virtual void FreeMemory(void* Data) = 0;
    virtual void GetMemory(void*& Data, int64_t& Bytes) = 0;
    virtual void Iterate(const TIterateEvent& OnIterate, bool FreeData, bool ClearCache) = 0;

    // esMake: Counter to 0 and ResetCounters.
    void BeforeState(TvxEngine* Engine, TEngineState AState) override;
    void Reset() override;
    // Zeroes the delete, edit and insert counters.
    void ResetCounters();

protected:
    int32_t FDataSize = 0;
    int32_t FCompressCounter = 0;
    int32_t FCounter = 0;
    int32_t FDeleteCounter = 0;
    int32_t FEditCounter = 0;
    int32_t FInsertCounter = 0;
    int32_t FMaxMemUsed = 0;
    int32_t FMemoryLimit = 0;
    int32_t FMemoryUsage = 0;
    int32_t FPurgeCounter = 0;
    int32_t FReadCounter = 0;
};
