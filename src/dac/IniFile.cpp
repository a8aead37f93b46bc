#include "dac/IniFile.h"

#include "support/CSLog.h"

#include <QFile>

#include <algorithm>

namespace dac {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

QByteArray trimmedBlanks(const QByteArray& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin))) ++begin;
    while (end > begin && isBlank(text.at(end - 1))) --end;
    return text.mid(begin, end - begin);
}

}  // namespace

IniFile IniFile::load(const QString& path) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        IniFile empty;
        empty.m_fileName = path;
        return empty;
    }
    IniFile ini = fromText(file.readAll(), path);
    for (const QString& warning : ini.m_warnings) CSSendWarning(warning);
    return ini;
}

IniFile IniFile::fromText(const QByteArray& text, const QString& fileName) {
    IniFile ini;
    ini.m_fileName = fileName;
    ini.m_exists = true;
    ini.parse(text);
    return ini;
}

void IniFile::parse(const QByteArray& text) {
    const QString where = m_fileName.isEmpty() ? QStringLiteral("INI text") : m_fileName;
    const QByteArray body = text.startsWith("\xEF\xBB\xBF") ? text.mid(3) : text;
    // Keys before the first section belong to the nameless one; keys below a repeated or broken
    // section header belong to none and are skipped.
    constexpr int kNoSectionYet = -2;
    constexpr int kSkipped = -1;
    int current = kNoSectionYet;
    int lineNo = 0;
    for (QByteArray line : body.split('\n')) {
        ++lineNo;
        if (line.endsWith('\r')) line.chop(1);
        const QByteArray trimmed = trimmedBlanks(line);
        if (trimmed.isEmpty() || trimmed.startsWith(';')) continue;
        if (trimmed.startsWith('[')) {
            const qsizetype close = trimmed.indexOf(']');
            if (close < 0) {
                if (m_errorLine == 0) m_errorLine = lineNo;
                current = kSkipped;
                continue;
            }
            const QString name = QString::fromUtf8(trimmedBlanks(trimmed.mid(1, close - 1)));
            const int existing = indexOf(name);
            if (existing >= 0) {
                m_warnings.append(
                    QStringLiteral("%1 line %2: section [%3] is given again; the first one (line %4) is used")
                        .arg(where)
                        .arg(lineNo)
                        .arg(name)
                        .arg(m_sections[existing].line));
                current = kSkipped;
            } else {
                m_sections.append(Section{name, lineNo, {}, {}});
                current = int(m_sections.size()) - 1;
            }
            continue;
        }
        const qsizetype eq = trimmed.indexOf('=');
        const QString key = eq < 0 ? QString() : QString::fromUtf8(trimmedBlanks(trimmed.left(eq)));
        if (key.isEmpty()) {
            if (m_errorLine == 0) m_errorLine = lineNo;
            continue;
        }
        if (current == kSkipped) continue;
        if (current == kNoSectionYet) {
            m_sections.append(Section{QString(), lineNo, {}, {}});
            current = int(m_sections.size()) - 1;
        }
        Section& s = m_sections[current];
        const QStringList names = s.params.names();
        const auto same = [&](const QString& n) { return n.compare(key, Qt::CaseInsensitive) == 0; };
        const auto found = std::find_if(names.cbegin(), names.cend(), same);
        if (found != names.cend()) {
            m_warnings.append(QStringLiteral("%1 line %2: key \"%3\" of section [%4] is given again; the "
                                             "first value (line %5) is used")
                                  .arg(where)
                                  .arg(lineNo)
                                  .arg(key, s.name)
                                  .arg(s.keyLines.at(found - names.cbegin())));
            continue;
        }
        s.params.setValue(key, QString::fromUtf8(trimmedBlanks(trimmed.mid(eq + 1))));
        s.keyLines.append(lineNo);
    }
}

int IniFile::indexOf(const QString& section) const {
    for (int i = 0; i < m_sections.size(); ++i) {
        if (m_sections[i].name.compare(section, Qt::CaseInsensitive) == 0) return i;
    }
    return -1;
}

QStringList IniFile::sections() const {
    QStringList result;
    for (const auto& s : m_sections) result.append(s.name);
    return result;
}

ConnectionParams IniFile::section(const QString& section) const {
    const int i = indexOf(section);
    return i < 0 ? ConnectionParams() : m_sections[i].params;
}

QString IniFile::value(const QString& section, const QString& key, const QString& defaultValue) const {
    const int i = indexOf(section);
    if (i < 0) return defaultValue;
    return m_sections[i].params.value(key, defaultValue);
}

}  // namespace dac
