// The compressed bit-set form written the plainest way, as a yardstick for the run-length shapes: a byte
// array with a kept count, searches that skip empty bytes and test bits one by one, the choice of method
// by the format's estimates, and the run-length encoder and decoder as byte loops that follow the
// format's steps literally. No summaries, no wide loads, no checks of stored forms beyond the decoder's
// own capacity and input tests. The benchmark holds TtaBits to the very bytes this writes.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace plainbits {

inline void put32(uint8_t* p, int64_t v) {
    const auto u = uint32_t(int32_t(v));
    p[0] = uint8_t(u);
    p[1] = uint8_t(u >> 8);
    p[2] = uint8_t(u >> 16);
    p[3] = uint8_t(u >> 24);
}

inline int32_t get32(const uint8_t* p) {
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

inline void put16(uint8_t* p, int64_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Run-length encodes in[0 .. L) into out; -1 when L < 2 or the output would pass limit.
inline int64_t rleEncode(const uint8_t* in, int64_t L, uint8_t* out, int64_t limit) {
    if (L < 2) return -1;
    int64_t i = 0;
    int64_t o = 0;
    uint8_t cur = 0;
    uint8_t next = 0;
    int64_t ctrl = 0;
step1:
    cur = in[i++];
step2:
    if (i >= L) {
        if (o + 2 > limit) return -1;
        out[o++] = 1;
        out[o++] = cur;
        return o;
    }
    next = in[i++];
    if (next == cur) goto step5;
    if (o + 1 > limit) return -1;
    ctrl = o;
    out[o++] = 0;
    for (;;) {
        ++out[ctrl];
        if (o + 1 > limit) return -1;
        out[o++] = cur;
        cur = next;
        if (out[ctrl] == 127) goto step2;
        if (i >= L) {
            ++out[ctrl];
            if (o + 1 > limit) return -1;
            out[o++] = cur;
            return o;
        }
        next = in[i++];
        if (next == cur) goto step5;
    }
step5:
    if (o + 2 > limit) return -1;
    ctrl = o;
    out[o++] = 130;
    out[o++] = cur;
    for (;;) {
        if (i >= L) return o;
        next = in[i++];
        if (next != cur) {
            cur = next;
            goto step2;
        }
        if (++out[ctrl] == 255) {
            if (i < L) goto step1;
            return o;
        }
    }
}

// Decodes in[0 .. n) into out of capacity bytes; false when a block passes the capacity or the input.
inline bool rleDecode(const uint8_t* in, int64_t n, uint8_t* out, int64_t capacity) {
    int64_t p = 0;
    int64_t o = 0;
    while (p < n) {
        const uint8_t c = in[p++];
        if (c < 128) {
            if (c > capacity - o || c > n - p) return false;
            for (int k = 0; k < c; ++k) out[o++] = in[p++];
        } else {
            const int len = c - 128;
            if (len > capacity - o || p >= n) return false;
            const uint8_t b = in[p++];
            for (int k = 0; k < len; ++k) out[o++] = b;
        }
    }
    return true;
}

// A bit set as the container keeps it: the array and a count kept by the single-bit operations.
struct Bits {
    int64_t max = 0;
    int64_t count = 0;
    std::vector<uint8_t> bytes;

    Bits(int64_t m, const uint8_t* array) : max(m), bytes(array, array + (m + 8) / 8) {
        for (int64_t n = 0; n <= max; ++n) count += bitIsSet(n);
    }
    int64_t blockSize() const { return int64_t(bytes.size()); }
    bool bitIsSet(int64_t n) const { return bytes[size_t(n >> 3)] >> (n & 7) & 1; }
    // The first set bit from n on, or -1: empty bytes skipped whole, the others bit by bit.
    int64_t nextFrom(int64_t n) const {
        while (n <= max) {
            if ((n & 7) == 0 && bytes[size_t(n >> 3)] == 0) {
                n += 8;
                continue;
            }
            if (bitIsSet(n)) return n;
            ++n;
        }
        return -1;
    }
    int64_t lastSet() const {
        int64_t n = max;
        while (n >= 0) {
            if ((n & 7) == 7 && bytes[size_t(n >> 3)] == 0) {
                n -= 8;
                continue;
            }
            if (bitIsSet(n)) return n;
            --n;
        }
        return -1;
    }
};

// Writes the compressed form of b to out (which holds blockSize + 24 bytes and room for a list of 256
// members after it) and returns its length.
inline int64_t compressTo(const Bits& b, uint8_t* out) {
    const int64_t count = b.count;
    const int64_t first = count > 0 ? b.nextFrom(0) : 0;
    int64_t last = first;
    int64_t method = 1;
    int64_t length = 24;
    put32(out + 4, -count);
    put32(out + 20, 1);
    put32(out + 12, first);
    if (count >= 2) last = b.lastSet();
    const int64_t span = last / 8 - first / 8 + 1;
    const int64_t copyBufferSize = b.blockSize() + 12;
    const int64_t compressBufferSize = b.blockSize() + 24;
    const uint8_t* spanBytes = b.bytes.data() + first / 8;

    auto copyWriter = [&] {
        std::memcpy(out + 24, spanBytes, size_t(span));
        method = 4;
        length = 24 + span;
    };
    // The gaps from the first bit to each next one through the last, at at; false on a gap above 65535.
    auto gaps = [&](uint8_t* at) {
        int64_t prev = first;
        int64_t n = first;
        for (int64_t k = 0; k < count - 1; ++k) {
            n = b.nextFrom(n + 1);
            if (n - prev > 65535) return false;
            put16(at + 2 * k, n - prev);
            prev = n;
        }
        return true;
    };
    auto indexWriter = [&] {
        int64_t n = first;
        for (int64_t k = 0; k < count - 1; ++k) {
            n = b.nextFrom(n + 1);
            put32(out + 24 + 4 * k, n);
        }
        if (b.blockSize() > 6 * (count - 1)) {
            uint8_t* after = out + 24 + 4 * (count - 1);
            if (gaps(after)) {
                std::memmove(out + 24, after, size_t(2 * (count - 1)));
                method = 3;
                length = 24 + 2 * (count - 1);
                return;
            }
        }
        method = 2;
        length = 24 + 4 * (count - 2);
    };
    auto gapWriterIntoPayload = [&] {
        if (gaps(out + 24)) {
            method = 3;
            length = 24 + 2 * (count - 1);
        } else {
            indexWriter();
        }
    };

    if (count == 3) {
        if (span < 4) {
            copyWriter();
        } else {
            put32(out + 24, b.nextFrom(first + 1));
            length = 28;
        }
    } else if (count >= 4) {
        method = 4;
        length = 24 + span;
        bool gapConsidered = false;
        bool indexConsidered = false;
        const int64_t gapLength = 24 + 2 * (count - 1);
        const int64_t indexLength = 24 + 4 * (count - 2);
        if (count <= 256) {
            if (last - first - count < 65535) {
                if (gapLength <= copyBufferSize) {
                    gapConsidered = true;
                    if (gapLength < length) {
                        method = 3;
                        length = gapLength;
                    }
                }
            } else {
                indexConsidered = true;
                if (indexLength < length) {
                    method = 2;
                    length = indexLength;
                }
            }
        }
        int64_t estimate = 24 + (last - first) / 508;
        if (count < span) {
            estimate += count;
        } else if (count > 7 * span) {
            estimate += 8 * span - count;
        }
        if (estimate < length) {
            method = 5;
            length = estimate;
        }
        if (method == 4) {
            copyWriter();
        } else if (method == 3) {
            gapWriterIntoPayload();
        } else if (method == 2) {
            indexWriter();
        } else {
            const int64_t encoded = rleEncode(spanBytes, span, out + 24, span);
            if (encoded < 0) {
                copyWriter();
            } else {
                method = 5;
                length = 24 + encoded;
            }
            const int64_t h = length;
            if (gapConsidered && h > gapLength) {
                gapWriterIntoPayload();
            } else if (indexConsidered && h > indexLength) {
                indexWriter();
            } else if (count < 256 && 2 * (count - 1) < h - 24 && h + 2 * (count - 1) < compressBufferSize) {
                if (gaps(out + h) && 24 + 2 * (count - 1) < h) {
                    std::memmove(out + 24, out + h, size_t(2 * (count - 1)));
                    method = 3;
                    length = 24 + 2 * (count - 1);
                }
            }
        }
    }
    put32(out + 16, last);
    put32(out + 20, method);
    put32(out + 8, length);
    return length;
}

// Reads a compressed form into b (whose Max covers its last bit); false on a run-length code that does
// not fit. The count is taken as stored.
inline bool decompressFrom(Bits& b, const uint8_t* in) {
    const int64_t length = get32(in + 8);
    const int64_t first = get32(in + 12);
    const int64_t last = get32(in + 16);
    const int64_t method = get32(in + 20);
    b.count = -int64_t(get32(in + 4));
    if (method == 4 || method == 5) {
        const int64_t from = first / 8;
        const int64_t span = last / 8 - from + 1;
        for (int64_t k = 0; k < from; ++k) b.bytes[size_t(k)] = 0;
        for (int64_t k = from + span; k < b.blockSize(); ++k) b.bytes[size_t(k)] = 0;
        if (method == 4) {
            std::memcpy(b.bytes.data() + from, in + 24, size_t(span));
            return true;
        }
        return rleDecode(in + 24, length - 24, b.bytes.data() + from, b.blockSize() - from);
    }
    // The list methods: bit by bit, as the container's single-bit operations do.
    for (auto& byte : b.bytes) byte = 0;
    const int64_t count = b.count;
    auto set = [&](int64_t n) { b.bytes[size_t(n >> 3)] |= uint8_t(1u << (n & 7)); };
    if (count >= 1) set(first);
    if (count >= 2) set(last);
    if (count >= 3) {
        if (method == 1) {
            set(get32(in + 24));
        } else if (method == 2) {
            for (int64_t k = 24; k + 4 <= length; k += 4) set(get32(in + k));
        } else if (method == 3) {
            int64_t n = first;
            for (int64_t k = 24; k + 2 <= length; k += 2) {
                n += uint16_t(in[k] | in[k + 1] << 8);
                set(n);
            }
        }
    }
    return true;
}

}  // namespace plainbits
