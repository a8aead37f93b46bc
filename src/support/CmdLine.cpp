/*
 * Collects the program's arguments and looks in them for switches and name/value options. The
 * forms without an argument list fetch one through CmdLineArguments and hand it to the forms that
 * take a list, so the matching rules stand in one place. Both searches start at index 1, past the
 * program path, and the first match ends them.
 */
#include "support/CmdLine.h"

#include <QCoreApplication>
#include <QFile>

namespace {

// QString's case-insensitive compare folds beyond ASCII; switches are ASCII words.
bool equalsAsciiNoCase(QStringView a, QStringView b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x >= 'A' && x <= 'Z') x = char16_t(x + 32);
        if (y >= 'A' && y <= 'Z') y = char16_t(y + 32);
        if (x != y) return false;
    }
    return true;
}

// The view points into `text`, which must outlive it. A text of one character gives an empty view,
// just as an empty text does.
QStringView fromSecond(const QString& text) {
    return text.isEmpty() ? QStringView() : QStringView(text).mid(1);
}

}  // namespace

QStringList CmdLineArguments() {
    if (QCoreApplication::instance()) return QCoreApplication::arguments();
    QFile file(QStringLiteral("/proc/self/cmdline"));
    QStringList args;
    if (!file.open(QIODevice::ReadOnly)) return args;
    const QByteArray raw = file.readAll();
    for (const QByteArray& part : raw.split('\0')) args << QString::fromLocal8Bit(part);
    // Arguments in this file end with a NUL, so split leaves one empty part too many: "a\0b\0"
    // gives "a", "b" and "". One part goes, and a real empty argument before it stays.
    if (!args.isEmpty() && args.last().isEmpty() && raw.endsWith('\0')) args.removeLast();
    return args;
}

bool CmdLineHasSwitch(const QStringList& arguments, const QString& switchText) {
    const QStringView wanted = fromSecond(switchText);
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (equalsAsciiNoCase(fromSecond(arguments[i]), wanted)) return true;
    }
    return false;
}

bool CmdLineHasSwitch(const QString& switchText) { return CmdLineHasSwitch(CmdLineArguments(), switchText); }

bool CmdLineSwitchValue(const QStringList& arguments, const QString& name, QString& value) {
    value.clear();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (arg.size() < name.size() + 1) continue;
        if (arg[0] != QLatin1Char('-') && arg[0] != QLatin1Char('/')) continue;
        if (!equalsAsciiNoCase(QStringView(arg).mid(1, name.size()), name)) continue;
        const qsizetype after = name.size() + 1;
        if (arg.size() == after) return true;
        // Anything else here belongs to a longer name: for "log", `after` is 4, so "-log=x" gives
        // "x" from index 5 and "-logfile=x" is passed over.
        if (arg[after] == QLatin1Char(':') || arg[after] == QLatin1Char('=')) {
            value = arg.mid(after + 1);
            return true;
        }
    }
    return false;
}

bool CmdLineSwitchValue(const QString& name, QString& value) {
    return CmdLineSwitchValue(CmdLineArguments(), name, value);
}

QString CmdLineSwitchValue(const QStringList& arguments, const QString& name) {
    QString value;
    CmdLineSwitchValue(arguments, name, value);
    return value;
}

QString CmdLineSwitchValue(const QString& name) { return CmdLineSwitchValue(CmdLineArguments(), name); }
