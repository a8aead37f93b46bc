// Where master files are downloaded from and how the HTTPS client behaves: the base address of the
// download server, an extra CA file for private mirrors and the stall time-out.
//
// The settings live in the [Download] section of the tool's settings file in the configuration folder
// ("VxcResetSampleData.ini"); the environment variable VXC_DOWNLOAD_BASE overrides the base address.
// Keys: BaseAddress (an https:// address), CAFile (PEM file, added to the system CA store, never replacing
// it), StallTimeoutSeconds (a transfer that receives nothing for this long is abandoned; decimals allowed).
//
// Thread safety: the process-wide settings are guarded; reading them from any thread is safe.
#pragma once

#include <QString>

namespace download {

inline constexpr char kDownloadSettingsFileName[] = "VxcResetSampleData.ini";
inline constexpr char kDownloadBaseEnvVar[] = "VXC_DOWNLOAD_BASE";
// A placeholder host of our own: a real mirror is configured by setting or environment.
inline constexpr char kDefaultDownloadBase[] = "https://downloads.verlox.example";
inline constexpr int kDefaultStallTimeoutMs = 30000;

struct DownloadSettings {
    QString baseAddress = QString::fromLatin1(kDefaultDownloadBase);
    QString caFile;  // empty: the system CA store alone
    int stallTimeoutMs = kDefaultStallTimeoutMs;
    int maxRedirects = 10;
    // Why the settings file could not be read as text; every download then refuses to start with it.
    QString errorText;
};

// $XDG_CONFIG_HOME (default ~/.config) + "/Zentrolab/Verlox/config_ini/" + kDownloadSettingsFileName.
QString defaultDownloadSettingsFile();

// Reads settingsFile (a missing file or key keeps the default; a malformed time-out keeps the default; a
// file that is not UTF-8 or UTF-16 with its byte order mark gives the defaults and errorText),
// then applies VXC_DOWNLOAD_BASE when it is set and not empty. The base address is not validated here:
// a bad one is reported by the download that tries to use it (see checkedDownloadBase).
DownloadSettings readDownloadSettings(const QString& settingsFile);

// The settings every download uses. Until setDownloadSettings is called they are read once, on first use,
// from defaultDownloadSettingsFile().
DownloadSettings currentDownloadSettings();
void setDownloadSettings(const DownloadSettings& settings);

// The base address without trailing "/", or empty with errorText set when it is not an https:// address
// with a host.
QString checkedDownloadBase(const QString& baseAddress, QString& errorText);

}  // namespace download
