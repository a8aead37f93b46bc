#include "engine/bits/vxBitsCodec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vxbits {

// Counting is the one place where the x86-64 baseline hurts: without the POPCNT instruction every
// popcount is a library call. A clone built for POPCNT is picked at load time on machines that have it
// (every x86-64 processor since 2008-2011), and the baseline one keeps older machines working.
#if defined(__x86_64__) && !defined(VX_NO_TARGET_CLONES)
#define VX_POPCOUNT_CLONES __attribute__((target_clones("popcnt", "default")))
#else
#define VX_POPCOUNT_CLONES
#endif

VX_POPCOUNT_CLONES int64_t countBits(const uint8_t* bytes, int64_t n) {
    int64_t total = 0;
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) total += std::popcount(load64(bytes + i));
    for (; i < n; ++i) total += std::popcount(static_cast<unsigned>(bytes[i]));
    return total;
}

VX_POPCOUNT_CLONES int64_t countAndMark(const uint8_t* bytes, int64_t blocks, const ArrayMarks& marks) {
    int64_t total = 0;
    uint64_t blockMarks = 0;
    uint64_t wordMarks = 0;
    for (int64_t b = 0; b < blocks; ++b) {
        const uint8_t* p = bytes + b * 64;
        uint64_t nonZero = 0;
        for (int k = 0; k < 8; ++k) {
            const uint64_t v = load64(p + 8 * k);
            total += std::popcount(v);
            nonZero |= uint64_t(v != 0) << k;
        }
        blockMarks |= uint64_t(nonZero != 0) << (b & 63);
        wordMarks |= nonZero << ((b & 7) * 8);
        if ((b & 7) == 7 || b + 1 == blocks) {
            marks.words[b >> 3] = wordMarks;
            wordMarks = 0;
        }
        if ((b & 63) == 63 || b + 1 == blocks) {
            marks.blocks[b >> 6] = blockMarks;
            blockMarks = 0;
        }
    }
    return total;
}

// Walks take the members out of whole words with TZCNT and BLSR, single instructions from the x86-64-v3
// level on (every x86-64 processor since 2013-2015); the baseline clone serves older machines.
#if defined(__x86_64__) && !defined(VX_NO_TARGET_CLONES)
#define VX_WALK_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define VX_WALK_CLONES
#endif

namespace {

// The set bits of one word as indexes base + bit, ascending, at out; returns how many. The first two are
// written whatever the word holds (the caller has room), so that a word of a sparse set takes no branch
// that depends on its bits.
[[gnu::always_inline]] inline int64_t putWordMembers(int32_t* out, int64_t base, uint64_t bits) {
    const int n = std::popcount(bits);
    out[0] = static_cast<int32_t>(base + std::countr_zero(bits));
    bits &= bits - 1;
    out[1] = static_cast<int32_t>(base + std::countr_zero(bits));
    bits &= bits - 1;
    for (int k = 2; bits != 0; ++k) {
        out[k] = static_cast<int32_t>(base + std::countr_zero(bits));
        bits &= bits - 1;
    }
    return n;
}

}  // namespace

// Spare bits above max in its word are taken like the others and dropped at the end, where they are the
// largest; no word after max's is ever marked.
VX_WALK_CLONES int64_t collectMembers(const uint8_t* array, const ArrayMarks& marks, int64_t from, int64_t max,
                                      int32_t* out, int64_t want, bool& ended) {
    ended = true;
    from = std::max<int64_t>(from, 0);
    if (from > max) return 0;
    const uint64_t* words = marks.words;
    const uint64_t* blocks = marks.blocks;
    const int64_t firstWord = from >> 6;
    const int64_t lastWord = max >> 6;
    const int64_t lastElement = lastWord >> 6;
    int64_t k = putWordMembers(out, firstWord * 64, load64(array + firstWord * 8) & (~uint64_t(0) << (from & 63)));
    int64_t word = firstWord;
    int64_t element = firstWord >> 6;
    uint64_t marked = (firstWord & 63) == 63 ? 0 : words[element] & (~uint64_t(0) << ((firstWord & 63) + 1));
    while (k < want) {
        if (marked == 0) {
            if (++element > lastElement) break;
            marked = words[element];
            if (marked == 0) {
                // Empty stretches are passed through the blocks' bitmap, eight elements to its byte.
                int64_t t = element >> 3;
                uint64_t ahead = blocks[t] & (~uint64_t(0) << ((element & 7) * 8));
                while (ahead == 0 && ++t <= lastWord >> 9) ahead = blocks[t];
                if (ahead == 0) break;
                element = (t * 64 + std::countr_zero(ahead)) >> 3;
                if (element > lastElement) break;
                marked = words[element];
            }
            continue;
        }
        word = element * 64 + std::countr_zero(marked);
        marked &= marked - 1;
        k += putWordMembers(out + k, word * 64, load64(array + word * 8));
    }
    if (k >= want) ended = word >= lastWord;
    while (k > 0 && out[k - 1] > max) --k;
    return k;
}

namespace {

// Literal blocks of sparse sets are a byte or two long, too short to be worth a call to memcpy.
inline void copySmall(uint8_t* to, const uint8_t* from, int64_t n) {
    if (n > 16) {
        std::memcpy(to, from, size_t(n));
        return;
    }
    for (int64_t k = 0; k < n; ++k) to[k] = from[k];
}

// Where neighbouring bytes are equal, 64 at a time: bit k of window w says in[j] == in[j + 1] for
// j = 64 w + k, where j + 1 < n (other bits are clear).
uint64_t equalPairsWindow(const uint8_t* in, int64_t n, int64_t start) {
    uint64_t bits = 0;
#if defined(__SSE2__)
    if (start + 65 <= n) {
        for (int q = 0; q < 4; ++q) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + start + 16 * q));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + start + 16 * q + 1));
            bits |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)))) << (16 * q);
        }
        return bits;
    }
#endif
    for (int64_t k = 0; k < 64 && start + k + 1 < n; ++k)
        bits |= uint64_t(in[start + k] == in[start + k + 1]) << k;
    return bits;
}

// The windows of the whole input, worked out first in one sweep of wide compares (into this thread's
// scratch), so that the encoder's walk from block to block only reads words.
const uint64_t* equalPairs(const uint8_t* in, int64_t n) {
    thread_local std::vector<uint64_t> scratch;
    scratch.resize(size_t(n / 64 + 1));
    for (int64_t w = 0; w * 64 < n; ++w) scratch[size_t(w)] = equalPairsWindow(in, n, w * 64);
    return scratch.data();
}

// The edges of the equal-neighbour bitmap in order: where a stretch of equal pairs begins (a run's
// first byte) and where it ends (the run's last byte), alternately. -1 after the last.
class PairEdges {
public:
    PairEdges(const uint64_t* pairs, int64_t n) : m_pairs(pairs), m_words((n + 63) / 64) {}
    [[gnu::always_inline]] int64_t next() {
        while (m_edges == 0) {
            if (++m_word >= m_words) return -1;
            const uint64_t e = m_pairs[m_word];
            m_edges = e ^ (e << 1 | m_carry);
            m_carry = e >> 63;
        }
        const int64_t at = m_word * 64 + std::countr_zero(m_edges);
        m_edges &= m_edges - 1;
        return at;
    }

private:
    const uint64_t* m_pairs;
    int64_t m_words;
    int64_t m_word = -1;
    uint64_t m_edges = 0;
    uint64_t m_carry = 0;
};

// From the bitmap of equal neighbours, stretch by stretch: each stretch of equal pairs j .. k - 1 is a run
// of the bytes j .. k (k is where the next byte differs), written as runs of 127 and a rest (a rest of
// one byte starts the next block instead); the bytes between runs are literals of up to 127, and the
// literal after the last run takes the input's last byte (a rest of 128 goes as 127 and 1). So the work
// follows the stretches, found two edges at a time, not the bytes. Literals are copied sixteen bytes at
// a time where input and room allow.
int64_t rleWalk(const uint8_t* in, int64_t n, const uint64_t* pairs, uint8_t* out, int64_t limit,
                int64_t room) {
    if (n < 2) return -1;
    room = std::max(room, limit);
    PairEdges edges(pairs, n);
    int64_t i = 0;
    int64_t o = 0;
    // The bytes i .. to - 1 as literals; false when they pass the limit.
    auto literals = [&](int64_t to) {
        while (i < to) {
            const int64_t len = std::min<int64_t>(127, to - i);
            if (o + 1 + len > limit) return false;
            out[o++] = uint8_t(len);
            if (len <= 16 && i + 16 <= n && o + 16 <= room) {
                std::memcpy(out + o, in + i, 16);
            } else if (const int64_t wide = (len + 15) / 16 * 16; i + wide <= n && o + wide <= room) {
                for (int64_t k = 0; k < len; k += 16) std::memcpy(out + o + k, in + i + k, 16);
            } else {
                copySmall(out + o, in + i, len);
            }
            o += len;
            i += len;
        }
        return true;
    };
    for (;;) {
        const int64_t first = edges.next();
        if (first < 0) break;
        // A stretch that begins ends: the pair of n - 1 is never equal.
        const int64_t last = edges.next();
        if (!literals(first)) return -1;
        const uint8_t c = in[first];
        const int64_t length = last - first + 1;
        if (length <= 127) {
            // The usual run: one block.
            if (o + 2 > limit) return -1;
            out[o] = uint8_t(128 + length);
            out[o + 1] = c;
            o += 2;
            i = last + 1;
            continue;
        }
        const int64_t full = length / 127;
        const int64_t rest = length % 127;
        if (o + 2 * full + (rest >= 2 ? 2 : 0) > limit) return -1;
        const uint8_t twoBytes[2] = {uint8_t(255), c};
        for (int64_t k = 0; k < full; ++k, o += 2) std::memcpy(out + o, twoBytes, 2);
        if (rest >= 2) {
            out[o++] = uint8_t(128 + rest);
            out[o++] = c;
        }
        i = rest == 1 ? last : last + 1;
    }
    if (!literals(n)) return -1;
    return o;
}

}  // namespace

RleCoder::RleCoder(const uint8_t* in, int64_t n)
    : m_in(in), m_n(n), m_pairs(n < 2 ? nullptr : equalPairs(in, n)) {}

int64_t RleCoder::length(int64_t limit) const {
    // Measured by writing it: the walk is the cost, and encode then only copies what it wrote.
    thread_local std::vector<uint8_t> trial;
    const int64_t room = std::max<int64_t>(limit, 0) + 64;
    trial.resize(size_t(room));
    m_trial = trial.data();
    m_trialLength = rleWalk(m_in, m_n, m_pairs, m_trial, limit, room);
    return m_trialLength;
}

int64_t RleCoder::encode(uint8_t* out, int64_t limit, int64_t room) const {
    // The code does not depend on the limit, only whether it fits does.
    if (m_trial && m_trialLength >= 0 && m_trialLength <= limit) {
        std::memcpy(out, m_trial, size_t(m_trialLength));
        return m_trialLength;
    }
    return rleWalk(m_in, m_n, m_pairs, out, limit, room);
}

int64_t rleEncode(const uint8_t* in, int64_t n, uint8_t* out, int64_t limit, int64_t room) {
    return RleCoder(in, n).encode(out, limit, room);
}

// Every encoding of n bytes has at least ceil(n / 127) blocks, and a run of L bytes (2 bytes of output)
// holds L - 1 of the equal neighbours E: so at least n - E + ceil(n / 127) bytes.
bool rleCannotFit(const uint8_t* in, int64_t n, int64_t limit) {
    const int64_t enough = n + (n + 126) / 127 - limit;
    if (enough <= 0) return false;
    return equalNeighbours(in, n, enough) < enough;
}

#if defined(__x86_64__) && !defined(VX_NO_TARGET_CLONES)
#define VX_AVX2_CLONE 1
// The one loop that reads a whole mid-density span before it is copied: twice as wide where the processor
// has AVX2 (chosen at run time; the SSE2 loop below serves the others).
__attribute__((target("avx2"))) int64_t equalNeighboursAvx2(const uint8_t* in, int64_t n, int64_t enough) {
    int64_t total = 0;
    int64_t j = 0;
    const __m256i zero = _mm256_setzero_si256();
    while (j + 64 < n && total < enough) {
        __m256i low = zero;
        __m256i high = zero;
        // Checked every 2 KB, so that a span full of equal neighbours (a sparse one) stops early.
        const int64_t stop = std::min(n - 1, j + 32 * 64);
        for (; j + 64 <= stop; j += 64) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i_u*>(in + j));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i_u*>(in + j + 1));
            const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i_u*>(in + j + 32));
            const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i_u*>(in + j + 33));
            low = _mm256_sub_epi8(low, _mm256_cmpeq_epi8(a, b));
            high = _mm256_sub_epi8(high, _mm256_cmpeq_epi8(c, d));
        }
        const __m256i sums = _mm256_add_epi64(_mm256_sad_epu8(low, zero), _mm256_sad_epu8(high, zero));
        total += _mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                 _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3);
    }
    if (total >= enough) return total;
    for (; j + 1 < n; ++j) total += in[j] == in[j + 1];
    return total;
}
#endif

int64_t equalNeighbours(const uint8_t* in, int64_t n, int64_t enough) {
#if defined(VX_AVX2_CLONE)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return equalNeighboursAvx2(in, n, enough);
#endif
    int64_t total = 0;
    int64_t j = 0;
#if defined(__SSE2__)
    // Byte counters (at most 255 matches each) added up every 2 KB.
    const __m128i zero = _mm_setzero_si128();
    while (j + 16 < n && total < enough) {
        __m128i counts = zero;
        const int64_t stop = std::min(n - 1, j + 128 * 16);
        for (; j + 16 <= stop; j += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j + 1));
            counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(a, b));
        }
        const __m128i sums = _mm_sad_epu8(counts, zero);
        total += _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
    }
    if (total >= enough) return total;
#endif
    for (; j + 1 < n; ++j) total += in[j] == in[j + 1];
    return total;
}

namespace {

// The bytes 0 .. len - 1 of a 16-byte piece as two word masks, for len 0 .. 16.
struct LiteralMask {
    uint64_t low;
    uint64_t high;
};
constexpr auto kLiteralMasks = [] {
    std::array<LiteralMask, 17> t{};
    for (int len = 0; len <= 16; ++len) {
        t[size_t(len)].low = len >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * len)) - 1;
        t[size_t(len)].high = len >= 16 ? ~uint64_t(0) : len <= 8 ? 0 : (uint64_t(1) << (8 * (len - 8))) - 1;
    }
    return t;
}();

// A literal of 0 to 16 bytes, written as two words with zero bytes after it, and its one bits counted,
// without a branch on its length (the literals of a sparse set are one to three bytes, at random).
// Only for output that is zero where it is written and filled in ascending order (so the zero bytes
// land where zero belongs or a later piece writes), with 16 bytes to read and to write.
[[gnu::always_inline]] inline int64_t putShortLiteral(uint8_t* to, const uint8_t* lit, int64_t len) {
    const LiteralMask& mask = kLiteralMasks[size_t(len)];
    const uint64_t low = load64(lit) & mask.low;
    const uint64_t high = load64(lit + 8) & mask.high;
    std::memcpy(to, &low, 8);
    std::memcpy(to + 8, &high, 8);
    return std::popcount(low) + std::popcount(high);
}

// len bytes of b (a run of up to 127): sixteen at a time, the last sixteen overlapping the ones before.
[[gnu::always_inline]] inline void putRun(uint8_t* to, uint8_t b, int64_t len) {
#if defined(__SSE2__)
    if (len >= 16) {
        const __m128i splat = _mm_set1_epi8(static_cast<char>(b));
        for (int64_t j = 0; j + 16 < len; j += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(to + j), splat);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + len - 16), splat);
        return;
    }
#endif
    for (int64_t k = 0; k < len; ++k) to[k] = b;
}

constexpr auto kByteOnes = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) t[b] = uint8_t(std::popcount(b));
    return t;
}();

}  // namespace

VX_POPCOUNT_CLONES RleResult rleDecode(std::span<const uint8_t> in, uint8_t* out, int64_t capacity,
                                       bool outIsZero, const ArrayMarks& written, int64_t outBase) {
    // A copy: the byte stores below could otherwise change the caller's pointers, as far as the compiler knows.
    const ArrayMarks marks = written;
    const auto inSize = static_cast<int64_t>(in.size());
    const uint8_t* src = in.data();
    const bool intoZero = out && outIsZero;
    // Literals go sixteen bytes at a time while 16 input bytes are left after them and 15 output bytes
    // (the last piece reads and writes whole sixteen bytes).
    const int64_t wideIn = inSize - 17;
    const int64_t wideOut = capacity - 15;
    int64_t p = 0;
    int64_t o = 0;
    int64_t ones = 0;
    while (p < inSize) {
        const int64_t c = src[p];
        if (c < 128) {
            const int64_t len = c;
            if (len > capacity - o || len >= inSize - p) {
                return {len > capacity - o ? RleStatus::Overflow : RleStatus::Truncated, o, p, ones};
            }
            const uint8_t* lit = src + p + 1;
            if (intoZero && p + len <= wideIn && o + len <= wideOut) {
                ones += putShortLiteral(out + o, lit, std::min<int64_t>(len, 16));
                for (int64_t j = 16; j < len; j += 16) {
                    ones += putShortLiteral(out + o + j, lit + j, std::min<int64_t>(len - j, 16));
                }
            } else {
                for (int64_t k = 0; k < len; ++k) ones += kByteOnes[lit[k]];
                if (out) copySmall(out + o, lit, len);
            }
            if (out) markBytes(marks, outBase + o, outBase + o + len);
            o += len;
            p += 1 + len;
        } else {
            const int64_t len = c - 128;
            if (len > capacity - o || p + 1 >= inSize) {
                return {len > capacity - o ? RleStatus::Overflow : RleStatus::Truncated, o, p, ones};
            }
            const uint8_t b = src[p + 1];
            if (b != 0) {
                ones += len * kByteOnes[b];
                if (out) {
                    putRun(out + o, b, len);
                    markBytes(marks, outBase + o, outBase + o + len);
                }
            } else if (out && !outIsZero) {
                putRun(out + o, 0, len);
            }
            o += len;
            p += 2;
        }
    }
    return {RleStatus::Ok, o, p, ones};
}

namespace {

// The blocks' bitmap from the words' over word elements first .. last: a block is marked when one of its
// eight words is.
void markBlocksOfWords(const ArrayMarks& marks, int64_t first, int64_t last) {
    for (int64_t e = first; e <= last; ++e) {
        const uint64_t m = marks.words[e];
        if (m == 0) continue;
        // One bit per non-zero byte of m, gathered into the low byte.
        const uint64_t nonZero = ((((m & 0x7F7F7F7F7F7F7F7Fu) + 0x7F7F7F7F7F7F7F7Fu) | m) & 0x8080808080808080u) >> 7;
        marks.blocks[e >> 3] |= ((nonZero * 0x0102040810204080u) >> 56) << ((e & 7) * 8);
    }
}

}  // namespace

// The loop runs while every block must fit the input and the output (a block is at most 128 input bytes
// and 127 output bytes, and sixteen more are read and written), so it checks nothing; the rest goes
// through rleDecode, which does. Literals are written sixteen bytes at a time, masked to their length;
// their words are marked in a register for one element of the words' bitmap at a time, so that
// neighbouring literals do not wait on one another's stores. Zero runs are passed. The one bits are
// counted afterwards in the marked words, and the blocks marked from them.
VX_POPCOUNT_CLONES RleResult rleDecodeIntoZero(std::span<const uint8_t> in, uint8_t* out, int64_t capacity,
                                               const ArrayMarks& marks, int64_t outBase) {
    const uint8_t* src = in.data();
    const auto inSize = static_cast<int64_t>(in.size());
    int64_t p = 0;
    int64_t o = 0;
    int64_t ones = 0;
    if (marks.blocks && inSize >= 144 && capacity >= 143) {
        uint64_t* const wordBitmap = marks.words;
        const int64_t lastP = inSize - 144;
        const int64_t lastO = capacity - 143;
        int64_t element = (outBase >> 3) >> 6;
        uint64_t gathered = 0;
        while (p <= lastP && o <= lastO) {
            const int64_t c = src[p];
            if (c < 128) {
                const LiteralMask& mask = kLiteralMasks[size_t(std::min<int64_t>(c, 16))];
                const uint64_t low = load64(src + p + 1) & mask.low;
                const uint64_t high = load64(src + p + 9) & mask.high;
                std::memcpy(out + o, &low, 8);
                std::memcpy(out + o + 8, &high, 8);
                const int64_t firstWord = (outBase + o) >> 3;
                if (firstWord >> 6 != element) {
                    wordBitmap[element] |= gathered;
                    element = firstWord >> 6;
                    gathered = 0;
                }
                // Each half marks the one or two words it lies in when it is not zero.
                const uint64_t halfWords = 1 | uint64_t(((outBase + o) & 7) != 0) << 1;
                const uint64_t touched = (halfWords & (uint64_t(0) - uint64_t(low != 0))) |
                                         (halfWords << 1 & (uint64_t(0) - uint64_t(high != 0)));
                gathered |= touched << (firstWord & 63);
                if ((firstWord & 63) > 61) wordBitmap[element + 1] |= touched >> (64 - (firstWord & 63));
                if (c > 16) {
                    for (int64_t j = 16; j < c; j += 16) {
                        putShortLiteral(out + o + j, src + p + 1 + j, std::min<int64_t>(c - j, 16));
                    }
                    markBytes(marks, outBase + o + 16, outBase + o + c);
                }
                o += c;
                p += c + 1;
            } else {
                int64_t len = c - 128;
                const uint8_t b = src[p + 1];
                p += 2;
                if (b != 0) {
                    // A long run of one byte is stored as runs of 127: written as one.
                    while (p <= lastP && o + len <= lastO && src[p] >= 128 && src[p + 1] == b) {
                        len += src[p] - 128;
                        p += 2;
                    }
                    std::memset(out + o, b, size_t(len));
                    markBytes(marks, outBase + o, outBase + o + len);
                }
                o += len;
            }
        }
        wordBitmap[element] |= gathered;
        // Count and mark blocks over the words the loop wrote (the bytes around them are zero).
        const int64_t firstWord = outBase >> 3;
        const int64_t lastWord = (outBase + o + 15) >> 3;
        const uint8_t* array = out - outBase;
        for (int64_t e = firstWord >> 6; e <= lastWord >> 6; ++e) {
            uint64_t m = wordBitmap[e];
            if (e == firstWord >> 6) m &= ~uint64_t(0) << (firstWord & 63);
            if (e == lastWord >> 6 && (lastWord & 63) != 63) m &= (uint64_t(2) << (lastWord & 63)) - 1;
            for (; m != 0; m &= m - 1) ones += std::popcount(load64(array + (e * 64 + std::countr_zero(m)) * 8));
        }
        markBlocksOfWords(marks, firstWord >> 6, lastWord >> 6);
    }
    RleResult rest = rleDecode(in.subspan(size_t(p)), out + o, capacity - o, true, marks, outBase + o);
    rest.written += o;
    rest.inputAt += p;
    rest.ones += ones;
    return rest;
}

// Only the control bytes are read, and the step to the next one does not wait for a comparison the
// predictor gets right (runs and literals alternate in the stretches of a sparse set): the walk goes as
// fast as it can load one control byte after the other.
RleExtent rleMeasure(std::span<const uint8_t> in) {
    const uint8_t* src = in.data();
    const auto n = static_cast<int64_t>(in.size());
    int64_t p = 0;
    int64_t o = 0;
    while (p < n) {
        const int64_t c = src[p];
        if (c < 128) {
            o += c;
            p += c + 1;
        } else {
            o += c - 128;
            p += 2;
        }
    }
    return {p, o};
}

namespace {

QChar sixBitChar(unsigned group) { return QChar(group == 0 ? 96 : group + 32); }

}  // namespace

QString sixBitEncode(std::span<const uint8_t> bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size() / 3 * 4));
    for (size_t i = 0; i + 3 <= bytes.size(); i += 3) {
        const unsigned b0 = bytes[i], b1 = bytes[i + 1], b2 = bytes[i + 2];
        text += sixBitChar(b0 >> 2);
        text += sixBitChar(((b0 & 3) << 4) | (b1 >> 4));
        text += sixBitChar(((b1 & 15) << 2) | (b2 >> 6));
        text += sixBitChar(b2 & 63);
    }
    return text;
}

void sixBitDecode(const QString& text, uint8_t* out) {
    const qsizetype quads = text.size() / 4;
    for (qsizetype q = 0; q < quads; ++q) {
        unsigned g[4];
        for (int k = 0; k < 4; ++k) g[k] = (text.at(q * 4 + k).unicode() - 32u) & 63u;
        out[q * 3] = uint8_t((g[0] << 2) | (g[1] >> 4));
        out[q * 3 + 1] = uint8_t(((g[1] & 15) << 4) | (g[2] >> 2));
        out[q * 3 + 2] = uint8_t(((g[2] & 3) << 6) | g[3]);
    }
}

}  // namespace vxbits
