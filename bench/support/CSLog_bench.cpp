// What a log call costs a caller: a kind the mask turns off, a message that reaches a capture sink,
// and one that reaches a log file.
#include "support/CSLog.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

// Times the log calls with their strings built before each loop, so that only the calls are
// measured. The mask is shared by the whole process, so a benchmark that changes it affects those
// run after it.
static void BM_SendMaskedOff(benchmark::State& state) {
    const int32_t saved = CSLogMask.exchange(lmError);
    const QString msg = QStringLiteral("RowsMoved");
    const QString value = QStringLiteral("1000");
    for (auto _ : state) CSSend(msg, value);
    CSLogMask.store(saved);
}
BENCHMARK(BM_SendMaskedOff);

static void BM_SendToCapture(benchmark::State& state) {
    const QString msg = QStringLiteral("RowsMoved");
    const QString value = QStringLiteral("1000");
    CSLogCapture capture;
    int n = 0;
    for (auto _ : state) {
        CSSend(msg, value);
        // Empties the capture every 10000 messages so that its memory does not grow with the
        // iteration count; the clearing itself is not timed.
        if (++n == 10000) {
            state.PauseTiming();
            capture.clear();
            n = 0;
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_SendToCapture);

static void BM_SendToLogFile(benchmark::State& state) {
    QTemporaryDir dir;
    CSConnect(CSConnectOptions{false, dir.path()});
    const QString msg = QStringLiteral("RowsMoved");
    const QString value = QStringLiteral("1000");
    for (auto _ : state) CSSend(msg, value);
    // Must come before dir is destroyed, which deletes the folder given to CSConnect.
    CSDisconnect();
    CSLogMask.store(lmAll);
}
BENCHMARK(BM_SendToLogFile);

static void BM_MethodEnterExit(benchmark::State& state) {
    const QString name = QStringLiteral("BatchMove_FDMem_to_Table");
    for (auto _ : state) {
        CSEnterMethod(nullptr, name);
        CSExitMethod(nullptr, name);
    }
}
BENCHMARK(BM_MethodEnterExit);

BENCHMARK_MAIN();
