// wordsindex: builds the words table of a sample table from its master file into a SQLite database, and
// looks a word up in it.
//
//   wordsindex build <master file> <table kind> <database file> [--transactions n] [--cache-mb n]
//   wordsindex lookup <database file> <table kind> <word> [--keys n] [--max-key n]
//
// The indexed text fields and the key field come from the sample catalogue; every record's text is split
// into words by the engine, and each word gets the compressed bit set of the keys of the records that hold
// it, stored through the words bridge into the table's words table. Each cached word takes a bit per
// possible key, so the cache is held within --cache-mb: past it, the words used least go to the words table
// and come back from it when they turn up again.
#include "catalog/SampleTypes.h"
#include "dac/Connection.h"
#include "dac/MemTable.h"
#include "engine/vxErrors.h"
#include "engine/words/vxWords.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTextStream>

#include <exception>
#include <map>
#include <memory>

namespace {

constexpr int kDefaultCacheMb = 256;
constexpr int kMaxCacheMb = 2047;

const char* const kUsage =
    "usage: wordsindex build <master file> <table kind> <database file> [--transactions n] [--cache-mb n]\n"
    "       wordsindex lookup <database file> <table kind> <word> [--keys n] [--max-key n]\n"
    "\n"
    "  --transactions n  rows per committed transaction while storing (default 1000, 0: one)\n"
    "  --cache-mb n      memory for cached words, 1 to 2047 MB (default 256, 0: no limit)\n"
    "  --keys n          record keys listed by a lookup (default 10)\n"
    "  --max-key n       highest record key a stored set may hold (default 16777215)\n"
    "\n"
    "Table kinds: the catalogue's names (for example dctCityW, dctParts, dctRecipeText).\n";

bool kindByName(const QString& name, TDatabaseContentType& kind) {
    for (int i = 1; i < kTableContentTypeCount - 1; ++i) {
        const auto k = static_cast<TDatabaseContentType>(i);
        if (TableContentTypeName(k).compare(name, Qt::CaseInsensitive) == 0) {
            kind = k;
            return true;
        }
    }
    return false;
}

std::unique_ptr<dac::Connection> openSqlite(const QString& file) {
    auto c = std::make_unique<dac::Connection>();
    c->params().setValue(QStringLiteral("DriverID"), QStringLiteral("SQLite"));
    c->params().setValue(QStringLiteral("Database"), file);
    c->params().setValue(QStringLiteral("CreateDatabase"), QStringLiteral("Yes"));
    c->open();
    return c;
}

struct Words {
    std::unique_ptr<dac::Connection> connection;
    dac::Transaction transaction;
    std::unique_ptr<TvxQueryDataSet> query;
    TvxCustomWordsFireDACLink link;

    Words(const QString& file, TDatabaseContentType kind) : connection(openSqlite(file)) {
        transaction.setConnection(connection.get());
        connection->setTransaction(&transaction);
        query = std::make_unique<TvxQueryDataSet>(connection.get());
        link.SetFDQuery(query.get());
        link.SetTableName(SharedWordsTableName(kind, IsMultiTableType(kind)));
    }
};

int build(QTextStream& out, const QString& master, TDatabaseContentType kind, const QString& database,
          int transactions, int cacheMb) {
    QElapsedTimer timer;
    timer.start();
    dac::MemTable table;
    table.loadFromFile(master);
    const QString keyField = SharedIndexFieldName(kind);
    // The text fields of this one table (a multi-table project lists those of all its tables).
    QStringList fields;
    for (const QString& f : SharedFieldNames(kind, QStringLiteral(";"), false).split(QLatin1Char(';'))) {
        if (!f.trimmed().isEmpty() && table.fieldDefs().indexOf(f.trimmed()) >= 0) fields << f.trimmed();
    }
    if (keyField.isEmpty() || fields.isEmpty()) {
        out << "the table kind has no key or no indexed text fields\n";
        return 2;
    }
    // Keys are bit numbers, up to the highest a bit set holds.
    qint64 maxKey = 0;
    int record = 0;
    for (table.first(); !table.eof(); table.next()) {
        ++record;
        bool ok = false;
        const qint64 key = table.fieldByName(keyField).toLongLong(&ok);
        if (ok && key > kStBitsMaxLimit) {
            out << "record " << record << ": key " << key << " is beyond the highest key a bit set holds, "
                << kStBitsMaxLimit << "\n";
            return 1;
        }
        if (ok) maxKey = std::max(maxKey, key);
    }
    const qint64 loadMs = timer.restart();

    Words words(database, kind);
    TvxWordsCache cache;
    cache.SetMemoryLimit(cacheMb * 1048576);
    TvxWordsIndexer engine;
    engine.SetBits(new TvxTaBitsLink(maxKey + 1));
    engine.SetCache(&cache);
    engine.SetWordsLink(&words.link);
    words.link.SetTransactions(transactions);
    engine.SetState({TEngineState::esMake, TEngineState::esWriting});
    int records = 0;
    int skipped = 0;
    for (table.first(); !table.eof(); table.next()) {
        bool ok = false;
        const qint64 key = table.fieldByName(keyField).toLongLong(&ok);
        if (!ok || key < 0) {
            ++skipped;
            continue;
        }
        engine.SetRecordKey(int32_t(key));
        engine.ResetProximity();
        for (const QString& f : fields) engine.ProcessString(table.fieldText(f));
        if (++records % 10000 == 0) out << "  " << records << " records split\n" << Qt::flush;
    }
    out << "  " << records << " records; storing " << cache.Count() << " cached words\n" << Qt::flush;
    engine.FlushCache();
    engine.WriteProperties();
    engine.SetState({});
    engine.SetWordsLink(nullptr);
    engine.SetCache(nullptr);
    const qint64 buildMs = timer.elapsed();
    const int wordCount = words.link.InsertCounter();
    words.connection->close();
    if (skipped > 0) out << "  " << skipped << " records without a key of 0 or more skipped\n";
    out << "words table " << words.link.TableName() << ": " << wordCount << " words from " << records
        << " records; read " << loadMs << " ms, built " << buildMs << " ms; cache peak "
        << cache.MaxMemUsed() / 1048576 << " MB; database " << QFileInfo(database).size() << " bytes\n";
    return 0;
}

int lookup(QTextStream& out, const QString& database, TDatabaseContentType kind, const QString& word,
           int keys, int maxKey) {
    Words words(database, kind);
    words.link.SetBitsMax(maxKey);
    const QString w = word.toUpper();
    if (!words.link.GotoWord(w, -1, true)) {
        out << w << ": not found\n";
        return 1;
    }
    TtaBits found(0);
    try {
        words.link.ReadSet(found);
    } catch (const EVerlox& e) {
        if (e.ErrorCode() != kVxErrDecompressBufferTooSmall) throw;
        out << w << ": the stored set is damaged or reaches beyond --max-key " << maxKey << "\n";
        return 1;
    }
    out << w << ": " << found.Count() << " records; first keys " << found.CommaTextEx(keys, 0, true) << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout), err(stderr);
    QStringList args = app.arguments().mid(1);
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        out << kUsage;
        return 0;
    }
    int transactions = 1000;
    int keys = 10;
    int cacheMb = kDefaultCacheMb;
    int maxKey = kDefaultBitsMax;
    const std::map<QString, int*> options = {{QStringLiteral("--transactions"), &transactions},
                                             {QStringLiteral("--keys"), &keys},
                                             {QStringLiteral("--cache-mb"), &cacheMb},
                                             {QStringLiteral("--max-key"), &maxKey}};
    for (qsizetype i = 0; i < args.size(); ++i) {
        const auto option = options.find(args[i]);
        if (option == options.end()) continue;
        bool ok = false;
        const int v = i + 1 < args.size() ? args[i + 1].toInt(&ok) : 0;
        if (!ok || v < 0) {
            err << args[i] << " needs a number of 0 or more\n";
            return 2;
        }
        *option->second = v;
        args.remove(i, 2);
        --i;
    }
    if (cacheMb > kMaxCacheMb) {
        err << "--cache-mb must be at most " << kMaxCacheMb << "\n";
        return 2;
    }
    if (args.size() != 4 || (args[0] != QLatin1String("build") && args[0] != QLatin1String("lookup"))) {
        err << kUsage;
        return 2;
    }
    TDatabaseContentType kind{};
    const QString kindName = args[0] == QLatin1String("build") ? args[2] : args[2];
    if (!kindByName(kindName, kind)) {
        err << "unknown table kind \"" << kindName << "\"\n" << kUsage;
        return 2;
    }
    try {
        if (args[0] == QLatin1String("build"))
            return build(out, args[1], kind, args[3], transactions, cacheMb);
        return lookup(out, args[1], kind, args[3], keys, maxKey);
    } catch (const std::exception& e) {
        err << "wordsindex: " << QString::fromUtf8(e.what()) << "\n";
        return 1;
    }
}
