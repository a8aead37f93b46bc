/*
 * Pins the byte format shared by TvxFilerWriter and TvxFilerReader, and the messages and log
 * records of VxRaiseError. The round-trip tests write one value into a memory buffer, check its
 * tag or its whole image, then read it back and require the buffer to be used up. Hand-built
 * images cover what the writer does not produce: alternative forms the reader must accept and
 * damaged values it must refuse with EFilerReadError.
 */
#include "engine/vxFiler.h"

#include "engine/vxErrors.h"
#include "support/CSLog.h"

#include <QBuffer>

#include <gtest/gtest.h>

namespace {

// Narrows each int to one byte, so tags, values such as 0x80 and character literals can share one
// list without narrowing errors.
QByteArray bytes(std::initializer_list<int> list) {
    QByteArray out;
    for (int b : list) out.append(static_cast<char>(b));
    return out;
}

template <typename Fn>
QByteArray written(Fn fn) {
    QByteArray data;
    QBuffer buf(&data);
    buf.open(QIODevice::WriteOnly);
    TvxFilerWriter w(buf);
    fn(w);
    return data;
}

// The tag byte 2, 3 or 4 announces one, two or four bytes of two's complement, lowest byte first.
// 128 does not fit a signed byte, so it becomes 3, 0x80, 0x00; 4077 is 0x0FED and is stored as 3,
// 0xED, 0x0F.
TEST(VxFilerTest, IntegersTakeTheSmallestFormAndReadBack) {
    struct Case {
        const char* name;
        int32_t value;
        QByteArray image;
    } cases[] = {
        {"zero", 0, bytes({2, 0})},
        {"int8 low", -128, bytes({2, 0x80})},
        {"int8 high", 127, bytes({2, 0x7F})},
        {"int16 low", 128, bytes({3, 0x80, 0x00})},
        {"int16 negative", -129, bytes({3, 0x7F, 0xFF})},
        {"int16 high", 32767, bytes({3, 0xFF, 0x7F})},
        {"int32", 32768, bytes({4, 0x00, 0x80, 0x00, 0x00})},
        {"int32 min", INT32_MIN, bytes({4, 0, 0, 0, 0x80})},
        {"stream version", 4077, bytes({3, 0xED, 0x0F})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray image = written([&](TvxFilerWriter& w) { w.WriteInteger(c.value); });
        EXPECT_EQ(image, c.image);
        // QBuffer wants a non-const array; opening it read-only keeps the image unchanged.
        QBuffer in(const_cast<QByteArray*>(&image));
        in.open(QIODevice::ReadOnly);
        TvxFilerReader r(in);
        EXPECT_EQ(r.ReadInteger(), c.value);
        EXPECT_TRUE(in.atEnd());
    }
}

// The cases sit where the forms part. 300 characters exceed a one-byte length, so tag 12 with its
// four-byte length is needed. "cafés" takes 6 bytes in UTF-8 against 10 in UTF-16, while "é€"
// takes 5 against 4. A lone surrogate has no valid UTF-8 form, so only the wide form brings it
// back.
TEST(VxFilerTest, TextsPickTheirFormAndReadBack) {
    struct Case {
        const char* name;
        QString value;
        int tag;
    } cases[] = {
        {"ascii", QStringLiteral("TtaBits"), 6},
        {"long ascii", QString(300, QLatin1Char('x')), 12},
        {"mostly ascii utf8", QStringLiteral("caf\u00e9s"), 20},
        {"wide", QStringLiteral("\u00e9\u20ac"), 18},
        {"lone surrogate", QString(QStringLiteral("abcd")) + QChar(char16_t(0xD800)), 18},
        {"empty", QString(), 18},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray image = written([&](TvxFilerWriter& w) { w.WriteString(c.value); });
        ASSERT_FALSE(image.isEmpty());
        EXPECT_EQ(static_cast<uint8_t>(image[0]), c.tag);
        QBuffer in(const_cast<QByteArray*>(&image));
        in.open(QIODevice::ReadOnly);
        TvxFilerReader r(in);
        EXPECT_EQ(r.ReadString(), c.value);
        EXPECT_TRUE(in.atEnd());
    }
}

TEST(VxFilerTest, ReaderAcceptsEveryTextAndIntegerFormItMayMeet) {
    // Forms this writer never makes but stored streams may hold: a short text as vaLString, a small number
    // as vaInt32.
    QByteArray image =
        bytes({12, 2, 0, 0, 0, 'o', 'k', 4, 5, 0, 0, 0, 18, 1, 0, 0, 0, 0xAC, 0x20, 9, 8, 1, 6, 1, 'a', 0});
    QBuffer in(&image);
    in.open(QIODevice::ReadOnly);
    TvxFilerReader r(in);
    EXPECT_EQ(r.ReadString(), QStringLiteral("ok"));
    EXPECT_EQ(r.ReadInteger(), 5);
    EXPECT_EQ(r.ReadString(), QStringLiteral("\u20ac"));
    // Booleans are bare tags with no data: 9 is true and 8 is false.
    EXPECT_TRUE(r.ReadBoolean());
    EXPECT_FALSE(r.ReadBoolean());
    r.ReadListBegin();
    // EndOfList only peeks: the text after it still reads whole, and the closing 0 is left for
    // ReadListEnd to consume.
    EXPECT_FALSE(r.EndOfList());
    EXPECT_EQ(r.ReadString(), QStringLiteral("a"));
    EXPECT_TRUE(r.EndOfList());
    r.ReadListEnd();
    EXPECT_TRUE(in.atEnd());
}

// The reported offset is where the failing value's tag stands, not where the bytes ran out. In {2,
// 1, 99} the integer takes bytes 0 and 1, so the error names 2; {6, 5, 'a', 'b'} runs out at 4 but
// reports 0.
TEST(VxFilerTest, BadInputFailsWithTheOffsetOfTheValue) {
    struct Case {
        const char* name;
        QByteArray image;
        int skipIntegers;  // integers read before the failing text
        qint64 offset;
    } cases[] = {
        {"empty stream", QByteArray(), 0, 0},
        {"integer tag where text expected", bytes({2, 7}), 0, 0},
        {"unknown tag", bytes({2, 1, 99}), 1, 2},
        {"short text cut", bytes({6, 5, 'a', 'b'}), 0, 0},
        {"long length beyond end", bytes({12, 0xFF, 0xFF, 0xFF, 0x7F, 'a'}), 0, 0},
        {"negative length", bytes({20, 0xFF, 0xFF, 0xFF, 0xFF}), 0, 0},
        {"wide count beyond end", bytes({18, 2, 0, 0, 0, 'a', 0, 'b'}), 0, 0},
        {"length field cut", bytes({18, 2, 0}), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray image = c.image;
        QBuffer in(&image);
        in.open(QIODevice::ReadOnly);
        TvxFilerReader r(in);
        for (int i = 0; i < c.skipIntegers; ++i) r.ReadInteger();
        try {
            r.ReadString();
            ADD_FAILURE() << "no error";
        } catch (const EFilerReadError& e) {
            EXPECT_EQ(e.offset(), c.offset);
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Stream read error"))) << e.what();
        }
    }
    // Tag 4 needs four data bytes and only two follow.
    QByteArray cut = bytes({4, 1, 2});
    QBuffer in(&cut);
    in.open(QIODevice::ReadOnly);
    TvxFilerReader r(in);
    EXPECT_THROW(r.ReadInteger(), EFilerReadError);
    // A well-formed integer 1 is not taken for true.
    QByteArray notBool = bytes({2, 1});
    QBuffer in2(&notBool);
    in2.open(QIODevice::ReadOnly);
    TvxFilerReader r2(in2);
    EXPECT_THROW(r2.ReadBoolean(), EFilerReadError);
}

// Codes without a table text, negative ones included, get a generic message carrying the number;
// 30463 lies just below the listed 30464.
TEST(VxErrorsTest, TableMessagesAndUnknownCodes) {
    struct Case {
        int code;
        const char* message;
    } cases[] = {
        {30464, "Code array full"},         {30470, "Decompress buffer too small"},
        {30477, "Invalid block size"},      {30480, "Invalid parameter"},
        {30499, "Table creation error"},    {30505, "Not supported for multi-table join"},
        {30463, "Verlox Error Code 30463"}, {12345, "Verlox Error Code 12345"},
        {-1, "Verlox Error Code -1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        CSLogCapture capture;
        try {
            VxRaiseError(c.code);
            ADD_FAILURE() << "no exception";
        } catch (const EVerlox& e) {
            // Raising also logs, exactly once and before the handler runs. The assertion stops the
            // test here because the next lines index the first record.
            ASSERT_EQ(capture.records().size(), 1);
            EXPECT_EQ(capture.records()[0].kind, CSMsgKind::Error);
            EXPECT_EQ(capture.records()[0].msg, QString::fromLatin1(c.message));
            EXPECT_EQ(e.Message(), QString::fromLatin1(c.message));
            EXPECT_STREQ(e.what(), c.message);
            EXPECT_EQ(e.ErrorCode(), c.code);
        }
    }
}

}  // namespace
