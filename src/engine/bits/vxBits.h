// The bit sets of the full-text index: the plain bit set TStBits (engine/bits/vxStBits.h) and TtaBits, the
// set in which the index keeps, per word, the numbers of the records that hold it, with its stored forms.
//
// Compressed form (all fields 32-bit little-endian signed):
//   0  4  the caller's; never written or read here
//   4  4  minus the number of set bits (0 for an empty set)
//   8  4  total length, header included: 24 + payload
//   12 4  first set bit (0 for an empty set)      16 4  last set bit (= first below two set bits)
//   20 4  method                                    24 n  payload
// Methods: 0 "cm1xx" (read only: first and last bit), 1 "cmNone" (nothing, or for three bits the middle
// one), 2 "cmSet" (32-bit indexes strictly between first and last), 3 "cmInc" (16-bit gaps from the first
// bit to each next one through the last), 4 "cmCopy" (the bytes first div 8 .. last div 8: the span),
// 5 "cmRLE" (the span run-length encoded: control c < 128 then c literals; c >= 128 then one byte repeated
// c - 128 times). CompressTo chooses by arithmetic estimates and never writes more than CompressBufferSize.
//
// Copy form: 0 the caller's, 4 the number of set bits, 8 BlockSize + 12, 12 the bit array.
// Text form (AsString): the compressed form padded with zero bytes to a multiple of three, three bytes to
// four characters, each six-bit group as group + 32 and the group 0 as the grave accent.
//
// Stored forms are untrusted: every reader checks lengths, indexes, spans and runs against the buffer and
// the set before it changes anything, and fails with an engine error (EVerlox, engine/vxErrors.h) leaving
// the set as it was. Counts that come from stored bytes are recounted.
//
// Thread safety: as for TStBits (engine/bits/vxStBits.h): the const operations (the searches, CopyTo,
// CompareBits, CommaText, CommaTextEx, BreakApart into a set of the caller's) may run on several threads
// at once while no thread changes the set; everything else, CompressTo, chooseCompression and AsString
// included, needs the set to itself.
#pragma once

#include "engine/bits/vxStBits.h"

#include <QString>

#include <cstdint>
#include <span>

// Method numbers of the compressed form.
inline constexpr int32_t cm1xx = 0;
inline constexpr int32_t cmNone = 1;
inline constexpr int32_t cmSet = 2;
inline constexpr int32_t cmInc = 3;
inline constexpr int32_t cmCopy = 4;
inline constexpr int32_t cmRLE = 5;

// Size of the compressed form's header.
inline constexpr int32_t kBitsHeaderSize = 24;
// Size of the copy form's header.
inline constexpr int32_t kBitsCopyHeaderSize = 12;

namespace vxbits {
struct FormShape;
}

class TtaBits : public TStBits {
public:
    explicit TtaBits(int32_t Max);
    // Returns to the own array first.
    ~TtaBits() override;

    QString ClassName() const override { return QStringLiteral("TtaBits"); }

    // The current bit array (the caller's buffer while switched). The non-const form hands the array out
    // for writing (see engine/bits/vxStBits.h on what the set then stops trusting).
    uint8_t* Bits() {
        handedOut();
        return btBits;
    }
    const uint8_t* Bits() const { return btBits; }
    int32_t CompressBufferSize() const { return btBlockSize + kBitsHeaderSize; }
    int32_t CopyBufferSize() const { return btBlockSize + kBitsCopyHeaderSize; }

    // Writes the compressed form of bits 0..Max to Buffer (bytes 0..3 untouched) and returns its length.
    // The set, its count and its spare bits stay as they are; the form's count is that of bits 0..Max,
    // so a stale count (after SetMax, Assemble) cannot make the form lie. Bytes of Buffer after the form
    // are unspecified. Buffer smaller than CompressBufferSize: engine error 30480.
    int32_t CompressTo(std::span<uint8_t> Buffer);
    // The method and length of the form CompressTo would write now. Nothing is written: the lists' and
    // the copy's lengths are arithmetic, a run-length code is measured without being written.
    struct Compression {
        int32_t method = cmNone;
        int32_t length = kBitsHeaderSize;
        bool operator==(const Compression&) const = default;
    };
    Compression chooseCompression();
    // Reads a compressed form. Its last bit above Max: logged "B.LastSet %d not <= Max %d" and engine
    // error 30470. Any other inconsistency (buffer shorter than the header or the stored length, length
    // below 24, count or bits out of order, method outside 0..5, an index, gap, span or run that leaves the
    // buffer or the set) is logged with its byte offset and also gives 30470. The set is unchanged on error.
    // A run-length form is checked while it is decoded, into a second array when the set holds members
    // (kept, at the set's size, until the set is resized), which the set then takes.
    void DecompressFrom(std::span<const uint8_t> Buffer);
    // As DecompressFrom, growing Max to the stored last bit first when needed (after checking the whole
    // form). While switched a needed growth gives engine error 30480.
    void DecompressFromEx(std::span<const uint8_t> Buffer);

    // Writes the copy form (bytes 0..3 untouched); returns BlockSize + 12. Buffer smaller: 30480.
    int32_t CopyTo(std::span<uint8_t> Buffer) const;
    // Reads a copy form of exactly this size. A stored length other than BlockSize + 12, or one the buffer
    // does not hold: engine error 30477, nothing changed. The count is recounted.
    void CopyFrom(std::span<const uint8_t> Buffer);
    // Reads a copy form of any size into the current size: copies min(stored, BlockSize) bytes, zeroes the
    // rest and recounts. A stored length below 12 or beyond the buffer: 30477.
    void ResizeFrom(std::span<const uint8_t> Buffer);
    // Works directly on the bit array of a copy form in Buffer, without copying. Same checks as CopyFrom
    // (30477, nothing changed); the count is recounted (which clears the spare bits in Buffer). Buffer
    // must outlive the switch; while switched, anything that would reallocate fails with 30480.
    void SwitchTo(std::span<uint8_t> Buffer);
    // Back to the own array and the count it had.
    void SwitchBack();
    // SwitchTo when the stored length is BlockSize + 12, else SwitchBack and ResizeFrom.
    void ChangeTo(std::span<uint8_t> Buffer);
    bool Switched() const { return FSaveBits != nullptr; }

    // Puts all bits of B after index After (-1: at the start), growing Max to After + B.Max + 1 when smaller.
    void Append(const TtaBits& B, int32_t After);
    // Puts B's bits from From on after After; From 0 is Append. Byte-wise where the bit offsets line up.
    void AppendEx(const TtaBits& B, int32_t After, int32_t From);
    // As AppendEx, always bit by bit.
    void AppendEz(const TtaBits& B, int32_t After, int32_t From);
    // Copies (min(B.Max, Max - Index) + 8) div 8 bytes of B into this set at byte Index div 8 and adds B's
    // count without recounting: the count is right only when Index is a multiple of 8 and the target bytes
    // were clear (call Recount otherwise). Index below 0 or above Max: engine error 30480.
    void Assemble(const TtaBits& B, int32_t Index);
    // Copies the same number of bytes from this set at byte Index div 8 into B (cleared first when it is
    // larger than what remains) and recounts B. Index below 0 or above Max: engine error 30480.
    void BreakApart(TtaBits& B, int32_t Index) const;

    // Sets (State) or clears the bits First..Last. First < 0, Last < First or Last > Max: engine error 30480.
    void ControlRange(int32_t First, int32_t Last, bool State);
    // The same without checks of its own (the single-bit range check applies); nothing when Last < First.
    void ControlRangeEz(int32_t First, int32_t Last, bool State);

    // 0 when the first min(BlockSize, B.BlockSize) bytes are equal, else 4294967295.
    uint32_t CompareBits(const TtaBits& B) const;

    int32_t FastFirstSet() const { return FirstSet(); }
    int32_t FastLastSet() const { return LastSet(); }

    // The set bits ascending, joined by "," (empty for an empty set).
    QString CommaText() const;
    // Clears, then sets the bit of each comma-separated integer (runs of commas are one separator, a
    // trailing comma is ignored, pieces are trimmed). A piece that is not an integer: EConvertError; an
    // index outside the set: container error 55 (the set does not grow).
    void setCommaText(const QString& Value);
    // At most Limit (0 or less: all) set bits, from the first up or the last down, each as Offset + index.
    QString CommaTextEx(int32_t Limit, int32_t Offset, bool Ascending) const;

    // The text form of the compressed form.
    QString AsString();
    // Reads a text form through DecompressFromEx. A length that is not a multiple of four or shorter than
    // the header's 32 characters: engine error 30480.
    void setAsString(const QString& Value);

    // "cm1xx", "cmNone", "cmSet", "cmInc", "cmCopy", "cmRLE"; "unknown" for other values.
    static QString CompressionMethodAsString(int32_t iMethod);

protected:
    void beforeReallocate() override;

private:
    struct StoredForm;
    // Reads the set as the compressed form will hold it; changes nothing but what the set remembers.
    void describeForm(vxbits::FormShape& shape);
    // Checks the form against a set of maxBit + 1 bits; a run-length code only when checkRunLength (a set
    // that can take a new array whole checks the code while it decodes it).
    StoredForm checkCompressed(std::span<const uint8_t> buffer, int64_t maxBit, bool checkRunLength) const;
    void applyCompressed(const StoredForm& form, std::span<const uint8_t> buffer);
    int32_t checkCopyForm(std::span<const uint8_t> buffer) const;
    void copyBitsFrom(const TtaBits& B, int64_t from, int64_t to, int64_t target);

    // The own array while switched; null otherwise.
    uint8_t* FSaveBits = nullptr;
    int32_t FSaveCount = 0;
};

// A text that is not an integer where one is needed (the comma list).
class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(const QString& message);
    QString Message() const { return m_message; }

private:
    QString m_message;
};
