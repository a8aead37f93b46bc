// A fixed-size set of bits with a maintained count of set bits: set operations between sets of equal size,
// searching and iteration in both directions, and a stream and file form.
//
// Bit N lives in byte N div 8 under the mask 1 shl (N mod 8). The bits of the last byte above Max are spare
// bits; the byte-wise operations recount (which also clears them), the single-bit operations keep Count
// exact. Sizes are computed in 64 bits; Max is at most kStBitsMaxLimit so that (Max + 8) div 8 and every
// index computed from it stay inside 32 bits.
//
// So that work follows the members rather than Max, the set keeps beside its own array the number of set
// bits 0..Max (whatever Count says after SetMax or Assemble), one bit per 64-byte block that is clear only
// when the block is all zero, and one bit per 64-bit word likewise; searches for set bits go from one
// marked word to the next and clearing touches only marked blocks. A caller that writes the array itself
// (btByte, or Bits of the compressed set) makes the set distrust both until Clear, Recount or a read of a
// whole array or stored form: write before those, and ask for the pointer again after them.
//
// Thread safety: the const operations (BitIsSet, the searches and NextSet among them, btByte const) may
// run on several threads at once on a set that no thread changes meanwhile; NextSet keeps its place per
// thread, never in the set. Every non-const operation needs the set to itself, and so do Recount and
// IterateFrom, and the compressed set's CompressTo and AsString, which remember the count they find.
#pragma once

#include "engine/bits/vxStBase.h"

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TStBits;
namespace vxbits {
struct ArrayMarks;
}

// The largest Max a bit set accepts.
inline constexpr int32_t kStBitsMaxLimit = 2147483639;

namespace vxbits {
// Where this thread's last NextSet stopped: the members that follow it, found in one go, so that a walk
// asks the summaries once per batch rather than once per member. It belongs to the set whose id it
// names, only while that set has not changed since (a set destroyed and another made at its address has
// another id, and no set has id 0). Per thread, so that readers of one set on several threads never
// share it.
//
// States: empty (id 0); filled for (id, changes) with members[0 .. count) all the members of a stretch of
// the array, members[count] = -1, and at pointing at the one returned last. NextSet(N) for N == *at of
// the same unchanged set moves on, or answers -1 at the end of the stretch when ended (the stretch
// reaching the set's end); anything else refills.
struct WalkHint {
    static constexpr int64_t kBatch = 64;
    uint64_t id;
    uint64_t changes;
    int32_t* at;
    bool ended;
    // kBatch, a word's worth more, four written ahead and the end mark.
    int32_t members[kBatch + 64 + 4 + 1];
};
extern constinit thread_local WalkHint t_walkHint;
}  // namespace vxbits

// Called for each bit found; returning false stops the iteration at that bit.
using TBitIterateFunc = std::function<bool(TStBits* Container, int32_t N, void* OtherData)>;

class TStBits : public TStContainer {
public:
    // Max below 0 or above kStBitsMaxLimit: container error 53. All bits clear.
    explicit TStBits(int32_t Max);
    ~TStBits() override;

    QString ClassName() const override { return QStringLiteral("TStBits"); }

    int32_t Max() const { return FMax; }
    // Resizes to Value + 1 bits. Value below 0 or above kStBitsMaxLimit: container error 53, set unchanged.
    // When the byte count stays the same only Max changes (spare bits are neither cleared nor counted out);
    // otherwise the array is reallocated, the common bytes kept and added bytes zeroed. Count is not
    // recomputed. A failed allocation throws std::bad_alloc and leaves the set as it was.
    void SetMax(int32_t Value);
    int32_t BlockSize() const { return btBlockSize; }

    // All bytes 0, Count 0.
    void Clear() override;
    // All bytes 255 (spare bits included), Count = Max + 1.
    void SetBits();
    // Every byte inverted (spare bits included), Count = Max - Count + 1.
    void InvertBits();
    // B null or of another Max: container error 52, nothing changed. Then B's bytes and count.
    void CopyBits(const TStBits* B);
    // Same check; byte-wise OR, AND, AND NOT with B, then a recount.
    void OrBits(const TStBits* B);
    void AndBits(const TStBits* B);
    void SubBits(const TStBits* B);

    // N below 0 or above Max: logged ("Index is out of range" and the reason) and container error 55.
    void SetBit(int32_t N);
    void ClearBit(int32_t N);
    void ToggleBit(int32_t N);
    void ControlBit(int32_t N, bool State);
    bool BitIsSet(int32_t N) const;

    // Index of the first / last bit in that state, or -1.
    int32_t FirstSet() const;
    int32_t LastSet() const;
    int32_t FirstClear() const;
    int32_t LastClear() const;
    // The first bit in that state above N / the last one below N, or -1.
    int32_t NextSet(int32_t N) const {
        vxbits::WalkHint& h = vxbits::t_walkHint;
        if (h.id == m_id && h.changes == m_changes && *h.at == N) {
            if (h.at[1] >= 0) return *++h.at;
            if (h.ended) return -1;
        }
        return nextSetAfresh(N);
    }
    int32_t NextClear(int32_t N) const;
    int32_t PrevSet(int32_t N) const;
    int32_t PrevClear(int32_t N) const;

    // IterateFrom from 0 when Up, else from Max.
    int32_t Iterate(const TBitIterateFunc& Action, bool UseSetBits, bool Up, void* OtherData);
    // Calls Action for every bit in the wanted state from From (clamped to 0 .. Max) upwards or downwards;
    // returns the index at which Action returned false, or -1 when the scan ended. Never reads outside the
    // array, whatever From is. Each bit's state is read when the scan reaches it: a bit that Action
    // changes ahead of the scan is seen as it is then (one cleared ahead is not reported, one set ahead is).
    int32_t IterateFrom(const TBitIterateFunc& Action, bool UseSetBits, bool Up, void* OtherData,
                        int64_t From);

    // Clears the spare bits, counts every byte of the array again and rebuilds what the set keeps beside
    // it, whatever was written through the array and when.
    void Recount();

    // Address of byte I of the bit array; I outside 0 .. BlockSize - 1: container error 55. The non-const
    // form hands the byte out for writing (see the file comment).
    uint8_t* btByte(int64_t I);
    const uint8_t* btByte(int64_t I) const;

    // Stream form: the class name as a filer text, Max and Count as filer integers, then the BlockSize
    // bytes of the array. Throws EStStreamError when the device takes fewer bytes.
    void StoreToStream(QIODevice& S) override;
    // Reads that form (the class name is read and ignored). Everything is read and checked before the set
    // changes: a bad value throws EFilerReadError, a bad Max container error 53, a short array
    // EStStreamError. Count is recounted from the bytes read (a stored count is not trusted). The device is
    // left right after the record.
    void LoadFromStream(QIODevice& S) override;

protected:
    // Called before SetMax reallocates; a derived set that cannot reallocate now raises here.
    virtual void beforeReallocate() {}
    // The bits of the last byte that lie at or below Max.
    uint8_t lastByteMask() const { return FMax % 8 == 7 ? uint8_t(0xFF) : uint8_t((1u << (FMax % 8 + 1)) - 1); }
    // The number of set bits 0 .. Max, spare bits left out; changes nothing but what the set remembers.
    int64_t countUpToMax();
    bool ownArray() const { return btBits == m_ownBits.get(); }
    // The array is the own one and nobody else may have written it: the block summary can be trusted.
    bool tracking() const { return m_summaryOn && ownArray(); }
    // Bytes from .. to - 1 were written in bulk: they may now hold set bits, and the member count is lost.
    void bulkWritten(int64_t from, int64_t to);
    // A caller may write the array: distrust the member count and the summary.
    void handedOut() {
        m_membersKnown = false;
        m_summaryOn = false;
        changed();
    }
    // All bytes zero, touching only blocks that may hold set bits; the count fields are left to the caller.
    void zeroArray();
    // Gives the whole array new content in one go, while the summaries can be trusted: write gets an
    // all-zero array of the set's size with its (clear) marks, writes and marks it and says whether it
    // succeeded. On success the set holds what it wrote (the counts are left to the caller); on failure
    // the set is as it was. A set that holds something keeps a second array for this, which stays with
    // it until it is resized.
    using ArrayWriter = std::function<bool(uint8_t* array, const vxbits::ArrayMarks& marks)>;
    bool replaceArray(const ArrayWriter& write);
    // Bytes from .. to - 1 were rewritten by the set itself, changing the number of members by delta.
    void bytesReplaced(int64_t from, int64_t to, int64_t delta);
    // The summaries to mark blocks and words in while writing the array; empty when the set does not keep
    // them now.
    vxbits::ArrayMarks marksForWrites();
    // Writes the set bits from index from on, ascending, to out, at most limit of them; returns how many.
    int64_t collectSet(int64_t from, int32_t* out, int64_t limit) const;
    // The set works on another array than before: count again when a count is needed.
    void forgetMembers() {
        m_membersKnown = false;
        changed();
    }
    // The number of set bits 0..Max is members, counted by the caller.
    void takeCount(int64_t members) {
        m_members = members;
        m_membersKnown = true;
    }
    // The range check of the single-bit operations.
    void checkIndex(int64_t N, const char* operation) const;

    template <class Action>
    int32_t scan(bool useSetBits, bool up, int64_t from, Action&& action) const;

    int32_t FMax = 0;
    int32_t btBlockSize = 0;
    // The current array: the own one, or a caller's buffer while a derived set works in place.
    uint8_t* btBits = nullptr;
    // Padded with zero bytes to a whole 64-byte block, so that words and blocks can be read whole.
    std::unique_ptr<uint8_t[]> m_ownBits;

private:
    void allocate(int64_t blockSize);
    // NextSet without this thread's place in a walk: finds the next batch of members and keeps it.
    int32_t nextSetAfresh(int32_t N) const;
    // The array may have changed: a walk's place kept for this set (by any thread) is stale from now on.
    void changed() { ++m_changes; }
    void markByte(int64_t byte) {
        m_summary[size_t(byte >> 12)] |= uint64_t(1) << ((byte >> 6) & 63);
        m_words[size_t(byte >> 9)] |= uint64_t(1) << ((byte >> 3) & 63);
    }
    // The last marked block up to block, or -1.
    int64_t prevMarkedBlock(int64_t block) const;
    // The last word up to word that holds a set bit, with its bits in bits; -1 when there is none.
    int64_t prevWordWithSetBits(int64_t word, uint64_t& bits) const;
    template <class Action>
    int32_t scanSetWords(bool up, int64_t from, Action&& action) const;
    void recountAll();

    // What the set remembers about its array from one call to the next, beside FCount. Two pieces, each
    // in one of two states; only the own array is ever trusted (ownArray, tracking).
    //
    // Member count (m_members: set bits 0..Max): known or unknown.
    //   known -> unknown: SetMax shrinking, a bulk write (bulkWritten, the byte-wise set operations until
    //     their recount), the array handed to a caller for writing (handedOut), another array taken or
    //     the own one back (forgetMembers: TtaBits' SwitchTo and SwitchBack).
    //   unknown -> known: Clear, SetBits, Recount and what ends in it, countUpToMax on a tracked array,
    //     a stored form decoded (takeCount), CopyBits from a set that knows its own.
    //   Stays known through the single-bit operations, SetMax growing (the old last byte's spare bits
    //     counted in), InvertBits and bytesReplaced (which are told the change).
    // Summaries (m_summary: a bit per 64-byte block; m_words: a bit per 64-bit word, set only in a marked
    //   block): on (a clear bit means an all-zero block or word; a set one may be set in vain) or off.
    //   on -> off: the array handed to a caller for writing (handedOut: btByte, TtaBits::Bits).
    //   off -> on: Recount on the own array, Clear on the own array (zeroArray), CopyBits from a set whose
    //     summaries are on.
    //   While on, every write marks what it may have set (markByte, markBytes through marksForWrites), so
    //   searches follow the marks and clearing zeroes only marked blocks; while off, searches read every
    //   byte. A walk over a sparse set then reads one word of m_words and one of the array per member.
    int64_t m_members = 0;
    bool m_membersKnown = true;
    std::vector<uint64_t> m_summary;
    std::vector<uint64_t> m_words;
    bool m_summaryOn = true;
    // The second array of replaceArray and its summaries (exact about where it may hold set bits), or
    // null; it holds an earlier content until the next replaceArray zeroes it.
    std::unique_ptr<uint8_t[]> m_spareBits;
    std::vector<uint64_t> m_spareSummary;
    std::vector<uint64_t> m_spareWords;
    // Who this set is, for a walk's place kept outside it: an id no other set ever had, and the number of
    // changes so far. Written only by changes, so readers on several threads only read them.
    uint64_t m_id = 0;
    uint64_t m_changes = 0;
};
