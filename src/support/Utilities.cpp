/*
 * Finds the running program's path, gives its compiled-in version as text and shortens long values
 * for messages. GetVersionText takes the version bytes from CachedVersionInfo, which on a miss
 * lets ReadVersionInfo check that the file is the running program, and versionTextFromInfo parses
 * them. A file without a version travels as empty bytes and ends as "Unknown".
 */
#include "support/Utilities.h"

#include <QFileInfo>
#include <QStringList>

#include <filesystem>
#include <mutex>

#ifndef VX_VERSION_TEXT
#define VX_VERSION_TEXT ""
#endif

QString stripLongPathPrefix(const QString& path) {
    static const QString kPrefix = QStringLiteral("\\\\?\\");
    if (!path.startsWith(kPrefix)) return path;
    QString rest = path.mid(kPrefix.size());
    if (rest.startsWith(QStringLiteral("UNC"), Qt::CaseInsensitive)) rest.replace(0, 3, QStringLiteral("\\"));
    return rest;
}

QString GetModuleFileNameNoPrefix() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return QString();
    return stripLongPathPrefix(QString::fromStdString(exe.string()));
}

QString VersionFileName(int kind) {
    if (kind == vfkAutomatic) kind = vfkProgram;
    // Everything here links statically into the program, so the module is the program.
    if (kind == vfkModule) kind = vfkProgram;
    if (kind == vfkProgram) return GetModuleFileNameNoPrefix();
    return QString();
}

namespace {

// Compares canonical paths, so a symbolic link or a relative path to the program counts as the
// program. A file that does not exist has an empty canonical path and must not match.
bool isRunningProgram(const QString& fileName) {
    const QString own = GetModuleFileNameNoPrefix();
    if (own.isEmpty()) return false;
    const QFileInfo a(fileName), b(own);
    const QString ca = a.canonicalFilePath();
    return !ca.isEmpty() && ca == b.canonicalFilePath();
}

enum class CacheState : uint8_t { NotRead, Present, Absent };

// Guards the three cache variables below.
std::mutex g_cacheMutex;
QByteArray g_cacheInfo;
CacheState g_cacheState = CacheState::NotRead;
int g_cacheKind = -1;

}  // namespace

bool ReadVersionInfo(QByteArray& info, int kind, const QString& fileName) {
    info.clear();
    const QString file = fileName.isEmpty() ? VersionFileName(kind) : fileName;
    if (file.isEmpty() || !isRunningProgram(file)) return false;
    const QByteArray compiled(VX_VERSION_TEXT);
    if (compiled.isEmpty()) return false;
    info = compiled;
    return true;
}

// The lock is held during the read as well, so threads that arrive together cause one read. Absent
// is remembered like Present, so a failure is not tried again for the same kind. There is one
// entry: asking for kinds 1, 2 and 1 in turn reads three times.
QByteArray CachedVersionInfo(int kind, const QString& fileName) {
    std::lock_guard lock(g_cacheMutex);
    if (kind != g_cacheKind) g_cacheState = CacheState::NotRead;
    if (g_cacheState == CacheState::NotRead) {
        g_cacheState =
            ReadVersionInfo(g_cacheInfo, kind, fileName) ? CacheState::Present : CacheState::Absent;
    }
    g_cacheKind = kind;
    return g_cacheState == CacheState::Present ? g_cacheInfo : QByteArray();
}

QString versionTextFromInfo(const QByteArray& info, bool shortForm) {
    const QString unknown = QStringLiteral("Unknown");
    const QStringList parts = QString::fromLatin1(info).split(QLatin1Char('.'));
    if (parts.size() != 4) return unknown;
    unsigned numbers[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        numbers[i] = parts[i].toUInt(&ok);
        // Each part must fit 16 bits: 65535 passes, 65536 makes the whole text "Unknown".
        if (!ok || numbers[i] > 0xFFFF) return unknown;
    }
    if (numbers[0] == 0 && numbers[1] == 0) return unknown;
    if (shortForm) return QStringLiteral("%1.%2").arg(numbers[0]).arg(numbers[1]);
    return QStringLiteral("%1.%2.%3.%4").arg(numbers[0]).arg(numbers[1]).arg(numbers[2]).arg(numbers[3]);
}

QString GetVersionText(bool shortForm, int kind, const QString& fileName) {
    return versionTextFromInfo(CachedVersionInfo(kind, fileName), shortForm);
}

QString QuotedUserValue(const QString& value) {
    constexpr qsizetype kMaxQuoted = 200;
    if (value.size() <= kMaxQuoted) return value;
    // The limit covers the quoted part alone: a value of 250 characters gives its first 200 and
    // then " ... (250 characters)".
    return value.left(kMaxQuoted) + QStringLiteral(" ... (%1 characters)").arg(value.size());
}
