#include "engine/bits/vxStBits.h"

#include "engine/bits/vxBitsCodec.h"
#include "engine/bits/vxStConst.h"
#include "engine/vxFiler.h"
#include "support/CSLog.h"

#include <QIODevice>

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstring>

namespace {

constexpr int64_t kSummaryBlock = 64;

int64_t blockSizeFor(int64_t max) { return (max + 8) / 8; }

// The own array's bytes: the bit array padded with zero bytes to a whole 64-byte block.
int64_t paddedSize(int64_t blockSize) { return (blockSize + kSummaryBlock - 1) / kSummaryBlock * kSummaryBlock; }

bool validMax(int64_t max) { return max >= 0 && max <= kStBitsMaxLimit; }

std::atomic<uint64_t> g_nextSetId{1};


}  // namespace

constinit thread_local vxbits::WalkHint vxbits::t_walkHint{};

TStBits::TStBits(int32_t Max) : m_id(g_nextSetId.fetch_add(1, std::memory_order_relaxed)) {
    if (!validMax(Max)) RaiseContainerError(stscBadSize);
    FMax = Max;
    allocate(blockSizeFor(Max));
}

TStBits::~TStBits() {
    // The array goes with m_ownBits; protection keeps anything below from clearing a freed array.
    ++conNodeProt;
}

void TStBits::allocate(int64_t blockSize) {
    const int64_t padded = paddedSize(blockSize);
    // Allocate first: a failure throws before anything of the set has changed.
    auto fresh = std::make_unique<uint8_t[]>(size_t(padded));  // value-initialised: all clear
    std::vector<uint64_t> summary(size_t((padded / kSummaryBlock + 63) / 64), 0);
    std::vector<uint64_t> words(size_t((padded / 8 + 63) / 64), 0);
    if (m_ownBits) {
        const int64_t common = std::min<int64_t>(blockSize, btBlockSize);
        std::memcpy(fresh.get(), btBits, size_t(common));
        std::copy_n(m_summary.begin(), std::min(summary.size(), m_summary.size()), summary.begin());
        std::copy_n(m_words.begin(), std::min(words.size(), m_words.size()), words.begin());
        if (common < btBlockSize && !summary.empty()) {
            // Blocks and words of the dropped tail no longer exist.
            const int64_t blocks = padded / kSummaryBlock;
            if (blocks % 64 != 0) summary.back() &= (uint64_t(1) << (blocks % 64)) - 1;
            const int64_t wordCount = padded / 8;
            if (wordCount % 64 != 0) words.back() &= (uint64_t(1) << (wordCount % 64)) - 1;
        }
    }
    changed();
    // The second array is made again at the new size when it is needed.
    m_spareBits.reset();
    m_spareSummary.clear();
    m_spareWords.clear();
    m_ownBits = std::move(fresh);
    m_summary = std::move(summary);
    m_words = std::move(words);
    btBits = m_ownBits.get();
    btBlockSize = static_cast<int32_t>(blockSize);
}

void TStBits::SetMax(int32_t Value) {
    if (!validMax(Value)) RaiseContainerError(stscBadSize);
    const int64_t newSize = blockSizeFor(Value);
    const uint8_t oldMask = lastByteMask();
    const uint8_t oldLast = btBits[btBlockSize - 1];
    const bool sameSize = newSize == btBlockSize;
    changed();
    if (!sameSize) {
        beforeReallocate();
        allocate(newSize);
    }
    const bool grows = Value > FMax;
    const bool shrinks = Value < FMax;
    FMax = Value;
    if (shrinks) {
        m_membersKnown = false;
    } else if (grows) {
        // Spare bits of the old last byte up to the new Max become members; added bytes are zero.
        m_members += std::popcount(unsigned(oldLast & ~oldMask & (sameSize ? lastByteMask() : 0xFF)));
    }
}

namespace {

// Zeroes what summary and words mark in array and clears both, which must be exact about where the array
// may hold set bits; size is the array's. Work follows the marks: an element of the words' bitmap (512 bytes) with few marked
// words has those words zeroed one by one (a sparse set's members), one with many is zeroed whole.
void zeroMarked(uint8_t* array, int64_t size, std::vector<uint64_t>& summary, std::vector<uint64_t>& words) {
    for (size_t w = 0; w < summary.size(); ++w) {
        if (summary[w] == 0) continue;
        // Words are marked only inside marked blocks: the eight elements of the words' bitmap under this
        // word of the blocks' hold all of them.
        const size_t wordsOf = std::min(words.size(), w * 8 + 8);
        if (summary[w] == ~uint64_t(0)) {
            // A stretch of 4 KB full of members: one string store.
            std::memset(array + w * 4096, 0, size_t(std::min<int64_t>(4096, size - int64_t(w) * 4096)));
            std::fill(words.begin() + ptrdiff_t(w * 8), words.begin() + ptrdiff_t(wordsOf), 0);
            summary[w] = 0;
            continue;
        }
        // Only the elements under a marked block: byte k of the blocks' word covers element w * 8 + k.
        for (uint64_t blocks = summary[w]; blocks != 0;) {
            const size_t k = size_t(std::countr_zero(blocks)) / 8;
            blocks &= ~(uint64_t(0xFF) << (8 * k));
            const size_t e = w * 8 + k;
            if (e >= wordsOf) break;
            uint64_t m = words[e];
            if (m == 0) continue;
            uint8_t* at = array + e * 512;
            if (std::popcount(m) > 16) {
                std::memset(at, 0, size_t(std::min<int64_t>(512, size - int64_t(e) * 512)));
            } else {
                for (; m != 0; m &= m - 1) std::memset(at + std::countr_zero(m) * 8, 0, 8);
            }
            words[e] = 0;
        }
        summary[w] = 0;
    }
}

}  // namespace

void TStBits::zeroArray() {
    changed();
    if (!tracking()) {
        std::memset(btBits, 0, size_t(btBlockSize));
        if (ownArray()) {
            std::fill(m_summary.begin(), m_summary.end(), 0);
            std::fill(m_words.begin(), m_words.end(), 0);
            m_summaryOn = true;
        }
        return;
    }
    zeroMarked(btBits, paddedSize(btBlockSize), m_summary, m_words);
}

bool TStBits::replaceArray(const ArrayWriter& write) {
    changed();
    const bool empty = std::all_of(m_summary.begin(), m_summary.end(), [](uint64_t s) { return s == 0; });
    if (empty) {
        // Nothing to keep: written in place, and zeroed again (by the marks it made) on failure.
        if (write(btBits, {m_summary.data(), m_words.data()})) return true;
        zeroMarked(btBits, paddedSize(btBlockSize), m_summary, m_words);
        return false;
    }
    if (!m_spareBits) {
        m_spareBits = std::make_unique<uint8_t[]>(size_t(paddedSize(btBlockSize)));
        m_spareSummary.assign(m_summary.size(), 0);
        m_spareWords.assign(m_words.size(), 0);
    } else {
        zeroMarked(m_spareBits.get(), paddedSize(btBlockSize), m_spareSummary, m_spareWords);
    }
    if (!write(m_spareBits.get(), {m_spareSummary.data(), m_spareWords.data()})) return false;
    std::swap(m_ownBits, m_spareBits);
    std::swap(m_summary, m_spareSummary);
    std::swap(m_words, m_spareWords);
    btBits = m_ownBits.get();
    return true;
}

vxbits::ArrayMarks TStBits::marksForWrites() {
    return tracking() ? vxbits::ArrayMarks{m_summary.data(), m_words.data()} : vxbits::ArrayMarks{};
}

void TStBits::bulkWritten(int64_t from, int64_t to) {
    m_membersKnown = false;
    changed();
    vxbits::markBytes(marksForWrites(), from, to);
}

void TStBits::bytesReplaced(int64_t from, int64_t to, int64_t delta) {
    const bool known = m_membersKnown;
    bulkWritten(from, to);
    m_membersKnown = known;
    m_members += delta;
}

void TStBits::Clear() {
    zeroArray();
    FCount = 0;
    takeCount(0);
}

void TStBits::SetBits() {
    std::memset(btBits, 0xFF, btBlockSize);
    bulkWritten(0, btBlockSize);
    FCount = FMax + 1;
    takeCount(int64_t(FMax) + 1);
}

void TStBits::InvertBits() {
    const bool known = m_membersKnown;
    for (int64_t i = 0; i < btBlockSize; ++i) btBits[i] = uint8_t(~btBits[i]);
    bulkWritten(0, btBlockSize);
    FCount = FMax - FCount + 1;
    if (known) takeCount(int64_t(FMax) + 1 - m_members);
}

void TStBits::CopyBits(const TStBits* B) {
    if (!B || B->FMax != FMax) RaiseContainerError(stscBadType);
    if (B == this) return;
    changed();
    std::memcpy(btBits, B->btBits, btBlockSize);
    FCount = B->FCount;
    if (B->tracking() && ownArray()) {
        m_summary = B->m_summary;
        m_words = B->m_words;
        m_summaryOn = true;
    } else {
        bulkWritten(0, btBlockSize);
    }
    m_members = B->m_members;
    m_membersKnown = B->m_membersKnown && B->ownArray();
}

void TStBits::OrBits(const TStBits* B) {
    if (!B || B->FMax != FMax) RaiseContainerError(stscBadType);
    for (int64_t i = 0; i < btBlockSize; ++i) btBits[i] |= B->btBits[i];
    m_membersKnown = false;
    Recount();
}

void TStBits::AndBits(const TStBits* B) {
    if (!B || B->FMax != FMax) RaiseContainerError(stscBadType);
    for (int64_t i = 0; i < btBlockSize; ++i) btBits[i] &= B->btBits[i];
    m_membersKnown = false;
    Recount();
}

void TStBits::SubBits(const TStBits* B) {
    if (!B || B->FMax != FMax) RaiseContainerError(stscBadType);
    if (B == this) {
        Clear();
        return;
    }
    for (int64_t i = 0; i < btBlockSize; ++i) btBits[i] &= uint8_t(~B->btBits[i]);
    m_membersKnown = false;
    Recount();
}

void TStBits::checkIndex(int64_t N, const char* operation) const {
    if (N >= 0 && N <= FMax) return;
    // Straight to the logger: an index fault is logged whatever the level mask says.
    CodeSite().SendError(StContainerMessage(stscBadIndex));
    CodeSite().SendError(QStringLiteral("Reason: %1.%2 N=%3 which is either < 0 or > FMax %4")
                             .arg(ClassName(), QLatin1String(operation))
                             .arg(N)
                             .arg(FMax));
    RaiseContainerError(stscBadIndex);
}

void TStBits::SetBit(int32_t N) {
    checkIndex(N, "SetBit");
    uint8_t& b = btBits[N >> 3];
    const uint8_t mask = uint8_t(1u << (N & 7));
    if (!(b & mask)) {
        b |= mask;
        ++FCount;
        ++m_members;
        changed();
        // Harmless while the set works on a caller's buffer: a block marked in vain is only looked at.
        markByte(N >> 3);
    }
}

void TStBits::ClearBit(int32_t N) {
    checkIndex(N, "ClearBit");
    uint8_t& b = btBits[N >> 3];
    const uint8_t mask = uint8_t(1u << (N & 7));
    if (b & mask) {
        b &= uint8_t(~mask);
        --FCount;
        --m_members;
        changed();
        // The word's mark goes with its last bit (the block's stays: clearing only looks at it in vain).
        if (b == 0 && tracking() && vxbits::load64(btBits + (N >> 6) * 8) == 0) {
            m_words[size_t(N >> 12)] &= ~(uint64_t(1) << ((N >> 6) & 63));
        }
    }
}

void TStBits::ToggleBit(int32_t N) {
    if (BitIsSet(N)) {
        ClearBit(N);
    } else {
        SetBit(N);
    }
}

void TStBits::ControlBit(int32_t N, bool State) {
    if (State) {
        SetBit(N);
    } else {
        ClearBit(N);
    }
}

bool TStBits::BitIsSet(int32_t N) const {
    checkIndex(N, "BitIsSet");
    return (btBits[N >> 3] >> (N & 7)) & 1u;
}

int64_t TStBits::prevMarkedBlock(int64_t block) const {
    if (block < 0) return -1;
    int64_t t = block >> 6;
    uint64_t marks = m_summary[size_t(t)] & (~uint64_t(0) >> (63 - (block & 63)));
    while (marks == 0) {
        if (--t < 0) return -1;
        marks = m_summary[size_t(t)];
    }
    return t * 64 + 63 - std::countl_zero(marks);
}

// Words are found through their bitmap, and long empty stretches through the blocks' (every marked word
// lies in a marked block).
int64_t TStBits::prevWordWithSetBits(int64_t word, uint64_t& bits) const {
    const uint64_t* words = m_words.data();
    while (word >= 0) {
        int64_t s = word >> 6;
        uint64_t marks = words[s] & (~uint64_t(0) >> (63 - (word & 63)));
        if (marks == 0) {
            const int64_t block = prevMarkedBlock(s * 8 - 1);
            if (block < 0) break;
            s = block >> 3;
            marks = words[s] & (~uint64_t(0) >> (63 - ((block & 7) * 8 + 7)));
            if (marks == 0) {
                word = block * 8 - 1;
                continue;
            }
        }
        word = s * 64 + 63 - std::countl_zero(marks);
        bits = vxbits::load64(btBits + word * 8);
        if (bits != 0) return word;
        --word;
    }
    return -1;
}

// Set bits of the own array, 64 at a time, skipping words the summary knows to be empty. The array is
// padded to whole blocks, so reading the word that holds Max never leaves it.
template <class Action>
int32_t TStBits::scanSetWords(bool up, int64_t from, Action&& action) const {
    static_assert(std::endian::native == std::endian::little, "bit N of the array is bit N mod 64 of its word");
    const int64_t max = FMax;
    const int64_t lastWord = max >> 6;
    if (up) {
        const int64_t n = std::max<int64_t>(from, 0);
        if (n > max) return -1;
        const int64_t word = n >> 6;
        // The summaries are read a word at a time and held while their marks are followed, so the reads
        // of the array's words do not wait for one another.
        const int64_t firstBlock = word >> 3;
        const int64_t lastBlock = lastWord >> 3;
        for (int64_t t = firstBlock >> 6; t <= lastBlock >> 6; ++t) {
            uint64_t blocks = m_summary[size_t(t)];
            if (t == firstBlock >> 6) blocks &= ~uint64_t(0) << (firstBlock & 63);
            while (blocks) {
                const int64_t block = t * 64 + std::countr_zero(blocks);
                blocks &= blocks - 1;
                uint64_t words = m_words[size_t(block >> 3)] >> ((block & 7) * 8) & 0xFF;
                if (block == firstBlock) words &= ~uint64_t(0) << (word & 7);
                while (words) {
                    const int64_t w = block * 8 + std::countr_zero(words);
                    words &= words - 1;
                    if (w > lastWord) return -1;
                    uint64_t bits = vxbits::load64(btBits + w * 8);
                    if (w == word) bits &= ~uint64_t(0) << (n & 63);
                    while (bits) {
                        const int64_t index = w * 64 + std::countr_zero(bits);
                        if (index > max) return -1;
                        if (!action(static_cast<int32_t>(index))) return static_cast<int32_t>(index);
                        bits &= bits - 1;
                    }
                }
            }
        }
        return -1;
    }
    const int64_t n = std::min<int64_t>(from, max);
    if (n < 0) return -1;
    int64_t word = n >> 6;
    uint64_t bits = vxbits::load64(btBits + word * 8) & (~uint64_t(0) >> (63 - (n & 63)));
    for (;;) {
        while (bits) {
            const int top = 63 - std::countl_zero(bits);
            const int64_t index = word * 64 + top;
            if (!action(static_cast<int32_t>(index))) return static_cast<int32_t>(index);
            bits &= ~(uint64_t(1) << top);
        }
        word = prevWordWithSetBits(word - 1, bits);
        if (word < 0) return -1;
    }
}

// Whole bytes (and words of eight bytes) without a bit of the wanted state are skipped; only indexes up to
// Max count, and the scan stops at Max's byte, so it never reads past the array.
template <class Action>
int32_t TStBits::scan(bool useSetBits, bool up, int64_t from, Action&& action) const {
    if (useSetBits && tracking()) return scanSetWords(up, from, std::forward<Action>(action));
    const uint8_t flip = useSetBits ? 0x00 : 0xFF;
    const uint64_t skipWord = useSetBits ? 0 : ~uint64_t(0);
    const int64_t max = FMax;
    const int64_t lastByte = max >> 3;
    if (up) {
        int64_t n = std::max<int64_t>(from, 0);
        if (n > max) return -1;
        int64_t byte = n >> 3;
        unsigned bits = uint8_t(btBits[byte] ^ flip) & (0xFFu << (n & 7));
        for (;;) {
            while (bits) {
                const int64_t index = byte * 8 + std::countr_zero(bits);
                if (index > max) return -1;
                if (!action(static_cast<int32_t>(index))) return static_cast<int32_t>(index);
                bits &= bits - 1;
            }
            ++byte;
            while (byte + 8 <= lastByte + 1 && vxbits::load64(btBits + byte) == skipWord) byte += 8;
            while (byte <= lastByte && btBits[byte] == flip) ++byte;
            if (byte > lastByte) return -1;
            bits = uint8_t(btBits[byte] ^ flip);
        }
    }
    int64_t n = std::min<int64_t>(from, max);
    if (n < 0) return -1;
    int64_t byte = n >> 3;
    unsigned bits = uint8_t(btBits[byte] ^ flip) & (0xFFu >> (7 - (n & 7)));
    for (;;) {
        while (bits) {
            const int top = 31 - std::countl_zero(bits);
            const int64_t index = byte * 8 + top;
            if (!action(static_cast<int32_t>(index))) return static_cast<int32_t>(index);
            bits &= ~(1u << top);
        }
        --byte;
        while (byte >= 7 && vxbits::load64(btBits + byte - 7) == skipWord) byte -= 8;
        while (byte >= 0 && btBits[byte] == flip) --byte;
        if (byte < 0) return -1;
        bits = uint8_t(btBits[byte] ^ flip);
    }
}

namespace {

constexpr auto kStopAtFirst = [](int32_t) { return false; };

}  // namespace

int32_t TStBits::FirstSet() const { return scan(true, true, 0, kStopAtFirst); }
int32_t TStBits::LastSet() const { return scan(true, false, FMax, kStopAtFirst); }
int32_t TStBits::FirstClear() const { return scan(false, true, 0, kStopAtFirst); }
int32_t TStBits::LastClear() const { return scan(false, false, FMax, kStopAtFirst); }
int32_t TStBits::nextSetAfresh(int32_t N) const {
    if (!tracking()) return scan(true, true, int64_t(N) + 1, kStopAtFirst);
    vxbits::WalkHint& h = vxbits::t_walkHint;
    const vxbits::ArrayMarks marks{const_cast<uint64_t*>(m_summary.data()), const_cast<uint64_t*>(m_words.data())};
    const int64_t found =
        vxbits::collectMembers(btBits, marks, int64_t(N) + 1, FMax, h.members, vxbits::WalkHint::kBatch, h.ended);
    if (found == 0) {
        h.id = 0;
        return -1;
    }
    h.members[found] = -1;
    h.id = m_id;
    h.changes = m_changes;
    h.at = h.members;
    return h.members[0];
}

int32_t TStBits::NextClear(int32_t N) const { return scan(false, true, int64_t(N) + 1, kStopAtFirst); }
int32_t TStBits::PrevSet(int32_t N) const { return scan(true, false, int64_t(N) - 1, kStopAtFirst); }
int32_t TStBits::PrevClear(int32_t N) const { return scan(false, false, int64_t(N) - 1, kStopAtFirst); }

int64_t TStBits::collectSet(int64_t from, int32_t* out, int64_t limit) const {
    int64_t k = 0;
    if (limit > 0) {
        scan(true, true, from, [&](int32_t n) {
            out[k++] = n;
            return k < limit;
        });
    }
    return k;
}

int32_t TStBits::Iterate(const TBitIterateFunc& Action, bool UseSetBits, bool Up, void* OtherData) {
    return IterateFrom(Action, UseSetBits, Up, OtherData, Up ? 0 : FMax);
}

int32_t TStBits::IterateFrom(const TBitIterateFunc& Action, bool UseSetBits, bool Up, void* OtherData,
                             int64_t From) {
    // The scans hold words of the array and of its summaries while they go; after an Action that changed
    // the set, the scan starts afresh from the next index, so that it reads every bit as it is by then.
    int64_t from = From;
    for (;;) {
        const uint64_t seen = m_changes;
        int64_t resumeAfter = -1;
        const int32_t stop = scan(UseSetBits, Up, from, [&](int32_t n) {
            if (!Action(this, n, OtherData)) return false;
            if (m_changes == seen) return true;
            resumeAfter = n;
            return false;
        });
        if (resumeAfter < 0) return stop;
        from = Up ? resumeAfter + 1 : resumeAfter - 1;
    }
}

void TStBits::Recount() {
    changed();
    btBits[btBlockSize - 1] &= lastByteMask();
    // Every byte, always: a caller may have written the array through a pointer it kept from before.
    recountAll();
}

void TStBits::recountAll() {
    int64_t total = 0;
    if (ownArray()) {
        // Count block by block and learn which blocks and words hold set bits on the way.
        const int64_t blocks = (int64_t(btBlockSize) + kSummaryBlock - 1) / kSummaryBlock;
        total = vxbits::countAndMark(btBits, blocks, {m_summary.data(), m_words.data()});
        m_summaryOn = true;
    } else {
        total = vxbits::countBits(btBits, btBlockSize);
    }
    FCount = static_cast<int32_t>(total);
    takeCount(total);
}

int64_t TStBits::countUpToMax() {
    if (m_membersKnown && ownArray()) return m_members;
    const int64_t n = vxbits::countBits(btBits, btBlockSize - 1) +
                      std::popcount(static_cast<unsigned>(btBits[btBlockSize - 1] & lastByteMask()));
    // Remembered only while no caller holds the array for writing.
    if (tracking()) takeCount(n);
    return n;
}

uint8_t* TStBits::btByte(int64_t I) {
    if (I < 0 || I >= btBlockSize) RaiseContainerError(stscBadIndex);
    handedOut();
    return btBits + I;
}

const uint8_t* TStBits::btByte(int64_t I) const {
    if (I < 0 || I >= btBlockSize) RaiseContainerError(stscBadIndex);
    return btBits + I;
}

void TStBits::StoreToStream(QIODevice& S) {
    TvxFilerWriter writer(S);
    writer.WriteString(ClassName());
    writer.WriteInteger(FMax);
    writer.WriteInteger(FCount);
    if (S.write(reinterpret_cast<const char*>(btBits), btBlockSize) != btBlockSize) {
        throw EStStreamError(QStringLiteral("Stream write error: %1 bytes of the bit array not written (%2)")
                                 .arg(btBlockSize)
                                 .arg(S.errorString()));
    }
}

void TStBits::LoadFromStream(QIODevice& S) {
    TvxFilerReader reader(S);
    reader.ReadString();
    const int32_t max = reader.ReadInteger();
    reader.ReadInteger();  // the stored count; recounted from the bytes below
    if (!validMax(max)) RaiseContainerError(stscBadSize);
    const int64_t size = blockSizeFor(max);
    // Read in slices, so that a short or lying stream never makes us allocate what it cannot deliver.
    QByteArray bytes;
    constexpr int64_t kSlice = 1 << 20;
    while (bytes.size() < size) {
        const QByteArray part = S.read(std::min<int64_t>(kSlice, size - bytes.size()));
        if (part.isEmpty()) {
            throw EStStreamError(
                QStringLiteral("Stream read error: bit array of %1 bytes ends after %2 bytes")
                    .arg(size)
                    .arg(bytes.size()));
        }
        bytes += part;
    }
    SetMax(max);
    std::memcpy(btBits, bytes.constData(), size);
    bulkWritten(0, size);
    Recount();
}
