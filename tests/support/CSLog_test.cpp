/*
 * Checks which facade calls a mask lets through, how their text and indentation come out, and how
 * log files are named, renewed, capped and shared. A typical test sets CSLogMask through a guard,
 * starts a CSLogCapture, sends messages and compares the captured records or lines in order. The
 * mask, the CodeSite() logger with its sinks, the renewal clock and the file destination are
 * shared by the whole process, so tests restore or reset what they change. The later tests also
 * read real files in temporary folders, in one case written by several processes at once.
 */
#include "support/CSLog.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <thread>

namespace {

// Restores the mask a test changes.
class MaskGuard {
public:
    // exchange installs the new mask and hands back the old one in a single step, so the saved
    // value is exactly the one replaced.
    explicit MaskGuard(int32_t mask) : m_saved(CSLogMask.exchange(mask)) {}
    // This runs as well when an ASSERT leaves the test early, so a failing test does not pass its
    // mask on to the next one.
    ~MaskGuard() { CSLogMask.store(m_saved); }

private:
    int32_t m_saved;
};

// Calls every facade operation once.
void sendEverything() {
    // The order of these eleven calls matters: the mask test compares its expected lists element
    // by element. Enter is followed by Exit, so the remaining messages are sent at the outer
    // level.
    CSEnterMethod(nullptr, QStringLiteral("Enter"));
    CSExitMethod(nullptr, QStringLiteral("Exit"));
    CSSend(QStringLiteral("Info"));
    CSSendWithLogFile(QStringLiteral("InfoFile"), QString());
    CSSendTyped(24, QStringLiteral("Typed"));
    CSSendNote(QStringLiteral("Note"));
    CSSendWarning(QStringLiteral("Warning"));
    CSSendWarningWithLogFile(QStringLiteral("WarningFile"));
    CSSendError(QStringLiteral("Error"));
    // The record's msg is the exception's class name and not "boom", which is why the expected
    // lists hold kEx here.
    CSSendException(std::runtime_error("boom"));
    CSProgrammerError(QStringLiteral("Programmer"));
}

// Only msg is taken, in the order of sending. Values, kinds and indentation are left to the tests
// that look at records or lines.
QStringList messages(const CSLogCapture& capture) {
    QStringList out;
    for (const CSLogRecord& r : capture.records()) out << r.msg;
    return out;
}

}  // namespace

// The programmer error follows no bit of its own: it is expected for every positive mask in the
// table, even lmInfo alone, and missing for 0 and for int32_t(0xFFFFFFFF), which is -1. The other
// operations do pass at -1, since all their bits are set.
TEST(CSLogMask, GatesEachOperationByItsBit) {
    const QString kPE = QStringLiteral("Programmer Error\u00B7Programmer");
    const QString kEx = QStringLiteral("std::runtime_error");
    struct Case {
        const char* name;
        int32_t mask;
        QStringList expected;
    } cases[] = {
        {"all (254)",
         lmAll,
         {"Enter", "Exit", "Info", "InfoFile", "Typed", "Note", "Warning", "WarningFile", "Error", kEx, kPE}},
        {"zero", 0, {}},
        {"only bit 0x01", 0x01, {kPE}},
        {"negative with every bit",
         int32_t(0xFFFFFFFF),
         {"Enter", "Exit", "Info", "InfoFile", "Typed", "Note", "Warning", "WarningFile", "Error", kEx}},
        {"lmInfo", lmInfo, {"Info", "InfoFile", kPE}},
        {"lmTyped", lmTyped, {"Typed", kPE}},
        {"lmNote", lmNote, {"Note", kPE}},
        {"lmWarning", lmWarning, {"Warning", "WarningFile", kPE}},
        {"lmError", lmError, {"Error", kPE}},
        {"lmException", lmException, {kEx, kPE}},
        {"lmMethod", lmMethod, {"Enter", "Exit", kPE}},
        {"255 is not 254 but holds every bit",
         255,
         {"Enter", "Exit", "Info", "InfoFile", "Typed", "Note", "Warning", "WarningFile", "Error", kEx, kPE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The mask is set before the capture starts, and both are made anew for each case, so no
        // record of one case counts in the next.
        MaskGuard mask(c.mask);
        CSLogCapture capture;
        sendEverything();
        EXPECT_EQ(messages(capture), c.expected);
    }
}

TEST(CSLogMask, Mask254PassesBitsItDoesNotHold) {
    // 254 has no bit 0x01, yet it passes everything, also a combined test for that bit.
    MaskGuard mask(lmAll);
    // A plain AND would fail both tests: 254 & 0x01 is 0, and 254 & 0x03 is 0x02 rather than 0x03.
    // Passing shows that 254 is handled as a value of its own.
    EXPECT_TRUE(CSMaskPasses(0x01));
    EXPECT_TRUE(CSMaskPasses(0x03));
    // Storing directly is fine under the guard, which puts back the mask from before the test, not
    // the one it set. With 0x06 the special handling of 254 is gone, and the two combined tests
    // below get different answers.
    CSLogMask.store(0x06);
    EXPECT_TRUE(CSMaskPasses(lmNote | lmInfo));
    EXPECT_FALSE(CSMaskPasses(lmNote | lmTyped));
}

TEST(CSLog, SendFormsPlainMessagesAndPairs) {
    MaskGuard mask(lmAll);
    CSLogCapture capture;
    CSSend(QStringLiteral("Alone"));
    CSSend(QStringLiteral("Name"), QStringLiteral("Value"));
    // An empty value still makes a pair. hasValue tells the two forms apart, not the emptiness of
    // the value, so the text keeps its separator: "EmptyPair = ".
    CSSendWithLogFile(QStringLiteral("EmptyPair"), QString());
    CSSendTyped(28, QStringLiteral("TypedAlone"));
    CSSendTyped(29, QStringLiteral("TypedName"), QStringLiteral("v"));
    const QList<CSLogRecord> r = capture.records();
    // This has to be an ASSERT, because the checks below index up to r[4] and would run past the
    // end of a shorter list.
    ASSERT_EQ(r.size(), 5);
    EXPECT_FALSE(r[0].hasValue);
    EXPECT_EQ(r[0].text(), "Alone");
    EXPECT_TRUE(r[1].hasValue);
    EXPECT_EQ(r[1].text(), "Name = Value");
    EXPECT_TRUE(r[2].hasValue);
    EXPECT_EQ(r[2].text(), "EmptyPair = ");
    EXPECT_EQ(r[3].kind, CSMsgKind::Typed);
    EXPECT_EQ(r[3].msgType, 28);
    EXPECT_FALSE(r[3].hasValue);
    // The type number travels in msgType, apart from the message, and text() puts it in front in
    // brackets: 29 gives "[29] TypedName = v".
    EXPECT_EQ(r[4].msgType, 29);
    EXPECT_EQ(r[4].text(), "[29] TypedName = v");
}

TEST(CSLog, MethodEntryAndExitIndentTheMessagesBetween) {
    MaskGuard mask(lmAll);
    CSLogCapture capture;
    QObject named;
    named.setObjectName(QStringLiteral("dmFDImport"));
    // An entry line is written at the current level and then raises it; an exit lowers the level
    // first. With two spaces a level, Outer stands at 0, Inner at 2 and x at 4 spaces, and the
    // exits come back at 2 and 0.
    CSEnterMethod(nullptr, QStringLiteral("Outer"));
    CSEnterMethod(&named, QStringLiteral("Inner"));
    CSSend(QStringLiteral("x"), QStringLiteral("1"));
    CSExitMethod(&named, QStringLiteral("Inner"));
    CSExitMethod(nullptr, QStringLiteral("Outer"));
    CSExitMethod(nullptr, QStringLiteral("Unbalanced"));  // never indents below zero
    EXPECT_EQ(capture.lines(), (QStringList{"-> Outer", "  -> QObject(dmFDImport).Inner", "    x = 1",
                                            "  <- QObject(dmFDImport).Inner", "<- Outer", "<- Unbalanced"}));
}

namespace sample {
struct TtaBits {
    // The virtual destructor makes the type polymorphic. Without a virtual member, run-time type
    // information taken through a base pointer would report TtaBits instead of the derived class.
    virtual ~TtaBits() = default;
};
struct TtaBitsDerived : TtaBits {};
}  // namespace sample

TEST(CSLog, SenderNames) {
    QObject named;
    named.setObjectName(QStringLiteral("dmK"));
    const sample::TtaBitsDerived bits;
    // The static type is the base on purpose: the expected name is that of the object's real
    // class, with its namespace.
    const sample::TtaBits* base = &bits;
    // A typed null pointer selects the QObject form of the sender. It must read like no sender at
    // all: the bare method name, without a leading dot.
    const QObject* none = nullptr;
    struct Case {
        const char* name;
        CSSender sender;
        const char* expected;
    } cases[] = {
        {"none", CSSender(), "Run"},
        {"null QObject", CSSender(none), "Run"},
        {"named QObject", CSSender(&named), "QObject(dmK).Run"},
        {"plain class through its base", CSSender(base), "sample::TtaBitsDerived.Run"},
        {"class name only", CSSender::ofClass("TdmFDImport"), "TdmFDImport.Run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.sender.qualify(QStringLiteral("Run")), c.expected);
    }
}

TEST(CSLog, MethodScopeLogsExitOnlyOnTheNormalPath) {
    MaskGuard mask(lmAll);
    CSLogCapture capture;
    { CSMethodScope scope(nullptr, QStringLiteral("Normal")); }
    try {
        CSMethodScope scope(nullptr, QStringLiteral("Throwing"));
        // The scope is destroyed while this exception unwinds and logs no exit then, so the indent
        // it raised is still open when the handler is reached. The single "<- Throwing" in the
        // expected lines comes from the explicit call after the handler; a second one would mean
        // the scope had logged too.
        throw std::runtime_error("x");
    } catch (const std::exception&) {
    }
    CSExitMethod(nullptr, QStringLiteral("Throwing"));  // the caller's handler balances the indent
    EXPECT_EQ(capture.lines(), (QStringList{"-> Normal", "<- Normal", "-> Throwing", "<- Throwing"}));
}

// The exception bit decides about both records. With lmError alone nothing is sent, not even the
// sender line; with lmException alone the exception goes without its sender line; with lmAll the
// sender line comes first.
TEST(CSLog, LogExceptionSendsSenderLineThenException) {
    struct Case {
        const char* name;
        int32_t mask;
        bool withSender;
        QStringList expected;  // msg of each record
    } cases[] = {
        {"no sender", lmAll, false, {"Run", "std::invalid_argument"}},
        {"sender class", lmAll, true, {"TdmFDImport.Run", "std::invalid_argument"}},
        {"exception without error bit", lmException, true, {"std::invalid_argument"}},
        {"error without exception bit", lmError, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MaskGuard mask(c.mask);
        CSLogCapture capture;
        CSLogException(c.withSender ? CSSender::ofClass(QStringLiteral("TdmFDImport")) : CSSender(),
                       QStringLiteral("Run"), std::invalid_argument("bad"));
        EXPECT_EQ(messages(capture), c.expected);
        // The case that expects no records is skipped, since last() must not be called on an empty
        // list. In the others the exception comes last and carries what() as its value.
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(capture.records().last().value, "bad");
        }
    }
}

TEST(CSLog, LogExceptionOfUnknownType) {
    MaskGuard mask(lmAll);
    CSLogCapture capture;
    try {
        // An int is no std::exception, so there is neither a what() text nor a standard class to
        // report, and the fixed text "unknown exception" takes the place of the class name.
        throw 42;
    } catch (...) {
        // std::current_exception() must be called inside the handler; once the handler is left it
        // would return a null pointer.
        CSLogException(nullptr, QStringLiteral("Run"), std::current_exception());
    }
    ASSERT_EQ(capture.records().size(), 2);
    EXPECT_EQ(capture.records()[1].kind, CSMsgKind::Exception);
    EXPECT_EQ(capture.records()[1].msg, "unknown exception");
}

TEST(CSLog, ProgrammerErrorIsRedAndRestoresTheColour) {
    MaskGuard mask(lmAll);
    CSLogCapture capture;
    // A colour other than 0 makes the restoring visible: a logger that merely reset the colour to
    // 0 would fail the next check.
    CodeSite().setCategoryFontColor(0x123456);
    CSProgrammerError(QStringLiteral("x"));
    EXPECT_EQ(CodeSite().CategoryFontColor(), 0x123456);
    // The category colour belongs to the shared logger, so it is set to 0 again for the tests that
    // follow.
    CodeSite().setCategoryFontColor(0);
    ASSERT_EQ(capture.records().size(), 1);
    const CSLogRecord r = capture.records().first();
    EXPECT_EQ(r.kind, CSMsgKind::Error);
    // The record has 255 although the category colour was 0x123456, so the colour of the error was
    // in force while the record was made.
    EXPECT_EQ(r.color, 255);
    // "Programmer Error" has 16 characters, the middle dot is 1 and "x" is 1, which makes 18. A
    // dot wrongly decoded as two characters would give 19.
    EXPECT_EQ(r.msg.size(), 18);
    EXPECT_EQ(r.msg, QStringLiteral("Programmer Error\u00B7x"));
}

// A logged value reads the same on every machine: whole at the extremes of its width, with no digit
// grouping and no national words whatever the locale, so that logs of two machines compare line by line.
TEST(CSLog, ValueTextsInLogLinesIgnoreTheLocale) {
    MaskGuard mask(lmAll);
    // A default-constructed QLocale takes the current default, which is kept here to be put back
    // later.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The texts are computed while this array is initialised, so the German default must already
    // be set. A locale-aware conversion would then group 1234567 as 1.234.567. The smallest
    // integers are written as a subtraction because the minus sign is applied after the literal,
    // and 2147483648 or 9223372036854775808 alone does not fit the signed type.
    const struct {
        const char* name;
        QString text;
        const char* line;
    } cases[] = {
        {"on", CSBoolText(true), "on = True"},
        {"off", CSBoolText(false), "off = False"},
        {"smallest 32-bit", CSIntText(-2147483647 - 1), "smallest 32-bit = -2147483648"},
        {"a million", CSIntText(1234567), "a million = 1234567"},
        {"smallest 64-bit", CSInt64Text(-9223372036854775807LL - 1),
         "smallest 64-bit = -9223372036854775808"},
        {"largest unsigned 64-bit", CSUInt64Text(18446744073709551615ULL),
         "largest unsigned 64-bit = 18446744073709551615"},
    };
    CSLogCapture capture;
    QStringList expected;
    for (const auto& c : cases) {
        CSSend(QString::fromLatin1(c.name), c.text);
        expected << QString::fromLatin1(c.line);
    }
    QLocale::setDefault(saved);
    EXPECT_EQ(capture.lines(), expected);
}

TEST(CSLog, DirectLoggerCallsIgnoreTheMaskButNotEnabled) {
    // A zero mask stops the facade functions, as the mask test shows. Calls made on CodeSite()
    // itself do not consult it, so both Send calls still arrive.
    MaskGuard mask(0);
    CSLogCapture capture;
    CodeSite().Send(QStringLiteral("count"), 3);
    // The bool has to be logged as a truth value; treated as an integer it would read "flag = 1".
    CodeSite().Send(QStringLiteral("flag"), true);
    CodeSite().setEnabled(false);
    CodeSite().SendError(QStringLiteral("dropped"));
    // The switch belongs to the shared logger, so leaving it off would mute later tests. "dropped"
    // does not turn up after this either: a message sent while logging is disabled is lost, not
    // held back.
    CodeSite().setEnabled(true);
    EXPECT_EQ(capture.lines(), (QStringList{"count = 3", "flag = True"}));
}

TEST(CSLog, ThrowingSinkDoesNotReachTheCaller) {
    MaskGuard mask(lmAll);
    // The returned id is needed to take the sink out again below; left in place it would go on
    // throwing for the messages of later tests.
    const int id = CodeSite().addSink([](const CSLogRecord&) { throw std::runtime_error("sink"); });
    CSLogCapture capture;
    EXPECT_NO_THROW(CSSend(QStringLiteral("still delivered")));
    CodeSite().removeSink(id);
    EXPECT_TRUE(capture.contains(QStringLiteral("still delivered")));
}

TEST(CSLog, IndentIsPerThread) {
    MaskGuard mask(lmAll);
    CSLogCapture capture;
    CSEnterMethod(nullptr, QStringLiteral("Main"));
    std::thread other([] { CSSend(QStringLiteral("other")); });
    // Joining before the next send fixes the order of the records. The other thread logs while
    // this one is inside Main, yet its level starts at 0, whereas "main" is at level 1.
    other.join();
    CSSend(QStringLiteral("main"));
    CSExitMethod(nullptr, QStringLiteral("Main"));
    for (const CSLogRecord& r : capture.records()) {
        if (r.msg == "other") {
            EXPECT_EQ(r.indent, 0);
        }
        if (r.msg == "main") {
            EXPECT_EQ(r.indent, 1);
        }
    }
}

// The minute is cut down to its ten, not rounded: 25 gives 20, 9 gives 00 and 59 gives 50. One
// name therefore covers ten minutes, and 23:59:59 stays in the slot 2350 of its own day.
TEST(CSLogRenewal, FileNameCarriesTheTensDigitOfTheMinute) {
    const QDate day(2026, 12, 14);
    struct Case {
        const char* name;
        QTime time;
        const char* expected;
    } cases[] = {
        {"17:25", QTime(17, 25), "VxcResetSampleData_2026-12-14-1720.csl"},
        {"minute 09", QTime(8, 9), "VxcResetSampleData_2026-12-14-0800.csl"},
        {"minute 59", QTime(23, 59, 59), "VxcResetSampleData_2026-12-14-2350.csl"},
        {"midnight", QTime(0, 0), "VxcResetSampleData_2026-12-14-0000.csl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CSLogFileNameFor(QStringLiteral("VxcResetSampleData"), QDateTime(day, c.time)), c.expected);
    }
}

TEST(CSLogRenewal, RenewsOnlyAcrossSlotBoundaries) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    MaskGuard mask(lmAll);
    QDateTime now(QDate(2026, 12, 14), QTime(17, 25));
    // The clock reads the local variable by reference, so assigning to now moves the time that the
    // log sees, without any waiting.
    CSSetRenewalClock([&now] { return now; });
    // The test shares ownership of the destination, so it can look at LogFile after each send.
    auto destination = std::make_shared<TCodeSiteDestination>();
    destination->LogFile.setFilePath(dir.path());
    CSSetLogFileDestination(destination);

    const QString base = CSLogFileBaseName();
    EXPECT_EQ(base, "CSLog_test");
    // The file is chosen at the time of sending: 17:25 falls into the slot 1720, and the
    // destination is active afterwards.
    CSSendWithLogFile(QStringLiteral("first"), QStringLiteral("1"));
    const QString first = destination->LogFile.FileName();
    EXPECT_EQ(first, base + "_2026-12-14-1720.csl");
    EXPECT_TRUE(destination->LogFile.Active());

    now = now.addSecs(4 * 60);  // 17:29, same slot
    CSSendWarningWithLogFile(QStringLiteral("second"));
    EXPECT_EQ(destination->LogFile.FileName(), first);

    now = now.addSecs(60);  // 17:30, next slot
    CSSendWithLogFile(QStringLiteral("third"), QString());
    EXPECT_EQ(destination->LogFile.FileName(), base + "_2026-12-14-1730.csl");

    // The destination and the clock outlast the test unless they are removed, and the clock would
    // then refer to now after it has gone out of scope.
    CSSetLogFileDestination(nullptr);
    CSSetRenewalClock(nullptr);

    QFile firstFile(QDir(dir.path()).filePath(first));
    ASSERT_TRUE(firstFile.open(QIODevice::ReadOnly));
    const QByteArray firstText = firstFile.readAll();
    EXPECT_TRUE(firstText.contains("first = 1"));
    EXPECT_TRUE(firstText.contains("second"));
    // The message that crossed the boundary belongs to the new file only; the old one keeps what
    // was sent in its slot.
    EXPECT_FALSE(firstText.contains("third"));
    // Masking with the two read bits leaves 0 only if neither the group nor others may read the
    // log.
    EXPECT_EQ(firstFile.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
}

TEST(CSLogRenewal, WithoutDestinationTheMessagesStillGo) {
    MaskGuard mask(lmAll);
    CSSetLogFileDestination(nullptr);
    CSLogCapture capture;
    // The log-file variants still deliver to the capture when there is no file. The empty value
    // keeps its separator, while the warning, sent without a value, is the bare text.
    CSSendWithLogFile(QStringLiteral("pair"), QString());
    CSSendWarningWithLogFile(QStringLiteral("warn"));
    EXPECT_EQ(capture.lines(), (QStringList{"pair = ", "warn"}));
}

TEST(CSLogConnect, WritesTheLogFileAndTearDownSilencesEverything) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The facade is silent after the tear-down, so the mask from before is kept here and stored
    // back once the silence has been checked.
    const int32_t saved = CSLogMask.load();
    CSConnect(CSConnectOptions{false, dir.path()});
    EXPECT_EQ(CSLogFilePath(), QDir(dir.path()).filePath("CSLog_test.log"));
    CSSend(QStringLiteral("connected"), QStringLiteral("yes"));

    // The capture starts after "connected" was sent, so an empty list means that nothing sent
    // since the disconnect came through.
    CSLogCapture capture;
    CSDisconnect();
    sendEverything();
    EXPECT_TRUE(capture.records().isEmpty());
    EXPECT_TRUE(CSLogFilePath().isEmpty());
    CSLogMask.store(saved);

    // The path is built again from the folder because CSLogFilePath() is empty by now. The file
    // itself stays after the disconnect.
    QFile file(QDir(dir.path()).filePath("CSLog_test.log"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("connected = yes"));
}

TEST(CSLogConnect, DefaultFolderFollowsXdgStateHome) {
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", "/tmp/state");
    EXPECT_EQ(CSDefaultLogFolder(), "/tmp/state/Zentrolab/Verlox/logs");
    // A relative value counts as if the variable were not set, so the folder falls back to
    // .local/state below the home folder.
    qputenv("XDG_STATE_HOME", "relative/ignored");
    EXPECT_EQ(CSDefaultLogFolder(), QDir::homePath() + "/.local/state/Zentrolab/Verlox/logs");
    // qgetenv returns a null array for a variable that was not set and an empty one for a variable
    // set to nothing. Testing isNull() keeps these apart, so an unset variable is not left behind
    // as an empty one.
    if (saved.isNull()) {
        qunsetenv("XDG_STATE_HOME");
    } else {
        qputenv("XDG_STATE_HOME", saved);
    }
}

// The error line of a logged exception names the class and the method, never the object's name.
TEST(CSLog, LogExceptionNamesClassDotMethodForANamedObject) {
    MaskGuard mask(lmAll);
    QObject named;
    named.setObjectName(QStringLiteral("dmFDImport"));
    CSLogCapture capture;
    CSLogException(&named, QStringLiteral("Run"), std::invalid_argument("bad"));
    // The overload for an exception pointer has to give the same two records as the one for a
    // reference. Method entry, by contrast, would show this object as QObject(dmFDImport).
    CSLogException(&named, QStringLiteral("Run"), std::make_exception_ptr(std::invalid_argument("bad")));
    EXPECT_EQ(messages(capture),
              (QStringList{"QObject.Run", "std::invalid_argument", "QObject.Run", "std::invalid_argument"}));
}

// A message is one line of the log whatever its text holds.
TEST(CSLog, LineBreaksInMessagesAndValuesAreSpelledOut) {
    MaskGuard mask(lmAll);
    CSLogCapture capture;
    CSSend(QStringLiteral("Params"), QStringLiteral("Server=h\nDatabase=d\r\nx"));
    CSSendError(QStringLiteral("first\rsecond"));
    // U+2028 is a Unicode line separator and is spelled out too. The backslash and n that already
    // stand in the text are not doubled, so in the log they look the same as an escaped line
    // break.
    CSSend(QStringLiteral("sep"), QStringLiteral("a") + QChar(0x2028) + QStringLiteral("b\\n"));
    EXPECT_EQ(capture.lines(), (QStringList{"Params = Server=h\\nDatabase=d\\r\\nx", "first\\rsecond",
                                            "sep = a\\u2028b\\n"}));
    // What the sinks receive stays as it was sent.
    EXPECT_EQ(capture.records().first().value, QStringLiteral("Server=h\nDatabase=d\r\nx"));
}

// Three runs at once share one log: each keeps every line, in its order, and no file passes the cap.
TEST(CSLogConnect, OverlappingRunsKeepEveryLineAndTheSizeCap) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    constexpr int kWriters = 3;
    constexpr int kLines = 8000;
    constexpr qint64 kCap = 1024 * 1024;  // three writers fill about three files of this size
    // QProcess can be neither copied nor moved, so the vector holds pointers.
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int id = 1; id <= kWriters; ++id) {
        auto process = std::make_unique<QProcess>();
        // start() returns without waiting for the program to end, so the writers run side by side.
        // Each gets the folder, its own number, its line count and the size cap.
        process->start(QStringLiteral(VX_CSLOG_WRITER),
                       {dir.path(), QString::number(id), QString::number(kLines), QString::number(kCap)});
        writers.push_back(std::move(process));
    }
    for (auto& process : writers) {
        ASSERT_TRUE(process->waitForFinished(120000));
        ASSERT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
    }

    const QDir logs(dir.path());
    const QStringList files = logs.entryList({QStringLiteral("cslog_writer*.log")}, QDir::Files);
    // With fewer than two files the cap would never have been reached, and the checks below would
    // say nothing about renewal.
    ASSERT_GE(files.size(), 2) << "the log was never renewed";
    // The pattern is anchored at the start and wants a timestamp, a bracketed number, a word, one
    // digit for the writer and six for the line, so torn or mixed lines do not match. One digit is
    // enough for writers 1 to 3.
    static const QRegularExpression entry(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[\\d+\\] \\w+ writer (\\d) = line (\\d{6}) "));
    std::map<int, std::vector<int>> seen;  // writer -> line numbers in the order of the files, oldest first
    QStringList oldestFirst = files;
    std::sort(oldestFirst.begin(), oldestFirst.end(), [](const QString& a, const QString& b) {
        // A renewed file carries a number between two dots, and a higher number is older:
        // cslog_writer.2.log gives 2, while cslog_writer.log has only two parts and gives 0.
        // Comparing numbers rather than names keeps 10 ahead of 2 in the descending order.
        const auto number = [](const QString& name) {
            const QStringList parts = name.split(QLatin1Char('.'));
            return parts.size() == 3 ? parts[1].toInt() : 0;
        };
        return number(a) > number(b);
    });
    for (const QString& name : oldestFirst) {
        SCOPED_TRACE(name.toStdString());
        QFile file(logs.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_LE(file.size(), kCap);
        for (const QByteArray& line : file.readAll().split('\n')) {
            // Splitting at line breaks leaves an empty piece after the last one, which is no
            // entry.
            if (line.isEmpty()) continue;
            const QRegularExpressionMatch m = entry.match(QString::fromUtf8(line));
            ASSERT_TRUE(m.hasMatch()) << "not one whole entry: " << line.toStdString();
            seen[m.captured(1).toInt()].push_back(m.captured(2).toInt());
        }
    }
    for (int id = 1; id <= kWriters; ++id) {
        SCOPED_TRACE(id);
        // operator[] creates an empty list for a writer that left no line, so the size check
        // reports it. The right size together with the values 1 to 8000 in sequence rules out
        // lost, repeated and reordered lines.
        const std::vector<int>& numbers = seen[id];
        ASSERT_EQ(numbers.size(), std::size_t(kLines));
        for (int n = 0; n < kLines; ++n) ASSERT_EQ(numbers[std::size_t(n)], n + 1);
    }
}
