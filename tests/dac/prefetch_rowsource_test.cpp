// Reading ahead on a second thread: the caller sees what the inner source gives, in its order (rows with
// their record numbers, bad records with their errors, End, an exception at its place), whatever the
// chunk size; close() stops a worker that waits for room; the inner source is used by one thread at a time;
// a memory table's stored rows are handed out as they lie, and the two ways of reading are not mixed.
#include "dac/CsvReader.h"
#include "dac/MemTable.h"
#include "dac/PrefetchingRowSource.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QTime>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace dac;

namespace {

// One step of a scripted source. Record numbers are given, so gaps (skipped lines) show too.
struct Step {
    enum Kind { Row, Bad, Fail, Logic } kind;
    qint64 record;
};

// Gives its script, then End; checks that it is never used by two threads at once and records which
// threads opened, read and closed it.
class ScriptSource : public RowSource {
public:
    explicit ScriptSource(std::vector<Step> script) : m_script(std::move(script)) {
        m_defs.add("id", FieldType::ftInteger);
        m_defs.add("name", FieldType::ftWideString);
    }

    void open() override {
        Enter e(*this);
        m_openThread = std::this_thread::get_id();
        m_next = 0;
        m_record = 0;
    }
    void close() override {
        Enter e(*this);
        m_closeThread = std::this_thread::get_id();
        ++m_closes;
    }
    const FieldDefs& fieldDefs() const override { return m_defs; }
    QString sourceName() const override { return QStringLiteral("script"); }
    qint64 expectedCount() const override { return qint64(m_script.size()); }
    qint64 recordNumber() const override { return m_record; }

    ReadStatus read(dac::Row& row, ReadError& error) override {
        Enter e(*this);
        m_readThreads.push_back(std::this_thread::get_id());
        {
            const std::lock_guard lock(m_readsMutex);
            ++m_reads;
            m_readsChanged.notify_all();
        }
        if (m_next >= m_script.size()) return ReadStatus::End;
        const Step s = m_script[m_next++];
        m_record = s.record;
        switch (s.kind) {
            case Step::Row:
                row = {int(s.record), QStringLiteral("name %1").arg(s.record)};
                return ReadStatus::Row;
            case Step::Bad:
                error = ReadError{sourceName(), s.record, 2, QStringLiteral("name"), QStringLiteral("bad UTF-8")};
                return ReadStatus::BadRecord;
            case Step::Fail:
                throw RowSourceError(QStringLiteral("script: truncated after record %1").arg(s.record - 1));
            case Step::Logic:
                throw std::logic_error("script: not a source error");
        }
        return ReadStatus::End;
    }

    void waitForReads(int count) {
        std::unique_lock lock(m_readsMutex);
        m_readsChanged.wait(lock, [&] { return m_reads >= count; });
    }
    int reads() {
        const std::lock_guard lock(m_readsMutex);
        return m_reads;
    }

    std::thread::id m_openThread, m_closeThread;
    std::vector<std::thread::id> m_readThreads;
    int m_closes = 0;
    bool m_overlapped = false;

private:
    struct Enter {
        explicit Enter(ScriptSource& s) : s(s) {
            if (s.m_inside.exchange(true)) s.m_overlapped = true;
        }
        ~Enter() { s.m_inside = false; }
        ScriptSource& s;
    };

    std::vector<Step> m_script;
    FieldDefs m_defs;
    size_t m_next = 0;
    qint64 m_record = 0;
    std::atomic<bool> m_inside{false};
    std::mutex m_readsMutex;
    std::condition_variable m_readsChanged;
    int m_reads = 0;
};

// What a caller sees, one line per read, until End or an exception.
std::vector<std::string> trace(RowSource& source) {
    std::vector<QString> out;
    source.open();
    out.push_back(QStringLiteral("open %1 %2 %3 %4")
                      .arg(source.sourceName())
                      .arg(source.expectedCount())
                      .arg(source.fieldDefs().count())
                      .arg(source.recordNumber()));
    dac::Row row;
    ReadError error;
    try {
        for (;;) {
            const auto st = source.read(row, error);
            if (st == RowSource::ReadStatus::End) {
                out.push_back(QStringLiteral("end %1").arg(source.recordNumber()));
                // Reading past the end keeps answering End.
                if (source.read(row, error) != RowSource::ReadStatus::End) out.push_back("read past End");
                break;
            }
            if (st == RowSource::ReadStatus::Row)
                out.push_back(QStringLiteral("row %1: %2 %3")
                                  .arg(source.recordNumber())
                                  .arg(row.value(0).toString(), row.value(1).toString()));
            else
                out.push_back(QStringLiteral("bad %1: %2").arg(source.recordNumber()).arg(error.text()));
        }
    } catch (const RowSourceError& e) {
        out.push_back(QStringLiteral("source error at %1: %2").arg(source.recordNumber()).arg(e.message()));
    } catch (const std::exception& e) {
        out.push_back(QStringLiteral("other error: %1").arg(QString::fromUtf8(e.what())));
    }
    source.close();
    std::vector<std::string> lines;
    for (const QString& line : out) lines.push_back(line.toStdString());
    return lines;
}

std::vector<Step> rows(qint64 from, qint64 to) {
    std::vector<Step> s;
    for (qint64 r = from; r <= to; ++r) s.push_back({Step::Row, r});
    return s;
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(PrefetchingRowSource, GivesWhatTheInnerSourceGivesInItsOrder) {
    static const struct {
        const char* name;
        std::vector<Step> script;
    } cases[] = {
        {"empty", {}},
        {"rows only", rows(1, 11)},
        {"bad record in the middle", rows(1, 4) + std::vector<Step>{{Step::Bad, 5}} + rows(6, 11)},
        {"bad records first and last, gaps in the numbers",
         std::vector<Step>{{Step::Bad, 1}} + rows(3, 7) + rows(9, 10) + std::vector<Step>{{Step::Bad, 12}}},
        {"source error inside a chunk", rows(1, 7) + std::vector<Step>{{Step::Fail, 8}} + rows(9, 10)},
        {"source error on a chunk boundary", rows(1, 6) + std::vector<Step>{{Step::Fail, 7}}},
        {"source error first", std::vector<Step>{{Step::Fail, 1}} + rows(2, 3)},
        {"bad record then source error",
         rows(1, 2) + std::vector<Step>{{Step::Bad, 3}, {Step::Fail, 4}}},
        {"another exception keeps its type", rows(1, 4) + std::vector<Step>{{Step::Logic, 5}}},
        {"more rows than all chunks hold", rows(1, 100)},
    };
    static const struct {
        int chunkRows, chunks;
    } shapes[] = {{1, 2}, {3, 2}, {3, 4}, {512, 4}};
    for (const auto& c : cases) {
        ScriptSource direct(c.script);
        const std::vector<std::string> expected = trace(direct);
        for (const auto& shape : shapes) {
            SCOPED_TRACE(testing::Message() << c.name << ", chunks of " << shape.chunkRows << " x "
                                            << shape.chunks);
            ScriptSource inner(c.script);
            PrefetchingRowSource ahead(inner, shape.chunkRows, shape.chunks);
            const std::vector<std::string> got = trace(ahead);
            EXPECT_EQ(got, expected);
            EXPECT_FALSE(inner.m_overlapped);
            EXPECT_EQ(inner.m_openThread, std::this_thread::get_id());
            EXPECT_EQ(inner.m_closeThread, std::this_thread::get_id());
            EXPECT_EQ(inner.m_closes, 1);
            ASSERT_FALSE(inner.m_readThreads.empty());
            for (const auto& id : inner.m_readThreads) {
                EXPECT_NE(id, std::this_thread::get_id());
                EXPECT_EQ(id, inner.m_readThreads.front());
            }
        }
    }
}

TEST(PrefetchingRowSource, ErrorIsThrownAgainOnEveryLaterRead) {
    ScriptSource inner(rows(1, 2) + std::vector<Step>{{Step::Fail, 3}});
    PrefetchingRowSource ahead(inner, 2, 2);
    ahead.open();
    dac::Row row;
    ReadError error;
    ASSERT_EQ(ahead.read(row, error), RowSource::ReadStatus::Row);
    ASSERT_EQ(ahead.read(row, error), RowSource::ReadStatus::Row);
    EXPECT_THROW(ahead.read(row, error), RowSourceError);
    EXPECT_THROW(ahead.read(row, error), RowSourceError);
    EXPECT_EQ(ahead.recordNumber(), 3);
}

// The move stops early (a refused row, a stop request): close() must end a worker that waits for room,
// and it never reads more than its chunks hold.
TEST(PrefetchingRowSource, CloseStopsAWorkerWaitingForRoom) {
    static const struct {
        int chunkRows, chunks, taken;
    } cases[] = {{4, 2, 0}, {4, 2, 1}, {4, 3, 5}, {1, 2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chunkRows << " x " << c.chunks << ", " << c.taken << " taken");
        ScriptSource inner(rows(1, 10000));
        {
            PrefetchingRowSource ahead(inner, c.chunkRows, c.chunks);
            ahead.open();
            dac::Row row;
            ReadError error;
            for (int i = 0; i < c.taken; ++i) {
                ASSERT_EQ(ahead.read(row, error), RowSource::ReadStatus::Row);
                EXPECT_EQ(ahead.recordNumber(), i + 1);
                EXPECT_EQ(row.value(0).toInt(), i + 1);
            }
            // Every chunk but the one being handed out can be filled (again, once given back); the
            // worker then waits for room.
            const int given = c.taken == 0 ? 0 : (c.taken - 1) / c.chunkRows;
            const int bound = (c.chunks + given) * c.chunkRows;
            inner.waitForReads(bound);
            ahead.close();
            EXPECT_EQ(inner.reads(), bound);
            EXPECT_EQ(inner.m_closes, 1);
        }
        EXPECT_EQ(inner.m_closes, 1);  // the destructor does not close twice
    }
}

// A real source: a CSV file with a bad record and a quoted line break, read ahead and directly.
TEST(PrefetchingRowSource, CsvFileReadsTheSame) {
    QTemporaryDir dir;
    const QString path = dir.filePath("t.csv");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray csv = "id,name\n";
        for (int i = 1; i <= 40; ++i) {
            if (i == 17)
                csv += "x17,seventeen\n";
            else if (i == 23)
                csv += "23,\"two\nlines\"\n";
            else
                csv += QByteArray::number(i) + ",n" + QByteArray::number(i) + "\n";
        }
        f.write(csv);
    }
    FieldDefs defs;
    defs.add("id", FieldType::ftInteger);
    defs.add("name", FieldType::ftWideString);
    CsvReader direct(path, defs);
    const std::vector<std::string> expected = trace(direct);
    ASSERT_GT(expected.size(), 40u);
    CsvReader inner(path, defs);
    PrefetchingRowSource ahead(inner, 8, 2);
    EXPECT_EQ(trace(ahead), expected);
}

TEST(PrefetchingRowSource, StoredRowsComeAsTheTableHoldsThemAndTheTwoWaysDoNotMix) {
    MemTable t;
    FieldDefs defs;
    defs.add("id", FieldType::ftInteger);
    defs.add("name", FieldType::ftWideString, 20);
    t.setFieldDefs(defs);
    t.open();
    for (int i = 1; i <= 5; ++i) t.append({i, QStringLiteral("name %1").arg(i)});
    t.setFilter(QStringLiteral("id <> 3"));
    t.setFiltered(true);
    {
        MemTableSource inner(t);
        PrefetchingRowSource ahead(inner, 2, 2);
        ahead.open();
        ASSERT_TRUE(ahead.hasStoredRows());
        for (int i = 0; i < 4; ++i) {
            StoredRow row;
            ASSERT_EQ(ahead.readStored(row), RowSource::ReadStatus::Row);
            EXPECT_EQ(ahead.recordNumber(), i + 1);
            EXPECT_EQ(row.data, t.storedRowAt(i).data);  // the table's own bytes, not a copy
            EXPECT_EQ(row.size, t.storedRowAt(i).size);
        }
        StoredRow end;
        EXPECT_EQ(ahead.readStored(end), RowSource::ReadStatus::End);
        dac::Row row;
        ReadError error;
        EXPECT_THROW(ahead.read(row, error), std::logic_error);
    }
    {
        // Read the usual way, the same source is read ahead from the first read().
        MemTableSource inner(t);
        PrefetchingRowSource ahead(inner, 2, 2);
        ahead.open();
        dac::Row row;
        ReadError error;
        for (const int id : {1, 2, 4, 5}) {
            ASSERT_EQ(ahead.read(row, error), RowSource::ReadStatus::Row);
            EXPECT_EQ(row.value(0).toInt(), id);
            EXPECT_EQ(row.value(1).toString(), QStringLiteral("name %1").arg(id));
        }
        EXPECT_EQ(ahead.read(row, error), RowSource::ReadStatus::End);
        StoredRow stored;
        EXPECT_THROW(ahead.readStored(stored), std::logic_error);
    }
}

// Dates and times go to the servers as this text; it must stay what Qt's own formatting gives, whatever the
// year, for every value.
TEST(ValueText, DatesAndTimesReadAsQtFormatsThem) {
    const QDate dates[] = {QDate(1, 1, 1),   QDate(999, 12, 31), QDate(2024, 2, 29), QDate(9999, 12, 31),
                           QDate(10000, 1, 1), QDate(0, 6, 1),   QDate(-44, 3, 15),  QDate()};
    const QTime times[] = {QTime(0, 0), QTime(23, 59, 59, 999), QTime(12, 5, 7, 40), QTime(1, 2, 3), QTime()};
    for (const QDate& d : dates) {
        SCOPED_TRACE(d.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(valueToText(d, FieldType::ftDate), d.toString(u"yyyy-MM-dd"));
        for (const QTime& t : times) {
            SCOPED_TRACE(t.toString(Qt::ISODateWithMs).toStdString());
            const QString timeText = t.toString(t.msec() ? u"HH:mm:ss.zzz" : u"HH:mm:ss");
            EXPECT_EQ(valueToText(t, FieldType::ftTime), timeText);
            if (!d.isValid() || !t.isValid()) continue;
            EXPECT_EQ(valueToText(QDateTime(d, t, Qt::UTC), FieldType::ftDateTime),
                      d.toString(u"yyyy-MM-dd") + QLatin1Char(' ') + timeText);
        }
    }
}

// Master files and CSV files are outside input: every text is checked as UTF-8, wherever in the text a
// fault lies (the check takes ASCII eight bytes at a time).
TEST(ValueText, OnlyWellFormedUtf8IsTakenWhereverTheFaultLies) {
    const struct {
        const char* name;
        QByteArray bytes;
        bool valid;
    } cases[] = {
        {"empty", "", true},
        {"ASCII over several words", "abcdefghijklmnopq", true},
        {"two-byte sequence after a word", "abcdefgh\xC3\xA9", true},
        {"four-byte sequence across words", "abcdef\xF0\x9F\x98\x80xyz", true},
        {"Cyrillic and Arabic", "\xD0\x9F\xD1\x80\xD0\xB8 \xD9\x85\xD8\xB1", true},
        {"a lone continuation byte after a word", "abcdefgh\x80", false},
        {"overlong slash", "abcdefghij\xC0\xAF", false},
        {"a surrogate", "ab\xED\xA0\x80", false},
        {"cut at the end", "abcdefgh\xE2\x82", false},
        {"past U+10FFFF", "12345678\xF4\x90\x80\x80", false},
        {"0xFF in the middle of ASCII", "abcd\xFF" "efghijkl", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isValidUtf8(c.bytes.constData(), c.bytes.size()), c.valid) << c.name;
}
