// Compressed bit sets against CRoaring, on posting-list shaped sets of one million records (and two of ten
// million): compress against portable serialisation, decompress against deserialisation, and a walk over
// all members with NextSet against CRoaring's iterator, as throughput (postings per second) and time.
// Compress and decompress also run against the plain writer and reader of the same form (plainBits.h),
// the yardstick for the shapes stored run-length encoded.
// The size table is printed first, with a check that TtaBits and the plain writer give the same bytes
// and read them back to the same bits; each compress and decompress benchmark also reports its size.
#include "engine/bits/vxBits.h"

#include "plainBits.h"

#include <benchmark/benchmark.h>
#include <roaring/roaring.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int32_t kMax = 999999;
constexpr int32_t kMaxLarge = 9999999;

struct Shape {
    const char* name;
    std::unique_ptr<TtaBits> bits;
    std::vector<uint32_t> postings;
};

std::vector<Shape>& shapes() {
    static std::vector<Shape> all = [] {
        std::mt19937 rng(42);
        auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
        std::vector<Shape> out;
        auto add = [&](const char* name, auto&& fill, int32_t max = kMax) {
            Shape s{name, std::make_unique<TtaBits>(max), {}};
            fill(*s.bits);
            for (int32_t n = s.bits->FirstSet(); n >= 0; n = s.bits->NextSet(n)) s.postings.push_back(uint32_t(n));
            out.push_back(std::move(s));
        };
        add("sparse", [&](TtaBits& b) {  // a rare word: 0.1 % of the records
            for (int k = 0; k < 1000; ++k) b.SetBit(int32_t(pick(0, kMax)));
        });
        add("few", [&](TtaBits& b) {  // a very rare word: the gap and index lists' ground
            for (int k = 0; k < 60; ++k) b.SetBit(int32_t(pick(0, kMax)));
        });
        add("clustered", [&](TtaBits& b) {  // a topic word: bursts of neighbouring records
            for (int c = 0; c < 200; ++c) {
                const int64_t at = pick(0, kMax - 256);
                for (int k = 0; k < 50; ++k) b.SetBit(int32_t(at + pick(0, 255)));
            }
        });
        add("onepct", [](TtaBits& b) {  // a word in one record of a hundred, at random
            // Its own draws, so that the shapes after it are the sets of the earlier rounds.
            std::mt19937 own(1);
            while (b.Count() < 10000) b.SetBit(int32_t(std::uniform_int_distribution<int32_t>(0, kMax)(own)));
        });
        add("dense", [&](TtaBits& b) {  // a common word: half of the records
            for (int32_t n = 0; n <= kMax; ++n) {
                if (pick(0, 1)) b.SetBit(n);
            }
        });
        add("runs", [&](TtaBits& b) {  // records imported together: long ranges
            for (int r = 0; r < 10; ++r) {
                const int64_t at = pick(0, kMax - 20000);
                b.ControlRange(int32_t(at), int32_t(at + 19999), true);
            }
        });
        add(
            "sparse10m",  // a rare word in a large table: the array is almost all empty
            [&](TtaBits& b) {
                for (int k = 0; k < 100; ++k) b.SetBit(int32_t(pick(0, kMaxLarge)));
            },
            kMaxLarge);
        add(
            "dense10m",  // a common word in a large table
            [&](TtaBits& b) {
                for (int32_t n = 0; n <= kMaxLarge; ++n) {
                    if (pick(0, 1)) b.SetBit(n);
                }
            },
            kMaxLarge);
        return out;
    }();
    return all;
}

roaring_bitmap_t* toRoaring(const Shape& s) {
    roaring_bitmap_t* r = roaring_bitmap_create();
    roaring_bitmap_add_many(r, s.postings.size(), s.postings.data());
    roaring_bitmap_run_optimize(r);
    return r;
}

void BM_TtaCompress(benchmark::State& state) {
    Shape& s = shapes()[size_t(state.range(0))];
    std::vector<uint8_t> buffer(size_t(s.bits->CompressBufferSize()));
    int32_t length = 0;
    for (auto _ : state) {
        length = s.bits->CompressTo(buffer);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetLabel(s.name);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.postings.size()));
    state.counters["bytes"] = length;
}

void BM_TtaDecompress(benchmark::State& state) {
    Shape& s = shapes()[size_t(state.range(0))];
    std::vector<uint8_t> buffer(size_t(s.bits->CompressBufferSize()));
    const int32_t length = s.bits->CompressTo(buffer);
    TtaBits target(s.bits->Max());
    const TtaBits& seen = target;
    for (auto _ : state) {
        target.DecompressFrom(std::span<const uint8_t>(buffer.data(), size_t(length)));
        benchmark::DoNotOptimize(seen.Bits());
    }
    if (target.Count() != int32_t(s.postings.size())) state.SkipWithError("round trip lost postings");
    state.SetLabel(s.name);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.postings.size()));
    state.counters["bytes"] = length;
}

// The plain writer needs room for a list of up to 256 members after the buffer's end.
std::vector<uint8_t> plainBuffer(const TtaBits& bits) { return std::vector<uint8_t>(size_t(bits.CompressBufferSize()) + 2048); }

void BM_PlainCompress(benchmark::State& state) {
    Shape& s = shapes()[size_t(state.range(0))];
    const plainbits::Bits plain(s.bits->Max(), static_cast<const TtaBits&>(*s.bits).Bits());
    std::vector<uint8_t> buffer = plainBuffer(*s.bits);
    int64_t length = 0;
    for (auto _ : state) {
        length = plainbits::compressTo(plain, buffer.data());
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetLabel(s.name);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.postings.size()));
    state.counters["bytes"] = double(length);
}

void BM_PlainDecompress(benchmark::State& state) {
    Shape& s = shapes()[size_t(state.range(0))];
    plainbits::Bits plain(s.bits->Max(), static_cast<const TtaBits&>(*s.bits).Bits());
    std::vector<uint8_t> buffer = plainBuffer(*s.bits);
    const int64_t length = plainbits::compressTo(plain, buffer.data());
    bool ok = true;
    for (auto _ : state) {
        ok &= plainbits::decompressFrom(plain, buffer.data());
        benchmark::DoNotOptimize(plain.bytes.data());
    }
    if (!ok || plain.count != int64_t(s.postings.size())) state.SkipWithError("round trip lost postings");
    state.SetLabel(s.name);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.postings.size()));
    state.counters["bytes"] = double(length);
}

void BM_RoaringSerialize(benchmark::State& state) {
    Shape& s = shapes()[size_t(state.range(0))];
    roaring_bitmap_t* r = toRoaring(s);
    std::vector<char> buffer(roaring_bitmap_portable_size_in_bytes(r));
    size_t length = 0;
    for (auto _ : state) {
        length = roaring_bitmap_portable_serialize(r, buffer.data());
        benchmark::DoNotOptimize(buffer.data());
    }
    roaring_bitmap_free(r);
    state.SetLabel(s.name);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.postings.size()));
    state.counters["bytes"] = double(length);
}

// The least any reader of the run-length form can do: walk its blocks, reading only the control bytes and
// adding up the lengths. Its time is a floor under run-length decompress (and under writing those blocks).
void BM_RleWalk(benchmark::State& state) {
    Shape& s = shapes()[size_t(state.range(0))];
    std::vector<uint8_t> buffer(size_t(s.bits->CompressBufferSize()));
    const int32_t length = s.bits->CompressTo(buffer);
    if (buffer[20] != cmRLE) {
        state.SkipWithError("not stored run-length encoded");
        return;
    }
    const uint8_t* code = buffer.data() + kBitsHeaderSize;
    const int64_t n = length - kBitsHeaderSize;
    int64_t blocks = 0;
    for (auto _ : state) {
        int64_t p = 0;
        int64_t out = 0;
        blocks = 0;
        while (p < n) {
            const uint8_t c = code[p];
            if (c < 128) {
                out += c;
                p += 1 + c;
            } else {
                out += c - 128;
                p += 2;
            }
            ++blocks;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetLabel(s.name);
    state.counters["blocks"] = double(blocks);
    state.counters["bytes"] = double(n);
}

void BM_RoaringDeserialize(benchmark::State& state) {
    Shape& s = shapes()[size_t(state.range(0))];
    roaring_bitmap_t* r = toRoaring(s);
    std::vector<char> buffer(roaring_bitmap_portable_size_in_bytes(r));
    const size_t length = roaring_bitmap_portable_serialize(r, buffer.data());
    roaring_bitmap_free(r);
    uint64_t cardinality = 0;
    for (auto _ : state) {
        roaring_bitmap_t* back = roaring_bitmap_portable_deserialize_safe(buffer.data(), length);
        cardinality = roaring_bitmap_get_cardinality(back);
        roaring_bitmap_free(back);
    }
    if (cardinality != s.postings.size()) state.SkipWithError("round trip lost postings");
    state.SetLabel(s.name);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.postings.size()));
    state.counters["bytes"] = double(length);
}

void BM_TtaNextSet(benchmark::State& state) {
    Shape& s = shapes()[size_t(state.range(0))];
    const TtaBits& bits = *s.bits;
    uint64_t sum = 0;
    for (auto _ : state) {
        for (int32_t n = bits.FirstSet(); n >= 0; n = bits.NextSet(n)) sum += uint32_t(n);
        benchmark::DoNotOptimize(sum);
    }
    state.SetLabel(s.name);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.postings.size()));
}

void BM_RoaringIterate(benchmark::State& state) {
    Shape& s = shapes()[size_t(state.range(0))];
    roaring_bitmap_t* r = toRoaring(s);
    uint64_t sum = 0;
    for (auto _ : state) {
        roaring_uint32_iterator_t it;
        roaring_init_iterator(r, &it);
        for (; it.has_value; roaring_advance_uint32_iterator(&it)) sum += it.current_value;
        benchmark::DoNotOptimize(sum);
    }
    roaring_bitmap_free(r);
    state.SetLabel(s.name);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.postings.size()));
}

void shapeArgs(benchmark::internal::Benchmark* b) {
    for (size_t i = 0; i < shapes().size(); ++i) b->Arg(int64_t(i));
}

BENCHMARK(BM_TtaCompress)->Apply(shapeArgs);
BENCHMARK(BM_PlainCompress)->Apply(shapeArgs);
BENCHMARK(BM_RoaringSerialize)->Apply(shapeArgs);
BENCHMARK(BM_TtaDecompress)->Apply(shapeArgs);
BENCHMARK(BM_PlainDecompress)->Apply(shapeArgs);
BENCHMARK(BM_RoaringDeserialize)->Apply(shapeArgs);
BENCHMARK(BM_RleWalk)->Arg(0)->Arg(2)->Arg(3)->Arg(5);
BENCHMARK(BM_TtaNextSet)->Apply(shapeArgs);
BENCHMARK(BM_RoaringIterate)->Apply(shapeArgs);

// The plain writer's bytes (from offset 4: the first four are the caller's) against TtaBits', and both
// readers' bits against the set's.
bool samePlainForm(const Shape& s, const std::vector<uint8_t>& ours, int32_t length) {
    const TtaBits& bits = *s.bits;
    plainbits::Bits plain(bits.Max(), bits.Bits());
    std::vector<uint8_t> form = plainBuffer(bits);
    if (plainbits::compressTo(plain, form.data()) != length) return false;
    if (std::memcmp(form.data() + 4, ours.data() + 4, size_t(length - 4)) != 0) return false;
    plainbits::Bits back(bits.Max(), std::vector<uint8_t>(size_t(bits.BlockSize()), 0xA5).data());
    TtaBits read(bits.Max());
    read.SetBits();
    read.DecompressFrom(std::span<const uint8_t>(ours.data(), size_t(length)));
    return plainbits::decompressFrom(back, form.data()) &&
           std::memcmp(back.bytes.data(), bits.Bits(), size_t(bits.BlockSize())) == 0 &&
           read.CompareBits(bits) == 0 && read.Count() == bits.Count();
}

bool printSizes() {
    std::printf("%-10s %9s %12s %8s %12s %8s %12s %6s\n", "shape", "postings", "TtaBits B", "method", "Roaring B",
                "ratio", "plain B", "same");
    bool allSame = true;
    for (const Shape& s : shapes()) {
        std::vector<uint8_t> buffer(size_t(s.bits->CompressBufferSize()));
        const int32_t length = s.bits->CompressTo(buffer);
        const int32_t method = int32_t(buffer[20]);
        roaring_bitmap_t* r = toRoaring(s);
        const size_t roaring = roaring_bitmap_portable_size_in_bytes(r);
        roaring_bitmap_free(r);
        const bool same = samePlainForm(s, buffer, length);
        allSame &= same;
        std::printf("%-10s %9zu %12d %8s %12zu %8.2f %12d %6s\n", s.name, s.postings.size(), length,
                    TtaBits::CompressionMethodAsString(method).toLatin1().constData(), roaring,
                    double(length) / double(roaring), s.bits->BlockSize(), same ? "yes" : "NO");
    }
    std::fflush(stdout);
    return allSame;
}

}  // namespace

int main(int argc, char** argv) {
    if (!printSizes()) {
        std::fprintf(stderr, "TtaBits and the plain writer disagree: no figures\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
