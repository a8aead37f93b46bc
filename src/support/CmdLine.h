// Command-line switches and options of the program.
//
// The forms without an argument list read QCoreApplication::arguments() (or /proc/self/cmdline before the
// application object exists). An argument list holds the program path first, as argv does; it is never
// searched.
#pragma once

#include <QString>
#include <QStringList>

// The program's arguments, program path first.
QStringList CmdLineArguments();

// True when some argument equals `switchText`, both compared from their second character on without
// regard to ASCII case: the arguments /AutoRun, -autorun and +AUTORUN all match the switch "/AutoRun".
bool CmdLineHasSwitch(const QString& switchText);
bool CmdLineHasSwitch(const QStringList& arguments, const QString& switchText);

// Finds the first argument "-<name>" or "/<name>" (name in any ASCII case) that ends there or goes on with
// ":" or "=" and a value. True with the value (empty for a bare option); false with an empty value when no
// argument carries the option.
bool CmdLineSwitchValue(const QString& name, QString& value);
bool CmdLineSwitchValue(const QStringList& arguments, const QString& name, QString& value);
// The value alone, empty when the option is absent.
QString CmdLineSwitchValue(const QString& name);
QString CmdLineSwitchValue(const QStringList& arguments, const QString& name);
