#include "engine/bits/vxStBits.h"

#include "engine/bits/vxBitsCodec.h"
#include "engine/bits/vxStConst.h"
#include "engine/vxFiler.h"
#include "support/CSLog.h"

#include <QIODevice>

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

int64_t blockSizeFor(int64_t max) { return (max + 8) / 8; }

bool validMax(int64_t max) { return max >= 0 && max <= kStBitsMaxLimit; }

}  // namespace

TStBits::TStBits(int32_t Max) {
    if (!validMax(Max)) RaiseContainerError(stscBadSize);
    FMax = Max;
    btBlockSize = static_cast<int32_t>(blockSizeFor(Max));
    m_ownBits = std::make_unique<uint8_t[]>(btBlockSize);  // value-initialised: all clear
    btBits = m_ownBits.get();
}

TStBits::~TStBits() {
    // The array goes with m_ownBits; protection keeps anything below from clearing a freed array.
    ++conNodeProt;
}

void TStBits::SetMax(int32_t Value) {
    if (!validMax(Value)) RaiseContainerError(stscBadSize);
    const int64_t newSize = blockSizeFor(Value);
    if (newSize == btBlockSize) {
        FMax = Value;
        return;
    }
    beforeReallocate();
    // Allocate first: a failure throws before anything of the set has changed.
    auto fresh = std::make_unique<uint8_t[]>(newSize);
    std::memcpy(fresh.get(), btBits, std::min<int64_t>(newSize, btBlockSize));
    m_ownBits = std::move(fresh);
    btBits = m_ownBits.get();
    btBlockSize = static_cast<int32_t>(newSize);
    FMax = Value;
}

void TStBits::Clear() {
    std::memset(btBits, 0, btBlockSize);
    FCount = 0;
}

void TStBits::SetBits() {
    std::memset(btBits, 0xFF, btBlockSize);
    FCount = FMax + 1;
}

void TStBits::InvertBits() {
    for (int64_t i = 0; i < btBlockSize; ++i) btBits[i] = uint8_t(~btBits[i]);
    FCount = FMax - FCount + 1;
}

void TStBits::CopyBits(const TStBits* B) {
    if (!B || B->FMax != FMax) RaiseContainerError(stscBadType);
    if (B != this) std::memcpy(btBits, B->btBits, btBlockSize);
    FCount = B->FCount;
}

void TStBits::OrBits(const TStBits* B) {
    if (!B || B->FMax != FMax) RaiseContainerError(stscBadType);
    for (int64_t i = 0; i < btBlockSize; ++i) btBits[i] |= B->btBits[i];
    Recount();
}

void TStBits::AndBits(const TStBits* B) {
    if (!B || B->FMax != FMax) RaiseContainerError(stscBadType);
    for (int64_t i = 0; i < btBlockSize; ++i) btBits[i] &= B->btBits[i];
    Recount();
}

void TStBits::SubBits(const TStBits* B) {
    if (!B || B->FMax != FMax) RaiseContainerError(stscBadType);
    if (B == this) {
        Clear();
        return;
    }
    for (int64_t i = 0; i < btBlockSize; ++i) btBits[i] &= uint8_t(~B->btBits[i]);
    Recount();
}

void TStBits::checkIndex(int64_t N, const char* operation) const {
    if (N >= 0 && N <= FMax) return;
    // Straight to the logger: an index fault is logged whatever the level mask says.
    CodeSite().SendError(StContainerMessage(stscBadIndex));
    CodeSite().SendError(QStringLiteral("Reason: %1.%2 N=%3 which is either < 0 or > FMax %4")
                             .arg(ClassName(), QLatin1String(operation))
                             .arg(N)
                             .arg(FMax));
    RaiseContainerError(stscBadIndex);
}

void TStBits::SetBit(int32_t N) {
    checkIndex(N, "SetBit");
    uint8_t& b = btBits[N >> 3];
    const uint8_t mask = uint8_t(1u << (N & 7));
    if (!(b & mask)) {
        b |= mask;
        ++FCount;
    }
}

void TStBits::ClearBit(int32_t N) {
    checkIndex(N, "ClearBit");
    uint8_t& b = btBits[N >> 3];
    const uint8_t mask = uint8_t(1u << (N & 7));
    if (b & mask) {
        b &= uint8_t(~mask);
        --FCount;
    }
}

void TStBits::ToggleBit(int32_t N) {
    if (BitIsSet(N)) {
        ClearBit(N);
    } else {
        SetBit(N);
    }
}

void TStBits::ControlBit(int32_t N, bool State) {
    if (State) {
        SetBit(N);
    } else {
        ClearBit(N);
    }
}

bool TStBits::BitIsSet(int32_t N) const {
    checkIndex(N, "BitIsSet");
    return (btBits[N >> 3] >> (N & 7)) & 1u;
}

// Whole bytes (and words of eight bytes) without a bit of the wanted state are skipped; only indexes up to
// Max count, and the scan stops at Max's byte, so it never reads past the array.
template <class Action>
int32_t TStBits::scan(bool useSetBits, bool up, int64_t from, Action&& action) const {
    const uint8_t flip = useSetBits ? 0x00 : 0xFF;
    const uint64_t skipWord = useSetBits ? 0 : ~uint64_t(0);
    const int64_t max = FMax;
    const int64_t lastByte = max >> 3;
    if (up) {
        int64_t n = std::max<int64_t>(from, 0);
        if (n > max) return -1;
        int64_t byte = n >> 3;
        unsigned bits = uint8_t(btBits[byte] ^ flip) & (0xFFu << (n & 7));
        for (;;) {
            while (bits) {
                const int64_t index = byte * 8 + std::countr_zero(bits);
                if (index > max) return -1;
                if (!action(static_cast<int32_t>(index))) return static_cast<int32_t>(index);
                bits &= bits - 1;
            }
            ++byte;
            while (byte + 8 <= lastByte + 1 && vxbits::load64(btBits + byte) == skipWord) byte += 8;
            while (byte <= lastByte && btBits[byte] == flip) ++byte;
            if (byte > lastByte) return -1;
            bits = uint8_t(btBits[byte] ^ flip);
        }
    }
    int64_t n = std::min<int64_t>(from, max);
    if (n < 0) return -1;
    int64_t byte = n >> 3;
    unsigned bits = uint8_t(btBits[byte] ^ flip) & (0xFFu >> (7 - (n & 7)));
    for (;;) {
        while (bits) {
            const int top = 31 - std::countl_zero(bits);
            const int64_t index = byte * 8 + top;
            if (!action(static_cast<int32_t>(index))) return static_cast<int32_t>(index);
            bits &= ~(1u << top);
        }
        --byte;
        while (byte >= 7 && vxbits::load64(btBits + byte - 7) == skipWord) byte -= 8;
        while (byte >= 0 && btBits[byte] == flip) --byte;
        if (byte < 0) return -1;
        bits = uint8_t(btBits[byte] ^ flip);
    }
}

namespace {

constexpr auto kStopAtFirst = [](int32_t) { return false; };

}  // namespace

int32_t TStBits::FirstSet() const { return scan(true, true, 0, kStopAtFirst); }
int32_t TStBits::LastSet() const { return scan(true, false, FMax, kStopAtFirst); }
int32_t TStBits::FirstClear() const { return scan(false, true, 0, kStopAtFirst); }
int32_t TStBits::LastClear() const { return scan(false, false, FMax, kStopAtFirst); }
int32_t TStBits::NextSet(int32_t N) const { return scan(true, true, int64_t(N) + 1, kStopAtFirst); }
int32_t TStBits::NextClear(int32_t N) const { return scan(false, true, int64_t(N) + 1, kStopAtFirst); }
int32_t TStBits::PrevSet(int32_t N) const { return scan(true, false, int64_t(N) - 1, kStopAtFirst); }
int32_t TStBits::PrevClear(int32_t N) const { return scan(false, false, int64_t(N) - 1, kStopAtFirst); }

int32_t TStBits::Iterate(const TBitIterateFunc& Action, bool UseSetBits, bool Up, void* OtherData) {
    return IterateFrom(Action, UseSetBits, Up, OtherData, Up ? 0 : FMax);
}

int32_t TStBits::IterateFrom(const TBitIterateFunc& Action, bool UseSetBits, bool Up, void* OtherData,
                             int64_t From) {
    return scan(UseSetBits, Up, From, [&](int32_t n) { return Action(this, n, OtherData); });
}

void TStBits::Recount() {
    btBits[btBlockSize - 1] &= lastByteMask();
    FCount = static_cast<int32_t>(vxbits::countBits(btBits, btBlockSize));
}

int64_t TStBits::countUpToMax() const {
    return vxbits::countBits(btBits, btBlockSize - 1) +
           std::popcount(static_cast<unsigned>(btBits[btBlockSize - 1] & lastByteMask()));
}

uint8_t* TStBits::btByte(int64_t I) {
    if (I < 0 || I >= btBlockSize) RaiseContainerError(stscBadIndex);
    return btBits + I;
}

void TStBits::StoreToStream(QIODevice& S) {
    TvxFilerWriter writer(S);
    writer.WriteString(ClassName());
    writer.WriteInteger(FMax);
    writer.WriteInteger(FCount);
    if (S.write(reinterpret_cast<const char*>(btBits), btBlockSize) != btBlockSize) {
        throw EStStreamError(QStringLiteral("Stream write error: %1 bytes of the bit array not written (%2)")
                                 .arg(btBlockSize)
                                 .arg(S.errorString()));
    }
}

void TStBits::LoadFromStream(QIODevice& S) {
    TvxFilerReader reader(S);
    reader.ReadString();
    const int32_t max = reader.ReadInteger();
    reader.ReadInteger();  // the stored count; recounted from the bytes below
    if (!validMax(max)) RaiseContainerError(stscBadSize);
    const int64_t size = blockSizeFor(max);
    // Read in slices, so that a short or lying stream never makes us allocate what it cannot deliver.
    QByteArray bytes;
    constexpr int64_t kSlice = 1 << 20;
    while (bytes.size() < size) {
        const QByteArray part = S.read(std::min<int64_t>(kSlice, size - bytes.size()));
        if (part.isEmpty()) {
            throw EStStreamError(
                QStringLiteral("Stream read error: bit array of %1 bytes ends after %2 bytes")
                    .arg(size)
                    .arg(bytes.size()));
        }
        bytes += part;
    }
    SetMax(max);
    std::memcpy(btBits, bytes.constData(), size);
    Recount();
}
