// Arbitrary bytes as stored bit-set forms: the readers must reject or accept them without reading or
// writing outside the buffer or the set, and whatever they accept must survive a compress round trip.
//
// Input: byte 0 picks the reader, bytes 1..2 the target set's Max, the rest is the stored form.
#include "engine/bits/vxBits.h"
#include "engine/bits/vxBitsCodec.h"
#include "engine/vxErrors.h"

#include <QString>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Stored forms may legitimately ask for a set of up to 2^31 bits; the fuzzer keeps its sets small and
// sends larger requests through the reader that must refuse them.
constexpr int64_t kLargestGrowth = 1 << 22;

void checkRoundTrip(TtaBits& b) {
    const int32_t count = b.Count();
    b.Recount();
    if (b.Count() != count) std::abort();
    std::vector<uint8_t> buffer(size_t(b.CompressBufferSize()));
    const int32_t length = b.CompressTo(buffer);
    if (length < 24 || length > b.CompressBufferSize()) std::abort();
    TtaBits back(b.Max());
    back.DecompressFrom(std::span<const uint8_t>(buffer.data(), size_t(length)));
    if (back.CompareBits(b) != 0 || back.Count() != b.Count()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int op = data[0] % 6;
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
                const QString text = QString::fromLatin1(reinterpret_cast<const char*>(form.data()), qsizetype(n));
                if (text.size() % 4 == 0 && text.size() >= 32) {
                    std::vector<uint8_t> peek(size_t(text.size() / 4 * 3));
                    vxbits::sixBitDecode(text, peek.data());
                    if (vxbits::readLE32(peek.data() + 16) > kLargestGrowth) return 0;
                }
                b.setAsString(text);
                if (b.AsString().size() % 4 != 0) std::abort();
                break;
            }
            case 5:
                b.ChangeTo(form);
                b.SetBit(0);
                b.SwitchBack();
                break;
        }
    } catch (const EVerlox&) {
        return 0;
    }
    checkRoundTrip(b);
    return 0;
}
