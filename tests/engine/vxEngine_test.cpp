/*
 * Drives a TvxEngine through doubles that write their calls into one shared string log, so a test
 * can compare both the results and the order in which the engine talks to its helpers. State
 * changes come first, because entering a state is also what makes the engine read its stored
 * properties. Text then goes in through ProcessString or ProcessList and comes out as words, while
 * cache entries are compressed and posted to an in-memory word table. The remaining tests cover
 * segment arithmetic, the property stream, reading bits back, and parameters and diagnostic texts.
 * Many tests are tables of cases that build a fresh rig for each row, so no state leaks between
 * rows.
 */
#include "engine/vxBase.h"
#include "engine/vxErrors.h"
#include "engine/vxFiler.h"
#include "engine/vxUtils.h"
#include "support/CSLog.h"
#include "vxEngineDoubles.h"

#include <QBuffer>

#include <gtest/gtest.h>

namespace {

using ES = TEngineState;

// An engine with all four doubles attached.
struct Rig {
    // Declaration order matters here. Members are destroyed in reverse, so the cache goes first,
    // while the words link, the engine and the log it may still use are alive. Deleting an
    // attached cache flushes it, and that flush needs both the engine and the words link.
    QStringList log;
    RecordingEngine engine{&log};
    MapWordsLink words{&log};
    FakeTextLink text{&log};
    FakeCache cache{&log};
    FakeBits* bits = new FakeBits(&log);  // owned by the engine

    Rig() {
        engine.SetWordsLink(&words);
        engine.SetTextLink(&text);
        engine.SetCache(&cache);
        engine.SetBits(bits);
    }
};

// Traces one change from esMake to esUpdate and esSearch. The engine announces every entered state
// first, to itself, words, text, bits and cache, then the left state in a different order with the
// cache first, and calls OnStateChange last.
TEST(VxEngineStateTest, NotificationOrderAndFilters) {
    Rig rig;
    // Marks the properties as already read. Otherwise entering a state would make the engine read
    // them and add a ReadProperties line to the log.
    rig.words.SetInitialized(true);
    QList<TEngineStates> changes;
    rig.engine.OnStateChange = [&](QObject* sender, TEngineStates s) {
        EXPECT_EQ(sender, &rig.engine);
        rig.log.append(QStringLiteral("OnStateChange"));
        changes.append(s);
    };

    // Starts from a non-empty state so that the next change both leaves one state and enters two.
    // The log is cleared because only that second change is compared.
    rig.engine.SetState({ES::esMake});
    rig.log.clear();
    rig.engine.SetState({ES::esUpdate, ES::esSearch});
    const int makeBits = TEngineStates{ES::esMake}.bits();
    // Both Before records carry the old mask: State() still returns the old value while the Before
    // calls run, even for the second of the two new states.
    const QStringList expected = {QStringLiteral("Before esUpdate state=%1").arg(makeBits),
                                  "words.Before esUpdate",
                                  "text.Before esUpdate",
                                  "bits.Before esUpdate",
                                  "cache.Before esUpdate",
                                  QStringLiteral("Before esSearch state=%1").arg(makeBits),
                                  "words.Before esSearch",
                                  "text.Before esSearch",
                                  "bits.Before esSearch",
                                  "cache.Before esSearch",
                                  "After esMake",
                                  "cache.After esMake",
                                  "bits.After esMake",
                                  "words.After esMake",
                                  "text.After esMake",
                                  "OnStateChange"};
    EXPECT_EQ(rig.log, expected);
    EXPECT_EQ(rig.engine.State(), (TEngineStates{ES::esUpdate, ES::esSearch}));
    // The buffer was sized for the worst compressed image (40 rounded up to 48).
    EXPECT_EQ(rig.engine.eBuffer().size(), 48);

    // Writing the same value calls nothing, not even OnStateChange.
    rig.log.clear();
    // A listener therefore cannot count on being called for every SetState, only for those that
    // change the value.
    rig.engine.SetState({ES::esUpdate, ES::esSearch});
    EXPECT_TRUE(rig.log.isEmpty());

    // A state outside the engine's filter is set and cleared silently, but OnStateChange still fires.
    rig.engine.SetState({ES::esWriting});
    rig.log.clear();
    rig.engine.SetState({ES::esWriting, ES::esUpdate});
    rig.engine.SetState({ES::esUpdate});
    // The 4 is the mask of esWriting alone, the state in force when esUpdate is entered. The two
    // OnStateChange lines belong to the two calls: the first adds esUpdate, the second drops
    // esWriting without any After record.
    EXPECT_EQ(rig.log, QStringList({"Before esUpdate state=4", "words.Before esUpdate",
                                    "text.Before esUpdate", "bits.Before esUpdate", "cache.Before esUpdate",
                                    "OnStateChange", "OnStateChange"}));

    // An object hears only the states in its own filter too.
    rig.cache.SetStateFilter({ES::esMake});
    rig.log.clear();
    // The engine's own filter still lets esSearch through, so the words link hears of it while the
    // cache does not. A notification has to pass both filters.
    rig.engine.SetState({ES::esSearch});
    EXPECT_FALSE(rig.log.contains("cache.Before esSearch"));
    EXPECT_TRUE(rig.log.contains("words.Before esSearch"));
}

// OnStateChange runs after the new value is stored, so a caller that catches the listener's
// exception finds the engine in the new state. There is no rollback.
TEST(VxEngineStateTest, StateIsStoredEvenWhenANotificationThrows) {
    Rig rig;
    rig.words.SetInitialized(true);
    rig.engine.OnStateChange = [](QObject*, TEngineStates) { throw std::runtime_error("listener failed"); };
    EXPECT_THROW(rig.engine.SetState({ES::esMake}), std::runtime_error);
    EXPECT_EQ(rig.engine.State(), TEngineStates{ES::esMake});
}

// The words link changes the state from inside its Before call. Because the old value is still in
// force there, the handler reads an empty state, sets esIndexing, then restores the empty state;
// the outer call then stores esMake. That gives the three changes esIndexing, empty, esMake, in
// that order.
TEST(VxEngineStateTest, NestedStateChangeStartsFromTheOldState) {
    Rig rig;
    rig.words.SetInitialized(true);
    // esIndexing is let through the engine's filter so that the nested changes are announced like
    // ordinary ones.
    rig.engine.SetStateFilter({ES::esMake, ES::esIndexing});
    QList<TEngineStates> changes;
    rig.engine.OnStateChange = [&](QObject*, TEngineStates s) { changes.append(s); };
    rig.words.onBefore = [](TvxEngine* e, TEngineState s) {
        // Stops recursion: a Before call for esIndexing would otherwise make the handler set the
        // state again from within itself.
        if (s != ES::esMake) return;
        const TEngineStates before = e->State();
        e->SetState(before + TEngineStates{ES::esIndexing});
        e->SetState(before);
    };
    rig.engine.SetState({ES::esMake});
    EXPECT_EQ(changes, (QList<TEngineStates>{{ES::esIndexing}, {}, {ES::esMake}}));
    EXPECT_EQ(rig.engine.State(), TEngineStates{ES::esMake});
}

// Words that arrive while aborted are dropped, not queued: after the state is cleared the list
// holds one HELLO, from the second call. Writing any state without esAbort is what lifts the
// abort.
TEST(VxEngineStateTest, AbortStopsWordsUntilStateIsWrittenWithoutIt) {
    Rig rig;
    rig.engine.Abort();
    EXPECT_TRUE(rig.engine.Aborted());
    rig.engine.ProcessString(QStringLiteral("hello"));
    EXPECT_TRUE(rig.engine.words.isEmpty());
    rig.engine.SetState({});
    rig.engine.ProcessString(QStringLiteral("hello"));
    EXPECT_EQ(rig.engine.words, QStringList{"HELLO"});
}

// Entering esSearch with a words link that is not yet initialised makes the link read the stored
// properties through a read engine. An engine derived straight from TvxEngine is not one, so the
// reference cast throws std::bad_cast instead of skipping the read.
TEST(VxEngineStateTest, WordsLinkReadsPropertiesOnlyThroughAReadEngine) {
    class PlainEngine : public TvxEngine {
    public:
        void HandleWord(const QString&) override {}
        void WriteProperties() override {}
    } plain;
    MapWordsLink words(nullptr);
    plain.SetWordsLink(&words);
    EXPECT_THROW(plain.SetState({ES::esSearch}), std::bad_cast);
}

TEST(VxEngineDelimsTest, CodedDelimiters) {
    RecordingEngine engine;
    EXPECT_EQ(engine.WordDelims(), TvxEngine::kDefaultWordDelims);
    EXPECT_EQ(TvxEngine::kDefaultWordDelims.size(), 43);
    // The default is compared code by code, so a changed character is reported with its index
    // rather than as two long strings that differ somewhere.
    const QList<int> codes = {60, 60, 60, 32,  44, 46, 59, 58, 63, 33,  91, 93, 123, 125, 40,
                              41, 60, 62, 47,  43, 45, 42, 61, 92, 124, 95, 38, 35,  37,  36,
                              64, 94, 94, 126, 96, 34, 39, 94, 77, 94,  74, 94, 73};
    for (int i = 0; i < codes.size(); ++i)
        EXPECT_EQ(TvxEngine::kDefaultWordDelims[i].unicode(), codes[i]) << i;

    // A coded string and the set it stands for are separate things. A caret before M gives a
    // carriage return, a doubled caret gives one caret, and a tripled greater-than sign adds the
    // codes 128 to 255. A caret before a lower-case letter is no code, so both characters are
    // taken literally.
    struct Case {
        const char* name;
        QString coded;
        QString readBack;
        QString members;  // the set's members, ascending
    } cases[] = {
        {"empty is the default", QString(), TvxEngine::kDefaultWordDelims,
         [] {
             QString s;
             for (int c = 0; c < 32; ++c) s.append(QChar(c));
             return s + QStringLiteral(" !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~");
         }()},
        {"high marker", QStringLiteral("abc>>>"), QStringLiteral("abc>>>"),
         [] {
             // The marker's own character is a member as well. It comes first because GetString
             // lists members by ascending code, and the sign sorts before the letters.
             QString s = QStringLiteral(">abc");
             for (int c = 128; c < 256; ++c) s.append(QChar(c));
             return s;
         }()},
        {"carets", QStringLiteral("^M^^x"), QStringLiteral("^M^^x"), QStringLiteral("\r^x")},
        {"lower-case follower stays", QStringLiteral("^m"), QStringLiteral("^^m"), QStringLiteral("^m")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One engine serves all cases, so each write must replace the whole set; delimiters left
        // over from an earlier case would show up in the members compared below.
        engine.SetWordDelims(c.coded);
        // The text read back is normalised, not the text that was written: a literal caret returns
        // doubled, so "^m" comes back as "^^m". Writing that result again gives the same set.
        EXPECT_EQ(engine.WordDelims(), c.readBack);
        EXPECT_EQ(engine.WordDelimsSet().GetString(), c.members);
    }
}

// Upper-casing keeps the length of the text, so the sharp s stays as it is and does not become SS.
// A run of 60 letters yields one word: the scanner keeps 40 characters and the words link's limit
// of 20 cuts it again. The characters beyond the cut are dropped and do not start a second word.
TEST(VxEngineSplitTest, TextIsUpperCasedAndSplitIntoWords) {
    struct Case {
        const char* name;
        QString text;
        int minWordLen;
        int maxWordLen;
        QStringList words;
    } cases[] = {
        {"two words", QStringLiteral("hello, world"), 1, 20, {"HELLO", "WORLD"}},
        {"too short", QStringLiteral("hello, world"), 6, 20, {}},
        {"lengths never change",
         QStringLiteral("straße café"),
         1,
         20,
         {QStringLiteral("STRAßE"), QStringLiteral("CAFÉ")}},
        {"scanner keeps 40, link 20", QString(60, QLatin1Char('a')), 1, 20, {QString(20, QLatin1Char('A'))}},
        {"scanner keeps 40", QString(60, QLatin1Char('a')), 1, 100, {QString(40, QLatin1Char('A'))}},
        {"non-ASCII delimiters are not default",
         QStringLiteral("a\u00a0b"),
         1,
         20,
         {QStringLiteral("A\u00a0B")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // The minimum is inclusive of its own length: with 6, both five-letter words are rejected
        // and nothing reaches the list.
        rig.engine.SetMinWordLen(c.minWordLen);
        rig.words.maxWordLen = c.maxWordLen;
        rig.engine.ProcessString(c.text);
        EXPECT_EQ(rig.engine.words, c.words);
    }
}

TEST(VxEngineSplitTest, WordsAreCleanedFilteredAndNeedAWordsLink) {
    Rig rig;
    QStringList seen;
    // The event sees a word after control characters are removed, and returning false drops it.
    // That is why "ABC" is recorded here without the \x01.
    rig.engine.OnAcceptWord = [&](QObject*, const QString& w) {
        seen.append(w);
        return w != QLatin1String("SKIP");
    };
    // The literal is split after \x01 because a hex escape takes every hex digit that follows, and
    // the C would otherwise become part of it. Passing false hands over each item as one word, so
    // "x y" keeps its space; passing true below splits and upper-cases it.
    rig.engine.ProcessList({QStringLiteral("AB\x01"
                                           "C"),
                            QStringLiteral("SKIP"), QStringLiteral("x y")},
                           false);
    EXPECT_EQ(seen, QStringList({"ABC", "SKIP", "x y"}));
    EXPECT_EQ(rig.engine.words, QStringList({"ABC", "x y"}));
    rig.engine.words.clear();
    rig.engine.ProcessList({QStringLiteral("x y")}, true);
    EXPECT_EQ(rig.engine.words, QStringList({"X", "Y"}));

    // Without a words link the engine drops words quietly; no error is raised.
    RecordingEngine alone;
    alone.ProcessString(QStringLiteral("hello"));
    EXPECT_TRUE(alone.words.isEmpty());
    rig.engine.SetMinWordLen(0);  // ignored
    EXPECT_EQ(rig.engine.MinWordLen(), 1);
}

TEST(VxEngineSplitTest, ParseWordEventReplacesTheScanner) {
    Rig rig;
    // Splits into pairs of characters.
    rig.engine.OnParseWord = [](QObject*, const char16_t*& s, uint32_t& len, bool wildcards) {
        EXPECT_FALSE(wildcards);
        const uint32_t n = std::min<uint32_t>(2, len);
        QString w(reinterpret_cast<const QChar*>(s), n);
        s += n;
        len -= n;
        return w;
    };
    rig.engine.ProcessString(QStringLiteral("abcde"));
    EXPECT_EQ(rig.engine.words, QStringList({"AB", "CD", "E"}));

    // A splitter that consumes nothing ends the text instead of looping for ever.
    rig.engine.words.clear();
    // Returns a word but leaves s and len untouched. The engine takes the lack of progress as the
    // end of the text, discards the returned word and logs a single record.
    rig.engine.OnParseWord = [](QObject*, const char16_t*&, uint32_t&, bool) { return QStringLiteral("W"); };
    CSLogCapture capture;
    rig.engine.ProcessString(QStringLiteral("abc"));
    EXPECT_TRUE(rig.engine.words.isEmpty());
    EXPECT_EQ(capture.records().size(), 1);
}

// With fast phrase on, each word after the first also yields a key that joins it to the word
// before it.
TEST(VxEngineSplitTest, FastPhraseAddsPhraseKeys) {
    Rig rig;
    rig.engine.setFastPhrase(true);
    rig.engine.ProcessString(QStringLiteral("alpha beta"));
    EXPECT_EQ(rig.engine.words, QStringList({"ALPHA", "BETA", ".ALPHABETA."}));

    // A text ending in delimiters hands on a last empty word: it pairs with the word before it and then ends
    // the phrase chain.
    rig.engine.words.clear();
    // The phrase chain survives from one ProcessString call to the next, so without this reset
    // INTERNATIONAL would be paired with the earlier BETA.
    rig.engine.ResetProximity();
    rig.engine.ProcessString(QStringLiteral("international organisation, "));
    rig.engine.ProcessString(QStringLiteral("next"));
    // INTERNATIONAL and ORGANISATION have 25 letters together, more than the 18 that fit between
    // the dots, so each is cut to 9. ORGANISATION with the empty word fits whole. NEXT gets no
    // key, as the chain has ended.
    EXPECT_EQ(rig.engine.words, QStringList({"INTERNATIONAL", "ORGANISATION", ".INTERNATIORGANISAT.",
                                             ".ORGANISATION.", "NEXT"}));

    // A rejected word still takes part in the phrase pair.
    rig.engine.words.clear();
    rig.engine.ResetProximity();
    // Both words are shorter than 3 and never reach the list themselves, yet their joint key does.
    rig.engine.SetMinWordLen(3);
    rig.engine.ProcessString(QStringLiteral("of it"));
    EXPECT_EQ(rig.engine.words, QStringList({".OFIT."}));
}

// The two dots count towards maxLen, which leaves 18 letters out of 20. Words that fit together
// stay whole; in the cases that do not fit, each is cut to half of the room, 9 letters. With a
// limit of 1 the room would be negative, so it is held at zero and the key is just the two dots,
// longer than the limit itself.
TEST(VxEngineSplitTest, PhraseKeys) {
    struct Case {
        const char* previous;
        const char* word;
        int maxLen;
        const char* key;
    } cases[] = {
        {"ALPHA", "BETA", 20, ".ALPHABETA."},
        {"INTERNATIONAL", "ORGANISATION", 20, ".INTERNATIORGANISAT."},
        {"ABCDEFGHI", "JKLMNOPQR", 20, ".ABCDEFGHIJKLMNOPQR."},   // exactly fits
        {"ABCDEFGHI", "JKLMNOPQRS", 20, ".ABCDEFGHIJKLMNOPQR."},  // one over: 9 + 9
        {"AB", "CD", 1, ".."},                                    // tiny limit, never negative counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(
            TvxEngine::PhraseKey(QString::fromLatin1(c.previous), QString::fromLatin1(c.word), c.maxLen),
            QString::fromLatin1(c.key));
    }
}

// A size is rounded up to a multiple of 16, so 100 becomes 112. The largest such multiple in 32
// bits is 2147483632; anything above it would overflow when rounded and is read as 2147483647,
// which means no segments. Zero and negative sizes give the same result.
TEST(VxEngineLocationTest, SegmentSizes) {
    struct Case {
        int32_t written;
        int32_t read;
        bool segmented;
    } cases[] = {
        {100, 112, true},
        {16, 16, true},
        {1, 16, true},
        {0, 2147483647, false},
        {-5, 2147483647, false},
        {2147483632, 2147483632, true},
        {2147483633, 2147483647, false},
        {2147483640, 2147483647, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        Rig rig;
        rig.engine.SetSegmentSize(c.written);
        EXPECT_EQ(rig.engine.SegmentSize(), c.read);
        EXPECT_EQ(rig.words.Segmented(), c.segmented);
    }
}

TEST(VxEngineLocationTest, LocationGivesSegmentAndOffset) {
    Rig rig;
    rig.engine.SetSegmentSize(112);
    // With a text link the index starts at 1, so the position is 300 - 1 = 299. Divided by 112
    // this gives segment 2, with 299 - 224 = 75 as the offset.
    rig.engine.SetLocation(300);
    EXPECT_EQ(rig.engine.Segment(), 2);
    EXPECT_EQ(rig.engine.Offset(), 75);
    EXPECT_EQ(rig.engine.Location(), 300);

    // Below MinIndex: the segment is set, the offset is refused and the location stays.
    CSLogCapture capture;
    try {
        // The position is -20 - 1 = -21. Integer division by 112 truncates towards zero, so the
        // segment is 0 and not -1, and the negative remainder is what the offset refuses.
        rig.engine.SetLocation(-20);
        ADD_FAILURE() << "no error";
    } catch (const EVerlox& e) {
        EXPECT_EQ(e.ErrorCode(), 30480);
        EXPECT_EQ(e.Message(), QStringLiteral("Invalid parameter"));
    }
    EXPECT_TRUE(capture.contains(QStringLiteral("Invalid parameter")));
    EXPECT_EQ(rig.engine.Location(), 300);
    // After the failure the segment has moved while the location has not, so the two no longer
    // belong together. Code that catches this error must set a new location before it relies on
    // either.
    EXPECT_EQ(rig.engine.Segment(), 0);

    // Without a text link the index starts at 0; extreme values do not overflow.
    RecordingEngine bare;
    bare.SetSegmentSize(16);
    // From index 0, 2147483647 / 16 is 134217727 with remainder 15, the last offset of the last
    // whole segment.
    bare.SetLocation(2147483647);
    EXPECT_EQ(bare.Segment(), 134217727);
    EXPECT_EQ(bare.Offset(), 15);
}

// One number, two units: a value below 1048576 is taken as KiB, and one from there upwards as
// bytes. So 1048575 means almost 1 GiB, while 1048576 means 1 MiB. Negative values become 0.
TEST(VxEngineCacheTest, MemoryLimitInKiB) {
    struct Case {
        int32_t written;
        int32_t kib;
        int32_t bytes;
    } cases[] = {
        {2048, 2048, 2097152},
        {2000000, 1953, 2000000},
        {1048575, 1048575, 1073740800},
        {1048576, 1024, 1048576},
        {0, 0, 0},
        {-3, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        FakeCache cache(nullptr);
        cache.SetMemoryLimit(c.written);
        // Reading always gives KiB, rounded down: 2000000 / 1024 is 1953. Writing that back would
        // set 1953 * 1024 = 1999872 bytes, slightly less than before.
        EXPECT_EQ(cache.MemoryLimit(), c.kib);
        EXPECT_EQ(cache.MemoryLimitBytes(), c.bytes);
    }
}

// Covers three kinds of entry: a word new to the table, one that already has a row, and one whose
// data is already compressed and must not be packed a second time.
TEST(VxEngineCacheTest, FlushStoresEveryEntryAndReleasesItOnce) {
    Rig rig;
    rig.engine.SetState({ES::esMake});
    // Gives OLD an existing row, so its flush has to edit that row instead of inserting one. The
    // Edit record checked at the end proves that this path ran.
    rig.words.table[{QStringLiteral("OLD"), 0}] = {QStringLiteral("OL000"), QByteArray(16, 'x')};
    void* fresh = rig.cache.addEntry(QStringLiteral("NEW"), 5, 0, 111);
    void* edited = rig.cache.addEntry(QStringLiteral("OLD"), 6, 0, 222);
    void* image = rig.cache.addEntry(QStringLiteral("IMG"), 7, -9, 333);  // already a compressed image
    rig.engine.FlushCache();

    EXPECT_TRUE(rig.cache.entries.empty());
    // Exactly one release per entry: 0 would be a leak, 2 a double free.
    for (void* d : {fresh, edited, image}) EXPECT_EQ(rig.cache.frees[d], 1);
    // A stored entry has its counter negated before it is freed, so 5 is seen as -5. The sign
    // tells entries that have been dealt with from those still waiting.
    EXPECT_EQ(rig.cache.countersAtFree[QStringLiteral("NEW")], -5);
    EXPECT_EQ(rig.cache.countersAtFree[QStringLiteral("OLD")], -6);
    EXPECT_EQ(rig.cache.countersAtFree[QStringLiteral("IMG")], -7);

    auto payload = [](const QByteArray& d) {
        int32_t v = 0;
        // The payload is the fourth 32-bit field of the image, at byte 12; the mode read further
        // down is the second, at byte 4. Copying the bytes avoids an unaligned read from the
        // array.
        std::memcpy(&v, d.constData() + 12, 4);
        return v;
    };
    const auto& newEntry = rig.words.table.at({QStringLiteral("NEW"), 0});
    EXPECT_EQ(newEntry.like, QStringLiteral("NE000"));
    EXPECT_EQ(payload(newEntry.data), 111);  // packed by Bits.Compress
    EXPECT_EQ(payload(rig.words.table.at({QStringLiteral("OLD"), 0}).data), 222);
    const QByteArray img = rig.words.table.at({QStringLiteral("IMG"), 0}).data;
    int32_t mode = 0;
    std::memcpy(&mode, img.constData() + 4, 4);
    EXPECT_EQ(mode, -9);  // stored unchanged
    EXPECT_EQ(payload(img), 333);
    EXPECT_TRUE(rig.log.contains("Edit"));
}

TEST(VxEngineCacheTest, PurgeKeepsRecentEntries) {
    Rig rig;
    rig.cache.setPurgeCounter(10);
    // With the purge counter at 10, an entry at 11 stays and the one at -10 goes. Purging also
    // writes the entry to the table, so dropping it from memory loses no data.
    void* recent = rig.cache.addEntry(QStringLiteral("RECENT"), 11, 0, 1);
    void* old = rig.cache.addEntry(QStringLiteral("OLD"), -10, 0, 2);
    rig.engine.PurgeCache();
    EXPECT_EQ(rig.cache.entries.size(), 1u);
    EXPECT_EQ(rig.cache.entries.count(QStringLiteral("RECENT")), 1u);
    EXPECT_EQ(rig.cache.frees[recent], 0);
    EXPECT_EQ(rig.cache.frees[old], 1);
    EXPECT_EQ(rig.words.table.count({QStringLiteral("OLD"), 0}), 1u);
}

TEST(VxEngineCacheTest, FailedPostIsLoggedAndRaisedAgain) {
    Rig rig;
    rig.words.failPost = true;
    rig.words.refuseWord = true;
    // A size of 112 and location 300 give segment 2, the number expected in the log below.
    rig.engine.SetSegmentSize(112);
    rig.engine.SetLocation(300);
    rig.cache.addEntry(QStringLiteral("WORD"), 1, 0, 5);
    CSLogCapture capture;
    EXPECT_THROW(rig.engine.FlushCache(), std::runtime_error);
    const QStringList expected = {"iPost: unable to set WordsLink.Word to InWord=WORD", "iPost: Segment=2",
                                  "iPost: InWord=WORD", "Text.Location=42", "Text.IndexRange=999"};
    QStringList got;
    for (const CSLogRecord& r : capture.records()) {
        // The exception has a record of its own, which is checked separately as the last one. The
        // filter keeps the comparison to the context lines written before it.
        if (r.kind == CSMsgKind::Error || r.kind == CSMsgKind::Warning) got.append(r.msg);
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(capture.records().last().kind, CSMsgKind::Exception);
}

// An abort during writing discards cached data: the entry is marked with its negated counter and
// freed as after a normal flush, but no row is written. Nothing remains in the cache to retry.
TEST(VxEngineCacheTest, AbortedWriteSkipsTheInsert) {
    Rig rig;
    rig.engine.SetState({ES::esWriting, ES::esAbort});
    void* d = rig.cache.addEntry(QStringLiteral("WORD"), 3, 0, 5);
    rig.engine.FlushCache();
    EXPECT_TRUE(rig.words.table.empty());
    EXPECT_EQ(rig.cache.frees[d], 1);
    EXPECT_EQ(rig.cache.countersAtFree[QStringLiteral("WORD")], -3);
}

TEST(VxEngineCacheTest, RemovingTheCacheFlushesItFirst) {
    // Held by pointer so that the test can destroy the whole rig itself and look at what happened
    // afterwards.
    auto rig = std::make_unique<Rig>();
    auto* cache = new FakeCache(nullptr);
    rig->engine.SetCache(cache);
    cache->addEntry(QStringLiteral("WORD"), 3, 0, 5);
    // The cache is deleted while still attached, and its entry reaches the word table before the
    // engine forgets the pointer.
    delete cache;
    EXPECT_EQ(rig->engine.Cache(), nullptr);
    EXPECT_EQ(rig->words.table.count({QStringLiteral("WORD"), 0}), 1u);

    // A removed words link is forgotten; nothing is flushed into an inactive one.
    auto* words = new MapWordsLink(nullptr);
    rig->engine.SetWordsLink(words);
    words->active = false;
    rig->cache.addEntry(QStringLiteral("KEEP"), 3, 0, 5);
    delete words;
    EXPECT_EQ(rig->engine.WordsLink(), nullptr);
    EXPECT_EQ(rig->cache.entries.size(), 1u);

    // The engine deletes its bit-set object; a text link that goes away is forgotten.
    auto* text = new FakeTextLink(nullptr);
    rig->engine.SetTextLink(text);
    delete text;
    EXPECT_EQ(rig->engine.TextLink(), nullptr);
    // A QPointer turns null when its object is deleted, which makes the engine's ownership
    // visible; a plain pointer would merely dangle.
    QPointer<FakeBits> bits(rig->bits);
    rig.reset();
    EXPECT_TRUE(bits.isNull());
}

TEST(VxEngineCacheTest, ResetFlushesThenResetsEveryObject) {
    Rig rig;
    rig.words.SetInitialized(true);
    rig.words.SetOrder(TOrder::orWord);
    rig.bits->capacity = 99;
    rig.cache.addEntry(QStringLiteral("WORD"), 3, 0, 5);
    // Everything the test changed is back to its start value, yet the cached word is in the table,
    // so it was written out and not thrown away. Clearing the initialised flag also means that the
    // stored properties are read again on the next search.
    rig.engine.Reset();
    EXPECT_EQ(rig.words.table.count({QStringLiteral("WORD"), 0}), 1u);
    EXPECT_EQ(rig.bits->capacity, 0);
    EXPECT_FALSE(rig.words.Initialized());
    EXPECT_EQ(rig.words.Order(), TOrder::orNone);
    EXPECT_EQ(rig.words.InsertCounter(), 0);
}

// The links are checked before an entry is taken from the cache, so a refused save leaves the
// entry in place and can be repeated once the link is attached. An empty cache needs neither
// object and raises nothing.
TEST(VxEngineCacheTest, SavingWithoutWordsLinkOrBitsIsAnEngineError) {
    enum class Path { Reset, Flush, Purge };
    struct Case {
        const char* name;
        Path path;
        bool words;
        bool bits;
        bool entry;
        int error;  // 0: nothing to save, no error
    } cases[] = {
        {"reset without words link", Path::Reset, false, true, true, kVxErrWordsLinkNotAssigned},
        {"flush without words link", Path::Flush, false, true, true, kVxErrWordsLinkNotAssigned},
        {"purge without words link", Path::Purge, false, true, true, kVxErrWordsLinkNotAssigned},
        {"reset without bits", Path::Reset, true, false, true, kVxErrInvalidParameter},
        {"flush without bits", Path::Flush, true, false, true, kVxErrInvalidParameter},
        {"purge without bits", Path::Purge, true, false, true, kVxErrInvalidParameter},
        {"reset of an empty cache without either", Path::Reset, false, false, false, 0},
        {"flush of an empty cache without either", Path::Flush, false, false, false, 0},
        {"purge of an empty cache without either", Path::Purge, false, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // The entry below has counter 1, which this limit of 10 makes old enough to purge. Without
        // it the purge cases might have nothing to save.
        rig.cache.setPurgeCounter(10);
        if (c.entry) rig.cache.addEntry(QStringLiteral("WORD"), 1, 0, 5);
        // Detaching leaves the rig's own words object alive, so its table can still be inspected
        // for rows that should not be there.
        if (!c.words) rig.engine.SetWordsLink(nullptr);
        if (!c.bits) rig.engine.SetBits(nullptr);
        int code = 0;
        try {
            switch (c.path) {
                case Path::Reset:
                    rig.engine.Reset();
                    break;
                case Path::Flush:
                    rig.engine.FlushCache();
                    break;
                case Path::Purge:
                    rig.engine.PurgeCache();
                    break;
            }
        } catch (const EVerlox& e) {
            code = e.ErrorCode();
        }
        EXPECT_EQ(code, c.error);
        // Nothing was taken out of the cache that could not be stored.
        EXPECT_EQ(rig.cache.entries.size(), c.entry ? 1u : 0u);
        EXPECT_TRUE(rig.words.table.empty());
        if (!c.bits) delete rig.bits;  // handed back to the caller when detached
    }
}

// A writer engine stores its settings under a chosen stream version and a second engine loads
// them. Fast phrase is read from version 2040 onwards; at 2039 the reader keeps its default of
// false although the writer had it on.
TEST(VxEnginePropertiesTest, RoundTripAcrossStreamVersions) {
    struct Case {
        int32_t version;
        bool fastPhraseRead;
        bool internationalRead;
    } cases[] = {{2039, false, false},
                 {2040, true, false},
                 {4036, true, false},
                 {4037, true, true},
                 {4077, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        Rig writer;
        writer.engine.SetMinWordLen(3);
        // Rounded up to 63 * 16 = 1008, the value the reader is expected to return.
        writer.engine.SetSegmentSize(1000);
        writer.engine.SetWordDelims(QStringLiteral("^M ,<<<"));
        writer.engine.setFastPhrase(true);
        writer.text.ownPart = 300;
        // OmitList() returns a const reference, and the cast fills the engine's own list in place.
        // The accented word checks that text beyond ASCII survives the stream.
        const_cast<QStringList&>(writer.engine.OmitList()) = {QStringLiteral("THE"), QStringLiteral("ÉTÉ")};
        writer.engine.streamVersionToWrite = c.version;
        writer.engine.WriteProperties();

        Rig reader;
        reader.words.properties = writer.words.properties;
        CSLogCapture capture;
        // The load has no call of its own: entering esSearch with an uninitialised words link
        // triggers it.
        reader.engine.SetState({ES::esSearch});
        EXPECT_TRUE(reader.words.Initialized());
        EXPECT_EQ(reader.engine.StreamVersion(), c.version);
        EXPECT_EQ(reader.text.ownPart, 300);
        EXPECT_EQ(reader.engine.MinWordLen(), 3);
        EXPECT_EQ(reader.engine.OmitList(), QStringList({"THE", "ÉTÉ"}));
        EXPECT_EQ(reader.engine.SegmentSize(), 1008);
        EXPECT_TRUE(reader.words.Segmented());
        EXPECT_EQ(reader.engine.WordDelims(), QStringLiteral("^M ,<<<"));
        // Character 1 is not named in the coded text. It belongs to the set through the tripled
        // less-than sign, which covers the codes below 32.
        EXPECT_TRUE(reader.engine.WordDelimsSet().CharInSet(char16_t(1)));
        EXPECT_EQ(reader.engine.FastPhrase(), c.fastPhraseRead);
        EXPECT_FALSE(reader.engine.International());
        EXPECT_FALSE(capture.contains(QStringLiteral("FInternational=True as loaded from WORDS table.")));

        // Read once per initialisation of the words link.
        reader.log.clear();
        // A different state is needed here, since writing esSearch again would be no change and
        // would prove nothing. The link is still initialised, so the properties are not read
        // twice; after its Reset the next change reads them again.
        reader.engine.SetState({ES::esUpdate});
        EXPECT_FALSE(reader.log.contains("ReadProperties"));
        reader.words.Reset();
        reader.engine.SetState({ES::esSearch});
        EXPECT_TRUE(reader.log.contains("ReadProperties"));
    }
}

// An empty stream counts as a successful read: the link becomes initialised and the engine keeps
// what was set before. A stream that breaks off raises EFilerReadError.
TEST(VxEnginePropertiesTest, EmptyStreamKeepsSettingsAndBadStreamFails) {
    Rig rig;
    rig.engine.SetMinWordLen(4);
    rig.engine.SetState({ES::esSearch});
    EXPECT_TRUE(rig.words.Initialized());
    EXPECT_EQ(rig.engine.MinWordLen(), 4);
    EXPECT_EQ(rig.engine.SegmentSize(), 2147483647);

    Rig bad;
    bad.words.properties =
        QByteArray("\x03\xed\x0f\x02\x00\x02", 6);  // ends where the text link's part starts
    EXPECT_THROW(bad.engine.SetState({ES::esSearch}), EFilerReadError);
    // As with a throwing listener, the engine is left in the requested state even though its
    // properties could not be loaded.
    EXPECT_EQ(bad.engine.State(), TEngineStates{ES::esSearch});
}

TEST(VxEnginePropertiesTest, InternationalFlagIsLoggedAsAWarning) {
    Rig writer;
    writer.engine.WriteProperties();
    QByteArray props = writer.words.properties;
    // Relies on the flag being the last byte of the stream. If a field is ever written after it,
    // this index must change too.
    props[props.size() - 1] = 9;  // the last Boolean, "international", true
    Rig reader;
    reader.words.properties = props;
    CSLogCapture capture;
    reader.engine.SetState({ES::esUpdate});
    EXPECT_TRUE(reader.engine.International());
    EXPECT_TRUE(capture.contains(QStringLiteral("FInternational=True as loaded from WORDS table.")));
}

TEST(VxEngineBitsTest, ReadBitsPlainAndSegmented) {
    // Builds a 16-byte image of four 32-bit fields in the machine's own byte order; the payload in
    // the last one identifies which record was decompressed.
    auto image = [](int32_t payload) {
        QByteArray d(16, '\0');
        const int32_t v[4] = {0, 1, 16, payload};
        std::memcpy(d.data(), v, 16);
        return d;
    };
    Rig plain;
    plain.words.table[{QStringLiteral("A"), 0}] = {QString(), image(5)};
    // ReadBits works from the current row, so the link has to be positioned on the word first.
    plain.words.GotoWord(QStringLiteral("A"), 0, true);
    plain.engine.ReadBits();
    EXPECT_EQ(plain.bits->decompressed, (QList<std::pair<int32_t, int32_t>>{{0, 5}}));

    Rig seg;
    seg.engine.SetSegmentSize(16);
    for (int s = 0; s < 3; ++s) seg.words.table[{QStringLiteral("A"), s}] = {QString(), image(10 + s)};
    seg.words.table[{QStringLiteral("B"), 0}] = {QString(), image(99)};
    seg.words.GotoWord(QStringLiteral("A"), 0, true);
    // Reads on from the first segment while the word stays A and passes every segment number along
    // with its data. It finds the end by reaching another word, so the link is left standing on B.
    seg.engine.ReadBits();
    EXPECT_EQ(seg.bits->decompressed, (QList<std::pair<int32_t, int32_t>>{{0, 10}, {1, 11}, {2, 12}}));
    EXPECT_EQ(seg.words.GetWord(), QStringLiteral("B"));
    seg.words.GotoWord(QStringLiteral("B"), 0, true);
    seg.engine.ReadBits();  // the last word stops at the end of the table
    // The list holds the result of this call alone; the three segments of A are gone.
    EXPECT_EQ(seg.bits->decompressed, (QList<std::pair<int32_t, int32_t>>{{0, 99}}));

    RecordingEngine bare;
    EXPECT_THROW(bare.ReadBits(), EVerlox);
}

TEST(VxBaseTest, ParamsBufferAndVersion) {
    RecordingEngine e;
    e.SetVXParam_CharacterSet(QStringLiteral("UTF8"));
    e.SetVXParam_Collation(QStringLiteral("UNICODE"));
    EXPECT_EQ(e.Params(), QStringList({"CharacterSet=UTF8", "Collate=UNICODE"}));
    EXPECT_EQ(e.ParamValue(QStringLiteral("characterset")), QStringLiteral("UTF8"));
    // An empty value removes the entry instead of storing an empty one. Note that the collation is
    // kept under the name Collate.
    e.SetVXParam_Collation(QString());
    EXPECT_EQ(e.Params(), QStringList({"CharacterSet=UTF8"}));

    // Blanks around the value and letter case do not matter, and 1, t and true count as true. The
    // default applies when the value is empty: "yes" is not empty, so it is false even with a
    // default of true.
    struct Case {
        const char* value;
        bool deflt;
        bool result;
    } cases[] = {{"1", false, true}, {" t ", false, true}, {"true", false, true}, {"yes", true, false},
                 {"", true, true},   {"  ", false, false}, {"0", true, false},    {"TRUE", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        e.SetParams({QStringLiteral("Flag=") + QString::fromLatin1(c.value)});
        EXPECT_EQ(e.ParamAsBoolean(QStringLiteral("Flag"), c.deflt), c.result);
    }

    // Buffer sizes are rounded up to a multiple of 16, so 17 gives 32, and zero or less gives an
    // empty buffer.
    const int sizes[][2] = {{1, 16}, {16, 16}, {17, 32}, {0, 0}, {-1, 0}};
    for (const auto& s : sizes) {
        e.SetBufferSize(s[0]);
        EXPECT_EQ(e.eBuffer().size(), s[1]) << s[0];
    }
    // The version cannot be changed: the written value is ignored and the built-in one is
    // returned.
    e.SetVersion(1.0);
    EXPECT_DOUBLE_EQ(e.Version(), 4.077);
    EXPECT_EQ(e.StateFilter(), (TEngineStates{ES::esMake, ES::esUpdate, ES::esSearch}));
    EXPECT_EQ(e.Likeness(), &LikenessCode);
    // A null function restores the default one, so the engine is never left without a way to
    // upper-case text.
    e.SetUpperCase(nullptr);
    EXPECT_EQ(e.UpperCase(), &UpperCaseBuffer);
}

TEST(VxBaseTest, DiagnosticTexts) {
    const uint8_t b = 0x05;
    // The lowest bit is printed first: 5 has bits 0 and 2 set, hence 10100000 and not 00000101.
    EXPECT_EQ(TvxEngine::byteBitsText(&b), QStringLiteral("10100000"));
    EXPECT_EQ(TvxEngine::byteBitsText(nullptr), QString());
    const uint8_t buf[] = {1, 200};
    // Each number is set between two spaces, so neighbours are two spaces apart. A null buffer
    // gives the word nil whatever length is passed.
    EXPECT_EQ(TvxEngine::bufferText(buf, 2), QStringLiteral(" 1  200 "));
    EXPECT_EQ(TvxEngine::bufferText(nullptr, 2), QStringLiteral(" nil "));
    CSLogCapture capture;
    TvxEngine::CSSendByte(QStringLiteral("flags"), &b);
    EXPECT_TRUE(capture.containsPair(QStringLiteral("flags"), QStringLiteral("10100000")));
}

}  // namespace
