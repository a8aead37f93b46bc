// What reading a definition file costs: one section of many keys (a generated or merged file), in UTF-8
// and in UTF-16 with its byte order mark, read whole and then looked up.
#include "dac/IniFile.h"

#include <benchmark/benchmark.h>

namespace {

QByteArray sectionOfKeys(int keys) {
    QByteArray text = "[big]\r\n";
    for (int i = 0; i < keys; ++i)
        text += "Key" + QByteArray::number(i) + " = /data/Welt\xC3\xA4/" + QByteArray::number(i) + ".db3\r\n";
    return text;
}

QByteArray asUtf16(const QByteArray& utf8) {
    const QString text = QString::fromUtf8(utf8);
    QByteArray bytes("\xFF\xFE");
    for (const QChar c : text) bytes.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return bytes;
}

void BM_ReadSection(benchmark::State& state, bool utf16) {
    const QByteArray utf8 = sectionOfKeys(int(state.range(0)));
    const QByteArray bytes = utf16 ? asUtf16(utf8) : utf8;
    for (auto _ : state) {
        const dac::IniFile ini = dac::IniFile::fromText(bytes, QStringLiteral("FDConnectionDefs.ini"));
        benchmark::DoNotOptimize(ini.value(QStringLiteral("big"), QStringLiteral("key7")));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK_CAPTURE(BM_ReadSection, utf8, false)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadSection, utf16, true)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
