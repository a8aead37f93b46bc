/*
 * Transforms text one UTF-16 code unit at a time. Upper-casing, accent folding and sound codes
 * index a single set of tables that is built on first use and not changed afterwards, while the
 * locale-dependent upper-casing keeps its own table behind a mutex and rebuilds it when the system
 * locale changes. The other functions hold no state: caret coding, word scanning, reversal,
 * replacement, and a coding of three bytes as four characters whose decoder uses the caller's byte
 * count to choose between the whole text and a prefix.
 */
#include "engine/vxUtils.h"

#include "engine/ucCharSet.h"

#include <QChar>
#include <QLocale>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

struct Tables {
    std::array<char16_t, 65536> upper;
    std::array<char16_t, 65536> accent;
    std::array<char16_t, 256> likeness;

    Tables() {
        for (uint32_t c = 0; c < 65536; ++c) {
            upper[c] = static_cast<char16_t>(QChar::toUpper(c));
            // The accent table starts as a copy of the upper-case table, so the folds below only
            // have to overwrite the accented letters.
            accent[c] = upper[c];
        }
        struct Fold {
            uint16_t from, to;
            char16_t letter;
        };
        static constexpr Fold kFolds[] = {
            {192, 197, u'A'}, {224, 229, u'A'}, {199, 199, u'C'}, {231, 231, u'C'},
            {200, 203, u'E'}, {232, 235, u'E'}, {204, 207, u'I'}, {236, 239, u'I'},
            {209, 209, u'N'}, {241, 241, u'N'}, {210, 214, u'O'}, {242, 246, u'O'},
            {217, 220, u'U'}, {249, 252, u'U'}, {221, 221, u'Y'}, {253, 253, u'Y'},
        };
        for (const Fold& f : kFolds) {
            // The ranges leave gaps on purpose: 215 and 216 lie between the O and U groups and
            // keep their plain upper-case mapping.
            for (uint16_t c = f.from; c <= f.to; ++c) accent[c] = f.letter;
        }
        likeness.fill(0);
        struct Group {
            const char* letters;
            char16_t code;
        };
        static constexpr Group kGroups[] = {{"BFPV", u'1'}, {"CGJKQSXZ", u'2'}, {"DT", u'3'},
                                            {"L", u'4'},    {"MN", u'5'},       {"R", u'6'}};
        for (const Group& g : kGroups) {
            for (const char* p = g.letters; *p; ++p) {
                likeness[static_cast<uint8_t>(*p)] = g.code;
                likeness[static_cast<uint8_t>(*p) + 32] = g.code;  // lower case
            }
        }
        // C with cedilla and N with tilde sound like their base letters. The other folded letters
        // are vowels or Y, which have no code, so they stay 0.
        likeness[199] = likeness[231] = u'2';
        likeness[209] = likeness[241] = u'5';
    }
};

// Built on first use; a function-local static is initialised exactly once even with several threads.
const Tables& tables() {
    // The tables take about 256 KB and are constructed directly on the heap, not on the stack of
    // whichever thread comes first.
    static const std::unique_ptr<Tables> t = std::make_unique<Tables>();
    return *t;
}

const std::array<char16_t, 65536>& upperTable() { return tables().upper; }

}  // namespace

char16_t vxUpperCaseOf(char16_t c) { return tables().upper[c]; }
char16_t vxAccentFoldOf(char16_t c) { return tables().accent[c]; }
// The likeness table has just 256 entries, so the range test must come before the lookup.
char16_t vxLikenessCodeOf(char16_t c) { return c < 256 ? tables().likeness[c] : char16_t(0); }

void UpperCaseBuffer(char16_t* P, int32_t Len) {
    if (!P || Len <= 0) return;
    const auto& upper = upperTable();
    for (int32_t i = 0; i < Len; ++i) {
        P[i] = upper[P[i]];
    }
}

// "Robert" gives "RO163": R and O are kept as letters, b is 1, e has no code, r is 6 and t is 3.
QString LikenessCode(const QString& S) {
    QString result(5, QLatin1Char('0'));
    if (S.size() < 2) return result;
    const Tables& t = tables();
    result[0] = QChar(t.accent[S[0].unicode()]);
    result[1] = QChar(t.accent[S[1].unicode()]);
    int filled = 2;
    for (qsizetype i = 2; i < S.size() && filled < 5; ++i) {
        const char16_t code = vxLikenessCodeOf(S[i].unicode());
        // The comparison is with the last character written, not the last one read, so a vowel
        // between two equal codes does not separate them: "tested" gives "TE230", the final d
        // being dropped after the t.
        if (code == 0 || code == result[filled - 1].unicode()) continue;
        result[filled++] = QChar(code);
    }
    return result;
}

QString CaretDecode(const QString& S) {
    QString out;
    out.reserve(S.size());
    for (qsizetype i = 0; i < S.size(); ++i) {
        const char16_t c = S[i].unicode();
        if (c == u'^' && i + 1 < S.size()) {
            const char16_t next = S[i + 1].unicode();
            if (next >= 65 && next <= 95) {
                out.append(QChar(next == u'^' ? u'^' : static_cast<char16_t>(next - 64)));
                // The second character is consumed with the caret, so "^^M" decodes to the two
                // characters "^M" and not to a control character.
                ++i;
                continue;
            }
        }
        // A caret at the very end, or before a character outside the range, lands here and is
        // copied unchanged.
        out.append(QChar(c));
    }
    return out;
}

QString CaretEncode(const QString& S) {
    QString out;
    out.reserve(S.size() * 2);
    for (QChar ch : S) {
        const char16_t c = ch.unicode();
        if (c == u'^') {
            out.append(QStringLiteral("^^"));
        } else if (c < 32) {
            out.append(QLatin1Char('^'));
            out.append(QChar(static_cast<char16_t>(c + 64)));
        } else {
            out.append(ch);
        }
    }
    return out;
}

QString ScanWord(const char16_t*& P, uint32_t& Len, int32_t MaxLen, const TtpCharSet& Delims) {
    while (Len > 0 && Delims.CharInSet(*P)) {
        ++P;
        --Len;
    }
    const char16_t* start = P;
    while (Len > 0 && !Delims.CharInSet(*P)) {
        ++P;
        --Len;
    }
    const qsizetype passed = P - start;
    // A negative MaxLen returns an empty word, but P and Len have still moved past the word, so a
    // calling loop keeps advancing.
    const qsizetype keep = MaxLen < 0 ? 0 : std::min<qsizetype>(passed, MaxLen);
    return QString(reinterpret_cast<const QChar*>(start), keep);
}

QString ReverseText(const QString& S) {
    QString out(S.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < S.size(); ++i) {
        out[i] = S[S.size() - 1 - i];
    }
    return out;
}

QString ReplaceAll(const QString& Search, const QString& Replacement, const QString& Source) {
    // An empty Search would match at the same position for ever, because the step below adds its
    // length.
    if (Search.isEmpty()) return Source;
    QString out;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = Source.indexOf(Search, from, Qt::CaseSensitive);
        if (at < 0) break;
        out.append(QStringView(Source).mid(from, at - from));
        out.append(Replacement);
        from = at + Search.size();
    }
    out.append(QStringView(Source).mid(from));
    return out;
}

// 16 stays 16 and 17 becomes 32.
int64_t RoundUp16(int64_t N) { return (N + 15) & ~int64_t(15); }

QString BytesToText(const void* Data, int32_t Len) {
    if (!Data || Len <= 0) return QString();
    const auto* b = static_cast<const uint8_t*>(Data);
    const qsizetype groups = (static_cast<qsizetype>(Len) + 2) / 3;
    QString out(groups * 4, Qt::Uninitialized);
    // Zero would become a space, so it is written as 96 instead; the decoder's subtraction and
    // mask turn both back into zero.
    auto put = [](uint8_t v) { return QChar(static_cast<char16_t>(v == 0 ? 96 : 32 + v)); };
    for (qsizetype g = 0; g < groups; ++g) {
        uint8_t in[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            const qsizetype idx = g * 3 + k;
            // Missing bytes of the last group stay zero, so the text alone does not tell the
            // original length. A full group such as "Cat" gives "0V%T".
            if (idx < Len) in[k] = b[idx];
        }
        out[g * 4 + 0] = put(in[0] >> 2);
        out[g * 4 + 1] = put(static_cast<uint8_t>(((in[0] & 3) << 4) | (in[1] >> 4)));
        out[g * 4 + 2] = put(static_cast<uint8_t>(((in[1] & 15) << 2) | (in[2] >> 6)));
        out[g * 4 + 3] = put(in[2] & 63);
    }
    return out;
}

namespace {

// Decodes the four characters of S from index `at` into three bytes; a character beyond S counts as zero.
void decodeGroup(const QString& S, qsizetype at, uint8_t out[3]) {
    uint8_t s[4];
    for (int k = 0; k < 4; ++k) {
        const qsizetype idx = at + k;
        s[k] = idx < S.size() ? static_cast<uint8_t>((S[idx].unicode() - 32) & 63) : 0;
    }
    out[0] = static_cast<uint8_t>((s[0] << 2) | (s[1] >> 4));
    out[1] = static_cast<uint8_t>(((s[1] & 15) << 4) | (s[2] >> 2));
    out[2] = static_cast<uint8_t>(((s[2] & 3) << 6) | s[3]);
}

}  // namespace

void TextToBytes(const QString& S, void* Data, int32_t Len) {
    if (!Data || Len <= 0) return;
    auto* out = static_cast<uint8_t*>(Data);
    const qsizetype n = S.size();
    // With 8 characters the whole text needs 6 bytes: Len 6 decodes everything here, Len 5 goes on
    // to the partial path below.
    if (Len >= 3 * n / 4) {
        if (n % 4 != 0) return;
        for (qsizetype g = 0; g < n / 4; ++g) decodeGroup(S, g * 4, out + g * 3);
        return;
    }
    // Counts the characters of the complete groups: Len 5 gives 20 / 3 = 6, rounded down to 4
    // characters, which fill 3 bytes and leave 2 for the step below.
    const qsizetype chars = (4 * static_cast<qsizetype>(Len) / 3) / 4 * 4;
    for (qsizetype g = 0; g < chars / 4; ++g) decodeGroup(S, g * 4, out + g * 3);
    const int rest = Len % 3;
    if (rest > 0) {
        // decodeGroup writes three bytes each time, so the last group goes through this buffer to
        // avoid running past the end of Data.
        uint8_t aside[3];
        decodeGroup(S, chars, aside);
        std::memcpy(out + (Len - rest), aside, static_cast<size_t>(rest));
    }
}

namespace {

using UnitTable = std::array<char16_t, 65536>;

std::shared_ptr<const UnitTable> buildLocaleUpperTable(const QLocale& locale) {
    auto table = std::make_shared<UnitTable>();
    QString one(1, QChar());
    for (uint32_t c = 0; c < 65536; ++c) {
        const auto unit = static_cast<char16_t>(c);
        (*table)[c] = unit;
        // Half of a surrogate pair is not a character on its own, so it maps to itself.
        if (QChar::isSurrogate(unit)) continue;
        one[0] = QChar(unit);
        const QString upper = locale.toUpper(one);
        if (upper.size() == 1) (*table)[c] = upper[0].unicode();
    }
    return table;
}

}  // namespace

void vxLocaleUpperCaseBuffer(char16_t* P, qsizetype Len) {
    static std::mutex mutex;
    static QString tableLocale;
    static std::shared_ptr<const UnitTable> table;
    if (!P || Len <= 0) return;
    std::shared_ptr<const UnitTable> current;
    {
        const QLocale locale = QLocale::system();
        std::lock_guard<std::mutex> lock(mutex);
        if (!table || tableLocale != locale.name()) {
            table = buildLocaleUpperTable(locale);
            tableLocale = locale.name();
        }
        // Taking a shared reference under the lock keeps this table alive even if another thread
        // replaces it after a locale change; the loop below can then run without the lock.
        current = table;
    }
    const UnitTable& t = *current;
    for (qsizetype i = 0; i < Len; ++i) P[i] = t[P[i]];
}
