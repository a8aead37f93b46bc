// Thousands of random sets of many shapes compress within CompressBufferSize, never beyond the occupied
// bytes plus the header, to the very bytes of the plain reference writer, and come back bit for bit through
// the compressed, copy and text forms.
#include "engine/bits/vxBits.h"
#include "engine/bits/vxBitsCodec.h"
#include "engine/bits/vxBitsReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <random>
#include <vector>

namespace {

enum class Shape { Empty, Single, Few, Sparse, Clustered, Dense, Runs, NearMax, GapEdge };

const char* shapeName(Shape s) {
    // Indexed by the enumerator's value, so the names must stay in the order of Shape.
    static const char* names[] = {"empty", "single", "few",      "sparse",  "clustered",
                                  "dense", "runs",   "near Max", "gap edge"};
    return names[int(s)];
}

// Draws random sets from one seeded generator. Every draw advances the same state, so adding or
// removing a pick changes all the sets made after it. The standard fixes the output of mt19937 but
// not that of the distribution, so another standard library may give other sets for the same seed.
class SetMaker {
public:
    explicit SetMaker(uint32_t seed) : m_rng(seed) {}

    // Both ends are included, and lo must not exceed hi.
    int64_t pick(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(m_rng); }

    // Fills b (of a Max the shape chose) and returns it.
    std::unique_ptr<TtaBits> make(Shape shape) {
        // Sparse and gap-edge sets need room for distances beyond 65535. The other shapes stay at
        // 40000 or below, where every gap fits 16 bits.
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
                // The same bit may be drawn twice, so the set can end up with fewer members than
                // draws. Small counts matter here because the writer treats up to two, exactly
                // three, and four or more members differently.
                for (int64_t k = pick(2, 6); k > 0; --k) b->SetBit(int32_t(pick(0, max)));
                break;
            case Shape::Sparse:
                for (int64_t k = pick(4, 400); k > 0; --k) b->SetBit(int32_t(pick(0, max)));
                break;
            case Shape::Clustered: {
                // Up to 20 groups, each within about 200 bits, which may overlap. Members that
                // would pass Max are pulled back onto it.
                for (int64_t c = pick(1, 20); c > 0; --c) {
                    const int64_t at = pick(0, max);
                    const int64_t width = pick(1, 200);
                    for (int64_t k = pick(1, 60); k > 0; --k)
                        b->SetBit(int32_t(std::min<int64_t>(max, at + pick(0, width))));
                }
                break;
            }
            case Shape::Dense: {
                // The fill goes from about a fifth of the bits to all of them: at 1000 every draw
                // passes, so the set is full.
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
                    // One range in four clears instead of setting, which cuts holes into earlier
                    // runs and can even leave the set empty.
                    b->ControlRange(int32_t(first), int32_t(last), pick(0, 3) != 0);
                }
                break;
            }
            // All members lie within 20 bits of Max, so they exercise the last, often partly used,
            // byte. A Max below 20 is why the position is held at 0 or more.
            case Shape::NearMax:
                for (int64_t k = pick(1, 40); k > 0; --k)
                    b->SetBit(int32_t(std::max<int64_t>(0, max - pick(0, 20))));
                break;
            case Shape::GapEdge: {
                // Few bits whose distances sit around the 16-bit limit.
                int64_t n = pick(0, 100);
                for (int64_t k = pick(3, 260); k > 0 && n <= max; --k) {
                    b->SetBit(int32_t(n));
                    // One step in four is 65530 to 65540, on both sides of the largest distance a
                    // 16-bit gap can hold; the others are short. The loop also ends once n passes
                    // Max, so no bit is set outside the set.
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

// Bytes kept behind the offered buffer, filled with a known pattern, to show a write past its end.
constexpr size_t kGuard = 32;

}  // namespace

TEST(TtaBitsRoundTrip, RandomSetsOfManyShapes) {
    // A fixed seed lets the shape and round in a failure message be reached again by a rerun.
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
            // Asked before anything is written, then compared below with the method and length
            // found in the written header.
            const TtaBits::Compression choice = b->chooseCompression();
            std::vector<uint8_t> buffer(size_t(b->CompressBufferSize()) + kGuard, 0x5A);
            // The span leaves out the guard bytes, so the writer is told only the size that
            // CompressBufferSize promises to be enough.
            const int32_t length =
                b->CompressTo(std::span<uint8_t>(buffer.data(), size_t(b->CompressBufferSize())));
            ASSERT_LE(length, b->CompressBufferSize()) << what;
            ASSERT_TRUE(std::all_of(buffer.end() - kGuard, buffer.end(), [](uint8_t x) { return x == 0x5A; }))
                << what;
            ASSERT_EQ(vxbits::readLE32(buffer.data() + 8), length) << what;
            const std::vector<uint8_t> reference = vxbitsref::referenceForm(*b);
            ASSERT_EQ(int64_t(reference.size()), length) << what;
            // The first four bytes are left out of the comparison: the reference keeps them zero,
            // and what the writer puts there is not checked here.
            ASSERT_TRUE(std::equal(reference.begin() + 4, reference.end(), buffer.begin() + 4)) << what;
            const int32_t method = vxbits::readLE32(buffer.data() + 20);
            ASSERT_EQ(choice, (TtaBits::Compression{method, length})) << what << ": the choice is what is written";
            // The range is asserted before method is used as an index into methodsSeen.
            ASSERT_GE(method, cmNone) << what;
            ASSERT_LE(method, cmRLE) << what;
            ++methodsSeen[method];
            // An empty set has no first or last member to measure a span from. For the others the
            // bound is the header plus a plain copy of the occupied bytes.
            if (b->Count() > 0) {
                const int64_t span = b->LastSet() / 8 - b->FirstSet() / 8 + 1;
                ASSERT_LE(length, 24 + span) << what;
            }

            // Exactly the written length: the reader must need nothing beyond it.
            const std::span<const uint8_t> stored(buffer.data(), size_t(length));
            TtaBits same(b->Max());
            // Starts with every bit set, so a reader that fails to clear what the stored form
            // leaves out is caught by the comparison.
            same.SetBits();
            same.DecompressFrom(stored);
            ASSERT_EQ(same.CompareBits(*b), 0u) << what << " method " << method;
            ASSERT_EQ(same.Count(), b->Count()) << what;

            // Starts with Max 0, so the reader must enlarge the set to hold the stored members.
            // Max itself is not compared, only the count, the last member and the bits.
            TtaBits grown(0);
            grown.DecompressFromEx(stored);
            ASSERT_EQ(grown.Count(), b->Count()) << what;
            ASSERT_EQ(grown.LastSet(), b->LastSet()) << what;
            ASSERT_EQ(grown.CompareBits(*b), 0u) << what;

            // The text and copy forms are tried in 60 of the 600 rounds for each shape.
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

namespace {

// A plain model of a set: one bool per bit of the array, spare bits included, and Count as the set
// keeps it (single bits move it by one, recounts make it the members, resizing leaves it).
struct Model {
    // The highest member allowed; bits beyond it in the last byte exist in the model but are never
    // listed as members.
    int32_t max = 0;
    std::vector<bool> bits;
    // Kept apart from bits on purpose: after a resize it may differ from the number of members
    // until something recounts.
    int64_t count = 0;
    void recounted() { count = int64_t(members().size()); }
    std::vector<int32_t> members() const {
        std::vector<int32_t> out;
        for (int32_t n = 0; n <= max; ++n) {
            if (bits[size_t(n)]) out.push_back(n);
        }
        return out;
    }
    void resize(int32_t newMax) {
        max = newMax;
        // Rounds up to whole bytes: Max 9 gives 17 / 8 = 2 bytes, so 16 bits. New bytes start
        // clear, while spare bits in a byte that stays keep their values.
        bits.resize(size_t(newMax + 8) / 8 * 8, false);
    }
};

std::vector<int32_t> walkUp(const TtaBits& b) {
    std::vector<int32_t> out;
    // A negative result ends the walk, and also covers the empty set, where the loop body never
    // runs.
    for (int32_t n = b.FirstSet(); n >= 0; n = b.NextSet(n)) out.push_back(n);
    return out;
}

std::vector<int32_t> walkDown(const TtaBits& b) {
    std::vector<int32_t> out;
    for (int32_t n = b.LastSet(); n >= 0; n = b.PrevSet(n)) out.push_back(n);
    // Brings the downward walk into rising order so both walks can be compared with the same
    // expected list.
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace

// What the set keeps beside its array (the member count, which blocks are empty) must follow every kind of
// change: single bits, ranges, whole-array operations, resizing, stored forms read in, writes through the
// array handed out, and work on a caller's buffer.
TEST(TtaBitsRoundTrip, SearchesAndFormsFollowEveryKindOfChange) {
    std::mt19937 rng(7);
    auto pick = [&](int64_t lo, int64_t hi) { return int32_t(std::uniform_int_distribution<int64_t>(lo, hi)(rng)); };
    for (int run = 0; run < 40; ++run) {
        Model m;
        // About half the runs use a set of at most 201 bits, where the edges are hit often; the
        // rest use large ones.
        m.resize(pick(0, 1) ? pick(0, 200) : pick(1000, 100000));
        TtaBits b(m.max);
        // The steps taken so far, joined into the failure message, since a wrong result may stem
        // from an earlier step.
        std::vector<std::string> done;
        for (int step = 0; step < 60; ++step) {
            const int op = pick(0, 12);
            switch (op) {
                case 0:
                case 1:
                case 2: {  // a few bits, often near each other or near Max
                    const int32_t at = pick(0, 3) == 0 ? std::max(0, m.max - pick(0, 70)) : pick(0, m.max);
                    for (int k = pick(1, 20); k > 0; --k) {
                        const int32_t n = std::min(m.max, at + pick(0, 600));
                        const bool state = pick(0, 3) != 0;
                        b.ControlBit(n, state);
                        // Must come before the model's bit is overwritten: the count moves only
                        // when the bit really changes, not when it is set or cleared again.
                        if (m.bits[size_t(n)] != state) m.count += state ? 1 : -1;
                        m.bits[size_t(n)] = state;
                    }
                    done.push_back("bits");
                    break;
                }
                case 3: {
                    const int32_t first = pick(0, m.max);
                    const int32_t last = std::min(m.max, first + pick(0, 5000));
                    const bool state = pick(0, 2) != 0;
                    b.ControlRange(first, last, state);
                    for (int32_t n = first; n <= last; ++n) m.bits[size_t(n)] = state;
                    // The range operation is expected to leave the spare bits clear and the count
                    // exact, even if an earlier invert or resize had left either otherwise.
                    m.bits.resize(size_t(m.max + 8) / 8 * 8);
                    for (size_t n = size_t(m.max) + 1; n < m.bits.size(); ++n) m.bits[n] = false;
                    m.recounted();
                    done.push_back("range");
                    break;
                }
                case 4:
                    b.Clear();
                    m.bits.assign(m.bits.size(), false);
                    m.count = 0;
                    done.push_back("clear");
                    break;
                case 5:
                    b.InvertBits();
                    m.bits.flip();
                    // Worked out from the kept count, not from the members: Max 9 with count 3
                    // gives 7. A count that a resize left out of step therefore stays so. The flip
                    // above includes the spare bits.
                    m.count = m.max - m.count + 1;
                    done.push_back("invert");
                    break;
                case 6: {  // smaller or larger, inside the last byte or not
                    // The count is deliberately left alone. Growing inside the last byte can also
                    // turn spare bits into members: after a set-all with Max 9, going to 12 makes
                    // 10, 11 and 12 members while the count stays 10.
                    const int32_t newMax = pick(0, 1) ? std::max(0, m.max - pick(0, 9))
                                                      : std::min(150000, m.max + pick(0, 3000));
                    b.SetMax(newMax);
                    const size_t bytes = size_t(newMax + 8) / 8;
                    m.max = newMax;
                    m.bits.resize(bytes * 8, false);
                    done.push_back("max " + std::to_string(newMax));
                    break;
                }
                case 7: {  // a stored form of another set read in
                    TtaBits other(m.max);
                    Model o;
                    o.resize(m.max);
                    for (int k = pick(0, 300); k > 0; --k) {
                        const int32_t n = pick(0, m.max);
                        other.SetBit(n);
                        o.bits[size_t(n)] = true;
                    }
                    if (pick(0, 1)) other.ControlRange(0, std::min(m.max, pick(0, 4000)), true);
                    // The length of the range was drawn inside the call, so the model learns it by
                    // reading the unbroken run of set bits from 0. Single bits met on the way are
                    // already marked, which does no harm.
                    for (int32_t n = 0; n <= std::min(m.max, 4000) && other.BitIsSet(n); ++n) o.bits[size_t(n)] = true;
                    std::vector<uint8_t> form(size_t(other.CompressBufferSize()));
                    const int32_t length = other.CompressTo(form);
                    b.DecompressFrom(std::span<const uint8_t>(form.data(), size_t(length)));
                    m.bits = o.bits;
                    m.recounted();
                    done.push_back("decompress");
                    break;
                }
                case 8: {  // the array written by the caller, then told by Recount
                    uint8_t* p = b.Bits();
                    const int32_t n = pick(0, m.max);
                    // Flips bits 1, 3, 4 and 6 of the byte holding n. With Max 9 and n 8 these are
                    // 9, 11, 12 and 14, of which only 9 can be a member; the model expects Recount
                    // to clear the spare ones.
                    p[n / 8] = uint8_t(p[n / 8] ^ 0x5A);
                    for (int k = 0; k < 8; ++k) {
                        if (0x5A >> k & 1) m.bits[size_t(n / 8 * 8 + k)] = !m.bits[size_t(n / 8 * 8 + k)];
                    }
                    b.Recount();
                    for (size_t k = size_t(m.max) + 1; k < m.bits.size(); ++k) m.bits[k] = false;
                    m.recounted();
                    done.push_back("written");
                    break;
                }
                case 9: {  // a copy form worked on in place, then given back
                    std::vector<uint8_t> copy(size_t(b.CopyBufferSize()));
                    b.CopyTo(copy);
                    // From here to SwitchBack the changes must land in the copy alone. The model
                    // is not touched, so the checks below demand that the set's own bits, count
                    // and searches return as they were.
                    b.SwitchTo(copy);
                    b.Clear();
                    b.SetBit(pick(0, m.max));
                    b.SwitchBack();
                    done.push_back("switched");
                    break;
                }
                case 10: {
                    TtaBits other(m.max);
                    const int32_t n = pick(0, m.max);
                    other.SetBit(n);
                    if (pick(0, 1)) {
                        b.OrBits(&other);
                        m.bits[size_t(n)] = true;
                    } else {
                        b.AndBits(&other);
                        // Read before the model is wiped: the other set holds only n, so the AND
                        // keeps n if it was a member and drops all else.
                        const bool was = m.bits[size_t(n)];
                        m.bits.assign(m.bits.size(), false);
                        m.bits[size_t(n)] = was;
                    }
                    for (size_t k = size_t(m.max) + 1; k < m.bits.size(); ++k) m.bits[k] = false;
                    m.recounted();
                    done.push_back("or/and");
                    break;
                }
                case 11: {  // a copy form of the same size read in
                    std::vector<uint8_t> copy(size_t(b.CopyBufferSize()), 0);
                    // A copy form built by hand: a 12-byte header with the total size at offset 8,
                    // then the bits, lowest first in each byte.
                    vxbits::writeLE32(copy.data() + 8, b.CopyBufferSize());
                    for (int k = pick(0, 50); k > 0; --k) {
                        const int32_t n = pick(0, m.max);
                        copy[12 + size_t(n / 8)] |= uint8_t(1u << (n % 8));
                    }
                    b.CopyFrom(copy);
                    for (size_t n = 0; n < m.bits.size(); ++n) m.bits[n] = copy[12 + n / 8] >> (n % 8) & 1;
                    for (size_t k = size_t(m.max) + 1; k < m.bits.size(); ++k) m.bits[k] = false;
                    m.recounted();
                    done.push_back("copy form");
                    break;
                }
                default:
                    b.SetBits();
                    // The spare bits are set too, though the count takes in only 0 to Max. A later
                    // resize can bring them into range.
                    m.bits.assign(m.bits.size(), true);
                    m.count = int64_t(m.max) + 1;
                    done.push_back("set all");
                    break;
            }
            std::string what;
            for (const std::string& d : done) what += d + " ";
            // Checked after every step, so a fault shows at the step that caused it. The checks
            // change nothing in the model, so they must leave the set's bits and count as they
            // were.
            const std::vector<int32_t> expected = m.members();
            ASSERT_EQ(walkUp(b), expected) << what;
            ASSERT_EQ(walkDown(b), expected) << what;
            // Compared with the kept count and not with the length of the expected list, as the
            // two may differ after a resize.
            ASSERT_EQ(b.Count(), m.count) << what;
            // The reference counts members from the array itself, so the written form must hold
            // the true number even while Count is out of step.
            const std::vector<uint8_t> reference = vxbitsref::referenceForm(b);
            std::vector<uint8_t> form(size_t(b.CompressBufferSize()));
            const int32_t length = b.CompressTo(form);
            ASSERT_EQ(int64_t(reference.size()), length) << what;
            ASSERT_TRUE(std::equal(reference.begin() + 4, reference.end(), form.begin() + 4)) << what;
        }
    }
}
