/*
 * Fixes the results of the character set class and the text helpers used around words: case and
 * accent tables, likeness codes, caret coding, word scanning, replacing, and bytes written as
 * text. Most tests run a table of inputs against exact outputs, with edge cases beside ordinary
 * ones. Several helpers work in place or advance the caller's pointer and length, so those tests
 * also check what is left over or must stay untouched.
 */
#include "engine/vxUtils.h"

#include "engine/ucCharSet.h"

#include <gtest/gtest.h>

// Readable QString in test failure messages (found by argument-dependent lookup).
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Builds the delimiters for the ScanWord test: blank, punctuation and the control codes 0 to 31.
// Repeats such as the three "<" change nothing in a set.
TtpCharSet defaultDelims() {
    TtpCharSet set;
    set.SetString(QStringLiteral("<<< ,.;:?![]{}()<>/+-*=\\|_&#%$@^~`\"'\r\n\t"));
    TAnsiCharSet controls;
    for (int c = 0; c < 32; ++c) controls.set(static_cast<size_t>(c));
    set.AddCharSet(controls);
    return set;
}

// GetString lists members in ascending code order, however they were added: "ba€" plus "c" reads
// "abc€". SetCharSet replaces the whole content, which is why the euro sign is gone at the end.
TEST(TtpCharSetTest, SetOperations) {
    TtpCharSet set;
    EXPECT_EQ(set.GetString(), QString());
    set.SetString(QStringLiteral("ba\u20ac"));
    set.AddCharSet(ansiCharSet("c"));
    EXPECT_EQ(set.GetString(), QStringLiteral("abc\u20ac"));
    set.RemoveCharSet(ansiCharSet("a\xff"));
    EXPECT_EQ(set.GetString(), QStringLiteral("bc\u20ac"));  // code units above 255 are never touched
    EXPECT_TRUE(set.CharInSet(char16_t(0x20ac)));
    EXPECT_FALSE(set.CharInSet(QLatin1Char('a')));
    set.SetCharSet(ansiCharSet("z"));
    EXPECT_EQ(set.GetString(), QStringLiteral("z"));
    TtpCharSet copy;
    copy.SetTpCharSet(set);
    EXPECT_EQ(copy.GetString(), QStringLiteral("z"));
}

// Folding gives the upper case letter without its accent, so é becomes É in one column and E in
// the other. Letters such as æ, ø and ß keep their identity, and ÿ goes to U+0178 in both columns,
// outside Latin-1. A lone surrogate maps to itself.
TEST(VxUtilsTest, Tables) {
    struct Case {
        char16_t in;
        char16_t upper;
        char16_t folded;
    } cases[] = {
        {u'a', u'A', u'A'},
        {u'\u00e9', u'\u00c9', u'E'},
        {u'\u00c7', u'\u00c7', u'C'},
        {u'\u00f1', u'\u00d1', u'N'},
        {u'\u00fd', u'\u00dd', u'Y'},
        {u'\u00e6', u'\u00c6', u'\u00c6'},
        {u'\u00df', u'\u00df', u'\u00df'},
        {u'\u00ff', u'\u0178', u'\u0178'},
        {u'\u00f8', u'\u00d8', u'\u00d8'},
        {u'\u03b1', u'\u0391', u'\u0391'},
        {u'1', u'1', u'1'},
        {char16_t(0xd800), 0xd800, 0xd800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.in));
        EXPECT_EQ(vxUpperCaseOf(c.in), c.upper);
        EXPECT_EQ(vxAccentFoldOf(c.in), c.folded);
    }
    char16_t buf[] = {u'a', u'\u00e9', u'z', u'q'};
    // The count limits the work to three units, so the final q stays lower case; the zero and
    // negative counts below must simply return.
    UpperCaseBuffer(buf, 3);
    EXPECT_EQ(QString(reinterpret_cast<QChar*>(buf), 4), QStringLiteral("A\u00c9Zq"));
    UpperCaseBuffer(buf, 0);
    UpperCaseBuffer(buf, -1);
}

// A code is the first two letters, upper-cased and unaccented, then three digits padded with
// zeros. ROBERT keeps RO, then B, R and T give 1, 6 and 3. A digit equal to the last one is
// dropped even across a vowel, so TASSAS has a single 2. The second letter's own digit does not
// count as the last one: ACCA still gets a 2 from its second C.
TEST(VxUtilsTest, LikenessCodes) {
    struct Case {
        QString word;
        QString code;
    } cases[] = {
        {QString(), QStringLiteral("00000")},
        {QStringLiteral("A"), QStringLiteral("00000")},
        {QStringLiteral("ROBERT"), QStringLiteral("RO163")},
        {QStringLiteral("TASSAS"), QStringLiteral("TA200")},
        {QStringLiteral("\u00e9clair"), QStringLiteral("EC460")},
        {QStringLiteral("PFISTER"), QStringLiteral("PF236")},
        {QStringLiteral("ab"), QStringLiteral("AB000")},
        {QStringLiteral("xx\u00e7\u00f1"), QStringLiteral("XX250")},
        {QStringLiteral("ACCA"), QStringLiteral("AC200")},
        {QStringLiteral("ab\u20ac\u0431h"), QStringLiteral("AB000")},
        {QStringLiteral("bbbdlmnr"), QStringLiteral("BB134")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word.toStdString());
        EXPECT_EQ(LikenessCode(c.word), c.code);
    }
}

// A caret followed by a character from A to _ stands for that character's code less 64: ^M is 13
// and ^_ is 31. The exception is ^^, which means the caret itself. Other followers leave both
// characters as they are.
TEST(VxUtilsTest, CaretCoding) {
    struct Case {
        const char* name;
        QString coded;
        QString plain;
        bool encodesBack;
    } cases[] = {
        {"controls and caret", QStringLiteral("^M^J^I^^x"), QStringLiteral("\r\n\t^x"), true},
        {"escape", QStringLiteral("^["), QString(QChar(27)), true},
        {"unit separator", QStringLiteral("^_"), QString(QChar(31)), true},
        {"^@ stays", QStringLiteral("^@"), QStringLiteral("^@"), false},
        {"lower case stays", QStringLiteral("^m"), QStringLiteral("^m"), false},
        {"trailing caret stays", QStringLiteral("a^"), QStringLiteral("a^"), false},
        {"backquote follower stays", QStringLiteral("^`"), QStringLiteral("^`"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CaretDecode(c.coded), c.plain);
        // Undecoded pairs do not encode back to themselves, because their caret gets doubled: "^m"
        // becomes "^^m".
        if (c.encodesBack) {
            EXPECT_EQ(CaretEncode(c.plain), c.coded);
        }
    }
    EXPECT_EQ(CaretEncode(QString(QChar(0))), QStringLiteral("^@"));
    EXPECT_EQ(CaretEncode(QStringLiteral("^m")), QStringLiteral("^^m"));
}

TEST(VxUtilsTest, ScanWordSteps) {
    const TtpCharSet delims = defaultDelims();
    const QString text = QStringLiteral(",,  hello  world");
    // ScanWord moves p through this string's own storage, so text must stay alive and unchanged
    // during the scan.
    const char16_t* p = reinterpret_cast<const char16_t*>(text.utf16());
    uint32_t len = static_cast<uint32_t>(text.size());
    // Four leading delimiters and five letters are consumed, leaving 7 of 16 units; the delimiters
    // after the word wait for the next call.
    EXPECT_EQ(ScanWord(p, len, 40, delims), QStringLiteral("hello"));
    EXPECT_EQ(len, 7u);
    EXPECT_EQ(QString(reinterpret_cast<const QChar*>(p), len), QStringLiteral("  world"));
    EXPECT_EQ(ScanWord(p, len, 40, delims), QStringLiteral("world"));
    EXPECT_EQ(len, 0u);
    // An exhausted buffer gives an empty word and leaves the length at zero, so a caller can stop
    // on either.
    EXPECT_EQ(ScanWord(p, len, 40, delims), QString());
    EXPECT_EQ(len, 0u);

    const QString longWord = QStringLiteral("abcdefgh ij");
    p = reinterpret_cast<const char16_t*>(longWord.utf16());
    len = static_cast<uint32_t>(longWord.size());
    EXPECT_EQ(ScanWord(p, len, 3, delims), QStringLiteral("abc"));  // the rest is consumed and dropped
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(ScanWord(p, len, 3, delims), QStringLiteral("ij"));
}

// Replaced text is not scanned again: "aaaa" with "aa" to "a" gives "aa", and "b" to "bb" ends
// after one pass. Matching is case-sensitive, and an empty search text returns the source
// unchanged.
TEST(VxUtilsTest, TextRoutines) {
    struct Case {
        const char* search;
        const char* replacement;
        const char* source;
        const char* result;
    } cases[] = {
        {"*", "%", "a*b*", "a%b%"},    {"aa", "a", "aaaa", "aa"}, {"", "x", "abc", "abc"},
        {"b", "bb", "abab", "abbabb"}, {"x", "y", "", ""},        {"A", "-", "aA", "a-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(ReplaceAll(QString::fromLatin1(c.search), QString::fromLatin1(c.replacement),
                             QString::fromLatin1(c.source)),
                  QString::fromLatin1(c.result));
    }
    EXPECT_EQ(ReverseText(QStringLiteral("abc\u20ac")), QStringLiteral("\u20accba"));
    EXPECT_EQ(ReverseText(QString()), QString());
    // The last pair rounds up to 2 to the power 31, one more than a signed 32-bit integer holds,
    // hence the 64-bit type.
    const int64_t rounds[][2] = {
        {1, 16}, {16, 16}, {0, 0}, {17, 32}, {2147483632, 2147483632}, {2147483633, 2147483648}};
    for (const auto& r : rounds) EXPECT_EQ(RoundUp16(r[0]), r[1]) << r[0];
}

// Three bytes become four characters of six bits each, offset by 32. "abc" splits into 24, 22, 9
// and 35, giving "8", "6", ")" and "C". A zero is written as a backquote, code 96, whose low six
// bits are also zero after subtracting 32.
TEST(VxUtilsTest, BytesAsText) {
    EXPECT_EQ(BytesToText("abc", 3), QStringLiteral("86)C"));
    const char zero = 0;
    EXPECT_EQ(BytesToText(&zero, 1), QStringLiteral("````"));
    // A started group is filled up, so four bytes take two groups of four characters.
    EXPECT_EQ(BytesToText("abcd", 4).size(), 8);
    EXPECT_EQ(BytesToText(nullptr, 3), QString());

    // Round trips of every length up to 10, through both decoding branches.
    QByteArray all;
    for (int i = 0; i < 10; ++i) all.append(static_cast<char>(i * 37 + 200));
    for (int n = 1; n <= all.size(); ++n) {
        SCOPED_TRACE(n);
        const QString text = BytesToText(all.constData(), n);
        // Room for whole groups: n = 4 gives 8 characters and 6 bytes. Only the first n are
        // compared, since the rest is filling.
        QByteArray full(text.size() / 4 * 3, '\x55');
        TextToBytes(text, full.data(), static_cast<int32_t>(full.size()));  // all of S
        EXPECT_EQ(full.left(n), all.left(n));
        // The four spare bytes keep their 0x55 only if decoding stops at n, even in the middle of
        // a group.
        QByteArray exact(n + 4, '\x55');
        TextToBytes(text, exact.data(), n);
        EXPECT_EQ(exact.left(n), all.left(n));
        EXPECT_EQ(exact.mid(n), QByteArray(4, '\x55')) << "wrote past Len";
    }

    char out[4] = {0, 0, 0, 'z'};
    TextToBytes(QStringLiteral("86)C"), out, 3);
    EXPECT_EQ(QByteArray(out, 4), QByteArray("abcz"));
    // The blank decodes like the backquote.
    TextToBytes(QStringLiteral("    "), out, 3);
    EXPECT_EQ(QByteArray(out, 3), QByteArray(3, '\0'));

    struct Case {
        const char* name;
        QString text;
        int len;
        QByteArray expected;
    } cases[] = {
        // length not a multiple of 4 with Len >= 3/4 of it: nothing decoded
        {"ragged all", QStringLiteral("86)C8"), 3, QByteArray("\x55\x55\x55", 3)},
        // text shorter than the group Len needs: missing characters count as zero, nothing read past S
        {"short text", QStringLiteral("86)C86)"), 4, QByteArray("abca", 4)},
    };
    // "86)C8" has 5 characters, and three quarters of that is 3, so a length of 3 asks for all of
    // it and the buffer stays as it was. "86)C86)" with length 4 asks for less than all: the first
    // group gives "abc", and the unfinished second still yields its first byte, "a".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray buf(c.len, '\x55');
        TextToBytes(c.text, buf.data(), c.len);
        EXPECT_EQ(buf, c.expected);
    }
}

// The conversion works in place and cannot grow the text, so ß and U+0149, whose full upper case
// forms take two characters, stay unchanged.
TEST(VxUtilsTest, LocaleUpperCaseKeepsLength) {
    QString s = QStringLiteral("stra\u00dfe \u0149 i \u00e9");
    vxLocaleUpperCaseBuffer(reinterpret_cast<char16_t*>(s.data()), s.size());
    EXPECT_EQ(s, QStringLiteral("STRA\u00dfE \u0149 I \u00c9"));
}

}  // namespace
