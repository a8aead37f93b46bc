// Times the batch move of a master file's rows from a memory table into a new SQLite table, as a reset
// moves them (1000-row commits, syncs skipped and one sync at the end), and prints each move's wall and CPU
// seconds and their medians. CPU seconds hardly depend on what else the machine runs, so two builds, or the
// two ways the rows can go, compare by them on a busy machine.
//
//   sqlite_move_bench <master file> [runs] [--decoded]
//
// The table is made from the file's fields, the first one its primary key, in a temporary folder.
// --decoded hides the memory table's stored rows, so its rows go the way of any other source: decoded into
// values on the read-ahead thread, then bound from those.
#include "dac/BatchMove.h"
#include "dac/Connection.h"
#include "dac/MemTable.h"
#include "dac/Table.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace dac;

namespace {

class DecodedRowsOnly : public MemTableSource {
public:
    using MemTableSource::MemTableSource;
    bool hasStoredRows() const override { return false; }
};

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: sqlite_move_bench <master file> [runs] [--decoded]\n");
        return 2;
    }
    const int runs = args.size() > 2 && args[2] != QLatin1String("--decoded") ? std::max(1, args[2].toInt()) : 5;
    const bool decoded = args.contains(QStringLiteral("--decoded"));
    try {
        MemTable table;
        table.loadFromFile(args[1]);
        QTemporaryDir dir;
        std::vector<double> walls, cpus;
        for (int run = 1; run <= runs; ++run) {
            const QString path = dir.filePath(QStringLiteral("bench%1.db3").arg(run));
            Connection conn;
            conn.params().setValue(QStringLiteral("DriverID"), QStringLiteral("SQLite"));
            conn.params().setValue(QStringLiteral("Database"), path);
            conn.params().setValue(QStringLiteral("CreateDatabase"), QStringLiteral("Yes"));
            conn.open();
            Table dest(&conn);
            dest.setTableName(QStringLiteral("BenchRows"));
            dest.fieldDefs() = table.fieldDefs();
            dest.indexDefs().add(QStringLiteral("pkBenchRows"), table.fieldDefs().at(0).name, soPrimary);
            dest.createTable(true);

            MemTableSource stored(table);
            DecodedRowsOnly plain(table);
            BatchMove move;
            move.setReader(decoded ? static_cast<RowSource*>(&plain) : &stored);
            move.setDestination(&conn, QStringLiteral("BenchRows"));
            move.setCommitCount(BatchMove::kDefaultCommitCount);
            move.setOptions(poClearDestNoUndo | poSkipUnmatchedDestFields | poUseTransactions | poSyncOnceAtEnd);
            QElapsedTimer wall;
            wall.start();
            const double cpu0 = cpuSeconds();
            move.execute();
            cpus.push_back(cpuSeconds() - cpu0);
            walls.push_back(double(wall.nsecsElapsed()) / 1e9);
            std::printf("run %d: %lld rows, %.3f s, CPU %.3f s\n", run, move.writeCount(), walls.back(),
                        cpus.back());
            conn.close();
            QFile::remove(path);
        }
        std::printf("median of %d (%s rows): %.3f s, CPU %.3f s\n", runs, decoded ? "decoded" : "stored",
                    median(walls), median(cpus));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
