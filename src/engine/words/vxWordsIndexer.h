// What a words table build needs beside a words link: the engine's bit-set object over TtaBits, a cache
// of word entries in memory, and an engine that gives every word it is handed the current record key.
//
//   TvxTaBitsLink   TvxBaseBits over a TtaBits of fixed capacity. Cache entries are TtaBits copy forms
//                   (counter at 0, member count at 4, BlockSize + 12 at 8, the bits at 12); Compress turns
//                   one into the compressed image the words table stores, Decompress reads one back (the
//                   stored form is checked; a bad one fails with 30470 and leaves the set as it was).
//   TvxWordsCache   TvxBaseCache in memory: one entry per word, freed when the cache lets it go. It
//                   remembers which words it let go after they were stored, until the next esMake.
//   TvxWordsIndexer TvxReadEngine whose HandleWord sets bit RecordKey in the word's cache entry. Build:
//                   SetState({esMake, esWriting}), then per record SetRecordKey + ProcessString, then
//                   FlushCache (the engine's save step: GotoWord, Insert or Edit, SaveData, Post per word),
//                   WriteProperties, SetState({}).
//
// Memory: with a cache MemoryLimit (bytes), a word that needs a new entry while the entries already fill the
// limit first makes the indexer purge the colder half of the cache into the words table (the entries used
// least since the last purge; the survivors' use counts are halved). A word whose entry was let go earlier
// starts again from the set stored for it, so nothing stored is overwritten. Without a limit every entry
// stays until FlushCache. Either way the cache also holds the one entry being added.
//
// Thread safety: one thread per object.
#pragma once

#include "engine/bits/vxBits.h"
#include "engine/vxBase.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <map>

class TvxTaBitsLink : public TvxBaseBits {
    Q_OBJECT

public:
    // Members 0 .. Capacity - 1; Capacity is taken into 1 .. kStBitsMaxLimit + 1.
    explicit TvxTaBitsLink(int64_t Capacity, QObject* AOwner = nullptr);
    ~TvxTaBitsLink() override;

    TtaBits& Bits() { return FBits; }

    void AfterState(TvxEngine*, TEngineState) override {}
    void BeforeState(TvxEngine*, TEngineState) override {}
    int32_t GetCapacity() override { return FBits.Max() + 1; }
    int32_t GetCount() override { return FBits.Count(); }
    void SetCapacity(int32_t Value) override;
    bool BitIsSet(int32_t N) override { return FBits.BitIsSet(N); }
    int32_t Compress(const void* Source, void* Dest) override;
    int32_t CompressBufferSize() override { return FBits.CompressBufferSize(); }
    int32_t CopyBufferSize() override { return FBits.CopyBufferSize(); }
    int32_t CopyTo(void* Dest) override;
    void Clear() override { FBits.Clear(); }
    void ControlBit(void* OldData, void* NewData, int32_t N, bool State) override;
    void Decompress(const void* Source, int32_t Segment, int32_t SegmentSize) override;
    void ResizeFrom(const void* Source) override;
    // Capacity is kept: a reset empties the set.
    void Reset() override { FBits.Clear(); }

private:
    TtaBits FBits;
};

class TvxWordsCache : public TvxBaseCache {
    Q_OBJECT

public:
    explicit TvxWordsCache(QObject* AOwner = nullptr);
    ~TvxWordsCache() override;

    // The entry of a word, made (zeroed, Bytes long) when missing; Created tells which.
    QByteArray& Entry(const QString& Word, int32_t Bytes, bool* Created = nullptr);
    bool Contains(const QString& Word) const { return FEntries.count(Word) != 0; }
    // Whether the entry of Word was let go (after it was stored) since the last esMake.
    bool WasReleased(const QString& Word) const { return FReleased.contains(Word); }
    // Bytes held by the entries.
    int64_t Bytes() const { return FBytes; }
    // Sets PurgeCounter to the median use count, so that a purge stores at least half of the entries.
    void ChoosePurgeCounter();
    // Halves the use counts of the entries (at least 1 each), so that words used long ago cool down.
    void Age();

    int32_t GetCount() override { return int32_t(FEntries.size()); }
    int32_t GetModifiedCount() override { return int32_t(FEntries.size()); }
    bool Retrieve(const QString& S, void*& OldData, void*& NewData, int32_t& LECounter,
                  bool& Insert) override;
    void Add(const QString& S, void* Data) override;
    void Compress(TvxEngine*) override {}
    void Delete(const QString& S) override { FEntries.erase(S); }
    // Entries belong to the cache; they are released when Iterate drops them.
    void FreeMemory(void*) override {}
    void GetMemory(void*& Data, int64_t& Bytes) override;
    void Iterate(const TIterateEvent& OnIterate, bool FreeData, bool ClearCache) override;
    void AfterState(TvxEngine*, TEngineState) override {}
    // esMake also forgets the released words.
    void BeforeState(TvxEngine* Engine, TEngineState AState) override;
    void Reset() override;

private:
    void account(int64_t delta);

    std::map<QString, QByteArray> FEntries;
    QSet<QString> FReleased;
    int64_t FBytes = 0;
    QByteArray FScratch;
};

class TvxWordsIndexer : public TvxReadEngine {
    Q_OBJECT

public:
    explicit TvxWordsIndexer(QObject* AOwner = nullptr);

    int32_t RecordKey() const { return FRecordKey; }
    // A key outside the bit set's capacity fails with 30480 when a word is handed.
    void SetRecordKey(int32_t Key) { FRecordKey = Key; }

    void HandleWord(const QString& InWord) override;
    // Purges the colder half of the cache when a new entry of Bytes would pass its MemoryLimit.
    void KeepCacheWithinLimit(int64_t Bytes);
    // The index properties (stream version 4077) into the words table's properties row.
    void WriteProperties() override;
    void Initialize() override {}

private:
    int32_t FRecordKey = 0;
};
