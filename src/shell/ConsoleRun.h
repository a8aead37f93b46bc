// The console form of the program: what it prints and how it answers --help and --version.
#pragma once

#include <QStringList>

class QTextStream;

// Runs the console form for `arguments` (program path first) and gives the process exit code:
// 0 when done. Writes its report to `out`; nothing here asks the user.
int runConsole(const QStringList& arguments, QTextStream& out);

// The usage text of --help.
void PrintConsoleHelp(QTextStream& out);

// True when the arguments ask for the log on stderr ("/Verbose", "-verbose" or "--verbose").
bool wantsVerboseLog(const QStringList& arguments);
