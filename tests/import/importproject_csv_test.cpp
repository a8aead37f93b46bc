// The CSV import on SQLite: a bad record is logged with the file's name and skipped while every other
// record arrives; the import's status lines and row progress; the statistics interval and expected counts
// of the master-file move.
#include "SampleGenerator.h"
#include "catalog/SampleDataConfig.h"
#include "dac/CsvReader.h"
#include "dac/Dac.h"
#include "dac/MasterFile.h"
#include "import/ImportSampleProject.h"
#include "import/dmFDMemIO.h"
#include "import/dmImportFromCSV.h"
#include "provisioning/DataModuleK.h"
#include "provisioning/BatchMoveSample.h"
#include "provisioning/Provisioning.h"
#include "support/CSLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

using dct = TDatabaseContentType;

namespace {

// The first request meets no file and no folder at all; the loop then puts one foreign text after
// another in the same place. The request never changes, so each different answer comes from the
// file alone.
TEST(CsvImport, PreparationFindsAMissingOrForeignFileBeforeAnythingIsWritten) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // The root needs its trailing slash because paths are made from it by plain joining, as in
    // SampleDataRoot + "SQLite_3" at the end of this test.
    SampleDataRoot = tmp.path() + QLatin1Char('/');
    const QString csv = TdmFDImport::CsvFilespec(dct::dctContentsFoodb);
    TImportRequest request;
    request.serverType = TDatabaseServerType::dstSQLite_3;
    request.project = TvxSampleDatabaseContentType::sdctFoodb;

    EXPECT_EQ(vximport::PrepareSampleProject(request), QStringLiteral("master file not found: ") + csv);

    // QFile::open creates a file but not its folder, so the folder has to exist before the loop
    // can write. It is made only now because the check above wants the path missing.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(csv).path()));
    const struct {
        const char* name;
        QByteArray text;
        // A piece of the foreign file's own first line. The message has to quote it, so that the
        // user sees what was found in place of the table's header.
        const char* errorPart;
    } cases[] = {
        {"another table's header", "CityName,CountryCode\n\"Kabul\",\"AFG\"\n", "CityName"},
        {"an HTML page", "<html><body>Not Found</body></html>\n", "<html><body>Not Found</body></html>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(csv);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.text);
        // Closing flushes the text to disk; the preparation opens the file by name and would
        // otherwise find it empty or cut short.
        file.close();
        const QString error = vximport::PrepareSampleProject(request);
        EXPECT_TRUE(error.contains(QLatin1String("not the CSV file of table"))) << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.errorPart))) << error.toStdString();
    }
    // Nothing was written anywhere: no database folder appeared.
    EXPECT_FALSE(QFileInfo::exists(SampleDataRoot + QStringLiteral("SQLite_3")));
}

// Sample data below `tmp` at `scale`, with its configuration; the CSV import's target is SQLite there.
void makeSampleData(const QTemporaryDir& tmp, double scale) {
    // Set before the configuration folder is asked for below, so that the test writes its
    // configuration under tmp and not into the user's own folder.
    qputenv("XDG_CONFIG_HOME", tmp.filePath(QStringLiteral("xdg")).toUtf8());
    gensample::Options o;
    o.root = tmp.filePath(QStringLiteral("data"));
    o.scale = scale;
    // The expected record counts come from the configuration's max-sequence file.
    o.maxSequenceFile = SharedVxcSampleConfigFolder() + QStringLiteral("/VxcMaxSequence.ini");
    gensample::generate(o, [](const QString&) {});
    SampleDataRoot = o.root + QLatin1Char('/');
    // The definition manager is one object for the whole process. Without the reset, definitions
    // loaded by an earlier test would still point into that test's deleted folder.
    dac::DefinitionManager::instance().reset();
    // A failing ASSERT in a helper returns from the helper only. Callers therefore wrap this
    // function in ASSERT_NO_FATAL_FAILURE, or they would go on with half-made data.
    ASSERT_TRUE(WriteInitialConfig(SharedVxcSampleConfigFolder(), SampleDataRoot).error.isEmpty());
}

// The good records of a CSV file.
qint64 csvRecords(const QString& path) {
    // Counting ends at the first read that does not give a row, be it the end of the file or a bad
    // record. Callers therefore take the count before they append anything broken.
    dac::CsvReader reader(path);
    reader.open();
    dac::Row row;
    dac::ReadError readError;
    qint64 records = 0;
    while (reader.read(row, readError) == dac::RowSource::ReadStatus::Row) ++records;
    return records;
}

// The good records are counted first, then one broken record is appended and the file imported.
// The result is checked in three places: the summary, the log and the table itself.
TEST(CsvImport, BadRecordIsLoggedAndSkippedTheRestArrives) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_NO_FATAL_FAILURE(makeSampleData(tmp, 0.002));

    const QString csv = TdmFDImport::CsvFilespec(dct::dctContentsFoodb);
    const qint64 good = csvRecords(csv);
    // With an empty file the later comparisons would hold for zero rows and prove nothing.
    ASSERT_GT(good, 0);
    // A record with one field more than the header, at the end of the file.
    QFile file(csv);
    // Append keeps the counted records. It relies on the file ending in a line break, since
    // otherwise the new values would run on into the last good record.
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(
        "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35\n");
    file.close();

    QStringList log;
    // The sink holds a reference to the local log, so it must be removed before log goes out of
    // scope. The removal comes straight after the import, ahead of the ASSERT, because a failing
    // ASSERT returns at once and would leave the sink behind.
    const int sink = CodeSite().addSink([&](const CSLogRecord& r) { log.append(r.text()); });
    QList<TTableMoveSummary> tables;
    const QString error =
        vximport::ImportCsvTable(TDatabaseServerType::dstSQLite_3, dct::dctContentsFoodb, nullptr, tables);
    CodeSite().removeSink(sink);
    // A skipped record is not a failure of the import: the error stays empty and the state is
    // Complete, and only rowsSkipped tells of it.
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_EQ(tables.size(), 1);
    EXPECT_EQ(tables[0].rowsWritten, good);
    EXPECT_EQ(tables[0].rowsSkipped, 1);
    EXPECT_EQ(tables[0].state, TTableMoveState::Complete);
    EXPECT_FALSE(log.filter(QStringLiteral("FActiveFilespec=Contents_Master.csv")).isEmpty());
    // Records are numbered from 1 without the header, so with 100 good records the broken one at
    // the end must be logged as record 101.
    EXPECT_FALSE(log.filter(QStringLiteral("record %1").arg(good + 1)).isEmpty())
        << log.join('\n').toStdString();

    // The rows are counted over a connection of the test's own, so the check does not rest on the
    // counters that the import reports about itself.
    dac::Connection conn;
    Load_FDConnectionDefs();
    conn.setConnectionDefName(
        Shared_INI_SectionName(TDatabaseServerType::dstSQLite_3, dct::dctContentsFoodb, false));
    conn.open();
    QSqlQuery q(conn.database());
    ASSERT_TRUE(
        q.exec(QStringLiteral("SELECT COUNT(*) FROM ") + SharedTableName(dct::dctContentsFoodb, false)) &&
        q.next());
    EXPECT_EQ(q.value(0).toInt(), good);
    // The root would otherwise keep pointing into tmp, which is deleted when the test returns.
    SampleDataRoot.clear();
}

// The rows of the CSV file are checked before anything is erased: a record that cannot be read is passed
// over, as the import passes it over; a repeated key stops the reset, naming the record.
TEST(CsvImport, PreparationFindsARowTheServerWouldRefuse) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_NO_FATAL_FAILURE(makeSampleData(tmp, 0.002));
    const QString csv = TdmFDImport::CsvFilespec(dct::dctContentsFoodb);
    const qint64 good = csvRecords(csv);
    dac::Row first;
    dac::FieldDefs fields;
    {
        // The block ends the reader's life before the file is opened for appending. The first row
        // and the field definitions are copied out because they are needed later to write the same
        // record again.
        dac::CsvReader reader(csv);
        reader.open();
        fields = reader.fieldDefs();
        dac::ReadError readError;
        ASSERT_EQ(reader.read(first, readError), dac::RowSource::ReadStatus::Row);
    }
    TImportRequest request;
    request.serverType = TDatabaseServerType::dstPG_16;
    request.project = TvxSampleDatabaseContentType::sdctFoodb;
    // The untouched file has to pass first. The error further down can then only come from the two
    // records appended in between.
    ASSERT_EQ(vximport::PrepareSampleProject(request), QString());

    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::Append));
    // Three values do not fit the header, so this record cannot be read. It comes before the
    // repeated key to show that the check carries on past it.
    file.write("1,2,3\n");
    file.write(dac::CsvReader::formatRecord(first, fields));
    file.close();
    const QString error = vximport::PrepareSampleProject(request);
    const QString id = first.at(fields.indexOf(QStringLiteral("id"))).toString();
    // The unreadable record still takes a number: with 100 good records it is row 101 and the
    // repeated one row 102, hence good + 2. The second arg fills both places marked %2, the id in
    // the brackets and the refused value.
    EXPECT_EQ(error, QStringLiteral(
                         "PostgreSQL would refuse a row: table Contents, row %1 (id %2), column id, value "
                         "\"%2\": the primary key value is already in row 1")
                         .arg(good + 2)
                         .arg(id));
    SampleDataRoot.clear();
}

// One import is watched through both callbacks, and what they collected is compared with complete
// lists, so a missing, extra or misplaced call fails the test.
TEST(CsvImport, StatusLinesAndRowProgressOfTenThousandRows) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // The scale is a fraction of the full table, so dividing the wanted 10000 by kContents gives a
    // file of that many records whatever the full size is.
    ASSERT_NO_FATAL_FAILURE(makeSampleData(tmp, 10000.0 / gensample::kContents));
    // The total comes from the last key on record, not from counting the file. The ASSERT makes
    // sure that the generated configuration agrees with the scale chosen above.
    const qint64 expected = SharedMaxPrimaryKey(dct::dctContentsFoodb);
    ASSERT_EQ(expected, 10000);
    // The interval follows the full file's expected size (700 rows), not this smaller one.
    const int interval = BatchMoveStatisticsInterval(dct::dctContentsFoodb);

    QList<QPair<QString, QString>> status;
    QList<qint64> rows;
    QString rowTable;
    QList<TTableMoveSummary> tables;
    const QString error = vximport::ImportCsvTable(
        TDatabaseServerType::dstSQLite_3, dct::dctContentsFoodb,
        [&](const QString& a, const QString& b) { status.append({a, b}); }, tables,
        [&](const QString& table, qint64 done, qint64 total) {
            // The total has to be the same in every call; a total that was corrected on the way
            // would make a progress bar jump.
            rowTable = table;
            EXPECT_EQ(total, expected);
            rows.append(done);
        });
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_EQ(tables.size(), 1);
    EXPECT_EQ(tables[0].rowsWritten, expected);

    // The phases around the move, and the write counts thinned to the first record and every 50th part.
    QStringList phases, counts;
    // Phases and counts go into separate lists, so the order within each is tested but not how the
    // two mix. A line with any other name fails the test.
    for (const auto& [name, value] : status) {
        if (name == QLatin1String("BatchMove Phase")) phases << value;
        else if (name == QLatin1String("FDBatchMove Write Count")) counts << value;
        else ADD_FAILURE() << "unexpected status line " << name.toStdString();
    }
    EXPECT_EQ(phases, (QStringList{"psPreparing", "psStarting", "psFinishing", "psUnpreparing"}));
    QStringList wanted{QStringLiteral("1 of 10000 for Contents")};
    // A 50th part of 10000 is 200, so the lines run 1, 200, 400 and so on to 10000: 51 lines
    // instead of ten thousand.
    for (int n = 200; n <= 10000; n += 200) wanted << QStringLiteral("%1 of 10000 for Contents").arg(n);
    EXPECT_EQ(counts, wanted);

    // Rows read: 0 at the start, every statistics interval, and the whole file at the end.
    EXPECT_EQ(rowTable, QStringLiteral("Contents"));
    QList<qint64> wantedRows{0};
    // With an interval of 700 the steps are 700, 1400 and so on to 9800, and the closing call adds
    // 10000. As 10000 is no multiple of 700, the last two entries differ.
    for (qint64 n = interval; n <= expected; n += interval) wantedRows << n;
    wantedRows << expected;
    EXPECT_EQ(rows, wantedRows);
    SampleDataRoot.clear();
}

// A fresh set-up's max-sequence file knows no last key (0): the total is then the record count the
// pre-flight found in the file, for the write log's thinning and for the progress.
TEST(CsvImport, WithoutALastKeyOnRecordThePreflightsCountIsTheTotal) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_NO_FATAL_FAILURE(makeSampleData(tmp, 1000.0 / gensample::kContents));
    // makeSampleData has already written this file with real keys, so it is overwritten
    // afterwards. The check that follows proves that the new zero is what the program reads.
    QFile maxSequence(VxcMaxSequence_Filespec());
    ASSERT_TRUE(maxSequence.open(QIODevice::WriteOnly | QIODevice::Truncate));
    maxSequence.write("[dctContentsFoodb LastPK]\nDefault=0\n");
    maxSequence.close();
    ASSERT_EQ(SharedMaxPrimaryKey(dct::dctContentsFoodb), 0);

    TImportRequest request;
    request.serverType = TDatabaseServerType::dstSQLite_3;
    request.project = TvxSampleDatabaseContentType::sdctFoodb;
    QStringList counts;
    QList<qint64> totals;
    // The callbacks keep references to counts and totals, so both lists must live as long as the
    // request is used.
    request.progress = [&](const QString& a, const QString& b) {
        if (a == QLatin1String("FDBatchMove Write Count")) counts << b;
    };
    request.rowProgress = [&](const QString&, qint64, qint64 total) { totals << total; };
    // Preparation and move are called separately here so that the count found by the first can be
    // read before the second uses it.
    ASSERT_EQ(vximport::PrepareSampleProject(request), QString());
    // This project has a single table, so its count is entry 0. If the list were empty, value
    // would give a default pair with 0, which the ASSERT below catches.
    const qint64 records = vximport::PreparedRowCounts(request.project).value(0).second;
    ASSERT_EQ(records, 1000);
    QList<TTableMoveSummary> tables;
    ASSERT_EQ(vximport::MoveSampleProject(request, tables), QString());

    QStringList wanted{QStringLiteral("1 of 1000 for Contents")};
    // A 50th part of 1000 is 20. Had the zero from the file been used as the total, neither this
    // step nor the "of 1000" could come out.
    for (int n = 20; n <= 1000; n += 20) wanted << QStringLiteral("%1 of 1000 for Contents").arg(n);
    EXPECT_EQ(counts, wanted);
    ASSERT_FALSE(totals.isEmpty());
    // Compares with a list of the same length filled with 1000, so each reported total is tested.
    // The check for emptiness comes first because two empty lists would be equal too.
    EXPECT_EQ(totals, QList<qint64>(totals.size(), 1000));
    SampleDataRoot.clear();
}

// Writes the header and the given data lines of `lines` to `path`.
void writeCsv(const QString& path, const QStringList& lines, qsizetype from, qsizetype count) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Entry 0 of lines is the header, so data starts at 1: from 1 with count 3 gives the first
    // three lines, and from 4 with count -1 gives everything after them. The closing line break
    // ends the last record.
    file.write((QStringList{lines.first()} + lines.mid(from, count)).join(QLatin1Char('\n')).toUtf8() + "\n");
}

// Counts over a new connection at each call, by the SQLite definition. The definitions must have
// been loaded before. A query that fails gives -1, which no real count can equal.
qint64 contentsRows() {
    dac::Connection conn;
    conn.setConnectionDefName(
        Shared_INI_SectionName(TDatabaseServerType::dstSQLite_3, dct::dctContentsFoodb, false));
    conn.open();
    QSqlQuery q(conn.database());
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM Contents")) || !q.next()) return -1;
    return q.value(0).toLongLong();
}

// All cases work on the same table one after the other, so each starts from what the one before
// left. Changing their order changes the expected counts.
TEST(CsvImport, IntoACallersTableAppendingOrAfresh) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_NO_FATAL_FAILURE(makeSampleData(tmp, 0.002));
    Load_FDConnectionDefs();
    // The first import makes the modules and the table.
    QList<TTableMoveSummary> tables;
    ASSERT_EQ(vximport::ImportCsvTable(TDatabaseServerType::dstSQLite_3, dct::dctContentsFoodb, nullptr, tables),
              QString());
    QFile master(TdmFDImport::CsvFilespec(dct::dctContentsFoodb));
    ASSERT_TRUE(master.open(QIODevice::ReadOnly));
    // A record with line breaks inside is spread over several entries here. That does no harm,
    // because writeCsv joins the entries with line breaks again and only whole records are cut off
    // at the front.
    const QStringList lines = QString::fromUtf8(master.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Records, not lines: some fields hold line breaks (the first three records do not).
    const qint64 all = csvRecords(master.fileName());
    // The rest file must hold at least one record, or appending it would show nothing.
    ASSERT_GT(all, 3);
    const QString head = tmp.filePath(QStringLiteral("head.csv")), rest = tmp.filePath(QStringLiteral("rest.csv"));
    ASSERT_NO_FATAL_FAILURE(writeCsv(head, lines, 1, 3));
    ASSERT_NO_FATAL_FAILURE(writeCsv(rest, lines, 4, -1));

    const struct {
        const char* name;
        bool append;
        // An empty source means the master file that belongs to the table kind.
        QString source;
        // The rows in the table after the case, not the rows moved. With 10 records in all the
        // cases give 3, 3 + 7 = 10, 10, 7 and 7 + 3 = 10. The last append works only because the
        // case before it left out exactly those three keys.
        qint64 rows;
    } cases[] = {
        {"afresh from the first rows", false, head, 3},
        {"appending the rest", true, rest, all},
        {"afresh from the kind's own file", false, QString(), all},
        {"afresh from the rest", false, rest, all - 3},
        {"appending the first rows", true, head, all},
    };
    // One table object serves every case and starts without a name; the move has to set it, which
    // the loop checks.
    dac::Table table;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        dmFDImport->BatchMove_CSV_to_FDTable(TDatabaseServerType::dstSQLite_3, dct::dctContentsFoodb, table,
                                             c.append, c.source, error);
        EXPECT_EQ(error, QString());
        EXPECT_EQ(table.tableName(), QStringLiteral("Contents"));
        // No skips are allowed, since a repeated key that was quietly passed over could hide a
        // table that had not been emptied.
        EXPECT_EQ(dmFDImport->lastStats().skipCount, 0);
        EXPECT_EQ(contentsRows(), c.rows);
    }

    // Appending to a table that is not there fails with the server's message and the bad-data note.
    dmK->FDConnection1->open();
    QSqlQuery drop(dmK->FDConnection1->database());
    ASSERT_TRUE(drop.exec(QStringLiteral("DROP TABLE Contents")));
    QString error;
    dmFDImport->BatchMove_CSV_to_FDTable(TDatabaseServerType::dstSQLite_3, dct::dctContentsFoodb, table, true,
                                         head, error);
    // Only the end of the message is compared, as the text before it is the server's own. The
    // count is 0 because not one row was written.
    EXPECT_TRUE(error.endsWith(QStringLiteral("\r\nLikely record count of the bad data... FWriterCount=0")))
        << error.toStdString();

    QStringList log;
    const int sink = CodeSite().addSink([&](const CSLogRecord& r) { log.append(r.text()); });
    QVariant value(QStringLiteral("Vitamin C"));
    // The null first argument shows that logging a value needs no running batch move. The label,
    // the field name and the value must each appear in exactly one log record.
    dmFDImport->BatchWriteValue(nullptr, QStringLiteral("orig_source_name"), value);
    CodeSite().removeSink(sink);
    EXPECT_EQ(log.filter(QStringLiteral("BatchWriteValue: AItem.DestField")).size(), 1);
    EXPECT_EQ(log.filter(QStringLiteral("orig_source_name")).size(), 1);
    EXPECT_EQ(log.filter(QStringLiteral("Vitamin C")).size(), 1);
    SampleDataRoot.clear();
}

// A connection set-up that fails ends the CSV import with the set-up's reason before any table is made or
// written: neither the table of the database it was meant for nor a database the connection happens to
// reach instead.
TEST(CsvImport, FailedConnectionSetUpStopsTheImport) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_NO_FATAL_FAILURE(makeSampleData(tmp, 0.002));
    Load_FDConnectionDefs();
    QList<TTableMoveSummary> tables;
    // A working import comes first, so that there is a filled table whose rows a failing import
    // could damage.
    ASSERT_EQ(vximport::ImportCsvTable(TDatabaseServerType::dstSQLite_3, dct::dctContentsFoodb, nullptr, tables),
              QString());
    const qint64 before = contentsRows();
    ASSERT_GT(before, 0);

    const QString defs = SharedVxcSampleConfigFolder() + QStringLiteral("/FDConnectionDefs.ini");
    QFile file(defs);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The whole text is kept in memory: each case is cut from it, and the file is restored from it
    // at the end.
    const QString original = QString::fromUtf8(file.readAll());
    file.close();
    const QString section = QLatin1Char('[') +
                            Shared_INI_SectionName(TDatabaseServerType::dstSQLite_3, dct::dctContentsFoodb, false) +
                            QLatin1Char(']');
    const qsizetype at = original.indexOf(section);
    ASSERT_GE(at, 0);
    // The search starts at the section's heading because other sections can have a key of this
    // name too. The leading line break ties the match to the start of a line, so a longer key that
    // merely ends in Database is not taken.
    const qsizetype databaseAt = original.indexOf(QStringLiteral("\nDatabase="), at);
    ASSERT_GT(databaseAt, at);
    const qsizetype lineEnd = original.indexOf(QLatin1Char('\n'), databaseAt + 1);
    // The left part stops before the line break in front of the key and the right part begins with
    // the one after the value. "A\nDatabase=x\nB" thus becomes "A\nB", with no blank line left
    // over.
    const QString withoutDatabase = original.left(databaseAt) + original.mid(lineEnd);
    // Folders cannot be created below /proc, not even by the superuser, so this path fails under
    // any account that runs the tests.
    const QString unreachableFile = original.left(databaseAt) +
                                    QStringLiteral("\nDatabase=/proc/vx/none/Foodb.db3") + original.mid(lineEnd);

    const struct {
        const char* name;
        QString ini;
        const char* reason;
    } cases[] = {
        // SQLite would open an empty database name as a database in memory and take every row there.
        {"no Database", withoutDatabase, "DBName is blank"},
        {"a database file that cannot be created", unreachableFile, "cannot find the database file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.ini.toUtf8());
        file.close();
        // Definitions already loaded would otherwise stay in use and the changed file would have
        // no effect. The reset therefore comes before the new load.
        dac::DefinitionManager::instance().reset();
        Load_FDConnectionDefs();
        tables.clear();
        const QString error =
            vximport::ImportCsvTable(TDatabaseServerType::dstSQLite_3, dct::dctContentsFoodb, nullptr, tables);
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
        // The FWriterCount note belongs to a move that broke off while running. Its absence shows
        // that the import ended before a move began.
        EXPECT_FALSE(error.contains(QLatin1String("FWriterCount"))) << error.toStdString();
        // Even an import that never started leaves a summary for its table, with nothing written.
        ASSERT_EQ(tables.size(), 1);
        EXPECT_EQ(tables[0].rowsWritten, 0);
        // The successful import above did read rows, so a zero here also shows that the statistics
        // are not left over from it.
        EXPECT_EQ(dmFDImport->lastStats().readCount, 0);
    }

    // contentsRows finds the database through this file, so the working definitions have to be
    // back before the rows are counted again.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(original.toUtf8());
    file.close();
    dac::DefinitionManager::instance().reset();
    Load_FDConnectionDefs();
    // The same count as before shows that neither failed attempt emptied the table.
    EXPECT_EQ(contentsRows(), before);
    SampleDataRoot.clear();
}

// The master-file moves leave the CSV module's expected count at the count of the table they moved last
// (Recipe's tables are let go once moved: the count the pre-flight checked).
TEST(MasterFileMove, SetsTheExpectedCountOfTheCsvModule) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_NO_FATAL_FAILURE(makeSampleData(tmp, 0.002));
    Load_FDConnectionDefs();
    const struct {
        TvxSampleDatabaseContentType project;
        // A function and not a number, because the Recipe count comes from the in-memory table's
        // module and must be asked for after the import.
        std::function<int()> expected;
    } cases[] = {
        {TvxSampleDatabaseContentType::sdctDBDemos, [] { return 59; }},
        {TvxSampleDatabaseContentType::sdctRecipe,
         [] { return DataModuleFDMemInputOutput->CheckedRecordCount(DataModuleFDMemInputOutput->FDMemTableIngredient); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(SampleContentTypeName(c.project).toStdString());
        TImportRequest request;
        request.serverType = TDatabaseServerType::dstSQLite_3;
        request.project = c.project;
        QList<TTableMoveSummary> tables;
        // Sets a value that no table can have, so a count left by an earlier case or test cannot
        // pass for the new one.
        if (dmFDImport) dmFDImport->setExpectedTextRecordCount(-1);
        ASSERT_EQ(vximport::ImportSampleProject(request, tables), QString());
        ASSERT_NE(dmFDImport, nullptr);
        // Two zeros would also be equal, so the expected count itself must be positive.
        EXPECT_GT(c.expected(), 0);
        EXPECT_EQ(dmFDImport->ExpectedTextRecordCount(), c.expected());
    }
    SampleDataRoot.clear();
}

// The pre-flight lets go of the large Recipe tables the first moves do not take (a reset would otherwise
// hold all four master files at once), and their moves load the files again: a file that changed in between
// must not be moved unchecked, and the tables before it stay moved.
TEST(MasterFileMove, AMasterFileChangedAfterItsCheckIsNotMoved) {
    // Preparation, change of the file and move are three separate steps here, which puts the
    // change exactly between the check and the second loading.
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_NO_FATAL_FAILURE(makeSampleData(tmp, 0.002));
    Load_FDConnectionDefs();
    TImportRequest request;
    request.serverType = TDatabaseServerType::dstSQLite_3;
    request.project = TvxSampleDatabaseContentType::sdctRecipe;
    ASSERT_EQ(vximport::PrepareSampleProject(request), QString());
    const TDataModuleFDMemInputOutput& io = *DataModuleFDMemInputOutput;
    // Both tables must be closed after the preparation. If one were still held in memory, its move
    // would not read the changed file and the test would miss its point.
    for (const dac::MemTable* table : {io.FDMemTableRecipeText, io.FDMemTableIngredient})
        EXPECT_FALSE(table->isActive()) << table->objectName().toStdString();
    // Entry 2 is the recipe text table, the same position as in the move's summaries below. More
    // than one row is needed so that the shortened file is not empty.
    const qint64 checkedRows = vximport::PreparedRowCounts(request.project).value(2).second;
    ASSERT_GT(checkedRows, 1);

    // The same file written again without its last row.
    const QString path = SampleDataRoot + QStringLiteral("FDMem/Recipe/recipe-recipetext-lingvo.fdmem");
    std::vector<dac::Row> rows;
    dac::FieldDefs defs;
    {
        // The reader lives in a block of its own, so the file is closed before the writer opens
        // the same path.
        dac::MasterFileReader reader(path);
        reader.open();
        defs = reader.fieldDefs();
        dac::Row row;
        while (reader.readRow(row)) rows.push_back(row);
    }
    {
        dac::MasterFileWriter writer(path, defs);
        // Written as i + 1 < size, because size - 1 would wrap round to a huge number if there
        // were no rows. With five rows it writes 0 to 3.
        for (size_t i = 0; i + 1 < rows.size(); ++i) writer.writeRow(rows[i]);
        writer.finish();
    }
    QList<TTableMoveSummary> tables;
    const QString error = vximport::MoveSampleProject(request, tables);
    EXPECT_EQ(error, path + QStringLiteral(": changed after it was checked; nothing of it was written. "
                                           "Run the reset again."));
    // There is a summary for each of the four tables although the move stopped at the third. The
    // states tell them apart: two Complete, one not Complete with no rows written, and one
    // NotStarted.
    ASSERT_EQ(tables.size(), 4);
    EXPECT_EQ(tables[0].state, TTableMoveState::Complete);
    EXPECT_EQ(tables[1].state, TTableMoveState::Complete);
    EXPECT_EQ(tables[2].rowsWritten, 0);
    EXPECT_NE(tables[2].state, TTableMoveState::Complete);
    EXPECT_EQ(tables[3].state, TTableMoveState::NotStarted);
    vximport::ReleaseSampleProject();
    SampleDataRoot.clear();
}

TEST(MasterFileMove, LongestTextOfEveryTextField) {
    TDataModuleFDMemInputOutput io;
    dac::MemTable t;
    t.setObjectName(QStringLiteral("FDMemTableProbe"));
    QStringList log;
    const int sink = CodeSite().addSink([&](const CSLogRecord& r) { log.append(r.text()); });
    // A table without fields is only noted in the log; it does not raise.
    io.Report_String_MaxLength(t);
    EXPECT_FALSE(log.filter(QStringLiteral("Zero Fields ?!?!?!?")).isEmpty());

    t.editFieldDefs().add(QStringLiteral("Id"), dac::FieldType::ftInteger);
    t.editFieldDefs().add(QStringLiteral("Name"), dac::FieldType::ftWideString, 20);
    t.editFieldDefs().add(QStringLiteral("Note"), dac::FieldType::ftWideMemo);
    // Now there are fields but no rows have been added, and this time the report ends in an
    // assertion failure.
    EXPECT_THROW(io.Report_String_MaxLength(t), EAssertionFailed);
    t.append({1, QStringLiteral("ab"), QStringLiteral("Zaje\u010Dar")});
    // The null text counts as length 0 and leaves the longest Note at 7, while "abcd" lifts the
    // longest Name from 2 to 4.
    t.append({2, QStringLiteral("abcd"), QString()});
    log.clear();
    io.Report_String_MaxLength(t);
    CodeSite().removeSink(sink);
    EXPECT_EQ(log.filter(QStringLiteral("  1  Name = 4")).size(), 1) << log.join('\n').toStdString();
    EXPECT_EQ(log.filter(QStringLiteral("  2  Note = 7")).size(), 1) << log.join('\n').toStdString();
    // The integer field has no text length and gets no line, yet the text fields keep their own
    // positions 1 and 2.
    EXPECT_TRUE(log.filter(QStringLiteral("  0  Id")).isEmpty());
    // The report has to go through the rows, but leaves the table standing on the first one.
    EXPECT_EQ(t.recNo(), 1);
}

// The diagnostic around the SQLite publication database, from no master file to a loaded table and a
// database on disk. It never makes the database it looks at.
TEST(MasterFileMove, PublicationDatabaseDiagnostic) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_NO_FATAL_FAILURE(makeSampleData(tmp, 0.002));
    const QString master = TableType_to_FDMem_Filespec(dct::dctPublication);
    const QString database = SharedDatabaseName(TDatabaseServerType::dstSQLite_3, dct::dctPublication);
    const QString aside = master + QStringLiteral(".aside");
    // The generated master file is set aside for the first case; the second case's set-up renames
    // it back.
    ASSERT_TRUE(QFile::rename(master, aside));
    TDataModuleFDMemInputOutput io;
    QStringList reports;
    io.OnProgressInfo = [&reports](const QString& a, const QString& b) { reports << a + QLatin1Char('=') + b; };

    // The cases build on one another: each set-up adds one thing to the state the last one left,
    // so they cannot be reordered or run singly.
    const struct {
        const char* name;
        std::function<void()> setUp;
        bool raises;
        QStringList pairs;  // name=value lines logged
        QStringList reports;
    } cases[] = {
        {"no master file", [] {}, true,
         {"FDMemTablePublication.RecordCount=nil", "FDMemTablePublication.FieldCount=nil"}, {}},
        {"master file, no database", [&] { ASSERT_TRUE(QFile::rename(aside, master)); }, false,
         {"FDMemTablePublication.RecordCount=nil", "t.Connection.Connected=False", "t.Active=False",
          "FDMemTablePublication.Table.Name=nil", "t.Text=SELECT * FROM Publication", "Size=-1 bytes"},
         {"SourceFilespec=" + master, "Size=-1 bytes"}},
        {"loaded table and a database",
         [&] {
             io.Define_FDMem_4Sample(TvxSampleDatabaseContentType::sdctNScienceF, TDatabaseServerType::dstSQLite_3);
             io.Load_FDMmem_4Sample(TvxSampleDatabaseContentType::sdctNScienceF, QString(), QString());
             ASSERT_TRUE(QDir().mkpath(QFileInfo(database).path()));
             {
                 // The database object lives in an inner block because removeDatabase must not be
                 // called while an object still uses the connection.
                 QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("nsfpar"));
                 db.setDatabaseName(database);
                 ASSERT_TRUE(db.open());
                 // Opening alone leaves SQLite with an empty file. Creating a table makes it write
                 // pages, so the size reported later is a real one.
                 ASSERT_TRUE(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE Publication (Pub_Title TEXT)")));
                 db.close();
             }
             QSqlDatabase::removeDatabase(QStringLiteral("nsfpar"));
         },
         false, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(c.setUp());
        QStringList pairs = c.pairs, expectedReports = c.reports;
        // The table pointer stays null until the last set-up defines it. Its expected lines are
        // built here and not in the case list because the row count and the file size are known
        // only after that set-up.
        if (io.FDMemTablePublication) {
            const QString size = QString::number(QFileInfo(database).size()) + QStringLiteral(" bytes");
            pairs = QStringList{
                "FDMemTablePublication.RecordCount=" + QString::number(io.FDMemTablePublication->recordCount()),
                "FDMemTablePublication.FieldCount=" + QString::number(io.FDMemTablePublication->fieldDefs().count()),
                "t.Connection.Connected=True", "FDMemTablePublication.Table.Name=FDMemTablesdctNScienceF",
                "FDMemTablePublication.Active=True", "Size=" + size};
            expectedReports = QStringList{"SourceFilespec=" + master, "Size=" + size};
            ASSERT_GT(io.FDMemTablePublication->recordCount(), 0);
        }
        CSLogCapture log;
        reports.clear();
        if (c.raises) {
            // Caught by hand and not with EXPECT_THROW, because the message must also name the
            // master file that was looked for.
            try {
                io.Load_FDMmem_NSFPAR();
                ADD_FAILURE() << "no assertion failure";
            } catch (const EAssertionFailed& e) {
                EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Assertion failure")));
                EXPECT_TRUE(QString::fromUtf8(e.what()).contains(master));
            }
        } else {
            io.Load_FDMmem_NSFPAR();
        }
        for (const QString& pair : pairs) {
            // Only the first equals sign separates name and value, so a value may contain one
            // itself.
            const qsizetype eq = pair.indexOf(QLatin1Char('='));
            EXPECT_TRUE(log.containsPair(pair.left(eq), pair.mid(eq + 1))) << pair.toStdString() << "\n"
                                                                            << log.lines().join('\n').toStdString();
        }
        EXPECT_EQ(reports, expectedReports);
        // The driver's name is logged when the diagnostic gets past the master file and is absent
        // when it raised there.
        EXPECT_EQ(log.contains(QStringLiteral("DriverName")), !c.raises);
    }
    EXPECT_TRUE(QFileInfo::exists(database));
    SampleDataRoot.clear();
}

// A Recipe move logs the database the CSV import last wrote into, and nothing before any CSV import.
TEST(MasterFileMove, WriterCatalogOfTheCsvImport) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_NO_FATAL_FAILURE(makeSampleData(tmp, 0.002));
    Load_FDConnectionDefs();
    TdmFDImport fresh;
    // Earlier tests have already imported through the program's module, which would remember a
    // database. A new module stands in its place so that the first case really is before any CSV
    // import.
    TdmFDImport* const program = std::exchange(dmFDImport, &fresh);
    const struct {
        const char* name;
        // The case without an import must come first, since the module keeps what the CSV import
        // leaves in it.
        bool csvFirst;
    } cases[] = {{"before any CSV import", false}, {"after a CSV import", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<TTableMoveSummary> tables;
        if (c.csvFirst) {
            ASSERT_EQ(vximport::ImportCsvTable(TDatabaseServerType::dstSQLite_3, dct::dctContentsFoodb, nullptr,
                                               tables),
                      QString());
        }
        TImportRequest request;
        request.serverType = TDatabaseServerType::dstSQLite_3;
        request.project = TvxSampleDatabaseContentType::sdctRecipe;
        // Capturing starts after the CSV import, so a Writer Catalog line found here was logged by
        // the Recipe move.
        CSLogCapture log;
        ASSERT_EQ(vximport::ImportSampleProject(request, tables), QString());
        if (c.csvFirst) {
            // The expected database is Foodb's, although the move being logged writes Recipe's
            // tables.
            EXPECT_TRUE(log.containsPair(QStringLiteral("Writer Catalog"),
                                         SharedDatabaseName(TDatabaseServerType::dstSQLite_3, dct::dctContentsFoodb)))
                << log.lines().filter(QStringLiteral("Writer")).join('\n').toStdString();
        } else {
            EXPECT_FALSE(log.contains(QStringLiteral("Writer Catalog")));
        }
    }
    // The local module dies with this test, so the global pointer has to go back to the program's
    // own first.
    dmFDImport = program;
    SampleDataRoot.clear();
}

// The intervals fit a thousandth of the expected count, rounded down, but not less than 50: 173271
// gives 173, while 59 would give 0 and becomes 50, as does an unknown count of 0.
TEST(MasterFileMove, StatisticsIntervalFollowsTheExpectedCount) {
    const struct {
        dct kind;
        uint64_t expected;
        int interval;
    } cases[] = {{dct::dctParts, 59, 50},
                 {dct::dctContentsFoodb, 700000, 700},
                 {dct::dctRecipeBase, 173271, 173},
                 {dct::dctPublication, 147461, 147},
                 {dct::dctAll, 0, 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(TableContentTypeName(c.kind).toStdString());
        EXPECT_EQ(Expected_RecordCount_of_Text(c.kind, false), c.expected);
        EXPECT_EQ(BatchMoveStatisticsInterval(c.kind), c.interval);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Qt's database drivers need an application object. It is declared before the modules so that
    // it outlives them: locals are destroyed in reverse order.
    QCoreApplication app(argc, argv);
    vximport::TImportModules modules;  // the program makes them at start-up
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
