// Byte-level pieces of the bit sets' stored forms, private to this folder: little-endian fields, the
// run-length code of the compressed form and the six-bit text code of its printable form.
//
// Everything works on byte arrays whose sizes the caller passes; nothing reads or writes outside them.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstring>
#include <span>

namespace vxbits {

inline int32_t readLE32(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                uint32_t(p[3]) << 24);
}

inline void writeLE32(uint8_t* p, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline uint16_t readLE16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

inline void writeLE16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Eight bytes as one word, for skipping over runs of empty or full bytes; memcpy keeps it alignment-free.
inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Where an array may hold set bits, at two grains: a bit per 64-byte block and a bit per 8-byte word, each
// bitmap 64 bits to an element. A bit is clear only for an all-zero block or word, and a word's bit is set
// only where its block's is, so that clearing the blocks can clear the words' bitmap with them. Null
// pointers: nothing is marked.
struct ArrayMarks {
    uint64_t* blocks = nullptr;
    uint64_t* words = nullptr;
};

// Sets bits from .. to - 1 of a bitmap; nothing when to <= from.
inline void setBitRange(uint64_t* bits, int64_t from, int64_t to) {
    if (to <= from) return;
    int64_t w = from >> 6;
    const int64_t last = (to - 1) >> 6;
    const uint64_t head = ~uint64_t(0) << (from & 63);
    const uint64_t tail = ~uint64_t(0) >> (63 - ((to - 1) & 63));
    if (w == last) {
        bits[w] |= head & tail;
        return;
    }
    bits[w++] |= head;
    for (; w < last; ++w) bits[w] = ~uint64_t(0);
    bits[last] |= tail;
}

// Marks the blocks and words that hold bytes from .. to - 1. Inlined into every writer: a sparse set's
// literals are a byte or two each, and a call per literal would cost more than the marks.
[[gnu::always_inline]] inline void markBytes(const ArrayMarks& marks, int64_t from, int64_t to) {
    if (!marks.blocks || to <= from) return;
    const int64_t last = to - 1;
    if (from >> 6 == last >> 6) {
        // Within one block (the short literals of sparse sets): one bit, and its words in one element.
        const int64_t block = from >> 6;
        marks.blocks[block >> 6] |= uint64_t(1) << (block & 63);
        marks.words[from >> 9] |= (~uint64_t(0) << ((from >> 3) & 63)) & (~uint64_t(0) >> (63 - ((last >> 3) & 63)));
        return;
    }
    setBitRange(marks.blocks, from >> 6, ((to - 1) >> 6) + 1);
    setBitRange(marks.words, from >> 3, ((to - 1) >> 3) + 1);
}

// The number of one bits in n bytes.
int64_t countBits(const uint8_t* bytes, int64_t n);
// The number of one bits in blocks whole 64-byte blocks; rewrites both bitmaps of marks (their elements
// that cover those blocks) so that a bit is set exactly for a block or word that holds a one bit.
int64_t countAndMark(const uint8_t* bytes, int64_t blocks, const ArrayMarks& marks);

// The members of an array of bits 0 .. max from bit from on, ascending, into out: whole words at a time,
// found through marks (which must be exact about which words and blocks may hold set bits), until at
// least want are written or no word is left. Returns how many; ended tells whether the array holds no
// member beyond the last one written. out must hold want + kCollectSlack entries.
inline constexpr int64_t kCollectSlack = 64 + 4;
int64_t collectMembers(const uint8_t* array, const ArrayMarks& marks, int64_t from, int64_t max, int32_t* out,
                       int64_t want, bool& ended);

// Run-length encodes n input bytes into out, writing at most limit bytes. Blocks: a control byte c below
// 128 followed by c literal bytes (1..127), or c from 130 to 255 followed by one byte repeated c - 128
// times; two equal neighbouring bytes always start a run. Returns the bytes written, or -1 when the input
// has fewer than 2 bytes or the output would pass the limit (out may then hold a partial encoding). out
// may be written up to room bytes (at least limit) beyond what the code takes; those bytes are
// unspecified.
int64_t rleEncode(const uint8_t* in, int64_t n, uint8_t* out, int64_t limit, int64_t room = 0);
// The run-length code of one input, measured and then written from one walk over it: the equal
// neighbours are found when the coder is made, and a measured code is kept, so that encode only copies
// it. Both live in this thread's scratch: a coder is good until the next one is made or measures on the
// same thread (rleEncode makes one). The input must not change meanwhile.
class RleCoder {
public:
    RleCoder(const uint8_t* in, int64_t n);
    // What encode would return for the same limit.
    int64_t length(int64_t limit) const;
    // As rleEncode.
    int64_t encode(uint8_t* out, int64_t limit, int64_t room = 0) const;

private:
    const uint8_t* m_in;
    int64_t m_n;
    const uint64_t* m_pairs;
    mutable uint8_t* m_trial = nullptr;
    mutable int64_t m_trialLength = -1;
};
// True when every run-length code of the n input bytes is longer than limit (so rleEncode would fail),
// found from the number of equal neighbours without encoding; false when that number cannot tell.
bool rleCannotFit(const uint8_t* in, int64_t n, int64_t limit);
// The number of j in 0 .. n - 2 with in[j] == in[j + 1]; may stop counting once it has reached enough.
int64_t equalNeighbours(const uint8_t* in, int64_t n, int64_t enough);

enum class RleStatus { Ok, Truncated, Overflow };

struct RleResult {
    RleStatus status = RleStatus::Ok;
    int64_t written = 0;  // output bytes produced (up to the failing block)
    int64_t inputAt = 0;  // input offset of the failing block's control byte (or the end)
    int64_t ones = 0;     // one bits in the output produced
};

// Decodes in into out, at most capacity bytes. With out null nothing is written (a dry run that measures
// and checks); with outIsZero runs of zero bytes are skipped rather than written. Every block and word
// (counted from outBase bytes before out) that receives a byte that may be non-zero is marked in marks. A
// block longer than the remaining capacity gives Overflow, one that needs more input than is left gives
// Truncated; both before that block writes anything.
RleResult rleDecode(std::span<const uint8_t> in, uint8_t* out, int64_t capacity, bool outIsZero = false,
                    const ArrayMarks& marks = {}, int64_t outBase = 0);

// As rleDecode into output that is zero, and as quick as the walk from block to block allows: the same
// results, the same marks (marks must be given, or null for none).
RleResult rleDecodeIntoZero(std::span<const uint8_t> in, uint8_t* out, int64_t capacity, const ArrayMarks& marks,
                            int64_t outBase);

// Where the blocks of a run-length code end and how many output bytes they make, reading only the
// control bytes: a code is good for a capacity when end == in.size() and written == capacity. Blocks
// that pass the input or the capacity are not told apart here (rleDecode without output does that).
struct RleExtent {
    int64_t end = 0;
    int64_t written = 0;
};
RleExtent rleMeasure(std::span<const uint8_t> in);

// Three bytes to four characters, each six-bit group (most significant first) as the character group + 32,
// the group 0 as the grave accent. The input length must be a multiple of three.
QString sixBitEncode(std::span<const uint8_t> bytes);
// Four characters to three bytes, each character c giving the group (c - 32) AND 63. Writes
// (text length div 4) * 3 bytes into out, which must hold that many.
void sixBitDecode(const QString& text, uint8_t* out);

}  // namespace vxbits
