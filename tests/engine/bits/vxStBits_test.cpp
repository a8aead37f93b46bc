// The plain bit set: sizes, counts, searches, iteration, errors and the stream form byte by byte.
#include "engine/bits/vxStBits.h"

#include "engine/bits/vxBits.h"
#include "engine/bits/vxStConst.h"
#include "engine/vxFiler.h"
#include "support/CSLog.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace {

// Collects the members in ascending order through FirstSet and NextSet, so a bit stored above Max
// does not show up here even while its byte still holds it.
std::vector<int32_t> setBits(const TStBits& b) {
    std::vector<int32_t> out;
    // Zero is a valid member, so the loop runs until the searches return -1 rather than until they
    // return 0.
    for (int32_t n = b.FirstSet(); n >= 0; n = b.NextSet(n)) out.push_back(n);
    return out;
}

// Turns a throw into a comparable number. It gives -1 when nothing was thrown, because 0 is a code
// that a container error can really carry. Other exception types pass through and fail the test.
template <class F>
int32_t containerErrorOf(F&& f) {
    try {
        f();
    } catch (const EStContainerError& e) {
        return e.ErrorCode();
    }
    return -1;
}

}  // namespace

TEST(StBits, CreateGivesOneByteForEveryEightBitsAndRejectsBadSizes) {
    static const struct {
        int32_t max;
        // Max is the highest valid index, so a set has Max + 1 bits and takes Max / 8 + 1 bytes:
        // 15 gives 2 and 16 gives 3.
        int32_t bytes;
    } cases[] = {{0, 1}, {7, 1}, {8, 2}, {15, 2}, {16, 3}, {1000, 126}};
    for (const auto& c : cases) {
        TStBits b(c.max);
        EXPECT_EQ(b.BlockSize(), c.bytes) << "Max " << c.max;
        EXPECT_EQ(b.Count(), 0) << "Max " << c.max;
        EXPECT_EQ(b.FirstSet(), -1) << "Max " << c.max;
    }
    EXPECT_EQ(containerErrorOf([] { TStBits b(-1); }), stscBadSize);
    EXPECT_EQ(containerErrorOf([] { TStBits b(kStBitsMaxLimit + 1); }), stscBadSize);
    TStBits b(9);
    EXPECT_EQ(containerErrorOf([&] { b.SetMax(-5); }), stscBadSize);
    EXPECT_EQ(containerErrorOf([&] { b.SetMax(2147483647); }), stscBadSize);
    // A rejected size must leave the set as it was, so Max is still 9 after both failed calls.
    EXPECT_EQ(b.Max(), 9);
}

TEST(StBits, SpareBitsCountOnlyAfterARecount) {
    TStBits b(9);
    // Max 9 takes two bytes, which leaves bits 10 to 15 spare. SetBits fills both bytes
    // completely, yet the count is Max + 1 = 10.
    b.SetBits();
    EXPECT_EQ(b.Count(), 10);
    EXPECT_EQ(*b.btByte(1), 255);
    TStBits empty(9);
    // ORing with an empty set adds no member, but the operation also cleans the spare bits: byte 1
    // goes from 0xFF to 0x03, which is bits 8 and 9.
    b.OrBits(&empty);
    EXPECT_EQ(b.Count(), 10);
    EXPECT_EQ(*b.btByte(1), 0x03);

    TStBits inv(9);
    // Inverting an empty set makes 0 to 9 members. The searches must not report the spare bits
    // above 9 as either set or clear.
    inv.InvertBits();
    EXPECT_EQ(inv.Count(), 10);
    EXPECT_EQ(inv.LastSet(), 9);
    EXPECT_EQ(inv.FirstClear(), -1);
}

TEST(StBits, SetMaxKeepsOrDropsBytesWithoutRecounting) {
    TStBits b(15);
    b.SetBit(2);
    b.SetBit(14);
    b.SetBit(15);
    b.SetMax(12);  // same byte count: bits 13..15 stay in the array
    EXPECT_EQ(b.Count(), 3);
    // Byte 1 starts at bit 8, so bits 14 and 15 are its bits 6 and 7: 0x40 + 0x80 = 0xC0.
    EXPECT_EQ(*b.btByte(1), 0xC0);
    EXPECT_EQ(b.LastSet(), 2);  // searches stop at Max
    // Recount takes only bits up to Max 12, so 14 and 15 drop out and the count falls from 3 to 1.
    b.Recount();
    EXPECT_EQ(b.Count(), 1);

    TStBits c(15);
    c.SetBit(3);
    c.SetBit(9);
    // Going down to one byte discards the byte that held bit 9, while the count stays at 2 until
    // something recounts.
    c.SetMax(7);
    EXPECT_EQ(c.BlockSize(), 1);
    EXPECT_EQ(c.Count(), 2);
    c.SetMax(100);  // grows with zeroed bytes
    // Bit 9 must not come back when the set grows again, which is why only 3 is listed.
    EXPECT_EQ(setBits(c), std::vector<int32_t>({3}));
}

TEST(StBits, SingleBitOperationsKeepTheCount) {
    TStBits b(20);
    b.SetBit(4);
    // Setting a member again must not count it twice. With 5 toggled on and 20 switched on, the
    // count is 3.
    b.SetBit(4);
    b.ToggleBit(5);
    b.ControlBit(20, true);
    EXPECT_EQ(b.Count(), 3);
    b.ClearBit(4);
    b.ClearBit(4);
    b.ToggleBit(5);
    // Clearing a bit that is already clear leaves the count alone, as does the second ClearBit(4),
    // so only member 20 remains.
    b.ControlBit(6, false);
    EXPECT_EQ(b.Count(), 1);
    EXPECT_TRUE(b.BitIsSet(20));
    EXPECT_FALSE(b.BitIsSet(0));
}

TEST(StBits, OutOfRangeIndexLogsTwoLinesAndRaises55) {
    TStBits b(10);
    static const struct {
        const char* name;
        int32_t n;
    } cases[] = {{"SetBit", -1}, {"ClearBit", 11}, {"BitIsSet", 2147483647}};
    for (const auto& c : cases) {
        // A new capture for each case keeps the expected two records from mixing with those of the
        // case before.
        CSLogCapture capture;
        bool caught = false;
        try {
            if (QLatin1String(c.name) == QLatin1String("SetBit")) b.SetBit(c.n);
            if (QLatin1String(c.name) == QLatin1String("ClearBit")) b.ClearBit(c.n);
            if (QLatin1String(c.name) == QLatin1String("BitIsSet")) b.BitIsSet(c.n);
        } catch (EStContainerError& e) {
            caught = true;
            EXPECT_EQ(e.ErrorCode(), 55) << c.name;
            EXPECT_EQ(e.Message(), "Index is out of range") << c.name;
        }
        EXPECT_TRUE(caught) << c.name;
        const QList<CSLogRecord> records = capture.records();
        // An assertion that ends the test, since the next lines index the first two records.
        ASSERT_EQ(records.size(), 2) << c.name;
        EXPECT_EQ(records[0].kind, CSMsgKind::Error);
        EXPECT_EQ(records[0].msg, "Index is out of range");
        EXPECT_EQ(records[1].msg, QStringLiteral("Reason: TStBits.%1 N=%2 which is either < 0 or > FMax 10")
                                      .arg(QLatin1String(c.name))
                                      .arg(c.n))
            << c.name;
    }
    EXPECT_EQ(b.Count(), 0);
}

TEST(StBits, SetOperationsNeedTheSameSize) {
    // Sizes 30 and 31 both take four bytes, so the rejection of other below shows that Max itself
    // must match, not just the byte count.
    TStBits a(30), same(30), other(31);
    a.SetBit(1);
    a.SetBit(2);
    same.SetBit(2);
    same.SetBit(3);
    EXPECT_EQ(containerErrorOf([&] { a.OrBits(&other); }), stscBadType);
    EXPECT_EQ(containerErrorOf([&] { a.CopyBits(nullptr); }), stscBadType);
    // The failed calls must not have changed the target, neither for a wrong size nor for a null
    // argument.
    EXPECT_EQ(setBits(a), std::vector<int32_t>({1, 2}));

    TStBits o(30), n(30), s(30), c(30);
    o.CopyBits(&a);
    o.OrBits(&same);
    n.CopyBits(&a);
    n.AndBits(&same);
    s.CopyBits(&a);
    s.SubBits(&same);
    c.CopyBits(&same);
    EXPECT_EQ(setBits(o), std::vector<int32_t>({1, 2, 3}));
    EXPECT_EQ(o.Count(), 3);
    EXPECT_EQ(setBits(n), std::vector<int32_t>({2}));
    EXPECT_EQ(n.Count(), 1);
    EXPECT_EQ(setBits(s), std::vector<int32_t>({1}));
    EXPECT_EQ(setBits(c), std::vector<int32_t>({2, 3}));
    EXPECT_EQ(c.Count(), 2);
}

TEST(StBits, SearchesInBothDirections) {
    TStBits b(200);
    for (int32_t n : {0, 7, 8, 100, 199}) b.SetBit(n);
    EXPECT_EQ(b.FirstSet(), 0);
    EXPECT_EQ(b.LastSet(), 199);
    // NextSet and PrevSet look strictly beyond the given index: from member 8 the next is 100, not
    // 8 itself.
    EXPECT_EQ(b.NextSet(8), 100);
    EXPECT_EQ(b.NextSet(199), -1);
    EXPECT_EQ(b.NextSet(200), -1);
    // Start values outside the range are accepted here, unlike in SetBit. From -50 the upward
    // search begins at 0, and from 5000 the downward search begins at Max.
    EXPECT_EQ(b.NextSet(-50), 0);
    EXPECT_EQ(b.PrevSet(100), 8);
    EXPECT_EQ(b.PrevSet(0), -1);
    EXPECT_EQ(b.PrevSet(5000), 199);
    EXPECT_EQ(b.FirstClear(), 1);
    // Max is part of the range, so bit 200 is the last clear one.
    EXPECT_EQ(b.LastClear(), 200);
    // Bits 7 and 8 are set and lie on both sides of a byte border, so the search must carry on
    // into the next byte to reach 9.
    EXPECT_EQ(b.NextClear(6), 9);
    EXPECT_EQ(b.PrevClear(9), 6);
    EXPECT_EQ(b.PrevClear(1), -1);

    // 64 bits fill eight bytes exactly, so here no spare bits can affect the searches for a clear
    // bit.
    TStBits full(63);
    full.SetBits();
    EXPECT_EQ(full.FirstClear(), -1);
    EXPECT_EQ(full.LastClear(), -1);
    full.ClearBit(40);
    EXPECT_EQ(full.FirstClear(), 40);
    EXPECT_EQ(full.LastClear(), 40);
}

TEST(StBits, IterateVisitsEveryBitInOrderAndStopsWhenAsked) {
    TStBits b(70);
    for (int32_t n : {3, 9, 64, 70}) b.SetBit(n);
    std::vector<int32_t> seen;
    // Checks on each visit that the Action gets the set being walked and the caller's pointer
    // unchanged, then returns true to go on.
    auto collect = [&](TStBits* container, int32_t n, void* other) {
        EXPECT_EQ(container, &b);
        EXPECT_EQ(other, &seen);
        seen.push_back(n);
        return true;
    };
    // The first flag chooses set or clear bits, the second the upward direction. A walk that is
    // not stopped returns -1.
    EXPECT_EQ(b.Iterate(collect, true, true, &seen), -1);
    EXPECT_EQ(seen, std::vector<int32_t>({3, 9, 64, 70}));
    seen.clear();
    EXPECT_EQ(b.Iterate(collect, true, false, &seen), -1);
    EXPECT_EQ(seen, std::vector<int32_t>({70, 64, 9, 3}));
    seen.clear();
    // The start index itself is visited if it matches: 60 is clear and comes first, while members
    // 64 and 70 are passed over.
    EXPECT_EQ(b.IterateFrom(collect, false, true, &seen, 60), -1);
    EXPECT_EQ(seen, std::vector<int32_t>({60, 61, 62, 63, 65, 66, 67, 68, 69}));
    auto stopAt9 = [](TStBits*, int32_t n, void*) { return n != 9; };
    // When the Action returns false, the walk ends and returns the index of that visit, here 9.
    EXPECT_EQ(b.IterateFrom(stopAt9, true, true, nullptr, 4), 9);
    EXPECT_EQ(b.IterateFrom(stopAt9, true, false, nullptr, 63), 9);
}

// An Action that changes the set ahead of the scan: every bit is read when the scan reaches it, on the
// path through the summaries and on the byte path (taken while the array is handed out) alike.
TEST(StBits, IterateSeesWhatTheActionChangedAhead) {
    static const struct {
        const char* name;
        bool up;
        int32_t at;      // the member whose visit makes the change
        int32_t change;  // the bit toggled then
        std::vector<int32_t> visited;
    } cases[] = {
        {"cleared ahead in the byte", true, 1, 5, {1, 2, 20, 40, 5000}},
        {"cleared ahead in the word", true, 2, 20, {1, 2, 5, 40, 5000}},
        {"set ahead in the word", true, 2, 30, {1, 2, 5, 20, 30, 40, 5000}},
        {"set ahead in an empty block", true, 20, 3000, {1, 2, 5, 20, 40, 3000, 5000}},
        {"cleared ahead in another block", true, 40, 5000, {1, 2, 5, 20, 40}},
        {"cleared below, downwards", false, 40, 2, {5000, 40, 20, 5, 1}},
        {"set below in the word, downwards", false, 20, 10, {5000, 40, 20, 10, 5, 2, 1}},
        {"set below in an empty block, downwards", false, 5000, 3000, {5000, 3000, 40, 20, 5, 2, 1}},
        {"cleared behind: no effect", true, 20, 2, {1, 2, 5, 20, 40, 5000}},
    };
    // The whole table runs twice, so both ways of scanning must give the same visits.
    for (const bool handedOut : {false, true}) {
        for (const auto& c : cases) {
            TStBits b(8191);
            for (int32_t n : {1, 2, 5, 20, 40, 5000}) b.SetBit(n);
            // Called for its effect, not its result: asking for a byte pointer hands the array out
            // and so selects the byte path.
            if (handedOut) b.btByte(0);
            std::vector<int32_t> seen;
            auto visit = [&](TStBits* container, int32_t n, void*) {
                seen.push_back(n);
                // The toggle sets or clears depending on the present state. In the first case the
                // visit to 1 clears 5, so the walk goes from 2 straight to 20.
                if (n == c.at) container->ToggleBit(c.change);
                return true;
            };
            EXPECT_EQ(b.Iterate(visit, true, c.up, nullptr), -1) << c.name;
            EXPECT_EQ(seen, c.visited) << c.name << (handedOut ? ", array handed out" : "");
        }
    }
    // Clear bits likewise: a bit set ahead by the Action is no longer clear when the scan gets there.
    TStBits b(20);
    // Filling the set and clearing three bits leaves 3, 6 and 12 as the only clear ones. The visit
    // to 3 then sets 6, so 12 comes next.
    b.SetBits();
    for (int32_t n : {3, 6, 12}) b.ClearBit(n);
    std::vector<int32_t> seen;
    auto visit = [&](TStBits* container, int32_t n, void*) {
        seen.push_back(n);
        if (n == 3) container->SetBit(6);
        return true;
    };
    b.Iterate(visit, false, true, nullptr);
    EXPECT_EQ(seen, std::vector<int32_t>({3, 12}));
}

// Readers of one set on several threads, none writing: each walk must see every member, in order.
TEST(StBits, WalksOnSeveralThreadsAtOnceSeeEveryMember) {
    TStBits b(999999);
    // The fixed seed makes each run build the same set. Repeated picks do no harm, because the
    // expected list is read back from the set.
    std::mt19937 rng(11);
    std::uniform_int_distribution<int32_t> pick(0, 999999);
    for (int k = 0; k < 5000; ++k) b.SetBit(pick(rng));
    // A dense run of 300 members among the scattered ones, so walks cross both kinds of region. It
    // also ensures that the list is not empty for the modulo below.
    for (int32_t n = 500000; n < 500300; ++n) b.SetBit(n);
    std::vector<int32_t> expected;
    for (int32_t n = 0; n <= b.Max(); ++n) {
        // The reference list comes from BitIsSet, not from NextSet, so the walks are checked by
        // other means than the search under test.
        if (b.BitIsSet(n)) expected.push_back(n);
    }
    // Shared by all walkers and therefore atomic. A failure in one thread also stops the others at
    // their next round.
    std::atomic<int> failures{0};
    auto walker = [&](int start) {
        for (int round = 0; round < 40 && failures == 0; ++round) {
            // Walks begin at different members, so that the threads' places differ.
            const size_t from = size_t(start * 997 + round * 131) % expected.size();
            size_t k = from;
            for (int32_t n = b.NextSet(expected[from]); n >= 0; n = b.NextSet(n)) {
                // Moves to the next expected member before comparing, so an extra member and a
                // wrong one both fail.
                if (++k >= expected.size() || n != expected[k]) {
                    ++failures;
                    return;
                }
            }
            // Catches a walk that ended early: after a full one, k is the index of the last
            // member. Starting at the last member passes too, as the loop then does not run.
            if (k + 1 != expected.size()) ++failures;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(walker, t);
    // The walkers hold references to local variables of this test, so they must all end before the
    // result is read and the test returns.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(StBits, SearchesNeverReadPastTheArray) {
    // A copy form whose array is followed by a byte with every bit set: a search that starts past Max
    // (Max mod 8 = 7, so Max + 1 starts the next byte) must not see it.
    TtaBits b(15);
    // Twelve bytes of header, two bytes of array for Max 15, and one byte beyond the array that
    // acts as a trap.
    std::vector<uint8_t> form(12 + 2 + 1, 0);
    form[8] = 14;
    form[12 + 2] = 0xFF;
    form[12 + 1] = 0x7F;  // bits 8..14 set, 15 clear
    b.SwitchTo(form);
    // Bit 16 would be the lowest bit of the trap byte, so a search without a bound would return 16
    // here.
    EXPECT_EQ(b.NextSet(15), -1);
    EXPECT_EQ(b.NextClear(15), -1);
    EXPECT_EQ(b.NextClear(14), 15);
    // The Action stops at its first visit, so any visit would return an index. The -1 shows that
    // there was none.
    EXPECT_EQ(b.IterateFrom([](TStBits*, int32_t, void*) { return false; }, true, true, nullptr, 16), -1);
    // The form is declared after b and is destroyed before it, so b must go back to its own array
    // first.
    b.SwitchBack();
}

TEST(StBits, StreamFormIsByteExact) {
    TStBits b(1000);
    b.SetBit(0);
    b.SetBit(9);
    b.SetBit(1000);
    QBuffer device;
    device.open(QIODevice::ReadWrite);
    b.StoreToStream(device);
    const QByteArray bytes = device.data();
    QByteArray expected;
    expected += char(6);
    // The length of the class name that follows, which has seven characters.
    expected += char(7);
    expected += "TStBits";
    expected += QByteArray::fromHex("03e803");
    expected += QByteArray::fromHex("0203");
    // The array adds 1000 / 8 + 1 = 126 bytes. The test stops here on a mismatch, because the
    // lines below index into them.
    ASSERT_EQ(bytes.size(), expected.size() + 126);
    EXPECT_EQ(bytes.left(expected.size()).toHex(), expected.toHex());
    EXPECT_EQ(uint8_t(bytes[expected.size()]), 0x01);
    EXPECT_EQ(uint8_t(bytes[expected.size() + 1]), 0x02);
    // Bit 1000 is the lowest bit of byte 125, since 125 * 8 = 1000.
    EXPECT_EQ(uint8_t(bytes[expected.size() + 125]), 0x01);

    // Small and large sizes take the one- and four-byte integers; the subclass stores its own name.
    TtaBits small(5);
    small.SetBit(5);
    QBuffer d2;
    d2.open(QIODevice::ReadWrite);
    small.StoreToStream(d2);
    EXPECT_EQ(d2.data().toHex(), QByteArray("0607547461426974730205020120"));
    TStBits large(40000);
    QBuffer d3;
    d3.open(QIODevice::ReadWrite);
    large.StoreToStream(d3);
    // Skips the nine bytes of the name part, two in front and seven characters, and compares only
    // the integers after it.
    EXPECT_EQ(d3.data().mid(9, 7).toHex(), QByteArray("04409c00000200"));
}

TEST(StBits, LoadFromStreamRestoresTheSetAndRecounts) {
    TStBits b(1000);
    for (int32_t n : {1, 500, 999}) b.SetBit(n);
    QBuffer device;
    device.open(QIODevice::ReadWrite);
    b.StoreToStream(device);
    // Bytes behind the set show that loading takes exactly its own part and leaves the device at
    // what follows.
    device.write("tail");
    QByteArray bytes = device.data();
    // A lying stored count must not survive the load.
    bytes[13] = 100;
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    // Begins with another size and a member of its own, both of which the load must replace.
    TStBits c(3);
    c.SetBit(2);
    c.LoadFromStream(in);
    EXPECT_EQ(c.Max(), 1000);
    EXPECT_EQ(c.Count(), 3);
    EXPECT_EQ(setBits(c), std::vector<int32_t>({1, 500, 999}));
    EXPECT_EQ(in.read(4), QByteArray("tail"));
}

TEST(StBits, LoadFromStreamRejectsBadStreamsAndKeepsTheSet) {
    TStBits b(16);
    b.SetBit(16);
    QBuffer good;
    good.open(QIODevice::ReadWrite);
    b.StoreToStream(good);
    const QByteArray whole = good.data();
    static const struct {
        const char* name;
        QByteArray bytes;
        int kind;  // 0 filer error, 1 container error 53, 2 stream error
    } cases[] = {
        {"empty", QByteArray(), 0},
        {"bad name tag", QByteArray::fromHex("99"), 0},
        {"negative Max", QByteArray::fromHex("0601410280020000"), 1},
        {"Max beyond the limit", QByteArray::fromHex("06014104ffffff7f0200"), 1},
        {"array cut short", whole.left(whole.size() - 1), 2},
    };
    for (const auto& c : cases) {
        // Each case gets a new target with a known content, which must be the same after the
        // failed load.
        TStBits target(5);
        target.SetBit(4);
        QByteArray data = c.bytes;
        QBuffer in(&data);
        in.open(QIODevice::ReadOnly);
        // Stays at -1 if nothing is thrown. A container error with another code gives -2, so
        // neither can match an expected kind.
        int kind = -1;
        try {
            target.LoadFromStream(in);
        } catch (const EFilerReadError&) {
            kind = 0;
        } catch (const EStContainerError& e) {
            kind = e.ErrorCode() == stscBadSize ? 1 : -2;
        } catch (const EStStreamError&) {
            kind = 2;
        }
        EXPECT_EQ(kind, c.kind) << c.name;
        EXPECT_EQ(target.Max(), 5) << c.name;
        EXPECT_EQ(setBits(target), std::vector<int32_t>({4})) << c.name;
    }
}

TEST(StBits, FileFormRoundTripsAndReportsMissingFiles) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("bits.bin");
    TStBits b(77);
    b.SetBit(76);
    b.StoreToFile(path);
    // Begins at the smallest size, so Max 77 can only have come from the file.
    TStBits c(0);
    c.LoadFromFile(path);
    EXPECT_EQ(c.Max(), 77);
    EXPECT_EQ(setBits(c), std::vector<int32_t>({76}));
    EXPECT_THROW(c.LoadFromFile(dir.filePath("missing.bin")), EStStreamError);
    EXPECT_THROW(b.StoreToFile(dir.filePath("no/such/folder/bits.bin")), EStStreamError);
}

TEST(StContainer, HooksFallBackInOrderAndMissingOnesRaise) {
    TStBits b(1);
    // The installed compare raises 51 with ErrorCode 0.
    try {
        b.DoCompare(nullptr, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const EStContainerError& e) {
        EXPECT_EQ(e.Message(), "Compare property must be set");
        EXPECT_EQ(e.ErrorCode(), 0);
    }
    b.setCompare([](const void*, const void*) { return 7; });
    EXPECT_EQ(b.DoCompare(nullptr, nullptr), 7);
    // The event takes precedence over the plain hook and its result starts from 0: 2 comes out,
    // not 7 + 2 = 9.
    b.setOnCompare([](TStContainer*, const void*, const void*, int& r) { r += 2; });
    EXPECT_EQ(b.DoCompare(nullptr, nullptr), 2);
    b.setCompare(nullptr);
    b.setOnCompare(nullptr);
    // With both hooks removed the result is 0 and nothing is raised, because the raising compare
    // was itself an installed hook that has been replaced.
    EXPECT_EQ(b.DoCompare(nullptr, nullptr), 0);

    QBuffer device;
    device.open(QIODevice::ReadWrite);
    TvxFilerWriter writer(device);
    TvxFilerReader reader(device);
    EXPECT_EQ(containerErrorOf([&] { b.DoStoreData(writer, nullptr); }), stscNoStoreData);
    EXPECT_EQ(containerErrorOf([&] { b.DoLoadData(reader); }), stscNoLoadData);
    int stored = 0;
    b.setStoreData([&](TvxFilerWriter&, void* d) { stored = *static_cast<int*>(d); });
    int value = 5;
    b.DoStoreData(writer, &value);
    EXPECT_EQ(stored, 5);
    // The event hands the loaded item back through its reference parameter, and DoLoadData returns
    // that pointer.
    b.setOnLoadData([&](TStContainer*, TvxFilerReader&, void*& d) { d = &value; });
    EXPECT_EQ(b.DoLoadData(reader), &value);

    int disposed = 0;
    b.setDisposeData([&](void*) { disposed += 1; });
    b.setOnDisposeData([&](TStContainer*, void*) { disposed += 10; });
    TStNode node(&value);
    b.DisposeNodeData(&node);
    b.DisposeNodeData(nullptr);
    // Only the event ran, and only once: the plain hook would have added 1, and the null node is
    // ignored.
    EXPECT_EQ(disposed, 10);

    const EStException e = EStException::CreateResFmtTP(stscBadIndex, {"x"});
    EXPECT_EQ(e.Message(), "Index is out of range");
    // An unknown code gives an exception with an empty message instead of failing.
    EXPECT_TRUE(EStException::CreateResTP(9999).Message().isEmpty());
}
