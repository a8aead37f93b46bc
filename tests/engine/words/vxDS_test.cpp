// The words dataset link over a memory table: columns and sizes, the data layout over bytes, text and blob
// columns, the properties row, the transaction count step, the engine notifications and the driver registry.
#include "engine/vxErrors.h"
#include "engine/vxUtils.h"
#include "engine/words/vxWords.h"
#include "support/CSLog.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <random>

namespace {

// Turns a QString into std::string so that a failed EXPECT_EQ prints readable text.
inline std::string s(const QString& q) { return q.toStdString(); }

// Runs fn and returns the code of the EVerlox it throws, or 0 when it returns normally, so 0 in a
// case table means that no error is expected. An exception of another type passes through and
// fails the test.
int errorCode(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const EVerlox& e) {
        return e.ErrorCode();
    }
    return 0;
}

// The dataset link's own behaviour on a memory table; the operations it leaves to a concrete link are kept
// to what the tests look at.
class MemWordsLink : public TvxWordsDataSetLink {
public:
    // The capability goes in at construction. Without it SetTransactions raises
    // kVxErrCapabilityNotSupported.
    explicit MemWordsLink(bool withTrans = false) {
        if (withTrans) FCapabilities.insert(TCapability::cpTrans);
    }
    // Called from this class's own destructor because virtual calls still reach the overrides
    // here; once the base destructor runs, they no longer do.
    ~MemWordsLink() override { announceRemoval(); }
    // Log of index and transaction calls in the order they happen. Tests join it with commas and
    // clear it between phases, so each expectation covers one phase.
    QStringList calls;
    QString names[2];
    // The mask maps every index onto the two slots (2 goes to slot 0, -1 to slot 1), so an access
    // can't run past the array.
    QString GetDataSetName(int Index) override { return names[Index & 1]; }
    void SetDataSetName(int Index, const QString& Value) override { names[Index & 1] = Value; }
    // The engine state is read at the moment of the call, which lets a test see whether the index
    // was built while the engine was indexing.
    void CreateLikeIndex() override { calls << QStringLiteral("like ") + stateText(); }
    void CreateReverseIndex() override { calls << QStringLiteral("reverse"); }
    void CreateWordIndex() override { calls << QStringLiteral("word"); }
    void StartTransaction() override {
        // The base step runs first, so a step that throws leaves no entry in the log.
        TvxWordsDataSetLink::StartTransaction();
        calls << QStringLiteral("start");
    }
    void CommitTransaction() override {
        TvxWordsDataSetLink::CommitTransaction();
        calls << QStringLiteral("commit");
    }
    bool GotoWord(const QString& InWord, int32_t, bool) override {
        // A linear search from the first word row; the segment and the flag are ignored. It goes
        // through the link's own First and Next, so the properties row is skipped and a pending
        // edit is posted before the search. A miss leaves the cursor at the end.
        First();
        while (!Eof() && GetWord() != InWord) Next();
        return !Eof() && GetWord() == InWord;
    }
    void HintList(const QString&, bool, bool, QStringList&) override {}
    void PrepareScan(const QString&, QChar, QChar) override {}
    // Only remembers the order; the rows aren't sorted, and GotoWord doesn't depend on it.
    void SetOrder(TOrder Value) override { FOrder = Value; }
    // Not owned, and null unless a test sets it. With null, stateText gives an empty string and
    // CreateLikeIndex logs "like " with its trailing space.
    TvxEngine* engine = nullptr;

private:
    QString stateText() {
        return engine && engine->State().contains(TEngineState::esIndexing) ? QStringLiteral("indexing")
                                                                            : QString();
    }
};

// Fills the definitions of a words table. A zero for bytes or chars leaves that optional column
// out; size = false leaves out vxSize, which makes the table one that Open refuses.
void defineWords(TvxMemDataSet& ds, int bytes = 0, int chars = 0, bool size = true) {
    dac::FieldDefs& d = ds.FieldDefs();
    d.clear();
    d.add(QStringLiteral("vxWord"), dac::FieldType::ftString, 20, true);
    d.add(QStringLiteral("vxCount"), dac::FieldType::ftInteger);
    d.add(QStringLiteral("vxLike"), dac::FieldType::ftString, 5);
    if (size) d.add(QStringLiteral("vxSize"), dac::FieldType::ftInteger);
    if (bytes > 0) d.add(QStringLiteral("vxBytes"), dac::FieldType::ftBytes, bytes);
    if (chars > 0) d.add(QStringLiteral("vxChar"), dac::FieldType::ftString, chars);
    d.add(QStringLiteral("vxBlob"), dac::FieldType::ftBlob);
}

// An image of `length` bytes: caller's bytes, negated count, length, then pseudo-random bytes. The buffer
// always holds the two header fields, also when the length it states is shorter.
QByteArray image(int length, int32_t count = 3) {
    // Both header fields are copied into bytes 4 to 11, so 12 bytes are needed even for image(4)
    // or image(8). Callers use only the stated length.
    QByteArray b(std::max(length, 12), '\0');
    // Seeded by the length, so equal lengths give equal bytes and a failure can be repeated.
    std::mt19937 rng{uint32_t(length)};
    for (int i = 12; i < length; ++i) b[i] = char(rng());
    // Stored negated: a count of 3 is -3 in the image. HeaderText shows it as "Count -3", while
    // GetWordCount returns 3.
    const int32_t neg = -count;
    std::memcpy(b.data() + 4, &neg, 4);
    std::memcpy(b.data() + 8, &length, 4);
    return b;
}

void addRow(MemWordsLink& link, const QString& word, const QByteArray& data) {
    // The row exists only after Post, and word and data must be set between Insert and Post.
    // SaveData gets a bare pointer, so it depends on the length in bytes 8 to 11, and the array
    // must hold at least that many bytes.
    link.Insert();
    link.SetWord(word);
    link.SaveData(data.constData());
    link.Post();
}

TEST(WordsDataSet, NewLinkDefaults) {
    MemWordsLink link;
    EXPECT_EQ(link.WordFieldSize(), 20);
    EXPECT_EQ(link.LikeFieldSize(), 5);
    // One sum checks that the four optional sizes all start at zero.
    EXPECT_EQ(link.BytesFieldSize() + link.CharFieldSize() + link.BlobFieldSize() + link.ReverseFieldSize(),
              0);
    EXPECT_TRUE(link.Capabilities().isEmpty());
    EXPECT_EQ(link.MaxWordLen(), 20);
    EXPECT_EQ(link.StateFilter(), (TEngineStates{TEngineState::esMake, TEngineState::esWriting,
                                                 TEngineState::esUpdate, TEngineState::esSearch}));
    EXPECT_EQ(s(link.WordFields()), "vxWord");
    // Segmenting adds the segment to the word key, since one word can then own several rows. The
    // likeness key stays as it is.
    link.SetSegmented(true);
    EXPECT_EQ(s(link.WordFields()), "vxWord;vxSegment");
    EXPECT_EQ(s(link.LikeFields()), "vxLike;vxWord");
}

// Outside make mode the column sizes can't be written, because they describe a table that already
// exists. Transactions depends on the capability instead and so reports a different code.
TEST(WordsDataSet, SizeWritersNeedMakeModeAndCapability) {
    MemWordsLink link;
    struct Case {
        const char* name;
        std::function<void()> write;
        int code;
    } cases[] = {
        {"WordFieldSize", [&] { link.SetWordFieldSize(30); }, kVxErrReadOnlyProperty},
        {"LikeFieldSize", [&] { link.SetLikeFieldSize(8); }, kVxErrReadOnlyProperty},
        {"BytesFieldSize", [&] { link.SetBytesFieldSize(24); }, kVxErrReadOnlyProperty},
        {"CharFieldSize", [&] { link.SetCharFieldSize(32); }, kVxErrReadOnlyProperty},
        {"BlobFieldSize", [&] { link.SetBlobFieldSize(24); }, kVxErrReadOnlyProperty},
        {"Transactions", [&] { link.SetTransactions(5); }, kVxErrCapabilityNotSupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorCode(c.write), c.code);
    }
    // A refused write must leave the old value in place.
    EXPECT_EQ(link.WordFieldSize(), 20);
    MemWordsLink withTrans(true);
    // A negative count is clamped to 0 rather than refused.
    withTrans.SetTransactions(-1);
    EXPECT_EQ(withTrans.Transactions(), 0);
    withTrans.SetTransactions(4);
    EXPECT_EQ(withTrans.Transactions(), 4);
}

TEST(WordsDataSet, DataLayoutOverBytesTextAndBlob) {
    struct Case {
        const char* name;
        int bytesColumn, charColumn, length;
        // vxSize is the length less the caller's four bytes, and these are shared out in order:
        // first the bytes or text column, then the blob. For length 100 with a 24-byte column,
        // vxSize is 96, the column takes bytes 4 to 27 and the blob the remaining 72. A
        // 32-character text column holds 24 bytes, so length 40 leaves 36 - 24 = 12 for the blob.
        int vxSize, bytesPart, charText, blobPart;
    } cases[] = {
        {"bytes column", 24, 0, 100, 96, 24, 0, 72}, {"blob only", 0, 0, 8, 4, 0, 0, 4},
        {"header only", 0, 0, 4, 0, 0, 0, 0},        {"text column", 0, 32, 40, 36, 0, 32, 12},
        {"text holds all", 0, 32, 16, 12, 0, 16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TvxMemDataSet ds;
        defineWords(ds, c.bytesColumn, c.charColumn);
        MemWordsLink link;
        link.SetDataSet(&ds);
        link.Open();
        const QByteArray data = image(c.length);
        addRow(link, QStringLiteral("WORD"), data);
        link.First();
        EXPECT_EQ(link.GetIndexSize(), c.vxSize);
        // With length 4 no data byte is stored at all, yet the count is still 3, so it can't
        // depend on the stored data.
        EXPECT_EQ(link.GetWordCount(), 3);
        if (c.bytesColumn) {
            EXPECT_EQ(ds.FindField(QStringLiteral("vxBytes"))->AsBytes(), data.mid(4, c.bytesPart));
        }
        if (c.charColumn) {
            EXPECT_EQ(ds.FindField(QStringLiteral("vxChar"))->AsString().size(), c.charText);
        }
        TvxField* blob = ds.FindField(QStringLiteral("vxBlob"));
        // The blob holds the tail of the image: for length 100 that starts at 100 - 72 = 28.
        EXPECT_EQ(blob->AsBytes(), data.mid(c.length - c.blobPart, c.blobPart));
        // When nothing is left over, the blob is null, not merely empty.
        if (c.blobPart == 0) {
            EXPECT_TRUE(blob->IsNull());
        }
        // Filled with a pattern so that bytes ReadData failed to write would show up in the
        // comparison.
        QByteArray back(c.length, '\x55');
        link.ReadData(back.data(), c.length);
        // The first four bytes belong to the caller and are never stored, so they are left out.
        EXPECT_EQ(back.mid(4), data.mid(4, c.length - 4));
        // Counts all the data bytes, whichever column took them: 96 in the first case, although
        // the blob holds only 72. Each case has a new link, so the counter starts afresh.
        EXPECT_EQ(link.BlobBytesWritten(), c.vxSize);
    }
}

TEST(WordsDataSet, ReadDataTrustsNoStoredSize) {
    TvxMemDataSet ds;
    defineWords(ds);
    MemWordsLink link;
    link.SetDataSet(&ds);
    link.Open();
    addRow(link, QStringLiteral("WORD"), image(64));  // vxSize 60
    link.First();
    QStringList logged;
    // The sink captures logged by reference and must be removed while that list is still alive.
    const int sink = CodeSite().addSink([&](const CSLogRecord& r) { logged << r.text(); });
    QByteArray buffer(100, '\0');
    // A 50-byte buffer has 46 bytes left after the caller's four, too few for the 60 stored, and
    // the call must fail instead of filling part of it.
    EXPECT_EQ(errorCode([&] { link.ReadData(buffer.data(), 50); }), kVxErrDecompressBufferTooSmall);
    CodeSite().removeSink(sink);
    EXPECT_TRUE(
        logged.join('\n').contains(QStringLiteral("ReadData: IndexSize ISize 60 larger than Bytes 46")))
        << s(logged.join('\n'));

    struct Case {
        const char* name;
        QVariant size;
        QByteArray blob;
    } cases[] = {
        {"blob one byte short", 73, QByteArray(72, 'x')},
        {"negative size", -4, QByteArray(8, 'x')},
        {"no blob", 8, QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fields are written directly, not through SaveData, because SaveData would keep the
        // size and the blob in agreement.
        link.Edit();
        ds.FindField(QStringLiteral("vxSize"))->SetValue(c.size);
        ds.FindField(QStringLiteral("vxBlob"))->SetAsBytes(c.blob);
        ds.Post();
        // The 100-byte buffer has room for each claimed size, so the error comes from the mismatch
        // and not from a short buffer.
        EXPECT_EQ(errorCode([&] { link.ReadData(buffer.data(), 100); }), kVxErrInconsistentBlobSize);
        // The text methods are for display: they answer "Corrupt" where ReadData throws.
        EXPECT_EQ(s(link.HeaderText()), "Corrupt");
    }
}

// A row's stored size and its set's last bit are claims: neither may size memory before it is checked.
TEST(WordsDataSet, StoredClaimsAreCheckedBeforeMemoryIsTaken) {
    TvxMemDataSet ds;
    defineWords(ds);
    MemWordsLink link;
    link.SetDataSet(&ds);
    link.Open();
    addRow(link, QStringLiteral("WORD"), image(44));  // 40 data bytes in the blob
    link.First();
    // The last two claims sit on either side of an overflow: INT32_MAX - 4 still fits an int32
    // once the caller's four bytes are added, INT32_MAX doesn't.
    for (int32_t claim : {100000000, INT32_MAX - 4, INT32_MAX}) {
        SCOPED_TRACE(claim);
        link.Edit();
        ds.FindField(QStringLiteral("vxSize"))->SetAsInteger(claim);
        ds.Post();
        EXPECT_EQ(s(link.HeaderText()), "Corrupt");
        EXPECT_EQ(s(link.IndexText(5)), "Corrupt");
        // The buffer must stay near the size of the real data and not grow towards the claim.
        EXPECT_LE(link.eBuffer().size(), 4096);
        TtaBits bits(0);
        EXPECT_EQ(errorCode([&] { link.ReadSet(bits); }), kVxErrInconsistentBlobSize);
    }

    // A well-formed set of two bits whose last one lies beyond what the table can address.
    auto firstAndLast = [](int32_t last) {
        // Five int32 values fill bytes 4 to 23 exactly: the negated count, the length 24, the two
        // bits 0 and last, and cm1xx.
        QByteArray b(24, '\0');
        const int32_t fields[5] = {-2, 24, 0, last, cm1xx};
        std::memcpy(b.data() + 4, fields, sizeof fields);
        return b;
    };
    // FAR and NEAR differ only in their last bit. kDefaultBitsMax, 16777215, is the highest that
    // can still be read; INT32_MAX must be refused although the stored size agrees with the blob.
    addRow(link, QStringLiteral("FAR"), firstAndLast(INT32_MAX));
    addRow(link, QStringLiteral("NEAR"), firstAndLast(kDefaultBitsMax));
    struct Case {
        const char* word;
        const char* text;
        int error;
    } cases[] = {{"FAR", "Corrupt", kVxErrDecompressBufferTooSmall}, {"NEAR", "0,16777215", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        ASSERT_TRUE(link.GotoWord(QString::fromLatin1(c.word), 0, true));
        // The header is readable for both rows, since showing it doesn't require the bits to be
        // expanded.
        EXPECT_TRUE(link.HeaderText().startsWith(QStringLiteral("Count -2 Size 24")));
        EXPECT_EQ(s(link.IndexText(5)), c.text);
        TtaBits bits(0);
        EXPECT_EQ(errorCode([&] { link.ReadSet(bits); }), c.error);
        // Holds for FAR too: the refused read must not have enlarged the set.
        EXPECT_LE(bits.Max(), kDefaultBitsMax);
    }
    // The engine's bit-set object tells the link how far its table reaches.
    TvxWordsIndexer engine;
    engine.SetBits(new TvxTaBitsLink(100));
    engine.SetWordsLink(&link);
    // Asks for no table creation, since the rows added above are needed again below.
    link.SetParamValue(QStringLiteral("CreateDataSet"), QStringLiteral("F"));
    engine.SetState({TEngineState::esWriting});
    // Bits are numbered from 0, so a table of 100 reaches 99. Entering the state passes this limit
    // to the link.
    EXPECT_EQ(link.BitsMax(), 99);
    // The same row read as "0,16777215" before; under the limit of 99 its last bit is out of
    // reach.
    ASSERT_TRUE(link.GotoWord(QStringLiteral("NEAR"), 0, true));
    EXPECT_EQ(s(link.IndexText(5)), "Corrupt");
    engine.SetState({});
    engine.SetWordsLink(nullptr);
}

TEST(WordsDataSet, PropertiesRowIsSkippedAndDescribed) {
    TvxMemDataSet ds;
    defineWords(ds);
    MemWordsLink link;
    link.SetDataSet(&ds);
    link.Open();
    link.Insert();
    link.SetWord(kPropertiesMarker);
    // No SaveData runs for this row, so its size has to be set by hand.
    ds.FindField(QStringLiteral("vxSize"))->SetAsInteger(0);
    QByteArray props("stream");
    QBuffer in(&props);
    in.open(QIODevice::ReadOnly);
    link.SaveProperties(in);
    link.Post();
    TtaBits bits(99);
    for (int k : {3, 5, 8}) bits.SetBit(k);
    // CompressTo writes into memory the caller provides, so the buffer is sized by
    // CompressBufferSize first.
    QByteArray img(bits.CompressBufferSize(), '\0');
    bits.CompressTo(std::span<uint8_t>(reinterpret_cast<uint8_t*>(img.data()), size_t(img.size())));
    addRow(link, QStringLiteral("ALPHA"), img);
    addRow(link, QStringLiteral("BETA"), image(30));

    link.First();
    EXPECT_EQ(s(link.GetWord()), "ALPHA");
    // The limit is inclusive: three keys are listed at limit 3, while limit 2 gives only "Index".
    EXPECT_EQ(s(link.IndexText(3)), "3,5,8");
    EXPECT_EQ(s(link.IndexText(2)), "Index");
    EXPECT_TRUE(link.HeaderText().startsWith(QStringLiteral("Count -3 Size ")));
    // The row before ALPHA is the properties row, so Prior has to stay on ALPHA.
    link.Prior();
    EXPECT_EQ(s(link.GetWord()), "ALPHA");
    // Moves the dataset itself, because the link's own First would skip the properties row.
    ds.First();
    EXPECT_EQ(s(link.HeaderText()), "Properties");
    EXPECT_EQ(s(link.IndexText(0)), "Properties");
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    link.ReadProperties(out);
    EXPECT_EQ(out.data(), props);
    EXPECT_TRUE(link.Initialized());
}

TEST(WordsDataSet, CheckDataSetFindsTheColumns) {
    TvxMemDataSet ds;
    defineWords(ds, 0, 32);
    MemWordsLink link;
    link.SetSegmented(true);
    link.SetDataSet(&ds);
    link.Open();
    // The table has no vxSegment column, so opening turns the earlier setting off: the columns
    // found decide.
    EXPECT_FALSE(link.Segmented());
    EXPECT_EQ(link.CharFieldSize(), 32);
    // Text carries three bytes in four characters, so 32 characters hold 24 bytes.
    EXPECT_EQ(link.CharFieldBytes(), 24);
    TvxMemDataSet bad;
    defineWords(bad, 0, 0, false);
    MemWordsLink other;
    other.SetDataSet(&bad);
    EXPECT_EQ(errorCode([&] { other.Open(); }), kVxErrInvalidWordsDataSet);
    MemWordsLink none;
    EXPECT_EQ(errorCode([&] { none.Open(); }), kVxErrInvalidWordsDataSet);
    none.SetDataSet(&bad);
    // A dataset is attached but not open, which is told apart from having no usable dataset.
    EXPECT_EQ(errorCode([&] { none.First(); }), kVxErrWordsDatasetClosed);
}

// The using declaration makes the engine's save step callable from the tests without changing it.
class Indexer : public TvxWordsIndexer {
public:
    using TvxWordsIndexer::saveCachedWord;
};

TEST(WordsDataSet, TransactionsCountPostsDuringWriting) {
    TvxMemDataSet ds;
    defineWords(ds);
    MemWordsLink link(true);
    link.SetDataSet(&ds);
    link.SetTransactions(3);
    link.SetParamValue(QStringLiteral("CreateDataSet"), QStringLiteral("F"));
    link.Open();
    Indexer engine;
    engine.SetBits(new TvxTaBitsLink(64));
    engine.SetWordsLink(&link);
    engine.SetState({TEngineState::esWriting});
    // Entering the writing state opens the first transaction before any row is posted.
    ASSERT_EQ(s(link.calls.join(',')), "start");
    link.calls.clear();
    for (int i = 0; i < 7; ++i) addRow(link, QStringLiteral("W%1").arg(i), image(30));
    // With a limit of 3, the third and sixth posts each commit and start again. The seventh stays
    // in an open transaction, which leaving the state commits below.
    EXPECT_EQ(s(link.calls.join(',')), "commit,start,commit,start");
    link.calls.clear();
    engine.SetState({});
    EXPECT_EQ(s(link.calls.join(',')), "commit");
    engine.SetWordsLink(nullptr);
}

TEST(WordsDataSet, MakeCreatesThroughTheDriverAndIndexesAtTheEnd) {
    // Registration hands over this object's address, so it is static and outlives the test body
    // even if an assertion ends it early.
    static TvxDriver memDriver;
    memDriver.dName = QStringLiteral("Memory table");
    // Drivers are matched by the dataset's class. The casts in the functions below rely on that
    // match.
    memDriver.dClass = &TvxMemDataSet::staticMetaObject;
    memDriver.dClear = [](TvxDataSet* d, int32_t) { static_cast<TvxMemDataSet*>(d)->EmptyDataSet(); };
    memDriver.dCreate = [](TvxDataSet* d, int32_t) { d->Open(); };
    TvxMemDataSet ds;
    MemWordsLink link;
    link.SetDataSet(&ds);
    // Before registration no driver fits the memory table, so creation is refused.
    EXPECT_EQ(errorCode([&] { link.CreateDataSet(); }), kVxErrDatasetNotSupported);
    RegisterDriver(&memDriver);
    link.SetParamValue(QStringLiteral("AddReverseIndex"), QStringLiteral("F"));
    Indexer engine;
    link.engine = &engine;
    engine.SetBits(new TvxTaBitsLink(64));
    engine.SetWordsLink(&link);
    engine.SetState({TEngineState::esMake});
    EXPECT_TRUE(ds.ControlsDisabled());
    // As many columns as defineWords adds with its default arguments.
    EXPECT_EQ(ds.FieldDefs().count(), 5);
    link.Open();
    // Highest bit 63, in line with the engine's table of 64.
    TtaBits bits(63);
    bits.SetBit(9);
    QByteArray entry(bits.CopyBufferSize(), '\0');
    bits.CopyTo(std::span<uint8_t>(reinterpret_cast<uint8_t*>(entry.data()), size_t(entry.size())));
    std::memset(entry.data(), 0, 4);
    entry[0] = 1;
    engine.saveCachedWord(QStringLiteral("NINE"), entry.data());
    EXPECT_EQ(link.InsertCounter(), 1);
    EXPECT_TRUE(link.GotoWord(QStringLiteral("NINE"), 0, true));
    EXPECT_EQ(s(link.IndexText(5)), "9");
    EXPECT_EQ(s(link.GetLike()), s(LikenessCode(QStringLiteral("NINE"))));
    // A second save of the same word edits its row.
    bits.SetBit(10);
    bits.CopyTo(std::span<uint8_t>(reinterpret_cast<uint8_t*>(entry.data()), size_t(entry.size())));
    engine.saveCachedWord(QStringLiteral("NINE"), entry.data());
    // The word is found, so its row is edited and no second row is inserted.
    EXPECT_EQ(link.EditCounter(), 1);
    link.calls.clear();
    engine.SetState({});
    // The indexes are built once, after the rows are in, and inside one transaction. "like
    // indexing" shows that the engine was in esIndexing at that point.
    EXPECT_EQ(s(link.calls.join(',')), "start,word,like indexing,commit");
    EXPECT_FALSE(ds.ControlsDisabled());
    engine.SetWordsLink(nullptr);
    // Takes the driver out again so that other tests find the registry as it was.
    UnregisterDriver(&memDriver);
}

// A word saved twice by the engine's save step (an insert, then an edit) keeps the second set, whatever the
// link does next: a link that answers false to sqUpdate leaves the edit to be posted by the dataset.
TEST(WordsDataSet, EditWithoutPostIsStoredWhenTheCursorMovesOrTheSetCloses) {
    struct Case {
        const char* name;
        std::function<void(MemWordsLink&)> next;
    } cases[] = {
        {"First", [](MemWordsLink& l) { l.First(); }},
        {"Next", [](MemWordsLink& l) { l.Next(); }},
        {"Prior", [](MemWordsLink& l) { l.Prior(); }},
        {"Insert", [](MemWordsLink& l) { l.Insert(); }},
        {"Close", [](MemWordsLink& l) { l.Close(); }},
        {"GotoWord of another word", [](MemWordsLink& l) { l.GotoWord(QStringLiteral("ALPHA"), 0, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TvxMemDataSet ds;
        defineWords(ds);
        MemWordsLink link;
        link.SetDataSet(&ds);
        link.Open();
        // A second word gives the cursor moves another row to go to.
        addRow(link, QStringLiteral("ALPHA"), image(30));
        Indexer engine;
        engine.SetBits(new TvxTaBitsLink(64));
        engine.SetWordsLink(&link);
        TtaBits bits(63);
        QByteArray entry(bits.CopyBufferSize(), '\0');
        // The bits pile up in one shared set, so the second save carries 9 and 10. If the edit
        // were lost, the row would still read "9".
        auto save = [&](int key) {
            bits.SetBit(key);
            bits.CopyTo(std::span<uint8_t>(reinterpret_cast<uint8_t*>(entry.data()), size_t(entry.size())));
            entry[0] = 1;
            engine.saveCachedWord(QStringLiteral("NINE"), entry.data());
        };
        save(9);
        save(10);
        // The case depends on this answer: with true, the link would not leave the edit to be
        // posted by the dataset.
        ASSERT_FALSE(link.sqUpdate());
        EXPECT_EQ(link.EditCounter(), 1);
        c.next(link);
        // The Close case has to reopen the table before its row can be looked up.
        if (!link.Active()) link.Open();
        ASSERT_TRUE(link.GotoWord(QStringLiteral("NINE"), 0, true));
        EXPECT_EQ(s(link.IndexText(5)), "9,10");
        // The stored bits themselves, as the engine reads them back.
        engine.ReadBits();
        EXPECT_EQ(s(static_cast<TvxTaBitsLink*>(engine.Bits())->Bits().CommaText()), "9,10");
        // ALPHA and NINE only: the edit made no duplicate, and the blank row begun by the Insert
        // case isn't kept.
        EXPECT_EQ(ds.Rows().size(), 2);
        engine.SetWordsLink(nullptr);
    }
}

}  // namespace
