// In-memory stand-ins for the engine's four abstract links, and a concrete read engine that records the
// words it is handed. Every double writes what it is asked to do into a shared call log, so tests can check
// the order of notifications and table operations.
#pragma once

#include "engine/vxBase.h"
#include "engine/vxFiler.h"

#include <QBuffer>
#include <QStringList>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <stdexcept>

// Readable QString in test failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// Uses the enum value as an index, so the names must stay in the order of TEngineState. There is
// no range check: only the eleven listed states may be passed.
inline QString stateName(TEngineState s) {
    static const char* const kNames[] = {"esMake",    "esReading",  "esWriting",  "esIndexing",
                                         "esUpdate",  "esSearch",   "esScanning", "esLocating",
                                         "esRanking", "esMatching", "esAbort"};
    return QString::fromLatin1(kNames[static_cast<int>(s)]);
}

// A words table as an ordered map of (word, segment) to (likeness code, data image).
class MapWordsLink : public TvxWordsLink {
public:
    struct Entry {
        QString like;
        QByteArray data;
    };
    using Key = std::pair<QString, int32_t>;

    // The log is borrowed, not owned, and must outlive the link. A null log turns the recording
    // off.
    explicit MapWordsLink(QStringList* log, QObject* owner = nullptr) : TvxWordsLink(owner), m_log(log) {
        setObjectName(QStringLiteral("Words"));
    }
    // Announced in this destructor's body, while the table and the other members still exist.
    ~MapWordsLink() override { announceRemoval(); }

    // Keys sort by word and then by segment, so the segments of a word stand next to each other in
    // rising order. GotoWord and Next depend on this.
    std::map<Key, Entry> table;
    QByteArray properties;
    int32_t maxWordLen = 20;
    bool active = true;
    // Makes Post throw after it has logged its call. The table stays unchanged and the insert
    // remains pending.
    bool failPost = false;
    bool refuseWord = false;  // SetWord ignores its value (a column too short)

    void AfterState(TvxEngine*, TEngineState s) override {
        note(QStringLiteral("words.After ") + stateName(s));
    }
    // Runs after the notification is logged, as a link that brackets its work with a state of its own would.
    std::function<void(TvxEngine*, TEngineState)> onBefore;
    // The order is fixed: log first, then the base class, then the hook, so anything the hook
    // triggers is logged after this entry.
    void BeforeState(TvxEngine* e, TEngineState s) override {
        note(QStringLiteral("words.Before ") + stateName(s));
        TvxWordsLink::BeforeState(e, s);
        if (onBefore) onBefore(e, s);
    }

    bool GetActive() override { return active; }
    QString GetLike() override { return current().like; }
    int32_t GetIndexSize() override { return static_cast<int32_t>(current().data.size()); }
    QString GetReverse() override { return QString(); }
    // During an insert the getters read the pending row, otherwise the row at the cursor, which
    // must then not be at the end.
    int32_t GetSegment() override { return m_inserting ? m_new.second : m_pos->first.second; }
    QString GetWord() override { return m_inserting ? m_new.first : m_pos->first.first; }
    int32_t GetWordCount() override { return 0; }
    void SetLike(const QString& v) override { m_newEntry.like = v; }
    void SetOrder(TOrder v) override { FOrder = v; }
    void SetSegment(int32_t v) override { m_new.second = v; }
    void SetWord(const QString& v) override {
        // When refused, the word keeps its former value, which is empty right after Insert, so a
        // caller can notice it by reading the word back.
        if (!refuseWord) m_new.first = v;
    }
    void SetWordCount(int32_t) override {}
    bool Eof() override { return m_pos == table.end(); }
    // Moves the cursor to the first key not below the one asked for, and reports whether its word
    // matches. The segment may be a later one: with rows for segments 0 and 2, asking for 1 in a
    // segmented table lands on 2 and returns true. On a miss the cursor stays at the next word or
    // at the end.
    bool GotoWord(const QString& w, int32_t segment, bool) override {
        note(QStringLiteral("GotoWord ") + w);
        m_pos = table.lower_bound(Key(w, FSegmented ? segment : 0));
        return m_pos != table.end() && m_pos->first.first == w;
    }
    bool HasReverse() override { return false; }
    int32_t MaxWordLen() override { return maxWordLen; }
    void Close() override {}
    void Delete() override {}
    void Edit() override {
        note(QStringLiteral("Edit"));
        ++FEditCounter;
    }
    void First() override { m_pos = table.begin(); }
    void HintList(const QString&, bool, bool, QStringList&) override {}
    // Opens an empty pending row. Until Post succeeds, the setters and SaveData work on it and the
    // table does not change.
    void Insert() override {
        note(QStringLiteral("Insert"));
        m_inserting = true;
        m_new = Key();
        m_newEntry = Entry();
    }
    void Next() override { ++m_pos; }
    void Open() override {}
    // Stores the pending row, replacing one with the same key, and leaves the cursor where it was.
    // Without an insert there is nothing to store, since SaveData has already written to the
    // current row.
    void Post() override {
        note(QStringLiteral("Post"));
        if (failPost) throw std::runtime_error("duplicate key");
        if (m_inserting) {
            table[m_new] = m_newEntry;
            ++FInsertCounter;
            m_inserting = false;
        }
    }
    void PrepareScan(const QString&, QChar, QChar) override {}
    void Prior() override {}
    void ReadData(void* data, int32_t bytes) override {
        const QByteArray& d = current().data;
        // Zeroes the whole buffer first, because the image may be shorter than asked for: reading
        // 40 bytes of a 16-byte image gives 16 bytes and 24 zeros. A longer image is cut off.
        std::memset(data, 0, static_cast<size_t>(bytes));
        std::memcpy(data, d.constData(), static_cast<size_t>(std::min<qsizetype>(bytes, d.size())));
    }
    void ReadProperties(QIODevice& stream) override {
        note(QStringLiteral("ReadProperties"));
        stream.write(properties);
        FInitialized = true;
    }
    void SaveData(const void* data) override {
        int32_t len = 0;
        // The image carries its own length as an integer at offset 8, so the caller must pass at
        // least 12 readable bytes and a correct length. An image from FakeBits says 16 there.
        std::memcpy(&len, static_cast<const char*>(data) + 8, 4);
        // Makes a copy of its own, so the caller may reuse or free its buffer afterwards.
        const QByteArray image(static_cast<const char*>(data), len);
        if (m_inserting) {
            m_newEntry.data = image;
        } else {
            m_pos->second.data = image;
        }
    }
    // Reads from the stream's present position to its end, so the caller must rewind after
    // writing.
    void SaveProperties(QIODevice& stream) override { properties = stream.readAll(); }

private:
    // Outside an insert this dereferences the cursor, so a row must have been reached with First,
    // Next or GotoWord.
    Entry& current() { return m_inserting ? m_newEntry : m_pos->second; }
    void note(const QString& s) {
        if (m_log) m_log->append(s);
    }
    QStringList* m_log;
    // Needs the table to be constructed already, which holds because it is declared earlier in the
    // class.
    std::map<Key, Entry>::iterator m_pos = table.end();
    bool m_inserting = false;
    Key m_new;
    Entry m_newEntry;
};

class FakeTextLink : public TvxTextLink {
public:
    explicit FakeTextLink(QStringList* log, QObject* owner = nullptr) : TvxTextLink(owner), m_log(log) {
        setObjectName(QStringLiteral("Text"));
    }
    int32_t minIndex = 1;
    void AfterState(TvxEngine*, TEngineState s) override {
        note(QStringLiteral("text.After ") + stateName(s));
    }
    void BeforeState(TvxEngine*, TEngineState s) override {
        note(QStringLiteral("text.Before ") + stateName(s));
    }
    int32_t GetLocation() override { return 42; }
    int32_t GetMaxIndex() override { return 1000; }
    int32_t GetMinIndex() override { return minIndex; }
    bool GetSubset() override { return false; }
    // At its end from the start, and neither Goto call finds anything, so the link offers no
    // records to walk through.
    bool Eof() override { return true; }
    bool GotoLocation(int32_t) override { return false; }
    bool GotoNearestLocation(int32_t) override { return false; }
    void CheckLocation(int32_t, bool) override {}
    void Close() override {}
    void Highest() override {}
    void Lowest() override {}
    void Next() override {}
    void Open() override {}
    void PlaceBookmark() override {}
    void Process(TvxEngine*) override {}
    void RestoreBookmark() override {}
    // Writes and reads one marker integer of its own in the index properties.
    int32_t ownPart = 7;
    // Must write exactly what ReadStream takes back, one integer, or everything read after it from
    // the same stream would be shifted.
    void WriteStream(TvxEngine*, TvxFilerWriter& w) override { w.WriteInteger(ownPart); }
    void ReadStream(TvxEngine*, TvxFilerReader& r) override { ownPart = r.ReadInteger(); }

private:
    void note(const QString& s) {
        if (m_log) m_log->append(s);
    }
    QStringList* m_log;
};

// Bits whose "compressed image" is 16 bytes: 0, the member count, the length 16, and a payload integer taken
// from byte offset 12 of the source. Decompress records (segment, payload).
class FakeBits : public TvxBaseBits {
public:
    explicit FakeBits(QStringList* log, QObject* owner = nullptr) : TvxBaseBits(owner), m_log(log) {}
    ~FakeBits() override { announceRemoval(); }
    // Grows by one pair with each Decompress, in call order, until Clear empties it.
    QList<std::pair<int32_t, int32_t>> decompressed;
    int32_t capacity = 0;
    void AfterState(TvxEngine*, TEngineState s) override {
        note(QStringLiteral("bits.After ") + stateName(s));
    }
    void BeforeState(TvxEngine*, TEngineState s) override {
        note(QStringLiteral("bits.Before ") + stateName(s));
    }
    int32_t GetCapacity() override { return capacity; }
    int32_t GetCount() override { return 0; }
    void SetCapacity(int32_t v) override { capacity = v; }
    bool BitIsSet(int32_t) override { return false; }
    // The source needs 16 readable bytes and the destination room for 16. A source with 99 at
    // offset 12 gives the image 0, 3, 16, 99, and Decompress on that image records 99 again.
    int32_t Compress(const void* source, void* dest) override {
        int32_t payload = 0;
        std::memcpy(&payload, static_cast<const char*>(source) + 12, 4);
        const int32_t image[4] = {0, 3, 16, payload};
        std::memcpy(dest, image, sizeof image);
        // Equals the length stored in the image, on which MapWordsLink::SaveData relies.
        return 16;
    }
    int32_t CompressBufferSize() override { return 40; }
    int32_t CopyBufferSize() override { return 40; }
    int32_t CopyTo(void*) override { return 0; }
    void Clear() override { decompressed.clear(); }
    void ControlBit(void*, void*, int32_t, bool) override {}
    void Decompress(const void* source, int32_t segment, int32_t) override {
        int32_t payload = 0;
        std::memcpy(&payload, static_cast<const char*>(source) + 12, 4);
        decompressed.append({segment, payload});
    }
    void ResizeFrom(const void*) override {}

private:
    void note(const QString& s) {
        if (m_log) m_log->append(s);
    }
    QStringList* m_log;
};

// Cache entries of 16 bytes from malloc: counter, mode (negative: already an image), length, payload.
class FakeCache : public TvxBaseCache {
public:
    explicit FakeCache(QStringList* log, QObject* owner = nullptr) : TvxBaseCache(owner), m_log(log) {}
    ~FakeCache() override {
        announceRemoval();
        // Frees what is still listed, so the blocks in entries must come from malloc and no one
        // else may free them.
        for (auto& [w, d] : entries) std::free(d);
    }
    std::map<QString, void*> entries;
    std::map<void*, int> frees;  // how often each entry was released
    // Keeps the counter as it was at release time, so a test can still check it after the block is
    // gone.
    std::map<QString, int32_t> countersAtFree;

    void* addEntry(const QString& word, int32_t counter, int32_t mode, int32_t payload) {
        auto* d = static_cast<int32_t*>(std::malloc(16));
        d[0] = counter;
        d[1] = mode;
        d[2] = 16;
        d[3] = payload;
        entries[word] = d;
        return d;
    }
    void setPurgeCounter(int32_t v) { FPurgeCounter = v; }

    void AfterState(TvxEngine*, TEngineState s) override {
        note(QStringLiteral("cache.After ") + stateName(s));
    }
    void BeforeState(TvxEngine* e, TEngineState s) override {
        note(QStringLiteral("cache.Before ") + stateName(s));
        TvxBaseCache::BeforeState(e, s);
    }
    int32_t GetCount() override { return static_cast<int32_t>(entries.size()); }
    int32_t GetModifiedCount() override { return 0; }
    // Each lookup is a miss, so an engine cannot get at the entries this way; they reach it
    // through Iterate.
    bool Retrieve(const QString&, void*&, void*&, int32_t&, bool&) override { return false; }
    void Add(const QString& s, void* d) override { entries[s] = d; }
    void Compress(TvxEngine*) override {}
    void Delete(const QString& s) override { entries.erase(s); }
    // Only records the release and does not free the block, which must stay valid for Iterate or
    // the destructor to free. A block released twice shows up as a count of 2.
    void FreeMemory(void* d) override {
        ++frees[d];
        for (auto& [w, p] : entries) {
            if (p == d) countersAtFree[w] = static_cast<int32_t*>(d)[0];
        }
    }
    void GetMemory(void*& d, int64_t& bytes) override { d = std::malloc(static_cast<size_t>(bytes)); }
    // Visits the words in sorted order and ignores the unnamed flag. An entry goes if the callback
    // sets del or if clear is set. The callback must not erase the visited entry itself, since the
    // iterator still points to it.
    void Iterate(const TIterateEvent& fn, bool, bool clear) override {
        for (auto it = entries.begin(); it != entries.end();) {
            bool del = false;
            fn(it->first, it->second, del);
            if (del || clear) {
                std::free(it->second);
                // Erasing invalidates the iterator, so the loop goes on from the one that erase
                // returns.
                it = entries.erase(it);
            } else {
                ++it;
            }
        }
    }

private:
    void note(const QString& s) {
        if (m_log) m_log->append(s);
    }
    QStringList* m_log;
};

// A read engine that collects the words it is handed and logs its own notifications.
class RecordingEngine : public TvxReadEngine {
public:
    explicit RecordingEngine(QStringList* log = nullptr) : m_log(log) {}
    QStringList words;
    // Passed on to WritePropertiesTo. A test can change it to produce properties with another
    // version number.
    int32_t streamVersionToWrite = 4077;
    void HandleWord(const QString& w) override { words.append(w); }
    // Builds the properties in memory and passes them to the words link, which must be assigned
    // before this is called.
    void WriteProperties() override {
        QByteArray data;
        QBuffer b(&data);
        b.open(QIODevice::ReadWrite);
        TvxFilerWriter w(b);
        WritePropertiesTo(w, streamVersionToWrite);
        // SaveProperties reads from the present position, so without the rewind it would store
        // nothing.
        b.seek(0);
        WordsLink()->SaveProperties(b);
    }
    void Initialize() override {}
    // Logs the state bits before the base class handles the notification, so the entry shows the
    // state as it was on arrival.
    void BeforeState(TvxEngine* e, TEngineState s) override {
        if (m_log)
            m_log->append(QStringLiteral("Before ") + stateName(s) + QStringLiteral(" state=") +
                          QString::number(State().bits()));
        TvxReadEngine::BeforeState(e, s);
    }
    void AfterState(TvxEngine* e, TEngineState s) override {
        if (m_log) m_log->append(QStringLiteral("After ") + stateName(s));
        TvxReadEngine::AfterState(e, s);
    }
    // Lets a test set a flag of the base class that it could not reach from outside.
    void setFastPhrase(bool on) { FFastPhrase = on; }

private:
    QStringList* m_log;
};
