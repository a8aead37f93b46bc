#include "dac/IniFile.h"

#include <QFile>

#include <ini.h>

namespace dac {

IniFile IniFile::load(const QString& path) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        IniFile empty;
        empty.m_fileName = path;
        return empty;
    }
    return fromText(file.readAll(), path);
}

IniFile IniFile::fromText(const QByteArray& text, const QString& fileName) {
    IniFile ini;
    ini.m_fileName = fileName;
    ini.m_exists = true;
    const QByteArray zeroTerminated = text + '\0';
    const int rc = ini_parse_string(zeroTerminated.constData(), &IniFile::handler, &ini);
    ini.m_errorLine = rc > 0 ? rc : 0;
    return ini;
}

int IniFile::handler(void* user, const char* section, const char* name, const char* value) {
    auto* ini = static_cast<IniFile*>(user);
    const QString sectionName = QString::fromUtf8(section);
    int index = ini->indexOf(sectionName);
    if (index < 0) {
        ini->m_sections.append({sectionName, ConnectionParams()});
        index = int(ini->m_sections.size()) - 1;
    }
    ConnectionParams& params = ini->m_sections[index].second;
    const QString key = QString::fromUtf8(name);
    const QString text = QString::fromUtf8(value);
    // inih reports a continuation line as the same key again; keep both lines as INIReader does.
    if (params.contains(key)) {
        params.setValue(key, params.value(key) + QLatin1Char('\n') + text);
    } else {
        params.setValue(key, text);
    }
    return 1;
}

int IniFile::indexOf(const QString& section) const {
    for (int i = 0; i < m_sections.size(); ++i) {
        if (m_sections[i].first.compare(section, Qt::CaseInsensitive) == 0) return i;
    }
    return -1;
}

QStringList IniFile::sections() const {
    QStringList result;
    for (const auto& s : m_sections) result.append(s.first);
    return result;
}

ConnectionParams IniFile::section(const QString& section) const {
    const int i = indexOf(section);
    return i < 0 ? ConnectionParams() : m_sections[i].second;
}

QString IniFile::value(const QString& section, const QString& key, const QString& defaultValue) const {
    const int i = indexOf(section);
    if (i < 0) return defaultValue;
    return m_sections[i].second.value(key, defaultValue);
}

}  // namespace dac
