// Arbitrary command lines, paths, version texts and names through the parsers that take outside text.
#include "catalog/SampleTypes.h"
#include "support/CSLog.h"
#include "support/CmdLine.h"
#include "support/Utilities.h"

#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Splits the input at line feeds into a command line behind a made-up program name, and also uses
// the first line as the switch name to look up. The whole text then goes through the path, version
// and name parsers. Where a result has a property that can be checked, a violation aborts; the
// remaining calls only have to return.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        CSLogMask.store(0);  // programmer errors on unresolved captions would only fill memory
        return true;
    }();
    (void)quiet;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    QStringList args = text.split(QChar(u'\n'));
    args.prepend(QStringLiteral("/prog"));
    const QString name = args.value(1);

    QString value;
    const bool found = CmdLineSwitchValue(args, name, value);
    if (!found && !value.isEmpty()) std::abort();
    if (found && value.size() >= text.size()) std::abort();
    CmdLineHasSwitch(args, name);

    const QString stripped = stripLongPathPrefix(text);
    if (stripped.size() > text.size()) std::abort();
    const QString version = versionTextFromInfo(text.toLatin1(), false);
    // Whatever is not "Unknown" must have exactly three dots, as in 1.2.3.4.
    if (version != QLatin1String("Unknown") && version.count(QChar(u'.')) != 3) std::abort();

    const TDatabaseServerType type = Name_to_ServerType(text);
    if (type != TDatabaseServerType::dstUnsupported && Name_to_ServerType(ServerTypeName(type)) != type)
        std::abort();
    Name_to_SampleContentType(text);
    Caption_to_TableContentType(text);
    Caption_to_SampleContentType(text);
    return 0;
}
