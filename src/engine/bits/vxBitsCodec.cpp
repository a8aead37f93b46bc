#include "engine/bits/vxBitsCodec.h"

#include <algorithm>
#include <bit>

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

// The encoder's states: take a fresh current byte, look at what follows it, or extend a run.
enum class Step { TakeCurrent, Look, Run };

class LimitedOut {
public:
    LimitedOut(uint8_t* out, int64_t limit) : m_out(out), m_limit(limit) {}
    bool put(uint8_t b) {
        if (m_pos >= m_limit) return false;
        m_out[m_pos++] = b;
        return true;
    }
    bool putBytes(const uint8_t* bytes, int64_t n) {
        if (n > m_limit - m_pos) return false;
        std::memcpy(m_out + m_pos, bytes, n);
        m_pos += n;
        return true;
    }
    int64_t pos() const { return m_pos; }
    uint8_t& at(int64_t i) { return m_out[i]; }

private:
    uint8_t* m_out;
    int64_t m_limit;
    int64_t m_pos = 0;
};

}  // namespace

int64_t rleEncode(const uint8_t* in, int64_t n, uint8_t* out, int64_t limit) {
    if (n < 2) return -1;
    LimitedOut o(out, limit);
    int64_t i = 0;
    uint8_t cur = 0;
    uint8_t next = 0;
    Step step = Step::TakeCurrent;
    for (;;) {
        switch (step) {
            case Step::TakeCurrent:
                cur = in[i++];
                step = Step::Look;
                break;
            case Step::Look: {
                if (i >= n) {
                    if (!o.put(1) || !o.put(cur)) return -1;
                    return o.pos();
                }
                next = in[i++];
                if (next == cur) {
                    step = Step::Run;
                    break;
                }
                // A literal block from the current byte: each byte not followed by an equal one joins it,
                // up to 127 bytes; the last byte of the input always joins it.
                const int64_t start = i - 2;
                int64_t len = 0;
                bool atEnd = false;
                while (len < 127) {
                    const int64_t j = start + len;
                    if (j + 1 >= n) {
                        ++len;
                        atEnd = true;
                        break;
                    }
                    if (in[j] == in[j + 1]) break;
                    ++len;
                }
                if (!o.put(uint8_t(len)) || !o.putBytes(in + start, len)) return -1;
                if (atEnd) return o.pos();
                const int64_t after = start + len;
                cur = in[after];
                if (len == 127) {
                    i = after + 1;
                    step = Step::Look;
                } else {
                    i = after + 2;  // the byte after it is equal: a run starts here
                    step = Step::Run;
                }
                break;
            }
            case Step::Run: {
                // cur and the byte after it are equal: a run of 2 so far, growing up to 127.
                const int64_t ctrl = o.pos();
                if (!o.put(130) || !o.put(cur)) return -1;
                for (;;) {
                    // Long runs of empty bytes are the common case in sparse sets: take as many equal
                    // bytes at once as the run can still hold.
                    const int64_t room = std::min<int64_t>(255 - o.at(ctrl), n - i);
                    int64_t same = 0;
                    const uint64_t pattern = uint64_t(cur) * 0x0101010101010101ull;
                    while (same + 8 <= room && load64(in + i + same) == pattern) same += 8;
                    while (same < room && in[i + same] == cur) ++same;
                    if (same > 0) {
                        i += same;
                        o.at(ctrl) = uint8_t(o.at(ctrl) + same);
                        if (o.at(ctrl) == 255) {
                            if (i >= n) return o.pos();
                            step = Step::TakeCurrent;
                            break;
                        }
                    }
                    if (i >= n) return o.pos();
                    next = in[i++];
                    if (next != cur) {
                        cur = next;
                        step = Step::Look;
                        break;
                    }
                    if (++o.at(ctrl) == 255) {
                        if (i >= n) return o.pos();
                        step = Step::TakeCurrent;
                        break;
                    }
                }
                break;
            }
        }
    }
}

RleResult rleDecode(std::span<const uint8_t> in, uint8_t* out, int64_t capacity, bool outIsZero) {
    const auto inSize = static_cast<int64_t>(in.size());
    int64_t p = 0;
    int64_t o = 0;
    while (p < inSize) {
        const uint8_t c = in[p];
        if (c < 128) {
            const int64_t len = c;
            if (len > capacity - o) return {RleStatus::Overflow, o, p};
            if (len > inSize - p - 1) return {RleStatus::Truncated, o, p};
            if (out && len > 0) std::memcpy(out + o, in.data() + p + 1, len);
            o += len;
            p += 1 + len;
        } else {
            const int64_t len = c - 128;
            if (len > capacity - o) return {RleStatus::Overflow, o, p};
            if (p + 1 >= inSize) return {RleStatus::Truncated, o, p};
            if (out && len > 0 && !(outIsZero && in[p + 1] == 0)) std::memset(out + o, in[p + 1], len);
            o += len;
            p += 2;
        }
    }
    return {RleStatus::Ok, o, p};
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
