// Outside text the data-access layer reads or rewrites: definition files (INI), SQL text with named
// parameters, and texts whose passwords it masks. Checks that nothing crashes and that the results keep
// their invariants.
#include "dac/ConnectionParams.h"
#include "dac/IniFile.h"
#include "dac/Query.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));

    const dac::IniFile ini = dac::IniFile::fromText(bytes);
    // Values are read whole from one line: a line break never gets into one, and a key line written
    // back the way the tool writes it reads back as the same value.
    if (!ini.warnings().isEmpty() && !ini.warnings().front().startsWith(QLatin1String("INI text line ")))
        std::abort();
    {
        QByteArray oneLine = bytes;
        oneLine.replace('\n', ' ').replace('\r', ' ');
        qsizetype begin = 0, end = oneLine.size();
        while (begin < end && (oneLine.at(begin) == ' ' || oneLine.at(begin) == '\t')) ++begin;
        while (end > begin && (oneLine.at(end - 1) == ' ' || oneLine.at(end - 1) == '\t')) --end;
        const dac::IniFile single = dac::IniFile::fromText("[s]\nPassword=" + oneLine + "\n");
        // Text that is not UTF-8 is refused whole, never read with a byte replaced.
        if (!single.error().isEmpty()) {
            if (!single.sections().isEmpty()) std::abort();
        } else if (single.value(QStringLiteral("s"), QStringLiteral("Password")) !=
                   QString::fromUtf8(oneLine.mid(begin, end - begin))) {
            std::abort();
        }
    }
    for (const QString& section : ini.sections()) {
        if (!ini.hasSection(section)) std::abort();
        const dac::ConnectionParams params = ini.section(section);
        for (const auto& item : params.items()) {
            if (ini.value(section, item.first) != item.second) std::abort();
            if (item.second.contains(QLatin1Char('\n'))) std::abort();
        }
        // The logged text never shows a password value.
        const QStringList lines = params.text().split(QLatin1Char('\n'));
        for (const auto& item : params.items()) {
            if (dac::isSecretParamName(item.first) && !item.second.isEmpty() &&
                lines.contains(item.first + QLatin1Char('=') + item.second) &&
                item.second != QLatin1String("*****")) {
                std::abort();
            }
        }
    }

    const QString text = QString::fromUtf8(bytes);
    QString positional;
    QStringList names;
    dac::parseNamedParams(text, &positional, &names);
    if (positional.count(QLatin1Char('?')) < names.size()) std::abort();
    if (positional.size() > text.size()) std::abort();

    const QString masked = dac::maskPasswords(text);
    if (dac::maskPasswords(masked) != masked) std::abort();
    return 0;
}
