#include "engine/bits/vxBitsCodec.h"

#include <algorithm>
#include <array>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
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

VX_POPCOUNT_CLONES int64_t countAndMarkBlocks(const uint8_t* bytes, int64_t blocks, uint64_t* summary) {
    int64_t total = 0;
    for (int64_t word = 0; word * 64 < blocks; ++word) {
        uint64_t marks = 0;
        for (int64_t b = word * 64; b < std::min<int64_t>(blocks, word * 64 + 64); ++b) {
            const uint8_t* p = bytes + b * 64;
            int64_t inBlock = 0;
            for (int k = 0; k < 64; k += 8) inBlock += std::popcount(load64(p + k));
            if (inBlock != 0) marks |= uint64_t(1) << (b & 63);
            total += inBlock;
        }
        summary[word] = marks;
    }
    return total;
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

// The first j in from .. end - 1 with in[j] == in[j + 1], or end; end < n.
int64_t firstEqualPair(const uint8_t* in, int64_t from, int64_t end) {
    int64_t j = from;
#if defined(__SSE2__)
    for (; j + 16 <= end; j += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j + 1));
        const auto equal = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
        if (equal != 0) return j + std::countr_zero(equal);
    }
#endif
    for (; j < end; ++j) {
        if (in[j] == in[j + 1]) return j;
    }
    return end;
}

// The first j in from .. n - 1 with in[j] != c, or n.
int64_t runEnd(const uint8_t* in, int64_t n, int64_t from, uint8_t c) {
    int64_t j = from;
#if defined(__SSE2__)
    const __m128i pattern = _mm_set1_epi8(static_cast<char>(c));
    // Long runs (the empty stretches of sparse sets) are passed 64 bytes at a time.
    auto same16 = [&](int64_t at) {
        return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at)), pattern);
    };
    for (; j + 64 <= n; j += 64) {
        const __m128i all = _mm_and_si128(_mm_and_si128(same16(j), same16(j + 16)),
                                          _mm_and_si128(same16(j + 32), same16(j + 48)));
        if (_mm_movemask_epi8(all) != 0xFFFF) break;
    }
    for (; j + 16 <= n; j += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j));
        const auto same = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(a, pattern)));
        if (same != 0xFFFFu) return j + std::countr_zero(~same);
    }
#endif
    for (; j < n; ++j) {
        if (in[j] != c) return j;
    }
    return n;
}

}  // namespace

// Block by block: a block starts where the previous one ended. Two equal bytes there start a run of up to
// 127; otherwise a literal block takes every byte not followed by an equal one, up to 127 bytes, and
// always the input's last byte. A long run is measured once and written as full runs of 127 and a rest;
// a rest of one byte starts the next block.
int64_t rleEncode(const uint8_t* in, int64_t n, uint8_t* out, int64_t limit) {
    if (n < 2) return -1;
    int64_t i = 0;
    int64_t o = 0;
    while (i < n) {
        if (i + 1 < n && in[i] == in[i + 1]) {
            const uint8_t c = in[i];
            const int64_t end = runEnd(in, n, i + 2, c);
            while (end - i >= 2) {
                const int64_t len = std::min<int64_t>(127, end - i);
                if (o + 2 > limit) return -1;
                out[o++] = uint8_t(128 + len);
                out[o++] = c;
                i += len;
            }
            continue;
        }
        const int64_t stop = std::min(i + 127, n - 1);
        const int64_t pair = firstEqualPair(in, i, stop);
        int64_t len = pair - i;
        if (pair == stop && stop == n - 1 && n - 1 < i + 127) len = n - i;  // the last byte joins
        if (o + 1 + len > limit) return -1;
        out[o++] = uint8_t(len);
        copySmall(out + o, in + i, len);
        o += len;
        i += len;
    }
    return o;
}

namespace {

constexpr auto kByteOnes = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) t[b] = uint8_t(std::popcount(b));
    return t;
}();

void markBlocks(uint64_t* marks, int64_t from, int64_t to) {
    for (int64_t block = from >> 6; block <= (to - 1) >> 6; ++block) {
        marks[block >> 6] |= uint64_t(1) << (block & 63);
    }
}

}  // namespace

RleResult rleDecode(std::span<const uint8_t> in, uint8_t* out, int64_t capacity, bool outIsZero,
                    uint64_t* marks, int64_t outBase) {
    const auto inSize = static_cast<int64_t>(in.size());
    const uint8_t* src = in.data();
    int64_t p = 0;
    int64_t o = 0;
    int64_t ones = 0;
    while (p < inSize) {
        const uint8_t c = src[p];
        if (c < 128) {
            const int64_t len = c;
            if (len > capacity - o) return {RleStatus::Overflow, o, p, ones};
            if (len > inSize - p - 1) return {RleStatus::Truncated, o, p, ones};
            const uint8_t* lit = src + p + 1;
            for (int64_t k = 0; k < len; ++k) ones += kByteOnes[lit[k]];
            if (out && len > 0) {
                copySmall(out + o, lit, len);
                if (marks) markBlocks(marks, outBase + o, outBase + o + len);
            }
            o += len;
            p += 1 + len;
        } else {
            const int64_t len = c - 128;
            if (len > capacity - o) return {RleStatus::Overflow, o, p, ones};
            if (p + 1 >= inSize) return {RleStatus::Truncated, o, p, ones};
            const uint8_t b = src[p + 1];
            ones += len * kByteOnes[b];
            if (out && len > 0 && !(outIsZero && b == 0)) {
                std::memset(out + o, b, size_t(len));
                if (marks && b != 0) markBlocks(marks, outBase + o, outBase + o + len);
            }
            o += len;
            p += 2;
        }
    }
    return {RleStatus::Ok, o, p, ones};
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
