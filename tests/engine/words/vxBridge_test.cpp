// The words bridge end to end on real databases: SQLite and Firebird embedded in temporary folders,
// PostgreSQL and MariaDB from scripts/test-servers.sh (skipped with a message when they are not running).
#include "dac/Connection.h"
#include "dac/TestServers.h"
#include "engine/vxErrors.h"
#include "engine/vxFiler.h"
#include "engine/vxUtils.h"
#include "engine/words/vxWords.h"
#include "support/CSLog.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

using dac::RdbmsKind;

namespace {

inline std::string s(const QString& q) { return q.toStdString(); }

int errorCode(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const EVerlox& e) {
        return e.ErrorCode();
    }
    return 0;
}

// The compressed image of a set of record keys, as the engine hands it to SaveData.
QByteArray imageOf(std::initializer_list<int> keys) {
    TtaBits bits(199);
    for (int k : keys) bits.SetBit(k);
    QByteArray image(bits.CompressBufferSize(), '\0');
    bits.CompressTo(std::span<uint8_t>(reinterpret_cast<uint8_t*>(image.data()), size_t(image.size())));
    return image;
}

class BridgeTest : public ::testing::TestWithParam<RdbmsKind> {
protected:
    void SetUp() override {
        m_info = vxtest::serverInfo(GetParam());
        if (!m_info.missing.isEmpty()) GTEST_SKIP() << m_info.missing.toStdString();
        ASSERT_TRUE(m_dir.isValid());
        m_connection = connect();
        m_transaction.setConnection(m_connection.get());
        m_connection->setTransaction(&m_transaction);
        m_query = std::make_unique<TvxQueryDataSet>(m_connection.get());
        m_link = std::make_unique<TvxCustomWordsFireDACLink>();
        m_link->setObjectName(QStringLiteral("Words"));
        m_link->SetFDQuery(m_query.get());
        m_link->SetTableName(m_table);
    }

    void TearDown() override {
        m_link.reset();
        m_query.reset();
        if (m_connection) {
            try {
                m_connection->rollback();
                if (m_connection->tableExists(m_table))
                    m_connection->execSQL(sql("DROP TABLE VxBridgeWords"));
            } catch (...) {
            }
        }
    }

    std::unique_ptr<dac::Connection> connect() {
        auto c = std::make_unique<dac::Connection>();
        dac::ConnectionParams& p = c->params();
        vxtest::setServerParams(p, m_info);
        switch (m_info.kind) {
            case RdbmsKind::SQLite:
                p.setValue(QStringLiteral("Database"), m_dir.filePath(QStringLiteral("words.db3")));
                p.setValue(QStringLiteral("CreateDatabase"), QStringLiteral("Yes"));
                break;
            case RdbmsKind::Firebird:
                p.setValue(QStringLiteral("Database"), m_dir.filePath(QStringLiteral("words.fdb")));
                p.setValue(QStringLiteral("CreateDatabase"), QStringLiteral("Yes"));
                break;
            case RdbmsKind::PostgreSQL:
                p.setValue(QStringLiteral("Database"), QStringLiteral("postgres"));
                break;
            case RdbmsKind::MySQL:
                c->open();
                c->execSQL(
                    QStringLiteral("CREATE DATABASE IF NOT EXISTS vxwords_test CHARACTER SET utf8mb4"));
                c->close();
                p.setValue(QStringLiteral("Database"), QStringLiteral("vxwords_test"));
                break;
            default:
                break;
        }
        c->open();
        p.remove(QStringLiteral("CreateDatabase"));
        return c;
    }

    // Builds the words table through the state machine: one bit set of record keys per word.
    void build(const QList<QPair<int, QString>>& records, int transactions = 0, int capacity = 200,
               int cacheKiB = 0) {
        m_cache.SetMemoryLimit(cacheKiB);
        TvxWordsIndexer engine;
        engine.SetBits(new TvxTaBitsLink(capacity));
        engine.SetCache(&m_cache);
        engine.SetWordsLink(m_link.get());
        if (transactions > 0) m_link->SetTransactions(transactions);
        engine.SetState({TEngineState::esMake, TEngineState::esWriting});
        for (const auto& [key, text] : records) {
            engine.SetRecordKey(key);
            engine.ProcessString(text);
        }
        engine.FlushCache();
        engine.WriteProperties();
        engine.SetState({});
        engine.SetWordsLink(nullptr);
        engine.SetCache(nullptr);
    }

    // The record keys stored for a word, through GotoWord and the engine's ReadBits.
    QString keysOf(const QString& word, int capacity = 200) {
        TvxWordsIndexer engine;
        auto* bits = new TvxTaBitsLink(capacity);
        engine.SetBits(bits);
        engine.SetWordsLink(m_link.get());
        if (!m_link->GotoWord(word, -1, true)) {
            engine.SetWordsLink(nullptr);
            return QStringLiteral("(missing)");
        }
        engine.ReadBits();
        engine.SetWordsLink(nullptr);
        return bits->Bits().CommaText();
    }

    QStringList scan(const QString& pattern, TOrder order, bool like = false) {
        m_link->SetOrder(order);
        m_link->PrepareScan(pattern, QLatin1Char('*'), QLatin1Char('?'));
        QStringList words;
        while (!m_link->Eof()) {
            words << (like ? m_link->GetLike() + QLatin1Char('/') : QString()) + m_link->GetWord();
            m_link->Next();
        }
        return words;
    }

    int rowCount() {
        dac::Query q(m_connection.get());
        q.setSQL(sql("SELECT COUNT(*) AS n FROM VxBridgeWords"));
        q.open();
        return q.fieldByName(QStringLiteral("n")).toInt();
    }

    // Statement text naming the test's own table in place of "VxBridgeWords".
    QString sql(const char* text) const {
        return QString::fromLatin1(text).replace(QStringLiteral("VxBridgeWords"), m_table);
    }

    vxtest::ServerInfo m_info;
    // Tests running at the same time share the servers' databases: each uses a table of its own.
    const QString m_table = QStringLiteral("VxBridgeWords%1")
                                .arg(QRandomGenerator::global()->bounded(1000000), 6, 10, QLatin1Char('0'));
    QTemporaryDir m_dir;
    std::unique_ptr<dac::Connection> m_connection;
    dac::Transaction m_transaction;
    std::unique_ptr<TvxQueryDataSet> m_query;
    std::unique_ptr<TvxCustomWordsFireDACLink> m_link;
    TvxWordsCache m_cache;
};

const QList<QPair<int, QString>> kRecords = {
    {1, "Red river city"},    {2, "Old town by the river"}, {3, "City of roses"},    {4, "Rose garden"},
    {5, "O'Neil's old mill"}, {6, "Redwood city"},          {150, "river and mill"},
};

TEST_P(BridgeTest, BuildFindAndScan) {
    build(kRecords, 3);
    // Seventeen words ("O'Neil's" splits at the apostrophes) and the properties row.
    EXPECT_EQ(rowCount(), 18);
    struct Case {
        const char* word;
        const char* keys;
    } cases[] = {{"RIVER", "1,2,150"}, {"CITY", "1,3,6"}, {"NEIL", "5"},           {"MILL", "5,150"},
                 {"ROSES", "3"},       {"RED", "1"},      {"NOWHERE", "(missing)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(s(keysOf(QString::fromLatin1(c.word))), c.keys);
    }
    // The header fields of the stored image.
    ASSERT_TRUE(m_link->GotoWord(QStringLiteral("RIVER"), -1, true));
    EXPECT_EQ(m_link->GetLike(), LikenessCode(QStringLiteral("RIVER")));
    EXPECT_EQ(m_link->GetWordCount(), 3);
    EXPECT_TRUE(m_link->HeaderText().startsWith(QStringLiteral("Count -3 Size ")));
    EXPECT_EQ(s(m_link->IndexText(10)), "1,2,150");
    EXPECT_EQ(s(m_link->IndexText(2)), "Index");

    EXPECT_EQ(s(scan(QStringLiteral("R*"), TOrder::orWord).join(',')), "RED,REDWOOD,RIVER,ROSE,ROSES");
    EXPECT_EQ(s(scan(QStringLiteral("R?D"), TOrder::orWord).join(',')), "RED");
    EXPECT_TRUE(scan(QStringLiteral("O'NEIL"), TOrder::orWord).isEmpty());
    EXPECT_EQ(scan(QStringLiteral("*"), TOrder::orWord).size(), 17);
    const QString like = LikenessCode(QStringLiteral("ROSE"));
    EXPECT_TRUE(scan(like, TOrder::orLike, true).contains(like + QStringLiteral("/ROSE")));
}

TEST_P(BridgeTest, PropertiesRow) {
    build(kRecords);
    QByteArray data;
    QBuffer stream(&data);
    stream.open(QIODevice::ReadWrite);
    m_link->ReadProperties(stream);
    EXPECT_TRUE(m_link->Initialized());
    stream.seek(0);
    TvxFilerReader reader(stream);
    EXPECT_EQ(reader.ReadInteger(), 4077);
    // Writing again edits the one row.
    QByteArray other("replaced");
    QBuffer in(&other);
    in.open(QIODevice::ReadOnly);
    m_link->SaveProperties(in);
    EXPECT_EQ(rowCount(), 18);
    QByteArray back;
    QBuffer out(&back);
    out.open(QIODevice::ReadWrite);
    m_link->ReadProperties(out);
    EXPECT_EQ(back, other);
    // "SaveProperties" off: nothing is written.
    m_link->SetParamValue(QStringLiteral("SaveProperties"), QStringLiteral("F"));
    QByteArray third("third");
    QBuffer in3(&third);
    in3.open(QIODevice::ReadOnly);
    m_link->SaveProperties(in3);
    back.clear();
    QBuffer out2(&back);
    out2.open(QIODevice::ReadWrite);
    m_link->ReadProperties(out2);
    EXPECT_EQ(back, other);
    // A table without the row.
    m_connection->execSQL(sql("DELETE FROM VxBridgeWords WHERE vxSize = 0"));
    QBuffer out3;
    out3.open(QIODevice::ReadWrite);
    EXPECT_EQ(errorCode([&] { m_link->ReadProperties(out3); }), kVxErrPropertiesNotFound);
}

TEST_P(BridgeTest, StatementsPreparedOncePerKind) {
    build({{1, "alpha beta"}});
    const int before = m_link->PrepareCount();
    EXPECT_TRUE(m_link->GotoWord(QStringLiteral("ALPHA"), -1, true));
    EXPECT_TRUE(m_link->GotoWord(QStringLiteral("BETA"), -1, true));
    EXPECT_FALSE(m_link->GotoWord(QStringLiteral("GAMMA"), -1, true));
    const bool keeps = GetParam() != RdbmsKind::Firebird;
    if (keeps) {
        EXPECT_EQ(m_link->PrepareCount(), before + 1);
    }
    const int afterLookups = m_link->PrepareCount();
    // The insert statement is kept from the build; the look-ups between the inserts keep theirs too.
    const QByteArray image = imageOf({7});
    for (const char* w : {"GAMMA", "DELTA"}) {
        m_link->Insert();
        m_link->SetWord(QString::fromLatin1(w));
        m_link->SetLike(LikenessCode(QString::fromLatin1(w)));
        m_link->SaveData(image.constData());
        m_link->Post();
        EXPECT_TRUE(m_link->GotoWord(QString::fromLatin1(w), -1, true));
    }
    if (keeps) {
        EXPECT_EQ(m_link->PrepareCount(), afterLookups);
    }
    EXPECT_EQ(s(keysOf(QStringLiteral("DELTA"))), "7");
}

TEST_P(BridgeTest, EditUpdateAndDeleteChangeExactlyTheirRow) {
    build({{1, "alpha beta"}, {2, "beta"}});
    const QByteArray image = imageOf({42});

    ASSERT_TRUE(m_link->GotoWord(QStringLiteral("BETA"), -1, false));
    m_link->Edit();
    m_link->SaveData(image.constData());
    m_link->Post();
    EXPECT_EQ(s(keysOf(QStringLiteral("BETA"))), "42");
    // The same values again: still exactly one row.
    ASSERT_TRUE(m_link->GotoWord(QStringLiteral("BETA"), -1, false));
    m_link->Update();
    m_link->SaveData(image.constData());
    m_link->Post();
    EXPECT_EQ(s(keysOf(QStringLiteral("ALPHA"))), "1");

    ASSERT_TRUE(m_link->GotoWord(QStringLiteral("ALPHA"), -1, false));
    m_link->Delete();
    EXPECT_FALSE(m_link->GotoWord(QStringLiteral("ALPHA"), -1, false));
    EXPECT_EQ(rowCount(), 2);
    // An insert that collides with the unique word index fails loudly.
    m_link->Insert();
    m_link->SetWord(QStringLiteral("BETA"));
    m_link->SaveData(image.constData());
    EXPECT_ANY_THROW(m_link->Post());
}

TEST_P(BridgeTest, RecreatingDropsTheOldTable) {
    build({{1, "one two"}});
    build({{2, "three"}});
    EXPECT_EQ(rowCount(), 2);
    EXPECT_EQ(s(keysOf(QStringLiteral("THREE"))), "2");
    EXPECT_EQ(s(keysOf(QStringLiteral("ONE"))), "(missing)");
    // The word index exists after esMake: a second row for a word is refused by the server itself.
    EXPECT_ANY_THROW(m_connection->execSQL(
        sql("INSERT INTO VxBridgeWords (vxWord, vxCount, vxLike, vxSize) VALUES ('THREE', 0, 'TH600', 1)")));
}

TEST_P(BridgeTest, ScanPatternCannotLeaveItsLiteral) {
    build({{1, "alpha beta"}});
    for (const char* pattern : {"X\\' OR 1=1 -- ", "X' OR '1'='1", "\\", "%' UNION SELECT 1 --"}) {
        SCOPED_TRACE(pattern);
        EXPECT_TRUE(scan(QString::fromLatin1(pattern), TOrder::orWord).isEmpty());
    }
}

TEST_P(BridgeTest, CorruptRowsAreReported) {
    build({{1, "alpha"}});
    // vxSize promises more blob bytes than the row holds.
    m_connection->execSQL(sql("UPDATE VxBridgeWords SET vxSize = vxSize + 1 WHERE vxWord = 'ALPHA'"));
    ASSERT_TRUE(m_link->GotoWord(QStringLiteral("ALPHA"), -1, true));
    EXPECT_EQ(s(m_link->HeaderText()), "Corrupt");
    QByteArray buffer(4096, '\0');
    EXPECT_EQ(errorCode([&] { m_link->ReadData(buffer.data(), int32_t(buffer.size())); }),
              kVxErrInconsistentBlobSize);
    EXPECT_EQ(errorCode([&] { m_link->ReadData(buffer.data(), 10); }), kVxErrDecompressBufferTooSmall);
    m_connection->execSQL(sql("UPDATE VxBridgeWords SET vxSize = -5 WHERE vxWord = 'ALPHA'"));
    ASSERT_TRUE(m_link->GotoWord(QStringLiteral("ALPHA"), -1, true));
    EXPECT_EQ(errorCode([&] { m_link->ReadData(buffer.data(), int32_t(buffer.size())); }),
              kVxErrInconsistentBlobSize);
}

// A cache held within its limit stores cold words early and takes them up again from the words table when
// they turn up again: every word ends with the keys of all its records.
TEST_P(BridgeTest, CacheWithinItsLimitStoresEveryKey) {
    // 16 words over 60 records; a cached word takes 1012 bytes (8000 keys), the limit holds four.
    QList<QPair<int, QString>> records;
    std::map<QString, std::set<int>> expected;
    for (int r = 0; r < 60; ++r) {
        const int key = r * 131 % 7993 + 1;
        QStringList words;
        for (int w : {r * 7 % 16, (r * 3 + 5) % 16, r * r % 16}) {
            const QString word = QStringLiteral("W") + QChar(QLatin1Char('A' + w));
            words << word;
            expected[word].insert(key);
        }
        records.append({key, words.join(QLatin1Char(' '))});
    }
    build(records, 7, 8000, 4);
    EXPECT_LE(m_cache.MaxMemUsed(), 4096);
    EXPECT_EQ(rowCount(), int(expected.size()) + 1);
    for (const auto& [word, keys] : expected) {
        SCOPED_TRACE(s(word));
        QStringList text;
        for (int k : keys) text << QString::number(k);
        EXPECT_EQ(s(keysOf(word, 8000)), s(text.join(QLatin1Char(','))));
    }
}

// A link keeps its prepared statements; when it is told that the table is segmented and finds a
// reversed-word column on opening it (the table was rebuilt by another link), its inserts, updates and
// look-ups follow the new shape.
TEST_P(BridgeTest, KeptStatementsFollowTheTableFromPlainToSegmented) {
    build({{1, "alpha beta"}});
    ASSERT_TRUE(m_link->GotoWord(QStringLiteral("ALPHA"), -1, false));
    m_link->Update();
    m_link->SaveData(imageOf({1, 2}).constData());
    m_link->Post();
    m_link->Insert();
    m_link->SetWord(QStringLiteral("GAMMA"));
    m_link->SaveData(imageOf({2}).constData());
    m_link->Post();
    ASSERT_FALSE(m_link->Segmented());
    m_link->Close();
    {
        TvxQueryDataSet query(m_connection.get());
        TvxCustomWordsFireDACLink other;
        other.SetFDQuery(&query);
        other.SetTableName(m_table);
        other.SetReverseField(true);
        TvxWordsCache cache;
        TvxWordsIndexer engine;
        engine.SetBits(new TvxTaBitsLink(200));
        engine.SetCache(&cache);
        engine.SetWordsLink(&other);
        engine.SetSegmentSize(112);
        engine.SetState({TEngineState::esMake, TEngineState::esWriting});
        engine.SetRecordKey(1);
        engine.ProcessString(QStringLiteral("alpha beta"));
        engine.FlushCache();
        engine.WriteProperties();
        engine.SetState({});
        engine.SetWordsLink(nullptr);
        engine.SetCache(nullptr);
    }
    // As an engine tells its words link when its SegmentSize is written.
    m_link->SetSegmented(true);
    ASSERT_TRUE(m_link->GotoWord(QStringLiteral("ALPHA"), 0, true));
    EXPECT_TRUE(m_link->HasReverse());
    for (int segment : {3, 5}) {
        m_link->Insert();
        m_link->SetWord(QStringLiteral("ALPHA"));
        m_link->SetLike(LikenessCode(QStringLiteral("ALPHA")));
        m_link->SetSegment(segment);
        m_link->SaveData(imageOf({segment}).constData());
        m_link->Post();
    }
    // An update changes the row of its own segment only.
    ASSERT_TRUE(m_link->GotoWord(QStringLiteral("ALPHA"), 3, false));
    m_link->Update();
    m_link->SaveData(imageOf({42}).constData());
    m_link->Post();
    struct Case {
        int segment;
        const char* keys;
    } cases[] = {{0, "1"}, {3, "42"}, {5, "5"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.segment);
        // Each look-up with a segment follows one without (-1), so the statement changes every time.
        ASSERT_TRUE(m_link->GotoWord(QStringLiteral("ALPHA"), -1, true));
        EXPECT_EQ(s(m_link->GetWord()), "ALPHA");
        ASSERT_TRUE(m_link->GotoWord(QStringLiteral("ALPHA"), c.segment, true));
        EXPECT_EQ(m_link->GetSegment(), c.segment);
        EXPECT_EQ(s(m_link->GetReverse()), "AHPLA");
        EXPECT_EQ(s(m_link->IndexText(10)), c.keys);
    }
    EXPECT_FALSE(m_link->GotoWord(QStringLiteral("ALPHA"), 4, true));
    // BETA from the rebuild, the three ALPHA rows and the properties row.
    EXPECT_EQ(rowCount(), 5);
}

// Entering esUpdate needs an update object on the query; an empty one gets the delete, insert and update
// statements, one whose ModifySQL is already set is left alone.
TEST_P(BridgeTest, UpdateStateFillsTheUpdateObject) {
    build({{1, "alpha"}});
    TvxWordsIndexer engine;
    engine.SetBits(new TvxTaBitsLink(200));
    engine.SetWordsLink(m_link.get());
    EXPECT_EQ(errorCode([&] { engine.SetState({TEngineState::esUpdate}); }), kVxErrInvalidParameter);
    engine.SetState({});

    TvxUpdateSQL empty;
    m_query->SetUpdateObject(&empty);
    engine.SetState({TEngineState::esUpdate});
    engine.SetState({});
    EXPECT_EQ(empty.DeleteSQL, SQLToLines(m_link->DeleteSQL()));
    EXPECT_EQ(empty.InsertSQL, SQLToLines(m_link->InsertSQL()));
    EXPECT_EQ(empty.ModifySQL, SQLToLines(m_link->UpdateSQL()));
    EXPECT_TRUE(empty.ModifySQL.join(' ').contains(QStringLiteral("UPDATE ") + m_table));

    TvxUpdateSQL own;
    own.ModifySQL = QStringList{QStringLiteral("UPDATE mine")};
    m_query->SetUpdateObject(&own);
    engine.SetState({TEngineState::esUpdate});
    engine.SetState({});
    EXPECT_TRUE(own.DeleteSQL.isEmpty());
    EXPECT_TRUE(own.InsertSQL.isEmpty());
    EXPECT_EQ(own.ModifySQL, QStringList{QStringLiteral("UPDATE mine")});
    m_query->SetUpdateObject(nullptr);
    engine.SetWordsLink(nullptr);
}

// The table counts as existing when its name occurs anywhere in the server's table list: a drop that then
// fails is logged and the table is still created.
TEST_P(BridgeTest, CreateGoesOnWhenTheDropFails) {
    const QString longer = m_table + QStringLiteral("X");
    m_connection->execSQL(QStringLiteral("CREATE TABLE ") + longer + QStringLiteral(" (a INTEGER)"));
    struct DropOnExit {
        dac::Connection* c;
        QString table;
        ~DropOnExit() {
            try {
                c->execSQL(QStringLiteral("DROP TABLE ") + table);
            } catch (...) {
            }
        }
    } dropLonger{m_connection.get(), longer};
    CSLogCapture capture;
    build({{1, "alpha"}});
    bool dropLogged = false;
    for (const CSLogRecord& r : capture.records()) {
        if (r.kind == CSMsgKind::Error &&
            r.msg.endsWith(QStringLiteral(".CreateDataSet: Unable to ExecSQL: DROP TABLE ") + m_table +
                           "\r\n"))
            dropLogged = true;
    }
    EXPECT_TRUE(dropLogged) << s(capture.lines().join('\n'));
    EXPECT_EQ(s(keysOf(QStringLiteral("ALPHA"))), "1");
    EXPECT_TRUE(m_connection->tableExists(longer));
}

// A drop refused because the table is locked (SQLite, while a read of it is under way) stops the creation:
// the old table stays as it was.
TEST_P(BridgeTest, CreateStopsWhenTheTableIsLocked) {
    if (GetParam() != RdbmsKind::SQLite) GTEST_SKIP() << "locked tables are SQLite's answer";
    build({{1, "alpha"}, {2, "beta"}});
    dac::Query reading(m_connection.get());
    reading.setSQL(sql("SELECT vxWord FROM VxBridgeWords"));
    reading.open();
    ASSERT_FALSE(reading.eof());
    QString error;
    try {
        build({{3, "gamma"}});
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    EXPECT_TRUE(error.contains(QStringLiteral("database table is locked"))) << s(error);
    reading.close();
    EXPECT_EQ(s(keysOf(QStringLiteral("BETA"))), "2");
    EXPECT_EQ(s(keysOf(QStringLiteral("GAMMA"))), "(missing)");
}

// The "FireDAC TFDTable" driver drops and creates a table through a table dataset at run time; its own
// failures are logged and go no further.
TEST_P(BridgeTest, TableDriverClearsAndCreates) {
    TvxTableDataSet table(m_connection.get());
    table.SetTableName(m_table);
    dac::FieldDefs& defs = table.FieldDefs();
    defs.add(QStringLiteral("vxWord"), dac::FieldType::ftString, 20, true);
    defs.add(QStringLiteral("vxSegment"), dac::FieldType::ftSmallint);
    defs.add(QStringLiteral("vxCount"), dac::FieldType::ftInteger);
    defs.add(QStringLiteral("vxBlob"), dac::FieldType::ftBlob);
    CSLogCapture capture;
    DriverCreate(&table);
    // PostgreSQL has no BLOB type: the driver's fixed statement fails there, and only the log tells.
    const bool blobType = GetParam() != RdbmsKind::PostgreSQL;
    EXPECT_EQ(m_connection->tableExists(m_table), blobType);
    EXPECT_EQ(capture.contains(QStringLiteral("CreateFDTable: Q2.SQL")), !blobType);
    if (blobType) {
        table.Open();
        QStringList names;
        for (TvxField* f : table.Fields()) names << f->FieldName().toLower();
        EXPECT_EQ(s(names.join(',')), "vxword,vxsegment,vxcount,vxblob");
        table.Close();
    }
    capture.clear();
    DriverClear(&table, 1);
    EXPECT_FALSE(m_connection->tableExists(m_table));
    EXPECT_EQ(table.FieldDefs().count(), 0);
    // Dropping a table that is not there is logged, not raised.
    DriverClear(&table, 1);
    EXPECT_TRUE(capture.contains(QStringLiteral("ClearFDTable: Q2.SQL")));
    // A field type outside the driver's table is an engine error.
    table.FieldDefs().add(QStringLiteral("vxBytes"), dac::FieldType::ftBytes, 24);
    EXPECT_EQ(errorCode([&] { DriverCreate(&table); }), kVxErrDataTypeNotSupported);
}

INSTANTIATE_TEST_SUITE_P(Servers, BridgeTest,
                         ::testing::Values(RdbmsKind::SQLite, RdbmsKind::PostgreSQL, RdbmsKind::MySQL,
                                           RdbmsKind::Firebird),
                         [](const auto& info) { return s(dac::rdbmsKindName(info.param)); });

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
