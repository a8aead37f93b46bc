#include "engine/bits/vxBits.h"

#include "engine/bits/vxBitsCodec.h"
#include "engine/bits/vxStConst.h"
#include "engine/vxErrors.h"
#include "support/CSLog.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

using vxbits::readLE16;
using vxbits::readLE32;
using vxbits::writeLE16;
using vxbits::writeLE32;

namespace {

constexpr int64_t kMaxGap = 65535;
// The most members a gap or index list is written for.
constexpr int64_t kMaxListed = 256;

// A stored form that cannot be read: say what and where, then the engine error.
[[noreturn]] void corruptForm(const QString& what, int64_t offset) {
    CodeSite().SendError(QStringLiteral("Corrupt compressed bit set at byte %1: %2").arg(offset).arg(what));
    VxRaiseError(kVxErrDecompressBufferTooSmall);
}

// A run-length code that does not decode to the span: what the decoder found, as a corrupt form.
[[noreturn]] void badRunLengthCode(const vxbits::RleResult& r, int64_t span) {
    if (r.status == vxbits::RleStatus::Overflow) {
        corruptForm(QStringLiteral("run passes the span of %1 bytes").arg(span), kBitsHeaderSize + r.inputAt);
    }
    if (r.status == vxbits::RleStatus::Truncated) {
        corruptForm(QStringLiteral("block needs more bytes than the payload holds"), kBitsHeaderSize + r.inputAt);
    }
    corruptForm(QStringLiteral("payload decodes to %1 bytes where the span is %2").arg(r.written).arg(span),
                kBitsHeaderSize);
}

[[noreturn]] void badCopyForm(const QString& what) {
    CodeSite().SendError(QStringLiteral("Bad copy form of a bit set: %1").arg(what));
    VxRaiseError(kVxErrInvalidBlockSize);
}

[[noreturn]] void invalidParameter(const QString& what) {
    CodeSite().SendError(what);
    VxRaiseError(kVxErrInvalidParameter);
}

int64_t spanOf(int64_t first, int64_t last) { return last / 8 - first / 8 + 1; }

// The compressed form's writer: every write is checked against CompressBufferSize, so that no choice of
// method can write past what the caller was asked to provide.
class FormWriter {
public:
    FormWriter(std::span<uint8_t> buffer, int64_t limit) : m_buffer(buffer), m_limit(limit) {}
    void put32(int64_t at, int64_t value) {
        check(at, 4);
        writeLE32(m_buffer.data() + at, static_cast<int32_t>(value));
    }
    void put16(int64_t at, int64_t value) {
        check(at, 2);
        writeLE16(m_buffer.data() + at, static_cast<uint16_t>(value));
    }
    uint8_t* room(int64_t at, int64_t n) {
        check(at, n);
        return m_buffer.data() + at;
    }

private:
    void check(int64_t at, int64_t n) const {
        if (at < 0 || n < 0 || at + n > m_limit) {
            CodeSite().SendError(QStringLiteral("Compressed form writer would pass byte %1 at %2 + %3")
                                     .arg(m_limit)
                                     .arg(at)
                                     .arg(n));
            VxRaiseError(kVxErrDecompressBufferTooSmall);
        }
    }
    std::span<uint8_t> m_buffer;
    int64_t m_limit;
};

}  // namespace

EConvertError::EConvertError(const QString& message)
    : std::runtime_error(message.toStdString()), m_message(message) {}

struct TtaBits::StoredForm {
    int64_t count = 0;
    int64_t length = 0;
    int64_t first = 0;
    int64_t last = 0;
    int32_t method = 0;
};

TtaBits::TtaBits(int32_t Max) : TStBits(Max) {}

TtaBits::~TtaBits() { SwitchBack(); }

void TtaBits::beforeReallocate() {
    if (Switched()) invalidParameter(QStringLiteral("A bit set working on a copy form cannot be resized"));
}

QString TtaBits::CompressionMethodAsString(int32_t iMethod) {
    switch (iMethod) {
        case cm1xx:
            return QStringLiteral("cm1xx");
        case cmNone:
            return QStringLiteral("cmNone");
        case cmSet:
            return QStringLiteral("cmSet");
        case cmInc:
            return QStringLiteral("cmInc");
        case cmCopy:
            return QStringLiteral("cmCopy");
        case cmRLE:
            return QStringLiteral("cmRLE");
        default:
            return QStringLiteral("unknown");
    }
}

// ---------------------------------------------------------------------------------------------------
// Compressing: the choice of method reads the set and writes nothing; then one writer per method.

namespace vxbits {

// The set as its compressed form sees it: bits 0 .. Max. Spare bits above Max (kept by SetMax) are left
// out of the form but stay in the set, which a write-out never changes.
struct FormShape {
    int64_t count = 0;
    int64_t first = 0;
    int64_t last = 0;
    int64_t span = 0;  // the bytes first div 8 .. last div 8
    int64_t blockSize = 0;
    // The span's bytes with the bits above Max masked off (a copy, in masked, only where there are any).
    const uint8_t* spanBytes = nullptr;
    std::vector<uint8_t> masked;
    // Made by the choice when it measures a run-length code, and kept for the writer: one sweep of the span.
    mutable std::optional<RleCoder> coder;
    const RleCoder& runLengthCoder() const {
        if (!coder) coder.emplace(spanBytes, span);
        return *coder;
    }
    // The members after the first through the last, for sets of 3 .. kMaxListed members.
    int32_t after[kMaxListed - 1];
};

}  // namespace vxbits

namespace {

using vxbits::FormShape;
using Compression = TtaBits::Compression;

Compression compression(int32_t method, int64_t length) { return {method, static_cast<int32_t>(length)}; }

int64_t copyLength(const FormShape& s) { return kBitsHeaderSize + s.span; }
int64_t gapListLength(const FormShape& s) { return kBitsHeaderSize + 2 * (s.count - 1); }
// Only the members strictly between first and last are listed; the last one is in the header.
int64_t indexListLength(const FormShape& s) { return kBitsHeaderSize + 4 * (s.count - 2); }

bool gapsFit(const FormShape& s) {
    int64_t prev = s.first;
    for (int64_t k = 0; k < s.count - 1; ++k) {
        if (s.after[k] - prev > kMaxGap) return false;
        prev = s.after[k];
    }
    return true;
}

// The gap list where every gap fits in 16 bits, the index list otherwise.
Compression gapsElseIndexes(const FormShape& s) {
    return gapsFit(s) ? compression(cmInc, gapListLength(s)) : compression(cmSet, indexListLength(s));
}

// The index list; but where the array has room for the gaps after the indexes (six bytes a member) and
// the gaps fit, the shorter gap list.
Compression indexesElseGaps(const FormShape& s) {
    if (s.blockSize > 6 * (s.count - 1) && gapsFit(s)) return compression(cmInc, gapListLength(s));
    return compression(cmSet, indexListLength(s));
}

int64_t runLengthEstimate(const FormShape& s) {
    int64_t estimate = kBitsHeaderSize + (s.last - s.first) / 508;
    if (s.count < s.span) {
        estimate += s.count;
    } else if (s.count > 7 * s.span) {
        estimate += 8 * s.span - s.count;
    }
    return estimate;
}

enum class ListSeen { None, Gaps, Indexes };

// The choice by arithmetic alone for four or more members: the copy, then a list where the set is small
// enough to be listed, then the run-length estimate, each taken only when strictly shorter. Which list
// was looked at decides what a real run-length code must beat.
struct Estimate {
    Compression pick;
    ListSeen list = ListSeen::None;
};

Estimate estimate(const FormShape& s) {
    Estimate e{compression(cmCopy, copyLength(s))};
    auto consider = [&e](int32_t method, int64_t length) {
        if (length < e.pick.length) e.pick = compression(method, length);
    };
    if (s.count <= kMaxListed) {
        if (s.last - s.first - s.count < kMaxGap) {
            if (gapListLength(s) <= s.blockSize + kBitsCopyHeaderSize) {
                e.list = ListSeen::Gaps;
                consider(cmInc, gapListLength(s));
            }
        } else {
            e.list = ListSeen::Indexes;
            consider(cmSet, indexListLength(s));
        }
    }
    consider(cmRLE, runLengthEstimate(s));
    return e;
}

// Where the estimate picked the run-length code, the code's real length decides: a code longer than the
// list that was looked at loses to that list, a code that does not fit the span leaves the copy, and a
// small set whose gaps are shorter than what is left (and fit behind it in the buffer) takes the gaps.
Compression settleRunLength(const FormShape& s, const Estimate& e) {
    const int64_t listLength = e.list == ListSeen::Gaps      ? gapListLength(s)
                               : e.list == ListSeen::Indexes ? indexListLength(s)
                                                             : 0;
    // The code can stop being measured as soon as it passes the list's length.
    const int64_t limit = listLength > 0 ? std::min(s.span, listLength - kBitsHeaderSize) : s.span;
    // Where no list was looked at the code only has to fit the span, and the equal neighbours of a
    // mid-density span show it cannot, in a fraction of a walk's time.
    const int64_t code = limit == s.span && vxbits::rleCannotFit(s.spanBytes, s.span, limit)
                             ? -1
                             : s.runLengthCoder().length(limit);
    const bool longerThanList = code < 0 && limit < s.span;
    const Compression held =
        code >= 0 ? compression(cmRLE, kBitsHeaderSize + code) : compression(cmCopy, copyLength(s));
    if (e.list == ListSeen::Gaps && (longerThanList || held.length > gapListLength(s))) {
        return gapsElseIndexes(s);
    }
    if (e.list == ListSeen::Indexes && (longerThanList || held.length > indexListLength(s))) {
        return indexesElseGaps(s);
    }
    if (s.count < kMaxListed && gapListLength(s) < held.length &&
        held.length + 2 * (s.count - 1) < s.blockSize + kBitsHeaderSize && gapsFit(s)) {
        return compression(cmInc, gapListLength(s));
    }
    return held;
}

Compression chooseFor(const FormShape& s) {
    if (s.count < 3) return compression(cmNone, kBitsHeaderSize);
    if (s.count == 3) {
        // The middle member in the payload, unless the three fit in fewer bytes than it takes.
        return s.span < 4 ? compression(cmCopy, copyLength(s)) : compression(cmNone, kBitsHeaderSize + 4);
    }
    const Estimate e = estimate(s);
    switch (e.pick.method) {
        case cmInc:
            return gapsElseIndexes(s);
        case cmSet:
            return indexesElseGaps(s);
        case cmRLE:
            return settleRunLength(s, e);
        default:
            return e.pick;
    }
}

void writeCopy(const FormShape& s, FormWriter& out) {
    std::memcpy(out.room(kBitsHeaderSize, s.span), s.spanBytes, size_t(s.span));
}

void writeGaps(const FormShape& s, FormWriter& out) {
    uint8_t* to = out.room(kBitsHeaderSize, 2 * (s.count - 1));
    int64_t prev = s.first;
    for (int64_t k = 0; k < s.count - 1; ++k) {
        writeLE16(to + 2 * k, static_cast<uint16_t>(s.after[k] - prev));
        prev = s.after[k];
    }
}

void writeIndexes(const FormShape& s, FormWriter& out) {
    uint8_t* to = out.room(kBitsHeaderSize, 4 * (s.count - 2));
    for (int64_t k = 0; k + 2 < s.count; ++k) writeLE32(to + 4 * k, s.after[k]);
}

void writeRunLength(const FormShape& s, int64_t codeLength, FormWriter& out) {
    // The encoder may write past its code up to the end of the buffer's payload room.
    const int64_t room = s.blockSize;
    const int64_t written = s.runLengthCoder().encode(out.room(kBitsHeaderSize, room), codeLength, room);
    if (written != codeLength) {
        // The length was measured by the same walk; a form whose length field lied would be stored for good.
        invalidParameter(QStringLiteral("Run-length code of %1 bytes where %2 were measured")
                             .arg(written)
                             .arg(codeLength));
    }
}

void writeForm(const FormShape& s, Compression c, FormWriter& out) {
    switch (c.method) {
        case cmNone:
            if (s.count == 3) out.put32(kBitsHeaderSize, s.after[0]);
            break;
        case cmCopy:
            writeCopy(s, out);
            break;
        case cmInc:
            writeGaps(s, out);
            break;
        case cmSet:
            writeIndexes(s, out);
            break;
        default:
            writeRunLength(s, c.length - kBitsHeaderSize, out);
            break;
    }
    out.put32(4, -s.count);
    out.put32(8, c.length);
    out.put32(12, s.first);
    out.put32(16, s.last);
    out.put32(20, c.method);
}

}  // namespace

void TtaBits::describeForm(vxbits::FormShape& s) {
    s.count = countUpToMax();
    s.first = s.count > 0 ? FirstSet() : 0;
    s.last = s.count >= 2 ? LastSet() : s.first;
    s.blockSize = btBlockSize;
    s.span = spanOf(s.first, s.last);
    s.spanBytes = btBits + s.first / 8;
    const uint8_t keep = lastByteMask();
    if (s.first / 8 + s.span == btBlockSize && (s.spanBytes[s.span - 1] & ~keep) != 0) {
        s.masked.assign(s.spanBytes, s.spanBytes + s.span);
        s.masked.back() &= keep;
        s.spanBytes = s.masked.data();
    }
    if (s.count >= 3 && s.count <= kMaxListed) collectSet(s.first + 1, s.after, s.count - 1);
}

TtaBits::Compression TtaBits::chooseCompression() {
    vxbits::FormShape shape;
    describeForm(shape);
    return chooseFor(shape);
}

int32_t TtaBits::CompressTo(std::span<uint8_t> Buffer) {
    const int64_t limit = CompressBufferSize();
    if (static_cast<int64_t>(Buffer.size()) < limit) {
        invalidParameter(
            QStringLiteral("CompressTo needs %1 bytes, the buffer holds %2").arg(limit).arg(Buffer.size()));
    }
    FormWriter out(Buffer, limit);
    vxbits::FormShape shape;
    describeForm(shape);
    const Compression choice = chooseFor(shape);
    writeForm(shape, choice, out);
    return choice.length;
}

// ---------------------------------------------------------------------------------------------------
// Decompressing

TtaBits::StoredForm TtaBits::checkCompressed(std::span<const uint8_t> buffer, int64_t maxBit,
                                             bool checkRunLength) const {
    const auto size = static_cast<int64_t>(buffer.size());
    const uint8_t* p = buffer.data();
    if (size < kBitsHeaderSize) {
        corruptForm(QStringLiteral("the buffer holds %1 bytes, fewer than the 24-byte header").arg(size), 0);
    }
    StoredForm f;
    f.last = readLE32(p + 16);
    if (f.last > maxBit) {
        // Straight to the logger, whatever the level mask says.
        CodeSite().SendError(QStringLiteral("B.LastSet %1 not <= Max %2").arg(f.last).arg(maxBit));
        VxRaiseError(kVxErrDecompressBufferTooSmall);
    }
    f.length = readLE32(p + 8);
    if (f.length < kBitsHeaderSize) corruptForm(QStringLiteral("length %1 is below 24").arg(f.length), 8);
    if (f.length > size) {
        corruptForm(QStringLiteral("length %1 is beyond the %2 bytes of the buffer").arg(f.length).arg(size),
                    8);
    }
    const int32_t stored = readLE32(p + 4);
    if (stored > 0 || stored == INT32_MIN) {
        corruptForm(QStringLiteral("count field %1 is not minus a count").arg(stored), 4);
    }
    f.count = -int64_t(stored);
    f.first = readLE32(p + 12);
    if (f.first < 0 || f.first > f.last) {
        corruptForm(QStringLiteral("first bit %1 is outside 0 .. last bit %2").arg(f.first).arg(f.last), 12);
    }
    f.method = readLE32(p + 20);
    if (f.method < cm1xx || f.method > cmRLE)
        corruptForm(QStringLiteral("unknown method %1").arg(f.method), 20);

    const std::span<const uint8_t> payload = buffer.subspan(kBitsHeaderSize, f.length - kBitsHeaderSize);
    const auto payloadSize = static_cast<int64_t>(payload.size());
    const int64_t span = spanOf(f.first, f.last);
    switch (f.method) {
        case cmNone:
            if (f.count >= 3) {
                if (payloadSize < 4) corruptForm(QStringLiteral("three bits but no middle bit"), 8);
                const int64_t n = readLE32(payload.data());
                if (n < 0 || n > maxBit)
                    corruptForm(QStringLiteral("middle bit %1 outside the set").arg(n), 24);
            }
            break;
        case cmSet:
            if (f.count >= 3) {
                if (payloadSize % 4 != 0)
                    corruptForm(QStringLiteral("index list of %1 bytes").arg(payloadSize), 8);
                for (int64_t k = 0; k < payloadSize; k += 4) {
                    const int64_t n = readLE32(payload.data() + k);
                    if (n < 0 || n > maxBit) {
                        corruptForm(QStringLiteral("index %1 outside the set").arg(n), kBitsHeaderSize + k);
                    }
                }
            }
            break;
        case cmInc:
            if (f.count >= 3) {
                if (payloadSize % 2 != 0)
                    corruptForm(QStringLiteral("gap list of %1 bytes").arg(payloadSize), 8);
                int64_t n = f.first;
                for (int64_t k = 0; k < payloadSize; k += 2) {
                    n += readLE16(payload.data() + k);
                    if (n > maxBit)
                        corruptForm(QStringLiteral("gap leads to bit %1 outside the set").arg(n),
                                    kBitsHeaderSize + k);
                }
            }
            break;
        case cmCopy:
            if (payloadSize < span) {
                corruptForm(
                    QStringLiteral("copy of %1 bytes where the span is %2").arg(payloadSize).arg(span), 8);
            }
            break;
        case cmRLE: {
            if (!checkRunLength) break;
            // The control bytes alone tell a good code; a bad one is decoded without output to say where.
            const vxbits::RleExtent extent = vxbits::rleMeasure(payload);
            if (extent.end != payloadSize || extent.written != span) {
                badRunLengthCode(vxbits::rleDecode(payload, nullptr, span), span);
            }
            break;
        }
        default:
            break;
    }
    return f;
}

void TtaBits::applyCompressed(const StoredForm& f, std::span<const uint8_t> buffer) {
    const std::span<const uint8_t> payload = buffer.subspan(kBitsHeaderSize, f.length - kBitsHeaderSize);
    const int64_t span = spanOf(f.first, f.last);
    if (f.method == cmCopy || f.method == cmRLE) {
        const int64_t from = f.first / 8;
        int64_t n = 0;
        if (f.method == cmRLE && tracking()) {
            // One pass: the decoder checks each block before it writes it, into an array the set takes
            // only when the whole code was good. Zero runs are passed, the rest written, counted, marked.
            vxbits::RleResult r;
            const bool good = replaceArray([&](uint8_t* array, const vxbits::ArrayMarks& marks) {
                r = vxbits::rleDecodeIntoZero(payload, array + from, span, marks, from);
                return r.status == vxbits::RleStatus::Ok && r.written == span;
            });
            if (!good) badRunLengthCode(r, span);
            n = r.ones;
        } else if (f.method == cmRLE) {
            zeroArray();
            n = vxbits::rleDecodeIntoZero(payload, btBits + from, span, marksForWrites(), from).ones;
        } else {
            zeroArray();
            std::memcpy(btBits + from, payload.data(), span);
            bulkWritten(from, from + span);
            n = vxbits::countBits(btBits + from, span);
        }
        if (from + span == btBlockSize) {
            // Spare bits above Max do not belong to the set.
            n -= std::popcount(unsigned(btBits[btBlockSize - 1] & ~lastByteMask() & 0xFFu));
            btBits[btBlockSize - 1] &= lastByteMask();
        }
        // The stored count is not trusted.
        FCount = static_cast<int32_t>(n);
        takeCount(n);
        return;
    }
    Clear();
    if (f.count >= 1) SetBit(static_cast<int32_t>(f.first));
    if (f.count >= 2) SetBit(static_cast<int32_t>(f.last));
    if (f.count < 3) return;
    const auto payloadSize = static_cast<int64_t>(payload.size());
    if (f.method == cmNone) {
        SetBit(readLE32(payload.data()));
    } else if (f.method == cmSet) {
        for (int64_t k = 0; k + 4 <= payloadSize; k += 4) SetBit(readLE32(payload.data() + k));
    } else if (f.method == cmInc) {
        int64_t n = f.first;
        for (int64_t k = 0; k + 2 <= payloadSize; k += 2) {
            n += readLE16(payload.data() + k);
            SetBit(static_cast<int32_t>(n));
        }
    }
}

void TtaBits::DecompressFrom(std::span<const uint8_t> Buffer) {
    const StoredForm f = checkCompressed(Buffer, FMax, !tracking());
    applyCompressed(f, Buffer);
}

void TtaBits::DecompressFromEx(std::span<const uint8_t> Buffer) {
    int64_t maxBit = FMax;
    if (Buffer.size() >= size_t(kBitsHeaderSize)) {
        const int64_t last = readLE32(Buffer.data() + 16);
        if (last > FMax && last <= kStBitsMaxLimit) maxBit = last;
    }
    // The whole form is checked against the size it asks for before the set grows.
    const StoredForm f = checkCompressed(Buffer, maxBit, maxBit > FMax || !tracking());
    if (maxBit > FMax) SetMax(static_cast<int32_t>(maxBit));
    applyCompressed(f, Buffer);
}

// ---------------------------------------------------------------------------------------------------
// Copy form

int32_t TtaBits::CopyTo(std::span<uint8_t> Buffer) const {
    if (static_cast<int64_t>(Buffer.size()) < CopyBufferSize()) {
        invalidParameter(QStringLiteral("CopyTo needs %1 bytes, the buffer holds %2")
                             .arg(CopyBufferSize())
                             .arg(Buffer.size()));
    }
    writeLE32(Buffer.data() + 4, FCount);
    writeLE32(Buffer.data() + 8, CopyBufferSize());
    std::memcpy(Buffer.data() + kBitsCopyHeaderSize, btBits, btBlockSize);
    return CopyBufferSize();
}

int32_t TtaBits::checkCopyForm(std::span<const uint8_t> buffer) const {
    const auto size = static_cast<int64_t>(buffer.size());
    if (size < kBitsCopyHeaderSize)
        badCopyForm(QStringLiteral("%1 bytes, fewer than the 12-byte header").arg(size));
    const int32_t stored = readLE32(buffer.data() + 8);
    if (stored < kBitsCopyHeaderSize || stored > size) {
        badCopyForm(QStringLiteral("stored length %1 outside 12 .. %2 buffer bytes").arg(stored).arg(size));
    }
    return stored;
}

void TtaBits::CopyFrom(std::span<const uint8_t> Buffer) {
    const int32_t stored = checkCopyForm(Buffer);
    if (stored != CopyBufferSize()) {
        badCopyForm(QStringLiteral("stored length %1, this set's is %2").arg(stored).arg(CopyBufferSize()));
    }
    std::memcpy(btBits, Buffer.data() + kBitsCopyHeaderSize, btBlockSize);
    bulkWritten(0, btBlockSize);
    Recount();
}

void TtaBits::ResizeFrom(std::span<const uint8_t> Buffer) {
    const int64_t n = int64_t(checkCopyForm(Buffer)) - kBitsCopyHeaderSize;
    if (n == btBlockSize) {
        CopyFrom(Buffer);
        return;
    }
    const int64_t common = std::min<int64_t>(n, btBlockSize);
    std::memcpy(btBits, Buffer.data() + kBitsCopyHeaderSize, common);
    if (common < btBlockSize) std::memset(btBits + common, 0, btBlockSize - common);
    bulkWritten(0, btBlockSize);
    Recount();
}

void TtaBits::SwitchTo(std::span<uint8_t> Buffer) {
    const int32_t stored = checkCopyForm(Buffer);
    if (stored != CopyBufferSize()) {
        badCopyForm(QStringLiteral("stored length %1, this set's is %2").arg(stored).arg(CopyBufferSize()));
    }
    if (!Switched()) {
        FSaveBits = btBits;
        FSaveCount = FCount;
    }
    btBits = Buffer.data() + kBitsCopyHeaderSize;
    forgetMembers();
    Recount();
}

void TtaBits::SwitchBack() {
    if (!Switched()) return;
    btBits = FSaveBits;
    FCount = FSaveCount;
    // Max may have moved inside the last byte meanwhile.
    forgetMembers();
    FSaveBits = nullptr;
    FSaveCount = 0;
}

void TtaBits::ChangeTo(std::span<uint8_t> Buffer) {
    if (Buffer.size() >= size_t(kBitsCopyHeaderSize) && readLE32(Buffer.data() + 8) == CopyBufferSize()) {
        SwitchTo(Buffer);
    } else {
        SwitchBack();
        ResizeFrom(Buffer);
    }
}

// ---------------------------------------------------------------------------------------------------
// Joining and cutting

namespace {

// Grows Max to need when smaller; a need beyond the largest Max is a bad size.
void growTo(TStBits& bits, int64_t need) {
    if (need <= bits.Max()) return;
    if (need > kStBitsMaxLimit) RaiseContainerError(stscBadSize);
    bits.SetMax(static_cast<int32_t>(need));
}

}  // namespace

void TtaBits::copyBitsFrom(const TtaBits& B, int64_t from, int64_t to, int64_t target) {
    for (int64_t i = from; i <= to; ++i) {
        ControlBit(static_cast<int32_t>(target + (i - from)), B.BitIsSet(static_cast<int32_t>(i)));
    }
}

void TtaBits::Append(const TtaBits& B, int32_t After) {
    if (&B == this) {
        TtaBits copy(B.FMax);
        copy.CopyBits(&B);
        Append(copy, After);
        return;
    }
    growTo(*this, int64_t(After) + B.FMax + 1);
    if (After % 8 == 7 && B.FMax % 8 == 7) {
        const int64_t at = (int64_t(After) + 1) / 8;
        const int64_t n = std::min<int64_t>(B.btBlockSize, btBlockSize - at);
        std::memcpy(btBits + at, B.btBits, n);
        bulkWritten(at, at + n);
        Recount();
    } else {
        copyBitsFrom(B, 0, B.FMax, int64_t(After) + 1);
    }
}

void TtaBits::AppendEx(const TtaBits& B, int32_t After, int32_t From) {
    if (From == 0) {
        Append(B, After);
        return;
    }
    if (&B == this) {
        TtaBits copy(B.FMax);
        copy.CopyBits(&B);
        AppendEx(copy, After, From);
        return;
    }
    growTo(*this, int64_t(After) + B.FMax - From + 1);
    const int64_t target = int64_t(After) + 1;
    if (B.FMax % 8 == 7 && target % 8 == From % 8 && From >= 0 && From <= B.FMax) {
        // Bit by bit up to B's next byte boundary, then whole bytes, which now line up.
        copyBitsFrom(B, From, From | 7, target);
        const int64_t src = (int64_t(From) + 7) / 8;
        const int64_t dst = (int64_t(After) + 8) / 8;
        const int64_t n = std::min<int64_t>(B.btBlockSize - src, btBlockSize - dst);
        if (n > 0) {
            std::memcpy(btBits + dst, B.btBits + src, n);
            bulkWritten(dst, dst + n);
        }
        Recount();
    } else if (From <= B.FMax) {
        copyBitsFrom(B, From, B.FMax, target);
    }
}

void TtaBits::AppendEz(const TtaBits& B, int32_t After, int32_t From) {
    if (From == 0) {
        Append(B, After);
        return;
    }
    if (&B == this) {
        TtaBits copy(B.FMax);
        copy.CopyBits(&B);
        AppendEz(copy, After, From);
        return;
    }
    growTo(*this, int64_t(After) + B.FMax - From + 1);
    if (From <= B.FMax) copyBitsFrom(B, From, B.FMax, int64_t(After) + 1);
}

void TtaBits::Assemble(const TtaBits& B, int32_t Index) {
    if (Index < 0 || Index > FMax) {
        invalidParameter(QStringLiteral("Assemble at index %1 outside 0 .. Max %2").arg(Index).arg(FMax));
    }
    const int64_t n = (std::min<int64_t>(B.FMax, int64_t(FMax) - Index) + 8) / 8;
    std::memmove(btBits + Index / 8, B.btBits, n);
    bulkWritten(Index / 8, Index / 8 + n);
    FCount = static_cast<int32_t>(std::clamp<int64_t>(int64_t(FCount) + B.FCount, 0, INT32_MAX));
}

void TtaBits::BreakApart(TtaBits& B, int32_t Index) const {
    if (Index < 0 || Index > FMax) {
        invalidParameter(QStringLiteral("BreakApart at index %1 outside 0 .. Max %2").arg(Index).arg(FMax));
    }
    const int64_t rest = int64_t(FMax) - Index;
    if (rest < B.FMax) B.Clear();
    const int64_t n = (std::min<int64_t>(B.FMax, rest) + 8) / 8;
    std::memmove(B.btBits, btBits + Index / 8, n);
    B.bulkWritten(0, n);
    B.Recount();
}

// ---------------------------------------------------------------------------------------------------
// Ranges, comparison, lists, text form

void TtaBits::ControlRange(int32_t First, int32_t Last, bool State) {
    if (First < 0 || Last < First || Last > FMax) {
        invalidParameter(
            QStringLiteral("ControlRange %1 .. %2 outside 0 .. Max %3").arg(First).arg(Last).arg(FMax));
    }
    if (int64_t(Last) - First < 8) {
        ControlRangeEz(First, Last, State);
        return;
    }
    if (First % 8 != 0) ControlRangeEz(First, First | 7, State);
    const int64_t fromByte = (int64_t(First) + 7) / 8;
    const int64_t toByte = (int64_t(Last) - 7) / 8;
    if (toByte >= fromByte) {
        // Whole bytes: the member count follows from the bytes replaced, so no recount of the array.
        const int64_t n = toByte - fromByte + 1;
        const int64_t before = vxbits::countBits(btBits + fromByte, n);
        std::memset(btBits + fromByte, State ? 0xFF : 0x00, n);
        bytesReplaced(fromByte, fromByte + n, (State ? 8 * n : 0) - before);
    }
    if (Last % 8 != 7) ControlRangeEz(Last & ~7, Last, State);
    Recount();
}

void TtaBits::ControlRangeEz(int32_t First, int32_t Last, bool State) {
    for (int64_t n = First; n <= Last; ++n) ControlBit(static_cast<int32_t>(n), State);
}

uint32_t TtaBits::CompareBits(const TtaBits& B) const {
    const int64_t n = std::min(btBlockSize, B.btBlockSize);
    return std::memcmp(btBits, B.btBits, n) == 0 ? 0u : 4294967295u;
}

QString TtaBits::CommaText() const { return CommaTextEx(0, 0, true); }

void TtaBits::setCommaText(const QString& Value) {
    Clear();
    if (Value.isEmpty()) return;
    const QStringList pieces = Value.split(u',');
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        // A run of commas is one separator and a trailing comma ends the list; only a piece before a
        // leading comma is an empty number.
        if (i > 0 && pieces.at(i).isEmpty()) continue;
        const QString piece = pieces.at(i).trimmed();
        bool ok = false;
        const int n = piece.toInt(&ok, 10);
        if (!ok) throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(piece));
        SetBit(n);
    }
}

QString TtaBits::CommaTextEx(int32_t Limit, int32_t Offset, bool Ascending) const {
    QString text;
    int64_t written = 0;
    int32_t n = Ascending ? FirstSet() : LastSet();
    while (n >= 0 && (Limit <= 0 || written < Limit)) {
        if (written > 0) text += u',';
        text += QString::number(int64_t(Offset) + n);
        ++written;
        n = Ascending ? NextSet(n) : PrevSet(n);
    }
    return text;
}

QString TtaBits::AsString() {
    try {
        // Zeroed, so that the padding to a multiple of three carries no stray bytes.
        std::vector<uint8_t> buffer(size_t(CompressBufferSize()) + 3, 0);
        const int64_t length = CompressTo(buffer);
        const int64_t padded = (length + 2) / 3 * 3;
        // CompressTo may leave bytes of a method it tried and gave up after the form.
        std::fill(buffer.begin() + length, buffer.begin() + padded, uint8_t(0));
        return vxbits::sixBitEncode(std::span<const uint8_t>(buffer.data(), size_t(padded)));
    } catch (const std::exception& e) {
        CodeSite().SendException(e);
        throw;
    }
}

void TtaBits::setAsString(const QString& Value) {
    const qsizetype chars = Value.size();
    if (chars % 4 != 0 || chars < kBitsHeaderSize / 3 * 4) {
        invalidParameter(
            QStringLiteral("Bit set text of %1 characters: not a multiple of four or shorter than the "
                           "header")
                .arg(chars));
    }
    const size_t bytes = size_t(chars / 4) * 3;
    std::vector<uint8_t> buffer(bytes + 3, 0);
    vxbits::sixBitDecode(Value, buffer.data());
    DecompressFromEx(std::span<const uint8_t>(buffer.data(), bytes));
}
