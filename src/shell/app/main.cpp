// Wires the console form together: log, message handler, run, tear-down.
#include "shell/ConsoleRun.h"
#include "support/CSLog.h"
#include "support/Dialogs.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    CSConnect(CSConnectOptions{wantsVerboseLog(arguments), QString()});
    SetMsgHandler(ConsoleMsgHandler());
    QTextStream out(stdout);
    const int code = runConsole(arguments, out);
    ClearMsgHandler();
    CSDisconnect();
    return code;
}
