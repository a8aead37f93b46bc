/*
 * Builds the download settings from built-in defaults, the ini file and an environment override
 * for the base address, and keeps one process-wide copy. That copy is filled by whichever comes
 * first, a call to setDownloadSettings or the first read, both under one mutex. Address checking
 * is separate: checkedDownloadBase works on the string it is given and leaves the shared copy
 * alone.
 */
#include "download/DownloadSettings.h"

#include "dac/IniFile.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <optional>

namespace download {

namespace {

constexpr char kSection[] = "Download";

QMutex& settingsMutex() {
    static QMutex mutex;
    return mutex;
}

// Empty until the settings are read or set, which tells "not loaded yet" from "loaded with
// defaults". Use it only with settingsMutex held.
std::optional<DownloadSettings>& installedSettings() {
    static std::optional<DownloadSettings> settings;
    return settings;
}

QString fromIni(const dac::IniFile& ini, const char* key) {
    return ini.value(QLatin1String(kSection), QLatin1String(key)).trimmed();
}

}  // namespace

QString defaultDownloadSettingsFile() {
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (configHome.isEmpty()) configHome = QDir::homePath() + QStringLiteral("/.config");
    return configHome + QStringLiteral("/Zentrolab/Verlox/config_ini/") +
           QString::fromLatin1(kDownloadSettingsFileName);
}

DownloadSettings readDownloadSettings(const QString& settingsFile) {
    DownloadSettings settings;
    const dac::IniFile ini = dac::IniFile::load(settingsFile);
    settings.errorText = ini.error();
    {
        if (const QString base = fromIni(ini, "BaseAddress"); !base.isEmpty()) settings.baseAddress = base;
        settings.caFile = fromIni(ini, "CAFile");
        bool ok = false;
        // For example "0.5" gives 500 ms, while "0.0004" rounds to 0 and is raised to 1. The upper
        // bound of one day, 86400000 ms, fits an int.
        const double seconds = fromIni(ini, "StallTimeoutSeconds").toDouble(&ok);
        // Zero or less would mean "never give up", which leaves a stalled run hanging for good.
        if (ok && std::isfinite(seconds) && seconds > 0 && seconds <= 24 * 3600)
            settings.stallTimeoutMs = std::max(1, static_cast<int>(std::lround(seconds * 1000)));
    }
    if (const QString base = qEnvironmentVariable(kDownloadBaseEnvVar).trimmed(); !base.isEmpty())
        settings.baseAddress = base;
    return settings;
}

DownloadSettings currentDownloadSettings() {
    QMutexLocker lock(&settingsMutex());
    auto& settings = installedSettings();
    // The lock is held while the file is read, so threads arriving together wait for a single
    // load.
    if (!settings) settings = readDownloadSettings(defaultDownloadSettingsFile());
    return *settings;
}

void setDownloadSettings(const DownloadSettings& settings) {
    QMutexLocker lock(&settingsMutex());
    installedSettings() = settings;
}

QString checkedDownloadBase(const QString& baseAddress, QString& errorText) {
    QString base = baseAddress.trimmed();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    const QUrl url(base, QUrl::StrictMode);
    // QUrl lowercases the scheme, so capitals pass. A query or fragment is refused because a path
    // appended after it would not count as path.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() || url.hasQuery() ||
        url.hasFragment() || !url.userInfo().isEmpty()) {
        errorText =
            QStringLiteral("The download base address must be an https:// address with a host: \"%1\"")
                .arg(baseAddress);
        return {};
    }
    return base;
}

}  // namespace download
