// wordsindex: builds the words table of a sample table from its master file into a SQLite database, and
// looks a word up in it.
//
//   wordsindex build <master file> <table kind> <database file> [--transactions n]
//   wordsindex lookup <database file> <table kind> <word> [--keys n]
//
// The indexed text fields and the key field come from the sample catalogue; every record's text is split
// into words by the engine, and each word gets the compressed bit set of the keys of the records that hold
// it, stored through the words bridge into the table's words table.
#include "catalog/SampleTypes.h"
#include "dac/Connection.h"
#include "dac/MemTable.h"
#include "engine/words/vxWords.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTextStream>

#include <exception>
#include <memory>

namespace {

const char* const kUsage =
    "usage: wordsindex build <master file> <table kind> <database file> [--transactions n]\n"
    "       wordsindex lookup <database file> <table kind> <word> [--keys n]\n"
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
          int transactions) {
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
    int maxKey = 0;
    for (table.first(); !table.eof(); table.next())
        maxKey = std::max(maxKey, table.fieldByName(keyField).toInt());
    const qint64 loadMs = timer.restart();

    Words words(database, kind);
    TvxWordsCache cache;
    TvxWordsIndexer engine;
    engine.SetBits(new TvxTaBitsLink(maxKey + 1));
    engine.SetCache(&cache);
    engine.SetWordsLink(&words.link);
    words.link.SetTransactions(transactions);
    engine.SetState({TEngineState::esMake, TEngineState::esWriting});
    int records = 0;
    for (table.first(); !table.eof(); table.next()) {
        const int key = table.fieldByName(keyField).toInt();
        if (key < 0) continue;
        engine.SetRecordKey(key);
        engine.ResetProximity();
        for (const QString& f : fields) engine.ProcessString(table.fieldText(f));
        if (++records % 10000 == 0) out << "  " << records << " records split\n" << Qt::flush;
    }
    const int wordCount = cache.Count();
    out << "  " << records << " records, " << wordCount << " words; storing\n" << Qt::flush;
    engine.FlushCache();
    engine.WriteProperties();
    engine.SetState({});
    engine.SetWordsLink(nullptr);
    engine.SetCache(nullptr);
    const qint64 buildMs = timer.elapsed();
    words.connection->close();
    out << "words table " << words.link.TableName() << ": " << wordCount << " words from " << records
        << " records; read " << loadMs << " ms, built " << buildMs << " ms; database "
        << QFileInfo(database).size() << " bytes\n";
    return 0;
}

int lookup(QTextStream& out, const QString& database, TDatabaseContentType kind, const QString& word,
           int keys) {
    Words words(database, kind);
    TvxWordsIndexer engine;
    auto* bits = new TvxTaBitsLink(1);
    engine.SetBits(bits);
    engine.SetWordsLink(&words.link);
    const QString w = word.toUpper();
    if (!words.link.GotoWord(w, -1, true)) {
        out << w << ": not found\n";
        engine.SetWordsLink(nullptr);
        return 1;
    }
    TtaBits found(0);
    QByteArray buffer(words.link.GetIndexSize() + 4, '\0');
    words.link.ReadData(buffer.data(), int32_t(buffer.size()));
    found.DecompressFromEx(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(buffer.constData()),
                                                    size_t(buffer.size())));
    out << w << ": " << found.Count() << " records; first keys " << found.CommaTextEx(keys, 0, true) << "\n";
    engine.SetWordsLink(nullptr);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout), err(stderr);
    QStringList args = app.arguments().mid(1);
    int transactions = 1000;
    int keys = 10;
    for (qsizetype i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--transactions") || args[i] == QLatin1String("--keys")) {
            bool ok = false;
            const int v = args[i + 1].toInt(&ok);
            if (!ok || v < 0) {
                err << "a count must be a number of 0 or more\n";
                return 2;
            }
            (args[i] == QLatin1String("--keys") ? keys : transactions) = v;
            args.remove(i, 2);
            --i;
        }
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
        if (args[0] == QLatin1String("build")) return build(out, args[1], kind, args[3], transactions);
        return lookup(out, args[1], kind, args[3], keys);
    } catch (const std::exception& e) {
        err << "wordsindex: " << QString::fromUtf8(e.what()) << "\n";
        return 1;
    }
}
