// A plain writer of the compressed form, kept as simple as the format's description: members listed one by
// one, every method's payload built whole, the run-length code written a byte at a time. The fast writer in
// engine/bits must give the same bytes for every set; the property test and the fuzzer hold it to that.
#pragma once

#include "engine/bits/vxBits.h"
#include "engine/bits/vxBitsCodec.h"

#include <cstdint>
#include <vector>

namespace vxbitsref {

// The run-length code of in[0..n), at most limit bytes; -1 when n < 2 or the code would pass the limit.
inline int64_t plainRleEncode(const uint8_t* in, int64_t n, std::vector<uint8_t>& out, int64_t limit) {
    // Code grammar: a control byte of 1 to 127 precedes that many literal bytes, and 130 to 255
    // means the next byte repeated control minus 128 times. For 5 5 5 9 the result is 131 5 1 9.
    // The limit and the result count all of out, so out must come in empty; after -1 it holds a
    // partial code.
    if (n < 2) return -1;
    int64_t i = 0;
    auto put = [&](uint8_t b) {
        out.push_back(b);
        return int64_t(out.size()) <= limit;
    };
    uint8_t cur = in[i++];
    for (;;) {
        // Here cur has been read but not written, so when the input ends it still goes out, as a
        // literal of one.
        if (i >= n) return put(1) && put(cur) ? int64_t(out.size()) : -1;
        uint8_t next = in[i++];
        if (next != cur) {
            const size_t ctrl = out.size();
            if (!put(0)) return -1;
            bool run = false;
            for (;;) {
                ++out[ctrl];
                if (!put(cur)) return -1;
                cur = next;
                // A full literal ends with cur still pending, so the outer loop starts afresh from
                // it.
                if (out[ctrl] == 127) break;
                if (i >= n) {
                    ++out[ctrl];
                    return put(cur) ? int64_t(out.size()) : -1;
                }
                next = in[i++];
                if (next == cur) {
                    run = true;
                    break;
                }
            }
            if (!run) continue;
        }
        // Two equal bytes are already read, hence 130, which is 128 plus 2.
        const size_t ctrl = out.size();
        if (!put(130) || !put(cur)) return -1;
        bool fresh = false;
        for (;;) {
            if (i >= n) return int64_t(out.size());
            next = in[i++];
            if (next != cur) {
                cur = next;
                break;
            }
            if (++out[ctrl] == 255) {
                if (i >= n) return int64_t(out.size());
                fresh = true;
                break;
            }
        }
        // After a full run of 127 nothing is pending, so the next byte must be fetched before the
        // loop goes on.
        if (fresh) cur = in[i++];
    }
}

// The compressed form of bits 0..Max of b, bytes 0..3 zero, exactly as long as its length field says.
inline std::vector<uint8_t> referenceForm(const TtaBits& b) {
    const int64_t max = b.Max();
    const int64_t blockSize = b.BlockSize();
    std::vector<uint8_t> bytes(b.Bits(), b.Bits() + blockSize);
    // Spare bits above Max must not become members. With Max 9 the mask is 3, which keeps bits 8
    // and 9 of the last byte.
    if (max % 8 != 7) bytes.back() &= uint8_t((1u << (max % 8 + 1)) - 1);
    std::vector<int64_t> members;
    for (int64_t i = 0; i < blockSize; ++i) {
        for (int k = 0; k < 8 && bytes[size_t(i)] != 0; ++k) {
            if (bytes[size_t(i)] >> k & 1) members.push_back(i * 8 + k);
        }
    }
    const auto count = int64_t(members.size());
    const int64_t first = count > 0 ? members.front() : 0;
    const int64_t last = count > 1 ? members.back() : first;
    const int64_t span = last / 8 - first / 8 + 1;

    auto le32 = [](std::vector<uint8_t>& to, int64_t v) {
        uint8_t p[4];
        vxbits::writeLE32(p, int32_t(v));
        to.insert(to.end(), p, p + 4);
    };
    auto copyBytes = [&] {
        return std::vector<uint8_t>(bytes.begin() + first / 8, bytes.begin() + first / 8 + span);
    };
    auto gaps = [&](std::vector<uint8_t>& to) {
        // The first member is in the header, so count - 1 distances suffice, low byte first: 10
        // then 300 gives 290, stored as 34 1. A false result may leave some distances in the
        // target, so callers pass a fresh vector.
        for (int64_t k = 1; k < count; ++k) {
            const int64_t d = members[size_t(k)] - members[size_t(k - 1)];
            if (d > 65535) return false;
            to.push_back(uint8_t(d));
            to.push_back(uint8_t(d >> 8));
        }
        return true;
    };

    int32_t method = cmNone;
    std::vector<uint8_t> payload;
    auto indexWriter = [&] {
        std::vector<uint8_t> g;
        // Even when indexes were chosen, gaps are taken if they fit 16 bits and the array is large
        // enough. Otherwise only the inner members are listed, since the header holds the first
        // and last.
        if (blockSize > 6 * (count - 1) && gaps(g)) {
            method = cmInc;
            payload = g;
            return;
        }
        method = cmSet;
        payload.clear();
        for (int64_t k = 1; k + 1 < count; ++k) le32(payload, members[size_t(k)]);
    };
    auto gapWriter = [&] {
        std::vector<uint8_t> g;
        // The span test below lets one gap of 65536 through: members 0, 1, 2 and 65538 give 65538
        // - 4 = 65534, which passes, yet the last gap does not fit. The index form then takes
        // over.
        if (gaps(g)) {
            method = cmInc;
            payload = g;
        } else {
            indexWriter();
        }
    };

    // Up to two members need no payload, as first and last say it all. A third costs 4 bytes as an
    // index, so up to 3 occupied bytes are copied instead.
    if (count == 3) {
        if (span < 4) {
            method = cmCopy;
            payload = copyBytes();
        } else {
            le32(payload, members[1]);
        }
    } else if (count >= 4) {
        const int64_t gapLength = 24 + 2 * (count - 1);
        const int64_t indexLength = 24 + 4 * (count - 2);
        bool gapConsidered = false;
        bool indexConsidered = false;
        // The plain copy is the length to beat, and each comparison is strict, so a tie keeps the
        // copy.
        int64_t length = 24 + span;
        method = cmCopy;
        if (count <= 256) {
            if (last - first - count < 65535) {
                if (gapLength <= blockSize + 12) {
                    gapConsidered = true;
                    if (gapLength < length) {
                        method = cmInc;
                        length = gapLength;
                    }
                }
            } else {
                indexConsidered = true;
                if (indexLength < length) {
                    method = cmSet;
                    length = indexLength;
                }
            }
        }
        // A run covers at most 127 bytes, 1016 bits, in 2 bytes, hence 508. Stray members, or
        // stray holes in a nearly full set, add a byte each. In between nothing is added: 400
        // members over 100 bytes estimate to about 25 against 124, and the real encoding below
        // decides.
        int64_t estimate = 24 + (last - first) / 508;
        if (count < span) {
            estimate += count;
        } else if (count > 7 * span) {
            estimate += 8 * span - count;
        }
        if (estimate < length) method = cmRLE;

        if (method == cmCopy) {
            payload = copyBytes();
        } else if (method == cmInc) {
            gapWriter();
        } else if (method == cmSet) {
            indexWriter();
        } else {
            const std::vector<uint8_t> plain = copyBytes();
            std::vector<uint8_t> rle;
            if (plainRleEncode(plain.data(), span, rle, span) < 0) {
                method = cmCopy;
                payload = plain;
            } else {
                payload = rle;
            }
            const int64_t h = 24 + int64_t(payload.size());
            std::vector<uint8_t> g;
            if (gapConsidered && h > gapLength) {
                gapWriter();
            } else if (indexConsidered && h > indexLength) {
                // With gaps already weighed, h is at most gapLength here and this test fails, so
                // it can only bring in gaps for sets where they were not considered above.
                indexWriter();
            } else if (count < 256 && 2 * (count - 1) < h - 24 && h + 2 * (count - 1) < blockSize + 24 &&
                       gaps(g)) {
                method = cmInc;
                payload = g;
            }
        }
    }

    // Six 4-byte fields make the 24 header bytes: zero, negated count, total length, first, last
    // and method, so the length sits at offset 8 and the method at 20.
    std::vector<uint8_t> form(4, 0);
    le32(form, -count);
    le32(form, 24 + int64_t(payload.size()));
    le32(form, first);
    le32(form, last);
    le32(form, method);
    form.insert(form.end(), payload.begin(), payload.end());
    return form;
}

}  // namespace vxbitsref
