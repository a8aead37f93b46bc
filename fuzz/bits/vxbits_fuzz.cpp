// Arbitrary bytes as stored bit-set forms: the readers must reject or accept them without reading or
// writing outside the buffer or the set, and whatever they accept must survive a compress round trip.
//
// Input: byte 0 picks the reader (or the encoder check), bytes 1..2 the target set's Max, the rest is
// the stored form.
#include "engine/bits/vxBits.h"
#include "engine/bits/vxBitsCodec.h"
#include "engine/bits/vxBitsReference.h"
#include "engine/vxErrors.h"

#include <QString>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Stored forms may legitimately ask for a set of up to 2^31 bits; the fuzzer keeps its sets small and
// sends larger requests through the reader that must refuse them.
constexpr int64_t kLargestGrowth = 1 << 22;

void checkRle(const uint8_t* in, int64_t n, int64_t limit) {
    std::vector<uint8_t> fast(size_t(limit) + 1, 0);
    std::vector<uint8_t> plain;
    const int64_t a = vxbits::rleEncode(in, n, fast.data(), limit);
    const int64_t b = vxbitsref::plainRleEncode(in, n, plain, limit);
    if (a != b) std::abort();
    if (a < 0) return;
    if (std::memcmp(fast.data(), plain.data(), size_t(a)) != 0) std::abort();
    std::vector<uint8_t> back(static_cast<size_t>(n));
    const auto r = vxbits::rleDecode(std::span<const uint8_t>(fast.data(), size_t(a)), back.data(), n);
    if (r.status != vxbits::RleStatus::Ok || r.written != n || std::memcmp(back.data(), in, size_t(n)) != 0) {
        std::abort();
    }
}

// The short cuts against the plain coder: the proof that no code fits, the encoder copying literals
// sixteen bytes at a time, the measure of a code by its control bytes, and the decoders writing only
// non-zero pieces into zeroed output (base gives the output's offset in its array).
void checkRleShortCuts(const uint8_t* in, int64_t n, int64_t limit, int64_t base) {
    std::vector<uint8_t> plain(size_t(limit) + 1, 0);
    const int64_t a = vxbits::rleEncode(in, n, plain.data(), limit);
    if (vxbits::rleCannotFit(in, n, limit) && a >= 0) std::abort();
    // With room after the limit, literals are copied sixteen bytes at a time: the same code.
    std::vector<uint8_t> fast(size_t(limit) + 64, 0);
    if (vxbits::rleEncode(in, n, fast.data(), limit, limit + 64) != a) std::abort();
    if (a >= 0 && std::memcmp(fast.data(), plain.data(), size_t(a)) != 0) std::abort();
    // Measured first and then written from the measure, as the compressed form's choice does: the same code.
    const vxbits::RleCoder coder(in, n);
    if (coder.length(limit) != a) std::abort();
    std::vector<uint8_t> measured(size_t(limit) + 1, 0);
    if (coder.encode(measured.data(), limit) != a) std::abort();
    if (a >= 0 && std::memcmp(measured.data(), plain.data(), size_t(a)) != 0) std::abort();

    // The input read as a code.
    const std::span<const uint8_t> code(in, size_t(n));
    const int64_t capacity = base * 64;
    std::vector<uint8_t> expected(size_t(capacity) + 1, 0);
    const auto r = vxbits::rleDecode(code, expected.data(), capacity);
    // The one-pass decoder into zeroed output at an offset into its array finds the same, writes the
    // same and marks every word and block it writes a one bit to.
    {
        const int64_t offset = base % 64;
        std::vector<uint8_t> array(size_t(offset + capacity + 64), 0);
        std::vector<uint64_t> blocks(size_t((offset + capacity) / 4096 + 1), 0);
        std::vector<uint64_t> words(size_t((offset + capacity) / 512 + 1), 0);
        const auto q = vxbits::rleDecodeIntoZero(code, array.data() + offset, capacity, {blocks.data(), words.data()},
                                                 offset);
        if (q.status != r.status || q.written != r.written || q.inputAt != r.inputAt) std::abort();
        if (q.status == vxbits::RleStatus::Ok) {
            if (q.ones != r.ones) std::abort();
            if (std::memcmp(array.data() + offset, expected.data(), size_t(r.written)) != 0) std::abort();
            for (size_t j = 0; j < array.size(); ++j) {
                if (array[j] == 0) continue;
                if (j < size_t(offset) || j >= size_t(offset + r.written)) std::abort();
                if (!(blocks[j / 4096] >> (j / 64 % 64) & 1) || !(words[j / 512] >> (j / 8 % 64) & 1)) std::abort();
            }
        }
    }
    // The measure of the control bytes accepts exactly what the checking decoder accepts.
    const vxbits::RleExtent extent = vxbits::rleMeasure(code);
    const bool measuredGood = extent.end == n && extent.written == capacity;
    if (measuredGood != (r.status == vxbits::RleStatus::Ok && r.written == capacity)) std::abort();
    if (!measuredGood) return;
    std::vector<uint8_t> got(size_t(capacity) + 1, 0);
    std::vector<uint64_t> written(size_t(capacity / 4096 + 1), 0);
    std::vector<uint64_t> words(size_t(capacity / 512 + 1), 0);
    if (vxbits::rleDecode(code, got.data(), capacity, true, {written.data(), words.data()}, 0).ones != r.ones) {
        std::abort();
    }
    if (got != expected) std::abort();
    for (int64_t j = 0; j < capacity; ++j) {
        if (got[size_t(j)] != 0 && !(written[size_t(j / 4096)] >> (j / 64 % 64) & 1)) std::abort();
        if (got[size_t(j)] != 0 && !(words[size_t(j / 512)] >> (j / 8 % 64) & 1)) std::abort();
    }
}

// The fast writer against the plain one, before anything recounts: spare bits above Max must stay out of
// the form and in the set.
void checkAgainstReference(TtaBits& b) {
    const std::vector<uint8_t> before(b.Bits(), b.Bits() + b.BlockSize());
    const int32_t count = b.Count();
    std::vector<uint8_t> buffer(size_t(b.CompressBufferSize()));
    const int32_t length = b.CompressTo(buffer);
    const std::vector<uint8_t> reference = vxbitsref::referenceForm(b);
    if (int64_t(reference.size()) != length) std::abort();
    if (!std::equal(reference.begin() + 4, reference.end(), buffer.begin() + 4)) std::abort();
    if (b.Count() != count || !std::equal(before.begin(), before.end(), b.Bits())) std::abort();
}

// The searches, which follow the summaries and where the last walk stopped, against a look at every bit.
void checkSearches(const TtaBits& b) {
    int32_t n = b.FirstSet();
    for (int32_t k = 0; k <= b.Max(); ++k) {
        if (!b.BitIsSet(k)) continue;
        if (n != k) std::abort();
        n = b.NextSet(n);
    }
    if (n != -1) std::abort();
    n = b.LastSet();
    for (int32_t k = b.Max(); k >= 0; --k) {
        if (!b.BitIsSet(k)) continue;
        if (n != k) std::abort();
        n = b.PrevSet(n);
    }
    if (n != -1) std::abort();
}

void checkRoundTrip(TtaBits& b) {
    checkAgainstReference(b);
    const int32_t count = b.Count();
    b.Recount();
    if (b.Count() != count) std::abort();
    std::vector<uint8_t> buffer(size_t(b.CompressBufferSize()));
    const int32_t length = b.CompressTo(buffer);
    if (length < 24 || length > b.CompressBufferSize()) std::abort();
    TtaBits back(b.Max());
    back.DecompressFrom(std::span<const uint8_t>(buffer.data(), size_t(length)));
    if (back.CompareBits(b) != 0 || back.Count() != b.Count()) std::abort();
    checkSearches(b);
    checkSearches(back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int op = data[0] % 8;
    const int32_t max = int32_t(data[1] | data[2] << 8);
    // An exact-size heap copy, so that any read past the stored form is caught.
    const size_t n = size - 3;
    std::unique_ptr<uint8_t[]> stored(new uint8_t[n ? n : 1]);
    if (n) std::memcpy(stored.get(), data + 3, n);
    std::span<uint8_t> form(stored.get(), n);

    TtaBits b(max);
    b.SetBit(max);
    try {
        switch (op) {
            case 0:
                b.DecompressFrom(form);
                break;
            case 1:
                if (n >= 24 && vxbits::readLE32(form.data() + 16) > kLargestGrowth) {
                    b.DecompressFrom(form);
                } else {
                    b.DecompressFromEx(form);
                }
                break;
            case 2:
                b.CopyFrom(form);
                break;
            case 3:
                b.ResizeFrom(form);
                break;
            case 4: {
                const QString text =
                    QString::fromLatin1(reinterpret_cast<const char*>(form.data()), qsizetype(n));
                if (text.size() % 4 == 0 && text.size() >= 32) {
                    std::vector<uint8_t> peek(size_t(text.size() / 4 * 3));
                    vxbits::sixBitDecode(text, peek.data());
                    if (vxbits::readLE32(peek.data() + 16) > kLargestGrowth) return 0;
                }
                b.setAsString(text);
                if (b.AsString().size() % 4 != 0) std::abort();
                break;
            }
            case 6:
                // Skewed towards repeated bytes, so that long runs and the run limit come up.
                checkRle(form.data(), int64_t(n), data[1] & 1 ? int64_t(n) : int64_t(n) * 2 + 4);
                checkRleShortCuts(form.data(), int64_t(n), data[1] & 1 ? int64_t(n) : int64_t(n) / 2 + 1,
                                  data[2] % 128);
                return 0;
            case 5:
                b.ChangeTo(form);
                b.SetBit(0);
                b.SwitchBack();
                break;
            case 7:
                // Any array, then a smaller Max in the same last byte: its spare bits stay set.
                b.ResizeFrom(form);
                b.ControlRange(b.Max() & ~7, b.Max(), true);
                b.SetMax(std::max(0, b.Max() - (data[1] >> 5)));
                // Count still holds the spare bits here, as SetMax leaves it; the form must not.
                checkAgainstReference(b);
                b.Recount();
                break;
        }
    } catch (const EVerlox&) {
        return 0;
    }
    checkRoundTrip(b);
    return 0;
}
