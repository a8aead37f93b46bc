/*
 * Collects, for each word, the set of record keys that contain it, and keeps these sets in memory
 * until they are saved through the words link. HandleWord finds or makes the word's cache entry,
 * sets the current record key as one bit in it and raises the use counter in its first four bytes.
 * When a new entry would pass the memory limit, the cache picks a threshold from those counters,
 * the engine purges, and the remaining counters are halved. Words that leave the cache are
 * remembered, so a later entry for one continues from its stored set.
 */
#include "engine/words/vxWordsIndexer.h"

#include "engine/vxErrors.h"
#include "engine/vxFiler.h"

#include <QBuffer>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

namespace {

// Copies through memcpy because a buffer given as void* need not be aligned for int32_t. The value
// is in the machine's own byte order.
int32_t readInt32(const void* data, int offset) {
    int32_t v = 0;
    std::memcpy(&v, static_cast<const char*>(data) + offset, sizeof v);
    return v;
}

void writeInt32(void* data, int offset, int32_t v) {
    std::memcpy(static_cast<char*>(data) + offset, &v, sizeof v);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// TvxTaBitsLink

TvxTaBitsLink::TvxTaBitsLink(int64_t Capacity, QObject* AOwner)
    : TvxBaseBits(AOwner),
      FBits(int32_t(std::clamp<int64_t>(Capacity, 1, int64_t(kStBitsMaxLimit) + 1) - 1)) {}

TvxTaBitsLink::~TvxTaBitsLink() { announceRemoval(); }

// Capacity counts members from 0, so 100 makes 99 the highest one. Zero and negative values are
// ignored.
void TvxTaBitsLink::SetCapacity(int32_t Value) {
    if (Value > 0) FBits.SetMax(Value - 1);
}

// Passes through FBits, so the members it held before are replaced by those of Source. Source must
// hold CopyBufferSize() bytes and Dest must have room for CompressBufferSize() bytes.
int32_t TvxTaBitsLink::Compress(const void* Source, void* Dest) {
    const auto size = size_t(FBits.CopyBufferSize());
    FBits.CopyFrom(std::span<const uint8_t>(static_cast<const uint8_t*>(Source), size));
    return FBits.CompressTo(
        std::span<uint8_t>(static_cast<uint8_t*>(Dest), size_t(FBits.CompressBufferSize())));
}

int32_t TvxTaBitsLink::CopyTo(void* Dest) {
    return FBits.CopyTo(std::span<uint8_t>(static_cast<uint8_t*>(Dest), size_t(FBits.CopyBufferSize())));
}

// Edits the copy form in NewData directly and leaves FBits alone. N = 10 is bit 2 (mask 4) of the
// second byte after the header. The member count changes only when the bit does, so a word met
// twice in one record counts once.
void TvxTaBitsLink::ControlBit(void* OldData, void* NewData, int32_t N, bool State) {
    Q_UNUSED(OldData);
    if (!NewData || N < 0 || N > FBits.Max()) VxRaiseError(kVxErrInvalidParameter);
    auto* bits = static_cast<uint8_t*>(NewData) + kBitsCopyHeaderSize;
    const uint8_t mask = uint8_t(1u << (N & 7));
    const bool was = (bits[N >> 3] & mask) != 0;
    if (was == State) return;
    bits[N >> 3] = State ? uint8_t(bits[N >> 3] | mask) : uint8_t(bits[N >> 3] & ~mask);
    writeInt32(NewData, 4, readInt32(NewData, 4) + (State ? 1 : -1));
}

// The span covers the full CompressBufferSize() whatever SegmentSize says, so Source must be
// readable for that many bytes.
void TvxTaBitsLink::Decompress(const void* Source, int32_t Segment, int32_t SegmentSize) {
    Q_UNUSED(Segment);
    Q_UNUSED(SegmentSize);
    FBits.DecompressFrom(
        std::span<const uint8_t>(static_cast<const uint8_t*>(Source), size_t(FBits.CompressBufferSize())));
}

void TvxTaBitsLink::ResizeFrom(const void* Source) {
    // A copy form tells its own length at byte offset 8.
    const int32_t stored = readInt32(Source, 8);
    // A zeroed entry has length 0 here and is refused, which is why HandleWord writes the length
    // into new entries.
    if (stored < kBitsCopyHeaderSize) VxRaiseError(kVxErrInvalidBlockSize);
    FBits.ResizeFrom(std::span<const uint8_t>(static_cast<const uint8_t*>(Source), size_t(stored)));
}

// ---------------------------------------------------------------------------------------------------------
// TvxWordsCache

TvxWordsCache::TvxWordsCache(QObject* AOwner) : TvxBaseCache(AOwner) {}

TvxWordsCache::~TvxWordsCache() { announceRemoval(); }

void TvxWordsCache::account(int64_t delta) {
    FBytes += delta;
    FMemoryUsage = int32_t(std::min<int64_t>(FBytes, INT32_MAX));
    FMaxMemUsed = std::max(FMaxMemUsed, FMemoryUsage);
}

// Bytes matters only when the entry is made; an existing one comes back at its own size. The
// reference stays valid while other words are added, since map nodes do not move, but not once the
// entry is erased.
QByteArray& TvxWordsCache::Entry(const QString& Word, int32_t Bytes, bool* Created) {
    auto it = FEntries.find(Word);
    if (Created) *Created = it == FEntries.end();
    if (it == FEntries.end()) {
        it = FEntries.emplace(Word, QByteArray(Bytes, '\0')).first;
        ++FInsertCounter;
        account(Bytes);
    }
    return it->second;
}

// Takes the lower median of the use counts, ignoring the sign that marks stored entries: 1, 2, 5,
// 9 gives 2, with two of the four at or below it. An empty cache leaves the threshold as it was.
void TvxWordsCache::ChoosePurgeCounter() {
    std::vector<int32_t> counts;
    counts.reserve(FEntries.size());
    for (const auto& [word, data] : FEntries) counts.push_back(std::abs(readInt32(data.constData(), 0)));
    if (counts.empty()) return;
    auto middle = counts.begin() + qsizetype(counts.size() - 1) / 2;
    std::nth_element(counts.begin(), middle, counts.end());
    FPurgeCounter = *middle;
}

// Keeps the sign, so a stored entry is still marked as stored: 9 becomes 4, -9 becomes -4, and 1
// stays 1.
void TvxWordsCache::Age() {
    for (auto& [word, data] : FEntries) {
        const int32_t count = readInt32(data.constData(), 0);
        const int32_t aged = std::max(1, std::abs(count) / 2);
        writeInt32(data.data(), 0, count < 0 ? -aged : aged);
    }
}

void TvxWordsCache::BeforeState(TvxEngine* Engine, TEngineState AState) {
    TvxBaseCache::BeforeState(Engine, AState);
    if (AState == TEngineState::esMake) FReleased.clear();
}

void TvxWordsCache::Reset() {
    FReleased.clear();
    TvxBaseCache::Reset();
}

// Both pointers refer to the live entry, so there is no separate old image to compare with. On a
// miss only Insert is set.
bool TvxWordsCache::Retrieve(const QString& S, void*& OldData, void*& NewData, int32_t& LECounter,
                             bool& Insert) {
    auto it = FEntries.find(S);
    Insert = it == FEntries.end();
    if (Insert) return false;
    OldData = NewData = it->second.data();
    LECounter = readInt32(NewData, 0);
    ++FReadCounter;
    return true;
}

void TvxWordsCache::Add(const QString& S, void* Data) {
    Q_UNUSED(S);
    Q_UNUSED(Data);
}

// There is one scratch buffer, so each call makes the pointer from the call before it invalid.
void TvxWordsCache::GetMemory(void*& Data, int64_t& Bytes) {
    FScratch = QByteArray(qsizetype(Bytes), '\0');
    Data = FScratch.data();
}

// OnIterate gets the live bytes and may change them. When it returns false the current entry is
// still dropped if asked, then the loop stops, and later entries stay even with ClearCache.
void TvxWordsCache::Iterate(const TIterateEvent& OnIterate, bool FreeData, bool ClearCache) {
    Q_UNUSED(FreeData);
    for (auto it = FEntries.begin(); it != FEntries.end();) {
        bool drop = false;
        const bool goOn = OnIterate(it->first, it->second.data(), drop);
        if (drop || ClearCache) {
            account(-it->second.size());
            FReleased.insert(it->first);
            it = FEntries.erase(it);
        } else {
            ++it;
        }
        if (!goOn) break;
    }
}

// ---------------------------------------------------------------------------------------------------------
// TvxWordsIndexer

TvxWordsIndexer::TvxWordsIndexer(QObject* AOwner) : TvxReadEngine(AOwner) {
    FStateFilter = FStateFilter + TEngineStates{TEngineState::esWriting};
}

void TvxWordsIndexer::HandleWord(const QString& InWord) {
    if (!FBits || !FCache) VxRaiseError(kVxErrCacheNotAssigned);
    auto* cache = qobject_cast<TvxWordsCache*>(FCache);
    if (!cache) VxRaiseError(kVxErrCacheNotAssigned);
    const int32_t size = FBits->CopyBufferSize();
    // Room is made before Entry is called, because a purge afterwards could erase the entry that
    // the reference points to.
    if (!cache->Contains(InWord)) KeepCacheWithinLimit(size);
    bool created = false;
    QByteArray& entry = cache->Entry(InWord, size, &created);
    // The stored set is looked up only for a new entry of a word let go earlier; without this the
    // next save would lose the keys already stored.
    if (created && cache->WasReleased(InWord) && FWordsLink && FWordsLink->GotoWord(InWord, FSegment, true)) {
        // Starts from what was stored, which the next save of this entry replaces.
        ReadBits();
        FBits->CopyTo(entry.data());
    }
    if (readInt32(entry.constData(), 8) == 0) writeInt32(entry.data(), 8, size);
    FBits->ControlBit(nullptr, entry.data(), FRecordKey, true);
    // A stored entry (its counter negated) changed again.
    writeInt32(entry.data(), 0, std::abs(readInt32(entry.constData(), 0)) + 1);
}

// With a limit of 1000 and 960 bytes held, an entry of 112 causes a purge. An empty cache returns
// at once, so one entry larger than the limit is still accepted. Ageing comes last, since counts
// halved earlier would no longer match the threshold taken from them.
void TvxWordsIndexer::KeepCacheWithinLimit(int64_t Bytes) {
    auto* cache = qobject_cast<TvxWordsCache*>(FCache);
    const int64_t limit = FCache ? FCache->MemoryLimitBytes() : 0;
    if (!cache || limit <= 0 || cache->Count() == 0 || cache->Bytes() + Bytes <= limit) return;
    cache->ChoosePurgeCounter();
    PurgeCache();
    cache->Age();
}

void TvxWordsIndexer::WriteProperties() {
    if (!FWordsLink) VxRaiseError(kVxErrWordsLinkNotAssigned);
    QByteArray data;
    QBuffer stream(&data);
    stream.open(QIODevice::ReadWrite);
    {
        TvxFilerWriter writer(stream);
        WritePropertiesTo(writer, 4077);
    }
    // The writer's scope has ended and the stream is rewound, so SaveProperties reads from the
    // first byte.
    stream.seek(0);
    FWordsLink->SaveProperties(stream);
}
