// The compressed bit set: the compressed form byte by byte, untrusted stored forms, the copy form and
// working in place, joining and cutting, ranges, lists and the text form.
#include "engine/bits/vxBits.h"

#include "engine/bits/vxBitsCodec.h"
#include "engine/bits/vxBitsReference.h"
#include "engine/bits/vxStConst.h"
#include "engine/vxErrors.h"
#include "support/CSLog.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <climits>
#include <initializer_list>
#include <memory>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Walks upward with FirstSet and NextSet, both of which answer a negative number when no member is
// left. The result is therefore what the set's own searches see. membersBitByBit below tests the
// bits one at a time and is the independent view to compare it with.
std::vector<int32_t> setBits(const TStBits& b) {
    std::vector<int32_t> out;
    for (int32_t n = b.FirstSet(); n >= 0; n = b.NextSet(n)) out.push_back(n);
    return out;
}

void fill(TtaBits& b, std::initializer_list<int32_t> bits) {
    for (int32_t n : bits) b.SetBit(n);
}

// Reads a header field at a byte offset. The field offsets used below are 4 for the count, 8 for
// the length, 12 for the first bit, 16 for the last bit and 20 for the method.
int32_t le32(const Bytes& b, size_t at) { return vxbits::readLE32(b.data() + at); }

// Gives CompressTo the full size it asks for, filled with 0xAB so that bytes it leaves alone can
// be recognised, then cuts the buffer to the returned length. Without the cut, comparing two forms
// would also compare whatever lies behind them. The EXPECT lines hold for every form made in these
// tests: the length stays within CompressBufferSize and equals the length stored in the header.
Bytes compress(TtaBits& b) {
    Bytes buffer(size_t(b.CompressBufferSize()), 0xAB);
    const int32_t length = b.CompressTo(buffer);
    EXPECT_LE(length, b.CompressBufferSize());
    EXPECT_EQ(length, le32(buffer, 8));
    buffer.resize(size_t(length));
    return buffer;
}

// A compressed form from its fields; payload words are 32-bit unless the method is 3 (16-bit gaps) or
// raw bytes are given.
Bytes form(int32_t count, int32_t first, int32_t last, int32_t method, const Bytes& payload = {},
           int32_t length = -1) {
    // Builds a 24-byte header followed by the payload, with bytes 0..3 left zero. Nothing is
    // checked, so a test can put together a form that contradicts itself.
    Bytes b(24 + payload.size(), 0);
    // The count is stored negated, which marks a compressed form: 4 becomes -4. Negating in 64
    // bits avoids signed overflow for INT_MIN, whose negation 2147483648 does not fit 32 bits and
    // converts back to INT_MIN. A negative argument such as -3 stores a positive count.
    vxbits::writeLE32(b.data() + 4, static_cast<int32_t>(-int64_t(count)));
    // A negative length means the true size, 24 plus the payload. A given one is stored as it is,
    // so the header may claim 28 bytes in a buffer of 24.
    vxbits::writeLE32(b.data() + 8, length >= 0 ? length : int32_t(24 + payload.size()));
    vxbits::writeLE32(b.data() + 12, first);
    vxbits::writeLE32(b.data() + 16, last);
    vxbits::writeLE32(b.data() + 20, method);
    for (size_t k = 0; k < payload.size(); ++k) b[24 + k] = payload[k];
    return b;
}

Bytes words32(std::initializer_list<int32_t> values) {
    Bytes b;
    for (int32_t v : values) {
        uint8_t w[4];
        vxbits::writeLE32(w, v);
        b.insert(b.end(), w, w + 4);
    }
    return b;
}

// Writes the low byte first whatever the host's byte order, so 1000 becomes 0xE8, 0x03.
Bytes words16(std::initializer_list<uint16_t> values) {
    Bytes b;
    for (uint16_t v : values) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    }
    return b;
}

template <class F>
int engineErrorOf(F&& f) {
    // Returns the code of an EVerlox thrown by f, or -1 when f ends normally, so a missing error
    // shows up as a mismatch with the expected code. An exception of an unrelated type passes
    // through and fails the test by itself.
    try {
        f();
    } catch (const EVerlox& e) {
        return e.ErrorCode();
    }
    return -1;
}

}  // namespace

TEST(TtaBitsCompress, FormsAreByteExact) {
    // The expected run-length payload of 1000 bytes of 0xFF. A control byte of 128 + n repeats the
    // byte after it n times, with n at most 127. Seven runs of 127 cover 889 bytes and the
    // remaining 111 need the control byte 128 + 111 = 239. That makes 16 payload bytes and a
    // length of 40.
    Bytes allOnes;
    for (int k = 0; k < 7; ++k) allOnes.insert(allOnes.end(), {255, 255});
    allOnes.insert(allOnes.end(), {239, 255});
    // The expected lengths follow from what each method stores after the 24-byte header. First and
    // last are in the header, so a list holds just the middle members at 4 bytes each, while gaps
    // take 2 bytes for every member after the first. For 0, 1000, 2000, 3000 that is 24 + 6 = 30
    // for gaps against 24 + 8 = 32 for a list and 24 + 376 for a copy. A gap of 65536 does not fit
    // 16 bits and rules the gaps out.
    static const struct {
        const char* name;
        int32_t max;
        std::vector<int32_t> bits;
        bool range;  // bits holds the first and last of a run of set bits
        int32_t count, length, first, last, method;
        Bytes payload;
    } cases[] = {
        {"empty", 100, {}, false, 0, 24, 0, 0, cmNone, {}},
        {"one bit", 100, {5}, false, 1, 24, 5, 5, cmNone, {}},
        {"two bits", 1000, {5, 900}, false, 2, 24, 5, 900, cmNone, {}},
        {"three bits in one byte", 100, {5, 6, 7}, false, 3, 25, 5, 7, cmCopy, {0xE0}},
        {"three bits apart", 1000, {5, 40, 900}, false, 3, 28, 5, 900, cmNone, words32({40})},
        {"gaps beat copy and run estimate",
         100000,
         {0, 1000, 2000, 3000},
         false,
         4,
         30,
         0,
         3000,
         cmInc,
         words16({1000, 1000, 1000})},
        {"four different bytes stay a copy",
         1000,
         {0, 10, 20, 30},
         false,
         4,
         28,
         0,
         30,
         cmCopy,
         {0x01, 0x04, 0x10, 0x40}},
        {"far apart bits are listed",
         300000,
         {0, 70000, 140000, 210000},
         false,
         4,
         32,
         0,
         210000,
         cmSet,
         words32({70000, 140000})},
        {"a gap over 65535 turns gaps into a list",
         70000,
         {0, 65536, 65537, 65538},
         false,
         4,
         32,
         0,
         65538,
         cmSet,
         words32({65536, 65537})},
        {"a list whose gaps fit becomes gaps",
         100000,
         {0, 30000, 60000, 90000},
         false,
         4,
         30,
         0,
         90000,
         cmInc,
         words16({30000, 30000, 30000})},
        {"1000 full bytes run-length encode", 7999, {0, 7999}, true, 8000, 40, 0, 7999, cmRLE, allOnes},
    };
    for (const auto& c : cases) {
        TtaBits b(c.max);
        if (c.range) {
            b.ControlRange(c.bits[0], c.bits[1], true);
        } else {
            for (int32_t n : c.bits) b.SetBit(n);
        }
        // The choice is asked for before anything is written, then compared with the same
        // expectations as the written form. This ties the predicted method and length to what
        // CompressTo really produces.
        const TtaBits::Compression choice = b.chooseCompression();
        EXPECT_EQ(choice.method, c.method) << c.name << ": chosen "
                                           << TtaBits::CompressionMethodAsString(choice.method).toStdString();
        EXPECT_EQ(choice.length, c.length) << c.name << ": chosen length";
        const Bytes out = compress(b);
        ASSERT_GE(out.size(), 24u) << c.name;
        EXPECT_EQ(le32(out, 0), int32_t(0xABABABAB)) << c.name << ": bytes 0..3 belong to the caller";
        EXPECT_EQ(le32(out, 4), -c.count) << c.name;
        EXPECT_EQ(le32(out, 8), c.length) << c.name;
        EXPECT_EQ(le32(out, 12), c.first) << c.name;
        EXPECT_EQ(le32(out, 16), c.last) << c.name;
        EXPECT_EQ(le32(out, 20), c.method)
            << c.name << " " << TtaBits::CompressionMethodAsString(le32(out, 20)).toStdString();
        EXPECT_EQ(Bytes(out.begin() + 24, out.end()), c.payload) << c.name;

        // Reading the form into a fresh set of the same Max must give back the same bytes and
        // count. CompareBits answers 0 for equal contents.
        TtaBits back(c.max);
        back.DecompressFrom(out);
        EXPECT_EQ(back.CompareBits(b), 0u) << c.name;
        EXPECT_EQ(back.Count(), c.count) << c.name;
    }
}

// Max 15 and Max 10 both need two bytes, so shrinking keeps the array with bit 14 in it and leaves
// the count at 3. The form must be made from the bits up to Max instead: the stored count is -2
// and the last bit 9.
TEST(TtaBitsCompress, StaleCountIsRecountedAndSmallBuffersAreRefused) {
    TtaBits b(15);
    fill(b, {1, 9, 14});
    b.SetMax(10);  // count still says 3, only 1 and 9 are inside
    const Bytes out = compress(b);
    EXPECT_EQ(le32(out, 4), -2);
    EXPECT_EQ(le32(out, 16), 9);
    // One byte less than CompressBufferSize is refused with an error, so callers must size the
    // buffer by that method and not by the length they expect the form to have.
    Bytes tooSmall(size_t(b.CompressBufferSize() - 1));
    EXPECT_EQ(engineErrorOf([&] { b.CompressTo(tooSmall); }), kVxErrInvalidParameter);
}

TEST(TtaBitsCompress, WritingAFormLeavesTheSetAsItWas) {
    // Shrinking Max inside the last byte keeps the bits above it in the array and in Count; the forms
    // cover bits 0 .. Max only, and writing them must not drop those bits from the set.
    static const struct {
        const char* name;
        int32_t max;
        std::vector<int32_t> bits;  // these, or every step-th bit from first to last
        int32_t first, last, step;
        int32_t newMax;
    } cases[] = {
        {"three bits, two above the new Max", 15, {2, 14, 15}, 0, 0, 1, 12},
        {"a full byte pair cut inside the second byte", 15, {}, 0, 15, 1, 12},
        {"1001 full bytes whose last is cut (run-length form)", 8007, {}, 0, 8007, 1, 8003},
        {"every third bit, last byte cut (copy form)", 8007, {}, 0, 8007, 3, 8001},
        {"sparse bits, last byte cut", 300000, {}, 5, 300000, 997, 299999},
    };
    for (const auto& c : cases) {
        // An empty bits list means the members are generated from first, last and step. The first
        // case lists its members itself and leaves first and last unused.
        std::vector<int32_t> bits = c.bits;
        if (bits.empty()) {
            for (int32_t n = c.first; n <= c.last; n += c.step) bits.push_back(n);
        }
        TtaBits b(c.max);
        // The reference set is built with the smaller Max from the start and gets just the members
        // that fit it. The shrunken set must therefore write the same form as one that never held
        // the higher bits.
        TtaBits inside(c.newMax);
        for (int32_t n : bits) {
            b.SetBit(n);
            if (n <= c.newMax) inside.SetBit(n);
        }
        b.SetMax(c.newMax);
        // Count and array bytes are noted after SetMax and before the first write-out. At this
        // point both may still include bits above Max, and the checks at the end demand that they
        // still do after three write-outs.
        const int32_t count = b.Count();
        const Bytes bytes(b.Bits(), b.Bits() + b.BlockSize());

        EXPECT_EQ(compress(b), compress(inside)) << c.name << ": the form holds the bits up to Max";
        // The text form is made between the two compressed forms, so the second compress also
        // shows that AsString leaves the set unchanged.
        const QString text = b.AsString();
        EXPECT_EQ(text, inside.AsString()) << c.name;
        EXPECT_EQ(compress(b), compress(inside)) << c.name << ": a second write-out gives the same form";
        EXPECT_EQ(b.Count(), count) << c.name;
        EXPECT_TRUE(Bytes(b.Bits(), b.Bits() + b.BlockSize()) == bytes) << c.name << ": the array changed";
    }
}

// DecompressFrom keeps Max fixed, so a form whose last bit is 200 cannot go into a set with Max
// 100: it raises the error and leaves both Max and member 7 in place. DecompressFromEx raises Max
// to the form's last bit first, and so even a set with Max 0 can take the form.
TEST(TtaBitsDecompress, LastBitAboveMaxIsLoggedAndRaises30470UnlessGrown) {
    TtaBits src(200);
    fill(src, {3, 200});
    const Bytes out = compress(src);

    TtaBits small(100);
    small.SetBit(7);
    CSLogCapture capture;
    EXPECT_EQ(engineErrorOf([&] { small.DecompressFrom(out); }), kVxErrDecompressBufferTooSmall);
    EXPECT_TRUE(capture.contains("B.LastSet 200 not <= Max 100"));
    EXPECT_TRUE(capture.contains("Decompress buffer too small"));
    EXPECT_EQ(small.Max(), 100);
    EXPECT_EQ(setBits(small), std::vector<int32_t>({7}));

    small.DecompressFromEx(out);
    EXPECT_EQ(small.Max(), 200);
    EXPECT_EQ(setBits(small), std::vector<int32_t>({3, 200}));

    TtaBits zero(0);  // as the words link reads a stored index
    zero.DecompressFromEx(out);
    EXPECT_EQ(zero.Count(), 2);
    EXPECT_EQ(zero.CommaText(), "3,200");
}

TEST(TtaBitsDecompress, MethodZeroAndSmallCountsReadOnlyTheHeader) {
    // In the gap list, first is 2 and the gaps 3, 4, 5 lead to 5, 9 and 14. In the run-length
    // case, first 8 and last 39 span bytes 1 to 4. Control byte 2 copies the literal 0xFF, 0x01 to
    // bytes 1 and 2, giving bits 8..16, and 130 repeats 0x80 twice, giving bits 31 and 39.
    static const struct {
        const char* name;
        Bytes bytes;
        std::vector<int32_t> bits;
    } cases[] = {
        {"cm1xx sets first and last", form(9, 4, 40, cm1xx), {4, 40}},
        {"one bit ignores the last", form(1, 6, 30, cmNone), {6}},
        {"empty", form(0, 0, 0, cmNone), {}},
        {"index list", form(4, 1, 50, cmSet, words32({7, 20})), {1, 7, 20, 50}},
        {"gap list", form(4, 2, 14, cmInc, words16({3, 4, 5})), {2, 5, 9, 14}},
        {"run-length literal and run",
         form(11, 8, 39, cmRLE, {2, 0xFF, 0x01, 130, 0x80}),
         {8, 9, 10, 11, 12, 13, 14, 15, 16, 31, 39}},
    };
    for (const auto& c : cases) {
        TtaBits b(60);
        // Bit 59 is in none of the forms, so it must be gone afterwards: reading a form replaces
        // the members and does not merge with them.
        b.SetBit(59);
        b.DecompressFrom(c.bytes);
        EXPECT_EQ(setBits(b), c.bits) << c.name;
        // The count comes from the members really set. The cm1xx form stores a count of 9 but
        // yields 2.
        EXPECT_EQ(b.Count(), int32_t(c.bits.size())) << c.name;
    }
}

TEST(TtaBitsDecompress, CorruptFormsFailWithoutTouchingTheSet) {
    // A valid empty form with its last byte removed, leaving 23 bytes, one short of the header.
    Bytes header23 = form(0, 0, 0, cmNone);
    header23.pop_back();
    static const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"buffer shorter than the header", header23},
        {"length below 24", form(0, 0, 0, cmNone, {}, 20)},
        {"length beyond the buffer", form(1, 5, 5, cmNone, {}, 28)},
        {"positive count (a copy form)", form(-3, 0, 9, cmNone)},
        {"count of INT_MIN", form(INT_MIN, 0, 9, cmNone)},
        {"first below zero", form(2, -8, 9, cmNone)},
        {"first above last", form(2, 20, 9, cmNone)},
        {"method 6", form(2, 1, 9, 6)},
        {"method -1", form(2, 1, 9, -1)},
        {"three bits without a middle bit", form(3, 1, 9, cmNone)},
        {"middle bit outside the set", form(3, 1, 9, cmNone, words32({1000}))},
        {"index below zero", form(4, 1, 9, cmSet, words32({3, -2}))},
        {"index above Max", form(4, 1, 9, cmSet, words32({3, 64}))},
        {"index list cut in a word", form(4, 1, 9, cmSet, {3, 0, 0, 0, 5, 0})},
        {"gaps leave the set", form(4, 1, 9, cmInc, words16({3, 30000, 40000}))},
        {"gap list cut in a gap", form(4, 1, 9, cmInc, {3, 0, 4})},
        {"copy shorter than the span", form(4, 1, 40, cmCopy, {0xFF, 0xFF})},
        {"run passes the span", form(4, 1, 9, cmRLE, {200, 0xFF})},
        {"literal passes the span", form(4, 1, 9, cmRLE, {3, 1, 2, 3})},
        {"literal cut short", form(4, 1, 9, cmRLE, {2, 0xFF})},
        {"run without its byte", form(4, 1, 9, cmRLE, {1, 0xFF, 129})},
        {"payload decodes short of the span", form(4, 1, 30, cmRLE, {2, 0xFF, 0xFF})},
    };
    for (const auto& c : cases) {
        // Each form goes through both entry points. Being allowed to grow the set must not soften
        // the checks on the form: the error, the log record and the untouched set are the same
        // either way.
        for (bool ex : {false, true}) {
            TtaBits b(63);
            // Members near both ends of the set show a partial write at either side, for instance
            // a run that starts decoding before the form turns out to be bad.
            fill(b, {2, 63});
            CSLogCapture capture;
            const int code = engineErrorOf([&] {
                if (ex) {
                    b.DecompressFromEx(c.bytes);
                } else {
                    b.DecompressFrom(c.bytes);
                }
            });
            EXPECT_EQ(code, kVxErrDecompressBufferTooSmall) << c.name << (ex ? " (Ex)" : "");
            EXPECT_FALSE(capture.records().isEmpty()) << c.name;
            EXPECT_EQ(b.Max(), 63) << c.name;
            EXPECT_EQ(setBits(b), std::vector<int32_t>({2, 63})) << c.name;
        }
    }
    // A corrupt form that also asks for more room must not grow the set.
    TtaBits b(63);
    // The form spans bits 1 to 5000, so bytes 0 to 625, yet carries a single payload byte. Growing
    // before the payload is checked would leave Max at 5000 after the error.
    EXPECT_EQ(engineErrorOf([&] { b.DecompressFromEx(form(4, 1, 5000, cmCopy, {0xFF})); }),
              kVxErrDecompressBufferTooSmall);
    EXPECT_EQ(b.Max(), 63);
}

// A long run-length form whose fault lies past the part read without checks (the last blocks): read in
// one pass into an empty set, into one holding something, and again after a good read, the set stays as
// it was, and a good form read next comes back whole.
TEST(TtaBitsDecompress, FaultAtTheEndOfALongRunLengthFormLeavesTheSetAsItWas) {
    constexpr int32_t kMax = 99999;
    TtaBits source(kMax);
    // The fixed seed gives the same members on every run. Draws may repeat, so the set can hold
    // fewer than 2000, and the checks below use source.Count() for that reason. The wide scatter
    // makes the form long.
    std::mt19937 rng(5);
    for (int k = 0; k < 2000; ++k) source.SetBit(int32_t(rng() % kMax));
    const Bytes good = compress(source);
    // The walk over control bytes below makes sense for a run-length payload alone, so the test
    // stops here if another method was chosen.
    ASSERT_EQ(le32(good, 20), cmRLE);
    // The control byte of the last block, found by walking the code.
    size_t lastBlock = 24;
    // A control byte under 128 is followed by that many literal bytes, so its block takes 1 + n
    // bytes. Any other control byte starts a run, which takes 2. When the walk ends, lastBlock is
    // the offset of the last control byte.
    for (size_t p = 24; p < good.size(); p += good[p] < 128 ? 1 + good[p] : 2) lastBlock = p;
    // Changes just the length in the header and keeps the buffer whole. The reader has to stop at
    // the stored length, although the bytes of the full code still follow it.
    auto withLength = [&](int32_t length) {
        Bytes b = good;
        vxbits::writeLE32(b.data() + 8, length);
        return b;
    };
    auto withByte = [&](size_t at, uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"last block cut off", withLength(int32_t(lastBlock))},
        {"last block cut short", withLength(int32_t(good.size()) - 1)},
        {"last block runs past the span", withByte(lastBlock, 255)},
        {"a block near the end grows", withByte(lastBlock - 2, good[lastBlock - 2] < 128 ? 127 : 255)},
    };
    TtaBits other(kMax);
    other.ControlRange(500, 90000, true);
    for (const auto& c : cases) {
        TtaBits empty(kMax);
        TtaBits holding(kMax);
        holding.CopyBits(&other);
        TtaBits readBefore(kMax);
        readBefore.DecompressFrom(good);
        const std::vector<int32_t> sourceMembers = setBits(source);
        // The three sets differ in what the reader finds: nothing, a long range from 500 to 90000,
        // or the result of an earlier read of the good form. A failed read has to leave all three
        // as they were, however it works inside.
        for (TtaBits* b : {&empty, &holding, &readBefore}) {
            const std::vector<int32_t> before = setBits(*b);
            const int32_t count = b->Count();
            // The form is compared as well as the members, since it depends on first, last and
            // count, which could be wrong even while the walk still finds the right bits.
            const Bytes formBefore = compress(*b);
            CSLogCapture capture;
            EXPECT_EQ(engineErrorOf([&] { b->DecompressFrom(c.bytes); }), kVxErrDecompressBufferTooSmall) << c.name;
            EXPECT_EQ(setBits(*b), before) << c.name;
            EXPECT_EQ(b->Count(), count) << c.name;
            EXPECT_EQ(compress(*b), formBefore) << c.name;
            // A good read straight after the failed one shows leftovers: a byte or mark the failed
            // attempt left behind would appear here as an extra member or a wrong count.
            b->DecompressFrom(good);
            EXPECT_EQ(setBits(*b), sourceMembers) << c.name;
            EXPECT_EQ(b->Count(), source.Count()) << c.name;
        }
    }
}

TEST(TtaBitsDecompress, StoredCountOfCopiedBytesIsNotTrusted) {
    TtaBits b(100);
    // The copy form claims 1 member, but the byte 0xFF holds 8. The run-length form claims 50,
    // while 130 repeats 0x0F twice, which is 8 bits. In both cases the count has to come from the
    // bytes decoded.
    b.DecompressFrom(form(1, 8, 23, cmCopy, {0xFF, 0x00}));
    EXPECT_EQ(b.Count(), 8);
    b.DecompressFrom(form(50, 8, 23, cmRLE, {130, 0x0F}));
    EXPECT_EQ(b.Count(), 8);
}

TEST(TtaBitsRle, EncoderBlocksAndLimits) {
    // A control byte of 1..127 introduces that many literal bytes, and one above 128 repeats the
    // next byte. Four different bytes need 1 + 4 = 5 bytes, which is over the limit of 4, while
    // three need exactly 4 and fit.
    static const struct {
        const char* name;
        Bytes in;
        int64_t limit;
        Bytes out;  // empty: the encoding fails
    } cases[] = {
        {"two equal bytes start a run", {7, 7}, 10, {130, 7}},
        {"two different bytes are one literal", {1, 2}, 10, {2, 1, 2}},
        {"literal then run", {1, 2, 3, 3, 3}, 10, {2, 1, 2, 131, 3}},
        {"run then a single byte", {5, 5, 5, 9}, 10, {131, 5, 1, 9}},
        {"a byte alone is not encoded", {5}, 10, {}},
        {"output over the limit fails", {1, 2, 3, 4}, 4, {}},
        {"output at the limit fits", {1, 2, 3}, 4, {3, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        // Eight bytes beyond the limit are filled with 0xEE, and the first of them is checked
        // after the call. It must stay unchanged even when the encoding fails halfway.
        Bytes out(size_t(c.limit) + 8, 0xEE);
        const int64_t n = vxbits::rleEncode(c.in.data(), int64_t(c.in.size()), out.data(), c.limit);
        if (c.out.empty()) {
            EXPECT_EQ(n, -1) << c.name;
        } else {
            ASSERT_EQ(n, int64_t(c.out.size())) << c.name;
            EXPECT_EQ(Bytes(out.begin(), out.begin() + n), c.out) << c.name;
        }
        EXPECT_EQ(out[size_t(c.limit)], 0xEE) << c.name << ": wrote past the limit";
    }
    // 127 is the longest run and the longest literal.
    Bytes same(300, 4);
    Bytes out(600);
    // 300 equal bytes split into runs of 127, 127 and 46. The control bytes are 255, 255 and 128 +
    // 46 = 174, so the code takes 6 bytes.
    ASSERT_EQ(vxbits::rleEncode(same.data(), 300, out.data(), 600), 6);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), Bytes({255, 4, 255, 4, 174, 4}));
    // 200 different bytes split into literals of 127 and 73. With two control bytes the code takes
    // 202, and the second control byte stands at 1 + 127 = 128.
    Bytes rising(200);
    for (int k = 0; k < 200; ++k) rising[size_t(k)] = uint8_t(k);
    const int64_t n = vxbits::rleEncode(rising.data(), 200, out.data(), 600);
    ASSERT_EQ(n, 202);
    EXPECT_EQ(out[0], 127);
    EXPECT_EQ(out[128], 73);
    Bytes decoded(200);
    const auto r = vxbits::rleDecode(std::span<const uint8_t>(out.data(), size_t(n)), decoded.data(), 200);
    EXPECT_EQ(r.status, vxbits::RleStatus::Ok);
    EXPECT_EQ(decoded, rising);
}

// The encoder's and decoder's short cuts (literals copied sixteen bytes at a time, the proof from equal
// neighbours that no code fits, the measure of a code by its control bytes, the writing of only non-zero
// pieces into zeroed output) must give what the plain coder gives.
TEST(TtaBitsRle, ShortCutsAgreeWithThePlainCoder) {
    std::mt19937 rng(7);
    auto byte = [&] { return uint8_t(rng()); };
    // Places non-zero bytes at random distances of 1 to every, with zeros between them. The | 1
    // keeps a drawn byte from being zero, which would silently lengthen the gap.
    auto sparse = [&](size_t n, size_t every) {
        Bytes b(n, 0);
        for (size_t k = 0; k < n; k += 1 + rng() % every) b[k] = byte() | 1;
        return b;
    };
    Bytes random(4000);
    for (auto& v : random) v = byte();
    // The pair of 0x0F bytes at 4095 and 4096 lies across a multiple of 4096, the number of output
    // bytes one word of marks covers. The stretch at 6000 is exactly 127 long, one full run.
    Bytes runs(9000, 0);
    std::fill(runs.begin() + 100, runs.begin() + 3000, 0xFF);
    std::fill(runs.begin() + 4095, runs.begin() + 4097, 0x0F);
    std::fill(runs.begin() + 6000, runs.begin() + 6127, 0xFF);
    Bytes gaps(1000, 0);
    // The distances 128, 129 and 130 leave 127, 128 and 129 zeros between the non-zero bytes:
    // exactly one full run, one zero more, and two more, which is enough for a second run.
    for (size_t at : {0, 128, 257, 387, 640, 999}) gaps[at] = 3;
    const struct {
        const char* name;
        Bytes in;
    } cases[] = {
        {"random bytes", random},
        {"isolated bytes, literals of one to three", sparse(20000, 12)},
        {"isolated bytes far apart", sparse(60000, 900)},
        {"long runs across block edges", runs},
        {"zero stretches of 127, 128 and 129", gaps},
    };
    for (const auto& c : cases) {
        const auto n = int64_t(c.in.size());
        for (const int64_t limit : {n, n / 2, 2 * n}) {
            std::vector<uint8_t> plain;
            const int64_t expected = vxbitsref::plainRleEncode(c.in.data(), n, plain, limit);
            // The quick proof counts in one direction. If it says no code fits, the plain coder
            // must have failed too; if it does not say so, nothing follows and the encoder has to
            // try.
            if (vxbits::rleCannotFit(c.in.data(), n, limit)) {
                EXPECT_EQ(expected, -1) << c.name;
            }
            // Without room beyond the limit literals are copied byte by byte, with it sixteen at a time.
            for (const int64_t room : {limit, limit + 64}) {
                Bytes fast(size_t(room), 0xEE);
                // Room is the space that may be written to, limit the greatest length of the code.
                // The result must be the same for both rooms, including the -1 when the code does
                // not fit.
                const int64_t got = vxbits::rleEncode(c.in.data(), n, fast.data(), limit, room);
                ASSERT_EQ(got, expected) << c.name << " limit " << limit << " room " << room;
                if (got >= 0) {
                    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + got, fast.begin())) << c.name;
                }
            }
        }
        Bytes code(size_t(2 * n + 8));
        const int64_t length = vxbits::rleEncode(c.in.data(), n, code.data(), 2 * n + 8);
        ASSERT_GT(length, 0) << c.name;
        const std::span<const uint8_t> stored(code.data(), size_t(length));
        // The extent is found without decoding: end is the number of code bytes walked and written
        // the number of bytes they would produce, so these must match the encoder's length and n.
        const vxbits::RleExtent extent = vxbits::rleMeasure(stored);
        EXPECT_EQ(extent.end, length) << c.name;
        EXPECT_EQ(extent.written, n) << c.name;
        // The output must start out zeroed, because this call of the decoder leaves out pieces
        // that are zero. With other contents, old bytes would remain in the gaps.
        Bytes out(size_t(n), 0);
        // One bit of marks stands for 64 output bytes and one bit of words for 8, so a 64-bit
        // element covers 4096 and 512 bytes. The + 1 rounds the sizes up. Both start at zero since
        // the decoder's marks are read back below.
        std::vector<uint64_t> marks(size_t(n / 4096 + 1), 0);
        std::vector<uint64_t> words(size_t(n / 512 + 1), 0);
        const int64_t ones = vxbits::rleDecode(stored, out.data(), n, true, {marks.data(), words.data()}, 0).ones;
        EXPECT_EQ(out, c.in) << c.name;
        EXPECT_EQ(ones, vxbits::countBits(c.in.data(), n)) << c.name;
        // Every non-zero byte must be marked at both levels. Byte 700, for example, belongs to bit
        // 10 of marks[0] and to bit 23 of words[1]. Marks over zero bytes are not examined, so
        // extra ones would go unnoticed here.
        for (int64_t j = 0; j < n; ++j) {
            if (c.in[size_t(j)] != 0) {
                ASSERT_TRUE(marks[size_t(j / 4096)] >> (j / 64 % 64) & 1) << c.name << " byte " << j;
                ASSERT_TRUE(words[size_t(j / 512)] >> (j / 8 % 64) & 1) << c.name << " byte " << j;
            }
        }
    }
    EXPECT_TRUE(vxbits::rleCannotFit(random.data(), 4000, 4000)) << "mid-density bytes are not tried";
}

TEST(TtaBitsCopyForm, CopyToCopyFromAndResizeFrom) {
    TtaBits b(20);
    fill(b, {0, 9, 20});
    // The copy form has a 12-byte header: four bytes left to the caller, the count, here positive,
    // and the total length. The raw array follows. Max 20 needs 3 bytes, which gives 15, and bits
    // 0, 9 and 20 appear as 0x01, 0x02, 0x10.
    Bytes buffer(size_t(b.CopyBufferSize()), 0xCD);
    EXPECT_EQ(b.CopyTo(buffer), 15);
    EXPECT_EQ(buffer, Bytes({0xCD, 0xCD, 0xCD, 0xCD, 3, 0, 0, 0, 15, 0, 0, 0, 0x01, 0x02, 0x10}));

    TtaBits same(20);
    buffer[4] = 77;  // a lying count is recounted
    same.CopyFrom(buffer);
    EXPECT_EQ(setBits(same), std::vector<int32_t>({0, 9, 20}));
    EXPECT_EQ(same.Count(), 3);

    // Max 30 needs four bytes while the form holds three. CopyFrom demands equal sizes and
    // refuses; ResizeFrom accepts the difference and keeps the set's own size.
    TtaBits other(30);
    other.SetBit(30);
    EXPECT_EQ(engineErrorOf([&] { other.CopyFrom(buffer); }), kVxErrInvalidBlockSize);
    EXPECT_EQ(setBits(other), std::vector<int32_t>({30}));
    other.ResizeFrom(buffer);  // smaller form: the rest is zeroed
    EXPECT_EQ(setBits(other), std::vector<int32_t>({0, 9, 20}));

    TtaBits narrow(9);
    narrow.ResizeFrom(buffer);  // larger form: cut and recounted
    EXPECT_EQ(setBits(narrow), std::vector<int32_t>({0, 9}));
    EXPECT_EQ(narrow.Count(), 2);

    static const struct {
        const char* name;
        Bytes bytes;
    } bad[] = {
        {"shorter than the header", Bytes(11, 0)},
        {"stored length below 12", Bytes({0, 0, 0, 0, 0, 0, 0, 0, 11, 0, 0, 0})},
        {"stored length beyond the buffer", Bytes({0, 0, 0, 0, 0, 0, 0, 0, 15, 0, 0, 0, 1, 2})},
    };
    for (const auto& c : bad) {
        TtaBits t(20);
        t.SetBit(4);
        EXPECT_EQ(engineErrorOf([&] { t.CopyFrom(c.bytes); }), kVxErrInvalidBlockSize) << c.name;
        EXPECT_EQ(engineErrorOf([&] { t.ResizeFrom(c.bytes); }), kVxErrInvalidBlockSize) << c.name;
        EXPECT_EQ(setBits(t), std::vector<int32_t>({4})) << c.name;
    }
}

TEST(TtaBitsCopyForm, SwitchWorksInPlaceAndForbidsResizing) {
    TtaBits b(15);
    b.SetBit(1);
    // The length 14 leaves two array bytes, matching Max 15. The bytes 0x80, 0x01 hold bits 7 and
    // 8, so the stored count of 9 has to be corrected to 2 on switching.
    Bytes buffer = {0, 0, 0, 0, 9, 0, 0, 0, 14, 0, 0, 0, 0x80, 0x01};
    b.SwitchTo(buffer);
    EXPECT_TRUE(b.Switched());
    EXPECT_EQ(setBits(b), std::vector<int32_t>({7, 8}));
    EXPECT_EQ(b.Count(), 2);
    b.SetBit(15);
    EXPECT_EQ(buffer[13], 0x81);  // no copy: the caller's bytes change

    // While switched, the array belongs to the caller and cannot be reallocated. The three calls
    // here would need more bytes, by SetMax, by a form reaching bit 500 and by an append after bit
    // 15, so each is refused and Max stays 15.
    EXPECT_EQ(engineErrorOf([&] { b.SetMax(100); }), kVxErrInvalidParameter);
    TtaBits far(500);
    far.SetBit(500);
    const Bytes farForm = compress(far);
    EXPECT_EQ(engineErrorOf([&] { b.DecompressFromEx(farForm); }), kVxErrInvalidParameter);
    TtaBits piece(7);
    EXPECT_EQ(engineErrorOf([&] { b.Append(piece, 15); }), kVxErrInvalidParameter);
    EXPECT_EQ(b.Max(), 15);
    b.SetMax(12);  // same byte count: no reallocation, allowed

    Bytes wrong = {0, 0, 0, 0, 0, 0, 0, 0, 15, 0, 0, 0, 0, 0, 0};
    // A refused switch must keep the earlier one in force: the set still works on the first
    // buffer, whose array starts after the 12-byte header.
    EXPECT_EQ(engineErrorOf([&] { b.SwitchTo(wrong); }), kVxErrInvalidBlockSize);
    EXPECT_EQ(b.Bits(), buffer.data() + 12);

    b.SwitchBack();
    EXPECT_FALSE(b.Switched());
    // The set's own array was left alone during the switch, so member 1 is back and bit 15, set
    // meanwhile, stayed in the caller's buffer.
    EXPECT_EQ(setBits(b), std::vector<int32_t>({1}));
    EXPECT_EQ(b.Count(), 1);
    b.SetMax(15);

    // ChangeTo switches on a matching size, otherwise copies what fits.
    b.ChangeTo(buffer);
    EXPECT_TRUE(b.Switched());
    // Three array bytes against the set's two, so the contents are copied into the set's own array
    // and the earlier switch ends. Bit 14 fits; bit 16, from the last byte, is cut off.
    Bytes longer = {0, 0, 0, 0, 1, 0, 0, 0, 15, 0, 0, 0, 0x00, 0x40, 0x01};
    b.ChangeTo(longer);
    EXPECT_FALSE(b.Switched());
    EXPECT_EQ(setBits(b), std::vector<int32_t>({14}));

    // A set destroyed while switched returns to its own array: the caller's buffer is neither freed nor
    // written, and stays the caller's.
    const Bytes before = buffer;
    {
        TtaBits dies(15);
        dies.SetBit(2);
        dies.SwitchTo(buffer);
        EXPECT_EQ(dies.Bits(), buffer.data() + 12);
    }
    EXPECT_EQ(buffer, before);
}

// A caller that kept the array's address from before a Recount and writes through it: the next Recount
// counts every byte and learns where the members are, so Count, the searches and the stored form agree.
TEST(TtaBitsRecount, CountsEveryByteWrittenThroughAKeptPointer) {
    TtaBits b(1023);
    uint8_t* kept = b.Bits();
    b.Recount();
    b.SetBit(0);
    kept[1] = 0xFF;  // bits 8..15, in the word the set knows of
    kept[40] = 0x01;  // bit 320, in a word and block the set believes empty
    b.Recount();
    const std::vector<int32_t> members = {0, 8, 9, 10, 11, 12, 13, 14, 15, 320};
    EXPECT_EQ(b.Count(), 10);
    EXPECT_EQ(setBits(b), members);
    EXPECT_EQ(b.CommaText(), "0,8,9,10,11,12,13,14,15,320");
    EXPECT_EQ(b.LastSet(), 320);
    const Bytes stored = compress(b);
    EXPECT_EQ(le32(stored, 4), -10);
    TtaBits back(1023);
    back.DecompressFrom(stored);
    EXPECT_EQ(setBits(back), members);
    EXPECT_EQ(back.Count(), 10);
}

TEST(TtaBitsJoin, AppendCopiesWholeBytesOnlyWhenAligned) {
    TtaBits piece(7);
    fill(piece, {0, 7});
    // Bit 0 of the piece lands at after + 1, and the piece is 8 bits wide. After 7 it fills bits
    // 8..15, after 6 bits 7..14. After -1 it replaces bits 0..7, so members 2 and 3 vanish, and
    // Max stays 9 because the piece ends below it.
    static const struct {
        const char* name;
        int32_t after;
        std::vector<int32_t> bits;
        int32_t max;
    } cases[] = {
        {"after 7: one whole byte", 7, {2, 3, 8, 15}, 15},
        {"after 6: bit by bit", 6, {2, 3, 7, 14}, 14},
        {"after -1: at the start, clear bits overwrite", -1, {0, 7}, 9},
    };
    for (const auto& c : cases) {
        TtaBits b(9);
        fill(b, {2, 3});
        b.Append(piece, c.after);
        EXPECT_EQ(setBits(b), c.bits) << c.name;
        EXPECT_EQ(b.Count(), int32_t(c.bits.size())) << c.name;
        EXPECT_EQ(b.Max(), c.max) << c.name;
    }
    TtaBits self(7);
    fill(self, {1, 6});
    // Source and target are the same object, and the append makes it grow. The members to copy
    // must be those from before the append, even if the array moves: 1 and 6 give 9 and 14.
    self.Append(self, 7);
    EXPECT_EQ(setBits(self), std::vector<int32_t>({1, 6, 9, 14}));
}

TEST(TtaBitsJoin, AppendExAndAppendEzTakeBitsFromAnOffset) {
    TtaBits src(31);
    fill(src, {2, 5, 9, 17, 30});
    // The values mix positions on and off byte boundaries, and some lie beyond the targets'
    // initial Max of 3. From 31 takes a single clear bit.
    for (int32_t after : {-1, 3, 4, 7, 12}) {
        for (int32_t from : {1, 5, 8, 13, 31}) {
            TtaBits ex(3), ez(3);
            ex.AppendEx(src, after, from);
            ez.AppendEz(src, after, from);
            std::vector<int32_t> expected;
            for (int32_t n : setBits(src)) {
                // Bit n of the source goes to after + 1 + n - from, and bits below from are left
                // out. With after 3 and from 5, the members 5, 9, 17, 30 become 4, 8, 16, 29, and
                // Max becomes 3 + 31 - 5 + 1 = 30.
                if (n >= from) expected.push_back(after + 1 + n - from);
            }
            EXPECT_EQ(setBits(ex), expected) << "AppendEx after " << after << " from " << from;
            EXPECT_EQ(setBits(ez), expected) << "AppendEz after " << after << " from " << from;
            EXPECT_EQ(ex.Count(), int32_t(expected.size()));
            EXPECT_EQ(ex.Max(), std::max(3, after + 31 - from + 1));
        }
    }
    TtaBits b(7);
    b.AppendEx(src, 7, 0);  // From 0 is Append
    EXPECT_EQ(b.Max(), 39);
    EXPECT_EQ(b.LastSet(), 38);
}

TEST(TtaBitsJoin, AssembleAndBreakApartMoveBytes) {
    TtaBits whole(31);
    TtaBits part(7);
    fill(part, {0, 3});
    // The index is a bit position: the one-byte part with bits 0 and 3 goes to byte 1 as 8 and 11,
    // then to byte 3 as 24 and 27. Count must follow both times.
    whole.Assemble(part, 8);
    whole.Assemble(part, 24);
    EXPECT_EQ(setBits(whole), std::vector<int32_t>({8, 11, 24, 27}));
    EXPECT_EQ(whole.Count(), 4);

    TtaBits out(15);
    out.SetBit(15);
    whole.BreakApart(out, 24);  // only one byte remains: out is cleared first
    EXPECT_EQ(setBits(out), std::vector<int32_t>({0, 3}));
    EXPECT_EQ(out.Count(), 2);

    for (int32_t index : {-1, 32}) {
        EXPECT_EQ(engineErrorOf([&] { whole.Assemble(part, index); }), kVxErrInvalidParameter) << index;
        EXPECT_EQ(engineErrorOf([&] { whole.BreakApart(out, index); }), kVxErrInvalidParameter) << index;
    }
    EXPECT_EQ(whole.Count(), 4);
}

TEST(TtaBitsRange, ControlRangeMatchesBitByBit) {
    static const struct {
        int32_t first, last;
    } cases[] = {{0, 0}, {3, 9}, {3, 20}, {0, 15}, {0, 8}, {5, 15}, {1, 14}, {8, 63}, {13, 99}, {0, 99}};
    for (const auto& c : cases) {
        for (bool state : {true, false}) {
            // The set changed by ControlRange is compared with one changed by ControlRangeEz. For
            // clearing, both begin full and recounted, so a bit cleared by mistake outside the
            // range shows as well as one left set inside it.
            TtaBits b(99), expected(99);
            if (!state) {
                b.SetBits();
                b.Recount();
                expected.SetBits();
                expected.Recount();
            }
            b.ControlRange(c.first, c.last, state);
            expected.ControlRangeEz(c.first, c.last, state);
            EXPECT_EQ(b.CompareBits(expected), 0u) << c.first << ".." << c.last << " " << state;
            EXPECT_EQ(b.Count(), expected.Count()) << c.first << ".." << c.last << " " << state;
        }
    }
    TtaBits b(99);
    // A reversed range does nothing in ControlRangeEz, while ControlRange refuses it with an
    // error, as it does a first bit below 0 or a last bit above Max.
    b.ControlRangeEz(10, 5, true);
    EXPECT_EQ(b.Count(), 0);
    for (const std::pair<int32_t, int32_t>& range : {std::pair{-1, 5}, std::pair{9, 8}, std::pair{0, 100}}) {
        EXPECT_EQ(engineErrorOf([&] { b.ControlRange(range.first, range.second, true); }),
                  kVxErrInvalidParameter)
            << range.first << ".." << range.second;
    }
}

TEST(TtaBitsLists, CommaTextBothWays) {
    TtaBits b(20);
    EXPECT_EQ(b.CommaText(), "");
    fill(b, {1, 5, 9});
    EXPECT_EQ(b.CommaText(), "1,5,9");
    // The arguments are the lowest bit to list, a number added to each entry and the direction.
    // From 2 upward the members are 5 and 9, which with 100 added and in falling order give
    // 109,105.
    EXPECT_EQ(b.CommaTextEx(2, 100, false), "109,105");
    EXPECT_EQ(b.CommaTextEx(0, -1, true), "0,4,8");

    // Reading a list replaces the members. Blanks around a number, an empty entry without blanks
    // after the first number and a comma at the end are accepted, whereas a leading comma or an
    // entry of blanks alone fails in the table below.
    b.setCommaText(" 3 , 4,,7,");
    EXPECT_EQ(b.CommaText(), "3,4,7");
    EXPECT_EQ(b.Count(), 3);
    b.setCommaText("");
    EXPECT_EQ(b.Count(), 0);

    static const struct {
        const char* text;
        bool conversion;  // else container error 55
    } bad[] = {{",3", true},          {"3,x", true}, {"3, ,4", true},
               {"99999999999", true}, {"21", false}, {"-1", false}};
    for (const auto& c : bad) {
        TtaBits t(20);
        bool conversion = false;
        int32_t container = 0;
        // Text that is no 32-bit number raises EConvertError, and a number outside 0..Max raises
        // EStContainerError. Both outcomes are recorded, so the wrong kind of exception fails the
        // comparison just as no exception does.
        try {
            t.setCommaText(c.text);
        } catch (const EConvertError&) {
            conversion = true;
        } catch (const EStContainerError& e) {
            container = e.ErrorCode();
        }
        EXPECT_EQ(conversion, c.conversion) << c.text;
        EXPECT_EQ(container, c.conversion ? 0 : stscBadIndex) << c.text;
        EXPECT_EQ(t.Max(), 20) << c.text;
    }
}

TEST(TtaBitsText, AsStringRoundTripsWithZeroPadding) {
    TtaBits b(100);
    fill(b, {5, 6, 7});  // a 25-byte form: padded with two zero bytes
    const QString text = b.AsString();
    // Four characters carry three bytes. The 25 bytes are filled up to 27, which gives 9 groups
    // and 36 characters.
    EXPECT_EQ(text.size(), 36);
    Bytes raw(27, 0);
    vxbits::sixBitDecode(text, raw.data());
    Bytes expected(size_t(b.CompressBufferSize()), 0);
    b.CompressTo(expected);
    expected.resize(27);
    EXPECT_EQ(raw, expected);
    // Six bits map to one character: value 0 becomes the backquote, code 96, and the others 32
    // plus the value, so no blank occurs in the text.
    for (QChar ch : text) EXPECT_TRUE(ch.unicode() > 32 && ch.unicode() <= 96) << int(ch.unicode());

    TtaBits back(0);
    back.setAsString(text);
    EXPECT_EQ(setBits(back), std::vector<int32_t>({5, 6, 7}));

    TtaBits empty(10);
    // An empty form is 24 bytes, mostly zero, hence 32 backquotes. Byte 8, the low byte of the
    // length, ends in character 11, where 24 + 32 is the code of '8'. Byte 20, the method, ends in
    // character 27, where 1 + 32 is '!'.
    QString emptyText(32, u'`');
    emptyText[11] = u'8';  // the length 24
    emptyText[27] = u'!';  // method 1
    EXPECT_EQ(empty.AsString(), emptyText);

    // An empty text, 28 characters, which make 21 bytes and no full header, and 33 characters,
    // which are not whole groups of four. All are refused and the set keeps its members.
    for (const QString& bad : {QString(), QString(28, u'`'), QString(33, u'`')}) {
        EXPECT_EQ(engineErrorOf([&] { back.setAsString(bad); }), kVxErrInvalidParameter) << bad.size();
    }
    EXPECT_EQ(setBits(back), std::vector<int32_t>({5, 6, 7}));
}

TEST(TtaBitsText, PaddingIsZeroEvenAfterAnAbandonedRunLengthAttempt) {
    // Five bits far apart: the run-length attempt is tried and then given up for the shorter gap list,
    // leaving its bytes in the buffer after the form.
    TtaBits b(259966);
    fill(b, {208, 65743, 131278, 132317, 197851});
    const QString text = b.AsString();
    // The gaps are 65535, 65535, 1039 and 65534, so the form has 32 bytes and one byte of padding.
    // The last group is 0xFE, 0xFF from the gap 65534, then the zero byte, which encodes to
    // exactly these four characters.
    EXPECT_TRUE(text.endsWith(QStringLiteral("_O\\`"))) << text.right(8).toStdString();

    const Bytes form = compress(b);
    Bytes raw(size_t(text.size() / 4 * 3), 0xAB);
    vxbits::sixBitDecode(text, raw.data());
    ASSERT_GE(raw.size(), form.size());
    // The comparison starts at byte 4, because CompressTo leaves the first four bytes as the
    // caller had them: here compress filled them with 0xAB.
    EXPECT_EQ(Bytes(raw.begin() + 4, raw.begin() + ptrdiff_t(form.size())), Bytes(form.begin() + 4, form.end()));
    for (size_t k = form.size(); k < raw.size(); ++k) EXPECT_EQ(raw[k], 0) << "padding byte " << k;
}

TEST(TtaBitsMisc, CompareBitsAndMethodNames) {
    TtaBits a(20), b(20), c(7);
    fill(a, {3});
    fill(b, {3});
    fill(c, {3});
    EXPECT_EQ(a.CompareBits(b), 0u);
    EXPECT_EQ(a.CompareBits(c), 0u);  // only the common bytes count
    b.SetBit(4);
    // The result is unsigned, so this is the value -1 converts to. It must not be tested with < 0.
    EXPECT_EQ(a.CompareBits(b), 4294967295u);
    const char* names[] = {"cm1xx", "cmNone", "cmSet", "cmInc", "cmCopy", "cmRLE", "unknown"};
    // The position in the array is the method's number in the stored form, so the order of the
    // names is fixed by the format. 6 and -1 lie just outside the range.
    for (int k = 0; k < 7; ++k) EXPECT_EQ(TtaBits::CompressionMethodAsString(k), names[k]);
    EXPECT_EQ(TtaBits::CompressionMethodAsString(-1), "unknown");
    EXPECT_EQ(a.FastFirstSet(), 3);
    EXPECT_EQ(a.FastLastSet(), 3);
}

namespace {

// The members by looking at every bit, without the summaries the searches use.
std::vector<int32_t> membersBitByBit(const TtaBits& b, int32_t from = 0) {
    std::vector<int32_t> out;
    for (int32_t n = from; n <= b.Max(); ++n) {
        if (b.BitIsSet(n)) out.push_back(n);
    }
    return out;
}

// Starts strictly after n, which need not be a member itself.
std::vector<int32_t> walkFrom(const TtaBits& b, int32_t n) {
    std::vector<int32_t> out;
    for (n = b.NextSet(n); n >= 0; n = b.NextSet(n)) out.push_back(n);
    return out;
}

std::vector<int32_t> walkDown(const TtaBits& b) {
    std::vector<int32_t> out;
    // Walks from the last member down and puts each find at the front, so the result is ascending
    // and can be compared directly with the upward walks.
    for (int32_t n = b.LastSet(); n >= 0; n = b.PrevSet(n)) out.insert(out.begin(), n);
    return out;
}

Bytes copyFormOf(const TtaBits& b) {
    Bytes buffer(size_t(b.CopyBufferSize()), 0);
    b.CopyTo(buffer);
    return buffer;
}

}  // namespace

// A walk stopped at a member, then a change of any kind, then the walk goes on: it and every other search
// must see the change. Members sit in one word, in neighbouring words of one block, in other blocks and
// in the second half of the word summary, so that a word or block left unmarked, or a walk that goes on
// from where it stopped before the change, loses or invents members.
TEST(TtaBitsSearch, WalksSeeEveryKindOfChange) {
    constexpr int32_t kMax = 8191;
    // Counting 64-bit words, 5 is in word 0, 70 and 90 share word 1, 640 is alone in word 10, 4100
    // is in word 64 and 8000 in word 125. Clearing 640 therefore empties a whole word, and words
    // 64 and up need the second half of the summary.
    static const std::initializer_list<int32_t> kMembers = {5, 70, 90, 640, 4100, 8000};
    TtaBits other(kMax);
    fill(other, {1, 71, 700, 6000});
    const Bytes otherCopy = copyFormOf(other);
    Bytes otherForm = compress(other);

    // Count after the change: the members, except where a change keeps the count it had.
    constexpr int32_t kCountBefore = 6;
    static const struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table may capture nothing. They can
        // still use kMax because it is a compile-time constant.
        void (*change)(TtaBits& b, const TtaBits& other, const Bytes& otherCopy, const Bytes& otherForm);
        int32_t count = -1;  // -1: the number of members after the change
    } cases[] = {
        {"bit set in the walk's word", [](TtaBits& b, auto&, auto&, auto&) { b.SetBit(75); }},
        {"bit set in the next word", [](TtaBits& b, auto&, auto&, auto&) { b.SetBit(130); }},
        {"bit set in another block", [](TtaBits& b, auto&, auto&, auto&) { b.SetBit(3000); }},
        {"bit cleared ahead in the word", [](TtaBits& b, auto&, auto&, auto&) { b.ClearBit(90); }},
        {"last bit of a word cleared", [](TtaBits& b, auto&, auto&, auto&) { b.ClearBit(640); }},
        {"word emptied and set again",
         [](TtaBits& b, auto&, auto&, auto&) {
             b.ClearBit(640);
             b.SetBit(641);
         }},
        {"range set", [](TtaBits& b, auto&, auto&, auto&) { b.ControlRange(100, 300, true); }},
        {"range cleared", [](TtaBits& b, auto&, auto&, auto&) { b.ControlRange(71, 5000, false); }},
        {"cleared", [](TtaBits& b, auto&, auto&, auto&) { b.Clear(); }},
        {"all set", [](TtaBits& b, auto&, auto&, auto&) { b.SetBits(); }},
        {"inverted", [](TtaBits& b, auto&, auto&, auto&) { b.InvertBits(); }},
        {"array written, then recounted",
         [](TtaBits& b, auto&, auto&, auto&) {
             // Writes past the set's own methods: byte 20 gains bit 164, and byte 11, bits 88..95,
             // loses member 90. The Recount afterwards makes the set notice both.
             uint8_t* p = b.Bits();
             p[20] = 0x10;
             p[11] = 0;
             b.Recount();
         }},
        {"byte written, then recounted",
         [](TtaBits& b, auto&, auto&, auto&) {
             *b.btByte(600) = 1;
             b.Recount();
         }},
        {"copied from a set", [](TtaBits& b, const TtaBits& o, auto&, auto&) { b.CopyBits(&o); }},
        {"copied from a set whose array was handed out",
         [](TtaBits& b, const TtaBits& o, auto&, auto&) {
             TtaBits written(o.Max());
             written.Bits()[900] = 4;
             b.CopyBits(&written);
         },
         0},  // the source's count, which its unannounced write did not change
        {"or", [](TtaBits& b, const TtaBits& o, auto&, auto&) { b.OrBits(&o); }},
        {"and", [](TtaBits& b, const TtaBits& o, auto&, auto&) { b.AndBits(&o); }},
        {"compressed form read",
         [](TtaBits& b, auto&, auto&, const Bytes& f) {
             b.DecompressFrom(std::span<const uint8_t>(f.data(), f.size()));
         }},
        {"run-length form read",
         [](TtaBits& b, auto&, auto&, auto&) {
             TtaBits runs(kMax);
             runs.ControlRange(2000, 2500, true);
             runs.SetBit(7000);
             const Bytes f = compress(runs);
             // Without this check the case could quietly test another reader, should a different
             // method be chosen for these members. On failure it leaves just this lambda, and the
             // checks in the loop still run.
             ASSERT_EQ(le32(f, 20), cmRLE);
             b.DecompressFrom(std::span<const uint8_t>(f.data(), f.size()));
         }},
        {"copy form read", [](TtaBits& b, auto&, const Bytes& c, auto&) { b.CopyFrom(c); }},
        {"smaller copy form read",
         [](TtaBits& b, auto&, auto&, auto&) {
             TtaBits small(1023);
             small.SetBit(1000);
             b.ResizeFrom(copyFormOf(small));
         }},
        {"switched and back",
         [](TtaBits& b, auto&, const Bytes& c, auto&) {
             // A private copy is needed because switching works on the buffer itself, and the
             // shared form is handed to the other cases too.
             Bytes buffer = c;
             b.SwitchTo(buffer);
             EXPECT_EQ(walkFrom(b, 70), std::vector<int32_t>({71, 700, 6000}));
             b.SwitchBack();
         }},
        {"switched, written and back",
         [](TtaBits& b, auto&, const Bytes& c, auto&) {
             Bytes buffer = c;
             b.SwitchTo(buffer);
             // Bit 80 goes into the buffer and must be absent after switching back, while 81 goes
             // into the set's own array. Marks carried over from one array to the other would make
             // the walks differ from the bits.
             b.SetBit(80);
             b.SwitchBack();
             b.SetBit(81);
         }},
        {"grown", [](TtaBits& b, auto&, auto&, auto&) { b.SetMax(20000); }},
        {"shrunk below members", [](TtaBits& b, auto&, auto&, auto&) { b.SetMax(639); }, kCountBefore},
        {"shrunk within the last byte", [](TtaBits& b, auto&, auto&, auto&) { b.SetMax(8000); }},
        {"assembled",
         [](TtaBits& b, auto&, auto&, auto&) {
             TtaBits piece(63);
             piece.SetBit(9);
             b.Assemble(piece, 128);
         }},
        {"appended", [](TtaBits& b, const TtaBits& o, auto&, auto&) { b.Append(o, 4095); }},
        {"broken apart into", [](TtaBits& b, const TtaBits& o, auto&, auto&) { o.BreakApart(b, 0); }},
        {"stream read",
         [](TtaBits& b, const TtaBits& o, auto&, auto&) {
             QBuffer device;
             device.open(QIODevice::ReadWrite);
             const_cast<TtaBits&>(o).StoreToStream(device);
             // Storing leaves the device at its end, so it is rewound before the same bytes are
             // read back.
             device.seek(0);
             b.LoadFromStream(device);
         }},
    };
    for (const Case& c : cases) {
        TtaBits b(kMax);
        // A fresh set for each case, so the changes do not build on one another.
        fill(b, kMembers);
        // Stopped at 70, with more members ahead in its word, its block and beyond.
        ASSERT_EQ(b.NextSet(b.FirstSet()), 70);
        c.change(b, other, otherCopy, otherForm);
        // Goes on from 70, whether or not the change left it a member, but never from beyond the
        // current Max.
        const int32_t from = std::min(70, b.Max());
        EXPECT_EQ(walkFrom(b, from), membersBitByBit(b, from + 1)) << c.name;
        const std::vector<int32_t> all = membersBitByBit(b);
        // Count is checked apart from the members, as the two can differ on purpose. After
        // SetMax(639) members 5, 70 and 90 remain, yet Count keeps the 6 it had before.
        EXPECT_EQ(b.Count(), c.count >= 0 ? c.count : int32_t(all.size())) << c.name;
        EXPECT_EQ(setBits(b), all) << c.name;
        EXPECT_EQ(walkDown(b), all) << c.name;
        // Walked again from the middle after a full walk: the remembered place is the last member.
        if (all.size() >= 2) {
            EXPECT_EQ(walkFrom(b, all[0]), std::vector<int32_t>(all.begin() + 1, all.end())) << c.name;
        }
    }
}
