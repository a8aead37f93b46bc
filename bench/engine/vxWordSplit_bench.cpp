// Word-splitting throughput of the engine on a generated prose text (English with some French and German
// words, punctuation, numbers and line breaks), reported as bytes of UTF-8 text per second.
#include "engine/vxBase.h"
#include "engine/vxUtils.h"

#include <QRandomGenerator>
#include <QStringList>

#include <benchmark/benchmark.h>

namespace {

// Stops at the first word that reaches approxChars, so the text ends at most 15 characters past
// it: the longest word has 13 and the longest separator 3. The 64 spare characters in the reserve
// cover that.
QString makeText(qsizetype approxChars) {
    static const QStringList kWords =
        QString::fromUtf8(
            "the of and to in a is that for it as was with be by on not he this are or his from at which but "
            "have "
            "an they you were her she there been one all we their has would when if so no will more can said "
            "who "
            "railway accident report locomotive freight crossing signal damage estimated investigation "
            "county "
            "recipe ingredients butter flour sugar oven minutes temperature serve chopped onion garlic "
            "pepper "
            "publication research grant university award program science foundation abstract results "
            "crème brûlée château façade naïve Straße Größe Müller über déjà 1987 2026 42 3.14")
            .split(QLatin1Char(' '));
    // The repeated plain space is a weight: 5 of the 17 entries, so about 29 % of the draws. Every
    // entry holds a space or a line break, so neighbouring words never run together.
    static const char* const kPunct[] = {" ",  " ",  " ",   " ",    " ",  ", ", ". ",  "; ", ": ",
                                         " (", ") ", " - ", "\r\n", "! ", "? ", " \"", "\" "};
    // A fixed seed gives the same text on every run, so figures from different runs compare.
    QRandomGenerator rng(20261215);
    QString text;
    text.reserve(approxChars + 64);
    while (text.size() < approxChars) {
        text.append(kWords[static_cast<qsizetype>(rng.bounded(kWords.size()))]);
        text.append(QString::fromLatin1(kPunct[rng.bounded(static_cast<quint32>(std::size(kPunct)))]));
    }
    return text;
}

// An index that is always open and always empty: Eof answers true, GotoWord finds nothing, and
// writes are dropped. The engine has a link to work with, while no storage cost enters the
// figures.
class CountingWordsLink : public TvxWordsLink {
public:
    void AfterState(TvxEngine*, TEngineState) override {}
    bool GetActive() override { return true; }
    QString GetLike() override { return {}; }
    int32_t GetIndexSize() override { return 0; }
    QString GetReverse() override { return {}; }
    int32_t GetSegment() override { return 0; }
    QString GetWord() override { return {}; }
    int32_t GetWordCount() override { return 0; }
    void SetLike(const QString&) override {}
    void SetOrder(TOrder) override {}
    void SetSegment(int32_t) override {}
    void SetWord(const QString&) override {}
    void SetWordCount(int32_t) override {}
    bool Eof() override { return true; }
    bool GotoWord(const QString&, int32_t, bool) override { return false; }
    bool HasReverse() override { return false; }
    int32_t MaxWordLen() override { return 20; }
    void Close() override {}
    void Delete() override {}
    void Edit() override {}
    void First() override {}
    void HintList(const QString&, bool, bool, QStringList&) override {}
    void Insert() override {}
    void Next() override {}
    void Open() override {}
    void Post() override {}
    void PrepareScan(const QString&, QChar, QChar) override {}
    void Prior() override {}
    void ReadData(void*, int32_t) override {}
    void ReadProperties(QIODevice&) override {}
    void SaveData(const void*) override {}
    void SaveProperties(QIODevice&) override {}
};

class CountingEngine : public TvxEngine {
public:
    int64_t words = 0;
    int64_t chars = 0;
    // Words are counted here and not stored. The totals are never reset, so they run on over all
    // passes.
    void HandleWord(const QString& w) override {
        ++words;
        chars += w.size();
    }
    void WriteProperties() override {}
    void setFastPhrase(bool on) { FFastPhrase = on; }
};

// Built on the first call and then shared. The callers fetch it before their loops, so building
// stays out of the timing.
const QString& benchText() {
    static const QString text = makeText(4 * 1024 * 1024);
    return text;
}

void runSplit(benchmark::State& state, bool fastPhrase) {
    const QString& text = benchText();
    // An accented letter is one UTF-16 unit but two UTF-8 bytes: über has 4 units and 5 bytes. So
    // the size is taken from the converted text, once, outside the timed loop.
    const int64_t utf8Bytes = text.toUtf8().size();
    // Declared before the engine, which is given its address, so it is destroyed after it.
    CountingWordsLink link;
    CountingEngine engine;
    engine.SetWordsLink(&link);
    engine.setFastPhrase(fastPhrase);
    for (auto _ : state) {
        engine.ProcessString(text);
        benchmark::DoNotOptimize(engine.words);
    }
    state.SetBytesProcessed(state.iterations() * utf8Bytes);
    // words holds the total of all passes; kIsRate divides it by the elapsed time to give words
    // per second.
    state.counters["words"] =
        benchmark::Counter(static_cast<double>(engine.words), benchmark::Counter::kIsRate);
}

void BM_ProcessString(benchmark::State& state) { runSplit(state, false); }
void BM_ProcessStringFastPhrase(benchmark::State& state) { runSplit(state, true); }

// The scanner alone, without upper-casing, filtering or handing words on.
void BM_ScanWord(benchmark::State& state) {
    const QString& text = benchText();
    const int64_t utf8Bytes = text.toUtf8().size();
    CountingEngine engine;
    const TtpCharSet& delims = engine.WordDelimsSet();
    for (auto _ : state) {
        // ScanWord uses up len as it goes, so each pass starts again from the whole text.
        const char16_t* p = reinterpret_cast<const char16_t*>(text.utf16());
        uint32_t len = static_cast<uint32_t>(text.size());
        // Adds up word lengths, not words; it gives each result a use, so the calls cannot be
        // dropped.
        int64_t n = 0;
        while (len > 0) n += ScanWord(p, len, 40, delims).size();
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(state.iterations() * utf8Bytes);
}

}  // namespace

BENCHMARK(BM_ProcessString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessStringFastPhrase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanWord)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
