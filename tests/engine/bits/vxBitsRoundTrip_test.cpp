// Thousands of random sets of many shapes compress within CompressBufferSize, never beyond the occupied
// bytes plus the header, to the very bytes of the plain reference writer, and come back bit for bit through
// the compressed, copy and text forms.
#include "engine/bits/vxBits.h"
#include "engine/bits/vxBitsCodec.h"
#include "engine/bits/vxBitsReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

enum class Shape { Empty, Single, Few, Sparse, Clustered, Dense, Runs, NearMax, GapEdge };

const char* shapeName(Shape s) {
    static const char* names[] = {"empty", "single", "few",      "sparse",  "clustered",
                                  "dense", "runs",   "near Max", "gap edge"};
    return names[int(s)];
}

class SetMaker {
public:
    explicit SetMaker(uint32_t seed) : m_rng(seed) {}

    int64_t pick(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(m_rng); }

    // Fills b (of a Max the shape chose) and returns it.
    std::unique_ptr<TtaBits> make(Shape shape) {
        const int32_t max =
            int32_t(shape == Shape::Sparse || shape == Shape::GapEdge ? pick(1000, 3000000) : pick(0, 40000));
        auto b = std::make_unique<TtaBits>(max);
        switch (shape) {
            case Shape::Empty:
                break;
            case Shape::Single:
                b->SetBit(int32_t(pick(0, max)));
                break;
            case Shape::Few:
                for (int64_t k = pick(2, 6); k > 0; --k) b->SetBit(int32_t(pick(0, max)));
                break;
            case Shape::Sparse:
                for (int64_t k = pick(4, 400); k > 0; --k) b->SetBit(int32_t(pick(0, max)));
                break;
            case Shape::Clustered: {
                for (int64_t c = pick(1, 20); c > 0; --c) {
                    const int64_t at = pick(0, max);
                    const int64_t width = pick(1, 200);
                    for (int64_t k = pick(1, 60); k > 0; --k)
                        b->SetBit(int32_t(std::min<int64_t>(max, at + pick(0, width))));
                }
                break;
            }
            case Shape::Dense: {
                const int64_t permille = pick(200, 1000);
                for (int64_t n = 0; n <= max; ++n) {
                    if (pick(1, 1000) <= permille) b->SetBit(int32_t(n));
                }
                break;
            }
            case Shape::Runs: {
                for (int64_t r = pick(1, 30); r > 0; --r) {
                    const int64_t first = pick(0, max);
                    const int64_t last = std::min<int64_t>(max, first + pick(0, 3000));
                    b->ControlRange(int32_t(first), int32_t(last), pick(0, 3) != 0);
                }
                break;
            }
            case Shape::NearMax:
                for (int64_t k = pick(1, 40); k > 0; --k)
                    b->SetBit(int32_t(std::max<int64_t>(0, max - pick(0, 20))));
                break;
            case Shape::GapEdge: {
                // Few bits whose distances sit around the 16-bit limit.
                int64_t n = pick(0, 100);
                for (int64_t k = pick(3, 260); k > 0 && n <= max; --k) {
                    b->SetBit(int32_t(n));
                    n += pick(0, 3) == 0 ? pick(65530, 65540) : pick(1, 300);
                }
                break;
            }
        }
        return b;
    }

private:
    std::mt19937 m_rng;
};

constexpr size_t kGuard = 32;

}  // namespace

TEST(TtaBitsRoundTrip, RandomSetsOfManyShapes) {
    SetMaker maker(20261215);
    const Shape shapes[] = {Shape::Empty, Shape::Single, Shape::Few,     Shape::Sparse, Shape::Clustered,
                            Shape::Dense, Shape::Runs,   Shape::NearMax, Shape::GapEdge};
    int methodsSeen[6] = {};
    for (int round = 0; round < 600; ++round) {
        for (Shape shape : shapes) {
            const std::unique_ptr<TtaBits> b = maker.make(shape);
            b->Recount();
            const std::string what = std::string(shapeName(shape)) + " round " + std::to_string(round) +
                                     " Max " + std::to_string(b->Max()) + " count " +
                                     std::to_string(b->Count());
            std::vector<uint8_t> buffer(size_t(b->CompressBufferSize()) + kGuard, 0x5A);
            const int32_t length =
                b->CompressTo(std::span<uint8_t>(buffer.data(), size_t(b->CompressBufferSize())));
            ASSERT_LE(length, b->CompressBufferSize()) << what;
            ASSERT_TRUE(std::all_of(buffer.end() - kGuard, buffer.end(), [](uint8_t x) { return x == 0x5A; }))
                << what;
            ASSERT_EQ(vxbits::readLE32(buffer.data() + 8), length) << what;
            const std::vector<uint8_t> reference = vxbitsref::referenceForm(*b);
            ASSERT_EQ(int64_t(reference.size()), length) << what;
            ASSERT_TRUE(std::equal(reference.begin() + 4, reference.end(), buffer.begin() + 4)) << what;
            const int32_t method = vxbits::readLE32(buffer.data() + 20);
            ASSERT_GE(method, cmNone) << what;
            ASSERT_LE(method, cmRLE) << what;
            ++methodsSeen[method];
            if (b->Count() > 0) {
                const int64_t span = b->LastSet() / 8 - b->FirstSet() / 8 + 1;
                ASSERT_LE(length, 24 + span) << what;
            }

            // Exactly the written length: the reader must need nothing beyond it.
            const std::span<const uint8_t> stored(buffer.data(), size_t(length));
            TtaBits same(b->Max());
            same.SetBits();
            same.DecompressFrom(stored);
            ASSERT_EQ(same.CompareBits(*b), 0u) << what << " method " << method;
            ASSERT_EQ(same.Count(), b->Count()) << what;

            TtaBits grown(0);
            grown.DecompressFromEx(stored);
            ASSERT_EQ(grown.Count(), b->Count()) << what;
            ASSERT_EQ(grown.LastSet(), b->LastSet()) << what;
            ASSERT_EQ(grown.CompareBits(*b), 0u) << what;

            if (round % 10 == 0) {
                TtaBits text(0);
                text.setAsString(b->AsString());
                ASSERT_EQ(text.CommaText(), b->CommaText()) << what;

                std::vector<uint8_t> copy(size_t(b->CopyBufferSize()));
                b->CopyTo(copy);
                TtaBits fromCopy(b->Max());
                fromCopy.CopyFrom(copy);
                ASSERT_EQ(fromCopy.CompareBits(*b), 0u) << what;
            }
        }
    }
    // The shapes reach every method the writer can choose.
    for (int m = cmNone; m <= cmRLE; ++m)
        EXPECT_GT(methodsSeen[m], 0) << TtaBits::CompressionMethodAsString(m).toStdString();
}
