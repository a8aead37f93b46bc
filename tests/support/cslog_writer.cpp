// One run of a program that logs: `cslog_writer <folder> <id> <lines> <max file bytes>` connects the log
// in <folder> with that size cap and sends <lines> numbered name/value pairs, every tenth a warning (which
// goes to disk at once) and every seventh with a line break in its value. Several of these at once are
// runs that overlap.
#include "support/CSLog.h"

#include <QString>

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    CSConnectOptions options;
    options.logFolder = QString::fromLocal8Bit(argv[1]);
    options.maxFileBytes = std::atoll(argv[4]);
    CSConnect(options);
    const QString writer = QStringLiteral("writer ") + QString::fromLocal8Bit(argv[2]);
    const int lines = std::atoi(argv[3]);
    const QString padding(40, QLatin1Char('x'));
    for (int n = 1; n <= lines; ++n) {
        const QString number = QStringLiteral("line %1").arg(n, 6, 10, QLatin1Char('0'));
        if (n % 10 == 0) {
            CSSendWarning(writer + QStringLiteral(" = ") + number + QLatin1Char(' ') + padding);
        } else {
            const QString tail = n % 7 == 0 ? QStringLiteral("two\nlines") : padding;
            CSSend(writer, number + QLatin1Char(' ') + tail);
        }
    }
    CSDisconnect();
    return 0;
}
